; End-to-end guest for the VGA adapter.
;
; Sets mode 13h through the BIOS, loads all 256 palette entries through the
; DAC (entry n = R n&63, G (n>>2)&63, B 63-(n&63)), reads four of them back,
; draws a picture of 210 rows (pixel = x/5 + y, a white frame on rows 8 and
; 207 and columns 0 and 319), scrolls the display down 8 rows through the
; CRTC start address (2560), sets the overscan colour, then waits for 25
; retraces by polling input status 1 (wait while in retrace, then until the
; next one).  Exit status 0 when the DAC read-back and the CRTC read-back
; matched, else the number of the failed check.  Assembled with
; -DRETRACE_FOREVER it keeps waiting for retraces until the host stops it.

%include "mz.inc"
MZ_BEGIN 0x100

start:
    push cs
    pop ds
    cld

    mov ax, 0x0013              ; mode 13h
    int 0x10

    mov dx, 0x3C8               ; the whole palette from entry 0
    xor al, al
    out dx, al
    inc dx                      ; 3C9h
    xor cx, cx
.pal:
    mov al, cl                  ; R = n & 63
    and al, 63
    out dx, al
    mov al, cl                  ; G = (n >> 2) & 63
    shr al, 2
    and al, 63
    out dx, al
    mov al, cl                  ; B = 63 - (n & 63)
    and al, 63
    mov ah, 63
    sub ah, al
    mov al, ah
    out dx, al
    inc cx
    cmp cx, 256
    jb .pal

    mov dx, 0x3C7               ; read entries 200..203 back
    mov al, 200
    out dx, al
    mov dx, 0x3C9
    mov cx, 200
.readback:
    in al, dx
    mov bl, cl
    and bl, 63
    cmp al, bl
    jne fail_dac
    in al, dx
    mov bl, cl
    shr bl, 2
    and bl, 63
    cmp al, bl
    jne fail_dac
    in al, dx
    mov bl, cl
    and bl, 63
    mov bh, 63
    sub bh, bl
    cmp al, bh
    jne fail_dac
    inc cx
    cmp cx, 204
    jb .readback

    mov ax, 0xA000              ; draw 210 rows: pixel = x / 5 + y
    mov es, ax
    xor di, di
    xor dx, dx                  ; y
.row:
    xor bx, bx                  ; x
.col:
    mov ax, bx
    push dx
    xor dx, dx
    mov cx, 5
    div cx
    pop dx
    add ax, dx
    cmp dx, 8                   ; white frame around the displayed area
    je .white
    cmp dx, 207
    je .white
    test bx, bx
    jz .white
    cmp bx, 319
    jne .store
.white:
    mov al, 0x3F                ; entry 63: R 63, G 15, B 0
.store:
    stosb
    inc bx
    cmp bx, 320
    jb .col
    inc dx
    cmp dx, 210
    jb .row

    mov dx, 0x3D4               ; start address 2560 = 8 rows down
    mov ax, 0x0A0C              ; index 0Ch, data 0Ah (word write: index then data)
    out dx, ax
    mov ax, 0x000D
    out dx, ax
    mov al, 0x0C                ; read the high byte back
    out dx, al
    inc dx
    in al, dx
    cmp al, 0x0A
    jne fail_crtc

    mov dx, 0x3DA               ; overscan colour 5 through the attribute controller
    in al, dx                   ; (reset the flip-flop first)
    mov dx, 0x3C0
    mov al, 0x11
    out dx, al
    mov al, 5
    out dx, al

    mov cx, 25                  ; wait for 25 retraces
    mov dx, 0x3DA
.frame:
.in_retrace:
    in al, dx
    test al, 8
    jnz .in_retrace
.wait_retrace:
    in al, dx
    test al, 8
    jz .wait_retrace
%ifdef RETRACE_FOREVER
    jmp .frame                  ; until the host ends the run
%else
    loop .frame
%endif

    mov ax, 0x4C00
    int 0x21

fail_dac:
    mov ax, 0x4C01
    int 0x21
fail_crtc:
    mov ax, 0x4C02
    int 0x21

MZ_END
