// Speed of the interpreter for untranslated code: the translator benchmark's
// CPU-bound guest run translated and, beside it in the same run, wholly
// interpreted (no translation used).  Prints the ratio.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/zx_interp.h"
#include "tests/common/guest_host_stubs.h"
#include "bench/translator/bench_guest.h"

static uint16_t run_interpreted(std::vector<uint8_t>* ram, uint64_t* instructions)
{
    guest_cpu c = start_cpu(ram);
    zx_interp_env env = {ZX_INTERP_PLAIN, LOAD_SEG, nullptr, 0};
    uint16_t ip = 0x100, from = 0x100;
    while (c.running) {
        const uint16_t next = zx_interp_run(&c, ip, from, &env);
        from = ip;
        ip = next;
    }
    *instructions = env.executed;
    return (uint16_t)c.edx;
}

int main()
{
    if (!read_guest()) return 1;

    std::vector<uint8_t> ram(GUEST_RAM_SIZE, 0);
    double best_t = 1e9, best_i = 1e9;
    uint16_t sum_t = 0, sum_i = 0;
    uint64_t instructions = 0;
    std::vector<double> paired;  // interpreted / translated of each repetition
    // Interleaved repetitions, best of each (the machine is shared).
    for (int rep = 0; rep < 20; rep++) {
        load(ram.data());
        const double t0 = now_s();
        sum_t = run_translated(&ram);
        const double t1 = now_s();
        load(ram.data());
        const double t2 = now_s();
        sum_i = run_interpreted(&ram, &instructions);
        const double t3 = now_s();
        best_t = std::min(best_t, t1 - t0);
        best_i = std::min(best_i, t3 - t2);
        paired.push_back((t3 - t2) / (t1 - t0));
    }
    std::sort(paired.begin(), paired.end());
    printf("INTERPRETER_BENCH translated_ms=%.2f interpreted_ms=%.2f instructions=%llu (%.1f ns each) checksums=%04X/%04X\n",
           best_t * 1e3, best_i * 1e3, (unsigned long long)instructions, best_i * 1e9 / (double)instructions, sum_t, sum_i);
    printf("INTERPRETER_BENCH interpreted_vs_translated=%.1fx (best of each; median of %zu pairs %.1fx; target <= 30x)\n",
           best_i / best_t, paired.size(), paired[paired.size() / 2]);
    return sum_t == sum_i ? 0 : 1;
}
