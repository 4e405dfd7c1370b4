// Display output without a window: window size and fit, viewport and crop
// tables, BMP files, screenshots, the VGA picture, and the smoke mode.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "settings/input.h"
#include "tests/video/video_test_util.h"
#include "video/osd.h"
#include "video/vga.h"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC
#include <stb/stb_image.h>
#pragma GCC diagnostic pop

namespace {

// Reads a whole file into memory in 4096-byte pieces; a file that cannot be opened gives an empty
// vector, which the size checks below then catch.
std::vector<uint8_t> read_file(const std::string& path)
{
    std::vector<uint8_t> v;
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return v;
    uint8_t buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) v.insert(v.end(), buf, buf + n);
    fclose(f);
    return v;
}

// Reads an unsigned 32-bit little-endian value at byte offset o, the byte order of the BMP header
// fields. The top byte is cast before shifting so that bytes of 0x80 and above stay unsigned.
uint32_t le32(const std::vector<uint8_t>& v, size_t o)
{
    return v[o] | (v[o + 1] << 8) | (v[o + 2] << 16) | ((uint32_t)v[o + 3] << 24);
}

// Writes one opaque RGBA pixel into g_rgba at (x, y). The stride in pixels defaults to the VGA
// width; the PNG test passes its own frame width so that rows of a 538-pixel frame land where the
// writer reads them.
void set_px(int x, int y, uint8_t r, uint8_t g, uint8_t b, int stride = VIDEO_VGA_W)
{
    uint8_t* p = g_rgba + ((size_t)y * stride + x) * 4;
    p[0] = r;
    p[1] = g;
    p[2] = b;
    p[3] = 255;
}

// Each row gives the scale and widescreen setting, the usable desktop (0 for none), and the
// expected window. For example, scale 5 at 4:3 wants 1600 x 1200, but the height is held to 1040 -
// 60 = 980, and 980 * 4 / 3 = 1306.7 rounds to 1307.
TEST(WindowSize, ScaleWidescreenAndFit)
{
    const struct {
        int scale, widescreen, usable_w, usable_h;
        int w, h;
    } cases[] = {
        {3, 0, 1920, 1040, 960, 720},    // defaults
        {5, 0, 1920, 1040, 1307, 980},   // height limited to 1040 - 60
        {3, 1, 0, 0, 1280, 720},         // 16:9
        {3, 2, 0, 0, 1680, 720},         // 21:9
        {3, 3, 0, 0, 960, 720},          // automatic opens at 4:3
        {8, 2, 1920, 1040, 1880, 806},   // width limited to 1920 - 40, 21:9 height
        {0, 0, 0, 0, 320, 240},          // scale clamped to 1
        {12, 0, 0, 0, 2560, 1920},       // and to 8
        {4, 1, 1280, 720, 1173, 660},    // width limited to 1240, then height to 660
    };
    // In the last row, 4x at 16:9 first exceeds the width and is cut to 1280 - 40 = 1240. That
    // gives a height of 697.5, above 720 - 60 = 660, so the height is cut to 660 and the width
    // becomes 660 * 16 / 9 = 1173.
    for (const auto& c : cases) {
        int w = 0, h = 0;
        video_compute_window_size(c.scale, c.widescreen, c.usable_w, c.usable_h, &w, &h);
        EXPECT_EQ(w, c.w) << "scale " << c.scale << " wide " << c.widescreen;
        EXPECT_EQ(h, c.h) << "scale " << c.scale << " wide " << c.widescreen;
    }
}

