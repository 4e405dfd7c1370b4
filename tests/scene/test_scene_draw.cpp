// Viewport renderer against the per-pixel reference drawing, image decoding
// edge cases and interpolation.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "scene/scene_draw.h"
#include "tests/scene/scene_fixture.h"

namespace {

// One whole-viewport case: the level theme, the buffer width in pixels, and the camera x written
// before the snapshot is captured.
struct level_case {
    uint16_t theme;
    int width;
    int16_t cam_x;
};

// Captures the standard level frame with the camera at cam_x.
const scene_snapshot* capture_level(scene_fixture* f, uint16_t theme, int16_t cam_x)
{
    // The steps run in a fixed order: the module is reset, the fixture and level are built, and
    // the camera is written. Then come the level-enter hook, the sprite pushes and finally the
    // wait hook, which takes the snapshot. The returned pointer is the module's current snapshot,
    // not a copy.
    scene_init(0, 0);
    fx_init(f);
    fx_build_level(f, theme);
    // The camera is written before scene_on_level_enter and the wait hook, so the snapshot taken
    // at the wait hook already holds this camera x.
    fx_var(f, SV_CAM_X, (uint16_t)cam_x);
    scene_on_level_enter();
    fx_push_level_sprites(f);
    scene_on_gameplay_wait_enter(&f->cpu, 1);
    return scene_get_curr();
}

// Counts the byte positions where the two buffers differ; zero means identical. It walks a's
// length, so b must be at least as long as a.
int count_diff(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b)
{
    int n = 0;
    for (size_t i = 0; i < a.size(); i++) n += a[i] != b[i];
    return n;
}

}  // namespace

// ---- images -------------------------------------------------------------------------------------

TEST(SceneImage, MirrorAndXOffsetPlaceColumns)
{
    // For each case, first and last give the leftmost and rightmost lit column in buffer row 1.
    // For example, with x 100, offset 5 and mirroring, the left edge is 100 + 1 - 20 - 5 = 76, and
    // the last lit column is 76 + 19 = 95.
    struct {
        int x_off, mirror, x;
        int first, last;
    } cases[] = {
        {5, 1, 100, 76, 95},    // x + 1 - w - o
        {0, 1, 100, 100, 119},  // an offset of 0 shifts nothing, mirrored or not
        {5, 0, 100, 105, 124},
        {-3, 0, 10, 7, 26},
    };
    for (const auto& c : cases) {
        scene_fixture f;
        fx_init(&f);
        // A 20 x 2 image of colour 3 is drawn at y 1 with colour base 0, so image row 0 lands in
        // buffer row 1, at buf[200 + x], with its values unchanged.
        std::vector<uint8_t> px(20 * 2, 3);
        px[0] = 5;  // source column 0 of row 0 marks the mirror side
        const int n = fx_add_image_nibbles(&f, -1, 12, 20, 2, px.data());
        std::vector<uint8_t> buf(200 * 4, 0);
        EXPECT_EQ(draw_sprite_clipped(f.cpu.ram, (uint16_t)n, c.x, 1, c.x_off, c.mirror, 0, buf.data(), 200, 4), 1);
        int first = -1, last = -1;
        for (int x = 0; x < 200; x++)
            if (buf[200 + x]) {
                if (first < 0) first = x;
                last = x;
            }
        EXPECT_EQ(first, c.first) << "x_off " << c.x_off << " mirror " << c.mirror;
        EXPECT_EQ(last, c.last);
        // Mirroring reverses the columns, so source column 0 ends up at the rightmost lit column
        // when mirrored and at the leftmost otherwise.
        EXPECT_EQ(buf[200 + (c.mirror ? c.last : c.first)], 5) << "source column 0";
    }
}

TEST(SceneImage, FormatsAndDrawableNumbers)
{
    // Three images are added: an 8 x 8 in format 8, the same pixels in format 12, and a format-12
    // image of width 0. Only the format-12 8 x 8 one is expected to draw.
    scene_fixture f;
    fx_init(&f);
    std::vector<uint8_t> px(8 * 8, 7);
    const int fmt8 = fx_add_image_nibbles(&f, -1, 8, 8, 8, px.data());
    const int fmt12 = fx_add_image_nibbles(&f, -1, 12, 8, 8, px.data());
    const int zero_w = fx_add_image_nibbles(&f, -1, 12, 0, 8, px.data());
    std::vector<uint8_t> buf(16 * 16, 0);
    EXPECT_EQ(draw_sprite_clipped(f.cpu.ram, (uint16_t)fmt8, 0, 0, 0, 0, 0, buf.data(), 16, 16), 0);
    EXPECT_EQ(std::count(buf.begin(), buf.end(), 0), 256) << "format 8 draws nothing";
    EXPECT_EQ(draw_sprite_clipped(f.cpu.ram, (uint16_t)zero_w, 0, 0, 0, 0, 0, buf.data(), 16, 16), 0);
    EXPECT_EQ(draw_sprite_clipped(f.cpu.ram, (uint16_t)fmt12, 0, 0, 0, 0, 10, buf.data(), 16, 16), 1);
    // Colour base 10 is added to each non-zero value, so 7 becomes 17. The image covers only
    // columns 0..7, which is why buf[8] stays 0.
    EXPECT_EQ(buf[0], 17) << "value 7 plus colour base 10";
    EXPECT_EQ(buf[7 * 16 + 7], 17);
    EXPECT_EQ(buf[8], 0);

    // The number drawn is requested + DS:0x0316, below DS:0x0318 and not
    // negative as a signed word.
    struct {
        uint16_t base, limit, requested;
        int drawable;
    } numbers[] = {
        {0, 1000, (uint16_t)fmt12, 1},
        {10, 1000, (uint16_t)(fmt12 - 10), 1},
        {0, (uint16_t)fmt12, (uint16_t)fmt12, 0},
        {0, (uint16_t)(fmt12 + 1), (uint16_t)fmt12, 1},
        {0x8000, 0xFFFF, (uint16_t)fmt12, 0},                   // 0x8000 + n is negative
        {(uint16_t)(0x10000 - 5), 1000, (uint16_t)(fmt12 + 5), 1},  // 16-bit wrap back to n
    };
    // Both variables are rewritten on every case, so no case inherits the base or limit of the one
    // before. The return value alone decides the result, because the buffer is not cleared between
    // cases.
    for (const auto& c : numbers) {
        fx_var(&f, SV_IMAGE_BASE, c.base);
        fx_var(&f, SV_IMAGE_LIMIT, c.limit);
        EXPECT_EQ(draw_sprite_clipped(f.cpu.ram, c.requested, 0, 0, 0, 0, 0, buf.data(), 16, 16), c.drawable)
            << "base " << c.base << " limit " << c.limit;
    }
}

