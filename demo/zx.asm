; ZX.BUM - the demo game.
;
; Loaded at segment 0x0610 with its first instruction at 0x0100; keeps its
; variables at fixed offsets of its own segment, interleaved with the code.
; docs/demo-layout.md maps every fixed offset.  PLACE pads up to an offset,
; AT asserts one: assembly fails if any of them drifts.
bits 16
cpu 386
%include "layout.inc"
%include "zx_gen.inc"

; ---- fixed game variables (DS = CS = 0x0610) ---------------------------------------------
V_PLAYFIELD_SEG equ 0x012E
V_SPRITE_DIR    equ 0x0132
V_TIMER_ON      equ 0x0144
V_CAM_LEFT      equ 0x0184
V_CAM_RIGHT     equ 0x0186
V_KEYS          equ 0x018A
V_SPAWN_RIGHT   equ 0x027C
V_SPAWN_LEFT    equ 0x0282
V_REFRESH       equ 0x02B6
V_FRAME_START   equ 0x02B8
V_SOLID_COLOUR  equ 0x02C0
V_SPR_X         equ 0x02EA
V_SPR_Y1        equ 0x02EC
V_BAND_COLOUR   equ 0x030E
V_BAND_HEIGHT   equ 0x0310
V_IMG_BASE      equ 0x0316
V_IMG_LIMIT     equ 0x0318
V_FRAMES_SEG    equ 0x0706
V_FG_MAP        equ 0x0708
V_FG_TILES      equ 0x070A
V_BG_MAP        equ 0x070C
V_BG_TILES      equ 0x070E
V_PLAYER_SEG    equ 0x0718
V_POFS_SEG      equ 0x071A
V_CBASE_SEG     equ 0x0720
V_FADE_SEG      equ 0x0730
V_CAM_X         equ 0x0744
V_CAM_Y         equ 0x0746
V_FG_STRIDE     equ 0x0748
V_FG_ROWS       equ 0x074A
V_BG_STRIDE     equ 0x074C
V_BG_ROWS       equ 0x074E
V_BG_X          equ 0x0750
V_BG_Y          equ 0x0756
V_ACTIVE        equ 0x0758
V_THEME         equ 0x0760
V_VIEW_X        equ 0x0780
V_VIEW_Y        equ 0x0782
V_PAUSE         equ 0x0D80
V_FADE          equ 0x0D86
V_FADE_OFS      equ 0x0D88
V_PLAYER_DY     equ 0x0DAA
V_DESPAWN_H     equ 0x41C5
V_DESPAWN_V     equ 0x41C7
V_LEVEL         equ 0x41D9
V_PLAYER_OFS    equ 0x41DF
V_LIVES         equ 0x41F9
V_HEALTH        equ 0x41FB
V_SKY_MODE      equ 0x41FF
V_PLAYER_FRAME  equ 0x4233
V_SCREEN        equ 0x04F0      ; our own: which screen the game is on (SCR_*)
V_KEY_WAIT      equ 0x04F1      ; our own: 1 while a screen waits for a key press

; screens, as stored in V_SCREEN (read by the tests that play the demo)
SCR_TITLE     equ 1
SCR_MAIN_MENU equ 2
SCR_SKILL     equ 3
SCR_STORY     equ 4
SCR_READY     equ 5
SCR_BANDED    equ 6
SCR_LEVEL     equ 7
SCR_WELL_DONE equ 8
SCR_GAME_OVER equ 9
SCR_CONTROLS  equ 10

; keys (set-1 make codes)
K_ESC   equ 0x01
K_P     equ 0x19
K_K     equ 0x25
K_N     equ 0x31
K_ENTER equ 0x1C
K_CTRL  equ 0x1D
K_ALT   equ 0x38
K_SPACE equ 0x39
K_UP    equ 0x48
K_LEFT  equ 0x4B
K_RIGHT equ 0x4D
K_DOWN  equ 0x50

; object records
O_ACTIVE equ 0x00
O_KIND   equ 0x02
O_STATE  equ 0x04
O_TYPE   equ 0x06
O_FRAME  equ 0x08
O_FACE   equ 0x0A       ; 0x8000 when facing left
O_SPAWN  equ 0x0C       ; index in the level list + 1 (0 = none)
O_X      equ 0x0E
O_YBASE  equ 0x10
O_VX     equ 0x12
O_VY     equ 0x14
O_TIMER  equ 0x16
O_HP     equ 0x18
O_LAYER  equ 0x1A
O_Y      equ 0x1C
O_ANIM   equ 0x1E
P_GROUND equ 0x20
P_INVULN equ 0x22
P_FIRE_T equ 0x24
P_JUMP_PREV equ 0x26
P_FIRE_PREV equ 0x28
O_FLAGS  equ 0x46       ; bit 0: hidden this frame (the player)
OBJ_SIZE equ 0x50
MAX_SLOTS equ 32

KIND_WALKER equ 0
KIND_FLYER  equ 1
KIND_KITE   equ 2
KIND_BULLET equ 3
KIND_EXPL   equ 4
KIND_GEM    equ 5
KIND_BIRD   equ 6
KIND_CLOUD  equ 7
KIND_REDWALKER equ 8
KIND_LAST   equ 8

TYPE_KITE   equ 0x99E7      ; held to the screen in the wide view
TYPE_BANDED equ 0x4A07      ; wraps modulo 512 in the banded mode

SFX_JUMP equ 0
SFX_XPLOSION equ 1
SFX_NMEEXPL equ 2
SFX_KITEUHOH equ 3
SFX_PICKUP equ 4

WORK_W equ 320              ; the work buffer: 16-pixel guard, 288 pixels, 16-pixel guard
PF_W equ 288
PF_H equ 160
GOAL_X equ (FG_COLS - 3) * 16

; unrolled pixel steps
%macro CHAR_PIX 1
    test ah, 0x80 >> (%1)
    jz %%n
    mov [es:di + (%1)], al
%%n:
%endmacro
%macro CHAR_PIX_BIG 1
    test ah, 0x80 >> (%1)
    jz %%n
    mov [es:di + 2*(%1)], al
    mov [es:di + 2*(%1) + 1], al
    mov [es:di + 2*(%1) + 320], al
    mov [es:di + 2*(%1) + 321], al
%%n:
%endmacro
%macro MASK_PIX 1           ; next mask bit set: the next source byte goes to column %1
    shl dx, 1
    jnc %%s
    lodsb
    mov [es:di + (%1)], al
%%s:
%endmacro

MZ_IMAGE
    times 0x100 db 0

; =========================================================================================
    AT 0x0100
    jmp start
reloc_at:
seg_self: dw 0                  ; the loader patches this with the load segment

; zero-initialised fixed variables up to 0x0320 (the key table must start clear)
    times 0x0320-($-$$) db 0

; ---- our own variables ------------------------------------------------------------------
seg_work:     dw 0
seg_screen:   dw 0
obj_seg:      dw 0
map_seg:      dw 0
tiles_seg:    dw 0
back_seg:     dw 0
tables_seg:   dw 0
drv_seg:      dw 0
ctv_entry:    dw 0, 0           ; far entry of the voice driver
ct_status:    dw 0              ; voice driver status word (function 5)
ct_ok:        db 0
ems_ok:       db 0
ems_frame:    dw 0
ems_handle:   dw 0
page_ofs:     dw 0
spk_timer:    db 0
rng:          dw 0x1234
lf_seg:       dw 0
skill:        db 1
menu_sel:     db 0
score:        dw 0
hud_dirty:    db 0
msg_timer:    dw 0
paused:       db 0
pause_prev:   db 0
enter_prev:   db 0
esc_prev:     db 0
cheat_n_prev: db 0
cheat_k_prev: db 0
fade_dir:     db 0              ; 1 fading in, 0xFF fading out, 0 none
fade_t:       db 0
fade_done:    db 0
lvl_state:    db 0              ; 0 play, 1 dying, 2 completing
exit_reason:  db 0
cur_kind:     db 0
pass_mask:    dw 0
frame_no:     dw 0
; draw_image arguments and state
di_n:         dw 0
di_x:         dw 0
di_y:         dw 0
di_xoff:      dw 0
di_mirror:    db 0
di_cbase:     db 0
im_w:         dw 0
im_h:         dw 0
im_seg:       dw 0
im_off:       dw 0
im_fmt:       db 0
rle_k:        db 0
im_step:      dw 0
im_col0:      dw 0
im_rowbytes:  dw 0
df_frame:     dw 0
df_sx:        dw 0
df_sy:        dw 0
t_flags:      dw 0
t_step:       dw 0
bg_cells:     times 19 dw 0
txt_colour:   db 0
txt_scale:    db 1
num_buf:      db '00000', 0
    PLACE V_SCREEN
    AT V_SCREEN
screen_id:    db 0
    AT V_KEY_WAIT
key_waiting:  db 0
    PLACE 0x04FE

; =========================================================================================
; Level loop.  The hooks fire at fixed offsets: level exit 0x04FE, 0x0510, 0x0677,
; 0x0685, 0x069D; level enter 0x051B, 0x051E; gameplay wait 0x0557 / 0x055D.
; level_run is jumped to from the game flow and leaves through game_flow_after_level.
    AT 0x04FE
lvl_new:
    call level_load
    call objects_reset
    call player_spawn
    call level_fade_in_start
    call music_level_start
    jmp short lvl_enter_new
    PLACE 0x0510
lvl_respawn:
    call player_spawn
    call level_fade_in_start
    call hud_draw
    jmp short lvl_enter
    AT 0x051B
lvl_enter_new:
    call hud_draw
    AT 0x051E
lvl_enter:
    mov byte [lvl_state], 0
lvl_frame:
    call lvl_read_input
    call pause_update
    jc .frozen
    call player_update
    call objects_update
    call camera_update
    call spawn_update
.frozen:
    call level_render
    call level_present
    call level_fade_step
    call lvl_check_events
    or al, al
    jz .wait
    jmp lvl_leave
    PLACE 0x0557
.wait:
    AT 0x0557
    mov ax, [V_REFRESH]
    AT 0x055A
    call frame_wait
    AT 0x055D
    jmp lvl_frame

lvl_leave:
    mov [exit_reason], al
    cmp al, 1
    je lvl_died
    cmp al, 2
    je lvl_complete
    jmp lvl_quit

; pause: P toggles; the pause word is nonzero while paused.  Returns CF = 1 while paused.
pause_update:
    mov al, [V_KEYS + K_P]
    mov ah, [pause_prev]
    mov [pause_prev], al
    or al, al
    jz .same
    or ah, ah
    jnz .same
    cmp byte [paused], 0
    jne .resume
    call set_pause_on
    mov si, msg_paused
    call message_show
    jmp .same
.resume:
    call set_pause_off
    call message_clear
.same:
    cmp byte [paused], 0
    je .run
    stc
    ret
.run:
    clc
    ret

    PLACE 0x0677
    AT 0x0677
lvl_died:
    mov byte [in_level_flag], 0
    jmp lvl_died_body
    PLACE 0x0685
    AT 0x0685
lvl_complete:
    mov byte [in_level_flag], 0
    jmp lvl_complete_body
    PLACE 0x069D
    AT 0x069D
lvl_quit:
    mov byte [in_level_flag], 0
    jmp lvl_quit_body

lvl_died_body:
    cmp word [V_LIVES], 0       ; counted down when the player died
    je .over
    mov ax, [V_HEALTH_FULL]
    mov [V_HEALTH], ax
    jmp lvl_respawn
.over:
    call level_unload
    jmp game_over
lvl_complete_body:
    call level_unload
    call well_done_screen
    jmp title_loop
lvl_quit_body:
    call level_unload
    call mus_stop_track
    jmp title_loop

in_level_flag: db 0
V_HEALTH_FULL: dw 8