// First row: the 4:3 picture in 1920 x 1080 fits by height, giving 1440 wide and x = (1920 - 1440)
// / 2 = 240. With integer scale, 4x gives 1280 x 960, centred at (320, 60), while 5x would need
// 1200 rows.
TEST(Viewport, AspectFitAndIntegerFactorSearch)
{
    const struct {
        int out_w, out_h, src_w, src_h;
        double aspect;
        int integer_scale, stretch;
        video_rect want;
    } cases[] = {
        {1920, 1080, 320, 200, 4.0 / 3.0, 0, 0, {240, 0, 1440, 1080}},
        {1920, 1080, 320, 200, 4.0 / 3.0, 1, 0, {320, 60, 1280, 960}},   // 4x, 4:3 kept
        {960, 720, 320, 200, 4.0 / 3.0, 1, 0, {0, 0, 960, 720}},         // 3x fills the 4:3 window
        {1920, 1080, 288, 192, 1.5, 1, 0, {240, 60, 1440, 960}},         // square pixels: one factor
        {1920, 1080, 320, 200, 4.0 / 3.0, 0, 1, {0, 0, 1920, 1080}},     // stretch
        {1000, 300, 320, 200, 4.0 / 3.0, 1, 1, {0, 0, 1000, 300}},       // stretch wins over integer
        {0, -5, 320, 200, 4.0 / 3.0, 0, 1, {0, 0, 1, 1}},
        {0, 0, 320, 200, 4.0 / 3.0, 0, 0, {0, 0, 1, 1}},
        {300, 150, 320, 200, 4.0 / 3.0, 1, 0, {50, 0, 200, 150}},         // too small for k = 1: fit
        {800, 1000, 320, 200, 16.0 / 9.0, 0, 0, {0, 275, 800, 450}},      // tall window
        {1280, 720, 576, 200, 16.0 / 9.0, 1, 0, {64, 36, 1152, 648}},     // wide frame, 2x at 16:9
    };
    // Empty or negative outputs come back as a 1 x 1 rectangle, never zero-sized. A window smaller
    // than one whole factor falls back to the plain aspect fit, as in the 300 x 150 row.
    for (const auto& c : cases) {
        const video_rect r =
            compute_viewport_with_aspect(c.out_w, c.out_h, c.src_w, c.src_h, c.aspect, c.integer_scale, c.stretch);
        EXPECT_EQ(r.x, c.want.x) << c.out_w << "x" << c.out_h << " int " << c.integer_scale;
        EXPECT_EQ(r.y, c.want.y) << c.out_w << "x" << c.out_h << " int " << c.integer_scale;
        EXPECT_EQ(r.w, c.want.w) << c.out_w << "x" << c.out_h << " int " << c.integer_scale;
        EXPECT_EQ(r.h, c.want.h) << c.out_w << "x" << c.out_h << " int " << c.integer_scale;
    }
}

// Integer scaling in windows of many shapes: the picture keeps its display
// aspect, its width is a whole multiple of the frame's, it fits, and the
// next factor would not fit.  The frames are those each mode presents: the
// 4:3 picture (5:6 pixels), the crop at 1:1 (square pixels) and the wide
// frames at 16:9 and 21:9.
TEST(Viewport, IntegerScaleKeepsTheAspectInEveryWindow)
{
    const struct {
        const char* mode;
        int src_w, src_h;
        double aspect;
    } frames[] = {
        {"4:3 full", 320, 200, 4.0 / 3.0},
        {"4:3 crop", 288, 192, 288.0 / (192 * 1.2)},
        {"1:1 crop", 288, 192, 1.5},
        {"wide 16:9", 410, 192, 16.0 / 9.0},
        {"wide 21:9", 538, 192, 21.0 / 9.0},
    };
    const int windows[][2] = {{640, 480},  {800, 600},   {960, 720},   {1024, 768},  {1280, 720},  {1366, 768},
                              {1680, 720}, {1920, 1080}, {2560, 1080}, {2560, 1440}, {3440, 1440}, {720, 1280},
                              {1000, 300}, {3840, 2160}};
    // Every frame shape is checked against every window, and each result must hold the display
    // aspect within 0.5%, lie inside the window and be centred with integer division.
    for (const auto& f : frames)
        for (const auto& win : windows) {
            const int W = win[0], H = win[1];
            const video_rect r = compute_viewport_with_aspect(W, H, f.src_w, f.src_h, f.aspect, 1, 0);
            const std::string at = std::string(f.mode) + " in " + std::to_string(W) + "x" + std::to_string(H);
            EXPECT_LE(std::abs((double)r.w / r.h / f.aspect - 1.0), 0.005) << at << ": " << r.w << "x" << r.h;
            EXPECT_TRUE(r.x >= 0 && r.y >= 0 && r.x + r.w <= W && r.y + r.h <= H) << at;
            EXPECT_EQ(r.x, (W - r.w) / 2) << at;
            EXPECT_EQ(r.y, (H - r.h) / 2) << at;
            // When even factor 1 does not fit, the result is a fitted picture with no whole
            // factor, so the multiple-of-width checks do not apply.
            if (W < f.src_w || (int)std::lround(f.src_w / f.aspect) > H) continue;  // no whole factor fits: fitted
            // The factor is read back from the width, and the width must be an exact multiple of
            // the source width.
            const int k = r.w / f.src_w;
            EXPECT_EQ(r.w % f.src_w, 0) << at;
            EXPECT_GE(k, 1) << at;
            const int next_w = f.src_w * (k + 1);
            // The chosen factor must be the largest: one more either overflows the width or, at
            // the kept aspect, the height.
            EXPECT_TRUE(next_w > W || (int)std::lround(next_w / f.aspect) > H) << at << ": factor " << k + 1 << " fits";
        }
    // The windows of the report: 4:3, 16:9 and 21:9 at 720 rows.
    const struct {
        int W, H, src_w, src_h;
        double aspect;
        video_rect want;
    } seen[] = {
        {960, 720, 320, 200, 4.0 / 3.0, {0, 0, 960, 720}},
        {1280, 720, 410, 192, 16.0 / 9.0, {25, 14, 1230, 692}},
        {1680, 720, 538, 192, 21.0 / 9.0, {33, 14, 1614, 692}},
    };
    // Example, 16:9 in 1280 x 720: 3 x 410 = 1230 wide, and 1230 / (16 / 9) = 691.9 rounds to 692.
    // That is centred at ((1280 - 1230) / 2, (720 - 692) / 2) = (25, 14).
    for (const auto& c : seen) {
        const video_rect r = compute_viewport_with_aspect(c.W, c.H, c.src_w, c.src_h, c.aspect, 1, 0);
        EXPECT_EQ(r.x, c.want.x) << c.W << "x" << c.H;
        EXPECT_EQ(r.y, c.want.y) << c.W << "x" << c.H;
        EXPECT_EQ(r.w, c.want.w) << c.W << "x" << c.H;
        EXPECT_EQ(r.h, c.want.h) << c.W << "x" << c.H;
    }
}

