// Scene module: the hooks called by translated game code, the snapshots they
// capture, the art-extent scan, save-state block, widescreen policy and the
// verification counters.  The presented frames are composed from these
// snapshots in scene_compose.cpp, the viewport drawn in scene_draw.cpp.
#include "scene/scene.h"

#include <cstdio>
#include <cstring>

#include "scene/scene_draw.h"
#include "core/speculation.h"
#include "core/replay_value.h"
#include "scene/scene_internal.h"
#include "video/vga.h"
#include "video/video.h"

enum : uint32_t {
    VERIFY_LOG_LIMIT = 8,
    DESPAWN_DX_LIMIT = 1024,
    SPAWN_OBJECT_LIMIT = 47,     // more active objects than this: the game's window stays
    STATUS_ROWS_MAX = 40,        // deepest status bar the wide layout accepts
    // A wide layout is held outside the hooked wait while the status bar on
    // screen is the one seen at the last capture: at least this many of its
    // pixels not black, and at most a quarter of those changed since.
    HELD_BAR_MIN_CONTENT = 256,
    // Refresh ticks the game may stay outside its banded wait before its
    // last snapshot counts as stale (half a second, a dozen of its frames).
    // Not two of its frames: on a loaded host the refresh ticks run in
    // bursts (up to four back to back) while the game is still drawing its
    // next frame, and a few ticks away then say nothing about where it is.
    BANDED_AWAY_TICKS = 35,
    // The status bar's detail (pixels not of its most common colour: text,
    // gauges) that must stay for the bar to count as the same one, in
    // halves, once there is enough of it to tell.
    HELD_BAR_MIN_DETAIL = 64,
};

// ---- module state --------------------------------------------------------------------

static scene_sprite g_stage_sprites[SCENE_MAX_SPRITES] = {};
static int g_stage_count = 0;
static scene_snapshot g_curr = {};
static scene_snapshot g_prev = {};
static scene_snapshot g_prev2 = {};
static int g_in_level_loop = 0;
static int g_in_wait = 0;
static int g_wait_allow_interp = 0;

// One-entry cache of the art-extent scan: key and extent in pixels.
static uint16_t g_art_cache_seg = 0;
static uint16_t g_art_cache_stride = 0;
static uint16_t g_art_cache_rows = 0;
static uint16_t g_art_cache_theme = 0;
static int g_art_cache_left = 0;
static int g_art_cache_right = 0;

// The wide layout outside the hooked wait: the status-bar rows of the screen
// at the last capture, whether a level exit left the layout on screen, and
// the refresh count at the last banded wait exit.
static uint8_t g_bar_ref[(size_t)SCENE_SCREEN_W * (size_t)STATUS_ROWS_MAX] = {};
static int g_bar_ref_rows = 0;
static int g_layout_held = 0;
static uint16_t g_banded_exit_count = 0;
static const uint8_t* g_last_ram = nullptr;  // guest memory of the last capture (the wait-exit hook has no cpu)

static int g_wide_target_w = SCENE_VIEW_W;
static int g_verify_mode = 0;
static int g_verify_widescreen = 0;
// Verification counters.
static uint64_t g_verify_frames = 0;
static uint64_t g_verify_mismatch_frames = 0;
static uint64_t g_verify_mismatch_pixels = 0;
static uint64_t g_verify_mid_candidates = 0;
static uint64_t g_verify_mid_distinct = 0;
static uint64_t g_verify_logs = 0;
static uint64_t g_ws_frames_43 = 0;
static uint64_t g_ws_frames_wide = 0;
static int g_ws_last_wide_w = 0;
static int g_ws_last_wide_h = 0;
static uint64_t g_ws_margin_nonblack = 0;
static uint64_t g_ws_hud_nonblack = 0;
static uint16_t g_ws_max_active_objs = 0;

static struct {
    const app_config* cfg = nullptr;  // null: the defaults below
    app_config defaults = {};
    int defaults_ready = 0;
} g_scene_cfg;

// Two snapshots of a stretch run ahead that presented frames blend between
// instead of the last two of the game (session/runahead.h).
static struct {
    int on = 0;
    scene_snapshot from = {};
    scene_snapshot to = {};
} g_ahead;

// Everything a stretch run ahead may change here, kept aside meanwhile: one
// list, so what is held and what is put back cannot drift apart.
#define SCENE_HELD_STATE(X)                                                                                      \
    X(stage_sprites, g_stage_sprites) X(stage_count, g_stage_count) X(curr, g_curr) X(prev, g_prev)              \
    X(prev2, g_prev2) X(in_level_loop, g_in_level_loop) X(in_wait, g_in_wait)                                    \
    X(wait_allow_interp, g_wait_allow_interp) X(art_cache_seg, g_art_cache_seg)                                  \
    X(art_cache_stride, g_art_cache_stride) X(art_cache_rows, g_art_cache_rows)                                  \
    X(art_cache_theme, g_art_cache_theme) X(art_cache_left, g_art_cache_left)                                    \
    X(art_cache_right, g_art_cache_right) X(bar_ref, g_bar_ref) X(bar_ref_rows, g_bar_ref_rows)                  \
    X(layout_held, g_layout_held) X(banded_exit_count, g_banded_exit_count) X(last_ram, g_last_ram)              \
    X(ws_max_active_objs, g_ws_max_active_objs)                                                                  \
    X(ahead_on, g_ahead.on)  // a level left ahead does not end what is presented

