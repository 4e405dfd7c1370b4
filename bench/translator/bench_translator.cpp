// Speed of translated code: one CPU-bound guest run translated, the same
// algorithm as native C++, and the guest under the reference CPU (Unicorn),
// side by side in one run.  Prints the ratios.
#include <unicorn/unicorn.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/zx_contract.h"

void dos_int(guest_cpu* cpu, int number)
{
    if (number == 0x21 && reg8hi(cpu->eax) == 0x4C) cpu->running = 0;
}
void mus_int88(guest_cpu*) {}
void ctvoice_call(guest_cpu*) {}
uint8_t io_in8(guest_cpu*, uint16_t) { return 0xFF; }
void io_out8(guest_cpu*, uint16_t, uint8_t) {}
void io_out16(guest_cpu*, uint16_t, uint16_t) {}
void video_pump(guest_cpu*) {}
uint16_t zx_fault_uncompiled(guest_cpu* cpu, uint16_t target, uint16_t from)
{
    cpu->running = 0;
    cpu->fault_target = target;
    cpu->fault_from = from;
    return 0;
}

enum : uint32_t { LOAD_SEG = 0x0610, ROUNDS = 200, WORDS = 4096 };

static double now_s()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

static std::vector<uint8_t> g_exe;

static void load(uint8_t* ram)
{
    const size_t header = (size_t)(g_exe[8] | (g_exe[9] << 8)) * 16u;
    memcpy(ram + LOAD_SEG * 16, g_exe.data() + header, g_exe.size() - header);
}

static uint16_t run_translated(std::vector<uint8_t>* ram)
{
    guest_cpu c{};
    c.ram = ram->data();
    c.cs = LOAD_SEG;
    c.ss = 0x9000;
    c.esp = 0x8000;
    c.ebx = ROUNDS;
    c.running = 1;
    uint16_t target = 0x100, from = 0x100;
    while (c.running) {
        const uint16_t next = zx_step_chunk(&c, target, from);
        from = target;
        target = next;
    }
    return (uint16_t)c.edx;
}

// The guest's algorithm in C++.
static uint16_t run_native(uint16_t* es, uint16_t* fs, uint32_t rounds)
{
    uint16_t dx = 0;
    for (uint32_t bx = rounds; bx != 0; bx--) {
        uint16_t ax = (uint16_t)bx;
        for (uint32_t i = 0; i < WORDS; i++, ax = (uint16_t)(ax + 3)) es[i] = ax;
        memcpy(fs, es, WORDS * 2);
        for (uint32_t i = 0; i < WORDS; i++) {
            uint16_t t = (uint16_t)(dx * 33u + fs[i]);
            dx = (uint16_t)(t ^ (t >> 3));
        }
        for (uint32_t i = 0; i < WORDS; i++) dx = (uint16_t)(dx + es[i]);
    }
    return dx;
}

// The same, kept scalar (no vectorisation, element copy), as the guest runs.
__attribute__((optimize("no-tree-vectorize"), noinline)) static uint16_t run_native_scalar(uint16_t* es, uint16_t* fs,
                                                                                           uint32_t rounds)
{
    uint16_t dx = 0;
    for (uint32_t bx = rounds; bx != 0; bx--) {
        uint16_t ax = (uint16_t)bx;
        for (uint32_t i = 0; i < WORDS; i++, ax = (uint16_t)(ax + 3)) es[i] = ax;
        for (uint32_t i = 0; i < WORDS; i++) ((volatile uint16_t*)fs)[i] = es[i];
        for (uint32_t i = 0; i < WORDS; i++) {
            uint16_t t = (uint16_t)(dx * 33u + fs[i]);
            dx = (uint16_t)(t ^ (t >> 3));
        }
        for (uint32_t i = 0; i < WORDS; i++) dx = (uint16_t)(dx + es[i]);
    }
    return dx;
}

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
    FILE* f = fopen(JK_BENCH_GUEST, "rb");
    if (!f) return 1;
    for (int ch; (ch = fgetc(f)) != EOF;) g_exe.push_back((uint8_t)ch);
    fclose(f);

    std::vector<uint8_t> ram(GUEST_RAM_SIZE, 0);
    std::vector<uint16_t> es(WORDS), fs(WORDS);
    uint8_t* uram = (uint8_t*)calloc(0x100000, 1);
    double best_t = 1e9, best_n = 1e9, best_s = 1e9, best_u = 1e9;
    uint16_t sum_t = 0, sum_n = 0, sum_s = 0, sum_u = 0;
    for (int rep = 0; rep < 15; rep++) {
        load(ram.data());
        double t0 = now_s();
        sum_t = run_translated(&ram);
        double t1 = now_s();
        sum_n = run_native(es.data(), fs.data(), ROUNDS);
        double t2 = now_s();
        sum_s = run_native_scalar(es.data(), fs.data(), ROUNDS);
        best_s = std::min(best_s, now_s() - t2);
        t2 = now_s();
        memset(uram, 0, 0x100000);
        load(uram);
        double t3 = now_s();
        sum_u = run_reference(uram);
        double t4 = now_s();
        best_t = std::min(best_t, t1 - t0);
        best_n = std::min(best_n, t2 - t1);
        best_u = std::min(best_u, t4 - t3);
    }
    free(uram);
    printf("TRANSLATOR_BENCH translated_ms=%.2f native_ms=%.2f native_scalar_ms=%.2f unicorn_ms=%.2f checksums=%04X/%04X/%04X/%04X\n",
           best_t * 1e3, best_n * 1e3, best_s * 1e3, best_u * 1e3, sum_t, sum_n, sum_s, sum_u);
    printf("TRANSLATOR_BENCH translated_vs_native=%.2fx translated_vs_native_scalar=%.2fx (target <= 3x) "
           "unicorn_vs_translated=%.1fx (target >= 10x)\n",
           best_t / best_n, best_t / best_s, best_u / best_t);
    return (sum_t == sum_n && sum_t == sum_s && sum_t == sum_u) ? 0 : 1;
}