; zero area holding the fixed variables 0x0706 .. 0x0782
    PLACE 0x0700
    times 0x0800-($-$$) db 0

; =========================================================================================
; Start-up.
    AT 0x0800
start:
    mov ax, [cs:seg_self]       ; relocated: our own segment
    mov ds, ax
    ; the stack: same top as given (160E:0100), from the end of our image up
    mov ax, image_end + 15
    shr ax, 4
    add ax, [seg_self]
    mov bx, 0x160E
    sub bx, ax
    shl bx, 4
    add bx, 0x0100
    cli
    mov ss, ax
    mov sp, bx
    sti
    mov ax, 0x0600              ; shrink our block (ES = PSP)
    mov es, ax
    mov bx, 0x1000
    mov ah, 0x4A
    int 0x21
    mov dx, banner
    mov ah, 0x09
    int 0x21
    mov ax, 0x1A00              ; VGA present?
    int 0x10
    mov ah, 0x0F                ; current mode
    int 0x10
    mov [old_mode], al
    mov ah, 0x2C                ; seed the random numbers from the clock
    int 0x21
    mov [rng], dx
    or word [rng], 1
    call alloc_buffers
    jc fatal
    call load_data
    jc fatal
    call ems_init
    call voice_init
    call mus_init
    ; PIT channel 0 at 70 Hz (1193182 / 70 = 17045)
    mov al, 0x36
    out 0x43, al
    mov ax, 17045
    out 0x40, al
    mov al, ah
    out 0x40, al
    mov ax, 0x0013
    int 0x10
    mov ax, 0x1001              ; black border
    xor bh, bh
    int 0x10
    call pal_black
    mov byte [V_TIMER_ON], 1
    call intro_logo_1
    call intro_logo_2
    mov si, palette_data
    mov cl, 16
    call pal_set_scaled
title_loop:
    call title_screen
    jc quit
.menu:
    call main_menu
    jc title_loop
    cmp al, 1
    je .controls
    cmp al, 2
    je quit
    call skill_menu
    jc .menu
    call story_screen
    jc title_loop
    call ready_screen
    jc title_loop
    call banded_run
    mov word [V_LIVES], 3
    mov ax, 8
    cmp byte [skill], 0
    jne .n
    mov ax, 12
.n:
    mov [V_HEALTH_FULL], ax
    mov [V_HEALTH], ax
    mov word [score], 0
    jmp lvl_new
.controls:
    call controls_screen
    jmp .menu

game_over:
    mov byte [V_SCREEN], SCR_GAME_OVER
    call mus_stop_track
    mov al, 4 | 0x80
    call mus_play_track
    call clear_screen_black
    mov si, txt_game_over
    mov bx, 112
    mov dx, 90
    mov al, 6
    call draw_text_big
    call present
    mov cx, 140
    call wait_ticks
    jmp title_loop

quit:
    call mus_stop_track
    call voice_stop
    call voice_terminate
    mov byte [V_TIMER_ON], 0
    xor ah, ah
    mov al, [old_mode]
    int 0x10
    mov dx, goodbye
    mov ah, 0x09
    int 0x21
    mov ax, 0x4C00
    int 0x21

fatal:
    mov byte [V_TIMER_ON], 0
    mov ax, 0x0003
    int 0x10
    mov dx, msg_fatal
    mov ah, 0x09
    int 0x21
    mov ax, 0x4C01
    int 0x21

old_mode:  db 3
banner:    db 'JADE KITE DEMO - our own little side-scroller', 13, 10, '$'
goodbye:   db 'Thanks for playing the Jade Kite demo.', 13, 10, '$'
msg_fatal: db 'Demo data files missing or out of memory.', 13, 10, '$'
txt_game_over: db 'GAME OVER', 0
msg_paused:    db 'PAUSED - PRESS P', 0
msg_level:     db 'LEVEL 1 - THE KITE HILLS', 0
msg_complete:  db 'LEVEL COMPLETE!', 0
msg_ouch:      db 'OUCH!', 0

; alloc_buffers: CF on failure
alloc_buffers:
    mov bx, (PF_W * PF_H + 15) / 16
    call dos_alloc
    jc .r
    mov [V_PLAYFIELD_SEG], ax
    mov bx, (WORK_W * PF_H + 15) / 16
    call dos_alloc
    jc .r
    mov [seg_work], ax
    mov bx, 64000 / 16
    call dos_alloc
    jc .r
    mov [seg_screen], ax
    mov bx, (OBJ_SIZE * MAX_SLOTS + 15) / 16
    call dos_alloc
    jc .r
    mov [obj_seg], ax
    mov bx, 1                   ; where a voice driver would be loaded
    call dos_alloc
    jc .r
    mov [drv_seg], ax
    mov [ctv_entry + 2], ax
    mov bx, (FILESIZE_SPRITES_DAT + 15) / 16
    call dos_alloc
    jc .r
    mov [V_SPRITE_DIR], ax
    mov bx, (FILESIZE_TILES_DAT + 15) / 16
    call dos_alloc
    jc .r
    mov [tiles_seg], ax
    mov bx, (FILESIZE_LEVEL1_MAP + 15) / 16
    call dos_alloc
    jc .r
    mov [map_seg], ax
    mov bx, (FILESIZE_BACK_DAT + 15) / 16
    call dos_alloc
    jc .r
    mov [back_seg], ax
    mov bx, (FILESIZE_TABLES_DAT + 15) / 16
    call dos_alloc
    jc .r
    mov [tables_seg], ax
.r:
    ret

dos_alloc:
    mov ah, 0x48
    int 0x21
    ret

; load_data: reads the data files (named in lower case; the files are upper case)
load_data:
    mov si, name_sprites
    mov ax, [V_SPRITE_DIR]
    call load_file
    jc .r
    mov si, name_tiles
    mov ax, [tiles_seg]
    call load_file
    jc .r
    mov si, name_map
    mov ax, [map_seg]
    call load_file
    jc .r
    mov si, name_back
    mov ax, [back_seg]
    call load_file
    jc .r
    mov si, name_tables
    mov ax, [tables_seg]
    call load_file
    jc .r
    mov ax, [tables_seg]
    add ax, TAB_FRAMES_PARA
    mov [V_FRAMES_SEG], ax
    mov ax, [tables_seg]
    add ax, TAB_PLAYER_PARA
    mov [V_POFS_SEG], ax
    mov ax, [tables_seg]
    add ax, TAB_CBASE_PARA
    mov [V_CBASE_SEG], ax
    mov ax, [tables_seg]
    add ax, TAB_FADE_PARA
    mov [V_FADE_SEG], ax
    mov word [V_FADE_OFS], FADE_PATTERN_OFS
    mov word [V_IMG_BASE], 0
    mov word [V_IMG_LIMIT], IMAGE_COUNT
    clc
.r:
    ret

name_sprites: db 'sprites.dat', 0
name_tiles:   db 'tiles.dat', 0
name_map:     db 'level1.map', 0
name_back:    db 'Back.Dat', 0
name_tables:  db 'tables.dat', 0
emm_name:     db 'EMMXXXX0', 0

; load_file: SI = name, AX = segment; reads the whole file there.  CF on failure.
load_file:
    mov [lf_seg], ax
    mov dx, si
    mov ax, 0x3D00
    int 0x21
    jc .r
    mov bx, ax
.read:
    push ds
    mov ds, [cs:lf_seg]
    xor dx, dx
    mov cx, 0x8000
    mov ah, 0x3F
    int 0x21
    pop ds
    jc .fail
    cmp ax, 0x8000
    jb .eof
    add word [lf_seg], 0x800
    jmp .read
.eof:
    mov ah, 0x3E
    int 0x21
    clc
    ret
.fail:
    mov ah, 0x3E
    int 0x21
    stc
.r:
    ret

; ems_init: finds the expanded-memory driver, allocates one page per effect and
; loads each effect file into its page.
ems_init:
    mov dx, emm_name
    mov ax, 0x3D00
    int 0x21
    jc .no
    mov bx, ax
    mov ax, 0x4407
    int 0x21
    push ax
    mov ah, 0x3E
    int 0x21
    pop ax
    cmp al, 0xFF
    jne .no
    mov ah, 0x41
    int 0x67
    or ah, ah
    jnz .no
    mov [ems_frame], bx
    mov ah, 0x42
    int 0x67
    cmp bx, EFFECT_COUNT
    jb .no
    mov ah, 0x43
    mov bx, EFFECT_COUNT
    int 0x67
    or ah, ah
    jnz .no
    mov [ems_handle], dx
    mov si, effect_names
    xor bp, bp
.effect:
    ; open first: the file's name goes with the page mapped next
    mov dx, si
    mov ax, 0x3D00
    int 0x21
    jc .no
    push ax
    mov ax, 0x4400
    mov bx, bp
    mov dx, [ems_handle]
    int 0x67
    pop bx
    push ds
    mov ds, [cs:ems_frame]
    xor dx, dx
    mov cx, 0x4000
    mov ah, 0x3F
    int 0x21
    pop ds
    mov ah, 0x3E
    int 0x21
.skip:
    lodsb
    or al, al
    jnz .skip
    inc bp
    cmp bp, EFFECT_COUNT
    jb .effect
    mov byte [ems_ok], 1
.no:
    ret

    PLACE 0x0D80
    times 0x0DB0-($-$$) db 0

; =========================================================================================
; Level logic.
    AT 0x0DB0
level_load:
    mov ax, [map_seg]
    mov [V_FG_MAP], ax
    mov ax, [tiles_seg]
    mov [V_FG_TILES], ax
    mov ax, [back_seg]
    mov [V_BG_MAP], ax
    add ax, BACK_TILES_PARA
    mov [V_BG_TILES], ax
    mov word [V_FG_STRIDE], FG_STRIDE
    mov word [V_FG_ROWS], FG_ROWS
    mov word [V_BG_STRIDE], BG_STRIDE
    mov word [V_BG_ROWS], BG_ROWS
    mov word [V_THEME], 2
    mov word [V_LEVEL], 0       ; levels count from 0: "LEVEL 1" is level 0
    mov word [V_CAM_LEFT], 0
    mov word [V_CAM_RIGHT], FG_COLS * 16 - PF_W
    mov word [V_VIEW_X], 16
    mov word [V_VIEW_Y], 32
    mov word [V_PLAYER_DY], 0
    mov word [V_SKY_MODE], 0
    mov word [V_CAM_Y], 0
    mov word [V_BG_Y], 0
    mov word [V_PAUSE], 0
    mov byte [paused], 0
    mov ax, [obj_seg]
    mov [V_PLAYER_SEG], ax
    mov word [V_PLAYER_OFS], 0
    mov byte [in_level_flag], 1
    mov byte [V_SCREEN], SCR_LEVEL
    mov al, [V_KEYS + K_ENTER]
    mov [enter_prev], al
    mov al, [V_KEYS + K_N]
    mov [cheat_n_prev], al
    mov al, [V_KEYS + K_K]
    mov [cheat_k_prev], al
    mov al, [V_KEYS + K_P]
    mov [pause_prev], al
    mov al, [V_KEYS + K_ESC]
    mov [esc_prev], al
    ; a quit from the last game (lvl_leave keeps the reason) is not this one's
    mov byte [exit_reason], 0
    call screen_frame_draw
    ret

level_unload:
    mov word [V_FG_MAP], 0
    mov word [V_FG_TILES], 0
    mov word [V_FADE], 0
    mov word [V_PAUSE], 0
    mov byte [paused], 0
    ret

; objects_reset: clears every slot and the level list, puts the kite companion in slot 1
objects_reset:
    push es
    mov es, [obj_seg]
    xor di, di
    mov cx, OBJ_SIZE * MAX_SLOTS / 2
    xor ax, ax
    rep stosw
    mov di, spawn_state
    push ds
    pop es
    mov cx, SPAWN_COUNT
    rep stosb
    pop es
    mov ax, KIND_KITE
    call obj_alloc
    jc .r
    mov ax, [V_CAM_X]
    add ax, 48
    mov [es:bp + O_X], ax
    mov word [es:bp + O_Y], 36
    mov word [es:bp + O_YBASE], 36
