// Save-slot pictures: the reduction against a direct area average, the BMP
// file and its refusals, the picture written and deleted with its slot, and
// the SAVES tab showing it (or a plain frame).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "audio/audio.h"
#include "dos/dos_bios.h"
#include "scene/scene.h"
#include "settings/input.h"
#include "settings/menu.h"
#include "session/savestate.h"
#include "session/thumbnail.h"
#include "tests/common/png_write.h"
#include "tests/session/state_modules.h"
#include "video/frame.h"
#include "video/osd.h"
#include "video/vga.h"

namespace {

using bytes = std::vector<uint8_t>;

// A picture whose every pixel differs from its neighbours.
bytes pattern(int w, int h, uint32_t seed)
{
    // Four bytes per pixel, in the R, G, B, A order that thumb_reduce and the BMP code read; w * h
    // pixels with no padding between rows.
    bytes px((size_t)w * h * 4);
    // The seed is mixed once so that different seeds start different sequences; each byte then
    // takes one linear congruential step and keeps its top eight bits.
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < px.size(); i++) {
        x = x * 1664525u + 1013904223u;
        // Every byte at index 3 mod 4 is alpha and stays 255, so only the colour channels vary and
        // the output alpha checks below can expect 255.
        px[i] = (i % 4 == 3) ? 255 : (uint8_t)(x >> 24);
    }
    return px;
}

// The area average of output pixel (tx, ty) computed in doubles, the way a
// person would write it: every source pixel weighted by how much of it lies
// in the output pixel's rectangle.
double reference(const bytes& src, int w, int h, int tw, int th, int tx, int ty, int c)
{
    // Output column tx covers source columns from tx*w/tw up to (tx+1)*w/tw; for w = 512 and tw =
    // 160 that is 3.2 source pixels each, so tx = 1 spans 3.2 to 6.4.
    const double x0 = (double)tx * w / tw, x1 = (double)(tx + 1) * w / tw;
    const double y0 = (double)ty * h / th, y1 = (double)(ty + 1) * h / th;
    double sum = 0, area = 0;
    // Each source row touching the span is visited; cy is its overlap, 1 for inner rows and a
    // fraction at the edges, e.g. y0 = 3.2 gives row 3 a weight of 0.8.
    for (int sy = (int)floor(y0); sy < (int)ceil(y1); sy++) {
        const double cy = fmin(sy + 1.0, y1) - fmax((double)sy, y0);
        for (int sx = (int)floor(x0); sx < (int)ceil(x1); sx++) {
            const double cx = fmin(sx + 1.0, x1) - fmax((double)sx, x0);
            sum += cx * cy * src[((size_t)sy * w + sx) * 4 + c];
            area += cx * cy;
        }
    }
    // Dividing by the summed weights rather than a nominal block size keeps the result a true
    // weighted mean.
    return sum / area;
}

