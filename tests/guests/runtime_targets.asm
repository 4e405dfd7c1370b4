; Targets that exist only at run time: routines reached through pointers
; kept encoded in data, a jump into the middle of a routine, and a loop in
; code no analysis finds.  Each computed call returns into translated code.
; Prints "?ABCM5050"; every letter printed is also kept, and the program
; exits with status 0 only when the letters and the sum are right (7 if not).
%include "mz.inc"
KEY equ 0A5A5h
MZ_BEGIN 0x100
start:
    mov ax, cs
    mov ds, ax
    call say_letter             ; prints '?'
    mov si, table
    mov cx, 3
.next:
    lodsw
    xor ax, KEY                 ; the decoded pointer
    push cx
    push si
    call ax                     ; prints A, B, C
    pop si
    pop cx
    loop .next
    mov dl, 'M'
    mov bx, [enc_mid]
    xor bx, KEY
    call bx                     ; into say_letter after its MOV DL: prints M
    mov bx, [enc_sum]
    xor bx, KEY
    call bx                     ; AX = 1 + 2 + ... + 100
    mov [sum], ax
    call print_dec
    mov dl, 13
    mov ah, 06h
    int 21h
    mov dl, 10
    int 21h
    mov si, expected
    mov di, seen
    mov cx, 5
    push ds
    pop es
    cld
    repe cmpsb
    jne .wrong
    cmp word [sum], 5050
    jne .wrong
    mov ax, 4C00h
    int 21h
.wrong:
    mov ax, 4C07h
    int 21h

; Keeps the letter in DL (called by every printing routine).
keep:
    mov bx, [kept]
    mov [seen + bx], dl
    inc word [kept]
    ret

say_letter:
    mov dl, '?'
    call keep
    mov ah, 06h
    int 21h
    ret

; AX in decimal.
print_dec:
    mov bx, 10
    xor cx, cx
.div:
    xor dx, dx
    div bx
    push dx
    inc cx
    test ax, ax
    jnz .div
.out:
    pop dx
    add dl, '0'
    mov ah, 06h
    int 21h
    loop .out
    ret

table:   dw (hid_a - mz_image_start) ^ KEY, (hid_b - mz_image_start) ^ KEY, (hid_c - mz_image_start) ^ KEY
enc_mid: dw (say_letter + 2 - mz_image_start) ^ KEY
enc_sum: dw (hid_sum - mz_image_start) ^ KEY
expected: db '?ABCM'
seen:    times 8 db 0
kept:    dw 0
sum:     dw 0

    times 0x0E37 - ($ - mz_image_start) db 0x90
hid_a:
    mov dl, 'A'
    jmp short hid_print
hid_b:
    mov dl, 'B'
    jmp short hid_print
hid_c:
    mov dl, 'C'
hid_print:
    call keep
    mov ah, 06h
    int 21h
    ret
hid_sum:
    xor ax, ax
    mov cx, 100
.add:
    add ax, cx
    loop .add
    ret
MZ_END