class Frame : public ::testing::Test {
protected:
    // Clears the shared frame buffer so that no pixel from an earlier test lands in the margins
    // the crop tests look at.
    void SetUp() override { memset(g_rgba, 0, sizeof g_rgba); }
    // Paints the 288 x 192 rectangle at x 16..303 and rows 0..191, which is the area the crop
    // detection reports when everything around it is black.
    void fill_inner(uint8_t v)
    {
        for (int y = 0; y < 192; y++) {
            for (int x = 16; x < 304; x++) set_px(x, y, v, v, v);
        }
    }
};

TEST_F(Frame, CropDetection)
{
    fill_inner(0x40);
    video_rect r = detect_crop_rect();
    EXPECT_EQ(r.x, 16);
    EXPECT_EQ(r.y, 0);
    EXPECT_EQ(r.w, 288);
    EXPECT_EQ(r.h, 192);

    // Any non-zero colour channel outside the inner rectangle, even a blue of 1, makes the side
    // crop fall back to full width. The row crop stays because row 100 lies inside 0..191.
    set_px(305, 100, 0, 0, 1);  // one dark blue pixel in the right margin
    r = detect_crop_rect();
    EXPECT_EQ(r.x, 0);
    EXPECT_EQ(r.w, 320);
    EXPECT_EQ(r.h, 192);

    set_px(305, 100, 0, 0, 0);
    // Only the alpha byte of the bottom-left pixel is set here; the crop must still hold, so
    // detection looks at colour alone.
    g_rgba[(199 * 320 + 0) * 4 + 3] = 255;  // alpha alone does not count
    r = detect_crop_rect();
    EXPECT_EQ(r.w, 288);
    EXPECT_EQ(r.h, 192);
    // (0, 199) lies both in the left margin and in the bottom rows, so it cancels the column crop
    // and the row crop together, giving 320 x 200.
    set_px(0, 199, 9, 0, 0);  // bottom-left corner: both crops go
    r = detect_crop_rect();
    EXPECT_EQ(r.x, 0);
    EXPECT_EQ(r.w, 320);
    EXPECT_EQ(r.h, 200);
}