.r:
    ret

; player_spawn: the player at the start or a little behind where it fell
player_spawn:
    push es
    mov es, [obj_seg]
    xor bp, bp
    mov ax, [es:bp + O_X]
    sub ax, 64
    cmp ax, 40
    jge .x
    mov ax, 40
.x:
    cmp byte [in_level_flag], 1     ; a new level always starts at the left
    jne .keep
    cmp word [es:bp + O_ACTIVE], 0
    jne .keep
    mov ax, 40
.keep:
    mov word [es:bp + O_ACTIVE], 1
    mov [es:bp + O_X], ax
    mov word [es:bp + O_Y], 128
    mov word [es:bp + O_YBASE], 0
    mov word [es:bp + O_VX], 0
    mov word [es:bp + O_VY], 0
    mov word [es:bp + O_FACE], 0
    mov word [es:bp + P_GROUND], 1
    mov word [es:bp + P_INVULN], 40
    mov word [es:bp + P_FIRE_T], 0
    mov byte [es:bp + O_FLAGS], 0
    mov al, [V_KEYS + K_SPACE]
    or al, [V_KEYS + K_ALT]
    xor ah, ah
    mov [es:bp + P_JUMP_PREV], ax
    mov al, [V_KEYS + K_CTRL]
    mov [es:bp + P_FIRE_PREV], ax
    mov word [V_PLAYER_FRAME], 0
    mov byte [lvl_state], 0
    mov byte [fade_done], 0
    call camera_update
    pop es
    mov byte [hud_dirty], 1
    mov si, msg_level
    call message_show
    ret

level_fade_in_start:
    mov byte [fade_t], 0
    mov byte [fade_dir], 1
    mov word [V_FADE], 0x0001
    ret

level_fade_out_start:
    mov byte [fade_t], 64
    mov byte [fade_dir], 0xFF
    mov word [V_FADE], 0x4001
    ret

; level_fade_step: moves the fade threshold by 8 per frame
level_fade_step:
    mov al, [fade_dir]
    or al, al
    jz .r
    cmp al, 1
    jne .out
    add byte [fade_t], 8
    cmp byte [fade_t], 64
    jb .set
    mov byte [fade_dir], 0
    mov word [V_FADE], 0
    ret
.out:
    sub byte [fade_t], 8
    jnz .set
    mov byte [fade_dir], 0
    mov byte [fade_done], 1
.set:
    mov ah, [fade_t]
    mov al, 1
    mov [V_FADE], ax
.r:
    ret

; lvl_read_input: Enter shows the level name; Esc leaves
lvl_read_input:
    mov al, [V_KEYS + K_ENTER]
    mov ah, [enter_prev]
    mov [enter_prev], al
    or al, al
    jz .esc
    or ah, ah
    jnz .esc
    mov si, msg_level
    call message_show
.esc:
    mov al, [V_KEYS + K_ESC]
    mov ah, [esc_prev]
    mov [esc_prev], al
    or al, al
    jz .cheat
    or ah, ah
    jnz .cheat
    mov byte [exit_reason], 3
.cheat:
    ; cheat mode (markers at 0000:0224): N carries the player close to the
    ; goal, K loses a life at once
    push es
    xor ax, ax
    mov es, ax
    cmp byte [es:0x0224], 0
    pop es
    je .r
    mov al, [V_KEYS + K_N]
    mov ah, [cheat_n_prev]
    mov [cheat_n_prev], al
    or al, al
    jz .k
    or ah, ah
    jnz .k
    call cheat_to_goal
.k:
    mov al, [V_KEYS + K_K]
    mov ah, [cheat_k_prev]
    mov [cheat_k_prev], al
    or al, al
    jz .r
    or ah, ah
    jnz .r
    cmp byte [lvl_state], 0
    jne .r
    call player_die
.r:
    ret

; cheat_to_goal: the player a few steps before the goal, in the air
cheat_to_goal:
    cmp byte [lvl_state], 0
    jne .r
    push es
    mov es, [obj_seg]
    mov word [es:O_X], GOAL_X - 40
    mov word [es:O_Y], 64
    mov word [es:O_VY], 0
    mov word [es:P_GROUND], 0
    call camera_update
    pop es
.r:
    ret

; lvl_check_events: AL = 0 stay, 1 life lost, 2 level complete, 3 quit
lvl_check_events:
    call message_tick
    cmp byte [hud_dirty], 0
    je .h
    call hud_draw
.h:
    cmp byte [exit_reason], 3
    jne .fade
    mov byte [exit_reason], 0
    mov al, 3
    ret
.fade:
    xor al, al
    cmp byte [fade_done], 0
    je .r
    mov byte [fade_done], 0
    mov al, [lvl_state]         ; 1 dying -> 1, 2 completing -> 2
.r:
    ret

; player_update: movement, jumping, firing, collisions with the map
player_update:
    push es
    mov es, [obj_seg]
    xor bp, bp
    cmp byte [lvl_state], 0
    je .alive
    mov word [es:bp + O_VX], 0
    jmp .physics
.alive:
    ; horizontal input
    xor ax, ax
    cmp byte [V_KEYS + K_LEFT], 0
    je .nl
    mov ax, -3
    mov word [es:bp + O_FACE], 0x8000
.nl:
    cmp byte [V_KEYS + K_RIGHT], 0
    je .nr
    mov ax, 3
    mov word [es:bp + O_FACE], 0
.nr:
    mov [es:bp + O_VX], ax
    ; jump on a press of Space or Alt
    mov al, [V_KEYS + K_SPACE]
    or al, [V_KEYS + K_ALT]
    xor ah, ah
    mov bx, [es:bp + P_JUMP_PREV]
    mov [es:bp + P_JUMP_PREV], ax
    or ax, ax
    jz .nojump
    or bx, bx
    jnz .nojump
    cmp word [es:bp + P_GROUND], 0
    je .nojump
    mov word [es:bp + O_VY], -10
    mov word [es:bp + P_GROUND], 0
    mov al, SFX_JUMP
    call sfx_play
.nojump:
    ; fire on a press of Ctrl
    mov al, [V_KEYS + K_CTRL]
    xor ah, ah
    mov bx, [es:bp + P_FIRE_PREV]
    mov [es:bp + P_FIRE_PREV], ax
    or ax, ax
    jz .physics
    or bx, bx
    jnz .physics
    call player_fire
.physics:
    ; horizontal move, blocked by solid cells at mid height
    mov ax, [es:bp + O_X]
    add ax, [es:bp + O_VX]
    cmp ax, 8
    jge .x1
    mov ax, 8
.x1:
    cmp ax, FG_COLS * 16 - 8
    jle .x2
    mov ax, FG_COLS * 16 - 8
.x2:
    mov cx, ax
    mov bx, ax
    add bx, 7
    cmp word [es:bp + O_VX], 0
    jge .ahead
    sub bx, 14
.ahead:
    mov dx, [es:bp + O_Y]
    sub dx, 8
    call map_solid_at
    cmp al, 1
    je .blocked
    mov [es:bp + O_X], cx
.blocked:
    ; vertical: gravity and landing
    mov ax, [es:bp + O_VY]
    inc ax
    cmp ax, 8
    jle .vy
    mov ax, 8
.vy:
    mov [es:bp + O_VY], ax
    mov si, [es:bp + O_Y]       ; old feet
    add ax, si
    mov di, ax                  ; new feet
    mov word [es:bp + P_GROUND], 0
    cmp word [es:bp + O_VY], 0
    jl .rising
    ; landing: a solid or platform cell whose top lies in (old feet, new feet]
    mov bx, [es:bp + O_X]
    mov dx, di
    call map_solid_at
    or al, al
    jz .fall
    mov ax, di
    and ax, 0xFFF0              ; the top of that cell
    cmp ax, si
    jl .fall_inside
    mov di, ax
    mov word [es:bp + O_VY], 0
    mov word [es:bp + P_GROUND], 1
    jmp .fall
.fall_inside:
    cmp al, 1                   ; inside a solid block: stand on it
    jne .fall
    mov di, ax
    mov word [es:bp + O_VY], 0
    mov word [es:bp + P_GROUND], 1
    jmp .fall
.rising:
    mov bx, [es:bp + O_X]
    mov dx, di
    sub dx, 28
    call map_solid_at
    cmp al, 1
    jne .fall
    mov word [es:bp + O_VY], 0
    mov di, si
.fall:
    cmp di, 144
    jle .y
    mov di, 144
.y:
    mov [es:bp + O_Y], di
    ; animation frame
    cmp word [es:bp + P_INVULN], 0
    je .v
    dec word [es:bp + P_INVULN]
.v:
    xor ax, ax
    cmp word [es:bp + P_FIRE_T], 0
    je .nofire
    dec word [es:bp + P_FIRE_T]
    mov ax, 7
    jmp .frame
.nofire:
    cmp word [es:bp + P_GROUND], 0
    jne .ground
    mov ax, 5
    jmp .frame
.ground:
    cmp word [es:bp + O_VX], 0
    je .frame
    inc word [es:bp + O_ANIM]
    mov ax, [es:bp + O_ANIM]
    shr ax, 1
    and ax, 3
    inc ax
.frame:
    cmp byte [lvl_state], 1
    jne .f2
    mov ax, 6
.f2:
    or ax, [es:bp + O_FACE]
    mov [V_PLAYER_FRAME], ax
    ; blinking while invulnerable
    mov al, [es:bp + P_INVULN]
    shr al, 1
    and al, 1
    mov [es:bp + O_FLAGS], al
    ; goal
    cmp byte [lvl_state], 0
    jne .r
    cmp word [es:bp + O_X], GOAL_X
    jl .r
    mov byte [lvl_state], 2
    mov si, msg_complete
    call message_show
    call level_fade_out_start
.r:
    pop es
    ret

player_fire:
    mov word [es:bp + P_FIRE_T], 4
    push bp
    mov ax, KIND_BULLET
    call obj_alloc
    jc .none
    mov bx, bp
    pop bp
    push bp
    mov ax, [es:bp + O_X]
    mov cx, 8
    mov dx, [es:bp + O_FACE]
    mov [es:bx + O_FACE], dx
    or dx, dx
    jz .right
    neg cx
.right:
    add ax, cx
    mov [es:bx + O_X], ax
    add cx, cx
    mov [es:bx + O_VX], cx
    mov ax, [es:bp + O_Y]
    sub ax, 17
    mov [es:bx + O_Y], ax
    mov al, 1
    call mus_sfx            ; a zap on OPL channel 0
.none:
    pop bp
    ret

; player_hurt: one point of health, a moment of safety
player_hurt:
    push es
    push bp
    mov es, [obj_seg]
    xor bp, bp
    cmp word [es:bp + P_INVULN], 0
    jne .r
    cmp byte [lvl_state], 0
    jne .r
    ; cheat mode markers at 0000:0224 keep the health
    push es
    xor ax, ax
    mov es, ax
    cmp byte [es:0x0224], 0
    pop es
    jne .safe
    dec word [V_HEALTH]
.safe:
    mov byte [hud_dirty], 1
    mov word [es:bp + P_INVULN], 46
    mov word [es:bp + O_VY], -6
    mov al, SFX_KITEUHOH
    call sfx_play
    cmp word [V_HEALTH], 0
    jg .r
    call player_die
.r:
    pop bp
    pop es
    ret

; player_die: no health left; the life-lost jingle while the level fades out
player_die:
    mov word [V_HEALTH], 0
    cmp word [V_LIVES], 0
    je .counted
    dec word [V_LIVES]          ; in the level loop, where the host watches it
