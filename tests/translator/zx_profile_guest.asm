; A program laid out like the game at the offsets where the zx profile makes
; its host calls: scene hooks, intro steps, the frame-wait routine, the two
; save-state wait loops and the timer-interrupt handler.  Code between them
; is NOP slides, so control passes every hook offset in order; the
; instruction at each scene hook's offset is INC SI, so SI at a call-out
; tells whether it ran before that instruction.
%include "mz.inc"
MZ_BEGIN 0x100

%macro AT 1
    times (%1) - ($ - mz_image_start) db 0x90
%endmacro

%macro HOOK 1                       ; a scene hook's offset
AT %1
    inc si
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

HOOK 0x04FE                         ; level exit
HOOK 0x0510                         ; level exit
HOOK 0x051B                         ; level enter
HOOK 0x051E                         ; level enter
HOOK 0x0557                         ; wait enter (kind 1)
    nop
    nop
    call 0xEE8A                     ; 055A
HOOK 0x055D                         ; wait exit
HOOK 0x0677                         ; level exit
HOOK 0x0685                         ; level exit
HOOK 0x069D                         ; level exit
AT 0x06A0
    jmp 0x185F

HOOK 0x185F                         ; spawn window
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
HOOK 0x9903                         ; despawn check
HOOK 0x9A4E                         ; sprite clear
HOOK 0x9A7F                         ; sprite push 0
HOOK 0x9AC4                         ; sprite push 1
AT 0x9AC8
    jmp 0x9F4A
HOOK 0x9F4A                         ; wait enter (kind 2)
    nop
    nop
    call 0xEE8A                     ; 9F4D
HOOK 0x9F50                         ; wait exit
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
