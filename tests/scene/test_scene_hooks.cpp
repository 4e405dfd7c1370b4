// Hooks, capture, continuity, art extent, object-window widening, the scene
// state block and the widescreen policy.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "scene/scene_draw.h"
#include "tests/scene/scene_fixture.h"

namespace {

// Calls scene_init(0, 0) before fx_init so each case starts with empty scene history, an empty
// sprite stage and the default 288-pixel widescreen width, whatever earlier tests left in the
// scene module's globals.
void fresh(scene_fixture* f)
{
    scene_init(0, 0);
    fx_init(f);
}

}  // namespace

// A sprite key has the layer in the top byte, the third argument of fx_push_sprite shifted left by
// 8, and a low byte counting earlier pushes with the same layer and value; the count restarts on
// each layer.
TEST(SceneHooks, SpriteKeysCountOccurrencesPerLayer)
{
    scene_fixture f;
    fresh(&f);
    scene_on_sprite_clear();
    // The three pushes on layer 0 get keys ending 00, 01 and 02. The push on layer 1 starts its
    // own count at 00, and 0x0124 starts at 00 because its value differs.
    for (int i = 0; i < 3; i++) fx_push_sprite(&f, 0, 0x0123, 0x1111, 5, 10, 20, 0);
    fx_push_sprite(&f, 1, 0x0123, 0x1111, 5, 10, 20, 0);
    fx_push_sprite(&f, 0, 0x0124, 0x1111, 5, 10, 20, 0);
    ASSERT_EQ(scene_get_stage_count(), 5);
    const scene_sprite* s = scene_get_stage_sprites();
    const uint32_t want[5] = {0x00012300u, 0x00012301u, 0x00012302u, 0x01012300u, 0x00012400u};
    for (int i = 0; i < 5; i++) EXPECT_EQ(s[i].key, want[i]) << i;
    // Clearing the stage drops every staged sprite, so the next frame's occurrence counts start at
    // zero again.
    scene_on_sprite_clear();
    EXPECT_EQ(scene_get_stage_count(), 0);
}

TEST(SceneHooks, SpriteFieldsFromGuestMemory)
{
    scene_fixture f;
    fresh(&f);
    scene_on_sprite_clear();
    fx_push_sprite(&f, 1, 0x0200, 0xBEEF, 0x8805, -5, 0, 0x33);  // y - 1 stored as 0xFFFF
    const scene_sprite* s = scene_get_stage_sprites();
    EXPECT_EQ(s->type, 0xBEEF);
    EXPECT_EQ(s->frame, 0x8805) << "AX as loaded, mirror bit kept";
    EXPECT_EQ(s->colour_base, 0x33) << "colour base read at frame & 0x7FF";
    EXPECT_EQ(s->layer, 1);
    EXPECT_EQ(s->x, -5);
    EXPECT_EQ(s->y, 0);
    // The reserved field comes back zero, so staged entries can be compared byte for byte, as the
    // capture test does with memcmp.
    EXPECT_EQ(s->reserved, 0);
}

TEST(SceneHooks, StagingStopsAt256)
{
    scene_fixture f;
    fresh(&f);
    scene_on_sprite_clear();
    // Pushes 257 sprites with distinct values (i * 0x40). Only the first 256 are kept, so the last
    // entry is push 255 and the extra push is dropped rather than overwriting an earlier one.
    for (int i = 0; i < 257; i++) fx_push_sprite(&f, 0, (uint16_t)(i * 0x40), 1, 5, (int16_t)i, 0, 0);
    EXPECT_EQ(scene_get_stage_count(), 256);
    EXPECT_EQ(scene_get_stage_sprites()[255].x, 255);
}

// Every hook and query must accept a null cpu and leave the stage empty and the current snapshot
// invalid, even after level enter.
TEST(SceneHooks, NullCpuDoesNothing)
{
    scene_fixture f;
    fresh(&f);
    fx_build_level(&f, 0);
    scene_on_level_enter();
    scene_on_sprite_clear();
    scene_on_sprite_push(nullptr, 0);
    scene_on_gameplay_wait_enter(nullptr, 1);
    scene_on_spawn_window(nullptr);
    scene_on_despawn_check(nullptr);
    EXPECT_EQ(scene_get_stage_count(), 0);
    EXPECT_EQ(scene_get_curr()->valid, 0u);
    EXPECT_EQ(scene_can_widescreen(nullptr), 0);
    EXPECT_EQ(scene_is_overlay_active(nullptr), 0);
    int w, h, wide;
    std::vector<uint32_t> out(576 * 200);
    // compose_rgba returns 0 when the cpu is null and also when the width output pointer is null,
    // even with a valid cpu.
    EXPECT_EQ(scene_compose_rgba(nullptr, 1.0, f.palette, out.data(), 576, 200, 410, &w, &h, &wide), 0);
    EXPECT_EQ(scene_compose_rgba(&f.cpu, 1.0, f.palette, out.data(), 576, 200, 410, nullptr, &h, &wide), 0);
}