TEST(SceneImage, RunLengthCodes)
{
    // The decoded row must fill the width exactly: 1283 pixels of 7, then 6 of 9, then 11
    // literals, gives 1283 + 6 + 11 = 1300 = w. With height 1, each pixel is its own column.
    scene_fixture f;
    fx_init(&f);
    // Mask 0x40: code 0x45 is a long run using the next byte, 0x05 a short run
    // of 6; a literal carries a transparent zero.
    const int w = 1300;
    std::vector<uint8_t> s = {0x40, 0x45, 0x02, 0x07, 0x05, 0x09, 0x8A, 1, 2, 0, 4, 5, 6, 7, 8, 9, 10, 11};
    const int n = fx_add_image_raw(&f, -1, 9, w, 1, s);
    std::vector<uint8_t> buf(w, 0);
    ASSERT_EQ(draw_sprite_clipped(f.cpu.ram, (uint16_t)n, 0, 0, 0, 0, 0, buf.data(), w, 1), 1);
    // The long count is taken from the byte pair 0x05, 0x02 plus one: 0x0502 + 1 = 1283.
    const int long_count = 0x0502 + 1;
    for (int x = 0; x < long_count; x++) ASSERT_EQ(buf[x], 7) << x;
    for (int x = long_count; x < long_count + 6; x++) EXPECT_EQ(buf[x], 9) << x;
    const uint8_t lit[11] = {1, 2, 0, 4, 5, 6, 7, 8, 9, 10, 11};
    for (int i = 0; i < 11; i++) EXPECT_EQ(buf[long_count + 6 + i], lit[i]);

    // A run crossing the bottom of a column goes on at the top of the next;
    // a zero-valued run skips.  Columns of 4: 7 pixels of 5, skip 3, 2 of 6.
    std::vector<uint8_t> s2 = {0x40, 0x06, 0x05, 0x02, 0x00, 0x01, 0x06};
    const int n2 = fx_add_image_raw(&f, -1, 9, 3, 4, s2);
    // The buffer starts as 0xEE, so pixels skipped by the zero run keep 0xEE instead of being
    // written as transparent black.
    std::vector<uint8_t> b2(3 * 4, 0xEE);
    ASSERT_EQ(draw_sprite_clipped(f.cpu.ram, (uint16_t)n2, 0, 0, 0, 0, 0, b2.data(), 3, 4), 1);
    // Runs fill columns top to bottom. The 7 fives fill column 0 rows 0..3 and column 1 rows 0..2.
    // The skip of 3 leaves column 1 row 3 and column 2 rows 0..1 untouched. The 2 sixes fill
    // column 2 rows 2..3.
    const uint8_t want[4][3] = {{5, 5, 0xEE}, {5, 5, 0xEE}, {5, 5, 6}, {5, 0xEE, 6}};
    for (int y = 0; y < 4; y++)
        for (int x = 0; x < 3; x++) EXPECT_EQ(b2[y * 3 + x], want[y][x]) << x << "," << y;
}