#define SCENE_HELD_FIELD(field, state) decltype(state) field = {};
static struct {
    SCENE_HELD_STATE(SCENE_HELD_FIELD)
} g_held;
#undef SCENE_HELD_FIELD

static uint8_t s_verify_a[SCENE_VIEW_W * SCENE_VIEW_H] = {};
static uint8_t s_verify_b[SCENE_VIEW_W * SCENE_VIEW_H] = {};

static inline int16_t var_i16(const uint8_t* ram, uint16_t off) { return (int16_t)scene_var16(ram, off); }

// ---- start-up ------------------------------------------------------------------------------

static void clear_art_cache(void)
{
    g_art_cache_seg = g_art_cache_stride = g_art_cache_rows = g_art_cache_theme = 0;
    g_art_cache_left = g_art_cache_right = 0;
}

int scene_init(int verify_scene, int verify_widescreen)
{
    memset(g_stage_sprites, 0, sizeof g_stage_sprites);
    g_stage_count = 0;
    memset(&g_curr, 0, sizeof g_curr);
    memset(&g_prev, 0, sizeof g_prev);
    memset(&g_prev2, 0, sizeof g_prev2);
    g_in_level_loop = 0;
    g_in_wait = 0;
    g_wait_allow_interp = 0;
    clear_art_cache();
    memset(g_bar_ref, 0, sizeof g_bar_ref);
    g_bar_ref_rows = 0;
    g_layout_held = 0;
    g_banded_exit_count = 0;
    g_last_ram = nullptr;
    g_wide_target_w = SCENE_VIEW_W;
    g_verify_mode = verify_scene != 0;
    g_verify_widescreen = verify_widescreen != 0;
    g_verify_frames = g_verify_mismatch_frames = g_verify_mismatch_pixels = 0;
    g_verify_mid_candidates = g_verify_mid_distinct = g_verify_logs = 0;
    g_ws_frames_43 = g_ws_frames_wide = g_ws_margin_nonblack = g_ws_hud_nonblack = 0;
    g_ws_last_wide_w = g_ws_last_wide_h = 0;
    g_ws_max_active_objs = 0;
    g_ahead.on = 0;
    return 1;
}

void scene_set_config(const app_config* cfg) { g_scene_cfg.cfg = cfg; }

static const app_config* scene_cfg(void)
{
    if (g_scene_cfg.cfg) return g_scene_cfg.cfg;
    if (!g_scene_cfg.defaults_ready) {
        config_set_defaults(&g_scene_cfg.defaults);
        g_scene_cfg.defaults_ready = 1;
    }
    return &g_scene_cfg.defaults;
}

// Smoke runs draw exactly like interactive ones.
void scene_set_smoke_mode(void) {}

// ---- queries ---------------------------------------------------------------------------------

int scene_is_in_level(void) { return g_in_level_loop; }
int scene_is_in_gameplay_wait(void) { return g_in_wait; }
int scene_can_interpolate(void) { return g_in_wait && g_wait_allow_interp && g_curr.valid; }
const scene_snapshot* scene_get_curr(void) { return &g_curr; }
const scene_snapshot* scene_get_prev(void) { return &g_prev; }
const scene_snapshot* scene_get_prev2(void) { return &g_prev2; }
int scene_get_stage_count(void) { return g_stage_count; }
const scene_sprite* scene_get_stage_sprites(void) { return g_stage_sprites; }
int scene_get_widescreen_width(void) { return g_wide_target_w; }
void scene_get_verify_counters(scene_verify_counters* out)
{
    if (!out) return;
    out->frames = g_verify_frames;
    out->mismatch_frames = g_verify_mismatch_frames;
    out->mismatch_pixels = g_verify_mismatch_pixels;
    out->mid_candidates = g_verify_mid_candidates;
    out->mid_distinct = g_verify_mid_distinct;
    out->logs = g_verify_logs;
    out->ws_frames_43 = g_ws_frames_43;
    out->ws_frames_wide = g_ws_frames_wide;
    out->ws_last_wide_w = g_ws_last_wide_w;
    out->ws_last_wide_h = g_ws_last_wide_h;
    out->ws_margin_nonblack = g_ws_margin_nonblack;
    out->ws_hud_nonblack = g_ws_hud_nonblack;
    out->ws_max_active_objs = g_ws_max_active_objs;
}

// ---- continuity and art extent --------------------------------------------------------------

int snapshots_continuous(const scene_snapshot* a, const scene_snapshot* b)
{
    if (!a || !b || !a->valid || !b->valid) return 0;
    if (a->wait_kind != b->wait_kind || a->level != b->level) return 0;
    if (a->fg_map_seg != b->fg_map_seg || a->fg_tiles_seg != b->fg_tiles_seg) return 0;
    if (a->bg_map_seg != b->bg_map_seg || a->bg_tiles_seg != b->bg_tiles_seg) return 0;
    const int dx = a->cam_x - b->cam_x, dy = a->cam_y - b->cam_y;
    return dx >= -64 && dx <= 64 && dy >= -64 && dy <= 64;
}

