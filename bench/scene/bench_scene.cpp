// Cost of composing presented frames from a busy scene: a tilemap filled in
// both passes, 100 sprites moving between two snapshots, blended at t = 0.5.
// Each is printed next to a plain baseline measured in the same run:
//   wide frame 576x192        vs converting 576x200 bytes through a palette table
//   narrow frame 320x200      vs the same conversion of 320x200 bytes
//   viewport 576x160 (8-bit)  vs filling 576x160 bytes one by one
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "scene/scene_draw.h"
#include "tests/scene/scene_fixture.h"

// Shared by every benchmark; each one calls build_busy_scene first, so the scene never depends on
// which benchmark ran before.
static scene_fixture g_fx;
// Sized for the largest target: the 576 x 200 buffer handed to scene_compose_rgba, also reused by
// the palette baselines.
static std::vector<uint32_t> g_out(576 * 200);
static std::vector<uint8_t> g_vp(576 * 160);

// Every cell of the 40 x 12 map holds a tile; a third of them are also in
// the front pass; 100 sprites in two frames 6 pixels apart.
static void build_busy_scene(void)
{
    // The scene is reset before the fixture and level are built, and the cells are written before
    // scene_on_level_enter sees them.
    scene_init(0, 0);
    fx_init(&g_fx);
    fx_build_level(&g_fx, 2);
    for (int r = 0; r < 12; r++)
        for (int c = 0; c < 40; c++) {
            // Tiles cycle 1..4 and bits 12-13 take c & 3; e.g. r = 0, c = 3 gives tile 4, pass
            // 0x4000 (since 3 % 3 == 0) and 0x3000, so 0x7004.
            const uint16_t tile = (uint16_t)(1 + (r * 3 + c) % 4);
            const uint16_t pass = (r + c) % 3 == 0 ? 0x4000 : 0x8000;
            fx_fg_cell(&g_fx, r, c, (uint16_t)(tile | pass | ((c & 3) << 12)));
        }
    fx_var(&g_fx, SV_CAM_LIMIT_LEFT, 0);
    fx_var(&g_fx, SV_CAM_LIMIT_RIGHT, 64);
    scene_on_level_enter();
    // Two frames give a previous and a current snapshot: the camera moves from 20 to 26 and every
    // sprite's x moves by the same 6.
    for (int frame = 0; frame < 2; frame++) {
        fx_var(&g_fx, SV_CAM_X, (uint16_t)(20 + frame * 6));
        scene_on_sprite_clear();
        for (int i = 0; i < 100; i++) {
            // Values 5..7, with the high bit set when bit 2 of i is set (i = 4..7, 12..15, ...).
            const uint16_t f = (uint16_t)(5 + i % 3) | (uint16_t)((i & 4) ? 0x8000 : 0);
            // x spans 10..609 (plus 6 in the second frame) and y spans 30..169, so sprites fall
            // across the whole 576-wide view and beyond it.
            fx_push_sprite(&g_fx, i & 1, (uint16_t)(0x100 + i * 0x40), 0x1234, f,
                           (int16_t)(10 + (i * 37) % 600 + frame * 6), (int16_t)(30 + (i * 53) % 140), (uint8_t)i);
        }
        scene_on_gameplay_wait_enter(&g_fx.cpu, 1);
    }
    scene_set_widescreen_width(576);
}

static void bm_compose_wide_576(benchmark::State& state)
{
    build_busy_scene();
    int w = 0, h = 0, wide = 0;
    for (auto _ : state) {
        // The only argument that differs from the narrow call is the requested width, 576 here
        // against 288 there; t = 0.5 blends the two snapshots halfway.
        scene_compose_rgba(&g_fx.cpu, 0.5, g_fx.palette, g_out.data(), 576, 200, 576, &w, &h, &wide);
        benchmark::DoNotOptimize(g_out.data());
        benchmark::ClobberMemory();
    }
    // Checked after the timed loop, so a frame of the wrong shape marks the result as an error
    // instead of passing as a fast time.
    if (w != 576 || h != 192 || !wide) state.SkipWithError("no wide frame");
}

static void bm_compose_narrow(benchmark::State& state)
{
    build_busy_scene();
    int w = 0, h = 0, wide = 0;
    for (auto _ : state) {
        scene_compose_rgba(&g_fx.cpu, 0.5, g_fx.palette, g_out.data(), 576, 200, 288, &w, &h, &wide);
        benchmark::DoNotOptimize(g_out.data());
        benchmark::ClobberMemory();
    }
    if (w != 320 || h != 200 || wide) state.SkipWithError("no narrow frame");
}