TEST(SceneImage, ClippedAtEveryEdge)
{
    // Both encodings, mirrored or not, with x offsets, hanging over each
    // edge of a 100 x 30 buffer: the same pixels as the decoded reference.
    scene_fixture f;
    // Pixel values are 1..15, so they fit a nibble, with 0 wherever (i*3 + j) % 7 == 0. This gives
    // the image transparent holes that both encodings must skip.
    fx_init(&f);
    uint8_t px[21 * 13];
    for (int i = 0; i < 13; i++)
        for (int j = 0; j < 21; j++) px[i * 21 + j] = (uint8_t)((i * 3 + j) % 7 == 0 ? 0 : 1 + (i + 2 * j) % 15);
    // The same 21 x 13 pixels are stored once run-length coded with mask 0x40 and once in nibble
    // format 14. Both must give the same clipped result.
    const int images[2] = {fx_add_image_rle(&f, -1, 0x40, 21, 13, px), fx_add_image_nibbles(&f, -1, 14, 21, 13, px)};
    for (int n : images)
        for (int mirror = 0; mirror < 2; mirror++)
            for (int x_off : {0, 3, -2})
                for (int x : {-25, -15, -1, 0, 40, 79, 90, 99, 100})
                    for (int y : {-12, -5, 10, 25}) {
                        std::vector<uint8_t> got(100 * 30, 0), want(100 * 30, 0);
                        draw_sprite_clipped(f.cpu.ram, (uint16_t)n, x, y, x_off, mirror, 100, got.data(), 100, 30);
                        int w, h;
                        const std::vector<int> img = ref_decode_image(&f, n, &w, &h);
                        // This is the same left-edge rule the MirrorAndXOffsetPlaceColumns cases
                        // check: an offset of 0 leaves x unchanged, mirrored or not.
                        const int left = x_off ? (mirror ? x + 1 - w - x_off : x + x_off) : x;
                        for (int i = 0; i < h; i++)
                            for (int j = 0; j < w; j++) {
                                // A negative value from the reference decoder marks a transparent
                                // pixel, so want keeps 0 there. Visible pixels get colour base 100
                                // added.
                                const int v = img[(size_t)(i * w + j)];
                                const int cx = mirror ? left + w - 1 - j : left + j, cy = y + i;
                                if (v >= 0 && cx >= 0 && cx < 100 && cy >= 0 && cy < 30)
                                    want[(size_t)(cy * 100 + cx)] = (uint8_t)(v + 100);
                            }
                        ASSERT_EQ(got, want) << "image " << n << " mirror " << mirror << " x_off " << x_off << " at "
                                             << x << "," << y;
                    }
}

TEST(SceneImage, NibbleRowStrides)
{
    // Row 1 of a 15-pixel image starts at byte 8, of a 17-pixel one at byte 10.
    for (int w : {15, 16, 17}) {
        scene_fixture f;
        fx_init(&f);
        // Each row takes a whole, even number of bytes. For w 15: (18 >> 1) & 0x7FFE = 8. For w
        // 16: (19 >> 1) = 9, then 8. For w 17: (20 >> 1) = 10.
        const int stride = ((w + 3) >> 1) & 0x7FFE;
        std::vector<uint8_t> raw((size_t)stride * 2, 0);
        raw[0] = 0x10;                 // row 0, pixel 0 = 1
        raw[(size_t)stride] = 0x20;    // row 1, pixel 0 = 2
        // Pixels are packed high nibble first, so pixel k sits in byte k / 2, in the low nibble
        // when k is odd. For w 16 the last pixel, 15, is the low nibble of byte 7. For w 17, pixel
        // 16 is the high nibble of byte 8.
        raw[(size_t)stride + (size_t)(w - 1) / 2] |= (w - 1) & 1 ? 0x03 : 0x30;  // row 1, last pixel = 3
        const int n = fx_add_image_raw(&f, -1, 13, w, 2, raw);
        std::vector<uint8_t> buf(32 * 2, 0);
        ASSERT_EQ(draw_sprite_clipped(f.cpu.ram, (uint16_t)n, 0, 0, 0, 0, 0, buf.data(), 32, 2), 1);
        EXPECT_EQ(buf[0], 1) << "w " << w;
        EXPECT_EQ(buf[32], 2) << "w " << w;
        EXPECT_EQ(buf[32 + w - 1], 3) << "w " << w;
        EXPECT_EQ(stride, w == 15 ? 8 : w == 16 ? 8 : 10);
        int w_out, h_out;
        std::vector<int> ref = ref_decode_image(&f, n, &w_out, &h_out);
        for (int i = 0; i < 2; i++)
            for (int j = 0; j < w; j++)
                EXPECT_EQ(buf[i * 32 + j], ref[(size_t)(i * w + j)] < 0 ? 0 : ref[(size_t)(i * w + j)]);
    }
}

// ---- whole viewports against the reference -----------------------------------------------------

TEST(SceneViewport, TilemapMatchesReference)
{
    // The cases mix widths from 100 to 576 with camera positions near both ends of the level,
    // including camera 0. The wide views therefore reach past the level art on one side.
    const level_case cases[] = {
        {0, 288, 150}, {0, 410, 150}, {0, 538, 180}, {0, 576, 150}, {1, 538, 150}, {2, 538, 20},
        {2, 538, 180}, {2, 538, 330}, {6, 538, 20}, {6, 538, 180}, {7, 410, 150}, {3, 100, 7},
        {0, 288, 0},   {4, 576, 330},
    };
    for (const auto& c : cases) {
        scene_fixture f;
        const scene_snapshot* s = capture_level(&f, c.theme, c.cam_x);
        // got is filled with 0xCD, so any pixel the renderer leaves unwritten shows up as a
        // difference unless the reference also writes 0xCD there.
        std::vector<uint8_t> got((size_t)c.width * 160, 0xCD), want((size_t)c.width * 160, 0);
        scene_draw_viewport(f.cpu.ram, nullptr, nullptr, s, 1.0, got.data(), c.width, 160);
        const ref_view v = ref_view_of(s, c.width);
        ref_draw(&f, s, &v, nullptr, nullptr, want.data(), c.width, 160);
        const std::string name = "viewport_theme" + std::to_string(c.theme) + "_w" + std::to_string(c.width) +
                                 "_cam" + std::to_string(c.cam_x) + ".png";
        // The comparison image is written before the check, so it exists for a failing case too.
        // Its file name carries the theme, width and camera.
        fx_write_comparison(&f, name, got.data(), want.data(), c.width, 160);
        EXPECT_EQ(count_diff(got, want), 0) << name;
    }
}

