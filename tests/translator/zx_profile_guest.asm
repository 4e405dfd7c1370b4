; A program laid out like the game at the offsets where the zx profile makes
; its host calls: scene hooks, intro steps, the frame-wait routine, the two
; save-state wait loops and the timer-interrupt handler.  Code between them
; is NOP slides, so control passes every hook offset in order.
%include "mz.inc"
MZ_BEGIN 0x100

%macro AT 1
    times (%1) - ($ - mz_image_start) db 0x90
%endmacro

FLAG equ 0x0040     ; ds:FLAG, set by the host side of the test
INTRO equ 0x0042    ; counts intro steps that ran
TICKS equ 0x0044    ; counted by the timer handler

start:                              ; 0x0100
    mov ax, 0x3000
    mov ds, ax
    call 0x2EAE                     ; first intro step (runs, or is skipped)
    call 0x2EFF                     ; second intro step
    jmp 0x04FE

AT 0x04FE
    times 0x0557 - 0x04FE db 0x90   ; 04FE, 0510, 051B, 051E: exit, exit, enter, enter
    nop                             ; 0557: wait enter (kind 1)
    nop
    nop
    call 0xEE8A                     ; 055A
    times 0x06A0 - 0x055D db 0x90   ; 055D wait exit; 0677, 0685, 069D level exit
    jmp 0x185F

AT 0x185F
    nop                             ; spawn window
    int 88h                         ; the music driver
    call 0x1234:0x5678              ; the sound-effect driver (far call)
    jmp 0x2350

AT 0x2350
    mov byte [FLAG], 0
AT 0x235A
wait1:                              ; loop head: waits for the host to set FLAG
    cmp byte [FLAG], 0
    je wait1
    mov byte [FLAG], 0
AT 0x2368
wait2:
    cmp byte [FLAG], 0
    je wait2
    jmp 0x9900

AT 0x2EAE
    inc word [INTRO]
    ret
AT 0x2EFF
    add word [INTRO], 0x100
    ret

AT 0x9900
    nop
    nop
    nop
    times 0x9A4E - 0x9903 db 0x90   ; 9903 despawn check
    times 0x9AC8 - 0x9A4E db 0x90   ; 9A4E clear, 9A7F push 0, 9AC4 push 1
    jmp 0x9F4A
AT 0x9F4A
    nop                             ; wait enter (kind 2)
    nop
    nop
    call 0xEE8A                     ; 9F4D
    nop                             ; 9F50 wait exit
    mov ax, 4C21h
    int 21h

AT 0xEE8A
frame_wait:                         ; the frame-wait routine: waits for FLAG
    mov byte [FLAG], 0
.spin:
    cmp byte [FLAG], 0
    je .spin
    ret

AT 0xEF1B
timer:
    push ax
    inc word [ds:TICKS]
    pop ax
    iret
MZ_END
