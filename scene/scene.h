// Native scene renderer: hooks, composition, interpolation, widescreen and
// verification.
//
// The renderer never runs game logic.  Translated game code calls the hooks
// below at fixed places; each hook reads (and for two of them widens) game
// variables at fixed addresses of the game's load segment.  At the end of
// every game frame a snapshot is captured; presented frames are drawn from
// the last snapshots with positions blended between them, reading every
// piece of art straight from guest memory.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

#include "core/zx_contract.h"
#include "settings/config.h"

enum : uint32_t {
    SCENE_MAX_SPRITES = 256,
    SCENE_SPRITE_SIZE = 16,
    SCENE_SNAPSHOT_SIZE = 4164,
    SCENE_STATE_SIZE = 8276,   // save-state block
    SCENE_VIEW_W = 288,        // the game's own playfield
    SCENE_VIEW_H = 160,
    SCENE_MAX_W = 576,         // widest playfield drawn
    SCENE_SCREEN_W = 320,
    SCENE_SCREEN_H = 200,
    SCENE_GAME_SEG_LINEAR = 0x6100,  // the game's variables: linear 0x6100 + offset
};

// Game variables, as offsets in the game's load segment 0x0610.
enum scene_var : uint16_t {
    SV_PLAYFIELD_SEG = 0x012E,   // the game's own 288x160 playfield buffer
    SV_SPRITE_DIR_SEG = 0x0132,  // sprite image directory, 10-byte entries
    SV_CAM_LIMIT_LEFT = 0x0184,
    SV_CAM_LIMIT_RIGHT = 0x0186,
    SV_SPAWN_RIGHT = 0x027C,     // spawn window right edge, 16-pixel columns
    SV_SPAWN_LEFT = 0x0282,
    SV_REFRESH_COUNT = 0x02B6,
    SV_FRAME_START_COUNT = 0x02B8,
    SV_SOLID_COLOUR = 0x02C0,
    SV_SPRITE_X = 0x02EA,
    SV_SPRITE_Y_M1 = 0x02EC,
    SV_BAND_COLOUR = 0x030E,
    SV_BAND_HEIGHT = 0x0310,
    SV_IMAGE_BASE = 0x0316,
    SV_IMAGE_LIMIT = 0x0318,
    SV_FRAME_TABLE_SEG = 0x0706,
    SV_FG_MAP_SEG = 0x0708,
    SV_FG_TILES_SEG = 0x070A,
    SV_BG_MAP_SEG = 0x070C,
    SV_BG_TILES_SEG = 0x070E,
    SV_PLAYER_SEG = 0x0718,
    SV_PLAYER_OFFSETS_SEG = 0x071A,
    SV_COLOUR_BASE_SEG = 0x0720,
    SV_FADE_PATTERN_SEG = 0x0730,
    SV_CAM_X = 0x0744,
    SV_CAM_Y = 0x0746,
    SV_FG_STRIDE = 0x0748,
    SV_FG_ROWS = 0x074A,
    SV_BG_STRIDE = 0x074C,
    SV_BG_ROWS = 0x074E,
    SV_BG_X = 0x0750,
    SV_BG_Y = 0x0756,
    SV_ACTIVE_OBJECTS = 0x0758,
    SV_THEME = 0x0760,
    SV_VIEW_X = 0x0780,
    SV_VIEW_Y = 0x0782,
    SV_PAUSE = 0x0D80,
    SV_FADE = 0x0D86,
    SV_FADE_PATTERN_OFF = 0x0D88,
    SV_PLAYER_Y_ADJUST = 0x0DAA,
    SV_DESPAWN_DX = 0x41C5,
    SV_DESPAWN_DY = 0x41C7,
    SV_LEVEL = 0x41D9,
    SV_PLAYER_OFF = 0x41DF,
    SV_SKY_MODE = 0x41FF,
    SV_PLAYER_FRAME = 0x4233,
};

