// On-screen display: toasts and their fade, the readout, the font, clipping
// of the drawing primitives and dirty tracking.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "settings/menu.h"
#include "tests/video/video_test_util.h"
#include "video/osd.h"

namespace {

uint32_t px(int x, int y) { return osd_get_pixels(nullptr, nullptr)[y * OSD_W + x]; }
uint32_t alpha_of(uint32_t c) { return c >> 24; }

void save_layer(const char* name)
{
    write_png_rgba(name, reinterpret_cast<const uint8_t*>(osd_get_pixels(nullptr, nullptr)), OSD_W, OSD_H, OSD_W);
}

// One presented frame as the display output does it: update, then take.
void frame(double dt, int show_fps = 0)
{
    osd_update(dt, 70.0, show_fps, "Sharp Bilinear", "4:3 Full", 0, 0);
    osd_consume_dirty();
}

class Osd : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (menu_is_open()) menu_close();
        menu_consume_dirty();
        osd_init();
    }
};

TEST_F(Osd, RgbaPacksBytesInMemoryOrder)
{
    const uint32_t c = osd_rgba(0x11, 0x22, 0x33, 0x44);
    const uint8_t* b = reinterpret_cast<const uint8_t*>(&c);
    EXPECT_EQ(b[0], 0x11);
    EXPECT_EQ(b[1], 0x22);
    EXPECT_EQ(b[2], 0x33);
    EXPECT_EQ(b[3], 0x44);
}

TEST_F(Osd, ToastHoldsThenFadesOverTheLastThirdOfASecond)
{
    osd_notify("Filter: %s", "Nearest");
    EXPECT_STREQ(osd_get_toast(), "Filter: Nearest");
    EXPECT_DOUBLE_EQ(osd_get_toast_timer(), 2.2);
    EXPECT_TRUE(osd_consume_dirty());
    const double dt = 1.0 / 30.0;
    double t = 0.0;
    int changes = 0;
    int last = -2;
    int frames_at_full = 0;
    while (osd_get_toast_timer() > 0.0 || t == 0.0) {
        frame(dt);
        t += dt;
        const int a = osd_get_toast_alpha();
        if (a == 255) frames_at_full++;
        if (a != last && last == 255) changes = 0;
        if (a != last && last != -2 && a < 255) changes++;
        last = a;
        if (t == dt) save_layer("osd_toast.png");
    }
    EXPECT_EQ(osd_get_toast_alpha(), 0);
    EXPECT_FALSE(osd_is_visible());
    // Full for 1.85 s (55 or 56 frames at 30 per second), then ~10 steps.
    EXPECT_NEAR(frames_at_full, 1.85 * 30, 1.0);
    EXPECT_GE(changes, 9);
    EXPECT_LE(changes, 12);
}

TEST_F(Osd, AStallAdvancesTheToastByAQuarterSecondOnly)
{
    osd_notify("Hello");
    frame(2.0);
    EXPECT_NEAR(osd_get_toast_timer(), 2.2 - 0.25, 1e-12);
    frame(-1.0);
    EXPECT_NEAR(osd_get_toast_timer(), 2.2 - 0.25, 1e-12);
}

TEST_F(Osd, ToastPillAndTextPlacement)
{
    osd_notify("AB");
    frame(0.0);
    EXPECT_TRUE(osd_is_visible());
    // Pill at (14, 314), width 16 * 2 + 24 = 56, height 32; frame colour E1 2D 2D.
    const uint32_t frame_colour = osd_rgba(0xE1, 0x2D, 0x2D, 220);
    const uint32_t fill_colour = osd_rgba(0x0C, 0x10, 0x1A, 205);
    EXPECT_EQ(px(14, 314), frame_colour);
    EXPECT_EQ(px(14 + 55, 314 + 31), frame_colour);
    EXPECT_EQ(px(14 + 56, 314), 0u);
    EXPECT_EQ(px(15, 315), fill_colour);
    // 'A' row 0 is 0x18: 2x pixels at columns 3 and 4 -> x = 26 + 6 .. 26 + 9, y = 322.
    EXPECT_EQ(px(26 + 6, 322), osd_rgba(255, 255, 255, 255));
    EXPECT_EQ(px(26 + 9, 323), osd_rgba(255, 255, 255, 255));
    // Its shadow one pixel right and down shows where the white does not cover it.
    EXPECT_EQ(px(26 + 10, 323), osd_rgba(0, 0, 0, 220));
}

