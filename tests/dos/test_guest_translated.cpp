// The VGA guest translated with the plain profile and run by the execution
// loop against the real DOS services, port bus and VGA model (the scheduler
// and the other models are recording stand-ins); the composed frame is
// compared pixel for pixel with the picture the guest describes.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/zx_dispatch.h"
#include "dos/dos_bios.h"
#include "tests/dos/fakes.h"
#include "tests/common/game_callout_stubs.h"
#include "tests/common/png_write.h"
#include "tests/dos/vga_expect.h"
#include "video/vga.h"

static int g_pumps = 0;

// What the execution loop calls besides the guest and the services.
void video_pump(guest_cpu* cpu)
{
    (void)cpu;
    g_pumps++;
}
int session_has_pending(void) { return 0; }
void session_run_pending(guest_cpu*, uint16_t*, uint16_t*) {}
void audio_mus_int88_pre(guest_cpu*) {}
void audio_mus_int88_post(guest_cpu*) {}

namespace {

TEST(GuestTranslated, VgaGuestFrameMatchesPixelForPixel)
{
    fake_reset();
    vga_init();
    dos_init(".");
    std::vector<uint8_t> ram(GUEST_RAM_SIZE, 0);
    FILE* f = fopen(JK_GUEST_VGA_MODE13, "rb");
    ASSERT_NE(f, nullptr);
    std::vector<uint8_t> file(65536);
    file.resize(fread(file.data(), 1, file.size(), f));
    fclose(f);
    ASSERT_GT(file.size(), 32u);
    ASSERT_EQ(file[6] | (file[7] << 8), 0);
    const size_t header = (size_t)(file[8] | (file[9] << 8)) * 16;
    std::copy(file.begin() + (long)header, file.end(), ram.begin() + ZX_CODE_SEGMENT * 16);

    guest_cpu cpu{};
    cpu.ram = ram.data();
    cpu.cs = ZX_CODE_SEGMENT;
    cpu.ds = cpu.es = 0x0600;
    cpu.ss = 0x160E;
    cpu.esp = 0x0100;
    cpu.iflag = 1;
    cpu.running = 1;
    zx_run(&cpu, ZX_START_OFFSET);

    EXPECT_EQ(cpu.fault_target, 0);
    EXPECT_EQ(cpu.running, 0);
    EXPECT_EQ(cpu.exit_code, 0u);  // 1: DAC read-back, 2: CRTC read-back
    EXPECT_EQ(video_get_mode(), 0x13);
    EXPECT_EQ(video_get_overscan(), 5);
    EXPECT_EQ(video_get_crtc_start(), 2560);
    EXPECT_EQ(g_fake.step_frame_count, 26);  // as on the reference CPU
    EXPECT_GT(g_pumps, 0);                   // the drawing loops polled the host

    std::vector<uint8_t> rgba(VGA_SCREEN_W * VGA_SCREEN_H * 4, 0);
    compose_vga_frame(ram.data(), rgba.data());
    ASSERT_TRUE(png_write_rgba("guest_translated_vga_mode13.png", rgba.data(), 320, 200));
    std::vector<uint8_t> want(rgba.size());
    vga_expect_mode13_frame(want.data());
    size_t bad = 0;
    for (size_t i = 0; i < rgba.size(); i++) bad += rgba[i] != want[i];
    EXPECT_EQ(bad, 0u);
    dos_shutdown();
}

}  // namespace