static inline uint16_t scene_var16(const uint8_t* ram, uint16_t off) { return ram_rd16(ram, SCENE_GAME_SEG_LINEAR + off); }
static inline uint8_t scene_var8(const uint8_t* ram, uint16_t off) { return ram_rd8(ram, SCENE_GAME_SEG_LINEAR + off); }
static inline void scene_var_wr16(uint8_t* ram, uint16_t off, uint32_t v) { ram_wr16(ram, SCENE_GAME_SEG_LINEAR + off, v); }

// ---- records (their layouts are part of the save-state file) -----------------

// One sprite drawn by the game in the current frame.
struct scene_sprite {
    uint32_t key;  // (layer << 24) | (object offset << 8) | occurrence
    uint16_t type;
    uint16_t frame;  // bit 15 mirrored, bits 0-12 animation frame
    uint8_t colour_base;
    uint8_t layer;
    int16_t x;
    int16_t y;
    uint16_t reserved;
};

static_assert(sizeof(scene_sprite) == SCENE_SPRITE_SIZE);
static_assert(offsetof(scene_sprite, key) == 0);
static_assert(offsetof(scene_sprite, type) == 4);
static_assert(offsetof(scene_sprite, frame) == 6);
static_assert(offsetof(scene_sprite, colour_base) == 8);
static_assert(offsetof(scene_sprite, layer) == 9);
static_assert(offsetof(scene_sprite, x) == 10);
static_assert(offsetof(scene_sprite, y) == 12);
static_assert(offsetof(scene_sprite, reserved) == 14);

enum scene_wait_kind : uint32_t {
    SCENE_WAIT_TILEMAP = 1,
    SCENE_WAIT_BANDED = 2,
};

// One finished game frame.
struct scene_snapshot {
    uint32_t valid;
    uint32_t wait_kind;
    uint16_t level;
    uint16_t theme;
    uint16_t fg_map_seg;
    uint16_t fg_tiles_seg;
    uint16_t fg_stride;
    uint16_t fg_rows;
    uint16_t bg_map_seg;
    uint16_t bg_tiles_seg;
    uint16_t bg_stride;
    uint16_t bg_rows;
    int16_t cam_x;
    int16_t cam_y;
    int16_t art_left;
    int16_t art_right;
    int16_t bg_x;
    int16_t bg_y;
    uint16_t view_x;
    uint16_t view_y;
    uint16_t band_colour;
    uint16_t band_height;
    uint16_t sky_mode;
    uint8_t solid_colour;
    uint8_t pad51;
    uint8_t player_valid;
    uint8_t player_visible;
    uint8_t player_mirror;
    uint8_t pad55;
    uint16_t player_frame;
    int16_t player_x;
    int16_t player_y;
    uint16_t pad62;
    int32_t sprite_count;
    scene_sprite sprites[SCENE_MAX_SPRITES];
};