TEST(thumb_reduce, sizes_and_area_averages)
{
    struct row {
        int w, h, tw, th;
    };
    // The width is capped at 160 and the height follows the aspect ratio, rounded: 576 x 200 gives
    // 200 * 160 / 576 = 55.6, so 56; 161 x 1 gives 0.99, so 1.
    const row rows[] = {
        {320, 200, 160, 100},  // the VGA picture: 2 x 2 blocks
        {576, 200, 160, 56},   // 21:9 widescreen
        {512, 200, 160, 63},   // 16:9 widescreen (200 * 160 / 512 = 62.5, rounded)
        {100, 40, 100, 40},    // narrower than the limit: kept as it is
        {161, 1, 160, 1},      // one column too many
    };
    // One buffer of the largest thumbnail size serves every case; only tw * th pixels of it are
    // compared.
    static uint8_t out[THUMB_MAX_W * THUMB_MAX_H * 4];
    for (const row& r : rows) {
        // Seeding by width gives each case its own picture.
        const bytes src = pattern(r.w, r.h, (uint32_t)r.w);
        int tw = 0, th = 0;
        // The fourth argument is the row stride in pixels; these pictures are packed, so it equals
        // the width.
        ASSERT_TRUE(thumb_reduce(src.data(), r.w, r.h, r.w, out, &tw, &th)) << r.w;
        ASSERT_EQ(tw, r.tw) << r.w;
        ASSERT_EQ(th, r.th) << r.w;
        int worst = 0;
        for (int y = 0; y < th; y++) {
            for (int x = 0; x < tw; x++) {
                for (int c = 0; c < 3; c++) {
                    const double want = reference(src, r.w, r.h, tw, th, x, y, c);
                    // Each colour channel is compared with the double reference rounded to
                    // nearest; worst keeps the largest difference over the whole case.
                    const int diff = abs((int)out[((size_t)y * tw + x) * 4 + c] - (int)lround(want));
                    if (diff > worst) worst = diff;
                }
                EXPECT_EQ(out[((size_t)y * tw + x) * 4 + 3], 255);
            }
        }
        // Fixed point in 1/256 of a source pixel: at most one step off.
        EXPECT_LE(worst, 1) << r.w << "x" << r.h;
    }
    // The 2 x 2 case is exact: plain means of four.
    const bytes src = pattern(320, 200, 7);
    int tw = 0, th = 0;
    ASSERT_TRUE(thumb_reduce(src.data(), 320, 200, 320, out, &tw, &th));
    // a and b are the first two pixels of row 0, c and d the first two of row 1, so output pixel 0
    // is the mean of the top-left 2 x 2 block.
    const size_t a = 0, b = 4, c = 320 * 4, d = 321 * 4;
    // Adding 2 before dividing by 4 rounds to nearest, and the reduction must match this exactly.
    EXPECT_EQ(out[0], (src[a] + src[b] + src[c] + src[d] + 2) / 4);
    // Rows wider than the picture (the frame buffer's stride) are honoured.
    const bytes wide = pattern(400, 10, 3);
    bytes packed;
    // The first 320 pixels (1280 bytes) of each 400-pixel row (1600 bytes) are copied, making a
    // packed picture with the same visible content.
    for (int y = 0; y < 10; y++) packed.insert(packed.end(), wide.begin() + y * 1600, wide.begin() + y * 1600 + 1280);
    static uint8_t out2[THUMB_MAX_W * THUMB_MAX_H * 4];
    ASSERT_TRUE(thumb_reduce(wide.data(), 320, 10, 400, out2, &tw, &th));
    ASSERT_TRUE(thumb_reduce(packed.data(), 320, 10, 320, out, &tw, &th));
    // Reading 320 columns with stride 400 must equal the packed copy, so the columns past the
    // width are never sampled.
    EXPECT_EQ(memcmp(out, out2, (size_t)tw * th * 4), 0);
    // A zero width is refused.
    EXPECT_FALSE(thumb_reduce(src.data(), 0, 200, 320, out, &tw, &th));
    // A stride smaller than the width is refused.
    EXPECT_FALSE(thumb_reduce(src.data(), 320, 200, 100, out, &tw, &th));
}

// ---- the file --------------------------------------------------------------------------------

bytes file_bytes(const char* path)
{
    bytes b;
    FILE* f = fopen(path, "rb");
    // A missing file gives an empty vector rather than an error.
    if (!f) return b;
    int c;
    while ((c = fgetc(f)) != EOF) b.push_back((uint8_t)c);
    fclose(f);
    return b;
}

struct scratch : ::testing::Test {
    std::string dir;
    void SetUp() override
    {
        // Each test gets a directory named after itself, so files from one test never show in
        // another.
        dir = std::string("thumb_") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
        // Leftovers of an earlier run are removed first, because mkdir fails on an existing
        // directory.
        ASSERT_EQ(system(("rm -rf '" + dir + "'").c_str()), 0);
        ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
        // From here on every path is relative to this directory; TearDown steps back out, so the
        // next SetUp starts from the same parent.
        ASSERT_EQ(chdir(dir.c_str()), 0);
    }
    void TearDown() override { ASSERT_EQ(chdir(".."), 0); }
};