TEST(OsdWrap, LongToastsAreCutIntoLinesAtSpaces)
{
    const std::string long_word(45, 'x');
    const struct {
        std::string text;
        std::vector<std::string> lines;
    } cases[] = {
        {"Screenshot saved", {"Screenshot saved"}},
        {std::string(37, 'a'), {std::string(37, 'a')}},
        // 38 characters: the last space before the 38th ends the first line.
        {"No sound device: playing without sound", {"No sound device: playing without", "sound"}},
        // A space right after the 37th character ends the line there.
        {std::string(37, 'b') + " c", {std::string(37, 'b'), "c"}},
        // A word longer than a line is cut where the line ends.
        {long_word, {std::string(37, 'x'), std::string(8, 'x')}},
        // Spaces at the ends of lines are dropped, not drawn.
        {"  lead and trail   ", {"lead and trail"}},
        // More than three lines: the third ends in "..".
        {"ZX.BUM runs interpreted: to translate, ./run.sh --data '/home/player/games/a rather long folder name/of the game'",
         {"ZX.BUM runs interpreted: to", "translate, ./run.sh --data", "'/home/player/games/a rather long f.."}},
        {"", {}},
    };
    for (const auto& c : cases) {
        char lines[OSD_TOAST_LINES][OSD_TOAST_CHARS + 1];
        const int n = osd_wrap_toast(c.text.c_str(), lines);
        std::vector<std::string> got(lines, lines + n);
        EXPECT_EQ(got, c.lines) << c.text;
        for (const auto& l : got) EXPECT_LE(l.size(), (size_t)OSD_TOAST_CHARS) << c.text;
    }
}

TEST_F(Osd, LongToastWrapsInsideItsBackdrop)
{
    osd_notify("%s", "No sound device: playing without sound");  // 38 characters
    frame(0.0);
    save_layer("osd_long_toast.png");
    // Two lines: the backdrop grows 18 pixels upwards (y 296 .. 345) and is
    // as wide as the longer line (32 characters: 16 * 32 + 24 = 536).
    const uint32_t frame_colour = osd_rgba(0xE1, 0x2D, 0x2D, 220);
    EXPECT_EQ(px(14, 296), frame_colour);
    EXPECT_EQ(px(14, 295), 0u);
    EXPECT_EQ(px(14 + 535, 345), frame_colour);
    EXPECT_EQ(px(14 + 536, 345), 0u);
    // No glyph is drawn outside it.
    bool outside = false;
    for (int y = 0; y < OSD_H; y++) {
        for (int x = 0; x < OSD_W; x++) {
            const bool in_pill = x >= 14 && x < 14 + 536 && y >= 296 && y < 346;
            if (!in_pill && px(x, y) != 0) outside = true;
        }
    }
    EXPECT_FALSE(outside);
    // 'N' starts the first line (y 304), 's' the second (y 322).
    bool first = false, second = false;
    for (int x = 26; x < 42; x++) {
        for (int y = 304; y < 320; y++) first |= px(x, y) == osd_rgba(255, 255, 255, 255);
        for (int y = 322; y < 338; y++) second |= px(x, y) == osd_rgba(255, 255, 255, 255);
    }
    EXPECT_TRUE(first);
    EXPECT_TRUE(second);
}

