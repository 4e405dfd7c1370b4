// The OpenGL presenter and the display output in a real window (Xvfb with
// Mesa's software OpenGL): each filter draws a known frame and the pixels are
// read back from the framebuffer and checked where the rules are exact.
#include <gtest/gtest.h>

#include <SDL.h>
#include <SDL_opengl.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "settings/menu.h"
#include "tests/video/video_test_util.h"
#include "video/frame_graph.h"
#include "video/gl_renderer.h"
#include "video/osd.h"
#include "video/pacing.h"
#include "video/vga.h"

namespace {

// The window and its drawable are 640 by 360, so a 320-wide frame shown full width is exactly
// twice its size.
const int DW = 640;
const int DH = 360;

// Channels are plain ints so that the differences taken in same() can go negative without
// wrapping.
struct rgb {
    int r, g, b;
};

// One window and GL context are shared by every test in the suite through the static win. Each
// test refills frame, osd and shot for itself, so no pixels carry over between tests.
class GlWindow : public ::testing::Test {
protected:
    static SDL_Window* win;
    std::vector<uint8_t> frame;
    std::vector<uint32_t> osd;
    std::vector<uint8_t> shot;

    // The renderer is asked for a double-buffered 3.3 core context. gl_renderer_init must report
    // 1, and SetUp checks gl_renderer_is_ready, so a failed start shows up in every test rather
    // than only here.
    static void SetUpTestSuite()
    {
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
        SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
        win = SDL_CreateWindow("Jade Kite", 0, 0, DW, DH, SDL_WINDOW_OPENGL);
        ASSERT_NE(win, nullptr) << SDL_GetError();
        ASSERT_EQ(gl_renderer_init(win, 0), 1);
    }
    static void TearDownTestSuite()
    {
        // The renderer is shut down while the window it was initialised on still exists; only then
        // is the window destroyed.
        gl_renderer_shutdown();
        if (win) SDL_DestroyWindow(win);
        win = nullptr;
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }
    void SetUp() override
    {
        ASSERT_TRUE(gl_renderer_is_ready());
        // The layer is cleared at the start of each test, so pixels written by an earlier test
        // never appear in a later one.
        osd.assign(OSD_W * OSD_H, 0);
    }

