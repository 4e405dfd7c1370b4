; BCD adjusts whose AF comes from an instruction a few bytes before them, with
; a chunk cut asked for between the two (CMakeLists.txt translates it with
; --cut-at at each adjust: 0107, 0113, 011F).  Results as on a real 8086:
; POPF with AF set, then DAS on 9457 gives 9451; SAHF with AF set, then DAA
; on 0012 gives 0018; ADD 08 + 08 (AF out of the low digit), then AAA gives
; 0106.  With AF lost at the cut they would be 9457, 0012 and 0010.
%include "mz.inc"
MZ_BEGIN 0x100
start:
    mov ax, 0x9457          ; 0100
    push word 0x0012        ; 0103  AF set, CF clear
    popf                    ; 0105
    nop                     ; 0106
    das                     ; 0107  cut here
    mov [cs:results], ax    ; 0108
    mov ax, 0x1012          ; 010C
    sahf                    ; 010F  AH 10: AF set, CF clear
    mov ax, 0x0012          ; 0110
    daa                     ; 0113  cut here
    mov [cs:results + 2], ax ; 0114
    mov ax, 0x0008          ; 0118
    add al, 8               ; 011B
    xchg bx, bx             ; 011D
    aaa                     ; 011F  cut here
    mov [cs:results + 4], ax ; 0120
    mov ax, 0x4C00          ; 0124
    int 0x21                ; 0127
results: dw 0, 0, 0         ; 0129
MZ_END