TEST_F(Osd, ReadoutLineAndBackdrop)
{
    osd_update(0.016, 70.2, 1, "Sharp Bilinear", "4:3 Full", 0, 0);
    EXPECT_STREQ(osd_get_fps_line(), "70 FPS | Sharp Bilinear | 4:3 Full");
    EXPECT_EQ(strlen(osd_get_fps_line()), 34u);
    // 8x8 text with 8 pixels on each side: width 8 * 34 + 16 = 288, its right
    // edge 14 pixels from the layer's (x 338 .. 625); with the picture over
    // the whole layer, just below its status bar (rows 0 .. 57 of the
    // layer): y 62, height 18.
    const uint32_t frame_colour = osd_rgba(0xE1, 0x2D, 0x2D, 220);
    EXPECT_EQ(px(338, 62), frame_colour);
    EXPECT_EQ(px(337, 62), 0u);
    EXPECT_EQ(px(338 + 287, 62 + 17), frame_colour);
    EXPECT_EQ(px(338 + 288, 62 + 17), 0u);
    EXPECT_EQ(px(339, 63), osd_rgba(0x0C, 0x10, 0x1A, 205));
    // '7' row 0 is 0x7E: columns 1 .. 6 of the first glyph at x 346, y 67.
    EXPECT_EQ(px(346, 67), osd_rgba(0x0C, 0x10, 0x1A, 205));
    EXPECT_EQ(px(347, 67), osd_rgba(255, 255, 255, 255));
    EXPECT_EQ(px(352, 67), osd_rgba(255, 255, 255, 255));
    EXPECT_EQ(px(353, 68), osd_rgba(0, 0, 0, 220)) << "shadow one pixel right and down";
    save_layer("osd_readout.png");
    osd_update(0.016, 59.6, 1, "CRT Trinitron", "16:9 Native", 1, 1);
    EXPECT_STREQ(osd_get_fps_line(), "60 FPS [INTERP] | CRT Trinitron | 16:9 Native [INT]");
    osd_update(0.016, 59.6, 1, "Nearest", nullptr, 0, 0);
    EXPECT_STREQ(osd_get_fps_line(), "60 FPS | Nearest | ");
}

// The readout's place for pictures of every shape the display presents
// (in layer coordinates): never over the game's status bar (the picture's
// top 32 of 200 rows), inside the layer, in a margin when one is wide or
// high enough, else the bottom-right corner above a toast reaching under it.
TEST(OsdPlace, ReadoutKeepsOffTheStatusBar)
{
    const int w = 8 * 34 + 16;              // "70 FPS | Sharp Bilinear | 4:3 Full"
    const int sw = 8 * 14 + 8, sh = 38;     // its three parts, one a line
    const struct {
        const char* what;
        osd_box picture;
        int menu, toast_w;
        osd_box want;
    } cases[] = {
        {"4:3 picture filling a 4:3 window", {0, 0, 640, 360}, 0, 0, {338, 62, w, 18}},  // bar: rows 0 .. 57
        {"whole layer unknown", {0, 0, 0, 0}, 0, 0, {338, 62, w, 18}},
        {"the same with a long toast", {0, 0, 640, 360}, 0, 616, {338, 62, w, 18}},
        {"4:3 picture in a 21:9 window", {183, 0, 274, 360}, 0, 0, {488, 14, sw, sh}},  // margins of 183: stacked
        {"4:3 picture in a 1260x540 window", {165, 0, 310, 360}, 0, 0, {497, 14, sw, sh}},
        {"4:3 picture in a 16:9 window", {80, 0, 480, 360}, 0, 0, {338, 62, w, 18}},  // margins of 80: below the bar
        {"picture at the left, a wide margin", {0, 0, 300, 360}, 0, 0, {326, 14, w, 18}},  // right margin 340
        {"picture at the right", {340, 0, 300, 360}, 0, 0, {26, 14, w, 18}},
        {"16:9 picture in a 4:3 window", {0, 64, 640, 232}, 0, 0, {338, 23, w, 18}},   // top bar 64
        {"a flat picture, a thin bar above", {0, 10, 640, 330}, 0, 0, {338, 67, w, 18}},
        {"menu open", {0, 0, 640, 360}, 1, 0, {338, 0, w, 18}},
    };
    for (const auto& c : cases) {
        const osd_box b = osd_place_readout(w, sw, sh, c.picture, c.menu, c.toast_w);
        EXPECT_EQ(b.x, c.want.x) << c.what;
        EXPECT_EQ(b.y, c.want.y) << c.what;
        EXPECT_EQ(b.w, c.want.w) << c.what;
        EXPECT_EQ(b.h, c.want.h) << c.what;
        EXPECT_TRUE(b.x >= 0 && b.y >= 0 && b.x + b.w <= OSD_W && b.y + b.h <= OSD_H) << c.what;
        if (c.menu) continue;
        osd_box p = c.picture.w > 0 ? c.picture : osd_box{0, 0, OSD_W, OSD_H};
        const int bar_bottom = p.y + (p.h * 32 + 199) / 200;
        const bool over_bar = b.x < p.x + p.w && b.x + b.w > p.x && b.y < bar_bottom && b.y + b.h > p.y;
        EXPECT_FALSE(over_bar) << c.what;
        if (c.toast_w > 0) {
            const bool over_toast = b.x < 14 + c.toast_w && b.y + b.h > 314;
            EXPECT_FALSE(over_toast) << c.what;
        }
    }
}