TEST_F(Frame, BmpOfACroppedFrame)
{
    fill_inner(0x10);
    set_px(16, 0, 0xAA, 0xBB, 0xCC);     // top-left of the crop
    set_px(303, 191, 0x11, 0x22, 0x33);  // bottom-right
    // The arguments are the source stride of 320 pixels and the rectangle x 16, y 0, 288 x 192. A
    // return of 1 means written.
    ASSERT_EQ(write_bmp_rect("crop.bmp", 320, 16, 0, 288, 192), 1);
    const std::vector<uint8_t> f = read_file("crop.bmp");
    // 288 pixels * 3 bytes = 864 bytes per row, already a multiple of 4, so no padding; add the
    // 54-byte header.
    ASSERT_EQ(f.size(), 54u + 864u * 192u);
    EXPECT_EQ(f[0], 'B');
    EXPECT_EQ(f[1], 'M');
    // Header fields: file size, a zero reserved word, pixel data offset 54, an info header of 40
    // bytes, then width and a positive height (bottom-up).
    EXPECT_EQ(le32(f, 2), 54u + 864u * 192u);
    EXPECT_EQ(le32(f, 6), 0u);
    EXPECT_EQ(le32(f, 10), 54u);
    EXPECT_EQ(le32(f, 14), 40u);
    EXPECT_EQ(le32(f, 18), 288u);
    EXPECT_EQ(le32(f, 22), 192u);
    // Planes must be 1 and bits per pixel 24.
    EXPECT_EQ(f[26] | (f[27] << 8), 1);
    EXPECT_EQ(f[28] | (f[29] << 8), 24);
    // The remaining info fields from offset 30 to 53 must all be zero.
    for (size_t o = 30; o < 54; o += 4) EXPECT_EQ(le32(f, o), 0u) << o;
    // Bottom-up rows of B, G, R: the last row of the rectangle comes first.
    const size_t last_row = 54;
    // The bottom-right pixel of the rectangle is the last pixel of the first stored row, in blue,
    // green, red order.
    EXPECT_EQ(f[last_row + 287 * 3 + 0], 0x33);
    EXPECT_EQ(f[last_row + 287 * 3 + 1], 0x22);
    EXPECT_EQ(f[last_row + 287 * 3 + 2], 0x11);
    // Row 191 from the bottom is the top row, 864 * 191 bytes after the data start.
    const size_t first_row = 54 + 864 * 191;
    EXPECT_EQ(f[first_row + 0], 0xCC);
    EXPECT_EQ(f[first_row + 1], 0xBB);
    EXPECT_EQ(f[first_row + 2], 0xAA);
}

