; The bundled guest: greets through DOS and exits with status 0.
%include "mz.inc"
MZ_BEGIN 0x100
start:
    mov ax, cs
    mov ds, ax
    mov dx, greeting
    mov ah, 09h
    int 21h
    mov ax, 4C00h
    int 21h
greeting:
    db 'Jade Kite: hello from a translated guest.', 13, 10, '$'
MZ_END
