// What a rewind snapshot costs the main thread, beside the plain full
// save-state image of the same machine (written into memory, no disk),
// measured side by side in the same iterations, against the 2 ms target;
// and the memory thirty seconds of such snapshots take, against 64 MB.
#include <benchmark/benchmark.h>

#include <time.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "audio/audio.h"
#include "dos/dos_bios.h"
#include "scene/scene.h"
#include "settings/input.h"
#include "session/rewind.h"
#include "session/rewind_ring.h"
#include "session/savestate.h"
#include "video/vga.h"

namespace {

using clock_type = std::chrono::steady_clock;
double ms_since(clock_type::time_point t0)
{
    return std::chrono::duration<double, std::milli>(clock_type::now() - t0).count();
}

// This thread's processor time: what the work costs when the machine is
// shared (wall time also counts the time other processes ran).
double thread_cpu_ms(void)
{
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return (double)ts.tv_sec * 1e3 + (double)ts.tv_nsec / 1e6;
}

struct machine {
    std::vector<uint8_t> ram = std::vector<uint8_t>(GUEST_RAM_SIZE, 0);
    guest_cpu cpu = {};
    uint32_t x = 12345;
    uint32_t next()
    {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        return x;
    }
};

// Guest memory laid out like the game's: its program, a data segment, a
// picture in VGA memory; EMS pages in use.
machine& bench_machine()
{
    static machine m;
    static int ready = 0;
    if (!ready) {
        m.cpu.ram = m.ram.data();
        for (size_t i = 0x6100; i < 0x16100; i++) m.ram[i] = (uint8_t)m.next();
        for (int y = 0; y < 200; y++)
            for (int x = 0; x < 320; x++) m.ram[0xA0000 + y * 320 + x] = (uint8_t)((x / 16 + y / 8) & 15);
        dos_init(".");
        vga_init();
        scene_init(0, 0);
        audio_init(nullptr, ".", 1);
        input_init(nullptr, 1);
        savestate_init(0);
        m.cpu.eax = 0x4300;
        m.cpu.ebx = 8;
        dos_int(&m.cpu, 0x67);
        ready = 1;
    }
    return m;
}

// A quarter second of play: variables, a scrolled picture, sprites.
void play_a_little(machine& m)
{
    for (int k = 0; k < 40; k++) m.ram[0xA100 + m.next() % 0x2000] = (uint8_t)m.next();
    for (int y = 0; y < 200; y++) {
        uint8_t* row = &m.ram[0xA0000 + y * 320];
        const uint8_t first = row[0];
        memmove(row, row + 1, 319);
        row[319] = first;
    }
    for (int s = 0; s < 6; s++) {
        const uint32_t at = 0xA0000 + (m.next() % 180) * 320 + m.next() % 300;
        for (int y = 0; y < 16; y++) memset(&m.ram[at + y * 320], (int)(m.next() & 0xFF), 16);
    }
    m.cpu.eax = m.next();
}

void BM_snapshot_beside_full_image(benchmark::State& state)
{
    machine& m = bench_machine();
    rewind_ring ring;
    if (!rewind_ring_init(&ring, SAVESTATE_MAX_FILE_SIZE, REWIND_MAX_STEPS, REWIND_MAX_BYTES)) {
        state.SkipWithError("ring");
        return;
    }
    std::vector<uint8_t> full(SAVESTATE_MAX_FILE_SIZE);
    double snap_ms = 0, full_ms = 0, snap_cpu = 0, full_cpu = 0;
    int64_t n = 0;
    for (auto _ : state) {
        play_a_little(m);
        // The snapshot: the image written into the ring and its difference
        // against the one before encoded and stored.
        auto t0 = clock_type::now();
        double c0 = thread_cpu_ms();
        const size_t size = savestate_write_image(&m.cpu, 0x100, 0x100, rewind_ring_spare(&ring));
        rewind_ring_commit(&ring, size, rewind_mark{(uint64_t)n, 0});
        snap_cpu += thread_cpu_ms() - c0;
        snap_ms += ms_since(t0);
        // The plain full image of the same machine.
        t0 = clock_type::now();
        c0 = thread_cpu_ms();
        benchmark::DoNotOptimize(savestate_write_image(&m.cpu, 0x100, 0x100, full.data()));
        full_cpu += thread_cpu_ms() - c0;
        full_ms += ms_since(t0);
        n++;
    }
    state.counters["snapshot_ms"] = snap_ms / (double)n;
    state.counters["snapshot_cpu_ms"] = snap_cpu / (double)n;
    state.counters["full_image_ms"] = full_ms / (double)n;
    state.counters["full_image_cpu_ms"] = full_cpu / (double)n;
    state.counters["vs_full_image"] = snap_ms / full_ms;
    state.counters["vs_full_image_cpu"] = snap_cpu / full_cpu;
    state.counters["vs_2ms_target"] = snap_ms / (double)n / 2.0;
    state.counters["cpu_vs_2ms_target"] = snap_cpu / (double)n / 2.0;
    state.counters["images"] = rewind_ring_images(&ring);
    state.counters["ring_MB"] = (double)rewind_ring_bytes(&ring) / (1 << 20);
    state.counters["ring_vs_64MB"] = (double)rewind_ring_bytes(&ring) / (double)REWIND_MAX_BYTES;
    rewind_ring_free(&ring);
}

// One step back: the newest difference applied and the image checked (the
// restore into the machine then copies it like a quick load).
void BM_step_back(benchmark::State& state)
{
    machine& m = bench_machine();
    rewind_ring ring;
    rewind_ring_init(&ring, SAVESTATE_MAX_FILE_SIZE, REWIND_MAX_STEPS, REWIND_MAX_BYTES);
    double step_ms = 0;
    int64_t n = 0;
    for (auto _ : state) {
        state.PauseTiming();
        if (rewind_ring_images(&ring) < 2) {
            for (int i = 0; i < 40; i++) {
                play_a_little(m);
                const size_t size = savestate_write_image(&m.cpu, 0x100, 0x100, rewind_ring_spare(&ring));
                rewind_ring_commit(&ring, size, rewind_mark{0, 0});
            }
        }
        state.ResumeTiming();
        const auto t0 = clock_type::now();
        rewind_ring_step_back(&ring);
        size_t size = 0;
        const uint8_t* p = rewind_ring_newest(&ring, &size, nullptr, nullptr);
        benchmark::DoNotOptimize(savestate_check_image(p, size, nullptr));
        step_ms += ms_since(t0);
        n++;
    }
    state.counters["step_ms"] = step_ms / (double)n;
    state.counters["vs_100ms_shown"] = step_ms / (double)n / (double)REWIND_STEP_SHOW_MS;
    rewind_ring_free(&ring);
}

BENCHMARK(BM_snapshot_beside_full_image)->Unit(benchmark::kMillisecond)->Iterations(150);
BENCHMARK(BM_step_back)->Unit(benchmark::kMillisecond)->Iterations(60);

}  // namespace

BENCHMARK_MAIN();
