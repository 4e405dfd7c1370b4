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
    video_hooks h = {world_now, world_sleep, world_in_wait, world_overlay, world_monitor_hz};
    video_set_hooks(&h);
}

// Writes RGBA pixels (rows `stride` pixels apart) as an 8-bit RGB PNG with
// stored (uncompressed) deflate blocks.
static inline uint32_t png_crc(const uint8_t* p, size_t n, uint32_t c = 0xFFFFFFFFu)
{
    for (size_t i = 0; i < n; i++) {
        c ^= p[i];
        for (int k = 0; k < 8; k++) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    }
    return c;
}

static inline void png_chunk(FILE* f, const char* type, const std::vector<uint8_t>& data)
{
    uint8_t len[4] = {(uint8_t)(data.size() >> 24), (uint8_t)(data.size() >> 16), (uint8_t)(data.size() >> 8),
                      (uint8_t)data.size()};
    fwrite(len, 1, 4, f);
    std::vector<uint8_t> td(type, type + 4);
    td.insert(td.end(), data.begin(), data.end());
    fwrite(td.data(), 1, td.size(), f);
    const uint32_t crc = png_crc(td.data(), td.size()) ^ 0xFFFFFFFFu;
    uint8_t c[4] = {(uint8_t)(crc >> 24), (uint8_t)(crc >> 16), (uint8_t)(crc >> 8), (uint8_t)crc};
    fwrite(c, 1, 4, f);
}

static inline void write_png_rgba(const std::string& path, const uint8_t* rgba, int w, int h, int stride_px,
                                  int bottom_up = 0)
{
    std::vector<uint8_t> raw;
    for (int y = 0; y < h; y++) {
        const int sy = bottom_up ? h - 1 - y : y;
        raw.push_back(0);
        for (int x = 0; x < w; x++) {
            const uint8_t* p = rgba + ((size_t)sy * stride_px + x) * 4;
            raw.push_back(p[0]);
            raw.push_back(p[1]);
            raw.push_back(p[2]);
        }
    }
    std::vector<uint8_t> z = {0x78, 0x01};
    size_t pos = 0;
    uint32_t a = 1, b = 0;
    for (uint8_t v : raw) {
        a = (a + v) % 65521u;
        b = (b + a) % 65521u;
    }
    do {
        const size_t n = raw.size() - pos > 65535 ? 65535 : raw.size() - pos;
        z.push_back(pos + n == raw.size() ? 1 : 0);
        z.push_back((uint8_t)n);
        z.push_back((uint8_t)(n >> 8));
        z.push_back((uint8_t)~n);
        z.push_back((uint8_t)(~n >> 8));
        z.insert(z.end(), raw.begin() + pos, raw.begin() + pos + n);
        pos += n;
    } while (pos < raw.size());
    const uint32_t adler = (b << 16) | a;
    z.push_back((uint8_t)(adler >> 24));
    z.push_back((uint8_t)(adler >> 16));
    z.push_back((uint8_t)(adler >> 8));
    z.push_back((uint8_t)adler);
    FILE* f = fopen(path.c_str(), "wb");
    if (!f) return;
    static const uint8_t sig[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    fwrite(sig, 1, 8, f);
    std::vector<uint8_t> ihdr = {(uint8_t)(w >> 24), (uint8_t)(w >> 16), (uint8_t)(w >> 8), (uint8_t)w,
                                 (uint8_t)(h >> 24), (uint8_t)(h >> 16), (uint8_t)(h >> 8), (uint8_t)h,
                                 8, 2, 0, 0, 0};
    png_chunk(f, "IHDR", ihdr);
    png_chunk(f, "IDAT", z);
    png_chunk(f, "IEND", {});
    fclose(f);
}
