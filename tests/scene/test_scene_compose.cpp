// The composer (narrow and wide frames, status bar, fade, message line) and
// the verification counters.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "scene/scene_draw.h"
#include "tests/scene/scene_fixture.h"
#include "video/vga.h"

namespace {

uint32_t rgba(const scene_fixture* f, uint8_t c)
{
    const uint8_t* p = f->palette + c * 3;
    return 0xFF000000u | ((uint32_t)p[2] << 16) | ((uint32_t)p[1] << 8) | p[0];
}

struct frame_out {
    std::vector<uint32_t> px = std::vector<uint32_t>(576 * 200, 0x12345678u);
    int w = 0, h = 0, wide = -1;
};

int compose(scene_fixture* f, double t, int req_w, frame_out* o, int max_w = 576, int max_h = 200)
{
    return scene_compose_rgba(&f->cpu, t, f->palette, o->px.data(), max_w, max_h, req_w, &o->w, &o->h, &o->wide);
}

void level_frame(scene_fixture* f, uint16_t theme = 0)
{
    scene_init(0, 0);
    fx_init(f);
    fx_build_level(f, theme);
    scene_on_level_enter();
    fx_push_level_sprites(f);
    scene_on_gameplay_wait_enter(&f->cpu, 1);
}

// The playfield as the renderer draws it at width w, through the palette.
std::vector<uint32_t> playfield(scene_fixture* f, int w, double t = 1.0)
{
    std::vector<uint8_t> buf((size_t)w * 160);
    scene_render_viewport(&f->cpu, scene_get_prev(), scene_get_curr(), t, buf.data(), w, 160);
    std::vector<uint32_t> out(buf.size());
    for (size_t i = 0; i < buf.size(); i++) out[i] = rgba(f, buf[i]);
    return out;
}

}  // namespace

TEST(SceneCompose, NarrowFramePastesThePlayfield)
{
    struct {
        uint16_t view_x, view_y;
    } cases[] = {{16, 32}, {100, 150}, {0, 0}};
    for (const auto& c : cases) {
        scene_fixture f;
        scene_init(0, 0);
        fx_init(&f);
        fx_build_level(&f, 0);
        fx_var(&f, SV_VIEW_X, c.view_x);
        fx_var(&f, SV_VIEW_Y, c.view_y);
        for (int x = 0; x < 320; x++) fx_vga(&f, x, 199, (uint8_t)(x & 0xFF));  // border content
        scene_on_level_enter();
        fx_push_level_sprites(&f);
        scene_on_gameplay_wait_enter(&f.cpu, 1);
        frame_out o;
        ASSERT_EQ(compose(&f, 1.0, 288, &o), 1);
        EXPECT_EQ(o.w, 320);
        EXPECT_EQ(o.h, 200);
        EXPECT_EQ(o.wide, 0);
        const std::vector<uint32_t> field = playfield(&f, 288);
        int bad = 0;
        for (int y = 0; y < 200; y++)
            for (int x = 0; x < 320; x++) {
                const int fx = x - c.view_x, fy = y - c.view_y;
                const bool inside = fx >= 0 && fx < 288 && fy >= 0 && fy < 160;
                const uint32_t want = inside ? field[(size_t)(fy * 288 + fx)] : rgba(&f, fx_vga_get(&f, x, y));
                bad += o.px[(size_t)(y * 320 + x)] != want;
            }
        EXPECT_EQ(bad, 0) << c.view_x << "," << c.view_y;
        fx_write_png32("compose_narrow_" + std::to_string(c.view_x) + "_" + std::to_string(c.view_y) + ".png",
                       o.px.data(), 320, 200, 2);
    }
}

TEST(SceneCompose, ScreenReadFromTheDisplayStart)
{
    for (uint16_t start : {0x0000, 0x1234, 0xFF00}) {
        scene_fixture f;
        level_frame(&f);
        for (uint32_t i = 0; i < 0x10000; i++) f.ram[0xA0000 + i] = (uint8_t)(i * 7 + (i >> 8));
        vga_init();
        video_crtc_index(0x0C);
        video_crtc_data((uint8_t)(start >> 8));
        video_crtc_index(0x0D);
        video_crtc_data((uint8_t)start);
        ASSERT_EQ(video_get_crtc_start(), start);
        frame_out o;
        ASSERT_EQ(compose(&f, 1.0, 288, &o), 1);
        int bad = 0;
        for (int y = 0; y < 200; y++)
            for (int x = 0; x < 320; x++) {
                if (x >= 16 && x < 304 && y >= 32 && y < 192) continue;
                bad += o.px[(size_t)(y * 320 + x)] != rgba(&f, f.ram[0xA0000 + ((start + y * 320 + x) & 0xFFFF)]);
            }
        EXPECT_EQ(bad, 0) << start;
        // Rows 192..199 of the displayed screen decide the overlay.
        for (uint32_t i = 0; i < 0x10000; i++) f.ram[0xA0000 + i] = 0;
        EXPECT_EQ(scene_is_overlay_active(&f.cpu), 0);
        f.ram[0xA0000 + ((start + 199 * 320 + 319) & 0xFFFF)] = 7;
        EXPECT_EQ(scene_is_overlay_active(&f.cpu), 1) << start;
        f.ram[0xA0000 + ((start + 199 * 320 + 319) & 0xFFFF)] = 0;
        f.ram[0xA0000 + ((start + 191 * 320 + 319) & 0xFFFF)] = 7;
        EXPECT_EQ(scene_is_overlay_active(&f.cpu), 0) << start;
        vga_init();
    }
}