static inline int map_cell_filled(const uint8_t* ram, uint16_t seg, uint16_t stride, int row, int col)
{
    return (ram_rd16(ram, guest_linear(seg, (uint16_t)(row * stride + col * 2))) & 0x3FF) != 0;
}

// The columns of the map holding art, in pixels: [*left, *right).
static void scan_art_extent(const uint8_t* ram, uint16_t seg, uint16_t stride, uint16_t rows, uint16_t theme, int* left,
                            int* right)
{
    const int cols = stride / 2;
    int first = -1, last = -1;
    if ((int16_t)theme >= 7 && rows >= 2) {
        // Themes 7 and up pad their maps with partly filled columns: count
        // only columns whose rows 1 .. rows - 1 are all filled.
        for (int c = 0; c < cols; c++) {
            int full = 1;
            for (int r = 1; r < rows && full; r++) full = map_cell_filled(ram, seg, stride, r, c);
            if (!full) continue;
            if (first < 0) first = c;
            last = c;
        }
    }
    if (first < 0) {
        for (int c = 0; c < cols; c++) {
            int any = 0;
            for (int r = 0; r < rows && !any; r++) any = map_cell_filled(ram, seg, stride, r, c);
            if (!any) continue;
            if (first < 0) first = c;
            last = c;
        }
    }
    if (first < 0) {
        *left = 0;
        *right = cols * 16;
    } else {
        *left = first * 16;
        *right = (last + 1) * 16;
    }
}

void get_effective_cam_bounds(const guest_cpu* cpu, uint16_t map_seg, uint16_t stride, uint16_t rows, uint16_t theme,
                              int16_t* out_left, int16_t* out_right)
{
    int lim_l = 0, lim_r = 0;
    if (cpu && cpu->ram) {
        lim_l = var_i16(cpu->ram, SV_CAM_LIMIT_LEFT);
        lim_r = var_i16(cpu->ram, SV_CAM_LIMIT_RIGHT);
    }
    if (lim_r <= lim_l) {
        lim_l = 0;
        lim_r = stride > 36 ? stride * 8 - (int)SCENE_VIEW_W : 0;
    }
    int res_l = lim_l, res_r = lim_r;
    const int cols = stride / 2;
    if (cpu && cpu->ram && map_seg != 0 && cols != 0) {
        int ext_l, ext_r;
        if (rows == 0) {
            ext_l = 0;
            ext_r = cols * 16;
        } else if (g_art_cache_seg == map_seg && g_art_cache_stride == stride && g_art_cache_rows == rows &&
                   g_art_cache_theme == theme) {
            ext_l = g_art_cache_left;
            ext_r = g_art_cache_right;
        } else {
            scan_art_extent(cpu->ram, map_seg, stride, rows, theme, &ext_l, &ext_r);
            g_art_cache_seg = map_seg;
            g_art_cache_stride = stride;
            g_art_cache_rows = rows;
            g_art_cache_theme = theme;
            g_art_cache_left = ext_l;
            g_art_cache_right = ext_r;
        }
        const int lo = ext_l > lim_l ? ext_l : lim_l;
        const int hi = lim_r + (int)SCENE_VIEW_W < ext_r ? lim_r + (int)SCENE_VIEW_W : ext_r;
        if (lo < hi) {
            res_l = lo;
            res_r = hi - (int)SCENE_VIEW_W;
        }
    }
    if (out_left) *out_left = (int16_t)res_l;
    if (out_right) *out_right = (int16_t)res_r;
}

// ---- hooks -------------------------------------------------------------------------------------

static void reset_history(int in_level)
{
    g_ahead.on = 0;
    g_in_level_loop = in_level;
    g_in_wait = 0;
    g_wait_allow_interp = 0;
    g_curr.valid = 0;
    g_prev.valid = 0;
    g_prev2.valid = 0;
}

void scene_on_level_enter(void)
{
    reset_history(1);
    g_layout_held = 0;
}

// Leaving the level loop leaves its screen up until the game draws another
// one (a respawn re-enters at once): the layout is held while the status bar
// stays (scene_can_widescreen).
void scene_on_level_exit(void)
{
    reset_history(0);
    g_layout_held = g_bar_ref_rows > 0;
}
void scene_on_sprite_clear(void) { g_stage_count = 0; }