// In a side margin the readout stands stacked, each part on its line,
// inside its backdrop and inside the margin.
TEST(OsdPlace, StackedReadoutInAMargin)
{
    osd_init();
    osd_set_picture({170, 0, 300, 360});
    osd_update(0.016, 70.2, 1, "Sharp Bilinear", "4:3 Full", 0, 1);
    int w = 0, h = 0;
    const uint32_t* layer = osd_get_pixels(&w, &h);
    const uint32_t white = osd_rgba(255, 255, 255, 255);
    int x0 = OSD_W, x1 = -1, y0 = OSD_H, y1 = -1;
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            if (layer[y * w + x] == white) {
                x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
            }
    ASSERT_LE(x0, x1);
    EXPECT_GE(x0, 470) << "in the right margin";
    EXPECT_LT(x1, OSD_W);
    EXPECT_GE(y1 - y0, 20) << "three lines";
    EXPECT_LT(x1 - x0, 8 * 15) << "no line longer than its longest part";
    save_layer("osd_readout_stacked.png");
}

// Bounding box of the pixels equal to `colour` (x0 > x1 when there is none).
struct box {
    int x0 = OSD_W, y0 = OSD_H, x1 = -1, y1 = -1;
};
box bounds_of(uint32_t colour, int ya = 0, int yb = OSD_H)
{
    box b;
    for (int y = ya; y < yb; y++)
        for (int x = 0; x < OSD_W; x++) {
            if (px(x, y) != colour) continue;
            b.x0 = std::min(b.x0, x);
            b.x1 = std::max(b.x1, x);
            b.y0 = std::min(b.y0, y);
            b.y1 = std::max(b.y1, y);
        }
    return b;
}

// Every readout the display can ask for stays inside its backdrop, with the
// same space on both sides of the text, and the backdrop inside the layer.
TEST_F(Osd, ReadoutTextStaysInsideItsBackdrop)
{
    struct readout {
        const char* filter;
        const char* mode;
        int integer_scale, interpolating;
    };
    const readout cases[] = {
        {"Sharp Bilinear", "4:3 Full", 0, 0},
        {"Sharp Bilinear", "4:3 Full", 0, 1},
        {"CRT Trinitron", "16:9 Native", 1, 1},
        {"xBRZ Upscale", "Auto (Window)", 1, 1},
        // far longer than the layer: cut, never drawn past the backdrop
        {"A filter name far too long to fit on any readout line at all", "and a mode name as long as that", 1, 1},
    };
    int n = 0;
    for (const readout& c : cases) {
        osd_init();
        osd_update(0.016, 35.0, 1, c.filter, c.mode, c.integer_scale, c.interpolating);
        const std::string line = osd_get_fps_line();
        SCOPED_TRACE(line);
        const box pill = bounds_of(osd_rgba(0xE1, 0x2D, 0x2D, 220));
        const box text = bounds_of(osd_rgba(255, 255, 255, 255));
        ASSERT_LE(pill.x0, pill.x1);
        ASSERT_LE(text.x0, text.x1);
        EXPECT_EQ(pill.x1, OSD_W - 1 - 14);
        EXPECT_EQ(pill.y0, 62);
        EXPECT_GE(pill.x0, 14);
        // the text, shadow included, strictly inside the frame
        const box shadow = bounds_of(osd_rgba(0, 0, 0, 220));
        EXPECT_GT(text.x0, pill.x0);
        EXPECT_LT(std::max(text.x1, shadow.x1), pill.x1);
        EXPECT_GT(text.y0, pill.y0);
        EXPECT_LT(std::max(text.y1, shadow.y1), pill.y1);
        // nothing else drawn outside the backdrop
        for (int y = 0; y < OSD_H; y++)
            for (int x = 0; x < OSD_W; x++)
                if (x < pill.x0 || x > pill.x1 || y < pill.y0 || y > pill.y1) {
                    ASSERT_EQ(px(x, y), 0u) << x << "," << y;
                }
        // balanced: the glyph cells start 8 pixels in and end 8 pixels before
        // the right edge (the first glyph's ink starts within its cell)
        const int cells = (pill.x1 - pill.x0 + 1 - 16) / 8;
        EXPECT_EQ(pill.x1 - pill.x0 + 1, 8 * cells + 16);
        if (8 * (int)line.size() + 16 <= OSD_W - 28) {
            EXPECT_EQ(cells, (int)line.size()) << "the whole line is shown";
        } else {
            EXPECT_LT(cells, (int)line.size());
        }
        EXPECT_LE(text.x0 - pill.x0, 8 + 7);
        EXPECT_LE(pill.x1 - text.x1, 8 + 8);
        char name[64];
        snprintf(name, sizeof name, "osd_readout_%d.png", n++);
        save_layer(name);
    }
}

