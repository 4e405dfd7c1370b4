// Frame composer of the scene module: the presented frame, 4:3 or widescreen,
// built in 32-bit pixels from the module's snapshots (positions blended
// between the last two), the status bar and message line of the VGA screen
// and the palette.
#include <cstring>

#include "scene/scene.h"
#include "scene/scene_internal.h"
#include "video/vga.h"
#include "video/video.h"

// ---- module state ----------------------------------------------------------------------

static struct {
    // Palette indices of the rendered playfield. The buffer is sized for the widest frame. Its row
    // stride is the width the current call renders at: SCENE_VIEW_W in the narrow path, w in the
    // wide one.
    uint8_t vp_buf[SCENE_MAX_W * SCENE_VIEW_H] = {};       // the drawn playfield, 8-bit
    // Only the narrow path uses this copy. It is filled from guest video memory, the playfield is
    // pasted in, and then the whole copy is converted.
    uint8_t screen[SCENE_SCREEN_W * SCENE_SCREEN_H] = {};  // private copy of the VGA screen
} g_compose;

// ---- composing ---------------------------------------------------------------------------

static inline uint32_t rgba_of(const uint8_t* palette, uint8_t c)
{
    // Each palette entry is three bytes. The first byte goes to the lowest byte, the third to bits
    // 16..23, and alpha is forced to 0xFF; e.g. entry 10,20,30 gives 0xFF1E140A.
    const uint8_t* p = palette + c * 3;
    return 0xFF000000u | ((uint32_t)p[2] << 16) | ((uint32_t)p[1] << 8) | p[0];
}

static void build_lut(const uint8_t* palette, uint32_t lut[256])
{
    // Reads 768 bytes of palette, one entry per index, so each later pixel conversion is a single
    // table lookup.
    for (int i = 0; i < 256; i++) lut[i] = rgba_of(palette, (uint8_t)i);
}

// Returns 0 without touching the outputs when blending is not possible or the buffer is smaller
// than the full screen. Otherwise it writes a SCENE_SCREEN_W by SCENE_SCREEN_H frame with rows
// packed at that width.
static int compose_narrow(const guest_cpu* cpu, double t, const uint32_t lut[256], uint32_t* out, int max_w, int max_h,
                          int* out_w, int* out_h, int* out_wide)
{
    if (!scene_can_interpolate()) return 0;
    if (max_w < (int)SCENE_SCREEN_W || max_h < (int)SCENE_SCREEN_H) return 0;
    const scene_snapshot* curr = scene_shown_curr();
    const uint8_t* ram = cpu->ram;
    const uint16_t start = video_get_crtc_start();
    // The 64000 bytes from the start address, wrapping inside the 64 KiB window.
    const uint32_t whole = (uint32_t)sizeof g_compose.screen;
    // Counts the bytes from start up to the window's end, capped at the screen size. E.g. start
    // 0xF000 gives 4096 here, and the remaining 59904 come from the window's beginning; start 0
    // copies everything in one piece.
    const uint32_t first = 0x10000u - start < whole ? 0x10000u - start : whole;
    memcpy(g_compose.screen, ram + VGA_WINDOW_LINEAR + start, first);
    memcpy(g_compose.screen + first, ram + VGA_WINDOW_LINEAR, sizeof g_compose.screen - first);
    // Only the narrow-stride part is cleared, since the renderer below writes at width
    // SCENE_VIEW_W.
    memset(g_compose.vp_buf, 0, SCENE_VIEW_W * SCENE_VIEW_H);
    scene_render_viewport(cpu, scene_shown_prev(), curr, t, g_compose.vp_buf, SCENE_VIEW_W, SCENE_VIEW_H);
    // Pastes the playfield at the snapshot's view offset. Rows and columns running past the
    // screen's bottom or right edge are dropped.
    for (int y = 0; y < (int)SCENE_VIEW_H; y++) {
        const int sy = curr->view_y + y;
        if (sy >= (int)SCENE_SCREEN_H) break;
        for (int x = 0; x < (int)SCENE_VIEW_W; x++) {
            const int sx = curr->view_x + x;
            if (sx >= (int)SCENE_SCREEN_W) break;
            g_compose.screen[sy * SCENE_SCREEN_W + sx] = g_compose.vp_buf[y * SCENE_VIEW_W + x];
        }
    }
    // The output is filled row-packed at screen width, which is why max_w and max_h must cover the
    // whole screen.
    for (int i = 0; i < (int)(SCENE_SCREEN_W * SCENE_SCREEN_H); i++) out[i] = lut[g_compose.screen[i]];
    *out_w = SCENE_SCREEN_W;
    *out_h = SCENE_SCREEN_H;
    *out_wide = 0;
    return 1;
}