static_assert(sizeof(scene_snapshot) == SCENE_SNAPSHOT_SIZE);
static_assert(offsetof(scene_snapshot, valid) == 0);
static_assert(offsetof(scene_snapshot, wait_kind) == 4);
static_assert(offsetof(scene_snapshot, level) == 8);
static_assert(offsetof(scene_snapshot, theme) == 10);
static_assert(offsetof(scene_snapshot, fg_map_seg) == 12);
static_assert(offsetof(scene_snapshot, fg_tiles_seg) == 14);
static_assert(offsetof(scene_snapshot, fg_stride) == 16);
static_assert(offsetof(scene_snapshot, fg_rows) == 18);
static_assert(offsetof(scene_snapshot, bg_map_seg) == 20);
static_assert(offsetof(scene_snapshot, bg_tiles_seg) == 22);
static_assert(offsetof(scene_snapshot, bg_stride) == 24);
static_assert(offsetof(scene_snapshot, bg_rows) == 26);
static_assert(offsetof(scene_snapshot, cam_x) == 28);
static_assert(offsetof(scene_snapshot, cam_y) == 30);
static_assert(offsetof(scene_snapshot, art_left) == 32);
static_assert(offsetof(scene_snapshot, art_right) == 34);
static_assert(offsetof(scene_snapshot, bg_x) == 36);
static_assert(offsetof(scene_snapshot, bg_y) == 38);
static_assert(offsetof(scene_snapshot, view_x) == 40);
static_assert(offsetof(scene_snapshot, view_y) == 42);
static_assert(offsetof(scene_snapshot, band_colour) == 44);
static_assert(offsetof(scene_snapshot, band_height) == 46);
static_assert(offsetof(scene_snapshot, sky_mode) == 48);
static_assert(offsetof(scene_snapshot, solid_colour) == 50);
static_assert(offsetof(scene_snapshot, player_valid) == 52);
static_assert(offsetof(scene_snapshot, player_visible) == 53);
static_assert(offsetof(scene_snapshot, player_mirror) == 54);
static_assert(offsetof(scene_snapshot, player_frame) == 56);
static_assert(offsetof(scene_snapshot, player_x) == 58);
static_assert(offsetof(scene_snapshot, player_y) == 60);
static_assert(offsetof(scene_snapshot, sprite_count) == 64);
static_assert(offsetof(scene_snapshot, sprites) == 68);
// The records are copied byte for byte into little-endian save-state files.
static_assert(std::endian::native == std::endian::little, "save-state blocks are little-endian images");

// Scene state block of save-state files.
enum : uint32_t {
    SCENE_STATE_OFF_IN_LEVEL = 0,
    SCENE_STATE_OFF_IN_WAIT = 4,
    SCENE_STATE_OFF_ALLOW_INTERP = 8,
    SCENE_STATE_OFF_CURR = 12,
    SCENE_STATE_OFF_STAGE_COUNT = 12 + SCENE_SNAPSHOT_SIZE,
    SCENE_STATE_OFF_STAGE = 16 + SCENE_SNAPSHOT_SIZE,
};
static_assert(SCENE_STATE_OFF_STAGE_COUNT == 4176);
static_assert(SCENE_STATE_OFF_STAGE == 4180);
static_assert(SCENE_STATE_OFF_STAGE + SCENE_MAX_SPRITES * SCENE_SPRITE_SIZE == SCENE_STATE_SIZE);

// ---- start-up and configuration ---------------------------------------------

int scene_init(int verify_scene, int verify_widescreen);
// The settings record the widescreen policy reads; null selects defaults.
void scene_set_config(const app_config* cfg);
void scene_set_smoke_mode(void);

// ---- hooks (declared with the translated-code contract) ---------------------
// scene_on_level_enter, scene_on_level_exit, scene_on_gameplay_wait_enter,
// scene_on_gameplay_wait_exit, scene_on_spawn_window, scene_on_sprite_clear,
// scene_on_sprite_push, scene_on_despawn_check.

// ---- queries ------------------------------------------------------------------

int scene_is_in_level(void);
int scene_is_in_gameplay_wait(void);
int scene_can_interpolate(void);
int scene_can_widescreen(const guest_cpu* cpu);
int scene_is_overlay_active(const guest_cpu* cpu);
// The screen shows the game's status-bar frame outside the level loop and
// outside any wait, with no snapshot to draw it wide from yet, while
// widescreen is on: the game is setting up a screen whose wide frames come
// at its first wait (the flying screen between its first page and its first
// wait).  A present now could only show it narrow; the scheduler holds
// presents for a moment while the game is busy (a waiting game is a menu).
int scene_wide_frame_pending(const guest_cpu* cpu);

