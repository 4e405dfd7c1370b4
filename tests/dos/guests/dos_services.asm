; End-to-end guest for the DOS, EMS and console services.
;
; Files: create TEST.DAT, write 300 bytes, close, open it as test.dat, read
; back and compare, then try to create names outside the data directory.
; EMS: detect the "EMMXXXX0" driver, allocate four pages, write through the
; page frame, remap, read back.  Memory: allocate, exhaust.  Console output
; through AH=09h, 06h and 40h.  Exit status 42 when every check passed, else
; the number of the failed check (also printed as "FAIL <letter>").

%include "mz.inc"
MZ_BEGIN 0x100

%macro CHECK 2                  ; condition-that-must-hold, check letter
    j%+1 %%ok
    mov al, %2
    jmp fail
%%ok:
%endmacro

start:
    push cs
    pop ds
    push cs
    pop es
    cld

    mov dx, msg_hello
    mov ah, 0x09
    int 0x21

; ---- files -------------------------------------------------------------------
    ; fill buf_a with i * 7 + 3
    mov di, buf_a
    xor bx, bx
.fill:
    mov al, bl
    mov ah, 7
    mul ah
    add al, 3
    stosb
    inc bx
    cmp bx, 300
    jb .fill

    mov dx, name_upper          ; create
    xor cx, cx
    mov ah, 0x3C
    int 0x21
    CHECK nc, 'A'
    mov [handle], ax

    mov bx, [handle]            ; write 300 bytes
    mov cx, 300
    mov dx, buf_a
    mov ah, 0x40
    int 0x21
    CHECK nc, 'B'
    cmp ax, 300
    CHECK e, 'B'

    mov bx, [handle]            ; close
    mov ah, 0x3E
    int 0x21
    CHECK nc, 'C'

    mov dx, name_lower          ; open in the other letter case, read only
    mov ax, 0x3D00
    int 0x21
    CHECK nc, 'D'
    mov [handle], ax

    mov bx, [handle]            ; read back everything (ask for more)
    mov cx, 400
    mov dx, buf_b
    mov ah, 0x3F
    int 0x21
    CHECK nc, 'E'
    cmp ax, 300
    CHECK e, 'E'

    mov si, buf_a               ; compare
    mov di, buf_b
    mov cx, 300
    repe cmpsb
    CHECK e, 'F'

    mov bx, [handle]            ; at the end of the file a read gives 0
    mov cx, 10
    mov dx, buf_b
    mov ah, 0x3F
    int 0x21
    CHECK nc, 'G'
    test ax, ax
    CHECK z, 'G'

    mov bx, [handle]
    mov ah, 0x3E
    int 0x21
    CHECK nc, 'G'

    mov bx, [handle]            ; closed: the handle is invalid now
    mov ah, 0x3E
    int 0x21
    CHECK c, 'H'
    cmp ax, 6
    CHECK e, 'H'

    mov dx, name_missing        ; a file that is not there
    mov ax, 0x3D00
    int 0x21
    CHECK c, 'I'
    cmp ax, 2
    CHECK e, 'I'

    mov dx, name_escape_bs      ; "..\x": path not found, nothing created
    xor cx, cx
    mov ah, 0x3C
    int 0x21
    CHECK c, 'J'
    cmp ax, 3
    CHECK e, 'J'
    mov dx, name_escape_sl      ; "../x"
    xor cx, cx
    mov ah, 0x3C
    int 0x21
    CHECK c, 'J'
    cmp ax, 3
    CHECK e, 'J'