// Status bar rows 0 .. top - 1 of a wide frame: stretched around its two
// patterned columns when it has them, else centred on black.
static void compose_status_bar(const uint8_t* ram, uint16_t start, const uint32_t lut[256], uint32_t* out, int w,
                               int top, int left)
{
    // Stretching needs the standard bar height, room beyond the view width and a bar recognised as
    // the HUD layout. Anything else falls back to centring.
    const int stretch = top == (int)SCENE_STATUS_ROWS && w > (int)SCENE_VIEW_W && scene_bar_is_hud_frame(ram, start, left);
    if (stretch) {
        // Start of the 133-column middle piece, roughly centred and kept even so the filler's
        // parity pattern lines up on both sides. With w = 400 this gives 130: columns 0..73 copy
        // source 0..73, 74..129 are filler, 130..262 copy source 74..206, 263..318 are filler and
        // 319..399 copy source 207..287.
        int mid = ((w >> 1) - 70) & ~1;
        // If the centred middle piece would reach the right-hand piece, it is pushed left so that
        // it ends at w - 82, directly before that piece.
        if (w - 81 <= mid + 132) mid = w - 214;
        for (int y = 0; y < top; y++) {
            uint32_t* row = out + y * w;
            // The filler colours are sampled from source columns 72 and 73 of the same row. They
            // alternate by output column parity, with even columns getting c0.
            const uint32_t c0 = lut[scene_vga_px(ram, start, left + 72, y)];
            const uint32_t c1 = lut[scene_vga_px(ram, start, left + 73, y)];
            for (int x = 0; x <= 73; x++) row[x] = lut[scene_vga_px(ram, start, left + x, y)];
            for (int x = 74; x < mid; x++) row[x] = (x & 1) ? c1 : c0;
            for (int x = mid; x <= mid + 132; x++) row[x] = lut[scene_vga_px(ram, start, left + 74 + (x - mid), y)];
            for (int x = mid + 133; x <= w - 82; x++) row[x] = (x & 1) ? c1 : c0;
            for (int x = w - 81; x < w; x++) row[x] = lut[scene_vga_px(ram, start, left + 207 + (x - (w - 81)), y)];
        }
        return;
    }
    // compose_wide calls here only with w at least the view width, so the margin is never
    // negative. Both margins are black.
    const int margin = (w - (int)SCENE_VIEW_W) >> 1;
    for (int y = 0; y < top; y++) {
        uint32_t* row = out + y * w;
        for (int x = 0; x < w; x++) row[x] = 0xFF000000u;
        for (int x = 0; x < (int)SCENE_VIEW_W; x++) row[margin + x] = lut[scene_vga_px(ram, start, left + x, y)];
    }
}