TEST(SceneViewport, BackgroundParallaxAgainstEdgeHold)
{
    // Width 538: margin 125.  The art spans camera x 32..320 (columns 2..37
    // of a 40-column map), so the view is held at 32 for camera 150 and free
    // (left 55) for camera 180.
    struct {
        uint16_t theme;
        int16_t cam_x;
        int bx;
    } cases[] = {
        {6, 180, 37 - 125},                       // free
        {6, 150, 37 - 125},                       // held: theme 6 does not move
        {2, 180, 37 - 125},
        {2, 150, -85},                            // held by 7: half of it, -84.5 away from zero
        {7, 150, -85},
    };
    for (const auto& c : cases) {
        scene_fixture f;
        const scene_snapshot* s = capture_level(&f, c.theme, c.cam_x);
        // Both art edges come from the level that fx_build_level lays out, so they are the same
        // for every theme and camera here.
        EXPECT_EQ(s->art_left, 32);
        EXPECT_EQ(s->art_right, 320);
        scene_view v;
        scene_place_view(s, s, 1.0, 538, &v);
        int bx, by;
        // The margin 125 is (538 - 288) / 2, just as width 410 gives 61 in CameraAndClamping.
        // Camera 150 wants a left edge of 25, which is below 32, so the view is held at 32. That
        // is 7 pixels of hold, and a half-speed theme shifts the background by 3.5 of them.
        scene_blend_background(&v, s, s, 538, &bx, &by);
        EXPECT_EQ(bx, c.bx) << "theme " << c.theme << " cam " << c.cam_x;
        EXPECT_EQ(by, 5);
    }
    // Theme 7 shows colour 64 behind the foreground.
    scene_fixture f;
    const scene_snapshot* s = capture_level(&f, 7, 150);
    std::vector<uint8_t> buf(538 * 160, 0);
    scene_draw_viewport(f.cpu.ram, nullptr, nullptr, s, 1.0, buf.data(), 538, 160);
    // Pixel (0, 0) is expected to show colour 64, the colour named in the comment above for theme
    // 7.
    EXPECT_EQ(buf[0], 64);
}

TEST(SceneViewport, BackgroundRepeatsWithItsPeriod)
{
    // Stride 64: 32 stored columns, 16 used, so the picture repeats every 256 pixels.
    scene_fixture f;
    const scene_snapshot* s0 = capture_level(&f, 0, 150);
    (void)s0;
    // The background map gets a stride of 64 with 8 rows. Each of the 16 used columns holds its
    // own tile, colour 130 + i with a diagonal of 170 + i, so a shift of any amount other than the
    // period would change the picture.
    fx_set_bg_map(&f, 64, 8);
    uint8_t tile[16][16];
    for (int i = 0; i < 16; i++) {
        for (int y = 0; y < 16; y++)
            for (int x = 0; x < 16; x++) tile[y][x] = (uint8_t)(130 + i + (x == y ? 40 : 0));
        const uint16_t cell = fx_add_bg_tile(&f, tile);
        for (int r = 0; r < 4; r++) fx_bg_cell(&f, r, i, cell);
    }
    // Clearing the foreground map segment leaves only the background to be drawn, so the period
    // shows in every pixel.
    fx_var(&f, SV_FG_MAP_SEG, 0);
    std::vector<uint8_t> a(288 * 160), b(288 * 160), want(288 * 160);
    for (int16_t bg_x : {int16_t(-40), int16_t(216)}) {
        fx_var(&f, SV_BG_X, (uint16_t)bg_x);
        // Each pass clears the sprites and takes a fresh snapshot, so the new SV_BG_X is captured.
        // s0 only served to build the level.
        scene_on_sprite_clear();
        scene_on_gameplay_wait_enter(&f.cpu, 1);
        const scene_snapshot* s = scene_get_curr();
        scene_draw_viewport(f.cpu.ram, nullptr, nullptr, s, 1.0, bg_x < 0 ? a.data() : b.data(), 288, 160);
        const ref_view v = ref_view_of(s, 288);
        ref_draw(&f, s, &v, nullptr, nullptr, want.data(), 288, 160);
        EXPECT_EQ(count_diff(bg_x < 0 ? a : b, want), 0);
    }
    // 216 - (-40) = 256 = 16 columns x 16 pixels, which is exactly one period.
    EXPECT_EQ(count_diff(a, b), 0) << "-40 and 216 are one period apart";
    fx_write_png8(&f, "background_period16.png", a.data(), 288, 160);
}

