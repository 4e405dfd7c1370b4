// Host side of translated guest code for programs that run it without the
// runtime (differential tests, benchmarks): every call-out of the contract,
// reduced to an interrupt log and a port model.  Include in exactly one
// source file of a program and call host_stubs_reset() before each run.
//
// The port model is byte-wide and deterministic: the n-th port byte read
// since the last reset, from port p, is a fixed function of p and n, and
// wider accesses are consecutive bytes of consecutive ports.  Every byte read
// or written and every interrupt passed to the host is logged, so two
// engines that run the same code can compare what they did on the bus.
#pragma once

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "core/zx_contract.h"
#include "tests/common/game_callout_stubs.h"

// How dos_int ends a run.
enum host_stub_end {
    HOST_STUB_END_INT3,  // INT 3 (test sections end with it)
    HOST_STUB_END_EXIT,  // INT 21h AH=4Ch (whole programs)
};

enum host_stub_event : uint32_t {
    HOST_STUB_IN = 1u << 24,    // | port << 8 | byte
    HOST_STUB_OUT = 2u << 24,   // | port << 8 | byte
    HOST_STUB_INT = 3u << 24,   // | number
};

// Test sections (which end with INT 3) are short: one still looping after
// this many host pumps (1024 loop back-edges each) is stopped as runaway.
enum : uint32_t { HOST_STUB_PUMP_LIMIT = 4096 };

static struct {
    host_stub_end end;
    uint32_t reads;              // port bytes read since the reset
    uint32_t pumps;              // video_pump calls since the reset
    std::vector<uint32_t> log;   // host_stub_event entries in order
} g_host_stub = {HOST_STUB_END_INT3, 0, 0, {}};

static inline void host_stubs_reset(host_stub_end end)
{
    g_host_stub.end = end;
    g_host_stub.reads = 0;
    g_host_stub.pumps = 0;
    g_host_stub.log.clear();
}

// Runs translated code from `entry` through the dispatcher until the run
// stops or, when max_steps is above 0, that many chunks have run.
static inline void host_stubs_run(guest_cpu* cpu, uint16_t entry, int max_steps)
{
    uint16_t target = entry, from = entry;
    for (int steps = 0; cpu->running && (max_steps <= 0 || steps < max_steps); steps++) {
        const uint16_t next = zx_step_chunk(cpu, target, from);
        from = target;
        target = next;
    }
}

// Copies the load image of the MZ program at `path` to load_seg:0000 in `ram`
// and points `cpu` at it: CS = load_seg, stack at 9000:8000, running.  The
// other registers are left as they are.  False when the file is missing or
// too short to be a program.
static inline bool host_stubs_load_program(guest_cpu* cpu, uint8_t* ram, const char* path, uint16_t load_seg)
{
    std::ifstream f(path, std::ios::binary);
    std::vector<uint8_t> exe((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    if (exe.size() <= 32) return false;
    const size_t header = (size_t)(exe[8] | (exe[9] << 8)) * 16u;
    memcpy(ram + (size_t)load_seg * 16, exe.data() + header, exe.size() - header);
    cpu->ram = ram;
    cpu->cs = load_seg;
    cpu->ss = 0x9000;
    cpu->esp = 0x8000;
    cpu->running = 1;
    return true;
}

// The whole of a text file ("" when it cannot be read).
static inline std::string host_stubs_read_text(const char* path)
{
    std::ifstream f(path);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

static inline bool host_stubs_ran_away(void)
{
    return g_host_stub.end == HOST_STUB_END_INT3 && g_host_stub.pumps > HOST_STUB_PUMP_LIMIT;
}

// The next byte the model returns for a read of `port`, logged.
static inline uint8_t host_stub_port_read(uint16_t port)
{
    const uint8_t v = (uint8_t)(port * 0x1Du + g_host_stub.reads * 0x3Bu + 0x11u);
    g_host_stub.reads++;
    g_host_stub.log.push_back(HOST_STUB_IN | ((uint32_t)port << 8) | v);
    return v;
}

static inline void host_stub_port_write(uint16_t port, uint8_t v)
{
    g_host_stub.log.push_back(HOST_STUB_OUT | ((uint32_t)port << 8) | v);
}

static inline void host_stub_interrupt(int number) { g_host_stub.log.push_back(HOST_STUB_INT | (uint32_t)(number & 0xFF)); }

void dos_int(guest_cpu* cpu, int number)
{
    if (g_host_stub.end == HOST_STUB_END_INT3 && number == 3) {
        cpu->running = 0;
        return;
    }
    if (g_host_stub.end == HOST_STUB_END_EXIT && number == 0x21 && reg8hi(cpu->eax) == 0x4C) {
        cpu->exit_code = reg8lo(cpu->eax);
        cpu->running = 0;
        return;
    }
    host_stub_interrupt(number);
}
void mus_int88(guest_cpu*) { host_stub_interrupt(0x88); }
void ctvoice_call(guest_cpu*) {}
uint8_t io_in8(guest_cpu*, uint16_t port) { return host_stub_port_read(port); }
uint16_t io_in16(guest_cpu*, uint16_t port)
{
    const uint8_t lo = host_stub_port_read(port);
    return (uint16_t)(lo | (host_stub_port_read((uint16_t)(port + 1)) << 8));
}
void io_out8(guest_cpu*, uint16_t port, uint8_t value) { host_stub_port_write(port, value); }
void io_out16(guest_cpu*, uint16_t port, uint16_t value)
{
    host_stub_port_write(port, (uint8_t)value);
    host_stub_port_write((uint16_t)(port + 1), (uint8_t)(value >> 8));
}
void video_pump(guest_cpu* cpu)
{
    g_host_stub.pumps++;
    if (host_stubs_ran_away()) cpu->running = 0;
}
int session_has_pending(void) { return 0; }
uint16_t zx_fault_uncompiled(guest_cpu* cpu, uint16_t target, uint16_t from)
{
    cpu->running = 0;
    cpu->fault_target = target;
    cpu->fault_from = from;
    return 0;
}
uint16_t zx_untranslated(guest_cpu* cpu, uint16_t target, uint16_t from, const zx_translation*)
{
    return zx_fault_uncompiled(cpu, target, from);
}
