; Prints through INT 21h AH=09h (a "$" string), AH=06h (one character in DL)
; and AH=40h (a counted block to handle 1) and exits with status 0.
%include "mz.inc"
MZ_BEGIN 0x100
start:
    mov ax, cs
    mov ds, ax
    mov dx, line
    mov ah, 09h
    int 21h
    mov cx, 3
    mov dl, 'A'
.next:
    mov ah, 06h
    int 21h
    inc dl
    loop .next
    mov dl, 13
    int 21h
    mov dl, 10
    int 21h
    mov ah, 40h
    mov bx, 1
    mov cx, tail_end - tail
    mov dx, tail
    int 21h
    mov ax, 4C00h
    int 21h
line: db 'GUEST SAYS HELLO', 13, 10, '$'
tail: db 'XYZ', 13, 10
tail_end:
MZ_END