.counted:
    mov byte [hud_dirty], 1
    mov byte [lvl_state], 1
    mov al, 4 | 0x80
    call mus_play_track
    call level_fade_out_start
    ret

; map_solid_at: BX = world x, DX = world y -> AL = 0 air, 1 solid, 2 platform
map_solid_at:
    push bx
    push dx
    push es
    xor al, al
    or bx, bx
    js .r
    or dx, dx
    js .r
    cmp dx, FG_ROWS * 16
    jge .r
    cmp bx, FG_COLS * 16
    jge .r
    shr bx, 4
    shl bx, 1
    shr dx, 4
    mov ax, FG_STRIDE
    mul dx
    add bx, ax
    mov es, [V_FG_MAP]
    mov bx, [es:bx]
    and bx, 0x3FF
    cmp bx, 16
    jb .t
    xor al, al
    jmp .r
.t:
    mov al, [tile_solid + bx]
.r:
    pop es
    pop dx
    pop bx
    ret

; camera_update: follows the player within the camera limits; background at half speed
camera_update:
    push es
    mov es, [obj_seg]
    mov ax, [es:O_X]
    sub ax, PF_W / 2
    cmp ax, [V_CAM_LEFT]
    jge .l
    mov ax, [V_CAM_LEFT]
.l:
    cmp ax, [V_CAM_RIGHT]
    jle .rr
    mov ax, [V_CAM_RIGHT]
.rr:
    mov [V_CAM_X], ax
    sar ax, 1
    and ax, BG_PERIOD_PX - 1
    mov [V_BG_X], ax
    pop es
    ret

; obj_alloc: AX = kind -> ES:BP = a fresh slot with kind, type and layer set; CF if full
obj_alloc:
    mov es, [obj_seg]
    mov bp, OBJ_SIZE
.find:
    cmp word [es:bp + O_ACTIVE], 0
    je .got
    add bp, OBJ_SIZE
    cmp bp, OBJ_SIZE * MAX_SLOTS
    jb .find
    stc
    ret
.got:
    push ax
    push di
    push cx
    mov di, bp
    mov cx, OBJ_SIZE / 2
    xor ax, ax
    rep stosw
    pop cx
    pop di
    pop ax
    mov word [es:bp + O_ACTIVE], 1
    mov [es:bp + O_KIND], ax
    mov bx, ax
    shl bx, 1
    mov ax, [kind_type + bx]
    mov [es:bp + O_TYPE], ax
    mov ax, [kind_layer + bx]
    mov [es:bp + O_LAYER], ax
    mov ax, [kind_frame + bx]
    mov [es:bp + O_FRAME], ax
    mov word [es:bp + O_HP], 1
    clc
    ret

kind_type:  dw 0x3A10, 0x3B20, TYPE_KITE, 0x3C30, 0x3D40, 0x3E50, TYPE_BANDED, TYPE_BANDED, 0x3A11
kind_layer: dw 1, 1, 0, 0, 0, 1, 0, 1, 1
kind_frame: dw 0, 2, 9, 4, 5, 8, 10, 12, 13

    PLACE 0x1844
; spawn_update: the spawn window in 16-pixel columns, then the level list
spawn_update:
    mov ax, [V_CAM_X]
    sar ax, 4
    sub ax, 2
    mov [V_SPAWN_LEFT], ax
    mov ax, [V_CAM_X]
    add ax, PF_W
    sar ax, 4
    add ax, 2
    mov [V_SPAWN_RIGHT], ax
    AT 0x185F
    mov si, spawn_list
    xor bx, bx
.next:
    cmp byte [spawn_state + bx], 0
    jne .skip
    mov ax, [si]
    cmp ax, [V_SPAWN_LEFT]
    jl .skip
    cmp ax, [V_SPAWN_RIGHT]
    jg .skip
    push bx
    push si
    mov ax, [si + 4]
    call obj_alloc
    pop si
    pop bx
    jc .skip
    mov byte [spawn_state + bx], 1
    lea ax, [bx + 1]
    mov [es:bp + O_SPAWN], ax
    mov ax, [si]
    shl ax, 4
    add ax, 8
    mov [es:bp + O_X], ax
    mov [es:bp + O_TIMER], ax   ; patrol centre
    mov ax, [si + 2]
    mov [es:bp + O_Y], ax
    mov [es:bp + O_YBASE], ax
    mov word [es:bp + O_VX], -1
    mov word [es:bp + O_FACE], 0x8000
.skip:
    add si, 6
    inc bx
    cmp bx, SPAWN_COUNT
    jb .next
    call count_active
    ret

count_active:
    push es
    mov es, [obj_seg]
    mov bp, OBJ_SIZE
    xor ax, ax
.c:
    cmp word [es:bp + O_ACTIVE], 0
    je .n
    inc ax
.n:
    add bp, OBJ_SIZE
    cmp bp, OBJ_SIZE * MAX_SLOTS
    jb .c
    mov [V_ACTIVE], ax
    pop es
    ret

; ---- object behaviours ----------------------------------------------------------------------
; Each is entered with ES:BP = the object; jumped to through kind_jump.
beh_walker:
    inc word [es:bp + O_ANIM]
    mov ax, [es:bp + O_VX]
    add [es:bp + O_X], ax
    mov ax, [es:bp + O_X]
    sub ax, [es:bp + O_TIMER]
    cmp ax, 40
    jg .turn
    cmp ax, -40
    jl .turn
    jmp .anim
.turn:
    neg word [es:bp + O_VX]
    xor word [es:bp + O_FACE], 0x8000
.anim:
    mov ax, [es:bp + O_ANIM]
    shr ax, 2
    and ax, 1
    cmp word [es:bp + O_KIND], KIND_REDWALKER
    jne .g
    add ax, 13
.g:
    mov [es:bp + O_FRAME], ax
    jmp beh_touch

beh_flyer:
    inc word [es:bp + O_ANIM]
    mov ax, [es:bp + O_VX]
    add [es:bp + O_X], ax
    mov ax, [es:bp + O_X]
    sub ax, [es:bp + O_TIMER]
    cmp ax, 60
    jg .turn
    cmp ax, -60
    jge .bob
.turn:
    neg word [es:bp + O_VX]
    xor word [es:bp + O_FACE], 0x8000
.bob:
    mov bx, [es:bp + O_ANIM]
    and bx, 15
    mov al, [bob_table + bx]
    cbw
    add ax, [es:bp + O_YBASE]
    mov [es:bp + O_Y], ax
    mov ax, [es:bp + O_ANIM]
    shr ax, 1
    and ax, 1
    add ax, 2
    mov [es:bp + O_FRAME], ax
    jmp beh_touch

beh_kite:
    inc word [es:bp + O_ANIM]
    mov bx, [es:bp + O_ANIM]
    shr bx, 1
    and bx, 15
    mov al, [bob_table + bx]
    cbw
    add ax, [V_CAM_X]
    add ax, 40
    mov [es:bp + O_X], ax
    mov al, [bob_table + bx]
    cbw
    sar ax, 1
    add ax, [es:bp + O_YBASE]
    mov [es:bp + O_Y], ax
    ret

beh_bullet:
    mov ax, [es:bp + O_VX]
    add [es:bp + O_X], ax
    inc word [es:bp + O_ANIM]
    cmp word [es:bp + O_ANIM], 30
    jb .hit
    jmp obj_free
.hit:
    ; any enemy within reach?
    mov bx, OBJ_SIZE
.e:
    cmp word [es:bx + O_ACTIVE], 0
    je .n
    mov ax, [es:bx + O_KIND]
    cmp ax, KIND_WALKER
    je .cand
    cmp ax, KIND_FLYER
    je .cand
    cmp ax, KIND_REDWALKER
    jne .n
.cand:
    mov ax, [es:bx + O_X]
    sub ax, [es:bp + O_X]
    cmp ax, 10
    jg .n
    cmp ax, -10
    jl .n
    mov ax, [es:bx + O_Y]
    sub ax, 8
    sub ax, [es:bp + O_Y]
    cmp ax, 12
    jg .n
    cmp ax, -12
    jl .n
    ; hit: the enemy becomes an explosion, the bullet goes
    mov word [es:bx + O_KIND], KIND_EXPL
    mov word [es:bx + O_TYPE], 0x3D40
    mov word [es:bx + O_LAYER], 0
    mov word [es:bx + O_ANIM], 0
    mov word [es:bx + O_FRAME], 5
    sub word [es:bx + O_Y], 8
    mov ax, [es:bx + O_SPAWN]
    or ax, ax
    jz .nolist
    mov si, ax
    mov byte [spawn_state + si - 1], 2
    mov word [es:bx + O_SPAWN], 0
.nolist:
    add word [score], 100
    mov byte [hud_dirty], 1
    mov al, SFX_XPLOSION
    call sfx_play
    jmp obj_free
.n:
    add bx, OBJ_SIZE
    cmp bx, OBJ_SIZE * MAX_SLOTS
    jb .e
    ret

beh_expl:
    inc word [es:bp + O_ANIM]
    mov ax, [es:bp + O_ANIM]
    shr ax, 1
    cmp ax, 3
    jb .f
    jmp obj_free
.f:
    add ax, 5
    mov [es:bp + O_FRAME], ax
    ret

beh_gem:
    inc word [es:bp + O_ANIM]
    mov bx, [es:bp + O_ANIM]
    shr bx, 1
    and bx, 15
    mov al, [bob_table + bx]
    cbw
    sar ax, 1
    add ax, [es:bp + O_YBASE]
    mov [es:bp + O_Y], ax
    call player_near
    jnc .r
    add word [score], 50
    mov byte [hud_dirty], 1
    mov al, SFX_PICKUP
    call sfx_play
    mov al, 0
    call mus_sfx
    mov ax, [es:bp + O_SPAWN]
    or ax, ax
    jz .free
    mov si, ax
    mov byte [spawn_state + si - 1], 2
.free:
    jmp obj_free
.r:
    ret

; banded-mode birds and clouds drift left and wrap around a 512-pixel circle
beh_bird:
    inc word [es:bp + O_ANIM]
    mov ax, [es:bp + O_ANIM]
    shr ax, 2
    and ax, 1
    add ax, 10
    mov [es:bp + O_FRAME], ax
    mov ax, [es:bp + O_VX]
    jmp beh_drift
beh_cloud:
    mov ax, [es:bp + O_VX]
beh_drift:
    add [es:bp + O_X], ax
    cmp word [es:bp + O_X], -32
    jge .r
    add word [es:bp + O_X], 512
.r:
    ret

; beh_touch: an enemy touching the player hurts it
beh_touch:
    call player_near
    jnc .r
    call player_hurt
.r:
    ret

; player_near: CF when the object ES:BP overlaps the player
player_near:
    push ax
    mov ax, [es:bp + O_X]
    sub ax, [es:0 + O_X]
    cmp ax, 12
    jg .no
    cmp ax, -12
    jl .no
    mov ax, [es:bp + O_Y]
    sub ax, [es:0 + O_Y]
    cmp ax, 20
    jg .no
    cmp ax, -20
    jl .no
    pop ax
    stc
    ret
.no:
    pop ax
    clc
    ret

obj_free:
    mov word [es:bp + O_ACTIVE], 0
    ret

bob_table: db 0, 2, 4, 5, 6, 5, 4, 2, 0, -2, -4, -5, -6, -5, -4, -2

; sfx_play: effect AL from its EMS page through the voice driver
; (the routine itself sits with the other sound routines)

; message line (rows 192..199 of the screen buffer)
message_show:
    push es
    push si
    call message_clear
    pop si
    mov word [msg_timer], 50
    ; centre: 6 pixels per character
    push si
    xor cx, cx
.len:
    lodsb
    or al, al
    jz .l
    inc cx
    jmp .len
