; Reaches, through a pointer computed at run time, code that holds an
; instruction no one can run: the run stops with the fault (status 2)
; whether that code is interpreted or, once learned, translated.
%include "mz.inc"
MZ_BEGIN 0x100
start:
    mov ax, cs
    mov ds, ax
    mov bx, [enc]
    xor bx, 0A5A5h
    jmp bx
enc: dw (hidden - mz_image_start) ^ 0A5A5h
    times 0x0C3B - ($ - mz_image_start) db 0x90
hidden:
    mov ax, 1234h
    db 0Fh, 0Bh                 ; UD2 at 0x0C3E
    mov ax, 4C05h
    int 21h
MZ_END
