; Jumps through a register to code no analysis can find: the run stops with
; the uncompiled-target fault (status 2) and the hints line to add.
%include "mz.inc"
MZ_BEGIN 0x100
start:
    mov ax, cs
    mov ds, ax
    mov bx, [hidden_ptr]
    add bx, 3
    jmp bx
hidden_ptr: dw hidden - 3
hidden:
    mov ax, 4C09h
    int 21h
MZ_END