// With the settings menu open the readout sits above the panel: nothing of
// the panel is covered.
TEST_F(Osd, ReadoutOverTheMenuLeavesThePanelClear)
{
    menu_open();
    osd_update(0.016, 35.0, 0, "Sharp Bilinear", "4:3 Full", 0, 1);
    std::vector<uint32_t> before(osd_get_pixels(nullptr, nullptr), osd_get_pixels(nullptr, nullptr) + OSD_W * OSD_H);
    osd_update(0.016, 35.0, 1, "Sharp Bilinear", "4:3 Full", 0, 1);
    save_layer("osd_menu_readout.png");
    int changed = 0, on_panel = 0;
    for (int y = 0; y < OSD_H; y++)
        for (int x = 0; x < OSD_W; x++) {
            if (px(x, y) == before[(size_t)y * OSD_W + x]) continue;
            changed++;
            on_panel += x >= MENU_PANEL_X && x < MENU_PANEL_X + MENU_PANEL_W && y >= MENU_PANEL_Y &&
                        y < MENU_PANEL_Y + MENU_PANEL_H;
        }
    EXPECT_GT(changed, 1000) << "the readout is shown";
    EXPECT_EQ(on_panel, 0);
    menu_close();
}

// With the settings menu open a toast is drawn between the rows and the
// footer, covering neither.
TEST_F(Osd, ToastOverTheMenuLeavesTheFooterAndRowsClear)
{
    for (int tab = 0; tab < MENU_TAB_COUNT; tab++) {
        SCOPED_TRACE(tab);
        osd_init();
        menu_open();
        menu_set_tab_row(tab, menu_row_count(tab) - 1);
        frame(0.0);
        std::vector<uint32_t> before(osd_get_pixels(nullptr, nullptr), osd_get_pixels(nullptr, nullptr) + OSD_W * OSD_H);
        osd_notify("Deleted Slot %d", 2);
        frame(0.0);
        if (tab == MENU_TAB_SAVES) save_layer("osd_menu_toast.png");
        box changed;
        for (int y = 0; y < OSD_H; y++)
            for (int x = 0; x < OSD_W; x++) {
                if (px(x, y) == before[(size_t)y * OSD_W + x]) continue;
                changed.x0 = std::min(changed.x0, x);
                changed.x1 = std::max(changed.x1, x);
                changed.y0 = std::min(changed.y0, y);
                changed.y1 = std::max(changed.y1, y);
            }
        ASSERT_LE(changed.x0, changed.x1) << "the toast is shown";
        EXPECT_LT(changed.y1, MENU_FOOTER_Y) << "clear of the footer bar";
        // below the selected (last) row, whose box ends at 80 + count * pitch - 2
        const int count = menu_row_count(tab);
        const int pitch = count < 10 ? 22 : 18;
        EXPECT_GE(changed.y0, MENU_ROWS_Y + count * pitch - 2);
        EXPECT_GE(changed.x0, MENU_PANEL_X + 2);
        EXPECT_LE(changed.x1, MENU_PANEL_X + MENU_PANEL_W - 3);
        menu_close();
    }
}

TEST_F(Osd, CharactersOutsideTheFontDrawTheQuestionMark)
{
    for (char ch : {'\x80', '\x09', '?'}) {
        osd_init();
        const char text[2] = {ch, 0};
        osd_draw_text_1x(100, 100, text, osd_rgba(255, 0, 0, 255), 0);
        // '?' rows: 3C 66 06 1C 18 00 18 00.
        const uint8_t rows[8] = {0x3C, 0x66, 0x06, 0x1C, 0x18, 0x00, 0x18, 0x00};
        for (int r = 0; r < 8; r++) {
            for (int k = 0; k < 8; k++) {
                const bool set = rows[r] & (0x80 >> k);
                EXPECT_EQ(px(100 + k, 100 + r) != 0, set) << "char " << (int)(uint8_t)ch << " row " << r << " col " << k;
            }
        }
    }
}