void scene_on_sprite_push(guest_cpu* cpu, int layer)
{
    if (!cpu || !cpu->ram) return;
    if (g_stage_count >= (int)SCENE_MAX_SPRITES) return;
    const uint8_t* ram = cpu->ram;
    const uint16_t frame = (uint16_t)cpu->eax;
    const uint16_t bp = (uint16_t)cpu->ebp;
    const uint32_t base_key = ((uint32_t)(layer & 0xFF) << 24) | ((uint32_t)bp << 8);
    uint32_t occurrence = 0;
    for (int i = 0; i < g_stage_count; i++)
        if ((g_stage_sprites[i].key & ~0xFFu) == base_key) occurrence++;
    scene_sprite* s = &g_stage_sprites[g_stage_count++];
    s->key = base_key | (occurrence & 0xFFu);
    s->type = ram_rd16(ram, guest_linear(cpu->es, (uint16_t)(bp + 6)));
    s->frame = frame;
    s->colour_base = ram_rd8(ram, guest_linear(scene_var16(ram, SV_COLOUR_BASE_SEG), frame & 0x7FFu));
    s->layer = (uint8_t)layer;
    s->x = var_i16(ram, SV_SPRITE_X);
    s->y = (int16_t)(uint16_t)(scene_var16(ram, SV_SPRITE_Y_M1) + 1);
    s->reserved = 0;
}

// Refresh ticks since the game's current frame began, 0..3.
int scene_logic_lag(const uint8_t* ram)
{
    int lag = (int16_t)(uint16_t)(scene_var16(ram, SV_REFRESH_COUNT) - scene_var16(ram, SV_FRAME_START_COUNT));
    if (lag < 0) lag = 0;
    if (lag > 3) lag = 3;
    return lag;
}

static void verify_pixels(const guest_cpu* cpu);

// Rows above the playfield in the wide layout of snapshot s (the composer's
// placement: view_y when it is 1..40, else 32).
static int status_rows_of(const scene_snapshot* s)
{
    if (s->valid && s->view_y >= 1 && s->view_y <= STATUS_ROWS_MAX) return s->view_y;
    return SCENE_STATUS_ROWS;
}

static void remember_status_bar(const uint8_t* ram)
{
    const uint16_t start = video_get_crtc_start();
    g_bar_ref_rows = status_rows_of(&g_curr);
    for (int y = 0; y < g_bar_ref_rows; y++)
        for (int x = 0; x < (int)SCENE_SCREEN_W; x++)
            g_bar_ref[y * SCENE_SCREEN_W + x] = scene_vga_px(ram, start, x, y);
    g_last_ram = ram;
}

// The status bar on screen is still the one of the last capture: it has
// content, at most a quarter of that content changed, and at least half of
// its detail (text, gauges: what is not of the bar's most common colour) is
// as it was.  A score or a life counter may change; a new screen that draws
// the same empty frame without the level's text is another screen.
static int status_bar_still_shown(const uint8_t* ram)
{
    if (g_bar_ref_rows <= 0) return 0;
    const uint16_t start = video_get_crtc_start();
    int count[256] = {};
    for (int i = 0; i < g_bar_ref_rows * (int)SCENE_SCREEN_W; i++) count[g_bar_ref[i]]++;
    int common = 0;
    for (int c = 1; c < 256; c++)
        if (count[c] > count[common]) common = c;
    int content = 0, changed = 0, detail = 0, detail_changed = 0;
    for (int y = 0; y < g_bar_ref_rows; y++)
        for (int x = 0; x < (int)SCENE_SCREEN_W; x++) {
            const uint8_t ref = g_bar_ref[y * SCENE_SCREEN_W + x];
            const int differs = ref != scene_vga_px(ram, start, x, y);
            content += ref != 0;
            changed += differs;
            if (ref != 0 && ref != common) {
                detail++;
                detail_changed += differs;
            }
        }
    if (content < (int)HELD_BAR_MIN_CONTENT || changed * 4 > content) return 0;
    return detail < (int)HELD_BAR_MIN_DETAIL || detail_changed * 2 <= detail;
}

// The game left its banded wait longer ago than a banded frame takes.
int scene_banded_snapshot_stale(const uint8_t* ram)
{
    const uint16_t away = (uint16_t)(scene_var16(ram, SV_REFRESH_COUNT) - g_banded_exit_count);
    return away > BANDED_AWAY_TICKS;
}