TEST_F(Frame, BmpRowPadding)
{
    set_px(0, 0, 1, 2, 3);
    set_px(2, 1, 4, 5, 6);
    // A 3 x 2 rectangle at the frame's origin: 3 * 3 = 9 bytes per row, padded with zeros to the
    // next multiple of 4, 12.
    ASSERT_EQ(write_bmp_rect("pad.bmp", 320, 0, 0, 3, 2), 1);
    const std::vector<uint8_t> f = read_file("pad.bmp");
    ASSERT_EQ(f.size(), 54u + 12u * 2u);  // 9 bytes of pixels padded to 12
    // Bottom row first: pixel (2, 1) as B, G, R at bytes 6..8, then the three pad bytes.
    const uint8_t row_bottom[12] = {0, 0, 0, 0, 0, 0, 6, 5, 4, 0, 0, 0};
    const uint8_t row_top[12] = {3, 2, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(memcmp(f.data() + 54, row_bottom, 12), 0);
    EXPECT_EQ(memcmp(f.data() + 66, row_top, 12), 0);
}

TEST_F(Frame, BmpRefusalsAndWriteErrors)
{
    const struct {
        const char* path;
        int stride, x, y, w, h;
    } refused[] = {
        {"refused_wide.bmp", 577, 0, 0, 577, 10},
        {"refused_empty.bmp", 320, 0, 0, 320, 0},
        {"refused_zero.bmp", 320, 0, 0, 0, 10},
        {"refused_outside.bmp", 576, 0, 150, 576, 100},  // rows past the frame buffer
        {"no_such_dir/x.bmp", 320, 0, 0, 320, 200},
        {"/dev/full", 320, 0, 0, 320, 200},  // opens, but every write fails
    };
    // Every case must return 0 and leave no file behind.
    for (const auto& c : refused) {
        // Deletes anything left by an earlier run so that the stat check proves this call wrote
        // nothing. For /dev/full a harmless dummy name is removed instead.
        remove(c.path[0] == '/' ? "nonexistent" : c.path);
        EXPECT_EQ(write_bmp_rect(c.path, c.stride, c.x, c.y, c.w, c.h), 0) << c.path;
        // /dev/full always exists, so only real paths are checked for absence.
        if (c.path[0] != '/') {
            struct stat sb;
            EXPECT_NE(stat(c.path, &sb), 0) << c.path << " must not exist";
        }
    }
}

// The one file in the screenshots folder.
std::string newest_screenshot(void)
{
    // Returns the first line of the folder listing with its newline stripped; the tests clear the
    // folder first, so it holds only the shot just taken. An empty name comes back when the
    // listing cannot be run.
    std::string name;
    FILE* p = popen("ls screenshots", "r");
    if (!p) return name;
    char line[256] = {};
    if (fgets(line, sizeof line, p)) name = line;
    pclose(p);
    while (!name.empty() && name.back() == '\n') name.pop_back();
    return name;
}

// Each test runs in its own working directory with default settings, so screenshot folders and
// dump files do not mix with the test binary's directory.
class Headless : public ::testing::Test {
protected:
    test_guest g;
    app_config cfg;
    std::string old_dir;

    void SetUp() override
    {
        config_set_defaults(&cfg);
        world_install();
        char buf[1024];
        // The previous directory is saved so TearDown can return to it; if getcwd fails, "." is
        // kept.
        old_dir = getcwd(buf, sizeof buf) ? buf : ".";
        mkdir("headless_run", 0755);
        ASSERT_EQ(chdir("headless_run"), 0);
    }
    void TearDown() override
    {
        // Shuts the video layer and clears the hooks before leaving the directory, so the next
        // test starts from video_init again.
        video_shutdown();
        video_set_hooks(nullptr);
        ASSERT_EQ(chdir(old_dir.c_str()), 0);
    }
    // Sets one DAC entry: the write index first, then red, green and blue, in that order, as 6-bit
    // values up to 63.
    void set_dac(int index, int r, int gr, int b)
    {
        video_dac_write_index((uint8_t)index);
        video_dac_write_data((uint8_t)r);
        video_dac_write_data((uint8_t)gr);
        video_dac_write_data((uint8_t)b);
    }
};

TEST_F(Headless, VgaPictureOnlyInMode13h)
{
    ASSERT_EQ(video_init(&cfg, 1000, nullptr), 1);
    set_dac(1, 63, 0, 0);
    set_dac(2, 0, 0x20, 63);
    // Every byte of the 320 x 200 mode 13h picture at linear 0xA0000 gets colour 1 (red); pixel 5
    // gets colour 2.
    memset(g.cpu.ram + 0xA0000, 1, 64000);
    g.cpu.ram[0xA0000 + 5] = 2;
    video_set_mode(0x03);
    render_frame(&g.cpu, 1.0, 1);
    // In text mode 3 the same memory must not appear: every byte of the 320 x 200 RGBA frame stays
    // 0.
    for (int i = 0; i < 320 * 200 * 4; i++) ASSERT_EQ(g_rgba[i], 0) << "mode 3 shows black";
    video_set_mode(0x13);
    render_frame(&g.cpu, 1.0, 1);
    EXPECT_EQ(g_fb_w, 320);
    // DAC 63 becomes 0xFF and 0x20 becomes 0x82 in the 8-bit output, and alpha is opaque.
    EXPECT_EQ(g_rgba[0], 0xFF);
    EXPECT_EQ(g_rgba[1], 0x00);
    EXPECT_EQ(g_rgba[3], 0xFF);
    EXPECT_EQ(g_rgba[5 * 4 + 1], 0x82);
    EXPECT_EQ(g_rgba[5 * 4 + 2], 0xFF);
}

TEST_F(Headless, ScreenshotsOfCroppedAndWideFrames)
{
    ASSERT_EQ(video_init(&cfg, 1000, nullptr), 1);
    // screenshot_bmp selects the raw frame as a BMP; with the crop aspect and black margins the
    // file holds only the 288 x 192 inner rectangle.
    cfg.screenshot_bmp = 1;  // the raw frame
    cfg.aspect = ASPECT_CROP_4_3;
    memset(g_rgba, 0, sizeof g_rgba);
    for (int y = 0; y < 192; y++) {
        for (int x = 16; x < 304; x++) set_px(x, y, 50, 60, 70);
    }
    system("rm -rf screenshots");
    save_screenshot();
    EXPECT_STREQ(osd_get_toast(), "Screenshot saved");
    std::string name = newest_screenshot();
    ASSERT_EQ(name.size(), strlen("jadekite_20261213_192400.bmp")) << name;
    EXPECT_EQ(name.rfind("jadekite_", 0), 0u);
    std::vector<uint8_t> f = read_file("screenshots/" + name);
    // Same size rule as the cropped BMP above: 864 * 192 bytes plus 54.
    ASSERT_EQ(f.size(), 54u + 864u * 192u);
    EXPECT_EQ(le32(f, 18), 288u);
    EXPECT_EQ(le32(f, 22), 192u);

    // A wide frame is taken whole.
    g_frame_is_wide = 1;
    g_fb_w = 512;
    g_fb_h = 200;
    system("rm -rf screenshots");
    save_screenshot();
    f = read_file("screenshots/" + newest_screenshot());
    // 512 pixels * 3 = 1536 bytes per row, all 200 rows: a wide frame is not cropped.
    ASSERT_EQ(f.size(), 54u + 1536u * 200u);
    EXPECT_EQ(le32(f, 18), 512u);
    // Restores the globals so later tests see a plain 320-wide frame.
    g_frame_is_wide = 0;
    g_fb_w = 320;
}

// The size of a screenshot as seen: square pixels at the presented aspect,
// each game pixel a whole block where its shape allows.
TEST(Screenshot, SizeAsSeen)
{
    const struct {
        const char* what;
        int src_w, src_h;
        double aspect;
        int w, h;
    } cases[] = {
        {"4:3 full", 320, 200, 4.0 / 3.0, 1600, 1200},           // 5 x 6 blocks
        {"4:3 crop", 288, 192, 288.0 / (192 * 1.2), 1440, 1152},  // 5 x 6
        {"1:1 crop", 288, 192, 1.5, 1152, 768},                   // 1 x 1, four times
        {"wide 16:9", 410, 192, 16.0 / 9.0, 2050, 1152},          // 5 x 6 (0.1% off 16:9)
        {"wide 21:9", 538, 192, 21.0 / 9.0, 2690, 1152},
        {"stretched to 16:9", 320, 200, 16.0 / 9.0, 1422, 800},   // no small pair: whole rows
    };
    // Every result must stay within 0.3% of the aspect and be at least 720 rows tall. The 1:1 crop
    // uses 4 x 4 blocks, 768 rows, to clear that floor.
    for (const auto& c : cases) {
        int w = 0, h = 0;
        video_screenshot_size(c.src_w, c.src_h, c.aspect, &w, &h);
        EXPECT_EQ(w, c.w) << c.what;
        EXPECT_EQ(h, c.h) << c.what;
        EXPECT_LE(std::abs((double)w / h / c.aspect - 1.0), 0.003) << c.what;
        EXPECT_GE(h, 720) << c.what;
    }
    int w = 1, h = 1;
    // A zero-width source gives 0 x 0 and overwrites the prior values of 1.
    video_screenshot_size(0, 200, 1.0, &w, &h);
    EXPECT_EQ(w, 0);
    EXPECT_EQ(h, 0);
}

// A PNG as seen, read back by an independent decoder (stb_image): its size,
// and every pixel the game pixel it covers.
TEST(Screenshot, PngAsSeenReadsBackAsTheFrame)
{
    const int fw = 538, fh = 192;
    g_fb_w = fw;
    g_fb_h = fh;
    // The pattern gives neighbouring pixels different colours, so a block off by one column or row
    // shows up as a mismatch.
    for (int y = 0; y < fh; y++)
        for (int x = 0; x < fw; x++) set_px(x, y, (uint8_t)(x * 7), (uint8_t)(y * 13), (uint8_t)((x ^ y) & 0xFF), fw);
    const video_rect src = {0, 0, fw, fh};
    ASSERT_EQ(video_write_png_as_seen("as_seen_21x9.png", src, 21.0 / 9.0), 1);
    int w = 0, h = 0, n = 0;
    uint8_t* px = stbi_load("as_seen_21x9.png", &w, &h, &n, 3);
    ASSERT_NE(px, nullptr) << stbi_failure_reason();
    EXPECT_EQ(w, 2690);
    EXPECT_EQ(h, 1152);
    EXPECT_NEAR((double)w / h, 21.0 / 9.0, 0.005);
    int bad = 0;
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            const uint8_t* got = px + ((size_t)y * w + x) * 3;
            // Output pixel (x, y) must equal frame pixel (x / 5, y / 6): 538 * 5 = 2690 and 192 *
            // 6 = 1152.
            const uint8_t* want = g_rgba + ((size_t)(y / 6) * fw + x / 5) * 4;  // 5 x 6 blocks
            bad += got[0] != want[0] || got[1] != want[1] || got[2] != want[2];
        }
    EXPECT_EQ(bad, 0);
    stbi_image_free(px);
    // A cropped 4:3 picture: the rectangle's pixels, from its corner.
    g_fb_w = 320;
    g_fb_h = 200;
    for (int y = 0; y < 200; y++)
        for (int x = 0; x < 320; x++) set_px(x, y, (uint8_t)x, (uint8_t)y, 9);
    // Red is the column and green the row, so the corners of the output name the source pixel they
    // came from.
    ASSERT_EQ(video_write_png_as_seen("as_seen_crop.png", {16, 0, 288, 192}, 288.0 / (192 * 1.2)), 1);
    px = stbi_load("as_seen_crop.png", &w, &h, &n, 3);
    ASSERT_NE(px, nullptr);
    EXPECT_EQ(w, 1440);
    EXPECT_EQ(h, 1152);
    EXPECT_EQ(px[0], 16);                                      // column 16, row 0
    // Column 303 in an 8-bit channel is 303 - 256 = 47, hence the cast.
    EXPECT_EQ(px[((size_t)1151 * w + 1439) * 3 + 0], (uint8_t)303);  // column 303
    EXPECT_EQ(px[((size_t)1151 * w + 1439) * 3 + 1], 191);  // row 191
    stbi_image_free(px);
}

