// Speed of translated code: one CPU-bound guest run translated, the same
// algorithm as native C++ (bench_native.cpp, compiled with the same flags as
// the generated chunks), and the guest under the reference CPU (Unicorn),
// side by side in one run.  Prints the ratios.
#include <unicorn/unicorn.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "tests/common/guest_host_stubs.h"
#include "bench/translator/bench_guest.h"

uint16_t bench_native_run(uint16_t* es, uint16_t* fs, uint32_t words, uint32_t rounds);

enum : uint32_t { WORDS = 4096 };

static void on_interrupt(uc_engine* uc, uint32_t, void*) { uc_emu_stop(uc); }

static uint16_t run_reference(uint8_t* uram)
{
    uc_engine* uc = nullptr;
    uc_open(UC_ARCH_X86, UC_MODE_16, &uc);
    uc_mem_map_ptr(uc, 0, 0x100000, UC_PROT_ALL, uram);
    uc_hook hook;
    uc_hook_add(uc, &hook, UC_HOOK_INTR, (void*)on_interrupt, nullptr, 1, 0);
    uint32_t v = LOAD_SEG;
    uc_reg_write(uc, UC_X86_REG_CS, &v);
    v = 0x9000;
    uc_reg_write(uc, UC_X86_REG_SS, &v);
    v = 0x8000;
    uc_reg_write(uc, UC_X86_REG_ESP, &v);
    v = ROUNDS;
    uc_reg_write(uc, UC_X86_REG_EBX, &v);
    uc_emu_start(uc, LOAD_SEG * 16 + 0x100, 0xFFFFF, 0, 0);
    uint32_t dx = 0;
    uc_reg_read(uc, UC_X86_REG_EDX, &dx);
    uc_close(uc);
    return (uint16_t)dx;
}

int main()
{
    if (!read_guest()) return 1;

    std::vector<uint8_t> ram(GUEST_RAM_SIZE, 0);
    std::vector<uint16_t> es(WORDS), fs(WORDS);
    uint8_t* uram = (uint8_t*)calloc(0x100000, 1);
    double best_t = 1e9, best_n = 1e9, best_u = 1e9;
    uint16_t sum_t = 0, sum_n = 0, sum_u = 0;
    std::vector<double> paired;  // translated / native of each repetition
    // Interleaved repetitions, best of each: the machine is shared, and its
    // slow spells last a good part of a second, so the pairs span about one.
    for (int rep = 0; rep < 200; rep++) {
        load(ram.data());
        const double t0 = now_s();
        sum_t = run_translated(&ram);
        const double t1 = now_s();
        sum_n = bench_native_run(es.data(), fs.data(), WORDS, ROUNDS);
        const double t2 = now_s();
        best_t = std::min(best_t, t1 - t0);
        best_n = std::min(best_n, t2 - t1);
        paired.push_back((t1 - t0) / (t2 - t1));
        if (rep < 3) {
            memset(uram, 0, 0x100000);
            load(uram);
            const double t3 = now_s();
            sum_u = run_reference(uram);
            best_u = std::min(best_u, now_s() - t3);
        }
    }
    free(uram);
    printf("TRANSLATOR_BENCH flags=\"%s\" translated_ms=%.2f native_ms=%.2f unicorn_ms=%.2f checksums=%04X/%04X/%04X\n",
           JK_BENCH_FLAGS, best_t * 1e3, best_n * 1e3, best_u * 1e3, sum_t, sum_n, sum_u);
    std::sort(paired.begin(), paired.end());
    printf("TRANSLATOR_BENCH translated_vs_native=%.2fx (best of each; median of %zu pairs %.2fx; target <= 3x, both "
           "compiled with the flags above) unicorn_vs_translated=%.1fx (target >= 10x)\n",
           best_t / best_n, paired.size(), paired[paired.size() / 2], best_u / best_t);
    return (sum_t == sum_n && sum_t == sum_u) ? 0 : 1;
}
