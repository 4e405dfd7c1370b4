// Audio costs, as ratios measured in one run:
//   realtime_x  audio seconds rendered per CPU second by the chip model
//               (target: at least 200 with nine melodic channels keyed);
//   speedup_vs_prev / speedup_vs_ref
//               CPU time of the previous renderer (one clock at a time) and
//               of the clock-by-clock reference of the tests over the current
//               renderer, on the same register state, all three interleaved
//               in every iteration (robust on a busy machine);
//   sinc_extra_pct
//               extra CPU time of the band-limited conversion of the remaster
//               modes over the chip's linear interpolation, as a percentage
//               of the chip's whole cost with nine channels keyed, measured
//               side by side on identical chips in blocks of the device
//               callback's size (target: under 10 with nine channels keyed,
//               mono and stereo, and with six in stereo; the silent run
//               shows how it grows as the chip has less to do);
//               sinc_extra_ns_per_frame is the same extra time per output
//               frame;
//   first_play_ms / sync_load_ms / first_play_ratio
//               main-thread time of the first play of a replacement effect
//               (an 8 s, 192 kHz, 24-bit stereo file), which only looks the
//               loaded effect up, beside the time the whole load takes when
//               done on the spot as before (target: first_play_ms under 1);
//               busy_play_ms is the same lookup while the loader thread is
//               still working on it;
//   linear_ms / sinc_ms / sinc_over_linear
//               the effect loader's conversion of that file's samples to the
//               device rate by linear interpolation, as it was, beside the
//               windowed sinc it does now (runs on the loader thread);
//   fade_extra_pct / muted_extra_pct
//               extra CPU time of the chip's music fading (its level moving
//               every clock) and silenced (channel 0 kept) over the music in
//               full, band-limited, as a percentage of the full mix's cost;
//   block_pct   cost of one 512-frame callback block in remaster stereo with
//               eight voices and replacement music streaming, as a percentage
//               of the block's 11.6 ms (target: under 5).
#include <benchmark/benchmark.h>

#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "audio/audio.h"
#include "audio/audio_ext.h"
#include "audio/audio_internal.h"
#include "audio/opl2.h"
#include "audio/opl2_resample.h"
#include "audio/sinc_kernel.h"
#include "opl2_previous.h"
#include "tests/audio/opl2_reference.h"

#include <time.h>

static void key_melodic(opl2_chip* c, int channels)
{
    static const int mod_off[9] = {0x00, 0x01, 0x02, 0x08, 0x09, 0x0A, 0x10, 0x11, 0x12};
    for (int ch = 0; ch < channels; ch++) {
        const int m = mod_off[ch], k = m + 3;
        const uint8_t regs[][2] = {{(uint8_t)(0x20 + m), 0xE1}, {(uint8_t)(0x40 + m), 0x10}, {(uint8_t)(0x60 + m), 0xF2},
                                   {(uint8_t)(0x80 + m), 0x24}, {(uint8_t)(0x20 + k), 0x61}, {(uint8_t)(0x40 + k), 0x00},
                                   {(uint8_t)(0x60 + k), 0xF3}, {(uint8_t)(0x80 + k), 0x25}, {(uint8_t)(0xC0 + ch), 0x0C},
                                   {(uint8_t)(0xA0 + ch), (uint8_t)(0x40 + 13 * ch)}, {(uint8_t)(0xB0 + ch), 0x31}};
        for (auto& r : regs) opl2_write_reg(c, r[0], r[1]);
    }
}

static void key_rhythm(opl2_chip* c)
{
    for (int r = 0x30; r <= 0x35; r++) {
        opl2_write_reg(c, (uint8_t)r, 0x01);
        opl2_write_reg(c, (uint8_t)(r + 0x20), 0x00);
        opl2_write_reg(c, (uint8_t)(r + 0x40), 0xF5);
        opl2_write_reg(c, (uint8_t)(r + 0x60), 0x26);
    }
    const uint8_t regs[][2] = {{0xA6, 0x80}, {0xB6, 0x09}, {0xA7, 0x80}, {0xB7, 0x01}, {0xA8, 0x80}, {0xB8, 0x02}, {0xBD, 0x3F}};
    for (auto& r : regs) opl2_write_reg(c, r[0], r[1]);
}