// A message shown below the playfield, re-centred over a darkened strip.
static void compose_message_line(const uint8_t* ram, uint16_t start, const uint32_t lut[256], uint32_t* out, int w,
                                 int top, int bottom)
{
    int lo = -1, hi = -1;
    // Finds the leftmost and rightmost columns of the message rows that hold a visible pixel.
    // Index 0, index 255 and any index whose colour is pure black count as background.
    for (int y = SCENE_MESSAGE_ROW_FIRST; y < (int)(SCENE_MESSAGE_ROW_FIRST + SCENE_MESSAGE_ROW_COUNT); y++)
        for (int x = 0; x < (int)SCENE_SCREEN_W; x++) {
            const uint8_t v = scene_vga_px(ram, start, x, y);
            if (v == 0 || v == 255 || (lut[v] & 0x00FFFFFFu) == 0) continue;
            if (lo < 0 || x < lo) lo = x;
            if (x > hi) hi = x;
        }
    // An empty message line leaves the frame untouched.
    if (lo < 0) return;
    const int span = hi - lo + 1;
    // Output column of the first message pixel, chosen so the span sits centred. E.g. w = 400 with
    // lo = 100 and hi = 219 gives span 120, half 140 and a darkened strip from column 132 to 267.
    const int half = (w - span) / 2;
    const int x0 = half - 8 > 0 ? half - 8 : 0;
    const int x1 = span + half + 8 < w ? span + half + 8 : w;
    // Darkens each channel to 3/10 (200 becomes 60) under the whole strip. This runs from two rows
    // above the message down to the playfield's bottom.
    for (int y = top + 148; y < bottom; y++)
        for (int x = x0; x < x1; x++) {
            const uint32_t p = out[y * w + x];
            const uint32_t r = (p & 0xFF) * 3 / 10, g = ((p >> 8) & 0xFF) * 3 / 10, b = ((p >> 16) & 0xFF) * 3 / 10;
            out[y * w + x] = 0xFF000000u | (b << 16) | (g << 8) | r;
        }
    for (int i = 0; i < (int)SCENE_MESSAGE_ROW_COUNT; i++) {
        // Message rows land from top + 150 onward; any row reaching bottom is cut.
        const int oy = top + 150 + i;
        if (oy >= bottom) break;
        for (int x = lo; x <= hi; x++) {
            const uint8_t v = scene_vga_px(ram, start, x, SCENE_MESSAGE_ROW_FIRST + i);
            // Applies the same background test as the scan, so only message pixels overwrite the
            // darkened strip.
            if (v == 0 || v == 255 || (lut[v] & 0x00FFFFFFu) == 0) continue;
            const int ox = half + (x - lo);
            if (ox < 0 || ox >= w) continue;
            out[oy * w + ox] = lut[v];
        }
    }
}