TEST_F(Osd, TextShadowOnlyWithAlpha)
{
    osd_draw_text_1x(10, 10, "|", osd_rgba(255, 255, 255, 255), osd_rgba(0, 0, 0, 0));
    EXPECT_EQ(px(15, 11), 0u) << "a transparent shadow is not drawn";
    osd_draw_text_1x(10, 30, "|", osd_rgba(255, 255, 255, 255), osd_rgba(1, 2, 3, 200));
    // '|' rows are 0x18: columns 3 and 4; shadow at column 5, one row down.
    EXPECT_EQ(px(15, 31), osd_rgba(1, 2, 3, 200));
    EXPECT_EQ(px(13, 30), osd_rgba(255, 255, 255, 255));
}

TEST_F(Osd, PrimitivesClipToTheLayer)
{
    const uint32_t c = osd_rgba(1, 2, 3, 4);
    osd_draw_rect(-5, -5, 10, 10, c);
    EXPECT_EQ(px(0, 0), c);
    EXPECT_EQ(px(4, 4), c);
    EXPECT_EQ(px(5, 5), 0u);
    osd_draw_rect(635, 355, 100, 100, c);
    EXPECT_EQ(px(639, 359), c);
    // 'W' row 0 is 0x63: columns 1, 2, 6, 7; the last two fall off the edge
    // and must not wrap onto the next row.
    const uint32_t w = osd_rgba(7, 7, 7, 255);
    osd_draw_text_1x(636, 350, "W", w, 0);
    EXPECT_EQ(px(637, 350), w);
    EXPECT_EQ(px(638, 350), w);
    EXPECT_EQ(px(0, 351), 0u);
    EXPECT_EQ(px(1, 351), 0u);
    osd_draw_text_1x(-4, -4, "W", w, 0);  // row 4 (0x7F) lands on y = 0 at x = -3 .. 3
    EXPECT_EQ(px(3, 0), w);
    EXPECT_EQ(px(4, 0), c);
}

TEST_F(Osd, BoxNeedsTwoPixels)
{
    const uint32_t fill = osd_rgba(9, 9, 9, 255);
    const uint32_t border = osd_rgba(200, 0, 0, 255);
    osd_draw_box(10, 10, 1, 10, fill, border);
    for (int y = 10; y < 20; y++) EXPECT_EQ(px(10, y), 0u);
    osd_draw_box(20, 10, 2, 5, fill, border);
    for (int y = 10; y < 15; y++) {
        EXPECT_EQ(px(20, y), border);
        EXPECT_EQ(px(21, y), border);
    }
    osd_draw_box(30, 10, 5, 5, fill, border);
    EXPECT_EQ(px(30, 10), border);
    EXPECT_EQ(px(34, 14), border);
    EXPECT_EQ(px(32, 12), fill);
    EXPECT_EQ(px(35, 12), 0u);
}

TEST_F(Osd, NothingShownMeansNoRedraws)
{
    frame(0.016);
    const uint64_t redraws = osd_get_redraw_count();
    for (int i = 0; i < 10; i++) frame(0.016);
    EXPECT_EQ(osd_get_redraw_count(), redraws);
    EXPECT_FALSE(osd_is_visible());
    EXPECT_FALSE(osd_consume_dirty());
}

TEST_F(Osd, SteadyReadoutIsNotRedrawnEveryFrame)
{
    frame(0.016, 1);
    const uint64_t redraws = osd_get_redraw_count();
    for (int i = 0; i < 10; i++) frame(0.016, 1);
    EXPECT_EQ(osd_get_redraw_count(), redraws);
    EXPECT_TRUE(osd_is_visible());
    frame(0.016, 0);  // readout switched off: redrawn empty, invisible
    EXPECT_FALSE(osd_is_visible());
}

TEST_F(Osd, OpenMenuKeepsTheLayerVisibleAndRedrawsOnMenuChanges)
{
    menu_open();
    frame(0.016);
    EXPECT_TRUE(osd_is_visible());
    const uint64_t redraws = osd_get_redraw_count();
    frame(0.016);
    EXPECT_EQ(osd_get_redraw_count(), redraws);
    osd_mark_dirty();
    frame(0.016);
    EXPECT_EQ(osd_get_redraw_count(), redraws + 1);
    menu_close();
    frame(0.016);
    EXPECT_FALSE(osd_is_visible());
}

}  // namespace