// One second of output per iteration.
static void render_chip(benchmark::State& state, opl2_chip* c, int stereo)
{
    static float l[44100], r[44100];
    for (auto _ : state) {
        opl2_generate_float(c, l, r, 44100, stereo, 0, 0);
        benchmark::DoNotOptimize(l[44099]);
    }
    state.counters["realtime_x"] = benchmark::Counter((double)state.iterations(), benchmark::Counter::kIsRate);
}

static double thread_cpu_s(void)
{
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return (double)ts.tv_sec + 1e-9 * (double)ts.tv_nsec;
}

// The current renderer side by side with the previous one (one clock at a
// time, all channels per clock) and the clock-by-clock reference of the
// tests: each iteration renders a quarter of a second with each, from
// identical chips, in a rotating order.  realtime_x, prev_realtime_x and
// ref_realtime_x are audio seconds per CPU second; speedup_vs_prev and
// speedup_vs_ref the ratios of CPU time.
static void compare_renderers(benchmark::State& state, opl2_chip* cur, int stereo,
                              void (*before_render)(opl2_chip*) = nullptr)
{
    typedef void (*render_fn)(opl2_chip*, float*, float*, int, int, int, int);
    static const render_fn render[3] = {opl2_generate_float, opl2_prev_generate_float, opl2_ref_generate_float};
    static opl2_chip chips[3];
    memcpy(&chips[0], cur, sizeof *cur);
    memcpy(&chips[1], cur, sizeof *cur);
    memcpy(&chips[2], cur, sizeof *cur);
    static float l[11025], r[11025];
    double cpu_s[3] = {0, 0, 0}, audio_s = 0;
    int first = 0;
    for (auto _ : state) {
        for (int k = 0; k < 3; k++) {
            const int which = (first + k) % 3;
            const double t0 = thread_cpu_s();
            if (before_render) before_render(&chips[which]);
            render[which](&chips[which], l, r, 11025, stereo, 0, 0);
            cpu_s[which] += thread_cpu_s() - t0;
            benchmark::DoNotOptimize(l[11024]);
        }
        first = (first + 1) % 3;
        audio_s += 0.25;
    }
    if (memcmp(&chips[0], &chips[1], sizeof *cur) != 0 || memcmp(&chips[0], &chips[2], sizeof *cur) != 0)
        state.SkipWithError("renderers disagree");
    state.counters["realtime_x"] = audio_s / cpu_s[0];
    state.counters["prev_realtime_x"] = audio_s / cpu_s[1];
    state.counters["ref_realtime_x"] = audio_s / cpu_s[2];
    state.counters["speedup_vs_prev"] = cpu_s[1] / cpu_s[0];
    state.counters["speedup_vs_ref"] = cpu_s[2] / cpu_s[0];
}

static void BM_opl2_nine_channels_side_by_side(benchmark::State& state)
{
    static opl2_chip c;
    opl2_init(&c, 44100);
    key_melodic(&c, 9);
    compare_renderers(state, &c, 0);
}
BENCHMARK(BM_opl2_nine_channels_side_by_side)->Unit(benchmark::kMillisecond);

// Notes that decay and are released and struck again every quarter second:
// every envelope keeps moving (no held levels).
static void key_decaying(opl2_chip* c)
{
    static const int mod_off[9] = {0x00, 0x01, 0x02, 0x08, 0x09, 0x0A, 0x10, 0x11, 0x12};
    for (int ch = 0; ch < 9; ch++) {
        const int m = mod_off[ch], k = m + 3;
        const uint8_t regs[][2] = {{(uint8_t)(0x20 + m), 0xC1}, {(uint8_t)(0x40 + m), 0x14}, {(uint8_t)(0x60 + m), 0xD3},
                                   {(uint8_t)(0x80 + m), 0x57}, {(uint8_t)(0x20 + k), 0x41}, {(uint8_t)(0x40 + k), 0x02},
                                   {(uint8_t)(0x60 + k), 0xB2}, {(uint8_t)(0x80 + k), 0x66}, {(uint8_t)(0xC0 + ch), 0x0A},
                                   {(uint8_t)(0xA0 + ch), (uint8_t)(0x50 + 11 * ch)}, {(uint8_t)(0xB0 + ch), 0x11}};
        for (auto& r : regs) opl2_write_reg(c, r[0], r[1]);
    }
}

static void strike_decaying(opl2_chip* c)
{
    for (int ch = 0; ch < 9; ch++) {
        opl2_write_reg(c, (uint8_t)(0xB0 + ch), 0x11);
        opl2_write_reg(c, (uint8_t)(0xB0 + ch), 0x31);
    }
}