void scene_on_gameplay_wait_enter(guest_cpu* cpu, int kind)
{
    if (!cpu || !cpu->ram) return;
    const uint8_t* ram = cpu->ram;
    // The game's own new frame: what ran ahead of the last one is stale.
    if (!speculation_active()) g_ahead.on = 0;
    g_prev2 = g_prev;
    g_prev = g_curr;
    memset(&g_curr, 0, sizeof g_curr);
    scene_snapshot* c = &g_curr;
    c->wait_kind = (uint32_t)kind;
    c->valid = 1;
    c->level = scene_var16(ram, SV_LEVEL);
    c->theme = scene_var16(ram, SV_THEME);
    c->fg_map_seg = scene_var16(ram, SV_FG_MAP_SEG);
    c->fg_tiles_seg = scene_var16(ram, SV_FG_TILES_SEG);
    c->fg_stride = scene_var16(ram, SV_FG_STRIDE);
    c->fg_rows = scene_var16(ram, SV_FG_ROWS);
    c->bg_map_seg = scene_var16(ram, SV_BG_MAP_SEG);
    c->bg_tiles_seg = scene_var16(ram, SV_BG_TILES_SEG);
    c->bg_stride = scene_var16(ram, SV_BG_STRIDE);
    c->bg_rows = scene_var16(ram, SV_BG_ROWS);
    c->cam_x = var_i16(ram, SV_CAM_X);
    c->cam_y = var_i16(ram, SV_CAM_Y);
    get_effective_cam_bounds(cpu, c->fg_map_seg, c->fg_stride, c->fg_rows, c->theme, &c->art_left, &c->art_right);
    c->bg_x = var_i16(ram, SV_BG_X);
    c->bg_y = var_i16(ram, SV_BG_Y);
    c->view_x = scene_var16(ram, SV_VIEW_X);
    c->view_y = scene_var16(ram, SV_VIEW_Y);
    c->band_colour = scene_var16(ram, SV_BAND_COLOUR);
    c->band_height = scene_var16(ram, SV_BAND_HEIGHT);
    c->sky_mode = scene_var16(ram, SV_SKY_MODE);
    c->solid_colour = scene_var8(ram, SV_SOLID_COLOUR);
    c->sprite_count = g_stage_count;
    memcpy(c->sprites, g_stage_sprites, (size_t)g_stage_count * sizeof(scene_sprite));

    const uint16_t pseg = scene_var16(ram, SV_PLAYER_SEG);
    if (pseg != 0 && (kind == SCENE_WAIT_TILEMAP || kind == SCENE_WAIT_BANDED)) {
        const uint16_t poff = scene_var16(ram, SV_PLAYER_OFF);
        const uint16_t x = ram_rd16(ram, guest_linear(pseg, (uint16_t)(poff + 0x0E)));
        const uint16_t y_part = ram_rd16(ram, guest_linear(pseg, (uint16_t)(poff + 0x1C)));
        c->player_x = (int16_t)x;
        if (kind == SCENE_WAIT_TILEMAP) {
            c->player_y = (int16_t)(uint16_t)((uint16_t)c->cam_y + scene_var16(ram, SV_PLAYER_Y_ADJUST) + y_part);
            c->player_visible = (ram_rd8(ram, guest_linear(pseg, (uint16_t)(poff + 0x46))) & 1) == 0;
        } else {
            const uint16_t y_base = ram_rd16(ram, guest_linear(pseg, (uint16_t)(poff + 0x10)));
            c->player_y = (int16_t)(uint16_t)(y_base + y_part);
            c->player_visible = 1;
        }
        const uint16_t pf = scene_var16(ram, SV_PLAYER_FRAME);
        c->player_valid = 1;
        c->player_frame = pf & 0x1FFF;
        c->player_mirror = (uint8_t)(pf >> 15);
    }

    if (!snapshots_continuous(&g_prev, &g_curr)) {
        g_prev2.valid = 0;
        g_prev = g_curr;
    }
    g_in_wait = 1;
    if (kind == SCENE_WAIT_BANDED) {
        g_wait_allow_interp = 1;
    } else {
        g_wait_allow_interp = scene_var16(ram, SV_PAUSE) == 0 && scene_var16(ram, SV_FADE) == 0;
    }
    remember_status_bar(ram);
    g_layout_held = 0;
    video_on_logic_tick(scene_logic_lag(ram));
    if (kind == SCENE_WAIT_TILEMAP && g_verify_mode && !speculation_active()) verify_pixels(cpu);
}

void scene_on_gameplay_wait_exit(void)
{
    if (g_curr.valid && g_curr.wait_kind == SCENE_WAIT_BANDED && g_last_ram)
        g_banded_exit_count = scene_var16(g_last_ram, SV_REFRESH_COUNT);
    g_in_wait = 0;
    video_on_logic_wait_exit(g_wait_allow_interp && g_curr.valid ? 1 : 0);
}

// The width the two hooks below widen the game's distances to depends on the
// window: a recorded session uses the width it used then.
static int hook_wide_width(void) { return (int)replay_value(REPLAY_STREAM_WIDE_WIDTH, (uint32_t)g_wide_target_w); }

void scene_on_spawn_window(guest_cpu* cpu)
{
    const int w = hook_wide_width();
    if (!cpu || !cpu->ram || w <= (int)SCENE_VIEW_W) return;
    uint8_t* ram = cpu->ram;
    const uint16_t active = scene_var16(ram, SV_ACTIVE_OBJECTS);
    if (active > g_ws_max_active_objs) g_ws_max_active_objs = active;
    if (active > SPAWN_OBJECT_LIMIT) return;
    int16_t lo, hi;
    get_effective_cam_bounds(cpu, scene_var16(ram, SV_FG_MAP_SEG), scene_var16(ram, SV_FG_STRIDE),
                             scene_var16(ram, SV_FG_ROWS), scene_var16(ram, SV_THEME), &lo, &hi);
    if (hi <= lo) return;
    const int view_left = scene_round(scene_view_left(var_i16(ram, SV_CAM_X), lo, hi, w));
    const int left = scene_floor_div(view_left - 32, 16);
    const int right = scene_floor_div(view_left + w + 32, 16) + 1;
    if (var_i16(ram, SV_SPAWN_LEFT) > left) scene_var_wr16(ram, SV_SPAWN_LEFT, (uint16_t)left);
    if (var_i16(ram, SV_SPAWN_RIGHT) < right) scene_var_wr16(ram, SV_SPAWN_RIGHT, (uint16_t)right);
}

