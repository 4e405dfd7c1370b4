// Set-up shared by the translated-code benchmarks: the CPU-bound guest
// (JK_BENCH_GUEST) loaded once, copied into a fresh machine before each timed
// run, and run translated through the dispatcher.  Include after
// tests/common/guest_host_stubs.h, in one source file of a program.
#pragma once

#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

enum : uint32_t { LOAD_SEG = 0x0610, ROUNDS = 200 };

static double now_s()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

static std::vector<uint8_t> g_exe;

// Reads the guest into g_exe; false when it cannot be opened.
static bool read_guest(void)
{
    FILE* f = fopen(JK_BENCH_GUEST, "rb");
    if (!f) return false;
    for (int ch; (ch = fgetc(f)) != EOF;) g_exe.push_back((uint8_t)ch);
    fclose(f);
    return true;
}

static void load(uint8_t* ram)
{
    const size_t header = (size_t)(g_exe[8] | (g_exe[9] << 8)) * 16u;
    memcpy(ram + LOAD_SEG * 16, g_exe.data() + header, g_exe.size() - header);
}

// A machine at the guest's start: BX = the round count, the host stubs reset.
static guest_cpu start_cpu(std::vector<uint8_t>* ram)
{
    guest_cpu c{};
    c.ram = ram->data();
    c.cs = LOAD_SEG;
    c.ss = 0x9000;
    c.esp = 0x8000;
    c.ebx = ROUNDS;
    c.running = 1;
    host_stubs_reset(HOST_STUB_END_EXIT);
    return c;
}

// Runs the guest translated to its end; returns its checksum (DX).
static uint16_t run_translated(std::vector<uint8_t>* ram)
{
    guest_cpu c = start_cpu(ram);
    uint16_t target = 0x100, from = 0x100;
    while (c.running) {
        const uint16_t next = zx_step_chunk(&c, target, from);
        from = target;
        target = next;
    }
    return (uint16_t)c.edx;
}