.l:
    pop si
    mov ax, cx
    mov dx, 6
    mul dx
    mov bx, 320
    sub bx, ax
    shr bx, 1
    mov dx, 192
    mov al, 13
    call draw_text
    pop es
    ret

message_clear:
    push es
    push di
    push cx
    push ax
    mov es, [seg_screen]
    mov di, 192 * 320
    mov cx, 8 * 320 / 2
    xor ax, ax
    rep stosw
    mov word [msg_timer], 0
    pop ax
    pop cx
    pop di
    pop es
    ret

message_tick:
    cmp word [msg_timer], 0
    je .r
    cmp byte [paused], 0
    jne .r
    dec word [msg_timer]
    jnz .r
    call message_clear
.r:
    ret

    PLACE 0x235A
; =========================================================================================
; Menu waits; both loop heads are save-state safe points.
    AT 0x235A
wait_release:
    in al, 0x60
    or al, al
    jz .done
    test al, 0x80
    jz wait_release
.done:
    ret
    PLACE 0x2368
    AT 0x2368
wait_press:
    in al, 0x60
    test al, 0x80
    jnz wait_press
    or al, al
    jz wait_press
    ret

; key_wait: wait_press, with V_KEY_WAIT set while waiting (every earlier key
; has been released by then)
key_wait:
    mov byte [V_KEY_WAIT], 1
    call wait_press
    mov byte [V_KEY_WAIT], 0
    ret

; speaker click through PIT channel 2 and port 61h; the timer handler ends it
spk_click:
    push ax
    mov al, 0xB6
    out 0x43, al
    mov ax, 1193
    out 0x42, al
    mov al, ah
    out 0x42, al
    in al, 0x61
    or al, 3
    out 0x61, al
    mov byte [spk_timer], 3
    pop ax
    ret

    PLACE 0x23D9
; =========================================================================================
; Sound routines: the music driver through INT 88h, effects through the voice driver.
    AT 0x23D9
mus_init:
    push bx
    xor bx, bx
    int 0x88
    pop bx
    ret
mus_play_track:                 ; AL = track (bit 7 overlay, 13 stop)
    push bx
    mov bx, 1
    int 0x88
    pop bx
    ret
mus_sfx:                        ; AL = channel-0 effect
    push bx
    mov bx, 2
    int 0x88
    pop bx
    ret
mus_service:
    push bx
    mov bx, 3
    int 0x88
    pop bx
    ret
mus_stop_all:
    push bx
    mov bx, 4
    int 0x88
    pop bx
    ret

voice_init:
    mov bx, 1
    mov ax, 0x220
    call far [cs:ctv_entry]
    mov bx, 2
    mov ax, 7
    call far [cs:ctv_entry]
    mov bx, 3
    call far [cs:ctv_entry]
    or ax, ax
    jnz .r
    mov byte [ct_ok], 1
    mov bx, 5
    push ds
    pop es
    mov di, ct_status
    call far [cs:ctv_entry]
.r:
    ret

; sfx_play: AL = effect number; its page goes to physical page 0
sfx_play:
    cmp byte [ems_ok], 0
    je .r
    cmp byte [ct_ok], 0
    je .r
    push ax
    push bx
    push dx
    push es
    push di
    ; a running explosion is not cut by a jump
    cmp al, SFX_JUMP
    jne .go
    cmp byte [ct_status], 0
    jne .done
.go:
    xor ah, ah
    mov bx, ax
    mov ax, 0x4400
    mov dx, [ems_handle]
    int 0x67
    mov es, [ems_frame]
    xor di, di
    mov bx, 6
    call far [cs:ctv_entry]
.done:
    pop di
    pop es
    pop dx
    pop bx
    pop ax
.r:
    ret

voice_stop:
    cmp byte [ct_ok], 0
    je .r
    mov bx, 8
    call far [cs:ctv_entry]
.r:
    ret

voice_terminate:
    cmp byte [ct_ok], 0
    je .r
    mov bx, 9
    call far [cs:ctv_entry]
.r:
    ret

mus_stop_track:
    push ax
    mov al, 13
    call mus_play_track
    pop ax
    ret

music_level_start:
    mov al, 10
    call mus_play_track
    mov al, 3 | 0x80
    call mus_play_track
    ret

    PLACE 0x252A
; =========================================================================================
; Screens of the game flow.
title_screen:
    mov byte [V_SCREEN], SCR_TITLE
    xor al, al
    call mus_play_track
.draw:
    call clear_screen_black
    ; a gradient band behind the title
    mov dx, 40
    mov al, 224
.band:
    push ax
    push dx
    mov bx, 0
    mov cx, 320
    mov si, 1
    call fill_rect
    pop dx
    pop ax
    inc al
    inc dx
    cmp dx, 71
    jb .band
    mov si, txt_title
    mov bx, 106
    mov dx, 48
    mov al, 14
    call draw_text_big
    mov si, txt_sub
    mov bx, 88
    mov dx, 90
    mov al, 12
    call draw_text
    mov si, txt_press
    mov bx, 100
    mov dx, 140
    mov al, 9
    call draw_text
    mov si, txt_copy
    mov bx, 70
    mov dx, 184
    mov al, 3
    call draw_text
    call present
    call wait_release
.key:
    call key_wait
    cmp al, K_ESC
    je .quit
    cmp al, K_ENTER
    je .go
    cmp al, K_SPACE
    je .go
    call wait_release
    jmp .key
.go:
    call spk_click
    clc
    ret
.quit:
    stc
    ret

txt_title: db 'JADE KITE', 0
txt_sub:   db 'A LITTLE DEMO GAME', 0
txt_press: db 'PRESS ENTER', 0
txt_copy:  db 'MADE FOR THE JADE KITE RUNTIME', 0

; main_menu: AL = 0 start, 1 controls, 2 quit; CF = back (Esc)
main_menu:
    mov byte [V_SCREEN], SCR_MAIN_MENU
    mov byte [menu_sel], 0
    mov si, menu_main_items
    mov cl, 3
    call run_menu
    ret
menu_main_items:
    db 'START GAME', 0
    db 'CONTROLS', 0
    db 'QUIT', 0

skill_menu:
    mov byte [V_SCREEN], SCR_SKILL
    mov al, [skill]
    mov [menu_sel], al
    mov si, menu_skill_items
    mov cl, 2
    call run_menu
    jc .r
    mov [skill], al
.r:
    ret
menu_skill_items:
    db 'EASY', 0
    db 'NORMAL', 0

; run_menu: SI = CL items; Up/Down move, Enter/Space choose (AL), Esc = CF
run_menu:
    mov [rm_items], si
    mov [rm_count], cl
.draw:
    call clear_screen_black
    call screen_frame_draw
    mov si, [rm_items]
    mov dx, 80
    xor cl, cl
.item:
    mov bx, 120
    mov al, 4
    cmp cl, [menu_sel]
    jne .c
    mov al, 9
    push si
    mov si, txt_cursor
    mov bx, 104
    call draw_text
    pop si
    mov bx, 120
    mov al, 9
.c:
    call draw_text
.skip:
    lodsb
    or al, al
    jnz .skip
    add dx, 16
    inc cl
    cmp cl, [rm_count]
    jb .item
    call present
    call wait_release
.key:
    call key_wait
    cmp al, K_ESC
    je .back
    cmp al, K_ENTER
    je .choose
    cmp al, K_SPACE
    je .choose
    cmp al, K_UP
    je .up
    cmp al, K_DOWN
    je .down
    call wait_release
    jmp .key
.up:
    call spk_click
    cmp byte [menu_sel], 0
    je .draw
    dec byte [menu_sel]
    jmp .draw
.down:
    call spk_click
    mov al, [menu_sel]
    inc al
    cmp al, [rm_count]
    jae .draw
    mov [menu_sel], al
    jmp .draw
.choose:
    call spk_click
    mov al, SFX_PICKUP
    call sfx_play
    mov al, [menu_sel]
    clc
    ret
.back:
    stc
    ret
rm_items: dw 0
rm_count: db 0
txt_cursor: db '>', 0

; text_screen: SI = lines (an empty line ends), then waits for Enter/Space (CF on Esc)
text_screen:
    push si
    call clear_screen_black
    call screen_frame_draw
    pop si
    mov dx, 56
.line:
    cmp byte [si], 0
    je .shown
    mov bx, 40
    mov al, 13
    call draw_text
.skip:
    lodsb
    or al, al
    jnz .skip
    add dx, 12
    jmp .line
.shown:
    call present
    call wait_release
.key:
    call key_wait
    cmp al, K_ESC
    je .back
    cmp al, K_ENTER
    je .ok
    cmp al, K_SPACE
    je .ok
    call wait_release
    jmp .key
.ok:
    call spk_click
    clc
    ret
.back:
    stc
    ret

story_screen:
    mov byte [V_SCREEN], SCR_STORY
    mov si, txt_story
    jmp text_screen
ready_screen:
    mov byte [V_SCREEN], SCR_READY
    mov si, txt_ready
    jmp text_screen
controls_screen:
    mov byte [V_SCREEN], SCR_CONTROLS
    mov si, txt_controls
    call text_screen
    clc
    ret
; the level-complete jingle plays (once) over the well-done text
well_done_screen:
    mov byte [V_SCREEN], SCR_WELL_DONE
    call mus_stop_track
    mov al, 5
    call mus_play_track
    mov si, txt_well_done
    call text_screen
    call mus_stop_track
    ret

txt_story:
    db 'THE WIND HAS TAKEN THE JADE KITE', 0
    db 'OVER THE HILLS TO THE EAST.', 0
    db 'FOLLOW IT, MIND THE CRITTERS', 0
    db 'AND GATHER THE GEMS ON THE WAY.', 0
    db ' ', 0
    db 'PRESS SPACE', 0, 0
txt_ready:
    db 'LEVEL 1', 0
    db 'THE KITE HILLS', 0
    db ' ', 0
    db 'GET READY!', 0
    db 'PRESS ENTER', 0, 0
txt_controls:
    db 'ARROWS   RUN AND TURN', 0
    db 'SPACE    JUMP  (ALT TOO)', 0
    db 'CTRL     FIRE', 0
    db 'P        PAUSE', 0
    db 'ENTER    LEVEL NAME', 0
    db 'ESC      BACK TO THE TITLE', 0, 0
txt_well_done:
    db 'WELL DONE!', 0
    db 'THE KITE IS SAFE.', 0, 0

; screen_frame_draw: status bar frame (rows 0..31) in the screen buffer
screen_frame_draw:
    mov bx, 16
    mov dx, 0
    mov cx, PF_W
    mov si, 32
    mov al, 3
    call fill_rect
    mov bx, 16
    mov dx, 2
    mov cx, PF_W
    mov si, 28
    mov al, 15
    call fill_rect
    ret

; hud_draw: lives, health bar, score; columns 88 and 89 keep the bar colour
hud_draw:
    mov byte [hud_dirty], 0
    call screen_frame_draw
    mov si, txt_lives
    mov bx, 22
    mov dx, 12
    mov al, 13
    call draw_text
    mov ax, [V_LIVES]
    add al, '0'
    mov [one_char], al
    mov si, one_char
    mov bx, 64
    mov al, 9
    call draw_text
    ; health: one block per point
    mov bx, 104
    mov dx, 10
    mov cx, 102
    mov si, 12
    mov al, 2
    call fill_rect
    mov cx, [V_HEALTH]
    mov bx, 106
.hb:
    jcxz .hd
    push cx
    push bx
    mov dx, 12
    mov cx, 6
    mov si, 8
    mov al, 8
    call fill_rect
    pop bx
    pop cx
    add bx, 8
    dec cx
    jmp .hb
.hd:
    mov si, txt_score
    mov bx, 230
    mov dx, 12
    mov al, 13
    call draw_text
    mov ax, [score]
    call num_to_text
    mov si, num_buf
    mov dx, 12
    mov bx, 266
    mov al, 9
    call draw_text
    ret
