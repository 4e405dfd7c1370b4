; Sums, a recursive Fibonacci, a jump table, string moves and a 32-bit
; multiply; exits with status (fib(10) + checks) = 55 when all is well,
; or 1..9 naming the first failed check.
%include "mz.inc"
MZ_BEGIN 0x100
start:
    mov ax, cs
    mov ds, ax
    mov ax, 0x3000
    mov es, ax
    ; 1: a counted loop
    xor bx, bx
    mov cx, 100
.sum:
    add bx, cx
    loop .sum
    cmp bx, 5050
    mov al, 1
    jne fail
    ; 2: recursion
    mov ax, 10
    call fib
    cmp ax, 55
    mov al, 2
    jne fail
    ; 3: a jump table through CS
    mov si, 2
    cmp si, 4
    ja .nojump
    jmp [cs:si+table]
.nojump:
    mov al, 3
    jmp fail
case1:
    ; 4: REP MOVSB and REPE CMPSB
    mov si, text
    xor di, di
    mov cx, text_len
    cld
    rep movsb
    mov si, text
    xor di, di
    mov cx, text_len
    repe cmpsb
    mov al, 4
    jne fail
    ; 5: 32-bit multiply and divide
    mov eax, 100000
    mov ebx, 300
    mul ebx
    mov ecx, 7
    div ecx
    cmp eax, 4285714
    mov al, 5
    jne fail
    mov ax, 4C37h           ; 55
    int 21h
case0:
case2:
    mov al, 6
fail:
    mov ah, 4Ch
    int 21h

; AX = fib(AX), recursive
fib:
    cmp ax, 2
    jb .done
    push ax
    dec ax
    call fib
    pop bx
    push ax
    mov ax, bx
    sub ax, 2
    call fib
    pop bx
    add ax, bx
.done:
    ret

table: dw case0, case1, case2
text: db 'translated, not interpreted'
text_len equ $ - text
MZ_END