TEST(SceneCompose, NarrowFrameRefusals)
{
    struct {
        const char* what;
        int exit_wait;
        uint16_t pause;
        int max_w, max_h;
        int want;
    } cases[] = {
        {"in the wait", 0, 0, 576, 200, 1},
        {"after the wait", 1, 0, 576, 200, 0},
        {"paused at capture", 0, 1, 576, 200, 0},
        {"destination too narrow", 0, 0, 319, 200, 0},
        {"destination too low", 0, 0, 576, 199, 0},
    };
    for (const auto& c : cases) {
        scene_fixture f;
        scene_init(0, 0);
        fx_init(&f);
        fx_build_level(&f, 0);
        fx_var(&f, SV_PAUSE, c.pause);
        scene_on_gameplay_wait_enter(&f.cpu, 1);
        if (c.exit_wait) scene_on_gameplay_wait_exit();
        frame_out o;
        EXPECT_EQ(compose(&f, 1.0, 288, &o, c.max_w, c.max_h), c.want) << c.what;
    }
    // No snapshot at all.
    scene_fixture f;
    scene_init(0, 0);
    fx_init(&f);
    frame_out o;
    EXPECT_EQ(compose(&f, 1.0, 288, &o), 0);
}

TEST(SceneCompose, WideStatusBarStretch)
{
    for (int w : {290, 410, 538, 576}) {
        scene_fixture f;
        level_frame(&f);
        frame_out o;
        ASSERT_EQ(compose(&f, 1.0, w + 1, &o), 1) << w;  // odd requests round down to even
        EXPECT_EQ(o.w, w);
        EXPECT_EQ(o.h, 192);
        EXPECT_EQ(o.wide, 1);
        const int mid = ((w >> 1) - 70) & ~1;  // 74 at 290
        int bad = 0;
        for (int y = 0; y < 32; y++) {
            const uint32_t c0 = rgba(&f, fx_vga_get(&f, 88, y)), c1 = rgba(&f, fx_vga_get(&f, 89, y));
            for (int x = 0; x < w; x++) {
                uint32_t want;
                if (x < 74) want = rgba(&f, fx_vga_get(&f, 16 + x, y));
                else if (x < mid) want = (x & 1) ? c1 : c0;
                else if (x <= mid + 132) want = rgba(&f, fx_vga_get(&f, 16 + 74 + x - mid, y));
                else if (x <= w - 82) want = (x & 1) ? c1 : c0;
                else want = rgba(&f, fx_vga_get(&f, 16 + 207 + x - (w - 81), y));
                bad += o.px[(size_t)(y * w + x)] != want;
            }
        }
        EXPECT_EQ(bad, 0) << w;
        if (w == 290) {
            // The second pattern fill is columns 207 and 208 only.
            EXPECT_EQ(o.px[10 * 290 + 207], rgba(&f, fx_vga_get(&f, 89, 10)));
            EXPECT_EQ(o.px[10 * 290 + 209], rgba(&f, fx_vga_get(&f, 16 + 207, 10)));
            EXPECT_EQ(o.px[10 * 290 + 206], rgba(&f, fx_vga_get(&f, 16 + 206, 10)));
        }
        const std::vector<uint32_t> field = playfield(&f, w);
        EXPECT_EQ(memcmp(o.px.data() + 32 * w, field.data(), field.size() * 4), 0) << w;
        fx_write_png32("compose_wide_" + std::to_string(w) + ".png", o.px.data(), w, o.h, 2);
    }
}