TEST(SceneViewport, BandedModeBandsAndWrappingSprites)
{
    struct {
        uint8_t colour;
        uint16_t height;
        std::vector<int> rows;
    } bands[] = {
        {10, 2, {10, 10, 11, 10, 11, 11, 12, 11, 12, 12}},
        {10, 0, {10, 11, 12, 13, 14}},
        {254, 1, {254, 255, 254, 255, 0, 255, 0, 1}},
    };
    for (const auto& b : bands) {
        scene_fixture f;
        scene_init(0, 0);
        fx_init(&f);
        fx_build_level(&f, 0);
        fx_build_banded(&f, b.colour, b.height);
        // The banded captures use wait kind 2, while the tilemap captures use wait kind 1.
        scene_on_sprite_clear();
        scene_on_gameplay_wait_enter(&f.cpu, 2);
        std::vector<uint8_t> buf(16 * 160, 0);
        scene_draw_viewport(f.cpu.ram, nullptr, nullptr, scene_get_curr(), 1.0, buf.data(), 16, 160);
        for (size_t y = 0; y < b.rows.size(); y++) EXPECT_EQ(buf[y * 16], b.rows[y]) << "row " << y;
    }
    // Solid sky.
    {
        scene_fixture f;
        scene_init(0, 0);
        fx_init(&f);
        fx_build_banded(&f, 10, 2);
        // Sky mode 0xFFFF makes every pixel of the 16 x 160 view colour 9.
        fx_var(&f, SV_SKY_MODE, 0xFFFF);
        scene_on_gameplay_wait_enter(&f.cpu, 2);
        std::vector<uint8_t> buf(16 * 160, 0);
        scene_draw_viewport(f.cpu.ram, nullptr, nullptr, scene_get_curr(), 1.0, buf.data(), 16, 160);
        EXPECT_EQ(std::count(buf.begin(), buf.end(), 9), 16 * 160);
    }
    // A type-0x4A07 object 500 pixels into a 538-wide view is drawn at -12
    // and again at 500.
    scene_fixture f;
    scene_init(0, 0);
    fx_init(&f);
    fx_build_level(&f, 0);
    fx_build_banded(&f, 10, 3);
    std::vector<uint8_t> px(20 * 6, 6);
    const int img = fx_add_image_nibbles(&f, -1, 12, 20, 6, px.data());
    fx_set_frame(&f, 8, {{img, 0, 0}});
    fx_var(&f, SV_CAM_X, 1000);
    fx_var(&f, SV_CAM_Y, 0);
    // The left edge of the view is the camera minus the 125-pixel margin of a 538-wide view, so
    // 875.
    const int view_x = 1000 - 125;
    scene_on_sprite_clear();
    // The last argument acts as the colour base. With image value 6, the three sprite kinds show
    // as 106, 116 and 126.
    fx_push_sprite(&f, 0, 0x300, 0x4A07, 8, (int16_t)(view_x + 500), 50, 100);
    // 1124 pixels into the view is 1024 + 100, so this object is expected at screen x 100, one
    // period of 1024 back.
    fx_push_sprite(&f, 0, 0x340, 0x4A07, 8, (int16_t)(view_x + 100 + 1024), 70, 100);  // two turns later: at 100
    fx_push_sprite(&f, 1, 0x380, 0x2222, 8, (int16_t)(view_x + 300), 90, 110);
    fx_push_sprite(&f, 0, 0x3C0, 0x99E7, 8, 1000 + 10, 110, 120);  // held to the centred window: 125 + 10
    scene_on_gameplay_wait_enter(&f.cpu, 2);
    const scene_snapshot* s = scene_get_curr();
    std::vector<uint8_t> got(538 * 160), want(538 * 160);
    scene_draw_viewport(f.cpu.ram, nullptr, nullptr, s, 1.0, got.data(), 538, 160);
    const ref_view v = ref_view_of(s, 538);
    ref_draw(&f, s, &v, nullptr, nullptr, want.data(), 538, 160);
    fx_write_comparison(&f, "banded_w538.png", got.data(), want.data(), 538, 160);
    EXPECT_EQ(count_diff(got, want), 0);
    const int row = 52;
    for (int x = 0; x < 538; x++) {
        // The 20-wide copy drawn at 500 - 512 = -12 covers columns 0..7. The copy at 500 covers
        // 500..519. No other pixel of row 52 may be 106.
        const bool sprite = x < 8 || (x >= 500 && x < 520);
        EXPECT_EQ(got[row * 538 + x] == 106, sprite) << "column " << x;
    }
    EXPECT_EQ(got[72 * 538 + 100], 106);
    EXPECT_EQ(got[92 * 538 + 300], 116);
    EXPECT_EQ(got[112 * 538 + 135], 126);
    // Column 134 lies just left of the held sprite, so it must match the reference rather than
    // show the sprite colour.
    EXPECT_EQ(got[112 * 538 + 134], want[112 * 538 + 134]);
}

