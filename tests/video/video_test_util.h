// Shared pieces of the video tests: a guest machine, a fake clock and
// fake scene answers for the scheduler, and PNG output of frames.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/zx_dispatch.h"
#include "video/frame.h"
#include "video/video.h"
#include "tests/common/png_write.h"

uint64_t fake_guest_irq_runs(void);

// One guest machine with its memory; running set.
struct test_guest {
    guest_cpu cpu;
    std::vector<uint8_t> ram;
    test_guest() : ram(GUEST_RAM_SIZE, 0)
    {
        memset(&cpu, 0, sizeof cpu);
        cpu.ram = ram.data();
        cpu.esp = 0xFFFE;
        cpu.ss = 0x9000;
        cpu.running = 1;
    }
};

// The scheduler's view of the world, driven by the test.
struct fake_world {
    double now_ns;
    double advance_per_read_ns;  // added on every clock read (time passing while code runs)
    int in_wait;
    int overlay;
    int monitor_hz;
    uint64_t sleeps;
    uint64_t slept_ms;
    // Called after each sleep (the test may close the menu, etc.).
    void (*on_sleep)(void);
};
extern fake_world g_world;

static inline double world_now(void)
{
    g_world.now_ns += g_world.advance_per_read_ns;
    return g_world.now_ns;
}
static inline void world_sleep(uint32_t ms)
{
    g_world.sleeps++;
    g_world.slept_ms += ms;
    g_world.now_ns += ms * 1e6;
    if (g_world.on_sleep) g_world.on_sleep();
}
static inline int world_in_wait(void) { return g_world.in_wait; }
static inline int world_overlay(guest_cpu*) { return g_world.overlay; }
static inline int world_monitor_hz(void) { return g_world.monitor_hz; }

static inline void world_install(void)
{
    memset(&g_world, 0, sizeof g_world);
    g_world.monitor_hz = 60;
    video_hooks h = {world_now, world_sleep, world_in_wait, world_overlay, world_monitor_hz, nullptr};
    video_set_hooks(&h);
}

// Writes RGBA pixels (rows `stride_px` pixels apart) as a PNG artefact.
static inline void write_png_rgba(const std::string& path, const uint8_t* rgba, int w, int h, int stride_px,
                                  int bottom_up = 0)
{
    png_write_rgba(path.c_str(), rgba, w, h, stride_px, bottom_up);
}