// F12 by default: a PNG named like the BMP, the picture as presented.
TEST_F(Headless, ScreenshotIsThePictureAsSeenInPng)
{
    ASSERT_EQ(video_init(&cfg, 1000, nullptr), 1);
    // With the 4:3 aspect and no BMP setting, the shot is a PNG of the whole frame in 5 x 6
    // blocks, 1600 x 1200.
    cfg.aspect = ASPECT_4_3;
    memset(g_rgba, 0, sizeof g_rgba);
    set_px(0, 0, 200, 100, 50);
    set_px(319, 199, 10, 20, 30);
    system("rm -rf screenshots");
    save_screenshot();
    EXPECT_STREQ(osd_get_toast(), "Screenshot saved");
    const std::string name = newest_screenshot();
    ASSERT_EQ(name.size(), strlen("jadekite_20261213_192400.png")) << name;
    EXPECT_EQ(name.substr(name.size() - 4), ".png");
    int w = 0, h = 0, n = 0;
    uint8_t* px = stbi_load(("screenshots/" + name).c_str(), &w, &h, &n, 3);
    ASSERT_NE(px, nullptr);
    EXPECT_EQ(w, 1600);
    EXPECT_EQ(h, 1200);
    EXPECT_EQ(px[0], 200);
    EXPECT_EQ(px[1], 100);
    // The bottom-right output pixel comes from frame pixel (319, 199), whose blue is 30.
    EXPECT_EQ(px[((size_t)1199 * w + 1599) * 3 + 2], 30);
    stbi_image_free(px);
}

