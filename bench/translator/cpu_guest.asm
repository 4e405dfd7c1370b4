; CPU-bound benchmark guest: array traffic through three segments, string
; moves, calls and loops.  BX = number of rounds on entry; exits through
; INT 21h AH=4Ch with the checksum's low byte; the checksum word is left in
; DX.  bench_translator.cpp runs the same algorithm in C++.
%include "mz.inc"
MZ_BEGIN 0x100
WORDS equ 4096
start:
    mov ax, 0x3000
    mov es, ax
    mov ax, 0x4000
    mov fs, ax
    mov ax, 0x5000
    mov ds, ax
    xor dx, dx              ; checksum
.round:
    ; fill ES:0.. with i * 3 + round
    xor di, di
    mov cx, WORDS
    mov ax, bx
.fill:
    mov [es:di], ax
    add ax, 3
    add di, 2
    loop .fill
    ; copy ES -> FS with REP MOVSW (source override)
    push ds
    mov ax, es
    mov ds, ax
    xor si, si
    xor di, di
    push es
    mov ax, fs
    mov es, ax
    mov cx, WORDS
    cld
    rep movsw
    pop es
    pop ds
    ; mix the copy into the checksum through a call per element
    xor si, si
    mov cx, WORDS
.mix:
    mov ax, [fs:si]
    call mix_one
    add si, 2
    loop .mix
    ; sum with LODSW from the ES copy
    push ds
    mov ax, es
    mov ds, ax
    xor si, si
    mov cx, WORDS
.sum:
    lodsw
    add dx, ax
    loop .sum
    pop ds
    dec bx
    jnz .round
    mov al, dl
    mov ah, 4Ch
    int 21h

; DX = DX * 33 + AX, XOR (DX >> 3)
mix_one:
    push bx
    mov bx, dx
    shl dx, 5
    add dx, bx
    add dx, ax
    mov bx, dx
    shr bx, 3
    xor dx, bx
    pop bx
    ret
MZ_END
