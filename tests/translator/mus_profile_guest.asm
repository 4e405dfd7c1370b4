; A music driver in the style the mus profile expects: entry at 0, function
; number in BX, a table of near function pointers, a busy loop (which must
; carry no host poll), IRET back to the caller.
%include "mz.inc"
MZ_BEGIN 0
entry:
    cmp bx, 2
    ja .done
    shl bx, 1
    call [cs:bx+functions]
.done:
    iret
functions: dw f_count, f_store, f_loop
f_count:
    inc word [cs:counter]
    ret
f_store:
    mov ax, [cs:counter]
    mov [es:di], ax
    ret
f_loop:
    mov cx, 5000
.spin:
    add dx, cx
    loop .spin
    ret
counter: dw 0
MZ_END