static void BM_opl2_decaying_notes_side_by_side(benchmark::State& state)
{
    static opl2_chip c;
    opl2_init(&c, 44100);
    key_decaying(&c);
    compare_renderers(state, &c, 0, strike_decaying);
}
BENCHMARK(BM_opl2_decaying_notes_side_by_side)->Unit(benchmark::kMillisecond);

static void BM_opl2_rhythm_mode_side_by_side(benchmark::State& state)
{
    static opl2_chip c;
    opl2_init(&c, 44100);
    key_melodic(&c, 6);
    key_rhythm(&c);
    compare_renderers(state, &c, 1);
}
BENCHMARK(BM_opl2_rhythm_mode_side_by_side)->Unit(benchmark::kMillisecond);

static void BM_opl2_nine_channels(benchmark::State& state)
{
    static opl2_chip c;
    opl2_init(&c, 44100);
    key_melodic(&c, 9);
    render_chip(state, &c, 0);
}
BENCHMARK(BM_opl2_nine_channels)->Unit(benchmark::kMillisecond);

static void BM_opl2_nine_channels_stereo(benchmark::State& state)
{
    static opl2_chip c;
    opl2_init(&c, 44100);
    key_melodic(&c, 9);
    render_chip(state, &c, 1);
}
BENCHMARK(BM_opl2_nine_channels_stereo)->Unit(benchmark::kMillisecond);

static void BM_opl2_rhythm_mode(benchmark::State& state)
{
    static opl2_chip c;
    opl2_init(&c, 44100);
    key_melodic(&c, 6);
    key_rhythm(&c);
    render_chip(state, &c, 0);
}
BENCHMARK(BM_opl2_rhythm_mode)->Unit(benchmark::kMillisecond);

static void BM_opl2_one_channel(benchmark::State& state)
{
    static opl2_chip c;
    opl2_init(&c, 44100);
    key_melodic(&c, 1);
    render_chip(state, &c, 0);
}
BENCHMARK(BM_opl2_one_channel)->Unit(benchmark::kMillisecond);

// Each iteration: a quarter of a second of output from each of `count`
// renderers in turn, in blocks of the device callback's size (each call has
// its own start-up work and ends on a part-filled batch), starting with the
// next one each time; adds each renderer's CPU time to cpu_s.
template <typename Render>
static void time_in_blocks(benchmark::State& state, int count, double* cpu_s, Render render)
{
    static float l[11025], r[11025];
    int first = 0;
    for (auto _ : state) {
        for (int k = 0; k < count; k++) {
            const int which = (first + k) % count;
            const double t0 = thread_cpu_s();
            for (int done = 0; done < 11025; done += (int)AUDIO_BLOCK_FRAMES) {
                const int n = 11025 - done < (int)AUDIO_BLOCK_FRAMES ? 11025 - done : (int)AUDIO_BLOCK_FRAMES;
                render(which, l + done, r + done, n);
            }
            cpu_s[which] += thread_cpu_s() - t0;
            benchmark::DoNotOptimize(l[11024]);
        }
        first = (first + 1) % count;
    }
}

// The chip through linear interpolation and through the band-limited kernel,
// side by side (time_in_blocks).
static void compare_converters(benchmark::State& state, int channels, int stereo)
{
    static opl2_chip chips[2];
    opl2_init(&chips[0], 44100);
    key_melodic(&chips[0], channels);
    chips[1] = chips[0];
    static opl2_sinc_state st;
    opl2_sinc_init(&st);
    double cpu_s[2] = {0, 0};
    time_in_blocks(state, 2, cpu_s, [&](int which, float* l, float* r, int n) {
        if (which == 0)
            opl2_generate_float(&chips[0], l, r, n, stereo, 0, 0);
        else
            opl2_generate_sinc(&chips[1], &st, l, r, n, stereo, 0, 0);
    });
    if (memcmp(&chips[0], &chips[1], sizeof chips[0]) != 0) state.SkipWithError("the chips went apart");
    state.counters["sinc_extra_pct"] = 100.0 * (cpu_s[1] - cpu_s[0]) / cpu_s[0];
    state.counters["sinc_extra_ns_per_frame"] = 1e9 * (cpu_s[1] - cpu_s[0]) / (11025.0 * (double)state.iterations());
    state.counters["linear_realtime_x"] = 0.25 * (double)state.iterations() / cpu_s[0];
    state.counters["sinc_realtime_x"] = 0.25 * (double)state.iterations() / cpu_s[1];
}