    // Builds a tightly packed RGBA frame, row by row, with a stride of w*4 bytes and alpha always
    // 255. For example, pixel (2,1) of a 320-wide frame starts at byte (320+2)*4 = 1288.
    void make_frame(int w, int h, rgb (*f)(int x, int y))
    {
        frame.assign((size_t)w * h * 4, 0);
        for (int y = 0; y < h; y++) {
            for (int x = 0; x < w; x++) {
                const rgb c = f(x, y);
                uint8_t* p = &frame[((size_t)y * w + x) * 4];
                p[0] = (uint8_t)c.r;
                p[1] = (uint8_t)c.g;
                p[2] = (uint8_t)c.b;
                p[3] = 255;
            }
        }
    }
    // Presents and reads the drawable back, top row first.
    void present(int w, int h, video_rect crop, video_rect vp, int filter, int osd_visible = 0, int osd_dirty = 0)
    {
        // Both the crop (in frame texels) and the viewport (in window pixels) are passed through.
        // The OSD pointer is always passed; only the visible and dirty flags decide whether it is
        // uploaded or drawn.
        gl_renderer_present(frame.data(), w, h, crop.x, crop.y, crop.w, crop.h, DW, DH, vp.x, vp.y, vp.w, vp.h, filter,
                            osd.data(), OSD_W, OSD_H, osd_dirty, osd_visible);
        // A GL error raised during the present fails the test before any pixel is read.
        ASSERT_EQ(glGetError(), (GLenum)GL_NO_ERROR);
        std::vector<uint8_t> up((size_t)DW * DH * 4);
        glPixelStorei(GL_PACK_ALIGNMENT, 4);
        // glReadPixels returns the bottom row first.
        glReadPixels(0, 0, DW, DH, GL_RGBA, GL_UNSIGNED_BYTE, up.data());
        shot.assign(up.size(), 0);
        // The rows are flipped so that at(x,y) uses window coordinates. Row y of shot is row
        // DH-1-y of the read-back, so row 0 comes from row 359.
        for (int y = 0; y < DH; y++) memcpy(&shot[(size_t)y * DW * 4], &up[(size_t)(DH - 1 - y) * DW * 4], DW * 4);
    }
    // Returns RGB and ignores alpha. There is no bounds check, so x must be below DW and y below
    // DH.
    rgb at(int x, int y) const
    {
        const uint8_t* p = &shot[((size_t)y * DW + x) * 4];
        return {p[0], p[1], p[2]};
    }
    // Writes the last read-back to a PNG for inspection only; no assertion reads the file.
    void save(const std::string& name) const { write_png_rgba(name, shot.data(), DW, DH, DW); }
};
SDL_Window* GlWindow::win = nullptr;

// Compares channel by channel: each absolute difference must be at most tol, and the default tol
// of 0 means an exact match.
bool same(rgb a, rgb b, int tol = 0)
{
    return std::abs(a.r - b.r) <= tol && std::abs(a.g - b.g) <= tol && std::abs(a.b - b.b) <= tol;
}

// Column 15 red, column 16 green, the rest a texel pattern of blue shades.
rgb margin_frame(int x, int y)
{
    if (x == 15) return {255, 0, 0};
    if (x == 16) return {0, 255, 0};
    // Red is 0, green is at most 127 and blue is at least 128, so no pattern texel ever matches
    // the pure red or pure green of the marker columns.
    return {0, (x * 3 + y * 5) & 0x7F, 128 + ((x ^ y) & 0x7F)};
}

// The crop starts at column 16, so red column 15 lies just outside it. A sampler that reached one
// texel too far left would paint red somewhere in the window.
TEST_F(GlWindow, NearestNeverShowsTheColumnLeftOfTheCrop)
{
    make_frame(320, 200, margin_frame);
    for (int filter : {0, 7}) {
        // 288 texels are stretched across 560 pixels, about 1.94 times. The first viewport column,
        // x=40, must therefore show green column 16, and filters 0 and 7 must both sample the
        // texture with GL_NEAREST.
        present(320, 200, {16, 0, 288, 192}, {40, 0, 560, 360}, filter);
        EXPECT_EQ(gl_renderer_frame_tex_filter(), GL_NEAREST) << "filter " << filter;
        for (int y = 0; y < DH; y++) {
            ASSERT_TRUE(same(at(40, y), {0, 255, 0})) << "filter " << filter << " row " << y;
            // Every pixel of the window is searched for red, including the black bars on both
            // sides.
            for (int x = 0; x < DW; x++) ASSERT_FALSE(same(at(x, y), {255, 0, 0})) << x << "," << y;
        }
        // Outside the viewport the window is cleared to black.
        EXPECT_TRUE(same(at(39, 100), {0, 0, 0}));
        // Column 39 is just left of the viewport and column 600 (40+560) is just right of it.
        EXPECT_TRUE(same(at(600, 100), {0, 0, 0}));
    }
    save("gl_nearest_crop.png");
}

TEST_F(GlWindow, NearestAtTwiceTheSizeIsExact)
{
    make_frame(320, 200, [](int x, int y) -> rgb { return {(x * 7) & 0xFF, (y * 11) & 0xFF, ((x + y) * 5) & 0xFF}; });
    // The crop takes rows 10 to 189, so 320 by 180 texels fill 640 by 360 at exactly twice the
    // size in both directions.
    present(320, 200, {0, 10, 320, 180}, {0, 0, DW, DH}, 0);
    for (int y = 0; y < DH; y++) {
        for (int x = 0; x < DW; x++) {
            // Each output pixel must equal its texel exactly. For example, output (5,7) maps to
            // texel (2, 10+3) = (2,13).
            const int tx = x / 2, ty = 10 + y / 2;
            const rgb want = {(tx * 7) & 0xFF, (ty * 11) & 0xFF, ((tx + ty) * 5) & 0xFF};
            ASSERT_TRUE(same(at(x, y), want)) << x << "," << y;
        }
    }
}

TEST_F(GlWindow, SharpBilinearKeepsFlatAreasAndANarrowEdge)
{
    // At twice the size the black-to-white edge at texel 160 falls between output columns 319 and
    // 320.
    make_frame(320, 200, [](int x, int) -> rgb { return x < 160 ? rgb{0, 0, 0} : rgb{255, 255, 255}; });
    present(320, 200, {0, 0, 320, 180}, {0, 0, DW, DH}, 1);
    EXPECT_EQ(gl_renderer_frame_tex_filter(), GL_LINEAR);
    save("gl_sharp_edge.png");
    for (int y = 0; y < DH; y += 7) {
        int grey = 0;
        for (int x = 0; x < DW; x++) {
            const rgb c = at(x, y);
            // Only columns 318 to 321 are allowed to differ from flat black or white, and flat
            // areas may be off by 1 for rounding.
            if (x < 318) {
                ASSERT_TRUE(same(c, {0, 0, 0}, 1)) << x << "," << y;
            }
            if (x > 321) {
                ASSERT_TRUE(same(c, {255, 255, 255}, 1)) << x << "," << y;
            }
            // A pixel counts as grey when its red channel lies between 3 and 252. Every seventh
            // row is checked, and each may have at most two grey pixels.
            grey += c.r > 2 && c.r < 253;
        }
        EXPECT_LE(grey, 2) << "the blend band is about one output pixel wide, row " << y;
    }
}

// A diamond of white on blue, shown eight times enlarged.
rgb diamond(int x, int y) { return std::abs(x - 40) + std::abs(y - 22) < 14 ? rgb{240, 240, 240} : rgb{20, 40, 160}; }

TEST_F(GlWindow, XbrzSmoothsDiagonalsAndKeepsFlatColour)
{
    make_frame(320, 200, diamond);
    // An 80 by 45 crop shown at 640 by 360 is exactly eight times the size, so output pixel (x,y)
    // lies over texel (x/8, y/8).
    const video_rect crop = {0, 0, 80, 45};
    present(320, 200, crop, {0, 0, DW, DH}, 2);
    // The frame texture is still sampled with GL_NEAREST under filter 2; the test then checks the
    // output for blended pixels.
    EXPECT_EQ(gl_renderer_frame_tex_filter(), GL_NEAREST);
    save("gl_xbrz_diamond.png");
    int blended = 0;
    for (int y = 0; y < DH; y++) {
        for (int x = 0; x < DW; x++) {
            const rgb c = at(x, y);
            const int d = std::abs(x / 8 - 40) + std::abs(y / 8 - 22);  // texel distance from the centre
            // The true edge is at distance 14. Inside 11 the pixels must stay white and beyond 16
            // they must stay blue, leaving a band between where blending is allowed.
            if (d < 11) {
                ASSERT_TRUE(same(c, {240, 240, 240}, 1)) << x << "," << y;
            }
            if (d > 16) {
                ASSERT_TRUE(same(c, {20, 40, 160}, 1)) << x << "," << y;
            }
            // A pixel counts as blended when it is more than 2 away from both source colours in at
            // least one channel.
            blended += !same(c, {240, 240, 240}, 2) && !same(c, {20, 40, 160}, 2);
        }
    }
    EXPECT_GT(blended, 200) << "the staircase edges are blended";
    // Nearest shows the raw staircase: no blended pixel at all.
    present(320, 200, crop, {0, 0, DW, DH}, 0);
    save("gl_nearest_diamond.png");
    int raw_blended = 0;
    for (int y = 0; y < DH; y++) {
        for (int x = 0; x < DW; x++) {
            const rgb c = at(x, y);
            raw_blended += !same(c, {240, 240, 240}) && !same(c, {20, 40, 160});
        }
    }
    EXPECT_EQ(raw_blended, 0);
}

TEST_F(GlWindow, CrtCornersAreBlackAndTheCentreIsLit)
{
    // A flat grey frame under filter 3; any dark or coloured pixels then come from the filter
    // itself.
    make_frame(320, 200, [](int, int) -> rgb { return {200, 200, 200}; });
    present(320, 200, {0, 0, 320, 200}, {0, 0, DW, DH}, 3);
    save("gl_crt.png");
    // All four corners, and the pixels two in from the top-left and bottom-right corners, must be
    // pure black.
    for (auto p : {std::pair<int, int>{0, 0}, {DW - 1, 0}, {0, DH - 1}, {DW - 1, DH - 1}, {2, 2}, {DW - 3, DH - 3}})
        EXPECT_TRUE(same(at(p.first, p.second), {0, 0, 0})) << p.first << "," << p.second;
    int lit = 0;
    // At least 31 of the 40 pixels near the middle of row 180 must have a channel sum above 300,
    // out of the 600 the frame gives.
    for (int x = 300; x < 340; x++) lit += at(x, 180).r + at(x, 180).g + at(x, 180).b > 300;
    EXPECT_GT(lit, 30);
    // The aperture grille: neighbouring columns favour different channels.
    const rgb a = at(320, 180), b = at(321, 180), c = at(322, 180);
    // Passes as long as the three neighbouring pixels are not all identical.
    EXPECT_FALSE(same(a, b) && same(b, c));
}

TEST_F(GlWindow, OsdIsBlendedOnlyWhenVisible)
{
    make_frame(320, 200, [](int, int) -> rgb { return {0, 0, 255}; });
    for (int y = 0; y < OSD_H; y++) {
        // The left half of the layer is white: opaque in its top half and alpha 128 in its bottom
        // half. The right half keeps the zeros from SetUp.
        for (int x = 0; x < OSD_W / 2; x++) osd[(size_t)y * OSD_W + x] = osd_rgba(255, 255, 255, y < OSD_H / 2 ? 255 : 128);
    }
    const gl_renderer_stats s0 = gl_renderer_get_stats();
    // The stats are snapshotted around the call, so only this present's draws and uploads are
    // compared.
    present(320, 200, {0, 0, 320, 200}, {0, 0, DW, DH}, 0, /*visible*/ 0, /*dirty*/ 1);
    const gl_renderer_stats s1 = gl_renderer_get_stats();
    EXPECT_EQ(s1.osd_draws, s0.osd_draws);
    EXPECT_EQ(s1.osd_tex_defines + s1.osd_tex_updates, s0.osd_tex_defines + s0.osd_tex_updates)
        << "an invisible layer is not uploaded even when dirty";
    // This pixel turns white once the layer is shown, so seeing blue here confirms the layer was
    // not drawn.
    EXPECT_TRUE(same(at(100, 50), {0, 0, 255}));

    present(320, 200, {0, 0, 320, 200}, {0, 0, DW, DH}, 0, 1, 1);
    save("gl_osd.png");
    EXPECT_TRUE(same(at(100, 50), {255, 255, 255}, 1)) << "opaque layer pixels replace the frame";
    // Alpha 128 over pure blue gives about 255*128/255, roughly 128, in red and green while blue
    // stays 255. The tolerance of 3 covers rounding.
    EXPECT_TRUE(same(at(100, 300), {128, 128, 255}, 3)) << "half alpha blends";
    EXPECT_TRUE(same(at(500, 50), {0, 0, 255}, 1)) << "transparent layer pixels leave the frame";

    // Visible but not dirty: drawn from the texture as it is, not re-uploaded.
    const gl_renderer_stats s2 = gl_renderer_get_stats();
    present(320, 200, {0, 0, 320, 200}, {0, 0, DW, DH}, 0, 1, 0);
    const gl_renderer_stats s3 = gl_renderer_get_stats();
    EXPECT_EQ(s3.osd_tex_defines + s3.osd_tex_updates, s2.osd_tex_defines + s2.osd_tex_updates);
    // One more OSD draw with no define or update shows that the texture from the previous present
    // was reused.
    EXPECT_EQ(s3.osd_draws, s2.osd_draws + 1);
    EXPECT_TRUE(same(at(100, 50), {255, 255, 255}, 1));
}

// The frame-time graph fed from the test's clock, drawn into the layer and
// read back from the window: bars and guide lines where they belong.
TEST_F(GlWindow, FrameTimeGraphReadsBack)
{
    // A black frame means any coloured pixel in the read-back comes from the graph.
    make_frame(320, 200, [](int, int) -> rgb { return {0, 0, 0}; });
    fgraph_reset();
    double now = 0.0;
    fgraph_note_present(now);
    for (int i = 0; i < FGRAPH_FRAMES; i++) {
        // Times appear to be in nanoseconds, with 1e9/60 used for 60 Hz. Every tick takes 1 ms
        // except tick 100, which takes 9 ms. Presents are 20 ms apart except the interval after
        // tick 120, which is 40 ms.
        fgraph_note_tick(i == 100 ? 9e6 : 1e6);
        now += (i == 120 ? 40.0 : 20.0) * 1e6;
        fgraph_note_present(now);
    }
    fgraph_set_lines(1e9 / 60.0, 0.0);
    osd_init();
    // The graph is shown only for the single osd_update that draws it into the layer, then hidden
    // again. The pixels are copied out afterwards.
    fgraph_set_shown(1);
    osd_update(0.016, 60, 0, "Nearest", "4:3 Full", 0, 0);
    fgraph_set_shown(0);
    // Copies OSD_W*OSD_H pixels of four bytes each from the layer into the buffer that present()
    // uploads.
    memcpy(osd.data(), osd_get_pixels(nullptr, nullptr), osd.size() * 4);
    present(320, 200, {0, 0, 320, 200}, {0, 0, DW, DH}, 0, 1, 1);
    save("gl_frame_graph.png");
    const rgb green = {90, 220, 120}, red = {240, 80, 60}, cyan = {80, 200, 255};
    // 20 ms frames: 40 pixels of bar, the lowest 2 red (1 ms late).
    EXPECT_TRUE(same(at(FGRAPH_PLOT_X + 10, FGRAPH_BASE_Y - 1), red, 1));
    EXPECT_TRUE(same(at(FGRAPH_PLOT_X + 10, FGRAPH_BASE_Y - 3), green, 1));
    EXPECT_TRUE(same(at(FGRAPH_PLOT_X + 10, FGRAPH_BASE_Y - 40), green, 1));
    // The bar for a 20 ms frame ends at 40 pixels, so the pixel above its top must not be green.
    EXPECT_FALSE(same(at(FGRAPH_PLOT_X + 10, FGRAPH_BASE_Y - 41), green, 1));
    // The 40 ms frame and the 9 ms late tick.
    EXPECT_TRUE(same(at(FGRAPH_PLOT_X + 120, FGRAPH_BASE_Y - 80), green, 1));
    // The 9 ms tick turns 18 pixels red in column 100, while column 101's tick took only 1 ms, so
    // its pixel at that height is green.
    EXPECT_TRUE(same(at(FGRAPH_PLOT_X + 100, FGRAPH_BASE_Y - 18), red, 1));
    EXPECT_TRUE(same(at(FGRAPH_PLOT_X + 101, FGRAPH_BASE_Y - 18), green, 1));
    // The 60 Hz line at 16.7 ms (33 pixels), the frame outside the panel.
    EXPECT_TRUE(same(at(FGRAPH_PLOT_X + 5, FGRAPH_BASE_Y - 33), cyan, 1));
    // The guide line stops at the panel: four pixels past its right edge the frame stays black.
    EXPECT_TRUE(same(at(FGRAPH_X + FGRAPH_W + 4, FGRAPH_BASE_Y - 33), {0, 0, 0}, 1));
}

TEST_F(GlWindow, FrameTextureIsReusedUntilTheSizeChanges)
{
    make_frame(320, 200, margin_frame);
    // Same size on both presents, so the second must update the existing texture rather than
    // define a new one.
    present(320, 200, {0, 0, 320, 200}, {0, 0, DW, DH}, 1);
    gl_renderer_stats s = gl_renderer_get_stats();
    present(320, 200, {0, 0, 320, 200}, {0, 0, DW, DH}, 1);
    gl_renderer_stats t = gl_renderer_get_stats();
    EXPECT_EQ(t.frame_tex_defines, s.frame_tex_defines);
    EXPECT_EQ(t.frame_tex_updates, s.frame_tex_updates + 1);
    make_frame(512, 200, margin_frame);
    present(512, 200, {0, 0, 512, 200}, {0, 0, DW, DH}, 1);
    present(512, 200, {0, 0, 512, 200}, {0, 0, DW, DH}, 1);
    const gl_renderer_stats u = gl_renderer_get_stats();
    // Between t and u there is one define for the new width and one update for the second 512-wide
    // present; the define is not also counted as an update.
    EXPECT_EQ(u.frame_tex_defines, t.frame_tex_defines + 1) << "320 -> 512 re-specifies once";
    EXPECT_EQ(u.frame_tex_updates, t.frame_tex_updates + 1);
}

// ---- the display output in a window ----------------------------------------------------

class DisplayWindow : public ::testing::TestWithParam<int> {
protected:
    test_guest g;
    app_config cfg;
    void SetUp() override
    {
        config_set_defaults(&cfg);
        cfg.scale = 2;
        // The parameter chooses the path: 1 for OpenGL, 0 for the SDL renderer.
        cfg.use_opengl = GetParam();
        // With vsync off, presents return without waiting for the display.
        cfg.vsync = 0;
        world_install();
        ASSERT_EQ(video_init(&cfg, 0, nullptr), 1);
        ASSERT_NE(video_get_window(), nullptr);
        video_set_mode(0x13);
        video_dac_write_index(1);
        for (int v : {63, 32, 0}) video_dac_write_data((uint8_t)v);
        // Sets DAC entry 1 to the 6-bit values 63, 32, 0, then fills all 64 KiB of video memory at
        // 0xA0000 with index 1, so every pixel shows that one colour.
        memset(g.cpu.ram + 0xA0000, 1, 0x10000);
    }
    void TearDown() override
    {
        video_shutdown();
        // Clears the hooks as well, so that the next test starts without any installed.
        video_set_hooks(nullptr);
    }
};

TEST_P(DisplayWindow, PresentsThroughTheChosenPath)
{
    EXPECT_EQ(video_uses_gl(), GetParam());
    int dw, dh;
    video_get_drawable_size(&dw, &dh);
    EXPECT_EQ(dw, 640);
    EXPECT_EQ(dh, 480);
    render_frame(&g.cpu, 1.0, 1);
    // 63 becomes 0xFF and 32 becomes 0x82, which matches expanding each 6-bit value v as
    // (v<<2)|(v>>4).
    EXPECT_EQ(g_rgba[0], 0xFF);
    EXPECT_EQ(g_rgba[1], 0x82);
    video_rect src, dst;
    video_get_last_rects(&src, &dst);
    EXPECT_EQ(src.w, 320);
    // With the default aspect, the 320-wide source fills the entire 640 by 480 drawable.
    EXPECT_EQ(dst.x, 0);
    EXPECT_EQ(dst.w, 640);
    EXPECT_EQ(dst.h, 480);
    // "4:3 Crop" with a full-screen picture: no crop, 4:3 of a 320 x 200 frame with tall pixels.
    cfg.aspect = ASPECT_CROP_4_3;
    render_frame(&g.cpu, 1.0, 1);
    video_get_last_rects(&src, &dst);
    EXPECT_EQ(src.w, 320);
    EXPECT_EQ(dst.h, 480);
    EXPECT_EQ(dst.w, 640);
}

TEST_P(DisplayWindow, ReadoutShowsTheMeasuredRate)
{
    cfg.show_fps = 1;
    for (int i = 0; i < 20; i++) {
        render_frame(&g.cpu, 1.0, 1);
        // Twenty frames roughly 5 ms apart. The bounds of 10 to 250 fps only require that a rate
        // was measured at all.
        SDL_Delay(5);
    }
    EXPECT_TRUE(osd_is_visible());
    const double fps = video_get_fps();
    EXPECT_GT(fps, 10.0);
    EXPECT_LT(fps, 250.0);
    // with the frame-time graph's input-to-present median once keys were read
    const std::string line = osd_get_fps_line();
    const fgraph_input_stats in = fgraph_get_input_stats();
    char want[96];
    // The input-latency part appears only once the graph has counted inputs. Its median is rounded
    // to the nearest millisecond, so 4.6 becomes 5.
    if (in.count > 0) {
        snprintf(want, sizeof want, " FPS IN %d MS | Sharp Bilinear | 4:3 Full", (int)(in.median_ms + 0.5));
    } else {
        snprintf(want, sizeof want, " FPS | Sharp Bilinear | 4:3 Full");
    }
    EXPECT_NE(line.find(want), std::string::npos) << line;
}

// Each test runs on both paths and is named OpenGL or SdlRenderer after its parameter.
INSTANTIATE_TEST_SUITE_P(Paths, DisplayWindow, ::testing::Values(1, 0),
                         [](const ::testing::TestParamInfo<int>& i) { return i.param ? "OpenGL" : "SdlRenderer"; });

TEST(SdlRendererPath, TextureScaleFollowsTheFilter)
{
    test_guest g;
    app_config cfg;
    config_set_defaults(&cfg);
    cfg.scale = 1;
    cfg.use_opengl = 0;
    world_install();
    ASSERT_EQ(video_init(&cfg, 0, nullptr), 1);
    const struct {
        int filter, scale_mode;
    } cases[] = {{FILTER_XBRZ, 1}, {FILTER_NEAREST, 0}, {FILTER_CRT, 1}, {FILTER_SHARP_BILINEAR, 1}};
    for (const auto& c : cases) {
        cfg.filter = c.filter;
        render_frame(&g.cpu, 1.0, 1);
        EXPECT_EQ(video_get_sdl_tex_filter(), c.scale_mode) << "filter " << c.filter;
    }
    video_shutdown();
    video_set_hooks(nullptr);
}

}  // namespace

