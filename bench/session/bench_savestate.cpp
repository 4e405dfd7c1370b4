// Time to save and to load a slot holding 64 EMS pages, CRC included,
// against the 30 ms target and against writing / reading the same bytes
// plainly, measured side by side in the same iterations.
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/crc32.h"
#include "dos/dos_bios.h"
#include "scene/scene.h"
#include "settings/input.h"
#include "session/savestate.h"
#include "video/vga.h"

namespace {

using clock_type = std::chrono::steady_clock;
// Measures how long it takes to save and to load a save-state slot holding 64 EMS pages, each
// beside a plain write or read of the same number of bytes. It also measures the CRC over a buffer
// the size of such a file. bench_machine builds one shared machine on first use, inside a scratch
// folder that every later relative path resolves into. The save benchmark saves from that machine.
// The load benchmark first writes its own valid slot file and then loads it. Each benchmark adds
// up its times across iterations and reports the mean, the mean divided by 30 ms, and the ratio of
// its total to the plain I/O total.
double ms_since(clock_type::time_point t0)
{
    return std::chrono::duration<double, std::milli>(clock_type::now() - t0).count();
}

struct machine {
    // cpu.ram is pointed at this vector's storage in bench_machine; the vector is never resized,
    // so that pointer stays valid.
    std::vector<uint8_t> ram = std::vector<uint8_t>(GUEST_RAM_SIZE, 0);
    guest_cpu cpu = {};
    uint32_t ems_pages = 0;
};

// A machine with 64 EMS pages allocated through the guest's own EMS call
// (INT 67h AH=43h), when the DOS services provide them.
machine& bench_machine()
{
    // Static, so every benchmark in the process shares one machine and the set-up runs only once.
    static machine m;
    static int ready = 0;
    if (!ready) {
        mkdir("savestate_bench", 0755);
        // A failed chdir is only reported, and the files then land in the starting folder.
        if (chdir("savestate_bench") != 0) perror("chdir");
        m.cpu.ram = m.ram.data();
        // Fills RAM with a varying byte pattern, taken from the high bits of the index times a
        // constant, so it is not all zeros.
        for (size_t i = 0; i < m.ram.size(); i++) m.ram[i] = (uint8_t)(i * 2654435761u >> 24);
        dos_init(".");
        vga_init();
        scene_init(0, 0);
        input_init(nullptr, 1);
        savestate_init(0);
        m.cpu.eax = 0x4300;
        m.cpu.ebx = 64;
        dos_int(&m.cpu, 0x67);
        std::vector<uint8_t> state(SAVESTATE_DOS_SIZE), pages((size_t)SAVESTATE_EMS_MAX_PAGES * SAVESTATE_EMS_PAGE_SIZE);
        // Only m.ems_pages is kept from this call, for the "ems_pages" counter; the buffers are
        // thrown away.
        dos_save_state(&m.cpu, state.data(), pages.data(), &m.ems_pages);
        ready = 1;
    }
    return m;
}

// A valid 64-page file for the load side, whatever the DOS services hold.
void write_64_page_slot(const char* path)
{
    std::vector<uint8_t> f(savestate_file_size(64));
    for (size_t i = 0; i < f.size(); i++) f[i] = (uint8_t)(i * 40503u >> 7);
    memset(f.data() + SAVESTATE_REGS_OFFSET + 44, 0, 9);
    savestate_header h = {};
    h.version = SAVESTATE_VERSION;
    h.ems_pages = 64;
    // The CRC covers everything after the header and is taken before the header is written over
    // the first SAVESTATE_HEADER_SIZE bytes.
    h.crc = crc32_update(0, f.data() + SAVESTATE_HEADER_SIZE, f.size() - SAVESTATE_HEADER_SIZE);
    savestate_write_header(&h, f.data());
    FILE* out = fopen(path, "wb");
    // With no file written, the load benchmark fails and reports savestate_last_message().
    if (!out) return;
    fwrite(f.data(), 1, f.size(), out);
    fclose(out);
}

void BM_save_slot(benchmark::State& state)
{
    machine& m = bench_machine();
    std::vector<uint8_t> raw(savestate_file_size(64), 0x5A);
    double save_ms = 0, raw_ms = 0;
    int64_t n = 0;
    for (auto _ : state) {
        auto t0 = clock_type::now();
        if (!savestate_save_now(&m.cpu, 0x100, 0x100, 1, 1)) state.SkipWithError("save failed");
        save_ms += ms_since(t0);
        // The same number of bytes written and flushed plainly.
        t0 = clock_type::now();
        FILE* f = fopen("raw.bin", "wb");
        fwrite(raw.data(), 1, raw.size(), f);
        fflush(f);
        // fsync makes the plain write wait for storage, not just the page cache.
        fsync(fileno(f));
        fclose(f);
        raw_ms += ms_since(t0);
        n++;
    }
    state.counters["ems_pages"] = m.ems_pages;
    state.counters["save_ms"] = save_ms / (double)n;
    state.counters["vs_30ms_target"] = save_ms / (double)n / 30.0;
    // A ratio of totals needs no division by n: for example, 600 ms of saves over 30 iterations
    // gives a mean of 20 ms and vs_30ms_target of 0.67.
    state.counters["vs_raw_write_64p"] = save_ms / raw_ms;
}

void BM_load_slot_64_pages(benchmark::State& state)
{
    machine& m = bench_machine();
    mkdir("saves", 0755);
    write_64_page_slot("saves/slot_2.jks");
    double load_ms = 0, raw_ms = 0;
    // One byte larger than the file, so fread stops at end-of-file and returns the file's size.
    std::vector<uint8_t> raw(savestate_file_size(64) + 1);
    int64_t n = 0;
    for (auto _ : state) {
        uint16_t ip = 0, from = 0;
        auto t0 = clock_type::now();
        // Slot 2 is the file written just above.
        if (!savestate_load_now(&m.cpu, &ip, &from, 2, 1)) state.SkipWithError(savestate_last_message());
        load_ms += ms_since(t0);
        // The same file read plainly.
        t0 = clock_type::now();
        FILE* f = fopen("saves/slot_2.jks", "rb");
        benchmark::DoNotOptimize(fread(raw.data(), 1, raw.size(), f));
        fclose(f);
        raw_ms += ms_since(t0);
        n++;
    }
    state.counters["load_ms"] = load_ms / (double)n;
    state.counters["vs_30ms_target"] = load_ms / (double)n / 30.0;
    state.counters["vs_raw_read"] = load_ms / raw_ms;
}

void BM_crc32_64_page_file(benchmark::State& state)
{
    std::vector<uint8_t> f(savestate_file_size(64), 0xA5);
    for (auto _ : state) benchmark::DoNotOptimize(crc32_update(0, f.data(), f.size()));
    // Turns the run into a throughput figure in bytes per second.
    state.SetBytesProcessed(state.iterations() * (int64_t)f.size());
}

// The disk benchmarks run a fixed 30 iterations; the CRC benchmark runs the library's default
// count.
BENCHMARK(BM_save_slot)->Unit(benchmark::kMillisecond)->Iterations(30);
BENCHMARK(BM_load_slot_64_pages)->Unit(benchmark::kMillisecond)->Iterations(30);
BENCHMARK(BM_crc32_64_page_file)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