txt_lives: db 'LIVES', 0
txt_score: db 'SCORE', 0
one_char:  db '0', 0

; num_to_text: AX -> num_buf, five digits
num_to_text:
    mov di, num_buf + 4
    mov bx, 10
    mov cx, 5
.d:
    xor dx, dx
    div bx
    add dl, '0'
    mov [di], dl
    dec di
    loop .d
    ret

    PLACE 0x2EAE
; =========================================================================================
; Intro steps (near-called); the skip-intro setting returns at their first instruction.
    AT 0x2EAE
intro_logo_1:
    mov si, txt_logo1
    mov di, txt_logo1b
    call show_logo
    ret
txt_logo1:  db 'JADE KITE', 0
txt_logo1b: db 'PRESENTS', 0
    PLACE 0x2EFF
    AT 0x2EFF
intro_logo_2:
    mov si, txt_logo2
    mov di, txt_logo2b
    call show_logo
    ret
txt_logo2:  db 'A DEMO GAME', 0
txt_logo2b: db 'ALL OUR OWN', 0

; show_logo: two lines, faded in through the DAC and out again (reading it back)
show_logo:
    push di
    call clear_screen_black
    mov bx, 100
    mov dx, 80
    mov al, 230
    call draw_text_big
    pop si
    mov bx, 124
    mov dx, 110
    mov al, 13
    call draw_text
    call present
    mov cl, 4
.in:
    push cx
    call wait_vbl
    mov si, palette_data
    call pal_set_scaled
    pop cx
    add cl, 4
    cmp cl, 16
    jbe .in
    mov cx, 3
.hold:
    call wait_vbl
    loop .hold
    call pal_read_back
    mov cl, 12
.out:
    push cx
    call wait_vbl
    mov si, pal_buf
    call pal_set_scaled
    pop cx
    sub cl, 4
    jnc .out
    ret

; ---- palette ------------------------------------------------------------------------------
; pal_set_scaled: SI = 768 DAC values, CL = scale 0..16
pal_set_scaled:
    push ax
    push bx
    push dx
    mov dx, 0x3C8
    xor al, al
    out dx, al
    inc dx
    mov bx, 256
.e:
%rep 3
    lodsb
    mul cl
    shr ax, 4
    out dx, al
%endrep
    dec bx
    jnz .e
    pop dx
    pop bx
    pop ax
    ret

; pal_read_back: the DAC into pal_buf
pal_read_back:
    push ds
    pop es
    mov di, pal_buf
    mov dx, 0x3C7
    xor al, al
    out dx, al
    mov dx, 0x3C9
    mov cx, 256
.e:
%rep 3
    in al, dx
    stosb
%endrep
    loop .e
    ret

pal_black:
    mov si, palette_data
    mov cl, 0
    jmp pal_set_scaled

; wait_vbl: until the next vertical retrace begins
wait_vbl:
    push ax
    push dx
    mov dx, 0x3DA
.a:
    in al, dx
    test al, 8
    jnz .a
.b:
    in al, dx
    test al, 8
    jz .b
    pop dx
    pop ax
    ret

; wait_ticks: CX timer ticks.  The counter is compared by distance, not for
; equality: the host may deliver several timer ticks between two reads.
wait_ticks:
    push bx
    mov bx, [V_REFRESH]
.w:
    mov ax, [V_REFRESH]
    sub ax, bx
    cmp ax, cx
    jb .w
    pop bx
    ret

; ---- the screen buffer --------------------------------------------------------------------
clear_screen_black:
    push es
    push di
    push cx
    mov es, [seg_screen]
    xor di, di
    xor ax, ax
    mov cx, 32000
    rep stosw
    pop cx
    pop di
    pop es
    ret

; fill_rect: BX = x, DX = y, CX = width, SI = height, AL = colour
fill_rect:
    push es
    push di
    push ax
    mov es, [seg_screen]
    push ax
    mov ax, 320
    mul dx
    add ax, bx
    mov di, ax
    pop ax
.row:
    push cx
    push di
    rep stosb
    pop di
    pop cx
    add di, 320
    dec si
    jnz .row
    pop ax
    pop di
    pop es
    ret

; draw_text: SI = string, BX = x, DX = y, AL = colour (SI, BX, DX kept)
draw_text:
    mov byte [txt_scale], 1
    jmp draw_text_any
draw_text_big:
    mov byte [txt_scale], 2
draw_text_any:
    push si
    push bx
    push es
    mov [txt_colour], al
    mov es, [seg_screen]
.c:
    lodsb
    or al, al
    jz .d
    call draw_char
    add bx, 6
    cmp byte [txt_scale], 2
    jne .c
    add bx, 6
    jmp .c
.d:
    pop es
    pop bx
    pop si
    ret

; draw_char: AL = character at BX, DX (ES = screen buffer)
draw_char:
    push si
    push di
    push cx
    push dx
    push bx
    sub al, 32
    jb .r
    cmp al, 64
    jae .r
    xor ah, ah
    shl ax, 3
    add ax, font_data
    mov si, ax
    mov ax, 320
    mul dx
    add ax, bx
    mov di, ax
    mov ch, 7
.row:
    mov ah, [si]
    inc si
    mov al, [txt_colour]
    cmp byte [txt_scale], 2
    je .big
%assign c 0
%rep 5
    CHAR_PIX c
%assign c c+1
%endrep
    add di, 320
    jmp .nr
.big:
%assign c 0
%rep 5
    CHAR_PIX_BIG c
%assign c c+1
%endrep
    add di, 640
.nr:
    dec ch
    jnz .row
.r:
    pop bx
    pop dx
    pop cx
    pop di
    pop si
    ret

; present: the screen buffer to the back page of video memory, then the CRTC
; start address flips to it (pages at 0 and 1536: both fit the 64 KiB window)
present:
    push bx
    push ds
    push es
    push si
    push di
    push cx
    push dx
    push ax
    mov ax, [page_ofs]
    xor ax, 1536
    mov [page_ofs], ax
    mov di, ax
    mov ax, 0xA000
    mov es, ax
    mov ds, [cs:seg_screen]
    xor si, si
    mov cx, 32000
    rep movsw
    pop ax
    push ax
    push cs
    pop ds
    mov bx, [page_ofs]
    mov dx, 0x3D4
    mov al, 0x0C
    mov ah, bh
    out dx, ax
    mov al, 0x0D
    mov ah, bl
    out dx, ax
    pop ax
    pop dx
    pop cx
    pop di
    pop si
    pop es
    pop ds
    pop bx
    ret

; set_pause_on / set_pause_off share their last bytes: entered at set_pause_on the
; "cmp ax, imm16" swallows the "xor ax, ax" that set_pause_off begins with.
set_pause_on:
    mov ax, 1
    db 0x3D                     ; cmp ax, imm16 (the next two bytes)
set_pause_off:
    xor ax, ax
    mov [V_PAUSE], ax
    mov [paused], al
    ret

    PLACE 0x41C5
    times 0x4240-($-$$) db 0

; =========================================================================================
; Rendering: the playfield is drawn into a 320-pixel-wide work buffer (16 guard
; columns each side, so tiles need no clipping), then its middle 288 columns go
; to the game's playfield buffer.  Order: background, foreground back pass,
; objects of layer 1, objects of layer 0, the player, foreground front pass.
    AT 0x4240
level_render:
    call bg_render
    mov word [pass_mask], 0x8000
    call fg_pass
    call obj_pass
    mov byte [cur_kind], 1
    call draw_player
    mov word [pass_mask], 0x4000
    call fg_pass
    call work_to_playfield
    ret

banded_render:
    call band_fill
    call obj_pass
    mov byte [cur_kind], 2
    call draw_player
    call work_to_playfield
    ret

work_to_playfield:
    push ds
    push es
    mov es, [V_PLAYFIELD_SEG]
    mov ds, [cs:seg_work]
    mov si, 16
    xor di, di
    mov dx, PF_H
.r:
    mov cx, PF_W / 2
    rep movsw
    add si, WORK_W - PF_W
    dec dx
    jnz .r
    pop es
    pop ds
    ret

; band_fill: the banded-mode background
band_fill:
    push es
    mov es, [seg_work]
    mov bl, [V_BAND_COLOUR]
    mov bp, [V_BAND_HEIGHT]
    xor dx, dx
    or bp, bp
    jnz .bands
.each:
    mov al, bl
    call fill_work_row
    inc bl
    inc dx
    cmp dx, PF_H
    jb .each
    jmp .r
.bands:
    mov si, bp
.b1:
    mov al, bl
    call fill_work_row
    inc dx
    cmp dx, PF_H
    jae .r
    dec si
    jnz .b1
    mov al, bl
    inc al
    call fill_work_row
    inc dx
    cmp dx, PF_H
    jae .r
    mov al, bl
    call fill_work_row
    inc dx
    cmp dx, PF_H
    jae .r
    inc bl
    jmp .bands
.r:
    pop es
    ret

; fill_work_row: row DX of the work buffer in colour AL
fill_work_row:
    push ax
    push dx
    mov ah, al
    push ax
    mov ax, WORK_W
    mul dx
    mov di, ax
    pop ax
    mov cx, WORK_W / 2
    rep stosw
    pop dx
    pop ax
    ret

; bg_render: the repeating background map (big-endian cells, 16x16 opaque tiles)
bg_render:
    push ds
    push es
    mov es, [seg_work]
    mov fs, [V_BG_MAP]
    mov gs, [V_BG_TILES]
    mov ax, [V_BG_X]
    mov bx, ax
    and bx, 15
    mov [bg_xoff], bx
    sar ax, 4
    mov [bg_col0], ax
    mov word [bg_band], 0
.band:
    ; the 19 cells of this band, columns wrapped into the map's period
    mov ax, [V_BG_ROWS]
    shr ax, 1
    mov cx, ax                  ; row period
    mov ax, [bg_band]
    xor dx, dx
    div cx
    mov ax, dx                  ; row in the period
    mul word [V_BG_STRIDE]
    mov si, ax                  ; row offset in the map
    mov cx, [V_BG_STRIDE]
    shr cx, 2                   ; column period
    mov di, bg_cells
    mov bx, [bg_col0]
.cell:
    mov ax, bx
    xor dx, dx
    div cx
    mov ax, dx
    shl ax, 1
    push bx
    mov bx, si
    add bx, ax
    mov ax, [fs:bx]
    xchg al, ah                 ; big-endian
    mov [di], ax
    pop bx
    add di, 2
    inc bx
    cmp di, bg_cells + 38
    jb .cell
    ; sixteen rows of the band
    mov ax, [bg_band]
    shl ax, 4
    mov dx, WORK_W
    mul dx
    add ax, 16
    sub ax, [bg_xoff]
    mov [bg_dst], ax
    xor bp, bp                  ; row in the tile * 16
    push ds
    mov ds, [cs:V_BG_TILES]
.row:
    mov di, [cs:bg_dst]
%assign k 0
%rep 19
    mov si, [cs:bg_cells + 2*k]
    add si, bp
    mov cx, 8
    rep movsw
%assign k k+1
%endrep
    add word [cs:bg_dst], WORK_W
    add bp, 16
    cmp bp, 256
    jb .row
    pop ds
    inc word [bg_band]
    cmp word [bg_band], PF_H / 16
    jb .band
    pop es
    pop ds
    ret
bg_xoff: dw 0
bg_col0: dw 0
bg_band: dw 0
bg_dst:  dw 0

; fg_pass: the foreground cells with a bit of pass_mask
fg_pass:
    push es
    mov es, [seg_work]
    mov fs, [V_FG_MAP]
    mov gs, [V_FG_TILES]
    mov ax, [V_CAM_X]
    sar ax, 4
    mov [fg_c0], ax
    mov ax, [V_CAM_X]
    add ax, PF_W - 1
    sar ax, 4
    mov [fg_c1], ax
    mov word [fg_row], 0