TEST(SceneViewport, MissingArtDrawsNothingForThatItem)
{
    scene_fixture f;
    const scene_snapshot* s = capture_level(&f, 0, 150);
    std::vector<uint8_t> full(288 * 160), no_frames(288 * 160), want(288 * 160);
    scene_draw_viewport(f.cpu.ram, nullptr, nullptr, s, 1.0, full.data(), 288, 160);
    // The snapshot is unchanged, but the frame table segment is read from RAM when drawing. The
    // second draw therefore loses the sprites while the player is still drawn.
    fx_var(&f, SV_FRAME_TABLE_SEG, 0);  // no frame table: no sprites, the player stays
    scene_draw_viewport(f.cpu.ram, nullptr, nullptr, s, 1.0, no_frames.data(), 288, 160);
    const ref_view v = ref_view_of(s, 288);
    ref_draw(&f, s, &v, nullptr, nullptr, want.data(), 288, 160);
    EXPECT_EQ(count_diff(no_frames, want), 0);
    // More than 100 pixels must differ, which shows the sprites were really drawn in the first
    // pass.
    EXPECT_GT(count_diff(full, no_frames), 100);
}

// ---- interpolation ------------------------------------------------------------------------------

TEST(SceneInterp, WrapLerp)
{
    struct {
        int16_t from, to;
        int period;
        double t;
        int want;
    } cases[] = {
        {1020, 4, 1024, 0.5, 0},     // forwards through the period
        {4, 1020, 1024, 0.5, 0},     // backwards through it
        {1020, 4, 1024, 0.25, 1022},
        {1020, 4, 1024, 1.0, 4},
        {100, 200, 1024, 0.5, 200},  // a jump of 100 is shown at once
        {100, 164, 1024, 0.5, 132},  // 64 still blends
        {100, 165, 1024, 0.5, 165},
        {10, 20, 1024, 0.25, 13},    // 12.5 away from zero
        {-10, 10, 1024, 0.5, 0},
        {5, 5, 1024, 0.5, 5},
        {7, 9, 0, 0.5, 9},           // no period
        {-3, -3, 64, 0.5, -3},
        {2000, 2010, 1024, 0.0, 2000 % 1024},
    };
    // The shortest way around the period is taken, so 1020 to 4 moves 8 forward. Moves larger than
    // 64 are not blended. Halves round away from zero, and a period of 0 gives the target value.
    for (const auto& c : cases)
        EXPECT_EQ(wrap_lerp_i16(c.from, c.to, c.period, c.t), c.want) << c.from << "->" << c.to << " @" << c.t;
}

static scene_snapshot snap_at(int16_t cam_x, int16_t cam_y)
{
    // The snapshot is valid at level 2 with the fixture's map segments. Its art spans 0..2000, so
    // none of these cameras is held at an art edge.
    scene_snapshot s = {};
    s.valid = 1;
    s.wait_kind = 1;
    s.level = 2;
    s.fg_map_seg = FX_FG_MAP;
    s.fg_tiles_seg = FX_FG_TILES;
    s.cam_x = cam_x;
    s.cam_y = cam_y;
    s.art_left = 0;
    s.art_right = 2000;
    return s;
}

static scene_sprite sprite_of(uint32_t key, uint16_t type, int16_t x, int16_t y)
{
    scene_sprite s = {};
    s.key = key;
    s.type = type;
    s.x = x;
    s.y = y;
    return s;
}

TEST(SceneInterp, CameraAndClamping)
{
    // The camera moves by +10 in x and +3 in y between the two snapshots.
    const scene_snapshot prev = snap_at(100, 50), curr = snap_at(110, 53);
    struct {
        double t;
        double cam_x;
        int cam_xi, cam_y, view_x;
    } cases[] = {
        {0.25, 102.5, 103, 51, 42},  // 50.75 -> 51; view 102.5 - 61 = 41.5 -> 42
        {0.0, 100.0, 100, 50, 39},
        {-0.2, 100.0, 100, 50, 39},
        {1.0, 110.0, 110, 53, 49},
        {1.7, 110.0, 110, 53, 49},
    };
    for (const auto& c : cases) {
        scene_view v;
        scene_place_view(&prev, &curr, c.t, 410, &v);
        EXPECT_DOUBLE_EQ(v.cam_x, c.cam_x) << c.t;
        EXPECT_DOUBLE_EQ(v.view_left, c.cam_x - 61) << c.t;
        EXPECT_EQ(v.cam_xi, c.cam_xi) << c.t;
        EXPECT_EQ(v.cam_y, c.cam_y) << c.t;
        EXPECT_EQ(v.view_x, c.view_x) << c.t;
    }
    // A camera jump of 65 is not continuous: the current values at once.
    const scene_snapshot far = snap_at(175, 50);
    scene_view v;
    // The move from 100 to 175 turns blending off, so even at t 0.5 the current camera is used.
    scene_place_view(&prev, &far, 0.5, 288, &v);
    EXPECT_EQ(v.blend, 0);
    EXPECT_EQ(v.cam_xi, 175);
}

