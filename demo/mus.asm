; MUS.BUM - the demo game's music driver.
;
; Loaded at segment 0x0120; INT 88h enters at offset 0 with the function in
; BX:  0 initialise   1 start track AL (bit 7: overlay, track 13: stop)
;      2 sound effect AL on OPL channel 0   3 service (once per timer tick)
;      4 stop music
; Every register is preserved.  The byte at 0x00FB is nonzero while an overlay
; track plays; the byte at 0x3558 is 0xFF while channel 0 plays an effect.
; Music uses channels 1..5, one instrument each per track.
bits 16
%include "layout.inc"

OVL_BYTE equ 0x00FB
CH0_SFX  equ 0x3558
OPL_PORT equ 0x388

MZ_IMAGE

mus_entry:
    push ax
    push cx
    push dx
    push si
    push di
    push ds
    push es
    push bx
    push cs
    pop ds
    cmp bx, 4
    ja .out
    shl bx, 1
    call [cs:mus_functions + bx]
.out:
    pop bx
    pop es
    pop ds
    pop di
    pop si
    pop dx
    pop cx
    pop ax
    iret

mus_functions:
    dw mus_init, mus_play, mus_sfx, mus_service, mus_stop

; opl_write: register AH, value AL, with the status-read delays of the chip
opl_write:
    push ax
    push cx
    push dx
    mov dx, OPL_PORT
    xchg al, ah
    out dx, al
    mov cx, 6
.d1:
    in al, dx
    loop .d1
    mov al, ah
    inc dx
    out dx, al
    dec dx
    mov cx, 35
.d2:
    in al, dx
    loop .d2
    pop dx
    pop cx
    pop ax
    ret

mus_init:
    mov ah, 0x01
.clear:
    xor al, al
    call opl_write
    inc ah
    cmp ah, 0xF6
    jb .clear
    mov ax, 0x0120              ; waveform select enable
    call opl_write
    mov byte [playing], 0
    mov byte [ovl_active], 0
    mov byte [OVL_BYTE], 0
    mov byte [CH0_SFX], 0
    mov byte [sfx_timer], 0
    ret

    PLACE OVL_BYTE
    db 0                        ; overlay byte

; ---- start track -----------------------------------------------------------------
mus_play:
    mov ah, al
    and al, 0x7F
    cmp al, 13
    jne .not_stop
    jmp mus_stop
.not_stop:
    cmp al, 16
    jae .ret
    xor bh, bh
    mov bl, al
    shl bx, 1
    mov si, [track_table + bx]
    or si, si
    jz .ret
    test ah, 0x80
    jz .main
    cmp byte [ovl_active], 0    ; an overlay over an overlay keeps the saved main track
    jne .ovl
    mov al, [playing]
    mov [saved_playing], al
    mov ax, [cur_ptr]
    mov [saved_ptr], ax
    mov ax, [cur_wait]
    mov [saved_wait], ax
    mov ax, [cur_start]
    mov [saved_start], ax
    mov al, [cur_loop]
    mov [saved_loop], al
.ovl:
    mov byte [ovl_active], 1
    mov byte [OVL_BYTE], 1
    mov byte [cur_loop], 0
    call start_track
    mov byte [cur_loop], 0      ; an overlay always plays once
.ret:
    ret
.main:
    mov byte [ovl_active], 0
    mov byte [OVL_BYTE], 0
    call start_track
    ret

; start_track: SI = track header
start_track:
    call keyoff_music
    mov [cur_start], si
    lodsb
    mov [cur_loop], al
    call load_instruments
    mov [cur_ptr], si
    mov word [cur_wait], 1
    mov byte [playing], 1
    ret

; load_instruments: SI = the five instrument numbers; SI advances past them
load_instruments:
    mov cl, 1
.next:
    lodsb
    call set_instrument
    inc cl
    cmp cl, 6
    jb .next
    ret

; set_instrument: channel CL, instrument AL
set_instrument:
    push si
    push bx
    xor ah, ah
    mov bl, 11
    mul bl
    add ax, instruments
    mov si, ax
    xor bh, bh
    mov bl, cl
    mov bl, [op_offset + bx]    ; modulator operator offset; the carrier is +3
    mov dl, 0x20
.regs:
    mov ah, dl
    add ah, bl
    lodsb
    call opl_write              ; modulator register
    add ah, 3
    lodsb
    call opl_write              ; carrier register
    add dl, 0x20
    cmp dl, 0xA0
    jb .regs
    mov ah, 0xE0                ; wave select
    add ah, bl
    lodsb
    call opl_write
    add ah, 3
    lodsb
    call opl_write
    mov ah, 0xC0                ; feedback / connection
    add ah, cl
    lodsb
    call opl_write
    pop bx
    pop si
    ret

; keyoff_music: releases channels 1..5
keyoff_music:
    push cx
    mov cl, 1