.row:
    mov ax, [fg_row]
    cmp ax, [V_FG_ROWS]
    jae .done
    cmp ax, PF_H / 16
    jae .done
    mov bx, [fg_c0]
.col:
    cmp bx, [fg_c1]
    jg .nextrow
    or bx, bx
    js .nextcol
    mov ax, bx
    shl ax, 1
    cmp ax, [V_FG_STRIDE]
    jae .nextrow
    push bx
    mov si, ax
    mov ax, [fg_row]
    mul word [V_FG_STRIDE]
    add si, ax
    mov ax, [fs:si]
    pop bx
    test ax, [pass_mask]
    jz .nextcol
    test ax, 0x3FF
    jz .nextcol
    push bx
    call draw_tile
    pop bx
.nextcol:
    inc bx
    jmp .col
.nextrow:
    inc word [fg_row]
    jmp .row
.done:
    pop es
    ret
fg_c0:  dw 0
fg_c1:  dw 0
fg_row: dw 0

; draw_tile: cell AX at column BX, row [fg_row] (GS = tile set, ES = work buffer)
draw_tile:
    push ds
    mov [t_cell], ax
    ; destination: x = col * 16 - camera + 16, y = row * 16
    shl bx, 4
    sub bx, [V_CAM_X]
    add bx, 16
    mov ax, [fg_row]
    shl ax, 4
    mov word [t_step], WORK_W
    test word [t_cell], 0x1000
    jz .down
    add ax, 15
    mov word [t_step], -WORK_W
.down:
    mov dx, WORK_W
    mul dx
    add ax, bx
    mov di, ax
    ; descriptor
    mov bx, [t_cell]
    and bx, 0x3FF
    shl bx, 3
    mov ax, [gs:bx + 6]
    mov [t_flags], ax
    mov si, [gs:bx + 2]
    mov ax, gs
    add ax, [gs:bx + 4]
    mov cx, [gs:bx]             ; kind
    mov dx, [t_cell]
    mov ds, ax
    test dx, 0x2000
    jnz .mirrored
    cmp cx, 0
    jg .masked
%rep 16
    call row_opaque
%endrep
    jmp .r
.masked:
%rep 16
    call row_masked
%endrep
    jmp .r
.mirrored:
    cmp cx, 0
    jg .masked_m
%rep 16
    call row_opaque_m
%endrep
    jmp .r
.masked_m:
%rep 16
    call row_masked_m
%endrep
.r:
    pop ds
    ret
t_cell: dw 0

; Tile rows (DS:SI = row data, ES:DI = destination row); each takes the next row
; flag from the top of t_flags and moves DI to the next row.
row_opaque:
    shl word [cs:t_flags], 1
    jnc .full
    lodsw
    push di
    mov cx, 8
    rep stosw
    pop di
    jmp .nx
.full:
    push di
    mov cx, 8
    rep movsw
    pop di
.nx:
    add di, [cs:t_step]
    ret

row_opaque_m:
    shl word [cs:t_flags], 1
    jnc .full
    lodsw
    xchg al, ah
    push di
    mov cx, 8
    rep stosw
    pop di
    jmp .nx
.full:
%assign j 0
%rep 16
    lodsb
    mov [es:di + 15 - j], al
%assign j j+1
%endrep
.nx:
    add di, [cs:t_step]
    ret

row_masked:
    shl word [cs:t_flags], 1
    jnc .mask
    push di
    mov cx, 8
    rep movsw
    pop di
    jmp .nx
.mask:
    lodsw
    mov dx, ax
%assign j 0
%rep 16
    MASK_PIX j
%assign j j+1
%endrep
.nx:
    add di, [cs:t_step]
    ret

row_masked_m:
    shl word [cs:t_flags], 1
    jnc .mask
%assign j 0
%rep 16
    lodsb
    mov [es:di + 15 - j], al
%assign j j+1
%endrep
    jmp .nx
.mask:
    lodsw
    mov dx, ax
%assign j 0
%rep 16
    MASK_PIX 15 - j
%assign j j+1
%endrep
.nx:
    add di, [cs:t_step]
    ret

; draw_player: kind 1 (tilemap mode) or 2 (banded mode) in cur_kind
draw_player:
    push es
    push bp
    mov ax, [V_PLAYER_SEG]
    or ax, ax
    jz .r
    mov es, ax
    mov bp, [V_PLAYER_OFS]
    cmp byte [cur_kind], 1
    jne .vis
    test byte [es:bp + O_FLAGS], 1
    jnz .r
.vis:
    mov bx, [V_PLAYER_FRAME]
    mov al, bh
    and al, 0x80
    mov [di_mirror], al
    and bx, 0x1FFF
    lea ax, [bx + 9]
    mov [di_n], ax
    mov byte [di_cbase], 0
    mov ax, [es:bp + O_X]
    sub ax, [V_CAM_X]
    mov [di_x], ax
    mov ax, [es:bp + O_Y]
    cmp byte [cur_kind], 1
    jne .banded
    add ax, [V_CAM_Y]
    add ax, [V_PLAYER_DY]
    jmp .y
.banded:
    add ax, [es:bp + O_YBASE]
.y:
    sub ax, [V_CAM_Y]
    push es
    shl bx, 2
    mov es, [V_POFS_SEG]
    mov cx, [es:bx]
    mov [di_xoff], cx
    add ax, [es:bx + 2]
    inc ax
    mov [di_y], ax
    pop es
    call draw_image
.r:
    pop bp
    pop es
    ret

; draw_frame_parts: AX = frame word (bit 15 mirrored) at V_SPR_X, V_SPR_Y1 + 1
draw_frame_parts:
    push es
    push bp
    mov [df_frame], ax
    mov bx, ax
    and bx, 0x7FF
    mov es, [V_CBASE_SEG]
    mov al, [es:bx]
    mov [di_cbase], al
    mov ax, [df_frame]
    and ah, 0x80
    mov [di_mirror], ah
    mov ax, [V_SPR_X]
    sub ax, [V_CAM_X]
    mov [df_sx], ax
    mov ax, [V_SPR_Y1]
    inc ax
    sub ax, [V_CAM_Y]
    mov [df_sy], ax
    mov ax, [V_FRAMES_SEG]
    or ax, ax
    jz .r
    mov es, ax
    mov bx, [df_frame]
    and bx, 0x1FFF
    shl bx, 2
    mov si, [es:bx]
    mov cx, 64
.part:
    mov ax, [es:si]
    cmp ax, 0xFFFF
    je .r
    add ax, 342
    mov [di_n], ax
    mov ax, [es:si + 2]
    mov [di_xoff], ax
    mov ax, [es:si + 4]
    add ax, [df_sy]
    mov [di_y], ax
    mov ax, [df_sx]
    mov [di_x], ax
    push es
    push si
    push cx
    call draw_image
    pop cx
    pop si
    pop es
    add si, 6
    loop .part
.r:
    pop bp
    pop es
    ret

; draw_image: image di_n at di_x, di_y (playfield coordinates), x offset di_xoff,
; mirrored when di_mirror, colour base di_cbase
draw_image:
    push es
    push ds
    push bp
    mov ax, [di_n]
    add ax, [V_IMG_BASE]
    cmp ax, [V_IMG_LIMIT]
    jae .out
    test ah, 0x80
    jnz .out
    mov bx, 10
    mul bx
    mov bx, ax
    mov es, [V_SPRITE_DIR]
    mov ax, [es:bx]
    or ax, ax
    jz .out
    mov [im_w], ax
    mov ax, [es:bx + 2]
    or ax, ax
    jz .out
    mov [im_h], ax
    mov ax, [V_SPRITE_DIR]
    add ax, [es:bx + 4]
    mov [im_seg], ax
    mov ax, [es:bx + 6]
    add ax, 0x1B80
    mov [im_off], ax
    mov al, [es:bx + 8]
    and al, 0x0F
    cmp al, 8
    jbe .out
    mov [im_fmt], al
    mov ax, [di_x]
    mov cx, [di_xoff]
    jcxz .placed
    cmp byte [di_mirror], 0
    je .plain
    inc ax
    sub ax, [im_w]
    sub ax, cx
    jmp .placed
.plain:
    add ax, cx
.placed:
    add ax, 16                  ; work-buffer column
    mov word [im_step], 1
    cmp byte [di_mirror], 0
    je .fwd
    add ax, [im_w]
    dec ax
    mov word [im_step], -1
.fwd:
    mov [im_col0], ax
    mov es, [seg_work]
    cmp byte [im_fmt], 9
    jne .nib
    call draw_rle
    jmp .out
.nib:
    call draw_nibbles
.out:
    pop bp
    pop ds
    pop es
    ret

; draw_rle: run-length columns (format 9); ES = work buffer
draw_rle:
    push ds
    mov ds, [cs:im_seg]
    mov si, [cs:im_off]
    lodsb
    mov [cs:rle_k], al
    xor dx, dx                  ; row in the column
    mov bx, [cs:im_col0]        ; destination column
    mov bp, [cs:im_w]           ; columns left
.code:
    or bp, bp
    jz .done
    lodsb
    test al, 0x80
    jnz .literal
    test al, [cs:rle_k]
    jz .short
    mov ah, al
    lodsb
    and ax, 0x3FFF
    inc ax
    mov cx, ax
    jmp .value
.short:
    xor ah, ah
    inc ax
    mov cx, ax
.value:
    lodsb
    or al, al
    jz .skip
    add al, [cs:di_cbase]
.paint:
    call rle_plot
    inc dx
    cmp dx, [cs:im_h]
    jb .p1
    xor dx, dx
    add bx, [cs:im_step]
    dec bp
    jz .done
.p1:
    loop .paint
    jmp .code
.skip:
    add dx, cx
.sk:
    cmp dx, [cs:im_h]
    jb .code
    sub dx, [cs:im_h]
    add bx, [cs:im_step]
    dec bp
    jz .done
    jmp .sk
.literal:
    and al, 0x7F
    xor ah, ah
    inc ax
    mov cx, ax
.lit:
    lodsb
    or al, al
    jz .l1
    add al, [cs:di_cbase]
    call rle_plot
.l1:
    inc dx
    cmp dx, [cs:im_h]
    jb .l2
    xor dx, dx
    add bx, [cs:im_step]
    dec bp
    jz .done
.l2:
    loop .lit
    jmp .code
.done:
    pop ds
    ret

; rle_plot: AL at column BX, image row DX
rle_plot:
    cmp bx, WORK_W
    jae .r
    push di
    mov di, [cs:di_y]
    add di, dx
    cmp di, PF_H
    jae .n
    imul di, di, WORK_W
    add di, bx
    mov [es:di], al
.n:
    pop di
.r:
    ret

; draw_nibbles: 4-bit rows (formats 10..15); ES = work buffer
draw_nibbles:
    push ds
    mov ax, [im_w]
    add ax, 3
    shr ax, 1
    and ax, 0x7FFE
    mov [im_rowbytes], ax
    mov ds, [cs:im_seg]
    mov si, [cs:im_off]
    xor dx, dx
.row:
    mov di, [cs:di_y]
    add di, dx
    cmp di, PF_H
    jae .next
    imul di, di, WORK_W
    mov bx, [cs:im_col0]
    mov cx, [cs:im_w]
    push si
.px:
    lodsb
    mov ah, al
    shr al, 4
    call nib_plot
    add bx, [cs:im_step]
    dec cx
    jz .rowdone
    mov al, ah
    and al, 0x0F
    call nib_plot
    add bx, [cs:im_step]
    dec cx
    jnz .px
.rowdone:
    pop si
.next:
    add si, [cs:im_rowbytes]
    inc dx
    cmp dx, [cs:im_h]
    jb .row
    pop ds
    ret