static int compose_wide(const guest_cpu* cpu, double t, const uint32_t lut[256], uint32_t* out, int max_w, int max_h,
                        int req_w, int* out_w, int* out_h, int* out_wide)
{
    // Makes the width even and caps it by the viewport buffer's capacity and by the caller's
    // maximum.
    int w = req_w & ~1;
    if (w > (int)SCENE_MAX_W) w = SCENE_MAX_W;
    if (w > max_w) w = max_w & ~1;
    const scene_snapshot* curr = scene_shown_curr();
    const int in_level = scene_is_in_level();
    const int in_wait = scene_is_in_gameplay_wait();
    // Status bar height and the playfield's source column on the VGA screen. Snapshot values are
    // used only within 1..40 rows and up to 32 columns; otherwise these defaults hold.
    int top = 32, left = 16;
    if (curr->valid) {
        if (curr->view_y >= 1 && curr->view_y <= 40) top = curr->view_y;
        if (curr->view_x <= 32) left = curr->view_x;
    }
    const int bottom = top + (int)SCENE_VIEW_H;
    // Returning 0 lets scene_compose_rgba fall back to the narrow frame.
    if (max_h < bottom || w < (int)SCENE_VIEW_W) return 0;
    const uint8_t* ram = cpu->ram;
    const uint16_t start = video_get_crtc_start();
    compose_status_bar(ram, start, lut, out, w, top, left);

    const uint16_t fade = scene_var16(ram, SV_FADE);
    // The playfield is blacked out in three cases: no valid snapshot; a level whose wait is not
    // the tilemap kind; or a tilemap level while the fade word is nonzero with its high byte 0.
    const int kind1 = curr->valid && curr->wait_kind == SCENE_WAIT_TILEMAP;
    const int kind2 = curr->valid && curr->wait_kind == SCENE_WAIT_BANDED;
    int black = !curr->valid;
    if (in_level && !kind1) black = 1;
    if (in_level && kind1 && fade != 0 && (fade >> 8) == 0) black = 1;
    // Outside the level loop with no snapshot to draw from (a held layout), or
    // with a banded snapshot the game has not refreshed for too long: the
    // game's own playfield, centred.
    const int own_playfield = !in_level && !in_wait && (!curr->valid || (kind2 && scene_banded_snapshot_stale(ram)));
    uint32_t* field = out + top * w;
    if (own_playfield) {
        const int margin = (w - (int)SCENE_VIEW_W) >> 1;
        for (int y = 0; y < (int)SCENE_VIEW_H; y++) {
            uint32_t* row = field + y * w;
            for (int x = 0; x < w; x++) row[x] = 0xFF000000u;
            for (int x = 0; x < (int)SCENE_VIEW_W; x++)
                row[margin + x] = lut[scene_vga_px(ram, start, left + x, top + y)];
        }
    } else if (black) {
        for (int i = 0; i < w * (int)SCENE_VIEW_H; i++) field[i] = 0xFF000000u;
    } else {
        // Drawing from a valid snapshot: blended only while the wait allows it.
        const double tt = scene_can_interpolate() && !scene_is_overlay_active(cpu) ? t : 1.0;
        // Renders at width w, so vp_buf rows have stride w here.
        scene_render_viewport(cpu, scene_shown_prev(), curr, tt, g_compose.vp_buf, w, SCENE_VIEW_H);
        // Ordered-dither fade using an 8x8 byte pattern in guest memory. Pixel (x, y) is shown
        // when its pattern byte at (y & 7) * 8 + (x & 7) is at most the fade's high byte. With
        // threshold 0x40, a byte of 0x30 shows the pixel and 0x50 blacks it; threshold 0 hides
        // every pixel.
        if (kind1 && fade != 0) {
            const uint8_t threshold = (uint8_t)(fade >> 8);
            const uint16_t pseg = scene_var16(ram, SV_FADE_PATTERN_SEG);
            const uint16_t poff = scene_var16(ram, SV_FADE_PATTERN_OFF);
            uint8_t shown[64];
            for (int i = 0; i < 64; i++)
                shown[i] = threshold != 0 && ram[guest_linear(pseg, (uint16_t)(poff + i))] <= threshold;
            for (int y = 0; y < (int)SCENE_VIEW_H; y++)
                for (int x = 0; x < w; x++)
                    field[y * w + x] = shown[(y & 7) * 8 + (x & 7)] ? lut[g_compose.vp_buf[y * w + x]] : 0xFF000000u;
        } else {
            for (int i = 0; i < w * (int)SCENE_VIEW_H; i++) field[i] = lut[g_compose.vp_buf[i]];
        }
    }
    // The message or prompt line below the playfield, carried into the frame
    // (the held layout shows it too).
    if (kind1 || kind2 || own_playfield) compose_message_line(ram, start, lut, out, w, top, bottom);
    *out_w = w;
    *out_h = bottom;
    *out_wide = 1;
    return 1;
}

// Tries the wide frame first when the requested width exceeds the view and the scene allows
// widescreen; if that path declines, the 4:3 frame is attempted. Returns 1 with out_w, out_h and
// out_wide set, or 0 when neither path composed a frame. out needs room for max_w * max_h pixels.
int scene_compose_rgba(const guest_cpu* cpu, double t, const uint8_t* palette, uint32_t* out, int max_w, int max_h,
                       int req_w, int* out_w, int* out_h, int* out_wide)
{
    if (!cpu || !out || !out_w || !out_h || !out_wide) return 0;
    if (!cpu->ram || !palette) return 0;
    uint32_t lut[256];
    // The lookup table is rebuilt from the palette on every call, so palette changes show on the
    // next frame.
    build_lut(palette, lut);
    if (req_w > (int)SCENE_VIEW_W && scene_can_widescreen(cpu) &&
        compose_wide(cpu, t, lut, out, max_w, max_h, req_w, out_w, out_h, out_wide))
        return 1;
    return compose_narrow(cpu, t, lut, out, max_w, max_h, out_w, out_h, out_wide);
}

