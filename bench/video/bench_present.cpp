// Cost of one presented frame (compose from VGA, OSD update, present) for a
// 320 x 200 and a 576 x 200 frame on the OpenGL and the SDL-renderer paths,
// and what an OpenGL swap leaves in flight (a glFinish after it, vsync off
// and on), each printed as a ratio to a baseline measured in the same run (a
// copy of the frame's bytes), in wall time and in main-thread processor time
// (with Mesa's software OpenGL and Xvfb most of the wall time is spent in
// other threads and processes).  Needs a display: run under xvfb-run.
//   xvfb-run -a -s "-screen 0 1280x720x24" build/bench/video/bench_video_present
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "core/guest.h"
#include "video/gl_renderer.h"
#include "video/osd.h"
#include "video/vga.h"
#include "video/video_internal.h"

static std::vector<uint8_t> g_ram(GUEST_RAM_SIZE, 0);

static app_config g_cfg;

static int open_display(int use_gl, int vsync = 0)
{
    video_shutdown();
    config_set_defaults(&g_cfg);
    g_cfg.scale = 3;
    g_cfg.vsync = vsync;
    g_cfg.use_opengl = use_gl;
    g_cfg.show_fps = 1;
    if (!video_init(&g_cfg, 0, nullptr) || !video_get_window()) return 0;
    video_set_mode(0x13);
    for (int i = 0; i < 256; i++) {
        video_dac_write_index((uint8_t)i);
        video_dac_write_data((uint8_t)(i >> 2));
        video_dac_write_data((uint8_t)(63 - (i >> 2)));
        video_dac_write_data(40);
    }
    for (uint32_t i = 0; i < 0x10000; i++) g_ram[0xA0000 + i] = (uint8_t)(i * 7);
    return 1;
}

// One host frame: the VGA picture composed (or a wide frame of the given
// width left in place), the OSD updated and the frame presented.
static void bm_present(benchmark::State& state)
{
    const int use_gl = (int)state.range(0);
    const int width = (int)state.range(1);
    if (!open_display(use_gl) || video_uses_gl() != use_gl) {
        state.SkipWithError("no window for this path");
        return;
    }
    for (auto _ : state) {
        compose_vga_frame(g_ram.data(), g_rgba);
        g_fb_w = width;
        g_fb_h = 200;
        g_frame_is_wide = width > 320;
        display_present_frame(0);
    }
    video_shutdown();
}

// What the swap leaves queued: an OpenGL present (vsync off, or on: then
// the presenter waits for its swap to be carried out itself), and the same
// followed by a wait for every queued command (glFinish).  The wait's extra
// time is the work the swap had left in flight.
static void bm_present_then_finish(benchmark::State& state)
{
    const int vsync = (int)state.range(0);
    const int finish = (int)state.range(1);
    if (!open_display(1, vsync) || !video_uses_gl()) {
        state.SkipWithError("no OpenGL window");
        return;
    }
    for (auto _ : state) {
        compose_vga_frame(g_ram.data(), g_rgba);
        g_fb_w = 320;
        g_fb_h = 200;
        g_frame_is_wide = 0;
        display_present_frame(0);
        if (finish) gl_renderer_finish();
    }
    video_shutdown();
}

static void bm_frame_copy_baseline(benchmark::State& state)
{
    const size_t bytes = (size_t)state.range(0) * 200 * 4;
    std::vector<uint8_t> src(bytes, 1), dst(bytes);
    for (auto _ : state) {
        memcpy(dst.data(), src.data(), bytes);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
}

BENCHMARK(bm_present)->Args({1, 320})->Args({1, 576})->Args({0, 320})->Args({0, 576})->Unit(benchmark::kMicrosecond);
BENCHMARK(bm_present_then_finish)->Args({0, 0})->Args({0, 1})->Args({1, 0})->Args({1, 1})->Unit(benchmark::kMicrosecond);
BENCHMARK(bm_frame_copy_baseline)->Arg(320)->Arg(576)->Unit(benchmark::kMicrosecond);

// Keeps each benchmark's time per iteration for the ratio lines.
struct ratio_reporter : benchmark::ConsoleReporter {
    std::map<std::string, double> ns;      // wall time per frame
    std::map<std::string, double> cpu_ns;  // main-thread processor time per frame
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& r : runs) {
            if (r.error_occurred) continue;
            ns[r.benchmark_name()] = r.GetAdjustedRealTime() * 1000.0;  // us -> ns
            cpu_ns[r.benchmark_name()] = r.GetAdjustedCPUTime() * 1000.0;
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    ratio_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const struct {
        const char* what;
        const char* bench;
        const char* base;
    } ratios[] = {
        {"present 320x200 OpenGL / frame copy", "bm_present/1/320", "bm_frame_copy_baseline/320"},
        {"present 576x200 OpenGL / frame copy", "bm_present/1/576", "bm_frame_copy_baseline/576"},
        {"present 320x200 SDL renderer / frame copy", "bm_present/0/320", "bm_frame_copy_baseline/320"},
        {"present 576x200 SDL renderer / frame copy", "bm_present/0/576", "bm_frame_copy_baseline/576"},
        {"present 576 / 320 OpenGL", "bm_present/1/576", "bm_present/1/320"},
        {"present 576 / 320 SDL renderer", "bm_present/0/576", "bm_present/0/320"},
        {"OpenGL vsync off: present + finish / present", "bm_present_then_finish/0/1", "bm_present_then_finish/0/0"},
        {"OpenGL vsync on: present + finish / present", "bm_present_then_finish/1/1", "bm_present_then_finish/1/0"},
        {"OpenGL present vsync on / off", "bm_present_then_finish/1/0", "bm_present_then_finish/0/0"},
    };
    for (const auto& r : ratios) {
        if (!reporter.ns.count(r.bench) || !reporter.ns.count(r.base)) continue;
        printf("RATIO %s = %.2f wall (%.1f us vs %.1f us), %.2f main-thread CPU (%.1f us vs %.1f us)\n", r.what,
               reporter.ns[r.bench] / reporter.ns[r.base], reporter.ns[r.bench] / 1000.0, reporter.ns[r.base] / 1000.0,
               reporter.cpu_ns[r.bench] / reporter.cpu_ns[r.base], reporter.cpu_ns[r.bench] / 1000.0,
               reporter.cpu_ns[r.base] / 1000.0);
    }
    benchmark::Shutdown();
    return 0;
}