TEST(SceneCompose, WideStatusBarCentredAndPlacement)
{
    struct {
        const char* what;
        uint16_t view_x, view_y;
        int break_pattern;
        int top, left, stretch;
    } cases[] = {
        {"pattern broken: centred", 16, 32, 1, 32, 16, 0},
        {"view_y 50: assume 32", 16, 50, 0, 32, 16, 1},
        {"view_x 40: assume 16", 40, 32, 0, 32, 16, 1},
        {"view 8, 20: taken, centred at top 20", 8, 20, 0, 20, 8, 0},
    };
    for (const auto& c : cases) {
        scene_fixture f;
        scene_init(0, 0);
        fx_init(&f);
        fx_build_level(&f, 0);
        fx_var(&f, SV_VIEW_X, c.view_x);
        fx_var(&f, SV_VIEW_Y, c.view_y);
        if (c.break_pattern) fx_vga(&f, 89, 17, 78);
        scene_on_level_enter();
        scene_on_gameplay_wait_enter(&f.cpu, 1);
        frame_out o;
        ASSERT_EQ(compose(&f, 1.0, 410, &o), 1) << c.what;
        EXPECT_EQ(o.h, c.top + 160) << c.what;
        const int m = (410 - 288) / 2;
        if (c.stretch) {
            EXPECT_EQ(o.px[5 * 410 + 0], rgba(&f, fx_vga_get(&f, c.left, 5))) << c.what;
            EXPECT_EQ(o.px[5 * 410 + 409], rgba(&f, fx_vga_get(&f, c.left + 287, 5))) << c.what;
            continue;
        }
        int bad = 0;
        for (int y = 0; y < c.top; y++)
            for (int x = 0; x < 410; x++) {
                const uint32_t want = (x >= m && x < m + 288) ? rgba(&f, fx_vga_get(&f, c.left + x - m, y)) : 0xFF000000u;
                bad += o.px[(size_t)(y * 410 + x)] != want;
            }
        EXPECT_EQ(bad, 0) << c.what;
    }
    // Too low a destination for the playfield falls back to the narrow frame.
    scene_fixture f;
    level_frame(&f);
    frame_out o;
    ASSERT_EQ(compose(&f, 1.0, 410, &o, 576, 191), 0) << "and the narrow frame needs 200 rows";
    ASSERT_EQ(compose(&f, 1.0, 410, &o, 301, 200), 1);
    EXPECT_EQ(o.w, 300) << "limited to the destination, rounded down to even";
    EXPECT_EQ(o.wide, 1);
}

TEST(SceneCompose, WidePlayfieldBlackAndFade)
{
    // Level loop before the first capture: stretched bar over black.
    {
        scene_fixture f;
        scene_init(0, 0);
        fx_init(&f);
        fx_build_level(&f, 0);
        scene_on_level_enter();
        frame_out o;
        ASSERT_EQ(compose(&f, 1.0, 410, &o), 1);
        EXPECT_EQ(o.h, 192);
        int lit = 0;
        for (int i = 32 * 410; i < 192 * 410; i++) lit += o.px[(size_t)i] != 0xFF000000u;
        EXPECT_EQ(lit, 0);
        EXPECT_EQ(o.px[5 * 410 + 0], rgba(&f, fx_vga_get(&f, 16, 5)));
        fx_write_png32("compose_wide_no_capture.png", o.px.data(), 410, 192, 2);
    }
    struct {
        uint16_t fade;
        const char* name;
    } fades[] = {{0x0080, "fade_0080"}, {0x4001, "fade_4001"}, {0xFF02, "fade_ff02"}};
    for (const auto& c : fades) {
        scene_fixture f;
        scene_init(0, 0);
        fx_init(&f);
        fx_build_level(&f, 0);
        fx_var(&f, SV_FADE, c.fade);
        scene_on_level_enter();
        fx_push_level_sprites(&f);
        scene_on_gameplay_wait_enter(&f.cpu, 1);
        frame_out o;
        ASSERT_EQ(compose(&f, 0.3, 410, &o), 1);
        const std::vector<uint32_t> field = playfield(&f, 410);
        const int threshold = c.fade >> 8;
        int bad = 0, shown = 0;
        for (int y = 0; y < 160; y++)
            for (int x = 0; x < 410; x++) {
                const uint8_t pat = f.ram[FX_FADE * 16u + 0x10u + (uint32_t)((y & 7) * 8 + (x & 7))];
                const bool show = threshold != 0 && pat <= threshold;
                shown += show;
                bad += o.px[(size_t)((32 + y) * 410 + x)] != (show ? field[(size_t)(y * 410 + x)] : 0xFF000000u);
            }
        EXPECT_EQ(bad, 0) << c.name;
        if (c.fade == 0x0080) {
            EXPECT_EQ(shown, 0);
        } else if (c.fade == 0xFF02) {
            EXPECT_EQ(shown, 410 * 160);
        } else {
            EXPECT_GT(shown, 0);
            EXPECT_LT(shown, 410 * 160 / 2);
        }
        fx_write_png32("compose_" + std::string(c.name) + ".png", o.px.data(), 410, 192, 2);
    }
}

TEST(SceneCompose, WideBlendFactorRules)
{
    // Two frames with the camera moving: the wide frame uses t inside the
    // wait, 1 after it and 1 under an overlay.
    scene_fixture f;
    level_frame(&f);
    fx_var(&f, SV_CAM_X, 170);
    fx_push_level_sprites(&f);
    scene_on_gameplay_wait_enter(&f.cpu, 1);
    const std::vector<uint32_t> at_half = playfield(&f, 410, 0.5), at_one = playfield(&f, 410, 1.0);
    ASSERT_NE(at_half, at_one);
    frame_out o;
    ASSERT_EQ(compose(&f, 0.5, 410, &o), 1);
    EXPECT_EQ(memcmp(o.px.data() + 32 * 410, at_half.data(), at_half.size() * 4), 0);
    fx_vga(&f, 50, 196, 7);  // overlay: t forced to 1
    ASSERT_EQ(compose(&f, 0.5, 410, &o), 1);
    EXPECT_EQ(memcmp(o.px.data() + 32 * 410, at_one.data(), 32 * 410 * 4), 0);
    fx_vga(&f, 50, 196, 0);
    scene_on_gameplay_wait_exit();
    ASSERT_EQ(compose(&f, 0.5, 410, &o), 1);
    EXPECT_EQ(memcmp(o.px.data() + 32 * 410, at_one.data(), at_one.size() * 4), 0);
}

