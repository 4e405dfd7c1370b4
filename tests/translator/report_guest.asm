; What the translator reports and stops on: a BCD adjust at a block entry
; (AF not in sight), one with its AF source in sight, a direct far jump out
; of the program's segment and a far jump through a pointer into another
; segment.  BX selects the far jump (0: direct, else through the pointer).
; Offsets are fixed: test_report.cpp names them.
%include "mz.inc"
MZ_BEGIN 0x100
start:
    mov ax, 0x0321          ; 0100
    add al, 0x27            ; 0103  21 + 27
    jmp short .e            ; 0105
.e: daa                     ; 0107  entered by a jump: AF taken as 0 (it is)
    add al, 0x19            ; 0108  48 + 19: carries out of the low digit
    daa                     ; 010A  AF from the ADD: 67
    mov [cs:result], ax     ; 010B
    test bx, bx             ; 010F
    jnz .indirect           ; 0111
    jmp 0x1234:0x5678       ; 0113  another segment: stops the run
.indirect:
    jmp far [cs:farptr]     ; 0118  points into another segment: stops the run
farptr: dw 0x0000, 0x2000   ; 011D
result: dw 0                ; 0121
MZ_END