static void BM_opl2_sinc_vs_linear_nine_channels(benchmark::State& state) { compare_converters(state, 9, 0); }
BENCHMARK(BM_opl2_sinc_vs_linear_nine_channels)->Unit(benchmark::kMillisecond);

static void BM_opl2_sinc_vs_linear_nine_channels_stereo(benchmark::State& state) { compare_converters(state, 9, 1); }
BENCHMARK(BM_opl2_sinc_vs_linear_nine_channels_stereo)->Unit(benchmark::kMillisecond);

static void BM_opl2_sinc_vs_linear_six_channels_stereo(benchmark::State& state) { compare_converters(state, 6, 1); }
BENCHMARK(BM_opl2_sinc_vs_linear_six_channels_stereo)->Unit(benchmark::kMillisecond);

static void BM_opl2_sinc_vs_linear_silent_stereo(benchmark::State& state) { compare_converters(state, 0, 1); }
BENCHMARK(BM_opl2_sinc_vs_linear_silent_stereo)->Unit(benchmark::kMillisecond);

// The chip's music in full, fading (the level moving every clock: the
// first 30 ms after a replacement track takes over or gives back) and
// silenced with channel 0 kept, through the band-limited kernel, side by
// side (time_in_blocks).  fade_extra_pct and muted_extra_pct: extra CPU time
// over the full mix as a percentage of it.
static void compare_music_fades(benchmark::State& state, int rhythm, int stereo)
{
    static opl2_chip chips[3];
    opl2_init(&chips[0], 44100);
    key_melodic(&chips[0], 9);
    if (rhythm) key_rhythm(&chips[0]);
    chips[1] = chips[0];
    chips[2] = chips[0];
    static opl2_sinc_state st[3];
    for (auto& s : st) opl2_sinc_init(&s);
    // The fading one: a step below what the level can tell keeps it moving
    // (and mixed clock by clock) for ever.
    opl2_music_fade fades[3] = {opl2_music_fade_fixed(0, 1), {0.5f, 0.0f, 1e-9f, 1}, opl2_music_fade_fixed(1, 1)};
    double cpu_s[3] = {0, 0, 0};
    time_in_blocks(state, 3, cpu_s, [&](int which, float* l, float* r, int n) {
        opl2_generate_sinc_faded(&chips[which], &st[which], l, r, n, stereo, &fades[which]);
    });
    if (memcmp(chips[0].channel, chips[1].channel, sizeof chips[0].channel) != 0 ||
        memcmp(chips[0].channel, chips[2].channel, sizeof chips[0].channel) != 0)
        state.SkipWithError("the chips went apart");
    if (!(fades[1].level > 0.0f && fades[1].level < 1.0f)) state.SkipWithError("the fade ended");
    state.counters["fade_extra_pct"] = 100.0 * (cpu_s[1] - cpu_s[0]) / cpu_s[0];
    state.counters["muted_extra_pct"] = 100.0 * (cpu_s[2] - cpu_s[0]) / cpu_s[0];
    state.counters["full_realtime_x"] = 0.25 * (double)state.iterations() / cpu_s[0];
    state.counters["fade_realtime_x"] = 0.25 * (double)state.iterations() / cpu_s[1];
}

static void BM_opl2_music_fade_vs_full_nine_channels(benchmark::State& state) { compare_music_fades(state, 0, 0); }
BENCHMARK(BM_opl2_music_fade_vs_full_nine_channels)->Unit(benchmark::kMillisecond);

static void BM_opl2_music_fade_vs_full_nine_channels_stereo(benchmark::State& state)
{
    compare_music_fades(state, 0, 1);
}
BENCHMARK(BM_opl2_music_fade_vs_full_nine_channels_stereo)->Unit(benchmark::kMillisecond);

static void BM_opl2_music_fade_vs_full_rhythm_stereo(benchmark::State& state) { compare_music_fades(state, 1, 1); }
BENCHMARK(BM_opl2_music_fade_vs_full_rhythm_stereo)->Unit(benchmark::kMillisecond);

// The 44-byte header of a PCM WAV file holding `bytes` bytes of samples.
static void write_wav_header(FILE* f, uint32_t rate, uint16_t channels, uint16_t bits, uint32_t bytes)
{
    const uint16_t block = (uint16_t)(channels * (bits / 8));
    auto u32 = [&](uint32_t v) { fwrite(&v, 4, 1, f); };
    auto u16 = [&](uint16_t v) { fwrite(&v, 2, 1, f); };
    fwrite("RIFF", 1, 4, f);
    u32(36 + bytes);
    fwrite("WAVEfmt ", 1, 8, f);
    u32(16);
    u16(1);
    u16(channels);
    u32(rate);
    u32(rate * block);
    u16(block);
    u16(bits);
    fwrite("data", 1, 4, f);
    u32(bytes);
}