.k:
    call key_off
    inc cl
    cmp cl, 6
    jb .k
    pop cx
    ret

; key_off: channel CL
key_off:
    push bx
    push ax
    xor bh, bh
    mov bl, cl
    mov al, [chan_b0 + bx]
    and al, 0xDF
    mov [chan_b0 + bx], al
    mov ah, 0xB0
    add ah, cl
    call opl_write
    pop ax
    pop bx
    ret

; note_on: channel CL, note AL
note_on:
    push bx
    call key_off
    xor ah, ah
    mov bx, ax
    shl bx, 1
    mov bx, [note_table + bx]
    mov ah, 0xA0
    add ah, cl
    mov al, bl
    call opl_write
    mov al, bh
    and al, 0x1F
    or al, 0x20
    xor bh, bh
    mov bl, cl
    mov [chan_b0 + bx], al
    mov ah, 0xB0
    add ah, cl
    call opl_write
    pop bx
    ret

; ---- channel-0 effect ---------------------------------------------------------------
mus_sfx:
    push ax
    mov cl, 0
    mov al, 0
    call set_instrument
    pop ax
    mov word [sfx_fnum], 0x1800 | 400
    mov word [sfx_step], 24
    cmp al, 1
    jne .go
    mov word [sfx_fnum], 0x1800 | 700
    mov word [sfx_step], -30
.go:
    mov byte [sfx_timer], 10
    mov byte [CH0_SFX], 0xFF
    call sfx_write
    ret

sfx_write:
    mov bx, [sfx_fnum]
    mov ah, 0xA0
    mov al, bl
    call opl_write
    mov ah, 0xB0
    mov al, bh
    and al, 0x1F
    or al, 0x20
    call opl_write
    ret

; ---- service: one timer tick ----------------------------------------------------------
mus_service:
    cmp byte [sfx_timer], 0
    je .music
    dec byte [sfx_timer]
    jnz .sweep
    mov ax, 0xB000              ; channel 0 key off
    call opl_write
    mov byte [CH0_SFX], 0
    jmp .music
.sweep:
    mov ax, [sfx_step]
    add [sfx_fnum], ax
    call sfx_write
.music:
    cmp byte [playing], 0
    je .ret
    dec word [cur_wait]
    jnz .ret
.row:
    mov si, [cur_ptr]
    lodsb
    or al, al
    jz .end
    xor ah, ah
    mov [cur_wait], ax
    mov cl, 1
.chan:
    lodsb
    cmp al, 0
    je .hold
    cmp al, 1
    jne .on
    call key_off
    jmp .hold
.on:
    call note_on
.hold:
    inc cl
    cmp cl, 6
    jb .chan
    mov [cur_ptr], si
.ret:
    ret
.end:
    cmp byte [ovl_active], 0
    jne .overlay_done
    cmp byte [cur_loop], 0
    je .stopped
    mov si, [cur_start]
    add si, 6
    mov [cur_ptr], si
    jmp .row
.stopped:
    mov byte [playing], 0
    call keyoff_music
    ret
.overlay_done:
    mov byte [ovl_active], 0
    mov byte [OVL_BYTE], 0
    call keyoff_music
    mov al, [saved_playing]
    mov [playing], al
    mov ax, [saved_ptr]
    mov [cur_ptr], ax
    mov ax, [saved_wait]
    mov [cur_wait], ax
    mov ax, [saved_start]
    mov [cur_start], ax
    mov al, [saved_loop]
    mov [cur_loop], al
    cmp byte [playing], 0
    je .ret
    mov si, [cur_start]
    inc si
    call load_instruments
    ret

; ---- stop ----------------------------------------------------------------------------------
mus_stop:
    mov byte [playing], 0
    mov byte [ovl_active], 0
    mov byte [OVL_BYTE], 0
    mov byte [sfx_timer], 0
    mov byte [CH0_SFX], 0
    mov cl, 0
.k:
    call key_off
    inc cl
    cmp cl, 9
    jb .k
    ret

; ---- data ------------------------------------------------------------------------------------
; Modulator operator offset of each channel; the carrier is 3 further.
op_offset:     db 0x00, 0x01, 0x02, 0x08, 0x09, 0x0A, 0x10, 0x11, 0x12
chan_b0:       times 9 db 0
playing:       db 0
ovl_active:    db 0
cur_loop:      db 0
saved_playing: db 0
saved_loop:    db 0
sfx_timer:     db 0
cur_ptr:       dw 0
cur_wait:      dw 0
cur_start:     dw 0
saved_ptr:     dw 0
saved_wait:    dw 0
saved_start:   dw 0
sfx_fnum:      dw 0
sfx_step:      dw 0

%include "mus_gen.inc"

    PLACE CH0_SFX
    db 0                        ; channel-0 effect byte

MZ_HEADER 0x0000, 0