nib_plot:
    or al, al
    jz .r
    cmp bx, WORK_W
    jae .r
    add al, [cs:di_cbase]
    mov [es:di + bx], al
.r:
    ret

; level_present: playfield into the screen buffer (through the fade pattern while
; a fade runs), then to the screen
level_present:
    push ds
    push es
    mov es, [seg_screen]
    mov ax, [V_FADE]
    or ax, ax
    jnz .fade
    mov ds, [cs:V_PLAYFIELD_SEG]
    xor si, si
    mov di, 32 * 320 + 16
    mov dx, PF_H
.r:
    mov cx, PF_W / 2
    rep movsw
    add di, 320 - PF_W
    dec dx
    jnz .r
    jmp .show
.fade:
    call fade_build_masks
    mov ds, [cs:V_PLAYFIELD_SEG]
    xor si, si
    mov di, 32 * 320 + 16
    xor dx, dx
.fr:
    push dx
    mov bx, dx
    and bx, 7
    shl bx, 3
    mov cx, [cs:fade_masks + bx + 2]
    mov dx, [cs:fade_masks + bx + 4]
    mov bp, [cs:fade_masks + bx + 6]
    mov bx, [cs:fade_masks + bx]
%rep PF_W / 8
    lodsw
    and ax, bx
    stosw
    lodsw
    and ax, cx
    stosw
    lodsw
    and ax, dx
    stosw
    lodsw
    and ax, bp
    stosw
%endrep
    add di, 320 - PF_W
    pop dx
    inc dx
    cmp dx, PF_H
    jb .fr
.show:
    pop es
    pop ds
    call present
    ret

; fade_build_masks: 0xFF where the pattern value is at most the threshold
fade_build_masks:
    push ds
    mov ah, [V_FADE + 1]
    mov si, [V_FADE_OFS]
    mov ds, [cs:V_FADE_SEG]
    xor bx, bx
.m:
    xor al, al
    or ah, ah
    jz .set
    cmp [si + bx], ah
    ja .set
    mov al, 0xFF
.set:
    mov [cs:fade_masks + bx], al
    inc bx
    cmp bx, 64
    jb .m
    pop ds
    ret

%include "zx_gen_data.inc"

; larger buffers
pal_buf:      times 768 db 0
fade_masks:   times 64 db 0
spawn_state:  times SPAWN_COUNT db 0   ; 0 waiting, 1 active, 2 gone

; =========================================================================================
; Objects: update (with the despawn test) and the drawing pass.
    PLACE 0x98E0
objects_update:
    push es
    mov es, [obj_seg]
    mov word [V_DESPAWN_H], 240
    mov word [V_DESPAWN_V], 200
    call despawn_centre
    jmp short .hook
    PLACE 0x9903
.hook:
    AT 0x9903
    mov bp, OBJ_SIZE
.next:
    cmp word [es:bp + O_ACTIVE], 0
    je .skip
    mov bx, [es:bp + O_KIND]
    cmp bx, KIND_KITE
    je .behave
    cmp bx, KIND_BULLET
    je .behave
    cmp bx, KIND_EXPL
    je .behave
    ; too far from the view centre: back to the level list
    mov ax, [es:bp + O_X]
    sub ax, [despawn_cx]
    jns .ax
    neg ax
.ax:
    cmp ax, [V_DESPAWN_H]
    ja .despawn
    mov ax, [es:bp + O_Y]
    sub ax, 80
    jns .ay
    neg ax
.ay:
    cmp ax, [V_DESPAWN_V]
    jbe .behave
.despawn:
    mov ax, [es:bp + O_SPAWN]
    or ax, ax
    jz .free
    mov si, ax
    cmp byte [spawn_state + si - 1], 1
    jne .free
    mov byte [spawn_state + si - 1], 0
.free:
    mov word [es:bp + O_ACTIVE], 0
    jmp .skip
.behave:
    call obj_behave
.skip:
    add bp, OBJ_SIZE
    cmp bp, OBJ_SIZE * MAX_SLOTS
    jb .next
    pop es
    ret

despawn_centre:
    mov ax, [V_CAM_X]
    add ax, PF_W / 2
    mov [despawn_cx], ax
    ret
despawn_cx: dw 0

; obj_behave: through the jump table by kind
obj_behave:
    mov bx, [es:bp + O_KIND]
    cmp bx, KIND_LAST
    ja .none
    shl bx, 1
    jmp [cs:kind_jump + bx]
.none:
    ret

    PLACE 0x9A4E
    AT 0x9A4E
obj_pass:
    jmp obj_pass_body

    PLACE 0x9A68
draw_obj_l0:
    mov ax, [es:bp + O_X]
    mov [V_SPR_X], ax
    mov ax, [es:bp + O_Y]
    dec ax
    mov [V_SPR_Y1], ax
    mov ax, [es:bp + O_FRAME]
    xor ax, [es:bp + O_FACE]
    AT 0x9A7F
    call draw_frame_parts
    ret

    PLACE 0x9AAD
draw_obj_l1:
    mov ax, [es:bp + O_X]
    mov [V_SPR_X], ax
    mov ax, [es:bp + O_Y]
    dec ax
    mov [V_SPR_Y1], ax
    mov ax, [es:bp + O_FRAME]
    xor ax, [es:bp + O_FACE]
    AT 0x9AC4
    call draw_frame_parts
    ret

obj_pass_body:
    push es
    push bp
    mov es, [obj_seg]
    mov bp, OBJ_SIZE
.l1:
    cmp word [es:bp + O_ACTIVE], 0
    je .n1
    cmp word [es:bp + O_LAYER], 1
    jne .n1
    call draw_obj_l1
.n1:
    add bp, OBJ_SIZE
    cmp bp, OBJ_SIZE * MAX_SLOTS
    jb .l1
    mov bp, OBJ_SIZE
.l0:
    cmp word [es:bp + O_ACTIVE], 0
    je .n0
    cmp word [es:bp + O_LAYER], 0
    jne .n0
    call draw_obj_l0
.n0:
    add bp, OBJ_SIZE
    cmp bp, OBJ_SIZE * MAX_SLOTS
    jb .l0
    pop bp
    pop es
    ret

kind_jump:
    dw beh_walker, beh_flyer, beh_kite, beh_bullet, beh_expl, beh_gem, beh_bird, beh_cloud, beh_walker

; =========================================================================================
; The banded-mode screen: sky bands, birds and clouds, the hero flying; Space or
; Enter (a new press) goes on to the level.
banded_run:
    mov byte [V_SCREEN], SCR_BANDED
    mov al, 1
    call mus_play_track
    call banded_setup
    mov al, [V_KEYS + K_SPACE]
    or al, [V_KEYS + K_ENTER]
    mov [banded_prev], al
    call clear_screen_black
    call screen_frame_draw
    mov si, msg_banded
    call message_show
    mov word [msg_timer], 0     ; stays until the screen ends
    jmp banded_frame

banded_setup:
    push es
    mov es, [obj_seg]
    xor di, di
    mov cx, OBJ_SIZE * MAX_SLOTS / 2
    xor ax, ax
    rep stosw
    mov ax, [obj_seg]
    mov [V_PLAYER_SEG], ax
    mov word [V_PLAYER_OFS], 0
    mov word [es:O_ACTIVE], 1
    mov word [es:O_X], 144
    mov word [es:O_YBASE], 70
    mov word [es:O_Y], 0
    mov word [V_PLAYER_FRAME], 8
    mov word [V_CAM_X], 0
    mov word [V_CAM_Y], 0
    mov word [V_FG_MAP], 0
    mov word [V_FG_TILES], 0
    mov word [V_BAND_COLOUR], 16
    mov word [V_BAND_HEIGHT], 6
    mov word [V_SKY_MODE], 0
    mov byte [V_SOLID_COLOUR], 20
    mov word [V_VIEW_X], 16
    mov word [V_VIEW_Y], 32
    ; six birds and four clouds spread over the 512-pixel circle
    xor si, si
.birds:
    mov ax, KIND_BIRD
    call obj_alloc
    jc .r
    mov ax, si
    shl ax, 6
    add ax, si
    add ax, 20
    mov [es:bp + O_X], ax
    mov ax, si
    and ax, 3
    shl ax, 5
    add ax, 20
    mov [es:bp + O_Y], ax
    mov word [es:bp + O_VX], -2
    mov word [es:bp + O_FACE], 0x8000
    mov [es:bp + O_ANIM], si
    inc si
    cmp si, 6
    jb .birds
    xor si, si
.clouds:
    mov ax, KIND_CLOUD
    call obj_alloc
    jc .r
    mov ax, si
    shl ax, 7
    add ax, 40
    mov [es:bp + O_X], ax
    mov ax, si
    and ax, 1
    shl ax, 6
    add ax, 24
    mov [es:bp + O_Y], ax
    mov word [es:bp + O_VX], -1
    inc si
    cmp si, 4
    jb .clouds
.r:
    call count_active
    pop es
    ret

banded_update:
    push es
    mov es, [obj_seg]
    inc word [es:O_ANIM]
    mov bx, [es:O_ANIM]
    shr bx, 1
    and bx, 15
    mov al, [bob_table + bx]
    cbw
    mov [es:O_Y], ax
    mov bp, OBJ_SIZE
.o:
    cmp word [es:bp + O_ACTIVE], 0
    je .n
    call obj_behave
.n:
    add bp, OBJ_SIZE
    cmp bp, OBJ_SIZE * MAX_SLOTS
    jb .o
    pop es
    ret

banded_prev: db 0
msg_banded:  db 'FLYING TO THE HILLS - PRESS SPACE', 0

banded_done:
    mov word [V_PLAYER_SEG], 0
    call message_clear
    ret

    PLACE 0x9F30
banded_frame:
    call banded_update
    call banded_render
    call banded_show
    call banded_key
    jc banded_done
    jmp short .wait
    PLACE 0x9F4A
.wait:
    AT 0x9F4A
    mov ax, [V_REFRESH]
    AT 0x9F4D
    call frame_wait
    AT 0x9F50
    jmp banded_frame

banded_show:
    push ds
    push es
    mov es, [seg_screen]
    mov ds, [cs:V_PLAYFIELD_SEG]
    xor si, si
    mov di, 32 * 320 + 16
    mov dx, PF_H
.r:
    mov cx, PF_W / 2
    rep movsw
    add di, 320 - PF_W
    dec dx
    jnz .r
    pop es
    pop ds
    call present
    ret

; banded_key: CF on a new press of Space or Enter
banded_key:
    mov al, [V_KEYS + K_SPACE]
    or al, [V_KEYS + K_ENTER]
    mov ah, [banded_prev]
    mov [banded_prev], al
    or al, al
    jz .no
    or ah, ah
    jnz .no
    stc
    ret
.no:
    clc
    ret

    PLACE 0xEE8A
; =========================================================================================
; Frame wait: until three refresh ticks have passed since the frame began.  The
; first instruction is the loop head, so the routine can be restarted there.
    AT 0xEE8A
frame_wait:
    mov ax, [V_REFRESH]
    sub ax, [V_FRAME_START]
    cmp ax, 3
    jb frame_wait
    mov ax, [V_REFRESH]
    mov [V_FRAME_START], ax
    inc word [frame_no]
    ret

    PLACE 0xEF1B
; =========================================================================================
; Timer interrupt: the refresh counter, the music driver's service call, the end
; of a speaker click, end of interrupt.
    AT 0xEF1B
timer_handler:
    push ax
    push ds
    mov ax, cs
    mov ds, ax
    inc word [V_REFRESH]
    call mus_service
    cmp byte [spk_timer], 0
    je .eoi
    dec byte [spk_timer]
    jnz .eoi
    in al, 0x61
    and al, 0xFC
    out 0x61, al
.eoi:
    mov al, 0x20
    out 0x20, al
    pop ds
    pop ax
    iret

MZ_HEADER 0x0100, 1