TEST(SceneCompose, MessageLine)
{
    struct {
        const char* what;
        std::vector<uint8_t> colours;  // written to columns 100.. of rows 193..197
        int black_entry;               // palette entry made black, -1 none
        bool shown;
    } cases[] = {
        {"text", {33, 34, 0, 35, 36, 255, 37}, -1, true},
        {"only 0, 255 and black", {0, 255, 200, 0}, 200, false},
    };
    for (const auto& c : cases) {
        scene_fixture f;
        level_frame(&f);
        if (c.black_entry >= 0) memset(f.palette + c.black_entry * 3, 0, 3);
        frame_out plain;
        ASSERT_EQ(compose(&f, 1.0, 410, &plain), 1);
        for (int y = 193; y <= 197; y++)
            for (size_t i = 0; i < c.colours.size(); i++) fx_vga(&f, 100 + (int)i, y, c.colours[i]);
        frame_out o;
        ASSERT_EQ(compose(&f, 1.0, 410, &o), 1);
        fx_write_png32("compose_message_" + std::to_string(c.shown) + ".png", o.px.data(), 410, 192, 2);
        if (!c.shown) {
            EXPECT_EQ(o.px, plain.px) << c.what;
            continue;
        }
        // lo 100, hi 106: span 7, half (410 - 7) / 2 = 201.
        const int half = 201, span = 7;
        int bad = 0;
        for (int y = 0; y < 192; y++)
            for (int x = 0; x < 410; x++) {
                uint32_t want = plain.px[(size_t)(y * 410 + x)];
                if (y >= 32 + 148 && x >= half - 8 && x < half + span + 8) {
                    const uint32_t r = (want & 0xFF) * 3 / 10, g = ((want >> 8) & 0xFF) * 3 / 10,
                                   b = ((want >> 16) & 0xFF) * 3 / 10;
                    want = 0xFF000000u | (b << 16) | (g << 8) | r;
                }
                const int vy = y - (32 + 150) + 192;
                if (vy >= 193 && vy <= 197 && x >= half && x < half + span) {
                    const uint8_t v = c.colours[(size_t)(x - half)];
                    if (v != 0 && v != 255) want = rgba(&f, v);
                }
                bad += o.px[(size_t)(y * 410 + x)] != want;
            }
        EXPECT_EQ(bad, 0) << c.what;
    }
}

// ---- the wide layout between waits and after the level loop --------------------------------------------

namespace {

// A banded-mode screen outside the level loop: bands, the level's sprites,
// the player, the fixture's status bar and a prompt below the playfield.
void banded_frame(scene_fixture* f)
{
    scene_init(0, 0);
    fx_init(f);
    fx_build_level(f, 0);
    fx_build_banded(f, 0x21, 3);
    fx_var(f, SV_FG_MAP_SEG, 0);
    fx_var(f, SV_FG_TILES_SEG, 0);
    fx_var(f, SV_REFRESH_COUNT, 300);
    fx_push_level_sprites(f);
    scene_on_gameplay_wait_enter(&f->cpu, 2);
}

void prompt_line(scene_fixture* f)
{
    for (int y = 193; y <= 197; y++)
        for (int x = 120; x < 180; x++) fx_vga(f, x, y, (uint8_t)(x % 3 == 0 ? 0 : 33 + (x + y) % 4));
}

// Pixels of the frame that differ from `want` in rows ya .. yb - 1.
int diff_rows(const frame_out& o, const std::vector<uint32_t>& want, int w, int ya, int yb)
{
    int bad = 0;
    for (int y = ya; y < yb; y++)
        for (int x = 0; x < w; x++) bad += o.px[(size_t)(y * w + x)] != want[(size_t)(y * w + x)];
    return bad;
}

}  // namespace

// Between two banded waits (the game computing its next frame) the frame
// stays wide and shows the last banded snapshot; a status bar replaced by
// another screen ends that at once.
TEST(SceneCompose, BandedFrameStaysWideBetweenWaits)
{
    scene_fixture f;
    banded_frame(&f);
    frame_out in_wait;
    ASSERT_EQ(compose(&f, 1.0, 410, &in_wait), 1);
    ASSERT_EQ(in_wait.wide, 1);
    scene_on_gameplay_wait_exit();
    fx_var(&f, SV_REFRESH_COUNT, 302);  // two refresh ticks into the next game frame
    EXPECT_EQ(scene_can_widescreen(&f.cpu), 1);
    frame_out between;
    ASSERT_EQ(compose(&f, 0.3, 410, &between), 1);
    fx_write_png32("compose_banded_between_waits.png", between.px.data(), between.w, between.h);
    EXPECT_EQ(between.wide, 1);
    EXPECT_EQ(between.w, 410);
    EXPECT_EQ(between.h, 192);
    EXPECT_EQ(diff_rows(between, in_wait.px, 410, 0, 192), 0) << "the snapshot as at the end of its wait";
    // a changed score digit is still the same screen
    for (int y = 10; y < 18; y++)
        for (int x = 200; x < 208; x++) fx_vga(&f, x, y, 3);
    EXPECT_EQ(scene_can_widescreen(&f.cpu), 1);
    // another screen drawn over the status bar: the game's own picture
    for (int y = 0; y < 32; y++)
        for (int x = 0; x < 320; x++) fx_vga(&f, x, y, (uint8_t)(y == 5 ? 9 : 0));
    EXPECT_EQ(scene_can_widescreen(&f.cpu), 0);
    frame_out o;
    EXPECT_EQ(compose(&f, 1.0, 410, &o), 0);
}