void scene_on_despawn_check(guest_cpu* cpu)
{
    const int w = hook_wide_width();
    if (!cpu || !cpu->ram || w <= (int)SCENE_VIEW_W) return;
    uint8_t* ram = cpu->ram;
    if (scene_var16(ram, SV_FG_MAP_SEG) == 0 || scene_var16(ram, SV_DESPAWN_DY) == 0) return;
    const uint32_t old = scene_var16(ram, SV_DESPAWN_DX);
    uint32_t v = old + (uint32_t)(w - (int)SCENE_VIEW_W);
    if (v > DESPAWN_DX_LIMIT) v = DESPAWN_DX_LIMIT;
    // Only ever widen: a distance the game set beyond the limit stays.
    if (v < old) v = old;
    scene_var_wr16(ram, SV_DESPAWN_DX, v);
}

// ---- save states -------------------------------------------------------------------------------

static void put_u32(uint8_t* p, uint32_t v) { memcpy(p, &v, 4); }
static uint32_t get_u32(const uint8_t* p)
{
    uint32_t v;
    memcpy(&v, p, 4);
    return v;
}

void scene_save_state(uint8_t* buf)
{
    if (!buf) return;
    memset(buf, 0, SCENE_STATE_SIZE);
    put_u32(buf + SCENE_STATE_OFF_IN_LEVEL, (uint32_t)g_in_level_loop);
    put_u32(buf + SCENE_STATE_OFF_IN_WAIT, (uint32_t)g_in_wait);
    put_u32(buf + SCENE_STATE_OFF_ALLOW_INTERP, (uint32_t)g_wait_allow_interp);
    memcpy(buf + SCENE_STATE_OFF_CURR, &g_curr, SCENE_SNAPSHOT_SIZE);
    int count = g_stage_count < 0 ? 0 : g_stage_count > (int)SCENE_MAX_SPRITES ? (int)SCENE_MAX_SPRITES : g_stage_count;
    put_u32(buf + SCENE_STATE_OFF_STAGE_COUNT, (uint32_t)count);
    memcpy(buf + SCENE_STATE_OFF_STAGE, g_stage_sprites, sizeof g_stage_sprites);
}

void scene_load_state(const uint8_t* buf)
{
    if (!buf) return;
    g_in_level_loop = (int)get_u32(buf + SCENE_STATE_OFF_IN_LEVEL);
    g_in_wait = (int)get_u32(buf + SCENE_STATE_OFF_IN_WAIT);
    g_wait_allow_interp = (int)get_u32(buf + SCENE_STATE_OFF_ALLOW_INTERP);
    memcpy(&g_curr, buf + SCENE_STATE_OFF_CURR, SCENE_SNAPSHOT_SIZE);
    // A stored count outside 0..256 would index past the entries.
    if (g_curr.sprite_count < 0 || g_curr.sprite_count > (int)SCENE_MAX_SPRITES) g_curr.sprite_count = 0;
    g_prev = g_curr;
    memset(&g_prev2, 0, sizeof g_prev2);
    const uint32_t count = get_u32(buf + SCENE_STATE_OFF_STAGE_COUNT);
    g_stage_count = count <= SCENE_MAX_SPRITES ? (int)count : 0;
    memcpy(g_stage_sprites, buf + SCENE_STATE_OFF_STAGE, sizeof g_stage_sprites);
    clear_art_cache();
    g_layout_held = 0;
    g_ahead.on = 0;
}

// ---- a stretch run ahead -------------------------------------------------------------------------

void scene_hold_state(void)
{
#define SCENE_HOLD(field, state) memcpy(&g_held.field, &(state), sizeof(state));
    SCENE_HELD_STATE(SCENE_HOLD)
#undef SCENE_HOLD
}

void scene_restore_held_state(void)
{
#define SCENE_RESTORE(field, state) memcpy(&(state), &g_held.field, sizeof(state));
    SCENE_HELD_STATE(SCENE_RESTORE)
#undef SCENE_RESTORE
}

int scene_set_ahead(const scene_snapshot* from, const scene_snapshot* to)
{
    g_ahead.on = 0;
    if (!from || !to || !from->valid || !to->valid || !g_curr.valid) return 0;
    // Only a continuation of what is on screen now: a level left or entered
    // ahead is shown when the game gets there.
    if (!snapshots_continuous(&g_curr, from) || !snapshots_continuous(from, to)) return 0;
    g_ahead.from = *from;
    g_ahead.to = *to;
    g_ahead.on = 1;
    return 1;
}

void scene_clear_ahead(void) { g_ahead.on = 0; }
int scene_has_ahead(void) { return g_ahead.on; }
const scene_snapshot* scene_shown_prev(void) { return g_ahead.on ? &g_ahead.from : &g_prev; }
const scene_snapshot* scene_shown_curr(void) { return g_ahead.on ? &g_ahead.to : &g_curr; }

// ---- widescreen policy --------------------------------------------------------------------------