TEST_F(Headless, ScreenshotsWithinOneSecondNeverReplaceEachOther)
{
    ASSERT_EQ(video_init(&cfg, 1000, nullptr), 1);
    cfg.screenshot_bmp = 1;   // the raw frame
    cfg.aspect = ASPECT_4_3;  // the whole 320 x 200 frame
    system("rm -rf screenshots");
    // Three shots in a row (at most two second boundaries can pass between
    // them), each of a different picture: the top-left pixel's red is the
    // shot's number.
    const int shots = 3;
    // Each shot has a different red in its top-left pixel, so each file can be matched to the shot
    // that wrote it.
    for (int i = 1; i <= shots; i++) {
        memset(g_rgba, 0, sizeof g_rgba);
        set_px(0, 0, (uint8_t)i, 0, 0);
        save_screenshot();
        EXPECT_STREQ(osd_get_toast(), "Screenshot saved");
    }
    std::vector<std::string> names;
    FILE* p = popen("ls screenshots", "r");
    ASSERT_NE(p, nullptr);
    char line[256];
    while (fgets(line, sizeof line, p)) names.push_back(std::string(line, strcspn(line, "\n")));
    pclose(p);
    ASSERT_EQ(names.size(), (size_t)shots);
    // Shots of one second share the stem: "stem.bmp", "stem_2.bmp", "stem_3.bmp"
    // in the order taken.  Top-left is the last row in the file (bottom-up).
    std::map<std::string, std::vector<int>> by_stem;
    for (const std::string& n : names) {
        ASSERT_EQ(n.rfind("jadekite_", 0), 0u) << n;
        const std::string stem = n.substr(0, strlen("jadekite_20261213_192400"));
        const std::string rest = n.substr(stem.size());
        int suffix = 1;
        if (rest != ".bmp") {
            ASSERT_EQ(rest.size(), strlen("_2.bmp")) << n;
            suffix = rest[1] - '0';
        }
        const std::vector<uint8_t> f = read_file("screenshots/" + n);
        ASSERT_EQ(f.size(), 54u + 960u * 200u) << n;
        // Row 0 of the frame is the last stored row, 960 * 199 bytes after the data; byte 2 of a
        // B, G, R pixel is red.
        const int red = f[54 + 960 * 199 + 2];
        // Packs the suffix and the shot number into one sortable value, for example 203 for suffix
        // 2 holding shot 3.
        by_stem[stem].push_back(suffix * 100 + red);
    }
    std::vector<int> order;  // shot numbers, stems in time order then suffixes
    // The map orders stems as strings; stems of equal length compare in the order they were taken.
    // Within a stem, the suffixes must run 1, 2, 3 without gaps.
    for (auto& [stem, entries] : by_stem) {
        std::sort(entries.begin(), entries.end());
        for (size_t k = 0; k < entries.size(); k++) {
            EXPECT_EQ(entries[k] / 100, (int)k + 1) << stem << ": suffixes run 1 (none), 2, 3...";
            order.push_back(entries[k] % 100);
        }
    }
    // Read in that order, the shots must come out 1, 2, 3: none overwrote another.
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST_F(Headless, ScreenshotThatCannotBeWrittenSaysSo)
{
    ASSERT_EQ(video_init(&cfg, 1000, nullptr), 1);
    // A plain file named screenshots blocks the folder, so saving must fail and say so.
    system("rm -rf screenshots && touch screenshots");  // a file where the folder should be
    save_screenshot();
    EXPECT_STREQ(osd_get_toast(), "Screenshot failed");
    system("rm -f screenshots && mkdir screenshots && chmod 500 screenshots");
    // The read-only folder check is skipped under root.
    if (geteuid() != 0) {  // root writes through the missing permission
        save_screenshot();
        EXPECT_STREQ(osd_get_toast(), "Screenshot failed");
    }
    // Restores write permission so the next test's rm -rf can remove the folder.
    system("chmod 755 screenshots");
}

TEST_F(Headless, SmokeRunScriptDumpsAndEnd)
{
    system("rm -f dump_*.bmp");
    const int frames = 60;
    // A frame limit of 60 and the prefix "dump" start the headless smoke mode: no window is
    // opened.
    ASSERT_EQ(video_init(&cfg, frames, "dump"), 1);
    EXPECT_EQ(video_get_window(), nullptr);
    input_init(&cfg, 1);
    video_set_mode(0x13);
    // Turns on the guest timer so that every frame runs the timer handler once; the count checked
    // below depends on it.
    ram_wr8(g.cpu.ram, VIDEO_TIMER_ENABLE_LINEAR, 1);
    const uint64_t irq = fake_guest_irq_runs();
    // Byte 0x1C of the key table is the entry of the Enter key.
    const uint8_t* enter = g.cpu.ram + INPUT_KEY_TABLE_LINEAR + 0x1C;
    int f = 0;
    // The loop ends when the run stops the CPU; it must stop at exactly the frame limit, never
    // after.
    while (g.cpu.running) {
        step_frame(&g.cpu, f % 2);
        f++;
        if (f == 39 || f == 44) {
            EXPECT_EQ(*enter, 0) << "frame " << f;
        }
        // The test expects the scripted Enter to read 0x80 from frame 40 through 43 and 0 at 39
        // and 44.
        if (f == 40 || f == 43) {
            EXPECT_EQ(*enter, 0x80) << "frame 40 presses Enter, 44 releases it; now " << f;
        }
        ASSERT_LE(f, frames);
    }
    EXPECT_EQ(f, frames);
    EXPECT_EQ(video_get_frame_count(), (uint64_t)frames);
    EXPECT_EQ(fake_guest_irq_runs() - irq, (uint64_t)frames);
    struct stat sb;
    // Frame 20 is dumped as a full 320 x 200 BMP (960 bytes per row), as is frame 59, while frame
    // 21 is not.
    EXPECT_EQ(stat("dump_0020.bmp", &sb), 0);
    EXPECT_EQ(sb.st_size, 54 + 960 * 200);
    EXPECT_EQ(stat("dump_0059.bmp", &sb), 0) << "the frame before the last";
    EXPECT_NE(stat("dump_0021.bmp", &sb), 0);
    EXPECT_EQ(g_world.sleeps, 0u) << "smoke mode never sleeps";
}

TEST(SmokeScript, KeysOfTheTable)
{
    int sc = 0, down = 0;
    int count = 0;
    // Counts the script's key events over frames 0..3500: 38 in all, including a press of scan
    // code 0x4D at 2450 and its release at 3380, and nothing at frame 41.
    for (uint64_t f = 0; f <= 3500; f++) count += video_smoke_script_key(f, &sc, &down);
    EXPECT_EQ(count, 38);
    ASSERT_TRUE(video_smoke_script_key(2450, &sc, &down));
    EXPECT_EQ(sc, 0x4D);
    EXPECT_EQ(down, 1);
    ASSERT_TRUE(video_smoke_script_key(3380, &sc, &down));
    EXPECT_EQ(sc, 0x4D);
    EXPECT_EQ(down, 0);
    EXPECT_FALSE(video_smoke_script_key(41, &sc, &down));
}

TEST(SkipIntro, FollowsTheSetting)
{
    app_config cfg;
    config_set_defaults(&cfg);
    cfg.skip_intro = 1;
    // The setting is changed after video_init, and the answer follows it, so the function reads
    // the config as it is at call time.
    video_init(&cfg, 10, nullptr);
    EXPECT_EQ(video_should_skip_intro(), 1);
    cfg.skip_intro = 0;
    EXPECT_EQ(video_should_skip_intro(), 0);
    video_shutdown();
}

}  // namespace
