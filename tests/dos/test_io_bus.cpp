// Port bus routing: every claimed port reaches its model, unclaimed ports
// read 0 and drop writes, word accesses are two byte accesses low first.
#include <gtest/gtest.h>

#include <vector>

#include "dos/dos_bios.h"
#include "tests/dos/fakes.h"
#include "video/vga.h"

namespace {

// The fakes are seeded with distinct values, so every read below shows which model answered.
struct IoBusTest : ::testing::Test {
    std::vector<uint8_t> ram = std::vector<uint8_t>(GUEST_RAM_SIZE, 0);
    guest_cpu cpu{};
    void SetUp() override
    {
        fake_reset();
        vga_init();
        cpu.ram = ram.data();
        g_fake.last_scancode = 0x1E;
        g_fake.speaker61 = 0x4C;
        g_fake.gameport = 0xF0;
    }
};

TEST_F(IoBusTest, WritesReachTheirModels)
{
    struct { uint16_t port; uint8_t value; int what; } cases[] = {
        {0x40, 0x11, FAKE_PIT_OUT}, {0x42, 0x22, FAKE_PIT_OUT}, {0x43, 0xB6, FAKE_PIT_OUT},
        {0x61, 0x03, FAKE_SPEAKER_OUT61}, {0x388, 0xBD, FAKE_OPL_OUT}, {0x389, 0x20, FAKE_OPL_OUT},
        {0x201, 0x00, FAKE_GAMEPORT_TRIGGER}, {0x201, 0xFF, FAKE_GAMEPORT_TRIGGER},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.port);
        g_fake.calls.clear();
        io_out8(&cpu, c.port, c.value);
        ASSERT_EQ(g_fake.calls.size(), 1u);  // exactly once
        EXPECT_EQ(g_fake.calls[0].what, c.what);
        // A game-port trigger is recorded without a port or a value, so only its kind is checked.
        if (c.what != FAKE_GAMEPORT_TRIGGER) {
            EXPECT_EQ(g_fake.calls[0].port, c.port);
            EXPECT_EQ(g_fake.calls[0].value, c.value);
        }
    }
}

TEST_F(IoBusTest, UnclaimedPortsReadZeroAndDropWrites)
{
    // Some of these ports take writes (previous test) but still read 0, so being claimed for
    // writes does not make a port readable.
    const uint16_t ports[] = {0x20, 0x21, 0x41, 0x40, 0x42, 0x43, 0x388, 0x389, 0x3C0, 0x3C4, 0x3C5, 0x3C7,
                              0x3C8, 0x3D4, 0x3DB, 0x3D9, 0x64, 0xFFFF, 0x0000};
    for (uint16_t port : ports) {
        SCOPED_TRACE(port);
        EXPECT_EQ(io_in8(&cpu, port), 0);
    }
    // The VGA state is compared before and after, which shows that writes to VGA ports outside the
    // bus's routing leave the model unchanged.
    std::vector<uint8_t> before(VGA_STATE_SIZE), after(VGA_STATE_SIZE);
    video_save_state(before.data());
    g_fake.calls.clear();
    for (uint16_t port : {0x20, 0x21, 0x41, 0x60, 0x3C4, 0x3C5, 0x3DA, 0x3CC, 0x64, 0xFFFF}) io_out8(&cpu, port, 0x5A);
    EXPECT_TRUE(g_fake.calls.empty());
    video_save_state(after.data());
    EXPECT_EQ(before, after);
    EXPECT_EQ(g_fake.step_frame_count, 0);
}

TEST_F(IoBusTest, ReadsComeFromTheirModels)
{
    EXPECT_EQ(io_in8(&cpu, 0x60), 0x1E);
    EXPECT_EQ(io_in8(&cpu, 0x61), 0x4C);
    EXPECT_EQ(io_in8(&cpu, 0x201), 0xF0);
    // io_in16 reads the low port first: scan code low, port 61h high.
    EXPECT_EQ(io_in16(&cpu, 0x60), 0x4C1E);
    // Port 200h reads 0 and forms the low byte; port 201h gives F0h as the high byte.
    EXPECT_EQ(io_in16(&cpu, 0x200), 0xF000);
}

TEST_F(IoBusTest, VgaPortsThroughTheBus)
{
    // OUT DX, AX to 3D4h: index first, then data.
    io_out8(&cpu, 0x3D4, 0x14);
    io_out8(&cpu, 0x3D5, 0x77);
    // The word write sends index 14h and then data 00h, which overwrites the 77h written just
    // before.
    io_out16(&cpu, 0x3D4, 0x0014);
    EXPECT_EQ(video_crtc_read(), 0x00);
    EXPECT_EQ(io_in8(&cpu, 0x3D5), 0x00);
    // Low byte 0Ch is the index and high byte 5Ah the data; with 0Dh set to C3h, the start address
    // is 5AC3h, and 3D5h reads back the data for the current index 0Dh.
    io_out16(&cpu, 0x3D4, 0x5A0C);
    io_out16(&cpu, 0x3D4, 0xC30D);
    EXPECT_EQ(video_get_crtc_start(), 0x5AC3);
    EXPECT_EQ(io_in8(&cpu, 0x3D5), 0xC3);

    // DAC through 3C8h/3C9h and back through 3C7h/3C9h.
    io_out8(&cpu, 0x3C8, 7);
    for (uint8_t v : {0x3F, 0x20, 0x01}) io_out8(&cpu, 0x3C9, v);
    // Entry 7 starts at byte 7 × 3 = 21; the bytes match (v << 2) | (v >> 4): 3Fh→FFh, 20h→82h,
    // 01h→04h.
    EXPECT_EQ(g_pal[21], 0xFF);
    EXPECT_EQ(g_pal[22], 0x82);
    EXPECT_EQ(g_pal[23], 0x04);
    // The read-back returns the 6-bit values as written, not the scaled bytes.
    io_out8(&cpu, 0x3C7, 7);
    EXPECT_EQ(io_in8(&cpu, 0x3C9), 0x3F);
    EXPECT_EQ(io_in8(&cpu, 0x3C9), 0x20);
    EXPECT_EQ(io_in8(&cpu, 0x3C9), 0x01);

    // Attribute controller and the status read.
    io_out8(&cpu, 0x3C0, 0x11);
    io_out8(&cpu, 0x3C0, 0x06);
    EXPECT_EQ(video_get_overscan(), 6);
    const uint8_t seq[] = {0x00, 0x09, 0x09, 0x00, 0x00, 0x09};
    for (uint8_t want : seq) EXPECT_EQ(io_in8(&cpu, 0x3DA), want);
    // The count of 2 matches the two changes from 00h to 09h in the status sequence above.
    EXPECT_EQ(g_fake.step_frame_count, 2);
}

TEST_F(IoBusTest, CtVoiceCallIsForwardedUnchanged)
{
    // The BX value is expected unchanged in the port field of the recorded call.
    cpu.ebx = 6;
    ctvoice_call(&cpu);
    ASSERT_EQ(g_fake.calls.size(), 1u);
    EXPECT_EQ(g_fake.calls[0].what, FAKE_CTVOICE);
    EXPECT_EQ(g_fake.calls[0].port, 6);
}

}  // namespace
