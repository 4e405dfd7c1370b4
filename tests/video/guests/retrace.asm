; Video test guest: mode 13h, a picture of horizontal bands with a white box,
; a palette fade-in over 65 frames while the displayed page flips between
; start addresses 0 and 2560 through the CRTC, then the final picture
; (start 0, full brightness) while it waits on the vertical retrace forever.
%include "mz.inc"
MZ_BEGIN 0x100
start:
    mov ax, cs
    mov ds, ax
    mov ax, 0013h
    int 10h
    mov ax, 0A000h
    mov es, ax
    cld

    ; colour index = row for the 200 visible rows, 255 below them
    xor di, di
    xor bx, bx
.row:
    mov al, bl
    mov cx, 320
    rep stosb
    inc bx
    cmp bx, 200
    jb .row
    mov al, 255
    mov cx, 1536
    rep stosb

    ; a 40 x 40 box of colour 255 at (20, 20)
    mov di, 20 * 320 + 20
    mov bp, 40
.box:
    mov cx, 40
    rep stosb
    add di, 320 - 40
    dec bp
    jnz .box

    ; fade in: brightness 0 .. 64, one step per retrace, pages flipping
    xor si, si
.fade:
    call set_palette
    xor bx, bx
    test si, 1
    jz .even
    mov bx, 320 * 8
.even:
    call set_start
    call wait_retrace
    inc si
    cmp si, 65
    jb .fade

    xor bx, bx
    call set_start
.idle:
    call wait_retrace
    jmp .idle

; Entry n (n < 255): R = n / 4, G = 63 - n / 4, B = 40; entry 255 white;
; every component scaled by si / 64.
set_palette:
    mov dx, 3C8h
    xor al, al
    out dx, al
    xor bx, bx
.entry:
    mov ax, bx
    shr ax, 2
    mov di, 63
    sub di, ax
    mov cx, 40
    cmp bx, 255
    jne .colour
    mov ax, 63
    mov di, 63
    mov cx, 63
.colour:
    call put_scaled
    mov ax, di
    call put_scaled
    mov ax, cx
    call put_scaled
    inc bx
    cmp bx, 256
    jb .entry
    ret

; out 3C9h, (ax * si) / 64
put_scaled:
    mul si
    shr ax, 6
    mov dx, 3C9h
    out dx, al
    ret

; CRTC start address = bx
set_start:
    mov dx, 3D4h
    mov al, 0Ch
    out dx, al
    inc dx
    mov al, bh
    out dx, al
    dec dx
    mov al, 0Dh
    out dx, al
    inc dx
    mov al, bl
    out dx, al
    ret

; wait for the end of a retrace, then for the start of the next
wait_retrace:
    mov dx, 3DAh
.in_retrace:
    in al, dx
    test al, 8
    jnz .in_retrace
.active:
    in al, dx
    test al, 8
    jz .active
    ret
MZ_END