// One tilemap capture (kind 1) after level enter. It checks that each snapshot field is filled
// from the game variables and the fixture's level, and that the wait flags drop on exit.
TEST(SceneHooks, CaptureReadsEveryField)
{
    scene_fixture f;
    fresh(&f);
    fx_build_level(&f, 4);
    fx_build_banded(&f, 0x21, 3);
    fx_var(&f, SV_SKY_MODE, 0x1234);
    // Only the low byte is kept, so 0x0A77 is captured as solid_colour 0x77.
    fx_var(&f, SV_SOLID_COLOUR, 0x0A77);  // only the low byte is the colour
    fx_var(&f, SV_CAM_Y, (uint16_t)-7);
    fx_var(&f, SV_BG_Y, (uint16_t)-300);
    fx_var(&f, SV_VIEW_X, 12);
    fx_var(&f, SV_VIEW_Y, 30);
    // The frame 0x8003 splits into mirror 1 and frame 3: the top bit becomes the mirror flag and
    // is removed from the frame number.
    fx_set_player(&f, 230, 0, 100, 0, 0x8003);
    scene_on_level_enter();
    fx_push_level_sprites(&f);
    scene_on_gameplay_wait_enter(&f.cpu, 1);
    const scene_snapshot* c = scene_get_curr();
    EXPECT_EQ(c->valid, 1u);
    EXPECT_EQ(c->wait_kind, 1u);
    EXPECT_EQ(c->level, 3);
    EXPECT_EQ(c->theme, 4);
    EXPECT_EQ(c->fg_map_seg, FX_FG_MAP);
    EXPECT_EQ(c->fg_tiles_seg, FX_FG_TILES);
    EXPECT_EQ(c->fg_stride, 80);
    EXPECT_EQ(c->fg_rows, 12);
    EXPECT_EQ(c->bg_map_seg, FX_BG_MAP);
    EXPECT_EQ(c->bg_tiles_seg, FX_BG_TILES);
    EXPECT_EQ(c->bg_stride, 32);
    EXPECT_EQ(c->bg_rows, 8);
    EXPECT_EQ(c->cam_x, 150);
    EXPECT_EQ(c->cam_y, -7);
    // The art extent comes from the fixture's foreground map through the same path as
    // get_effective_cam_bounds, tested below.
    EXPECT_EQ(c->art_left, 32);
    EXPECT_EQ(c->art_right, 320);
    EXPECT_EQ(c->bg_x, 37);
    EXPECT_EQ(c->bg_y, -300);
    EXPECT_EQ(c->view_x, 12);
    EXPECT_EQ(c->view_y, 30);
    EXPECT_EQ(c->band_colour, 0x5521);
    EXPECT_EQ(c->band_height, 3);
    EXPECT_EQ(c->sky_mode, 0x1234);
    EXPECT_EQ(c->solid_colour, 0x77);
    EXPECT_EQ(c->player_valid, 1);
    EXPECT_EQ(c->player_visible, 1);
    EXPECT_EQ(c->player_mirror, 1);
    EXPECT_EQ(c->player_frame, 3);
    EXPECT_EQ(c->player_x, 230);
    // In tilemap mode the player's y is cam_y plus 10 plus the y part set by fx_set_player: -7 +
    // 10 + 100 = 103.
    EXPECT_EQ(c->player_y, -7 + 10 + 100);
    EXPECT_EQ(c->sprite_count, 6);
    // The snapshot holds a copy of the six staged sprites.
    EXPECT_EQ(memcmp(c->sprites, scene_get_stage_sprites(), 6 * sizeof(scene_sprite)), 0);
    EXPECT_EQ(c->sprites[6].key, 0u) << "entries past the count are zero";
    EXPECT_EQ(c->pad51 | c->pad55 | c->pad62, 0);
    EXPECT_EQ(scene_is_in_gameplay_wait(), 1);
    EXPECT_EQ(scene_can_interpolate(), 1);
    // Leaving the wait clears both the wait flag and the interpolation permission, while the
    // snapshot stays in place.
    scene_on_gameplay_wait_exit();
    EXPECT_EQ(scene_is_in_gameplay_wait(), 0);
    EXPECT_EQ(scene_can_interpolate(), 0);
}

