// VGA adapter model: DAC, CRTC, attribute controller, retrace model, frame
// composition and the vga_state block.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "tests/dos/fakes.h"
#include "tests/common/png_write.h"
#include "video/vga.h"

namespace {

struct VgaTest : ::testing::Test {
    std::vector<uint8_t> ram = std::vector<uint8_t>(GUEST_RAM_SIZE, 0);
    guest_cpu cpu{};
    void SetUp() override
    {
        fake_reset();
        vga_init();
        cpu.ram = ram.data();
        cpu.running = 1;
    }
    std::vector<uint8_t> block()
    {
        std::vector<uint8_t> b(VGA_STATE_SIZE, 0xEE);
        video_save_state(b.data());
        return b;
    }
};

// Offsets of the vga_state block the tests look at.
enum { B_DAC_W_IDX = 768, B_DAC_W_COMP = 769, B_DAC_R_IDX = 770, B_DAC_R_COMP = 771, B_CRTC_IDX = 772,
       B_CRTC_REGS = 773, B_ATTR_FLIP = 805, B_ATTR_IDX = 806, B_OVERSCAN = 807, B_MODE = 808,
       B_POLLS = 812, B_IN_VBLANK = 816 };

TEST_F(VgaTest, DacWriteExpandsSixBitsAndReadsBackExactly)
{
    struct { uint8_t written; uint8_t stored; uint8_t read_back; } cases[] = {
        {0x00, 0x00, 0x00}, {0x01, 0x04, 0x01}, {0x10, 0x41, 0x10}, {0x20, 0x82, 0x20},
        {0x2A, 0xAA, 0x2A}, {0x3F, 0xFF, 0x3F}, {0x40, 0x00, 0x00}, {0x7F, 0xFF, 0x3F}, {0xE5, 0x96, 0x25},
    };
    // One case per component, entries 10, 11, 12 ...
    video_dac_write_index(10);
    for (auto& c : cases) video_dac_write_data(c.written);
    video_dac_read_index(10);
    for (size_t i = 0; i < std::size(cases); i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(g_pal[30 + i], cases[i].stored);
        EXPECT_EQ(video_dac_read(), cases[i].read_back);
    }
    // Every 6-bit value survives the round trip.
    video_dac_write_index(0);
    for (int v = 0; v < 64; v++) video_dac_write_data((uint8_t)v);
    video_dac_read_index(0);
    for (int v = 0; v < 64; v++) EXPECT_EQ(video_dac_read(), v);
}

TEST_F(VgaTest, DacWriteWrapsFromEntry255ToEntry0)
{
    video_dac_write_index(255);
    video_dac_write_data(0x3F);
    video_dac_write_data(0x20);
    video_dac_write_data(0x01);
    EXPECT_EQ(g_pal[765], 0xFF);
    EXPECT_EQ(g_pal[766], 0x82);
    EXPECT_EQ(g_pal[767], 0x04);
    auto b = block();
    EXPECT_EQ(b[B_DAC_W_IDX], 0);
    EXPECT_EQ(b[B_DAC_W_COMP], 0);
    video_dac_write_data(0x3F);  // entry 0, R
    EXPECT_EQ(g_pal[0], 0xFF);
    // Reading wraps the same way.
    video_dac_read_index(255);
    EXPECT_EQ(video_dac_read(), 0x3F);
    EXPECT_EQ(video_dac_read(), 0x20);
    EXPECT_EQ(video_dac_read(), 0x01);
    EXPECT_EQ(video_dac_read(), 0x3F);  // entry 0 R
    b = block();
    EXPECT_EQ(b[B_DAC_R_IDX], 0);
    EXPECT_EQ(b[B_DAC_R_COMP], 1);
}

TEST_F(VgaTest, DacReadAndWritePositionsAreIndependent)
{
    video_dac_write_index(5);
    video_dac_write_data(0x11);
    video_dac_write_data(0x12);
    video_dac_write_data(0x13);
    video_dac_read_index(5);
    EXPECT_EQ(video_dac_read(), 0x11);
    // A write in between does not move the read position ...
    video_dac_write_index(7);
    video_dac_write_data(0x21);
    EXPECT_EQ(video_dac_read(), 0x12);
    // ... and a read does not move the write position.
    video_dac_write_data(0x22);
    EXPECT_EQ(g_pal[7 * 3 + 1], (0x22 << 2) | (0x22 >> 4));
    // Setting the write index mid-entry restarts at R of the new entry.
    video_dac_write_index(9);
    video_dac_write_data(0x31);
    EXPECT_EQ(g_pal[9 * 3 + 0], (0x31 << 2) | (0x31 >> 4));
    EXPECT_EQ(g_pal[7 * 3 + 2], 0);  // entry 7's B was never written
    EXPECT_EQ(video_dac_read(), 0x13);
    auto b = block();
    EXPECT_EQ(b[B_DAC_R_IDX], 6);
    EXPECT_EQ(b[B_DAC_R_COMP], 0);
    EXPECT_EQ(b[B_DAC_W_IDX], 9);
    EXPECT_EQ(b[B_DAC_W_COMP], 1);
}

TEST_F(VgaTest, CrtcIndexIsMaskedAndStartAddressIsHighLow)
{
    struct { uint8_t index; uint8_t selected; } cases[] = {{0x0C, 0x0C}, {0x2C, 0x0C}, {0xED, 0x0D}, {0x1F, 0x1F}, {0x20, 0x00}};
    for (auto& c : cases) {
        video_crtc_index(c.index);
        video_crtc_data((uint8_t)(0x40 + c.selected));
        EXPECT_EQ(block()[B_CRTC_REGS + c.selected], 0x40 + c.selected) << (int)c.index;
        EXPECT_EQ(video_crtc_read(), 0x40 + c.selected);
    }
    video_crtc_index(0x0C);
    video_crtc_data(0x12);
    video_crtc_index(0x0D);
    video_crtc_data(0x34);
    EXPECT_EQ(video_get_crtc_start(), 0x1234);
    vga_clear_palette_and_crtc();
    EXPECT_EQ(video_get_crtc_start(), 0);
}

TEST_F(VgaTest, AttributeControllerFlipFlopAndOverscan)
{
    struct { std::vector<int> ops; uint8_t overscan; } cases[] = {
        // ops: >= 0 writes to 3C0h, -1 reads 3DAh
        {{0x11, 0x05}, 5},
        {{0x10, 0x05}, 0},
        {{0x31, 0x07}, 7},            // index masked to 0x11
        {{0x10, -1, 0x11, 0x09}, 9},  // the status read makes the next write an index again
        {{0x11, -1, 0x05}, 0},        // ... so 0x05 is an index here, not data
        {{0x11, 0x03, 0x11, 0x04}, 4},
    };
    for (size_t i = 0; i < std::size(cases); i++) {
        SCOPED_TRACE(i);
        vga_init();
        for (int op : cases[i].ops) {
            if (op < 0) video_vblank_status(&cpu);
            else video_attr_out((uint8_t)op);
        }
        EXPECT_EQ(video_get_overscan(), cases[i].overscan);
    }
    video_set_overscan(0x2B);  // INT 10h AX=1001h path
    EXPECT_EQ(block()[B_OVERSCAN], 0x2B);
}

TEST_F(VgaTest, RetraceModelTwoReadsPerPhaseAndOneSchedulerStepPerRetrace)
{
    const uint8_t expected[] = {0x00, 0x09, 0x09, 0x00, 0x00, 0x09, 0x09, 0x00, 0x00, 0x09};
    const int steps_after[] = {0, 1, 1, 1, 1, 2, 2, 2, 2, 3};
    for (size_t i = 0; i < std::size(expected); i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(video_vblank_status(&cpu), expected[i]);
        EXPECT_EQ(g_fake.step_frame_count, steps_after[i]);
    }
    EXPECT_EQ(g_fake.last_at_retrace, 1);
}

TEST_F(VgaTest, RetraceCounterWrapCountsAsFirstRead)
{
    // A block with the counter at its maximum: the next read wraps it to 0.
    for (uint8_t in_vblank : {0, 1}) {
        SCOPED_TRACE((int)in_vblank);
        auto b = block();
        b[B_POLLS] = b[B_POLLS + 1] = b[B_POLLS + 2] = b[B_POLLS + 3] = 0xFF;
        b[B_IN_VBLANK] = in_vblank;
        video_load_state(b.data());
        const int steps = g_fake.step_frame_count;
        EXPECT_EQ(video_vblank_status(&cpu), in_vblank ? 0x09 : 0x00);
        EXPECT_EQ(g_fake.step_frame_count, steps);
        // The wrapped read (n = 0) and the one after (n = 1) stay in the phase;
        // only the third ends it.
        EXPECT_EQ(video_vblank_status(&cpu), in_vblank ? 0x09 : 0x00);
        EXPECT_EQ(g_fake.step_frame_count, steps);
        EXPECT_EQ(video_vblank_status(&cpu), in_vblank ? 0x00 : 0x09);
        EXPECT_EQ(g_fake.step_frame_count, steps + (in_vblank ? 0 : 1));
    }
}

TEST_F(VgaTest, ModeSetDropsKeepMemoryBitAndTouchesNothingElse)
{
    for (size_t i = 0; i < 0x10000; i++) ram[VGA_WINDOW_LINEAR + i] = (uint8_t)(i * 7);
    video_dac_write_index(1);
    video_dac_write_data(0x3F);
    const std::vector<uint8_t> before = ram;
    EXPECT_EQ(video_get_mode(), 3);
    video_set_mode(0x93);
    EXPECT_EQ(video_get_mode(), 0x13);
    video_set_mode(0x13);
    EXPECT_EQ(video_get_mode(), 0x13);
    video_set_mode(0x03);
    EXPECT_EQ(video_get_mode(), 0x03);
    EXPECT_EQ(ram, before);
    EXPECT_EQ(g_pal[3], 0xFF);
}

TEST_F(VgaTest, ComposeWrapsWithinTheWindow)
{
    for (int n = 0; n < 256; n++) {
        g_pal[n * 3 + 0] = (uint8_t)n;
        g_pal[n * 3 + 1] = (uint8_t)(255 - n);
        g_pal[n * 3 + 2] = (uint8_t)(n ^ 0x5A);
    }
    for (uint32_t i = 0; i < 0x10000; i++) ram[VGA_WINDOW_LINEAR + i] = (uint8_t)((i * 31) >> 3);
    ram[0xAFFF0] = 17;
    ram[0xA0000] = 99;
    ram[0xB0000] = 1;  // just past the window: never shown
    video_crtc_index(0x0C);
    video_crtc_data(0xFF);
    video_crtc_index(0x0D);
    video_crtc_data(0xF0);
    std::vector<uint8_t> rgba(VGA_SCREEN_W * VGA_SCREEN_H * 4, 0);
    compose_vga_frame(ram.data(), rgba.data());
    EXPECT_EQ(rgba[0], 17);
    EXPECT_EQ(rgba[16 * 4], 99);
    for (uint32_t i = 0; i < VGA_SCREEN_W * VGA_SCREEN_H; i++) {
        const uint8_t c = ram[0xA0000 + ((0xFFF0 + i) & 0xFFFF)];
        ASSERT_EQ(rgba[i * 4 + 0], g_pal[c * 3 + 0]) << i;
        ASSERT_EQ(rgba[i * 4 + 1], g_pal[c * 3 + 1]) << i;
        ASSERT_EQ(rgba[i * 4 + 2], g_pal[c * 3 + 2]) << i;
        ASSERT_EQ(rgba[i * 4 + 3], 255) << i;
    }
}

TEST_F(VgaTest, ComposeArtefactShowsPaletteBandsAndScroll)
{
    // A 64-step grey ramp, red ramp, green ramp and blue ramp in entries 0-255
    // loaded through the DAC; the picture is diagonal bands scrolled down 8 rows.
    video_dac_write_index(0);
    for (int band = 0; band < 4; band++)
        for (int v = 0; v < 64; v++) {
            video_dac_write_data((uint8_t)(band == 0 || band == 1 ? v : 0));
            video_dac_write_data((uint8_t)(band == 0 || band == 2 ? v : 0));
            video_dac_write_data((uint8_t)(band == 0 || band == 3 ? v : 0));
        }
    for (uint32_t y = 0; y < 210; y++)
        for (uint32_t x = 0; x < 320; x++)
            ram[VGA_WINDOW_LINEAR + y * 320 + x] = (uint8_t)((y / 50) * 64 + ((x + y) % 64));
    video_crtc_index(0x0C);
    video_crtc_data((8 * 320) >> 8);
    video_crtc_index(0x0D);
    video_crtc_data((8 * 320) & 0xFF);
    std::vector<uint8_t> rgba(VGA_SCREEN_W * VGA_SCREEN_H * 4, 0);
    compose_vga_frame(ram.data(), rgba.data());
    ASSERT_TRUE(png_write_rgba("vga_compose_bands.png", rgba.data(), 320, 200));
    // Row 0 shows source row 8: grey ramp, column 0 is index 8 -> 6-bit 8 -> 0x20 + 0.
    EXPECT_EQ(rgba[0], (8 << 2) | (8 >> 4));
    EXPECT_EQ(rgba[1], rgba[0]);
    // Row 42 shows source row 50: red band, column 0 index 64 + 50 -> R only.
    const uint8_t* p = &rgba[(42 * 320) * 4];
    EXPECT_EQ(p[0], (50 << 2) | (50 >> 4));
    EXPECT_EQ(p[1], 0);
    EXPECT_EQ(p[2], 0);
}

TEST_F(VgaTest, StateBlockRoundTripsByteForByte)
{
    for (int i = 0; i < 100; i++) video_dac_write_data((uint8_t)(i * 13));
    for (int i = 0; i < 7; i++) video_dac_read();
    video_dac_write_index(200);
    video_dac_write_data(0x15);
    for (int r = 0; r < 32; r++) {
        video_crtc_index((uint8_t)r);
        video_crtc_data((uint8_t)(r * 5 + 1));
    }
    video_crtc_index(0x0D);
    video_attr_out(0x11);
    video_attr_out(0x2A);
    video_attr_out(0x14);  // flip-flop left at 1 with index 0x14
    video_set_mode(0x93);
    video_vblank_status(&cpu);  // polls = 1, no retrace yet
    // Status read reset the flip-flop; set it again.
    video_attr_out(0x14);

    std::vector<uint8_t> saved(VGA_STATE_SIZE, 0xEE);
    EXPECT_EQ(video_save_state(saved.data()), saved.data());
    EXPECT_EQ(saved[B_ATTR_FLIP], 1);
    EXPECT_EQ(saved[B_ATTR_IDX], 0x14);
    EXPECT_EQ(saved[B_OVERSCAN], 0x2A);
    EXPECT_EQ(saved[B_MODE], 0x13);
    EXPECT_EQ(saved[B_CRTC_IDX], 0x0D);
    EXPECT_EQ(saved[B_POLLS], 1);
    EXPECT_EQ(saved[B_IN_VBLANK], 0);
    for (int pad : {809, 810, 811, 817, 818, 819}) EXPECT_EQ(saved[pad], 0) << pad;
    EXPECT_EQ(std::memcmp(saved.data(), g_pal, 768), 0);

    vga_init();
    EXPECT_NE(block(), saved);
    video_load_state(saved.data());
    EXPECT_EQ(g_fake.rebase_count, 1);
    EXPECT_EQ(block(), saved);
    // The retrace phase continues where it was saved: the next read begins a retrace.
    EXPECT_EQ(video_vblank_status(&cpu), 0x09);
    EXPECT_EQ(g_fake.step_frame_count, 1);

    // Null blocks: nothing written, nothing loaded, no re-base.
    EXPECT_EQ(video_save_state(nullptr), nullptr);
    video_load_state(nullptr);
    EXPECT_EQ(g_fake.rebase_count, 1);
}

TEST_F(VgaTest, LoadedOutOfRangeIndicesStayInsideTheirArrays)
{
    std::vector<uint8_t> b(VGA_STATE_SIZE, 0xFF);
    video_load_state(b.data());
    auto now = block();
    EXPECT_EQ(now[B_DAC_W_COMP], 0);
    EXPECT_EQ(now[B_DAC_R_COMP], 0);
    EXPECT_EQ(now[B_CRTC_IDX], 0x1F);
    EXPECT_EQ(now[B_ATTR_IDX], 0x1F);
    EXPECT_EQ(now[B_ATTR_FLIP], 1);
    EXPECT_EQ(now[B_IN_VBLANK], 1);
    // Entry 255's R is the next DAC write; it must land there and nowhere else.
    video_dac_write_data(0x01);
    EXPECT_EQ(g_pal[765], 0x04);
}

}  // namespace