// A banded snapshot the game has not come back to for half a second (35
// refresh ticks) gives way to the game's own playfield, centred (the frame
// stays wide while the status bar stays).  Fewer ticks away, as a loaded
// host runs them in bursts while the game draws its next frame, still draw
// the snapshot.
TEST(SceneCompose, StaleBandedSnapshotShowsTheGamesOwnPlayfield)
{
    scene_fixture f;
    banded_frame(&f);
    scene_on_gameplay_wait_exit();
    for (int y = 32; y < 192; y++)
        for (int x = 0; x < 320; x++) fx_vga(&f, x, y, (uint8_t)(100 + (x + 2 * y) % 50));
    frame_out fresh_frame;
    fx_var(&f, SV_REFRESH_COUNT, 335);
    ASSERT_EQ(compose(&f, 1.0, 410, &fresh_frame), 1);
    fx_var(&f, SV_REFRESH_COUNT, 336);
    frame_out stale;
    ASSERT_EQ(compose(&f, 1.0, 410, &stale), 1);
    EXPECT_EQ(stale.wide, 1);
    fx_write_png32("compose_banded_stale.png", stale.px.data(), stale.w, stale.h);
    const int m = (410 - 288) / 2;
    int bad = 0, differs = 0;
    for (int y = 32; y < 192; y++)
        for (int x = 0; x < 410; x++) {
            const uint32_t want = (x >= m && x < m + 288) ? rgba(&f, fx_vga_get(&f, 16 + x - m, y)) : 0xFF000000u;
            bad += stale.px[(size_t)(y * 410 + x)] != want;
            differs += fresh_frame.px[(size_t)(y * 410 + x)] != want;
        }
    EXPECT_EQ(bad, 0);
    EXPECT_GT(differs, 1000) << "35 ticks away still draws the snapshot";
    EXPECT_EQ(diff_rows(stale, fresh_frame.px, 410, 0, 32), 0) << "the same status bar";
}

// The prompt below a banded screen's playfield is carried into the wide
// frame as the tilemap mode's message line is, in the wait and between waits.
TEST(SceneCompose, BandedPromptLine)
{
    scene_fixture f;
    banded_frame(&f);
    frame_out plain;
    ASSERT_EQ(compose(&f, 1.0, 410, &plain), 1);
    prompt_line(&f);
    for (int between = 0; between < 2; between++) {
        SCOPED_TRACE(between);
        if (between) scene_on_gameplay_wait_exit();
        frame_out o;
        ASSERT_EQ(compose(&f, 1.0, 410, &o), 1);
        ASSERT_EQ(o.wide, 1);
        if (!between) fx_write_png32("compose_banded_prompt.png", o.px.data(), o.w, o.h);
        // columns 121 .. 179 hold the prompt (120 is colour 0): span 59,
        // half (410 - 59) / 2 = 175
        const int lo = 121, span = 59, half = (410 - span) / 2;
        int shown = 0, bad = 0;
        for (int y = 193; y <= 197; y++)
            for (int x = lo; x < lo + span; x++) {
                const uint8_t v = fx_vga_get(&f, x, y);
                const uint32_t got = o.px[(size_t)((32 + 150 + y - 192) * 410 + half + x - lo)];
                if (v == 0) continue;
                shown += got == rgba(&f, v);
                bad += got != rgba(&f, v);
            }
        EXPECT_GT(shown, 150);
        EXPECT_EQ(bad, 0);
        EXPECT_EQ(diff_rows(o, plain.px, 410, 0, 32 + 148), 0) << "nothing above the darkened strip changes";
    }
}