static void bm_viewport_576(benchmark::State& state)
{
    build_busy_scene();
    for (auto _ : state) {
        scene_render_viewport(&g_fx.cpu, scene_get_prev(), scene_get_curr(), 0.5, g_vp.data(), 576, 160);
        benchmark::DoNotOptimize(g_vp.data());
        benchmark::ClobberMemory();
    }
}

static void palette_pass(benchmark::State& state, int n)
{
    uint32_t lut[256];
    // i * 0x010203 spreads the index over three colour channels with alpha fixed, so the table
    // holds distinct entries.
    for (int i = 0; i < 256; i++) lut[i] = 0xFF000000u | (uint32_t)i * 0x010203u;
    std::vector<uint8_t> src((size_t)n);
    // Stepping by 7 keeps the source from being one repeated byte.
    for (int i = 0; i < n; i++) src[(size_t)i] = (uint8_t)(i * 7);
    for (auto _ : state) {
        for (int i = 0; i < n; i++) g_out[(size_t)i] = lut[src[(size_t)i]];
        benchmark::DoNotOptimize(g_out.data());
        benchmark::ClobberMemory();
    }
}

static void bm_palette_576x200_baseline(benchmark::State& state) { palette_pass(state, 576 * 200); }
static void bm_palette_320x200_baseline(benchmark::State& state) { palette_pass(state, 320 * 200); }

static void bm_byte_fill_576x160_baseline(benchmark::State& state)
{
    for (auto _ : state) {
        for (int i = 0; i < 576 * 160; i++) {
            g_vp[(size_t)i] = (uint8_t)i;
            // The barrier after each store keeps the loop as single byte writes; without it the
            // compiler could merge it into a block fill.
            benchmark::ClobberMemory();
        }
        benchmark::DoNotOptimize(g_vp.data());
    }
}

// Each benchmark is registered beside its baseline; microsecond units make the stored times
// microseconds, matching the ratio text and the 1000 us target.
BENCHMARK(bm_compose_wide_576)->Unit(benchmark::kMicrosecond);
BENCHMARK(bm_palette_576x200_baseline)->Unit(benchmark::kMicrosecond);
BENCHMARK(bm_compose_narrow)->Unit(benchmark::kMicrosecond);
BENCHMARK(bm_palette_320x200_baseline)->Unit(benchmark::kMicrosecond);
BENCHMARK(bm_viewport_576)->Unit(benchmark::kMicrosecond);
BENCHMARK(bm_byte_fill_576x160_baseline)->Unit(benchmark::kMicrosecond);

// Keeps each benchmark's time per iteration for the ratio lines.
struct ratio_reporter : benchmark::ConsoleReporter {
    std::map<std::string, double> us;
    void ReportRuns(const std::vector<Run>& runs) override
    {
        // GetAdjustedRealTime gives time per iteration in the benchmark's own unit.
        for (const Run& r : runs) us[r.benchmark_name()] = r.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
};

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    ratio_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    struct {
        const char* what;
        const char* bench;
        const char* base;
    } ratios[] = {
        {"wide 576x192 frame / palette pass 576x200", "bm_compose_wide_576", "bm_palette_576x200_baseline"},
        {"narrow 320x200 frame / palette pass 320x200", "bm_compose_narrow", "bm_palette_320x200_baseline"},
        {"viewport 576x160 / byte fill 576x160", "bm_viewport_576", "bm_byte_fill_576x160_baseline"},
    };
    for (auto& r : ratios) {
        // A ratio is skipped when either side did not run, for instance when filtered out, or when
        // the baseline time is not positive.
        if (!reporter.us.count(r.bench) || !reporter.us.count(r.base) || reporter.us[r.base] <= 0) continue;
        printf("RATIO %s = %.2f (%.1f us vs %.1f us)\n", r.what, reporter.us[r.bench] / reporter.us[r.base],
               reporter.us[r.bench], reporter.us[r.base]);
    }
    // Printed only when the wide benchmark ran.
    if (reporter.us.count("bm_compose_wide_576"))
        printf("TARGET wide frame under 1000 us: %s (%.1f us)\n",
               reporter.us["bm_compose_wide_576"] < 1000.0 ? "met" : "MISSED", reporter.us["bm_compose_wide_576"]);
    benchmark::Shutdown();
    return 0;
}