int scene_target_width_for(int widescreen, int aspect, int w, int h)
{
    if (widescreen == WIDESCREEN_OFF) return SCENE_VIEW_W;
    const double ref_h = aspect == ASPECT_CROP_1_1 ? 192.0 : 230.4;
    double r = 16.0 / 9.0;
    if (widescreen == WIDESCREEN_21_9) {
        r = 7.0 / 3.0;
    } else if (widescreen == WIDESCREEN_AUTO && w > 0 && h > 0) {
        r = (double)w / (double)h;
        if (r < 4.0 / 3.0) r = 4.0 / 3.0;
        if (r > 2.5) r = 2.5;
    }
    int width = ((int)(r * ref_h + 0.5) + 1) & ~1;
    if (width < (int)SCENE_VIEW_W) width = SCENE_VIEW_W;
    if (width > (int)SCENE_MAX_W) width = SCENE_MAX_W;
    return width;
}

int compute_target_widescreen_width(int w, int h)
{
    const app_config* cfg = scene_cfg();
    return scene_target_width_for(cfg->widescreen, cfg->aspect, w, h);
}

void scene_set_widescreen_width(int w)
{
    if (w < (int)SCENE_VIEW_W) w = SCENE_VIEW_W;
    if (w > (int)SCENE_MAX_W) w = SCENE_MAX_W;
    g_wide_target_w = w;
}

int scene_can_widescreen(const guest_cpu* cpu)
{
    if (!cpu) return 0;
    if (g_in_level_loop) {
        if (!g_curr.valid || g_curr.wait_kind != SCENE_WAIT_TILEMAP) return 1;
        if (g_curr.fg_map_seg && g_curr.fg_tiles_seg) return 1;
    }
    if (g_curr.valid && g_curr.wait_kind == SCENE_WAIT_BANDED) {
        if (g_in_wait && g_wait_allow_interp) return 1;
        // Between two banded waits the game is drawing its next banded
        // frame: the screen stays wide while its status bar stays.
        return !g_in_level_loop && cpu->ram && status_bar_still_shown(cpu->ram);
    }
    // Just out of the level loop (a respawn, or a screen drawn over the
    // level's): wide while the level's status bar is still up.  Once it is
    // gone the hold ends for good: a later screen with a bar like it (a
    // menu's empty frame) is not the level's.
    if (g_in_level_loop || g_curr.valid || !g_layout_held || !cpu->ram) return 0;
    if (status_bar_still_shown(cpu->ram)) return 1;
    g_layout_held = 0;
    return 0;
}

int scene_wide_frame_pending(const guest_cpu* cpu)
{
    if (!cpu || !cpu->ram || g_wide_target_w <= (int)SCENE_VIEW_W) return 0;
    if (g_in_level_loop || g_in_wait || scene_can_widescreen(cpu)) return 0;
    return scene_bar_is_hud_frame(cpu->ram, video_get_crtc_start(), 16);
}

int scene_is_overlay_active(const guest_cpu* cpu)
{
    if (!cpu || !cpu->ram || !g_in_level_loop || !g_curr.valid || g_curr.wait_kind != SCENE_WAIT_TILEMAP) return 0;
    if (scene_var16(cpu->ram, SV_PAUSE) != 0) return 1;
    const uint16_t start = video_get_crtc_start();
    for (int y = SCENE_MESSAGE_ROW_FIRST; y < (int)(SCENE_MESSAGE_ROW_FIRST + SCENE_MESSAGE_ROW_COUNT); y++)
        for (int x = 0; x < (int)SCENE_SCREEN_W; x++) {
            const uint8_t v = scene_vga_px(cpu->ram, start, x, y);
            if (v != 0 && v != 255) return 1;
        }
    return 0;
}

// ---- drawing ----------------------------------------------------------------------------------------

void scene_render_viewport(const guest_cpu* cpu, const scene_snapshot* prev, const scene_snapshot* curr, double t,
                           uint8_t* buf, int width, int height)
{
    if (!cpu || !cpu->ram || !curr || !buf || !curr->valid || width <= 0 || height <= 0) return;
    // The snapshot before prev helps place sprites only for the module's own history.
    const scene_snapshot* prev2 = prev == &g_prev ? &g_prev2 : nullptr;
    scene_draw_viewport(cpu->ram, prev, prev2, curr, t, buf, width, height);
}

// ---- verification ---------------------------------------------------------------------------------------

