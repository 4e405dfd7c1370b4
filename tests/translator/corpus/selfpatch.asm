; A .COM program of our own (NASM) for what compiled libraries do that plain
; code does not: an INT whose number the program stores into it before it
; runs (one routine reaching every DOS service), and a probe for a
; coprocessor (FNINIT, FNSTCW, FNSTSW, WAIT and stores), which on a PC
; without one does nothing and stores nothing.  Prints what it saw.
bits 16
cpu 386
org 0x100
start:
    mov byte [dos+1], 0x21      ; patch the number: INT 21h from now on
    mov dx, hello
    call print
    mov dx, again
    call print
    ; The probe: the words keep what was there.
    mov word [cw], 0x1234
    mov word [sw], 0x5678
    mov dword [real], 0x9ABCDEF0
    fninit
    fnstcw [cw]
    fnstsw [sw]
    wait
    fld1
    fstp dword [real]
    fwait
    db 0x9B, 0xDD, 0x3E         ; FSTSW [ds:imm16] with WAIT
    dw sw
    mov ax, [cw]
    call hex
    mov ax, [sw]
    call hex
    mov ax, [real + 2]
    call hex
    mov ax, [real]
    call hex
    mov dx, done
    call print
    mov ax, 0x4C00
    int 0x21

; DX: a "$"-ended string.  The number of the INT below is stored by start.
print:
    mov ah, 0x09
dos:
    int 0xFF
    ret

; AX as four hex digits and a space, through the patched INT.
hex:
    mov cx, 4
.digit:
    rol ax, 4
    push ax
    and al, 0x0F
    add al, '0'
    cmp al, '9'
    jbe .put
    add al, 'A' - '0' - 10
.put:
    mov [one], al
    mov dx, one
    call print
    pop ax
    loop .digit
    mov dx, space
    jmp print

hello: db "hello through a patched INT", 13, 10, "$"
again: db "and again", 13, 10, "$"
done: db 13, 10, "end of selfpatch", 13, 10, "$"
space: db " $"
one: db "?$"
cw: dw 0
sw: dw 0
real: dd 0
