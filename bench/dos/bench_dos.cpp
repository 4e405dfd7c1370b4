// Costs of the per-frame and per-call paths of the DOS/VGA module, each
// printed as a ratio to a plain baseline measured in the same run:
//   compose_vga_frame      vs a plain 256 000-byte copy (one RGBA frame)
//   EMS map (two pages)    vs a plain 2 x 16 KiB copy
//   a 3DAh poll (4 reads)  vs 4 reads of an unclaimed port
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "audio/audio.h"
#include "dos/dos_bios.h"
#include "settings/input.h"
#include "video/vga.h"
#include "video/video.h"

// The models behind the bus do nothing here: only the bus and VGA cost counts.
void audio_pit_out(uint16_t, uint8_t) {}
uint8_t audio_speaker_in61(void) { return 0; }
void audio_speaker_out61(uint8_t) {}
void audio_opl_out(uint16_t, uint8_t) {}
void audio_ctvoice_call(guest_cpu*) {}
uint8_t input_get_last_scancode(void) { return 0; }

uint8_t input_gameport_in(void) { return 0; }
void input_gameport_trigger(void) {}
void step_frame(guest_cpu*, int) {}
void video_rebase_clocks(void) {}

static std::vector<uint8_t> g_ram(GUEST_RAM_SIZE, 0);
static std::vector<uint8_t> g_rgba(VGA_SCREEN_W * VGA_SCREEN_H * 4, 0);

static void bm_compose_vga_frame(benchmark::State& state)
{
    vga_init();
    for (uint32_t i = 0; i < 0x10000; i++) g_ram[VGA_WINDOW_LINEAR + i] = (uint8_t)(i * 13);
    video_crtc_index(0x0C);
    video_crtc_data(0x12);
    for (auto _ : state) {
        compose_vga_frame(g_ram.data(), g_rgba.data());
        benchmark::DoNotOptimize(g_rgba.data());
        benchmark::ClobberMemory();
    }
}

static void bm_frame_copy_baseline(benchmark::State& state)
{
    std::vector<uint8_t> src(g_rgba.size(), 1);
    for (auto _ : state) {
        memcpy(g_rgba.data(), src.data(), src.size());
        benchmark::DoNotOptimize(g_rgba.data());
        benchmark::ClobberMemory();
    }
}

static void bm_ems_map_two_pages(benchmark::State& state)
{
    guest_cpu cpu{};
    cpu.ram = g_ram.data();
    dos_init(".");
    ems_map_page(&cpu, 0, 0);
    uint32_t next = 1;
    for (auto _ : state) {
        ems_map_page(&cpu, 0, next);  // one page out, one page in
        next ^= 1;
        benchmark::ClobberMemory();
    }
}

static void bm_page_copy_baseline(benchmark::State& state)
{
    static uint8_t pages[2][EMS_PAGE_SIZE];
    uint8_t* window = g_ram.data() + EMS_FRAME_LINEAR;
    for (auto _ : state) {
        memcpy(pages[0], window, EMS_PAGE_SIZE);
        memcpy(window, pages[1], EMS_PAGE_SIZE);
        benchmark::ClobberMemory();
    }
}

static void bm_retrace_poll(benchmark::State& state)
{
    guest_cpu cpu{};
    cpu.ram = g_ram.data();
    vga_init();
    for (auto _ : state)
        for (int i = 0; i < 4; i++) benchmark::DoNotOptimize(io_in8(&cpu, 0x3DA));
}

static void bm_unclaimed_port_baseline(benchmark::State& state)
{
    guest_cpu cpu{};
    cpu.ram = g_ram.data();
    for (auto _ : state)
        for (int i = 0; i < 4; i++) benchmark::DoNotOptimize(io_in8(&cpu, 0x21));
}

BENCHMARK(bm_compose_vga_frame);
BENCHMARK(bm_frame_copy_baseline);
BENCHMARK(bm_ems_map_two_pages);
BENCHMARK(bm_page_copy_baseline);
BENCHMARK(bm_retrace_poll);
BENCHMARK(bm_unclaimed_port_baseline);

// Keeps each benchmark's time per iteration for the ratio lines.
struct ratio_reporter : benchmark::ConsoleReporter {
    std::map<std::string, double> ns;
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& r : runs) ns[r.benchmark_name()] = r.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
};

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    ratio_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    struct { const char* what; const char* bench; const char* base; } ratios[] = {
        {"compose_vga_frame / frame copy", "bm_compose_vga_frame", "bm_frame_copy_baseline"},
        {"EMS map / two page copies", "bm_ems_map_two_pages", "bm_page_copy_baseline"},
        {"retrace poll / unclaimed port", "bm_retrace_poll", "bm_unclaimed_port_baseline"},
    };
    for (auto& r : ratios) {
        if (!reporter.ns.count(r.bench) || !reporter.ns.count(r.base) || reporter.ns[r.base] <= 0) continue;
        printf("RATIO %s = %.2f (%.1f ns vs %.1f ns)\n", r.what, reporter.ns[r.bench] / reporter.ns[r.base],
               reporter.ns[r.bench], reporter.ns[r.base]);
    }
    benchmark::Shutdown();
    return 0;
}
