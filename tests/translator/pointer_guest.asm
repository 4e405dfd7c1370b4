; Code that only pointers in data reach: three handlers in a table, one in
; a packed record at an odd offset, one behind a far pointer, one whose
; offset is a MOV immediate; next to data that must not become code: text,
; zeros, a lone RET byte and a word pointing into the middle of an
; instruction.  Each handler stores its mark in `marks`.  Offsets are fixed:
; test_pointer_scan.cpp names them.
%include "mz.inc"
MZ_BEGIN 0x100
start:
    push cs
    pop ds
    mov si, handlers
    mov cx, 3
.next:
    push cx
    push si
    call [si]               ; through the table: found only from the data
    pop si
    pop cx
    add si, 2
    loop .next
    mov bx, [record + 1]
    call bx
    call [far_handler]      ; the offset half of a far pointer
    mov ax, by_immediate    ; 011D: the immediate is at 011E
    call ax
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
    times 0x260 - ($ - $$) db 0
h4: mov word [marks + 6], 0x4444    ; 0260
    ret
    times 0x280 - ($ - $$) db 0
h5: mov word [marks + 8], 0x5555    ; 0280
    ret
    times 0x2A0 - ($ - $$) db 0
by_immediate:
    mov word [marks + 10], 0x6666   ; 02A0
    ret

    times 0x300 - ($ - $$) db 0
handlers: dw h1, h2, h3             ; 0300
record: db 7                        ; 0306: kind, then the handler at 0307
    dw h4
far_handler: dw h5, 0x0610          ; 0309: offset, segment
    dw 0xFFFF
text: db "LEVEL COMPLETE", 0        ; 030F
    dw 0xFFFF
    dw text + 2                     ; 0320: into the text
    dw 0xFFFF
    dw h1 + 1                       ; 0324: into the middle of h1's MOV
    dw 0xFFFF
    dw lone                         ; 0328: a RET byte alone
    dw 0xFFFF
lone: db 0xC3                       ; 032C
    times 0x340 - ($ - $$) db 0
marks: times 6 dw 0                 ; 0340
MZ_END