// ---- vsync that does not wait ----------------------------------------------------------------

static Uint32 push_escape(Uint32, void*)
{
    SDL_Event ev;
    memset(&ev, 0, sizeof ev);
    ev.type = SDL_KEYDOWN;
    ev.key.state = SDL_PRESSED;
    ev.key.keysym.sym = SDLK_ESCAPE;
    ev.key.keysym.scancode = SDL_SCANCODE_ESCAPE;
    SDL_PushEvent(&ev);
    return 0;
}

// Xvfb has no vertical retrace: its swap returns at once even with vsync on.
// With the limit at Auto the settings menu (which presents as often as vsync
// lets it) must find that out and pace itself at the display's rate, and the
// frame-rate toast must no longer claim VSync.
TEST(VsyncWindow, SwapThatReturnsEarlyIsPacedAtTheDisplayRate)
{
    test_guest g;
    app_config cfg;
    config_set_defaults(&cfg);
    cfg.scale = 1;
    cfg.use_opengl = 1;
    cfg.vsync = 1;
    // A target_fps of 0 is the Auto limit that the toast below names.
    cfg.target_fps = 0;
    video_set_hooks(nullptr);
    ASSERT_EQ(video_init(&cfg, 0, nullptr), 1);
    ASSERT_EQ(video_uses_gl(), 1);
    video_set_mode(0x13);
    const video_sched_state* st = video_get_sched_state();
    ASSERT_EQ(st->effective_vsync, 1);
    EXPECT_EQ(st->vsync_limiting, 1) << "nothing seen yet";
    // No present period has been chosen yet because no swap has been timed.
    EXPECT_DOUBLE_EQ(st->present_period_ns, 0.0);
    const int hz = st->monitor_hz;
    ASSERT_GT(hz, 0);

    menu_init(&cfg, "vsync.ini");
    menu_open();
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_TIMER), 0);
    // Escape arrives after 1.5 s and closes the menu, which ends run_menu_loop.
    const SDL_TimerID timer = SDL_AddTimer(1500, push_escape, nullptr);
    const uint64_t p0 = video_get_sched_stats().presents;
    const double t0 = video_now_ns();
    run_menu_loop(&g.cpu);
    const double seconds = (video_now_ns() - t0) / 1e9;
    const uint64_t frames = video_get_sched_stats().presents - p0;
    SDL_RemoveTimer(timer);
    EXPECT_FALSE(menu_is_open());
    EXPECT_EQ(st->vsync_limiting, 0);
    // The verdict sets the period from the monitor rate; at 60 Hz that is about 16.67e6 ns.
    EXPECT_DOUBLE_EQ(st->present_period_ns, 1e9 / hz);
    // The first frames until the verdict came as fast as they could.
    EXPECT_LE((double)frames, 2 * PACING_SWAP_WINDOW + 1 + seconds * hz * 1.05) << frames << " frames in " << seconds << " s";
    // The menu must still have presented at least 90% of the display rate, so pacing did not stall
    // it.
    EXPECT_GE((double)frames, seconds * hz * 0.9) << frames << " frames in " << seconds << " s";

    // The toast of the frame-rate key tells the truth; the verdict outlives
    // a limit that turned vsync off for a while.
    for (int i = 0; i < 5; i++) {
        SDL_Event ev;
        memset(&ev, 0, sizeof ev);
        ev.type = SDL_KEYDOWN;
        ev.key.state = SDL_PRESSED;
        ev.key.keysym.sym = SDLK_RIGHTBRACKET;
        ev.key.keysym.scancode = SDL_SCANCODE_RIGHTBRACKET;
        // The keys go straight to hotkey_filter, not through the SDL event queue.
        hotkey_filter(&g.cpu, &ev);
    }
    // Five presses bring the limit back to Auto.
    EXPECT_EQ(cfg.target_fps, 0);
    EXPECT_STREQ(osd_get_toast(), "FPS Limit: Auto (Monitor)");
    EXPECT_EQ(st->effective_vsync, 1);
    EXPECT_DOUBLE_EQ(st->present_period_ns, 1e9 / hz);
    // Only the video system is shut down here; the hooks were cleared before video_init.
    video_shutdown();
}
