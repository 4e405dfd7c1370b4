; A table of three handler pointers, and a lone word pointing just before it
; at bytes that decode as code running over the table into a RET: the lone
; word's decoding loses to the table (the scan starts again without it) and
; the handlers stay entries.  Each handler stores its mark in `marks`.
; Offsets are fixed: test_arbitration.cpp names them.
%include "mz.inc"
MZ_BEGIN 0x100
start:
    push cs
    pop ds
    mov si, h1                  ; an immediate at a handler, not at the table
    add si, handlers - h1
    mov cx, 3
.next:
    push cx
    push si
    call [si]                   ; through the table: found only from the data
    pop si
    pop cx
    add si, 2
    loop .next
    mov ax, 0x4C00
    int 0x21

    times 0x200 - ($ - $$) db 0
h1: mov word [marks + 0], 0x1111    ; 0200
    ret
    times 0x220 - ($ - $$) db 0
h2: mov word [marks + 2], 0x2222    ; 0220
    ret
    times 0x240 - ($ - $$) db 0
h3: mov word [marks + 4], 0x3333    ; 0240
    ret

    times 0x2FE - ($ - $$) db 0
    db 0x90, 0x90               ; 02FE: NOP NOP, then the table decodes as
handlers: dw h1, h2, h3         ; 0300: ADD [BP+SI],AL / AND [BP+SI],AL / INC AX /
    db 0xC3, 0xC3               ; 0305: ADD AL,BL / RET
    times 0x320 - ($ - $$) db 0
    dw 0x02FE                   ; 0320: the lone word
    times 0x340 - ($ - $$) db 0
marks: times 3 dw 0             ; 0340
MZ_END