using thumb_file = scratch;

TEST_F(thumb_file, round_trip_and_layout)
{
    const bytes px = pattern(157, 99, 5);  // rows of 471 bytes padded to 472
    ASSERT_TRUE(thumb_write_bmp("p.bmp", px.data(), 157, 99));
    const bytes f = file_bytes("p.bmp");
    // 54 header bytes (14 of file header, 40 of info header) plus 99 rows of 472.
    ASSERT_EQ(f.size(), 54u + 472u * 99u);
    EXPECT_EQ(f[0], 'B');
    // Offset 28 holds the bits per pixel: 24, so no alpha is stored.
    EXPECT_EQ(f[28], 24);
    // The first stored row is the bottom one, in B, G, R order.
    const uint8_t* bottom_left = &px[(size_t)98 * 157 * 4];
    EXPECT_EQ(f[54], bottom_left[2]);
    EXPECT_EQ(f[55], bottom_left[1]);
    EXPECT_EQ(f[56], bottom_left[0]);
    EXPECT_NE(access("p.bmp.tmp", F_OK), 0);
    static uint8_t back[THUMB_MAX_W * THUMB_MAX_H * 4];
    int w = 0, h = 0;
    // Reading back gives alpha 255, which matches the pattern's alpha, so the whole buffer
    // compares equal.
    ASSERT_TRUE(thumb_read_bmp("p.bmp", back, &w, &h));
    ASSERT_EQ(w, 157);
    ASSERT_EQ(h, 99);
    EXPECT_EQ(memcmp(back, px.data(), px.size()), 0);
    EXPECT_FALSE(thumb_read_bmp("missing.bmp", back, &w, &h));
    // A width of 161 is over the limit and is refused.
    EXPECT_FALSE(thumb_write_bmp("q.bmp", px.data(), 161, 10));
}

TEST_F(thumb_file, damaged_pictures_are_refused)
{
    const bytes px = pattern(160, 100, 9);
    ASSERT_TRUE(thumb_write_bmp("p.bmp", px.data(), 160, 100));
    const bytes good = file_bytes("p.bmp");
    static uint8_t out[THUMB_MAX_W * THUMB_MAX_H * 4];
    int w = 0, h = 0;
    // The untouched bytes decode, so each refusal below comes from its one change alone.
    ASSERT_TRUE(thumb_decode_bmp(good.data(), good.size(), out, &w, &h));
    struct row {
        const char* what;
        size_t at;
        uint32_t value;
        int width;  // bytes written
    };
    const row rows[] = {
        {"magic", 0, 'X', 1},          {"file size field", 2, 1, 4},  {"data offset", 10, 60, 4},
        {"info header size", 14, 108, 4}, {"width 161", 18, 161, 4},     {"width 0", 18, 0, 4},
        {"height 0", 22, 0, 4},        {"height 201", 22, 201, 4},    {"top-down rows", 22, 0xFFFFFF9Cu, 4},
        {"two planes", 26, 2, 2},      {"32 bits a pixel", 28, 32, 2}, {"compressed", 30, 1, 4},
    };
    for (const row& r : rows) {
        bytes bad = good;
        // The value is written little-endian over width bytes at offset at, in a fresh copy of the
        // good file; 0xFFFFFF9C is -100 as a signed 32-bit height.
        for (int i = 0; i < r.width; i++) bad[r.at + i] = (uint8_t)(r.value >> (8 * i));
        EXPECT_FALSE(thumb_decode_bmp(bad.data(), bad.size(), out, &w, &h)) << r.what;
    }
    // Truncations: empty, inside the magic, one short of the 54 header bytes, and one short of the
    // pixel data.
    for (size_t n : {(size_t)0, (size_t)2, (size_t)53, good.size() - 1}) {
        EXPECT_FALSE(thumb_decode_bmp(good.data(), n, out, &w, &h)) << n;
    }
    bytes longer = good;
    longer.push_back(0);
    // One byte too many is refused as well, so the length must match exactly.
    EXPECT_FALSE(thumb_decode_bmp(longer.data(), longer.size(), out, &w, &h));
}