// Out of the level loop (a respawn re-enters it at once) the level's layout
// stays wide while its status bar is up: the game's own playfield, centred,
// with the message line; a new screen ends it.
TEST(SceneCompose, LayoutHeldAfterALevelExit)
{
    scene_fixture f;
    level_frame(&f);
    frame_out level;
    ASSERT_EQ(compose(&f, 1.0, 410, &level), 1);
    scene_on_gameplay_wait_exit();
    scene_on_level_exit();
    for (int y = 32; y < 192; y++)
        for (int x = 0; x < 320; x++) fx_vga(&f, x, y, (uint8_t)((x / 8 + y / 8) % 2 ? 0 : 60));
    prompt_line(&f);
    // the lives digit of the status bar changes on the way
    for (int y = 10; y < 18; y++)
        for (int x = 250; x < 258; x++) fx_vga(&f, x, y, 5);
    EXPECT_EQ(scene_can_widescreen(&f.cpu), 1);
    frame_out held;
    ASSERT_EQ(compose(&f, 1.0, 410, &held), 1);
    fx_write_png32("compose_held_after_exit.png", held.px.data(), held.w, held.h);
    EXPECT_EQ(held.wide, 1);
    EXPECT_EQ(held.h, 192);
    const int m = (410 - 288) / 2;
    int bad = 0;
    for (int y = 32; y < 32 + 148; y++)
        for (int x = 0; x < 410; x++) {
            const uint32_t want = (x >= m && x < m + 288) ? rgba(&f, fx_vga_get(&f, 16 + x - m, y)) : 0xFF000000u;
            bad += held.px[(size_t)(y * 410 + x)] != want;
        }
    EXPECT_EQ(bad, 0);
    const uint32_t prompt_px = held.px[(size_t)((32 + 151) * 410 + (410 - 59) / 2 + 1)];
    EXPECT_EQ(prompt_px, rgba(&f, fx_vga_get(&f, 122, 193))) << "the message line";
    // entering the level loop again: its own rules (black until the first capture)
    scene_on_level_enter();
    EXPECT_EQ(scene_can_widescreen(&f.cpu), 1);
    scene_on_level_exit();
    // a title screen instead: the game's own picture
    for (int y = 0; y < 200; y++)
        for (int x = 0; x < 320; x++) fx_vga(&f, x, y, (uint8_t)(y < 100 ? 0 : 7));
    EXPECT_EQ(scene_can_widescreen(&f.cpu), 0);
    frame_out o;
    EXPECT_EQ(compose(&f, 1.0, 410, &o), 0);
}

namespace {

// A status bar like the game's: one colour inside a frame, the two
// patterned columns, and its text and gauge (detail) in blocks.
void bar_with_text(scene_fixture* f, bool text)
{
    for (int y = 0; y < 32; y++)
        for (int x = 16; x < 304; x++) {
            uint8_t v = (y < 2 || y > 29 || x < 18 || x > 301) ? 3 : 15;
            // the text is less than a quarter of the bar: only its loss,
            // not the count of changed pixels, tells the bars apart
            if (text && y >= 12 && y < 20 && ((x >= 22 && x < 62) || (x >= 104 && x < 170) || (x >= 230 && x < 290)))
                v = (uint8_t)(9 + (x + y) % 3);
            fx_vga(f, x, y, v);
        }
}

}  // namespace

// The level's layout held after a level exit ends when the level's bar
// loses its text (a menu drawing the same empty frame), and for good: the
// frame alone coming back later is no reason to be wide again.
TEST(SceneCompose, LayoutHeldEndsWhenTheLevelsBarLosesItsText)
{
    scene_fixture f;
    scene_init(0, 0);
    fx_init(&f);
    fx_build_level(&f, 0);
    bar_with_text(&f, true);
    scene_on_level_enter();
    fx_push_level_sprites(&f);
    scene_on_gameplay_wait_enter(&f.cpu, 1);
    scene_on_gameplay_wait_exit();
    scene_on_level_exit();
    EXPECT_EQ(scene_can_widescreen(&f.cpu), 1) << "the level's bar: held";
    // the score changes: still the level's bar
    for (int y = 12; y < 20; y++)
        for (int x = 280; x < 296; x++) fx_vga(&f, x, y, 15);
    EXPECT_EQ(scene_can_widescreen(&f.cpu), 1);
    // a menu: the same frame, no text
    bar_with_text(&f, false);
    EXPECT_EQ(scene_can_widescreen(&f.cpu), 0);
    frame_out o;
    EXPECT_EQ(compose(&f, 1.0, 410, &o), 0) << "the game's own picture, 4:3";
    bar_with_text(&f, true);
    EXPECT_EQ(scene_can_widescreen(&f.cpu), 0) << "the hold ended for good";
}

// Before the first wait of a screen with the game's status-bar frame (the
// flying screen just drawn) there is nothing to draw it wide from: the
// scheduler is told to hold its presents.  Not in the level loop, not in a
// wait, not without widescreen, not without the frame.
TEST(SceneCompose, WideFramePendingBeforeTheFirstWait)
{
    scene_fixture f;
    scene_init(0, 0);
    fx_init(&f);
    fx_build_level(&f, 0);
    fx_var(&f, SV_FG_MAP_SEG, 0);
    scene_set_widescreen_width(410);
    EXPECT_EQ(scene_wide_frame_pending(&f.cpu), 1);
    scene_set_widescreen_width(288);
    EXPECT_EQ(scene_wide_frame_pending(&f.cpu), 0) << "widescreen off";
    scene_set_widescreen_width(410);
    fx_push_level_sprites(&f);
    scene_on_gameplay_wait_enter(&f.cpu, 2);
    EXPECT_EQ(scene_wide_frame_pending(&f.cpu), 0) << "in the wait: drawn wide";
    scene_on_gameplay_wait_exit();
    EXPECT_EQ(scene_wide_frame_pending(&f.cpu), 0) << "between waits: the snapshot";
    scene_init(0, 0);
    scene_set_widescreen_width(410);
    scene_on_level_enter();
    EXPECT_EQ(scene_wide_frame_pending(&f.cpu), 0) << "the level loop has its own rules";
    scene_init(0, 0);
    scene_set_widescreen_width(410);
    for (int y = 0; y < 32; y++)
        for (int x = 0; x < 320; x++) fx_vga(&f, x, y, 0);
    EXPECT_EQ(scene_wide_frame_pending(&f.cpu), 0) << "no status-bar frame: a screen of its own";
    scene_set_widescreen_width(288);
}