// In tilemap mode (kind 1) the hidden flag decides visibility and y is cam_y + 10 + y part. In
// banded mode (kind 2) the player is always visible and y is the y base plus the y part (55 +
// 100). A zero player segment leaves every player field at zero.
TEST(SceneHooks, PlayerCaptureByMode)
{
    struct {
        int kind;
        int hidden;
        uint16_t player_seg;
        int valid, visible, y;
    } cases[] = {
        {1, 0, FX_PLAYER, 1, 1, 20 + 10 + 100},
        {1, 1, FX_PLAYER, 1, 0, 20 + 10 + 100},
        {2, 1, FX_PLAYER, 1, 1, 55 + 100},  // banded: y base + y part, always visible
        {1, 0, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        scene_fixture f;
        fresh(&f);
        fx_build_level(&f, 0);
        fx_set_player(&f, 230, 55, 100, c.hidden, 3);
        fx_var(&f, SV_PLAYER_SEG, c.player_seg);
        scene_on_gameplay_wait_enter(&f.cpu, c.kind);
        const scene_snapshot* s = scene_get_curr();
        EXPECT_EQ(s->player_valid, c.valid);
        EXPECT_EQ(s->player_visible, c.visible);
        EXPECT_EQ(s->player_y, c.y);
    }
}

// Each case moves or changes one thing between the previous capture and the next one. Camera moves
// of up to 64 pixels on either axis keep the history, and 65 breaks it. A change of level,
// foreground or background map segment, or capture kind also breaks it, while theme and foreground
// stride are not compared.
TEST(SceneHooks, ContinuityAndHistory)
{
    struct {
        const char* what;
        int16_t dx, dy;
        uint16_t level, fg_seg, bg_seg, theme, stride;
        int kind;
        int continuous;
    } cases[] = {
        {"still", 0, 0, 3, FX_FG_MAP, FX_BG_MAP, 0, 80, 1, 1},
        {"64 right", 64, 0, 3, FX_FG_MAP, FX_BG_MAP, 0, 80, 1, 1},
        {"65 right", 65, 0, 3, FX_FG_MAP, FX_BG_MAP, 0, 80, 1, 0},
        {"64 up", 0, -64, 3, FX_FG_MAP, FX_BG_MAP, 0, 80, 1, 1},
        {"65 down", 0, 65, 3, FX_FG_MAP, FX_BG_MAP, 0, 80, 1, 0},
        {"level", 0, 0, 4, FX_FG_MAP, FX_BG_MAP, 0, 80, 1, 0},
        {"fg map", 0, 0, 3, 0x2100, FX_BG_MAP, 0, 80, 1, 0},
        {"bg map", 0, 0, 3, FX_FG_MAP, 0x4100, 0, 80, 1, 0},
        {"kind", 0, 0, 3, FX_FG_MAP, FX_BG_MAP, 0, 80, 2, 0},
        {"theme and size are not compared", 0, 0, 3, FX_FG_MAP, FX_BG_MAP, 5, 82, 1, 1},
    };
    for (const auto& c : cases) {
        scene_fixture f;
        fresh(&f);
        fx_build_level(&f, 0);
        scene_on_level_enter();
        for (int i = 0; i < 2; i++) {
            scene_on_gameplay_wait_enter(&f.cpu, 1);
            scene_on_gameplay_wait_exit();
        }
        // Two capture cycles fill the history first, so prev2 is valid and the test can see
        // whether the next capture keeps it or clears it.
        ASSERT_EQ(scene_get_prev2()->valid, 1u);
        fx_var(&f, SV_CAM_X, (uint16_t)(150 + c.dx));
        fx_var(&f, SV_CAM_Y, (uint16_t)(20 + c.dy));
        fx_var(&f, SV_LEVEL, c.level);
        fx_var(&f, SV_FG_MAP_SEG, c.fg_seg);
        fx_var(&f, SV_BG_MAP_SEG, c.bg_seg);
        fx_var(&f, SV_THEME, c.theme);
        fx_var(&f, SV_FG_STRIDE, c.stride);
        scene_on_gameplay_wait_enter(&f.cpu, c.kind);
        const scene_snapshot *curr = scene_get_curr(), *prev = scene_get_prev();
        // After a break, prev is overwritten with a copy of curr. A continuity check on prev and
        // curr therefore always succeeds, and interpolation shows no motion.
        EXPECT_EQ(snapshots_continuous(prev, curr), 1) << c.what << ": prev is usable either way";
        if (c.continuous) {
            EXPECT_EQ(prev->cam_x, 150) << c.what;
            EXPECT_EQ(scene_get_prev2()->valid, 1u) << c.what;
        } else {
            // On a break, the whole prev snapshot equals curr and prev2 is invalidated.
            EXPECT_EQ(memcmp(prev, curr, sizeof *curr), 0) << c.what << ": history broken, prev = curr";
            EXPECT_EQ(scene_get_prev2()->valid, 0u) << c.what;
        }
    }
    // Zeroed snapshots are invalid, so they are never continuous, and a null pointer is rejected
    // too.
    scene_snapshot a = {}, b = {};
    EXPECT_EQ(snapshots_continuous(&a, &b), 0) << "invalid snapshots";
    EXPECT_EQ(snapshots_continuous(nullptr, &b), 0);
}

// Level exit clears curr, prev and prev2 together with the wait flag. A capture taken outside the
// level is also discarded by the next level enter.
TEST(SceneHooks, LevelEnterAndExitEmptyTheHistory)
{
    scene_fixture f;
    fresh(&f);
    fx_build_level(&f, 0);
    scene_on_level_enter();
    EXPECT_EQ(scene_is_in_level(), 1);
    for (int i = 0; i < 3; i++) scene_on_gameplay_wait_enter(&f.cpu, 1);
    scene_on_level_exit();
    EXPECT_EQ(scene_is_in_level(), 0);
    EXPECT_EQ(scene_is_in_gameplay_wait(), 0);
    EXPECT_EQ(scene_get_curr()->valid | scene_get_prev()->valid | scene_get_prev2()->valid, 0u);
    scene_on_gameplay_wait_enter(&f.cpu, 1);
    scene_on_level_enter();
    EXPECT_EQ(scene_get_curr()->valid, 0u);
    EXPECT_EQ(scene_is_in_level(), 1);
}

// For tilemap captures, a nonzero pause or either fade value shown (0x4001, 0x0080) forbids
// interpolation. Banded captures (kind 2) allow it regardless of pause and fade.
TEST(SceneHooks, InterpolationAllowedAtCapture)
{
    struct {
        int kind;
        uint16_t pause, fade;
        int allow;
    } cases[] = {
        {1, 0, 0, 1}, {1, 1, 0, 0}, {1, 0, 0x4001, 0}, {1, 0, 0x0080, 0}, {2, 1, 0x4001, 1}, {2, 0, 0, 1},
    };
    for (const auto& c : cases) {
        scene_fixture f;
        fresh(&f);
        fx_build_level(&f, 0);
        fx_var(&f, SV_PAUSE, c.pause);
        fx_var(&f, SV_FADE, c.fade);
        scene_on_gameplay_wait_enter(&f.cpu, c.kind);
        EXPECT_EQ(scene_can_interpolate(), c.allow) << c.kind << " " << c.pause << " " << c.fade;
    }
}

// The lag is refresh count minus frame-start count in 16-bit arithmetic, clamped to 0..3. For
// example, 19 - 10 = 9 gives 3, 10 - 15 gives 0, and 2 - 0xFFFF wraps to 3. A difference of 0x8000
// gives 0.
TEST(SceneHooks, LogicLagClamped)
{
    struct {
        uint16_t count, start;
        int lag;
    } cases[] = {{10, 15, 0}, {19, 10, 3}, {12, 10, 2}, {5, 5, 0}, {2, 0xFFFF, 3}, {0x8000, 0, 0}};
    scene_fixture f;
    // Only fx_init is called, because scene_logic_lag reads the RAM passed to it and no scene
    // state.
    fx_init(&f);
    for (const auto& c : cases) {
        fx_var(&f, SV_REFRESH_COUNT, c.count);
        fx_var(&f, SV_FRAME_START_COUNT, c.start);
        EXPECT_EQ(scene_logic_lag(f.cpu.ram), c.lag) << c.count << " - " << c.start;
    }
}

// ---- art extent ----------------------------------------------------------------------------------

TEST(SceneArtExtent, Cases)
{
    // Cells are 16-bit, so the columns number stride / 2 and each covers 16 pixels. With equal
    // limits the bounds come from the art: left = first_col * 16 and right = (last_col + 1) * 16 -
    // 288. For example, columns 5..90 give 80 and 91 * 16 - 288 = 1168. Limits are kept when they
    // are narrower than the art or miss it entirely. With no art or no rows, the whole map is
    // used: 0 and 100 * 16 - 288 = 1312.
    struct {
        const char* what;
        int16_t lim_l, lim_r;
        uint16_t stride, rows, theme;
        int first_col, last_col;  // filled columns (every row), -1 none
        int hole_row;             // row emptied in the filled columns, -1 none
        int16_t left, right;
    } cases[] = {
        {"equal limits, 100 columns of art", 0, 0, 200, 10, 0, 0, 99, -1, 0, 1312},
        {"equal limits, narrow map", 50, 50, 36, 10, 0, 0, 17, -1, 0, 0},
        {"padding columns narrow the range", 0, 0, 200, 10, 0, 5, 90, -1, 80, 1168},
        {"limits narrower than art", 100, 600, 200, 10, 0, 0, 99, -1, 100, 600},
        {"art entirely outside limits", 0, 100, 200, 10, 0, 50, 99, -1, 0, 100},
        {"theme 7 full columns", 0, 0, 200, 10, 7, 10, 20, -1, 160, 48},
        {"theme 7, hole in row 3: any cell counts", 0, 0, 200, 10, 7, 10, 20, 3, 160, 48},
        {"theme 7 ignores row 0", 0, 0, 200, 10, 7, 10, 20, 0, 160, 48},
        {"no art at all", 0, 0, 200, 10, 0, -1, -1, -1, 0, 1312},
        {"no rows", 0, 0, 200, 0, 0, -1, -1, -1, 0, 1312},
    };
    for (const auto& c : cases) {
        scene_fixture f;
        fresh(&f);
        fx_set_fg_map(&f, c.stride, c.rows);
        fx_var(&f, SV_CAM_LIMIT_LEFT, (uint16_t)c.lim_l);
        fx_var(&f, SV_CAM_LIMIT_RIGHT, (uint16_t)c.lim_r);
        // The loop runs only when first_col is not -1, and it fills every row of each column in
        // the range except hole_row.
        for (int col = c.first_col; col >= 0 && col <= c.last_col; col++)
            for (int r = 0; r < c.rows; r++)
                if (r != c.hole_row) fx_fg_cell(&f, r, col, 0x0001);
        int16_t l = -99, r = -99;
        get_effective_cam_bounds(&f.cpu, FX_FG_MAP, c.stride, c.rows, c.theme, &l, &r);
        EXPECT_EQ(l, c.left) << c.what;
        EXPECT_EQ(r, c.right) << c.what;
    }
}

// Under theme 7 with no full column, any non-empty cell counts. Column 40 gives left 640 and
// column 60 gives right 61 * 16 - 288 = 688, which is below the left bound because the art is
// narrower than a 288-pixel view.
TEST(SceneArtExtent, Theme7WithoutFullColumnsUsesAnyCell)
{
    scene_fixture f;
    fresh(&f);
    fx_set_fg_map(&f, 200, 10);
    // Column 40 has a hole in row 3; column 60 a single cell; no full column.
    for (int r = 0; r < 10; r++)
        if (r != 3) fx_fg_cell(&f, r, 40, 0x0002);
    fx_fg_cell(&f, 7, 60, 0x0003);
    fx_fg_cell(&f, 6, 50, 0xFC00);  // flags without a tile number: empty
    int16_t l, r;
    get_effective_cam_bounds(&f.cpu, FX_FG_MAP, 200, 10, 7, &l, &r);
    EXPECT_EQ(l, 640);
    EXPECT_EQ(r, 976 - 288) << "art narrower than the view: the right bound is below the left";
}

// The extent is cached under one key that includes the theme. Art changed after a lookup is not
// seen until the key changes or a state load clears the cache.
TEST(SceneArtExtent, OneEntryCache)
{
    scene_fixture f;
    fresh(&f);
    fx_set_fg_map(&f, 200, 10);
    for (int col = 10; col < 60; col++) fx_fg_cell(&f, 9, col, 0x0001);
    int16_t l, r;
    get_effective_cam_bounds(&f.cpu, FX_FG_MAP, 200, 10, 0, &l, &r);
    // Cells in columns 10..59 of the bottom row give left 10 * 16 = 160.
    EXPECT_EQ(l, 160);
    for (int col = 2; col < 10; col++) fx_fg_cell(&f, 9, col, 0x0001);
    get_effective_cam_bounds(&f.cpu, FX_FG_MAP, 200, 10, 0, &l, &r);
    EXPECT_EQ(l, 160) << "same key: cached extent";
    get_effective_cam_bounds(&f.cpu, FX_FG_MAP, 200, 10, 1, &l, &r);
    // Theme 1 misses the cache and rescans, seeing the new columns 2..9: 2 * 16 = 32.
    EXPECT_EQ(l, 32) << "theme is part of the key";
    std::vector<uint8_t> block(SCENE_STATE_SIZE);
    scene_save_state(block.data());
    for (int col = 0; col < 2; col++) fx_fg_cell(&f, 9, col, 0x0001);
    get_effective_cam_bounds(&f.cpu, FX_FG_MAP, 200, 10, 1, &l, &r);
    EXPECT_EQ(l, 32);
    // The block was saved before columns 0..1 were filled. Loading it still empties the cache, so
    // the rescan sees column 0.
    scene_load_state(block.data());
    get_effective_cam_bounds(&f.cpu, FX_FG_MAP, 200, 10, 1, &l, &r);
    EXPECT_EQ(l, 0) << "a state load clears the cache";
}

// ---- spawn window and despawn distance -------------------------------------------------------------

TEST(SceneWiden, SpawnWindow)
{
    // Level art: camera 32..320.  Width 410 (margin 61), camera 150: view
    // left 89, window floor(57 / 16) = 3 .. floor(531 / 16) + 1 = 34.
    // Width 538, camera 20: held at 32, window 0 .. floor(602 / 16) + 1 = 38.
    // Limits 0..100 (art 32..100), width 576: the art is narrower than the
    // view, centred at 32 - (576 - 356) / 2 = -78, window floor(-110 / 16)
    // = -7 .. floor(530 / 16) + 1 = 34.
    struct {
        const char* what;
        int width;
        uint16_t active;
        int16_t cam_x, lim_r;
        int16_t game_left, game_right;
        int16_t left, right;
    } cases[] = {
        {"free view", 410, 10, 150, 0, 10, 20, 3, 34},
        {"47 objects widen", 410, 47, 150, 0, 10, 20, 3, 34},
        {"48 objects keep", 410, 48, 150, 0, 10, 20, 10, 20},
        {"narrow target keeps", 288, 0, 150, 0, 10, 20, 10, 20},
        {"only widened", 410, 0, 150, 0, 0, 40, 0, 40},
        {"held at the left art edge", 538, 0, 20, 0, 10, 20, 0, 38},
        {"centred, negative edge", 576, 0, 50, 100, 10, 20, -7, 34},
    };
    // The game's window is replaced only when the width is above 288 and fewer than 48 objects are
    // active. Even then it is only widened: with a game window of 0..40 and a computed window of
    // 3..34, the result keeps 0 and 40.
    for (const auto& c : cases) {
        scene_fixture f;
        fresh(&f);
        fx_build_level(&f, 0);
        fx_var(&f, SV_CAM_LIMIT_RIGHT, (uint16_t)c.lim_r);
        scene_set_widescreen_width(c.width);
        fx_var(&f, SV_ACTIVE_OBJECTS, c.active);
        fx_var(&f, SV_CAM_X, (uint16_t)c.cam_x);
        fx_var(&f, SV_SPAWN_LEFT, (uint16_t)c.game_left);
        fx_var(&f, SV_SPAWN_RIGHT, (uint16_t)c.game_right);
        scene_on_spawn_window(&f.cpu);
        EXPECT_EQ((int16_t)fx_var_get(&f, SV_SPAWN_LEFT), c.left) << c.what;
        EXPECT_EQ((int16_t)fx_var_get(&f, SV_SPAWN_RIGHT), c.right) << c.what;
    }
    // The active-object count is recorded for the widescreen check, even
    // when it keeps the game's window.
    scene_fixture f;
    // A count of 52 keeps the game's window but is still recorded. The later count of 30 does not
    // lower the recorded maximum.
    fresh(&f);
    fx_build_level(&f, 0);
    scene_set_widescreen_width(410);
    fx_var(&f, SV_ACTIVE_OBJECTS, 52);
    scene_on_spawn_window(&f.cpu);
    fx_var(&f, SV_ACTIVE_OBJECTS, 30);
    scene_on_spawn_window(&f.cpu);
    scene_verify_counters v;
    scene_get_verify_counters(&v);
    EXPECT_EQ(v.ws_max_active_objs, 52);
}

// With a tilemap and a nonzero vertical distance, dx grows by the extra width: 100 + (538 - 288) =
// 350 and 160 + (410 - 288) = 282. The result is capped at 1024, but a game value already above
// that is left unchanged.
TEST(SceneWiden, DespawnDistance)
{
    struct {
        int width;
        uint16_t map_seg, dy, dx;
        uint16_t want;
    } cases[] = {
        {538, FX_FG_MAP, 50, 1000, 1024},   // 1250 limited
        {538, FX_FG_MAP, 50, 100, 350},
        {410, FX_FG_MAP, 50, 160, 282},
        {288, FX_FG_MAP, 50, 100, 100},     // narrow target: unchanged
        {538, 0, 50, 100, 100},             // no tilemap
        {538, FX_FG_MAP, 0, 100, 100},      // no vertical distance
        {538, FX_FG_MAP, 50, 2000, 2000},   // never narrowed below the game's own
        {538, FX_FG_MAP, 50, 0xFFF0, 0xFFF0},
    };
    for (const auto& c : cases) {
        scene_fixture f;
        fresh(&f);
        scene_set_widescreen_width(c.width);
        fx_var(&f, SV_FG_MAP_SEG, c.map_seg);
        fx_var(&f, SV_DESPAWN_DY, c.dy);
        fx_var(&f, SV_DESPAWN_DX, c.dx);
        scene_on_despawn_check(&f.cpu);
        EXPECT_EQ(fx_var_get(&f, SV_DESPAWN_DX), c.want) << c.width << " " << c.dx;
    }
}

// ---- save states -----------------------------------------------------------------------------------

TEST(SceneState, RoundTripAndLoadRules)
{
    // Two captures with a camera move between them, then a fresh single-sprite stage, so the saved
    // stage differs from the snapshot's sprites.
    scene_fixture f;
    fresh(&f);
    fx_build_level(&f, 0);
    scene_on_level_enter();
    fx_push_level_sprites(&f);
    scene_on_gameplay_wait_enter(&f.cpu, 1);
    fx_var(&f, SV_CAM_X, 160);
    scene_on_gameplay_wait_enter(&f.cpu, 1);
    scene_on_sprite_clear();
    fx_push_sprite(&f, 0, 0x40, 0x77, 5, 1, 2, 3);
    // The block is prefilled with 0xAA so the test can see which bytes the save writes.
    std::vector<uint8_t> block(SCENE_STATE_SIZE, 0xAA);
    scene_save_state(block.data());
    const scene_snapshot saved = *scene_get_curr();

    // The block holds three 32-bit flags, then the current snapshot at byte 12, the staged count
    // at byte 4176 and the staged entries from byte 4180.
    uint32_t u;
    memcpy(&u, block.data() + 0, 4);
    EXPECT_EQ(u, 1u) << "in level loop";
    memcpy(&u, block.data() + 4, 4);
    EXPECT_EQ(u, 1u) << "in wait";
    memcpy(&u, block.data() + 8, 4);
    EXPECT_EQ(u, 1u) << "interpolation allowed";
    EXPECT_EQ(memcmp(block.data() + 12, &saved, SCENE_SNAPSHOT_SIZE), 0);
    memcpy(&u, block.data() + 4176, 4);
    EXPECT_EQ(u, 1u) << "staged count";
    EXPECT_EQ(block[4180 + 4], 0x77) << "first staged entry's type";
    EXPECT_EQ(block[4180 + 16], 0) << "unused staged entries are stored too";

    // scene_init clears everything first, so each value checked after the load must have come from
    // the block.
    scene_init(0, 0);
    scene_load_state(block.data());
    EXPECT_EQ(scene_is_in_level(), 1);
    EXPECT_EQ(scene_is_in_gameplay_wait(), 1);
    EXPECT_EQ(memcmp(scene_get_curr(), &saved, sizeof saved), 0);
    EXPECT_EQ(memcmp(scene_get_prev(), &saved, sizeof saved), 0) << "prev = curr: no motion after a load";
    scene_snapshot zero = {};
    EXPECT_EQ(memcmp(scene_get_prev2(), &zero, sizeof zero), 0);
    EXPECT_EQ(scene_get_stage_count(), 1);

    // A staged count of 300 exceeds the 256-entry stage, and the load then stages nothing.
    const uint32_t bad = 300;
    memcpy(block.data() + 4176, &bad, 4);
    scene_load_state(block.data());
    EXPECT_EQ(scene_get_stage_count(), 0);
    const int32_t bad_curr = 1000;
    // Byte 64 of the stored snapshot is its sprite count. An out-of-range 1000 is loaded as 0.
    memcpy(block.data() + 12 + 64, &bad_curr, 4);
    scene_load_state(block.data());
    EXPECT_EQ(scene_get_curr()->sprite_count, 0) << "a damaged snapshot count is not trusted";

    // A null block is ignored by both calls, leaving the loaded state in place.
    scene_save_state(nullptr);
    scene_load_state(nullptr);
    EXPECT_EQ(scene_is_in_level(), 1);
}

// ---- widescreen policy ------------------------------------------------------------------------------

TEST(SceneWidescreen, TargetWidths)
{
    struct {
        int mode, aspect, w, h, want;
    } cases[] = {
        {WIDESCREEN_AUTO, ASPECT_4_3, 1920, 1080, 410},  {WIDESCREEN_AUTO, ASPECT_4_3, 2560, 1080, 546},
        {WIDESCREEN_AUTO, ASPECT_4_3, 3440, 1440, 550},  {WIDESCREEN_AUTO, ASPECT_4_3, 800, 600, 308},
        {WIDESCREEN_AUTO, ASPECT_4_3, 4000, 1000, 576},  {WIDESCREEN_AUTO, ASPECT_4_3, 0, 0, 410},
        {WIDESCREEN_AUTO, ASPECT_4_3, 1000, 0, 410},     {WIDESCREEN_AUTO, ASPECT_4_3, 600, 800, 308},
        {WIDESCREEN_OFF, ASPECT_4_3, 1920, 1080, 288},   {WIDESCREEN_16_9, ASPECT_4_3, 800, 600, 410},
        {WIDESCREEN_21_9, ASPECT_4_3, 0, 0, 538},        {WIDESCREEN_16_9, ASPECT_CROP_1_1, 0, 0, 342},
        {WIDESCREEN_21_9, ASPECT_CROP_1_1, 0, 0, 448},   {WIDESCREEN_AUTO, ASPECT_CROP_1_1, 800, 600, 288},
        {WIDESCREEN_AUTO, ASPECT_CROP_1_1, 4000, 1000, 480}, {WIDESCREEN_AUTO, ASPECT_CROP_4_3, 2560, 1080, 546},
    };
    // OFF always gives 288. Forced 16:9 and 21:9 ignore the screen size. AUTO derives the width
    // from the screen shape, falls back to 410 when either dimension is zero, and stays within
    // 288..576; the crop aspects give narrower results for the same shape.
    for (const auto& c : cases)
        EXPECT_EQ(scene_target_width_for(c.mode, c.aspect, c.w, c.h), c.want)
            << c.mode << " " << c.aspect << " " << c.w << "x" << c.h;

    app_config cfg;
    config_set_defaults(&cfg);
    cfg.widescreen = WIDESCREEN_21_9;
    cfg.aspect = ASPECT_CROP_1_1;
    scene_set_config(&cfg);
    // The configured mode and aspect go through the same table as the 21:9, 1:1 crop row above,
    // giving 448.
    EXPECT_EQ(compute_target_widescreen_width(0, 0), 448);
    // Clears the config so that later tests do not inherit the 21:9 setting.
    scene_set_config(nullptr);
}

// The width defaults to 288 after init and is clamped to 288..576; values in between are kept
// exactly, as 411 shows.
TEST(SceneWidescreen, SetWidthLimits)
{
    scene_init(0, 0);
    EXPECT_EQ(scene_get_widescreen_width(), 288);
    scene_set_widescreen_width(1000);
    EXPECT_EQ(scene_get_widescreen_width(), 576);
    scene_set_widescreen_width(100);
    EXPECT_EQ(scene_get_widescreen_width(), 288);
    scene_set_widescreen_width(411);
    EXPECT_EQ(scene_get_widescreen_width(), 411);
}

TEST(SceneWidescreen, CanWidescreen)
{
    struct {
        const char* what;
        int in_level;
        int capture_kind;  // 0 = none
        int fg;            // foreground segments present
        int exit_wait;
        uint16_t pause;
        int want;
    } cases[] = {
        {"level, before the first capture", 1, 0, 1, 0, 0, 1},
        {"level, tilemap with foreground", 1, 1, 1, 0, 0, 1},
        {"level, tilemap with foreground, after the wait", 1, 1, 1, 1, 0, 1},
        {"level, tilemap without foreground", 1, 1, 0, 0, 0, 0},
        {"level, banded capture", 1, 2, 1, 1, 0, 1},
        {"outside, banded in the wait", 0, 2, 0, 0, 0, 1},
        {"outside, banded after the wait (its status bar still up)", 0, 2, 0, 1, 0, 1},
        {"outside, tilemap", 0, 1, 1, 0, 0, 0},
        {"outside, nothing", 0, 0, 0, 0, 0, 0},
        {"level, tilemap without foreground, paused", 1, 1, 0, 0, 1, 0},
    };
    for (const auto& c : cases) {
        scene_fixture f;
        fresh(&f);
        fx_build_level(&f, 0);
        // Zeroing the foreground tiles segment makes a tilemap capture ineligible, and pausing
        // does not change that.
        if (!c.fg) fx_var(&f, SV_FG_TILES_SEG, 0);
        fx_var(&f, SV_PAUSE, c.pause);
        if (c.in_level) scene_on_level_enter();
        if (c.capture_kind) scene_on_gameplay_wait_enter(&f.cpu, c.capture_kind);
        if (c.exit_wait) scene_on_gameplay_wait_exit();
        // Inside a level the wide layout is allowed before any capture and for tilemap captures
        // with foreground tiles, even after the wait. Outside a level only a banded capture allows
        // it.
        EXPECT_EQ(scene_can_widescreen(&f.cpu), c.want) << c.what;
    }
}

// Outside the level loop the wide layout is held only while the status bar
// of the last capture is up: one with too little content, or most of it
// changed, is another screen.
TEST(SceneWidescreen, HeldLayoutFollowsTheStatusBar)
{
    struct {
        const char* what;
        int kind;         // capture: 2 banded outside the level, 1 a level left through its exit
        int changed_px;   // status-bar pixels overwritten after the capture
        int black_bar;    // the status bar was black at the capture
        int want;
    } cases[] = {
        {"banded, unchanged", 2, 0, 0, 1},
        {"banded, a counter changed", 2, 64, 0, 1},
        {"banded, a quarter changed", 2, 2304, 0, 1},
        {"banded, a new screen", 2, 4000, 0, 0},
        {"banded, black status bar", 2, 0, 1, 0},
        {"level exit, unchanged", 1, 0, 0, 1},
        {"level exit, a new screen", 1, 9216, 0, 0},
        {"level exit, black status bar", 1, 0, 1, 0},
    };
    for (const auto& c : cases) {
        scene_fixture f;
        fresh(&f);
        fx_build_level(&f, 0);
        // Blacks out the 320 x 32 status bar before the capture.
        if (c.black_bar)
            for (int y = 0; y < 32; y++)
                for (int x = 0; x < 320; x++) fx_vga(&f, x, y, 0);
        if (c.kind == 1) scene_on_level_enter();
        scene_on_gameplay_wait_enter(&f.cpu, c.kind);
        scene_on_gameplay_wait_exit();
        if (c.kind == 1) scene_on_level_exit();
        // Overwrites a 288-pixel-wide area of the status bar, row by row from x 16. 9216 pixels
        // cover all 32 rows, a quarter (2304) still holds the layout, and 4000 does not.
        for (int i = 0; i < c.changed_px; i++) fx_vga(&f, 16 + i % 288, i / 288, 201);
        EXPECT_EQ(scene_can_widescreen(&f.cpu), c.want) << c.what;
    }
}

// The overlay counts only inside a level with a tilemap capture. It is active when the game is
// paused, or when colour 7 appears in rows 195 to 199, up to the last pixel (319, 199); colour 255
// or row 191 do not count.
TEST(SceneWidescreen, OverlayDetection)
{
    struct {
        const char* what;
        int in_level, kind;
        uint16_t pause;
        int x, y;
        uint8_t colour;
        int want;
    } cases[] = {
        {"colour 7 in row 195", 1, 1, 0, 100, 195, 7, 1},
        {"colour 255 in row 195", 1, 1, 0, 100, 195, 255, 0},
        {"colour 7 in row 191", 1, 1, 0, 100, 191, 7, 0},
        {"colour 7 at the last pixel", 1, 1, 0, 319, 199, 7, 1},
        {"paused", 1, 1, 1, 0, 0, 0, 1},
        {"outside the level loop", 0, 1, 1, 100, 195, 7, 0},
        {"banded capture", 1, 2, 1, 100, 195, 7, 0},
        {"nothing", 1, 1, 0, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        scene_fixture f;
        fresh(&f);
        fx_build_level(&f, 0);
        if (c.in_level) scene_on_level_enter();
        scene_on_gameplay_wait_enter(&f.cpu, c.kind);
        // Pause and the pixel are set after the capture, so the check reads them live and not from
        // the snapshot.
        fx_var(&f, SV_PAUSE, c.pause);
        fx_vga(&f, c.x, c.y, c.colour);
        EXPECT_EQ(scene_is_overlay_active(&f.cpu), c.want) << c.what;
    }
}