// ---- with the slots --------------------------------------------------------------------------

struct slot_fixture : scratch {
    guest_cpu cpu = {};
    bytes ram = bytes(GUEST_RAM_SIZE, 0);
    app_config cfg = {};
    void SetUp() override
    {
        scratch::SetUp();
        // cpu.ram points into the fixture's own vector, which lives as long as the test.
        cpu.ram = ram.data();
        state_modules_start(&cfg);
    }
    void TearDown() override
    {
        // Stopped before scratch::TearDown leaves the directory, the reverse of SetUp's order.
        state_modules_stop();
        scratch::TearDown();
    }
    void set_frame(int w, uint32_t seed)
    {
        const bytes px = pattern(w, 200, seed);
        // The picture goes into the presented frame buffer packed with stride w, and the frame's
        // size is set to match.
        memcpy(g_rgba, px.data(), px.size());
        g_fb_w = w;
        g_fb_h = 200;
    }
};

TEST_F(slot_fixture, a_save_writes_the_presented_frame_and_a_delete_removes_it)
{
    set_frame(512, 11);
    static uint8_t want[THUMB_MAX_W * THUMB_MAX_H * 4];
    int ww = 0, wh = 0;
    // The expected picture comes from the same frame through thumb_reduce, so the save must store
    // exactly its output: 512 wide gives 160 x 63.
    ASSERT_TRUE(thumb_reduce(g_rgba, 512, 200, 512, want, &ww, &wh));
    ASSERT_EQ(savestate_save_now(&cpu, 0x100, 0x100, 2, 1), 1);
    static uint8_t got[THUMB_MAX_W * THUMB_MAX_H * 4];
    int w = 0, h = 0;
    ASSERT_TRUE(thumb_read_bmp("saves/slot_2.bmp", got, &w, &h));
    EXPECT_EQ(w, 160);
    EXPECT_EQ(h, 63);
    EXPECT_EQ(memcmp(got, want, (size_t)ww * wh * 4), 0);
    EXPECT_NE(access("saves/slot_2.bmp.tmp", F_OK), 0);
    // Saving again replaces it with the new frame.
    set_frame(320, 12);
    ASSERT_EQ(savestate_save_now(&cpu, 0x100, 0x100, 2, 1), 1);
    ASSERT_TRUE(thumb_read_bmp("saves/slot_2.bmp", got, &w, &h));
    // 320 x 200 reduces to 160 x 100, which tells the new frame from the old 63-row one.
    EXPECT_EQ(h, 100);
    // The smoke and self-test slot gets none.
    ASSERT_EQ(savestate_save_now(&cpu, 0x100, 0x100, 0, 1), 1);
    // Slot 0 saves its state but writes no picture.
    EXPECT_NE(access("saves/slot_0.bmp", F_OK), 0);
    ASSERT_EQ(savestate_delete_slot(2), 1);
    EXPECT_NE(access("saves/slot_2.jks", F_OK), 0);
    EXPECT_NE(access("saves/slot_2.bmp", F_OK), 0);
    // Clears slot 0 for the next test; the result is not checked.
    savestate_delete_slot(0);
}

void write_layer_png(const char* name)
{
    int w = 0, h = 0;
    const uint32_t* px = osd_get_pixels(&w, &h);
    bytes rgba((size_t)w * h * 4);
    memcpy(rgba.data(), px, rgba.size());
    for (size_t i = 0; i < rgba.size(); i += 4) {
        const int bg = 120;
        // Blends over a grey of 120 by alpha: alpha 255 keeps the colour, alpha 0 gives 120.
        for (int c = 0; c < 3; c++) rgba[i + c] = (uint8_t)((rgba[i + c] * rgba[i + 3] + bg * (255 - rgba[i + 3])) / 255);
        rgba[i + 3] = 255;
    }
    png_write_rgba(name, rgba.data(), (uint32_t)w, (uint32_t)h);
}