; ---- EMS -------------------------------------------------------------------------
    mov dx, name_ems            ; the driver's device name opens
    mov ax, 0x3D00
    int 0x21
    CHECK nc, 'K'
    mov [handle], ax
    mov bx, ax                  ; IOCTL output status: ready
    mov ax, 0x4407
    int 0x21
    CHECK nc, 'K'
    cmp al, 0xFF
    CHECK e, 'K'
    mov bx, [handle]
    mov ah, 0x3E
    int 0x21
    CHECK nc, 'K'

    mov ah, 0x41                ; page frame segment
    int 0x67
    test ah, ah
    CHECK z, 'L'
    cmp bx, 0xD000
    CHECK e, 'L'
    mov [frame], bx

    mov ah, 0x42                ; free / total pages
    int 0x67
    cmp bx, 64
    CHECK e, 'L'
    cmp dx, 64
    CHECK e, 'L'

    mov ah, 0x43                ; allocate 4 pages
    mov bx, 4
    int 0x67
    test ah, ah
    CHECK z, 'M'
    mov [ems_handle], dx

    mov ax, 0x4400              ; logical 0 -> physical 0
    xor bx, bx
    mov dx, [ems_handle]
    int 0x67
    test ah, ah
    CHECK z, 'N'
    mov es, [frame]             ; fill it with 0x5A5A
    xor di, di
    mov ax, 0x5A5A
    mov cx, 8192
    rep stosw

    mov ax, 0x4400              ; logical 1 -> physical 0, fill with 0xC3C3
    mov bx, 1
    mov dx, [ems_handle]
    int 0x67
    test ah, ah
    CHECK z, 'N'
    xor di, di
    mov ax, 0xC3C3
    mov cx, 8192
    rep stosw

    mov ax, 0x4400              ; logical 0 back: 0x5A everywhere
    xor bx, bx
    mov dx, [ems_handle]
    int 0x67
    xor di, di
    mov al, 0x5A
    mov cx, 16384
    repe scasb
    CHECK e, 'O'

    mov ax, 0x4402              ; logical 1 -> physical 2 (D800:0000): 0xC3 everywhere
    mov bx, 1
    mov dx, [ems_handle]
    int 0x67
    test ah, ah
    CHECK z, 'O'
    mov di, 0x8000
    mov al, 0xC3
    mov cx, 16384
    repe scasb
    CHECK e, 'O'

    mov ax, 0x4401              ; a page that was not allocated
    mov bx, 4
    mov dx, [ems_handle]
    int 0x67
    cmp ah, 0x8A
    CHECK e, 'P'

    mov ah, 0x45                ; release
    mov dx, [ems_handle]
    int 0x67
    test ah, ah
    CHECK z, 'P'
    push cs
    pop es

; ---- memory ---------------------------------------------------------------------------
    mov ah, 0x48                ; 0x100 paragraphs
    mov bx, 0x100
    int 0x21
    CHECK nc, 'Q'
    mov [block], ax
    push ds                     ; the block is usable memory
    mov ds, ax
    mov word [0x0FFE], 0xBEEF
    cmp word [0x0FFE], 0xBEEF
    pop ds
    CHECK e, 'Q'

    mov ah, 0x48                ; far too much: error 8 and what is left
    mov bx, 0xFFFF
    int 0x21
    CHECK c, 'R'
    cmp ax, 8
    CHECK e, 'R'
    mov ax, 0x9FFF
    sub ax, [block]
    sub ax, 0x100
    cmp bx, ax
    CHECK e, 'R'

    mov ah, 0x48                ; exactly what is left
    int 0x21
    CHECK nc, 'S'
    mov ah, 0x48                ; nothing is left now
    mov bx, 1
    int 0x21
    CHECK c, 'S'
    test bx, bx
    CHECK z, 'S'

    mov es, [block]             ; free and resize just succeed
    mov ah, 0x49
    int 0x21
    CHECK nc, 'T'
    mov bx, 0x80
    mov ah, 0x4A
    int 0x21
    CHECK nc, 'T'
    push cs
    pop es

; ---- console and exit ----------------------------------------------------------------------
    mov ah, 0x06                ; direct console output
    mov dl, '#'
    int 0x21
    mov ah, 0x06                ; the input request never has a key
    mov dl, 0xFF
    int 0x21
    CHECK z, 'U'
    test al, al
    CHECK z, 'U'

    mov ah, 0x40                ; handle 1 is the console
    mov bx, 1
    mov cx, msg_ok_len
    mov dx, msg_ok
    int 0x21
    CHECK nc, 'V'
    cmp ax, msg_ok_len
    CHECK e, 'V'

    mov ax, 0x4C2A              ; status 42
    int 0x21

fail:                           ; AL = letter of the failed check
    mov [msg_fail_letter], al
    mov dx, msg_fail
    mov ah, 0x09
    int 0x21
    mov al, [msg_fail_letter]
    mov ah, 0x4C
    int 0x21

msg_hello       db 'DOS guest start', 13, 10, '$'
msg_ok          db 'ALL OK', 13, 10
msg_ok_len      equ $ - msg_ok
msg_fail        db 'FAIL '
msg_fail_letter db '?', 13, 10, '$'
name_upper      db 'TEST.DAT', 0
name_lower      db 'c:\test.dat', 0
name_missing    db 'NOPE.DAT', 0
name_escape_bs  db '..\x', 0
name_escape_sl  db '../x', 0
name_ems        db 'EMMXXXX0', 0
handle          dw 0
ems_handle      dw 0
frame           dw 0
block           dw 0
buf_a           times 300 db 0
buf_b           times 400 db 0

MZ_END