// Read-only views of the three snapshots and the staging list (tests, tools).
const scene_snapshot* scene_get_curr(void);
const scene_snapshot* scene_get_prev(void);
const scene_snapshot* scene_get_prev2(void);
int scene_get_stage_count(void);
// The two snapshots presented frames blend between: the last two of the
// game, or the two a stretch run ahead left (scene_set_ahead).
const scene_snapshot* scene_shown_prev(void);
const scene_snapshot* scene_shown_curr(void);
const scene_sprite* scene_get_stage_sprites(void);
int scene_get_widescreen_width(void);
// Refresh ticks since the game's current frame began (DS:0x02B6 - DS:0x02B8), 0..3.
int scene_logic_lag(const uint8_t* ram);

// ---- save states --------------------------------------------------------------

void scene_save_state(uint8_t* buf);        // SCENE_STATE_SIZE bytes
void scene_load_state(const uint8_t* buf);

// ---- a stretch run ahead (session/runahead.h) --------------------------------------

// Everything the hooks may change kept aside, and put back after the stretch.
void scene_hold_state(void);
void scene_restore_held_state(void);
// Presented frames blend from `from` to `to` (copies) until the game's next
// snapshot, a level change or a loaded state; 0 (and nothing ahead) when
// they do not continue the game's current snapshot.
int scene_set_ahead(const scene_snapshot* from, const scene_snapshot* to);
void scene_clear_ahead(void);
int scene_has_ahead(void);

// ---- snapshots, art extent, interpolation ---------------------------------------

int snapshots_continuous(const scene_snapshot* a, const scene_snapshot* b);
void get_effective_cam_bounds(const guest_cpu* cpu, uint16_t map_seg, uint16_t stride, uint16_t rows, uint16_t theme,
                              int16_t* out_left, int16_t* out_right);
// Blend of two positions on a circle of `period` pixels; a move of more
// than 64 pixels is a jump and returns `to`.
int wrap_lerp_i16(int16_t from, int16_t to, int period, double t);
// The first entry of `snap` with the sprite's key and type, if it lies within
// max_dist in x and y; *found tells whether such an entry exists at all.
const scene_sprite* find_sprite_in(const scene_snapshot* snap, const scene_sprite* sprite, int max_dist, int* found);

// ---- drawing ------------------------------------------------------------------------

// Draws curr (blended from prev at t) into an 8-bit buffer of width x height.
void scene_render_viewport(const guest_cpu* cpu, const scene_snapshot* prev, const scene_snapshot* curr, double t,
                           uint8_t* buf, int width, int height);
// Builds the presented frame; 1 when one was made, 0 when the caller must
// show the VGA screen instead.  Pixels are 0xFF000000 | B << 16 | G << 8 | R.
int scene_compose_rgba(const guest_cpu* cpu, double t, const uint8_t* palette, uint32_t* out, int max_w, int max_h,
                       int req_w, int* out_w, int* out_h, int* out_wide);

// ---- widescreen policy ------------------------------------------------------------

// Target playfield width for a drawable of w x h pixels (0 x 0: unknown).
int compute_target_widescreen_width(int w, int h);
// The same decision from explicit settings (widescreen mode, aspect mode).
int scene_target_width_for(int widescreen, int aspect, int w, int h);
void scene_set_widescreen_width(int w);

// ---- verification -------------------------------------------------------------------

void scene_record_presented_frame(const guest_cpu* cpu, int wide, int width, int height, const uint32_t* pixels);
void scene_print_verify_report(void);
int scene_verify_ok(void);
void scene_print_widescreen_report(void);
int scene_verify_widescreen_ok(void);

struct scene_verify_counters {
    uint64_t frames;
    uint64_t mismatch_frames;
    uint64_t mismatch_pixels;
    uint64_t mid_candidates;
    uint64_t mid_distinct;
    uint64_t logs;
    uint64_t ws_frames_43;
    uint64_t ws_frames_wide;
    int ws_last_wide_w;
    int ws_last_wide_h;
    uint64_t ws_margin_nonblack;
    uint64_t ws_hud_nonblack;
    uint16_t ws_max_active_objs;
};
void scene_get_verify_counters(scene_verify_counters* out);