static void verify_pixels(const guest_cpu* cpu)
{
    if (!g_wait_allow_interp) return;
    const uint8_t* ram = cpu->ram;
    const uint16_t seg = scene_var16(ram, SV_PLAYFIELD_SEG);
    if (seg == 0) return;
    const int n = SCENE_VIEW_W * SCENE_VIEW_H;
    memset(s_verify_a, 0, sizeof s_verify_a);
    scene_render_viewport(cpu, &g_prev, &g_curr, 1.0, s_verify_a, SCENE_VIEW_W, SCENE_VIEW_H);
    uint64_t differing = 0;
    for (int i = 0; i < n; i++) {
        const uint8_t orig = ram[guest_linear(seg, (uint32_t)i)];
        if (s_verify_a[i] == orig) continue;
        if (differing == 0 && g_verify_logs < VERIFY_LOG_LIMIT) {
            fprintf(stderr,
                    "VERIFY_MISMATCH frame=%llu lvl=%u theme=%u cam=(%d,%d) px=(%d,%d) at (%d,%d): got=0x%02X "
                    "orig=0x%02X\n",
                    (unsigned long long)g_verify_frames, (unsigned)g_curr.level, (unsigned)g_curr.theme, g_curr.cam_x,
                    g_curr.cam_y, g_curr.bg_x, g_curr.bg_y, i % (int)SCENE_VIEW_W, i / (int)SCENE_VIEW_W,
                    s_verify_a[i], orig);
            g_verify_logs++;
        }
        differing++;
    }
    g_verify_frames++;
    if (differing) {
        g_verify_mismatch_frames++;
        g_verify_mismatch_pixels += differing;
    }
    const int cam_moved = (g_curr.cam_x - g_prev.cam_x > 1 || g_prev.cam_x - g_curr.cam_x > 1) ||
                          (g_curr.cam_y - g_prev.cam_y > 1 || g_prev.cam_y - g_curr.cam_y > 1);
    const int player_moved = g_curr.player_visible && g_prev.player_visible &&
                             ((g_curr.player_x - g_prev.player_x > 1 || g_prev.player_x - g_curr.player_x > 1) ||
                              (g_curr.player_y - g_prev.player_y > 1 || g_prev.player_y - g_curr.player_y > 1));
    if (!cam_moved && !player_moved) return;
    memset(s_verify_b, 0, sizeof s_verify_b);
    scene_render_viewport(cpu, &g_prev, &g_curr, 0.5, s_verify_b, SCENE_VIEW_W, SCENE_VIEW_H);
    g_verify_mid_candidates++;
    if (memcmp(s_verify_a, s_verify_b, sizeof s_verify_a) != 0) g_verify_mid_distinct++;
}

void scene_record_presented_frame(const guest_cpu* cpu, int wide, int width, int height, const uint32_t* pixels)
{
    if (!g_verify_widescreen || !pixels) return;
    if (cpu && cpu->ram && g_wide_target_w > (int)SCENE_VIEW_W) {
        const uint16_t active = scene_var16(cpu->ram, SV_ACTIVE_OBJECTS);
        if (active > g_ws_max_active_objs) g_ws_max_active_objs = active;
    }
    if (!wide) {
        g_ws_frames_43++;
        return;
    }
    g_ws_frames_wide++;
    g_ws_last_wide_w = width;
    g_ws_last_wide_h = height;
    const int m = (width - (int)SCENE_VIEW_W) / 2;
    int hud_rows;
    if (width >= 290 && height > (int)SCENE_STATUS_ROWS) {
        int found = 0;
        for (int y = SCENE_STATUS_ROWS; y < height && !found; y++) {
            const uint32_t* row = pixels + (size_t)y * (size_t)width;
            for (int x = 0; x < m && !found; x++) found = (row[x] & 0x00FFFFFFu) != 0;
            for (int x = width - m; x < width && !found; x++) found = (row[x] & 0x00FFFFFFu) != 0;
        }
        if (found) g_ws_margin_nonblack++;
        hud_rows = SCENE_STATUS_ROWS;
    } else {
        if (height <= 0) return;
        hud_rows = height < (int)SCENE_STATUS_ROWS ? height : (int)SCENE_STATUS_ROWS;
    }
    for (int y = 0; y < hud_rows; y++) {
        const uint32_t* row = pixels + (size_t)y * (size_t)width;
        for (int x = m; x < width - m; x++) {
            if ((row[x] & 0x00FFFFFFu) != 0) {
                g_ws_hud_nonblack++;
                return;
            }
        }
    }
}

void scene_print_verify_report(void)
{
    printf("SCENE_VERIFY verified_frames=%llu mismatch_frames=%llu mismatch_px=%llu mid_candidates=%llu "
           "interp_distinct_mid_frames=%llu\n",
           (unsigned long long)g_verify_frames, (unsigned long long)g_verify_mismatch_frames,
           (unsigned long long)g_verify_mismatch_pixels, (unsigned long long)g_verify_mid_candidates,
           (unsigned long long)g_verify_mid_distinct);
}

int scene_verify_ok(void)
{
    return g_verify_frames >= 200 && g_verify_mismatch_pixels == 0 && g_verify_mid_distinct >= 100;
}

void scene_print_widescreen_report(void)
{
    printf("WIDESCREEN_VERIFY frames_43=%llu frames_wide=%llu wide_size=%dx%d margin_nonblack=%llu hud_nonblack=%llu "
           "max_active_objs=%u\n",
           (unsigned long long)g_ws_frames_43, (unsigned long long)g_ws_frames_wide,
           g_ws_last_wide_w, g_ws_last_wide_h, (unsigned long long)g_ws_margin_nonblack,
           (unsigned long long)g_ws_hud_nonblack, (unsigned)g_ws_max_active_objs);
}

int scene_verify_widescreen_ok(void)
{
    return g_ws_frames_43 >= 200 && g_ws_frames_wide >= 200 && g_ws_margin_nonblack >= 200 &&
           g_ws_hud_nonblack >= 200 && g_ws_max_active_objs <= 54;
}