TEST(SceneInterp, SpriteMatching)
{
    scene_snapshot prev2 = snap_at(100, 0), prev = snap_at(100, 0), curr = snap_at(100, 0);
    // Keys that differ only in the low byte are separate occurrences of one object. Each is
    // matched only with the same key.
    const uint32_t k0 = (0u << 24) | (0x100u << 8), k1 = k0 | 1;
    struct {
        const char* what;
        std::vector<scene_sprite> in_prev2, in_prev;
        scene_sprite s;
        double t;
        int x, y;
    } cases[] = {
        {"moved 48: blended", {}, {sprite_of(k0, 1, 100, 10)}, sprite_of(k0, 1, 148, 10), 0.5, 124, 10},
        {"moved 49: new place", {}, {sprite_of(k0, 1, 100, 10)}, sprite_of(k0, 1, 149, 10), 0.5, 149, 10},
        {"moved 49 down", {}, {sprite_of(k0, 1, 100, 10)}, sprite_of(k0, 1, 100, 59), 0.0, 100, 59},
        {"other type: new", {}, {sprite_of(k0, 2, 100, 10)}, sprite_of(k0, 1, 110, 10), 0.0, 110, 10},
        {"prev2 midpoint", {sprite_of(k0, 1, 60, 10)}, {}, sprite_of(k0, 1, 100, 10), 0.0, 80, 10},
        {"prev2 midpoint t .5", {sprite_of(k0, 1, 60, 11)}, {}, sprite_of(k0, 1, 100, 10), 0.5, 90, 10},
        {"prev2 97 away", {sprite_of(k0, 1, 3, 10)}, {}, sprite_of(k0, 1, 100, 10), 0.0, 100, 10},
        {"prev2 negative midpoint", {sprite_of(k0, 1, -7, 0)}, {}, sprite_of(k0, 1, 0, 0), 0.0, -3, 0},
        {"absent from both", {}, {}, sprite_of(k0, 1, 100, 10), 0.0, 100, 10},
        {"far in prev, near in prev2", {sprite_of(k0, 1, 90, 10)}, {sprite_of(k0, 1, 200, 10)},
         sprite_of(k0, 1, 100, 10), 0.0, 100, 10},
        {"occurrence 1 pairs with 1", {}, {sprite_of(k0, 1, 100, 0), sprite_of(k1, 1, 300, 0)},
         sprite_of(k1, 1, 310, 0), 0.5, 305, 0},
    };
    for (const auto& c : cases) {
        // The counts are reset on every case, so only the sprites copied for this case take part
        // in matching.
        prev2.sprite_count = (int)c.in_prev2.size();
        std::copy(c.in_prev2.begin(), c.in_prev2.end(), prev2.sprites);
        prev.sprite_count = (int)c.in_prev.size();
        std::copy(c.in_prev.begin(), c.in_prev.end(), prev.sprites);
        scene_view v;
        scene_place_view(&prev, &curr, c.t, 288, &v);
        // blend_old is forced on after scene_place_view, so the prev2 cases are taken into account
        // here.
        v.blend_old = 1;
        int x, y;
        scene_blend_sprite(&v, &prev, &prev2, &c.s, &x, &y);
        EXPECT_EQ(x, c.x) << c.what;
        EXPECT_EQ(y, c.y) << c.what;
    }
}

TEST(SceneInterp, PlayerJumpsAreNotBlended)
{
    scene_snapshot prev = snap_at(0, 0), curr = snap_at(0, 0);
    prev.player_valid = curr.player_valid = 1;
    struct {
        int16_t px, py, cx, cy;
        int x, y;
    } cases[] = {
        {100, 100, 140, 100, 120, 100},
        {100, 100, 160, 100, 160, 100},  // a 60-pixel jump (respawn)
        {100, 100, 148, 52, 124, 76},
        {100, 100, 100, 151, 100, 151},
    };
    for (const auto& c : cases) {
        prev.player_x = c.px;
        prev.player_y = c.py;
        curr.player_x = c.cx;
        curr.player_y = c.cy;
        scene_view v;
        scene_place_view(&prev, &curr, 0.5, 288, &v);
        int x, y;
        scene_blend_player(&v, &prev, &curr, &x, &y);
        EXPECT_EQ(x, c.x);
        EXPECT_EQ(y, c.y);
    }
}