static void write_bench_wav(const char* path, uint32_t frames)
{
    FILE* f = fopen(path, "wb");
    if (!f) return;
    write_wav_header(f, 48000, 2, 16, frames * 4);
    auto u16 = [&](uint16_t v) { fwrite(&v, 2, 1, f); };
    for (uint32_t i = 0; i < frames; i++) {
        const int16_t s = (int16_t)(8000 * std::sin(i * 0.05));
        u16((uint16_t)s);
        u16((uint16_t)(-s));
    }
    fclose(f);
}

static void write_big_sfx(const char* path)
{
    FILE* f = fopen(path, "wb");
    if (!f) return;
    const uint32_t rate = 192000, frames = rate * 8, bytes = frames * 6;
    write_wav_header(f, rate, 2, 24, bytes);
    std::vector<uint8_t> buf((size_t)bytes);
    for (uint32_t i = 0; i < frames * 2; i++) {
        const int32_t v = (int32_t)(4000000 * std::sin(i * 0.01));
        buf[3 * i] = (uint8_t)v;
        buf[3 * i + 1] = (uint8_t)(v >> 8);
        buf[3 * i + 2] = (uint8_t)(v >> 16);
    }
    fwrite(buf.data(), 1, buf.size(), f);
    fclose(f);
}

static double wall_s(void) { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

static void BM_sfx_first_play_side_by_side(benchmark::State& state)
{
    mkdir("bench_sfx_data", 0755);
    mkdir("bench_sfx_data/remaster", 0755);
    mkdir("bench_sfx_data/remaster/sfx", 0755);
    write_big_sfx("bench_sfx_data/remaster/sfx/big.wav");
    double first_s = 0, busy_s = 0, sync_s = 0;
    int bad = 0;
    for (auto _ : state) {
        // As the game starts: the folders are listed and the loader starts;
        // a play right away finds the effect still loading.
        audio_ext_init("bench_sfx_data", 44100);
        double t0 = wall_s();
        const ext_sound* busy = audio_ext_sfx_get("big");
        busy_s += wall_s() - t0;
        // Later plays find it loaded.
        audio_ext_sfx_wait_preload();
        t0 = wall_s();
        const ext_sound* e = audio_ext_sfx_get("big");
        first_s += wall_s() - t0;
        bad |= e == nullptr || busy != nullptr;
        // What a first play used to do on the main thread: the whole load.
        t0 = wall_s();
        FILE* f = fopen("bench_sfx_data/remaster/sfx/big.wav", "rb");
        ext_sound snd = {};
        bad |= !f || !audio_ext_load_sfx_file(f, &snd);
        if (f) fclose(f);
        sync_s += wall_s() - t0;
        free(snd.left);
        free(snd.right);
    }
    audio_ext_shutdown();
    if (bad) state.SkipWithError("effect not loaded");
    const double n = (double)state.iterations();
    state.counters["first_play_ms"] = 1000.0 * first_s / n;
    state.counters["busy_play_ms"] = 1000.0 * busy_s / n;
    state.counters["sync_load_ms"] = 1000.0 * sync_s / n;
    state.counters["first_play_ratio"] = sync_s / (first_s > 0 ? first_s : 1e-9);
    remove("bench_sfx_data/remaster/sfx/big.wav");
    rmdir("bench_sfx_data/remaster/sfx");
    rmdir("bench_sfx_data/remaster");
    rmdir("bench_sfx_data");
}
BENCHMARK(BM_sfx_first_play_side_by_side)->Iterations(4)->Unit(benchmark::kMillisecond);

// The effect loader's conversion of an 8 s, 192 kHz stereo effect: the
// linear interpolation it used to do beside the windowed sinc, on the same
// decoded samples, at the two usual device rates.
static void sfx_convert_linear(const float* l, const float* r, uint64_t n, uint32_t src_rate, float* out_l,
                               float* out_r, uint64_t out_n, uint32_t out_rate)
{
    const double ratio = (double)src_rate / (double)out_rate;
    for (uint64_t j = 0; j < out_n; j++) {
        const double pos = (double)j * ratio;
        uint64_t i = (uint64_t)pos;
        uint64_t i2 = i + 1 < n ? i + 1 : i;
        if (i >= n) i = i2 = n - 1;
        const float t = (float)(pos - (double)i);
        out_l[j] = l[i] + (l[i2] - l[i]) * t;
        out_r[j] = r[i] + (r[i2] - r[i]) * t;
    }
}

static void BM_sfx_convert_side_by_side(benchmark::State& state)
{
    const uint32_t src_rate = 192000, out_rate = (uint32_t)state.range(0);
    const uint64_t n = (uint64_t)src_rate * 8, out_n = (uint64_t)out_rate * 8;
    std::vector<float> l(n), r(n), ol(out_n), orr(out_n);
    for (uint64_t i = 0; i < n; i++) {
        l[i] = (float)(0.5 * std::sin(i * 0.01));
        r[i] = (float)(0.5 * std::sin(i * 0.013));
    }
    double linear_s = 0, sinc_s = 0;
    int bad = 0;
    for (auto _ : state) {
        double t0 = wall_s();
        sfx_convert_linear(l.data(), r.data(), n, src_rate, ol.data(), orr.data(), out_n, out_rate);
        linear_s += wall_s() - t0;
        benchmark::DoNotOptimize(ol[out_n / 2]);
        t0 = wall_s();
        bad |= !sinc_kernel_convert(l.data(), r.data(), n, src_rate, 0, ol.data(), orr.data(), out_n, out_rate);
        sinc_s += wall_s() - t0;
        benchmark::DoNotOptimize(ol[out_n / 2]);
    }
    if (bad) state.SkipWithError("conversion failed");
    const double it = (double)state.iterations();
    state.counters["linear_ms"] = 1000.0 * linear_s / it;
    state.counters["sinc_ms"] = 1000.0 * sinc_s / it;
    state.counters["sinc_over_linear"] = sinc_s / (linear_s > 0 ? linear_s : 1e-9);
}
BENCHMARK(BM_sfx_convert_side_by_side)->Arg(48000)->Arg(44100)->Iterations(3)->Unit(benchmark::kMillisecond);

static void BM_callback_block_remaster_stereo(benchmark::State& state)
{
    mkdir("bench_audio_data", 0755);
    mkdir("bench_audio_data/remaster", 0755);
    mkdir("bench_audio_data/remaster/music", 0755);
    write_bench_wav("bench_audio_data/remaster/music/track_42.wav", 96000);
    static app_config cfg;
    config_set_defaults(&cfg);
    cfg.remaster_audio = 1;
    cfg.opl_stereo = 1;
    audio_init(&cfg, "bench_audio_data", 1);
    key_melodic(audio_opl(), 9);
    if (!audio_ext_music_play(42, 0, 0)) {
        state.SkipWithError("replacement track missing");
        return;
    }
    audio_set_ext_music_active(1);
    sfx_voice* v = audio_voices();
    auto fill_voices = [&]() {
        for (uint32_t k = 0; k < AUDIO_VOICE_COUNT; k++) {
            if (v[k].active) continue;
            v[k].is_ext = 0;
            v[k].ext = nullptr;
            v[k].frames = 20000;
            v[k].pos = 0;
            v[k].step = 0.25195238095238098;
            for (uint32_t i = 0; i < 20000; i++) v[k].data[i] = (uint8_t)(128 + 100 * std::sin(i * (0.1 + 0.02 * k)));
            v[k].gain_l = v[k].gain_r = 0.7071f;
            v[k].lpf = *audio_voc_lpf_template();
            v[k].active = 1;
        }
    };
    static uint8_t stream[512 * 4];
    for (auto _ : state) {
        fill_voices();
        audio_ext_music_refill();
        const auto t0 = std::chrono::steady_clock::now();
        audio_callback(nullptr, stream, sizeof stream);
        const auto t1 = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    }
    if (!audio_ext_music_is_active()) state.SkipWithError("music stream stopped");
    // seconds per block / (512 / 44100 s) * 100
    state.counters["block_pct"] =
        benchmark::Counter((double)state.iterations() * (512.0 / 44100.0) / 100.0,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    audio_shutdown();
    remove("bench_audio_data/remaster/music/track_42.wav");
    rmdir("bench_audio_data/remaster/music");
    rmdir("bench_audio_data/remaster");
    rmdir("bench_audio_data");
}
BENCHMARK(BM_callback_block_remaster_stereo)->UseManualTime()->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