// ---- verification -----------------------------------------------------------------------------------

namespace {

// The game's own pictures for frames with the camera at each of cams: the
// reference drawing of each frame, captured in a run without verification.
std::vector<std::vector<uint8_t>> game_pictures(scene_fixture* f, const std::vector<int16_t>& cams)
{
    scene_init(0, 0);
    scene_on_level_enter();
    std::vector<std::vector<uint8_t>> pics;
    for (int16_t cam : cams) {
        fx_var(f, SV_CAM_X, (uint16_t)cam);
        fx_push_level_sprites(f);
        scene_on_gameplay_wait_enter(&f->cpu, 1);
        scene_on_gameplay_wait_exit();
        const scene_snapshot* s = scene_get_curr();
        std::vector<uint8_t> buf(288 * 160);
        const ref_view v = ref_view_of(s, 288);
        ref_draw(f, s, &v, nullptr, nullptr, buf.data(), 288, 160);
        pics.push_back(buf);
    }
    return pics;
}

// Plays the frames with verification on; the game has drawn its picture
// (spoilt in one pixel for the frames in `spoil`) before each wait.
std::string play_verified(scene_fixture* f, const std::vector<int16_t>& cams,
                          const std::vector<std::vector<uint8_t>>& pics, const std::vector<int>& spoil)
{
    scene_init(1, 0);
    scene_on_level_enter();
    testing::internal::CaptureStderr();
    for (size_t i = 0; i < cams.size(); i++) {
        fx_var(f, SV_CAM_X, (uint16_t)cams[i]);
        memcpy(f->ram.data() + FX_PLAYFIELD * 16u, pics[i].data(), pics[i].size());
        if (std::find(spoil.begin(), spoil.end(), (int)i) != spoil.end()) f->ram[FX_PLAYFIELD * 16u + 288u * 7u + 5u] ^= 0x5A;
        fx_push_level_sprites(f);
        scene_on_gameplay_wait_enter(&f->cpu, 1);
        scene_on_gameplay_wait_exit();
    }
    return testing::internal::GetCapturedStderr();
}

int count_lines(const std::string& text, const char* tag)
{
    int n = 0;
    for (size_t p = text.find(tag); p != std::string::npos; p = text.find(tag, p + 1)) n++;
    return n;
}

}  // namespace

TEST(SceneVerify, PixelCheckCountsAndLines)
{
    scene_fixture f;
    fx_init(&f);
    fx_build_level(&f, 0);
    const std::vector<int16_t> cams = {150, 152, 154, 156, 158, 160, 162, 164, 166, 168, 170, 172, 174, 176};
    const auto pics = game_pictures(&f, cams);
    struct {
        std::vector<int> spoil;
        int lines;
    } cases[] = {{{}, 0}, {{2}, 1}, {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, 8}};
    for (const auto& c : cases) {
        const std::string err = play_verified(&f, cams, pics, c.spoil);
        scene_verify_counters v;
        scene_get_verify_counters(&v);
        EXPECT_EQ(v.frames, cams.size());
        EXPECT_EQ(v.mismatch_frames, c.spoil.size());
        EXPECT_EQ(v.mismatch_pixels, c.spoil.size()) << "one pixel per spoilt frame";
        EXPECT_EQ(count_lines(err, "VERIFY_MISMATCH"), c.lines) << err;
        EXPECT_EQ(v.mid_candidates, cams.size() - 1) << "the camera moves 2 pixels a frame";
        EXPECT_EQ(v.mid_distinct, cams.size() - 1);
        if (c.spoil.size() == 1) {
            char want[200];
            snprintf(want, sizeof want,
                     "VERIFY_MISMATCH frame=2 lvl=3 theme=0 cam=(154,20) px=(37,5) at (5,7): got=0x%02X orig=0x%02X\n",
                     pics[2][288 * 7 + 5], pics[2][288 * 7 + 5] ^ 0x5A);
            EXPECT_EQ(err, want);
        }
        EXPECT_EQ(scene_verify_ok(), 0) << "too few frames, whatever else";
    }
}