TEST(SceneInterp, WholeFramesAtZeroHalfAndOne)
{
    // Frame A, then frame B with the camera 10 further and every sprite and
    // the player moved.  t = 0 draws A, t = 1 draws B, t = 0.5 the reference
    // at the hand-computed midpoints.
    scene_fixture f;
    capture_level(&f, 2, 150);
    // Frame A is copied by value, since the next capture replaces what scene_get_curr returns.
    const scene_snapshot a = *scene_get_curr();
    fx_var(&f, SV_CAM_X, 160);
    fx_var(&f, SV_CAM_Y, 23);
    fx_var(&f, SV_BG_X, 43);
    fx_set_player(&f, 236, 0, 102, 0, 3);
    scene_on_sprite_clear();
    fx_push_sprite(&f, 0, 0x100, 0x1234, 5, 211, 104, 0);      // +11, +4
    fx_push_sprite(&f, 1, 0x140, 0x2222, 0x8006, 260, 90, 16); // still
    fx_push_sprite(&f, 0, 0x100, 0x1234, 0x8007, 300, 125, 0); // -20, +5
    fx_push_sprite(&f, 0, 0x180, 0x99E7, 6, 190, 60, 0);
    fx_push_sprite(&f, 1, 0x1C0, 0x3333, 5, 240, 150, 32);     // +100: jump
    fx_push_sprite(&f, 0, 0x200, 0x4A07, 6, 421, 41, 0);
    scene_on_gameplay_wait_enter(&f.cpu, 1);
    const scene_snapshot* b = scene_get_curr();
    // The second capture moves frame A into the previous snapshot, so prev holds camera 150.
    ASSERT_EQ(scene_get_prev()->cam_x, 150);

    for (int width : {288, 410}) {
        std::vector<uint8_t> got(width * 160), want(width * 160);
        // t = 0: frame A, except the sprite that jumped 100 pixels, which
        // is at its new place for the whole wait.
        scene_snapshot a_jumped = a;
        // Index 4 is the fifth pushed sprite, which moved 100 pixels. That is beyond the blend
        // limit, so it sits at 240 even at t 0.
        a_jumped.sprites[4].x = 240;
        scene_render_viewport(&f.cpu, scene_get_prev(), b, 0.0, got.data(), width, 160);
        scene_draw_viewport(f.cpu.ram, nullptr, nullptr, &a_jumped, 1.0, want.data(), width, 160);
        EXPECT_EQ(count_diff(got, want), 0) << "t = 0, width " << width;
        scene_render_viewport(&f.cpu, scene_get_prev(), b, 1.0, got.data(), width, 160);
        scene_draw_viewport(f.cpu.ram, nullptr, nullptr, b, 1.0, want.data(), width, 160);
        EXPECT_EQ(count_diff(got, want), 0) << "t = 1, width " << width;

        // Midpoint: camera 155, y 21.5 -> 22; background 40; sprites halfway.
        scene_render_viewport(&f.cpu, scene_get_prev(), b, 0.5, got.data(), width, 160);
        scene_snapshot mid = *b;
        mid.cam_x = 155;
        mid.cam_y = 22;
        mid.bg_x = 40;
        // Each position is the halfway point between frames A and B, in the order the sprites were
        // pushed. The still sprite and the sprite that jumped keep their B places.
        const ref_pos pos[6] = {{206, 102}, {260, 90}, {310, 123}, {185, 60}, {240, 150}, {421, 41}};
        // player y: A = 20 + 10 + 100 = 130, B = 23 + 10 + 102 = 135 -> 132.5 -> 133
        const ref_pos pmid = {233, 133};
        ref_view v = ref_view_of(&mid, width);
        ref_draw(&f, &mid, &v, pos, &pmid, want.data(), width, 160);
        fx_write_comparison(&f, "interp_mid_w" + std::to_string(width) + ".png", got.data(), want.data(), width, 160);
        EXPECT_EQ(count_diff(got, want), 0) << "t = 0.5, width " << width;
    }
}

TEST(SceneInterp, MidpointFromTheSnapshotBeforeThroughTheHooks)
{
    // A sprite drawn in frame 1 at x 60, skipped in frame 2, drawn in frame
    // 3 at x 100: at t = 0 of frame 3 it starts from 80.  The older snapshot
    // takes part only for the module's own previous snapshot.
    scene_fixture f;
    scene_init(0, 0);
    fx_init(&f);
    fx_build_level(&f, 7);
    // Removing the foreground map and the player leaves sprites as the only colour-9 pixels the
    // scan looks for.
    fx_var(&f, SV_FG_MAP_SEG, 0);
    fx_var(&f, SV_PLAYER_SEG, 0);
    fx_var(&f, SV_CAM_X, 40);
    std::vector<uint8_t> px(4 * 4, 9);
    const int img = fx_add_image_nibbles(&f, -1, 12, 4, 4, px.data());
    fx_set_frame(&f, 9, {{img, 0, 0}});
    scene_on_level_enter();
    // The value -1 skips the second object in frame 2, so at frame 3 it is found in prev2 but not
    // in prev.
    const int16_t xs[3] = {60, -1, 100};
    for (int16_t x : xs) {
        scene_on_sprite_clear();
        fx_push_sprite(&f, 0, 0x500, 0x0042, 9, 0, 30, 0);  // another object, always drawn
        if (x >= 0) fx_push_sprite(&f, 0, 0x540, 0x0043, 9, x, 60, 0);
        scene_on_gameplay_wait_enter(&f.cpu, 1);
        // Each frame runs through both wait hooks, so after three frames the module holds curr,
        // prev and prev2.
        scene_on_gameplay_wait_exit();
    }
    ASSERT_EQ(scene_get_prev2()->valid, 1u);
    auto left_edge = [&](const scene_snapshot* prev, double t) {
        std::vector<uint8_t> buf(288 * 160, 0);
        scene_render_viewport(&f.cpu, prev, scene_get_curr(), t, buf.data(), 288, 160);
        // The sprite's y is 60 and the camera y is taken as 20, so row 41 is one row into the
        // 4-pixel-tall image.
        const int row = 60 - 20 + 1;  // y - camera y, one row into the image
        for (int x = 0; x < 288; x++)
            if (buf[row * 288 + x] == 9) return x + 40;  // back to world x
        return -1;
    };
    // The start is the midpoint of 60 and 100, which is 80. Halfway from there to 100 gives 90,
    // and t 1 gives 100.
    EXPECT_EQ(left_edge(scene_get_prev(), 0.0), 80);
    EXPECT_EQ(left_edge(scene_get_prev(), 0.5), 90);
    EXPECT_EQ(left_edge(scene_get_prev(), 1.0), 100);
    const scene_snapshot copy = *scene_get_prev();
    // A copy is not the module's own previous snapshot, so prev2 is ignored and the sprite starts
    // at its current place.
    EXPECT_EQ(left_edge(&copy, 0.0), 100) << "a copy of prev brings no older snapshot";
}