TEST_F(slot_fixture, the_saves_tab_shows_the_selected_slots_picture_or_a_plain_frame)
{
    osd_init();
    menu_init(&cfg, "test.ini");
    set_frame(320, 21);
    ASSERT_EQ(savestate_save_now(&cpu, 0x100, 0x100, 3, 1), 1);
    static uint8_t pic[THUMB_MAX_W * THUMB_MAX_H * 4];
    int w = 0, h = 0;
    ASSERT_TRUE(thumb_read_bmp("saves/slot_3.bmp", pic, &w, &h));
    ASSERT_EQ(h, 100);

    cfg.save_slot = 3;
    menu_open();
    menu_set_tab_row(MENU_TAB_SAVES, 5);
    osd_update(0.016, 60, 0, "Sharp Bilinear", "4:3 Full", 0, 1);
    // The PNG is written one level up, beside the scratch directories, and the test steps back in
    // right after.
    ASSERT_EQ(chdir(".."), 0);
    write_layer_png("menu_saves_picture.png");
    ASSERT_EQ(chdir(dir.c_str()), 0);
    const uint32_t* layer = osd_get_pixels(nullptr, nullptr);
    auto at = [&](int x, int y) { return layer[y * OSD_W + x]; };
    const uint32_t border = osd_rgba(120, 132, 160, 255);
    // The frame's top-left corner and the corner at +161, +101 carry the border colour, so the
    // picture fills the 160 x 100 inside a one-pixel frame.
    EXPECT_EQ(at(MENU_PICTURE_X, MENU_PICTURE_Y), border);
    EXPECT_EQ(at(MENU_PICTURE_X + 161, MENU_PICTURE_Y + 101), border);
    int mismatches = 0;
    for (int y = 0; y < 100; y++) {
        for (int x = 0; x < 160; x++) {
            const uint8_t* p = &pic[((size_t)y * 160 + x) * 4];
            // Each picture pixel must appear opaque at +1, +1 inside the frame.
            mismatches += at(MENU_PICTURE_X + 1 + x, MENU_PICTURE_Y + 1 + y) != osd_rgba(p[0], p[1], p[2], 255);
        }
    }
    EXPECT_EQ(mismatches, 0);

    // Another slot without a picture, then a damaged picture: a plain frame.
    const uint32_t plain = osd_rgba(8, 10, 18, 255);  // opaque, as the whole panel
    // Step 0 selects slot 4, which has no picture; step 1 returns to slot 3 with its
    // bits-per-pixel byte changed, which the decoder refuses as in damaged_pictures_are_refused.
    for (int step = 0; step < 2; step++) {
        if (step == 1) {
            FILE* f = fopen("saves/slot_3.bmp", "r+b");
            ASSERT_NE(f, nullptr);
            fseek(f, 28, SEEK_SET);
            fputc(32, f);  // 32 bits a pixel: not what is written here
            fclose(f);
            cfg.save_slot = 3;
        } else {
            cfg.save_slot = 4;
        }
        // Setting the row again redraws the tab for the newly selected slot.
        menu_set_tab_row(MENU_TAB_SAVES, 0);
        osd_update(0.016, 60, 0, "Sharp Bilinear", "4:3 Full", 0, 1);
        layer = osd_get_pixels(nullptr, nullptr);
        int not_plain = 0;
        // The interior runs 1..160 by 1..100 inclusive, the same area the picture filled above.
        for (int y = 1; y <= 100; y++)
            for (int x = 1; x <= 160; x++) not_plain += at(MENU_PICTURE_X + x, MENU_PICTURE_Y + y) != plain;
        EXPECT_EQ(not_plain, 0) << step;
        EXPECT_EQ(at(MENU_PICTURE_X, MENU_PICTURE_Y), border) << step;
    }
    ASSERT_EQ(chdir(".."), 0);
    write_layer_png("menu_saves_plain_frame.png");
    ASSERT_EQ(chdir(dir.c_str()), 0);
    menu_close();
}

}  // namespace