TEST(SceneVerify, Verdict)
{
    scene_fixture f;
    fx_init(&f);
    fx_build_level(&f, 0);
    // 230 frames, 2 pixels a frame, jumping back (a break in the history)
    // every 100 frames.
    std::vector<int16_t> cams;
    for (int i = 0; i < 230; i++) cams.push_back((int16_t)(40 + (i % 100) * 2));
    const auto pics = game_pictures(&f, cams);
    struct {
        std::vector<int> spoil;
        int ok;
    } cases[] = {{{}, 1}, {{200}, 0}};
    for (const auto& c : cases) {
        play_verified(&f, cams, pics, c.spoil);
        scene_verify_counters v;
        scene_get_verify_counters(&v);
        EXPECT_EQ(v.mid_candidates, 227u) << "no candidate at the start and after the two jumps";
        EXPECT_EQ(scene_verify_ok(), c.ok);
        testing::internal::CaptureStdout();
        scene_print_verify_report();
        const std::string line = testing::internal::GetCapturedStdout();
        EXPECT_EQ(line, "SCENE_VERIFY verified_frames=230 mismatch_frames=" + std::to_string(c.spoil.size()) +
                            " mismatch_px=" + std::to_string(c.spoil.size()) +
                            " mid_candidates=227 interp_distinct_mid_frames=227\n");
    }
}

TEST(SceneVerify, InBetweenCandidates)
{
    struct {
        int16_t dx;
        int16_t player_dx;
        int candidate;
    } cases[] = {{1, 0, 0}, {2, 0, 1}, {0, 2, 1}, {0, 1, 0}, {-2, 0, 1}};
    for (const auto& c : cases) {
        scene_fixture f;
        scene_init(1, 0);
        fx_init(&f);
        fx_build_level(&f, 0);
        scene_on_level_enter();
        testing::internal::CaptureStderr();  // no game picture here: mismatch lines expected
        fx_push_level_sprites(&f);
        scene_on_gameplay_wait_enter(&f.cpu, 1);
        fx_var(&f, SV_CAM_X, (uint16_t)(150 + c.dx));
        fx_set_player(&f, (int16_t)(230 + c.player_dx), 0, 100, 0, 3);
        fx_push_level_sprites(&f);
        scene_on_gameplay_wait_enter(&f.cpu, 1);
        testing::internal::GetCapturedStderr();
        scene_verify_counters v;
        scene_get_verify_counters(&v);
        EXPECT_EQ(v.mid_candidates, (uint64_t)c.candidate) << c.dx << " " << c.player_dx;
        EXPECT_EQ(v.mid_distinct, (uint64_t)c.candidate) << "motion shows in the in-between picture";
    }
}

TEST(SceneVerify, WidescreenCounters)
{
    scene_init(0, 1);
    scene_fixture f;
    fx_init(&f);
    scene_set_widescreen_width(410);
    std::vector<uint32_t> px(576 * 200, 0xFF000000u);
    scene_record_presented_frame(&f.cpu, 0, 320, 200, px.data());
    scene_record_presented_frame(&f.cpu, 1, 410, 192, px.data());  // black margins
    px[40 * 410 + 3] = 0xFF000001u;                                 // one red margin pixel
    scene_record_presented_frame(&f.cpu, 1, 410, 192, px.data());
    px[40 * 410 + 3] = 0xFF000000u;
    px[5 * 410 + 61] = 0xFF010000u;  // centre of the status bar
    scene_record_presented_frame(&f.cpu, 1, 410, 192, px.data());
    px[5 * 410 + 61] = 0xFF000000u;
    px[5 * 410 + 60] = 0xFFFFFFFFu;  // left margin of the status bar is not the centre
    scene_record_presented_frame(&f.cpu, 1, 410, 192, px.data());
    scene_record_presented_frame(&f.cpu, 1, 410, 192, nullptr);
    scene_verify_counters v;
    scene_get_verify_counters(&v);
    EXPECT_EQ(v.ws_frames_43, 1u);
    EXPECT_EQ(v.ws_frames_wide, 4u);
    EXPECT_EQ(v.ws_margin_nonblack, 1u);
    EXPECT_EQ(v.ws_hud_nonblack, 1u);
    EXPECT_EQ(v.ws_last_wide_w, 410);
    EXPECT_EQ(v.ws_last_wide_h, 192);

    // The verdict: 200 of each, and at most 54 active objects.
    for (int objs : {54, 55}) {
        scene_init(0, 1);
        scene_set_widescreen_width(410);
        fx_var(&f, SV_ACTIVE_OBJECTS, 10);
        std::vector<uint32_t> lit(410 * 192, 0xFF202020u);
        for (int i = 0; i < 200; i++) {
            scene_record_presented_frame(&f.cpu, 0, 320, 200, lit.data());
            scene_record_presented_frame(&f.cpu, 1, 410, 192, lit.data());
        }
        fx_var(&f, SV_ACTIVE_OBJECTS, (uint16_t)objs);
        scene_record_presented_frame(&f.cpu, 0, 320, 200, lit.data());
        EXPECT_EQ(scene_verify_widescreen_ok(), objs <= 54) << objs;
        testing::internal::CaptureStdout();
        scene_print_widescreen_report();
        const std::string line = testing::internal::GetCapturedStdout();
        EXPECT_EQ(line, "WIDESCREEN_VERIFY frames_43=201 frames_wide=200 wide_size=410x192 margin_nonblack=200 "
                        "hud_nonblack=200 max_active_objs=" +
                            std::to_string(objs) + "\n");
    }
    // Off unless asked for.
    scene_init(0, 0);
    scene_record_presented_frame(&f.cpu, 0, 320, 200, px.data());
    scene_get_verify_counters(&v);
    EXPECT_EQ(v.ws_frames_43, 0u);
}
