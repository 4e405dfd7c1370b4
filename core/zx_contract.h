// The contract between translated guest code and the host runtime.
//
// Generated chunk sources include this header and nothing else.  It gives
// them the guest record and memory access, the primitives, the back-edge
// poll, and every host service translated code may call.
#pragma once

#include "core/guest.h"
#include "core/primitives.h"

// ---- produced by the translator ----------------------------------------------

// Runs the game chunk holding `target`; returns the next offset, or 0 with
// running cleared.  An offset with no translation is a fault.
uint16_t zx_step_chunk(guest_cpu* cpu, uint16_t target, uint16_t from);
// Runs the music driver from `entry`; same return rules, no fault message.
uint16_t mus_chunk(guest_cpu* cpu, uint16_t entry);
// Nonzero when the translated program has a timer-interrupt handler entry.
extern const int zx_has_timer_handler;

// The executable a translation was made from: its size in bytes and zlib
// CRC-32, and the build directory that holds the translation.  A size below 0
// records nothing (no such executable was translated).
struct guest_file_stamp {
    long long size;
    uint32_t crc32;
    const char* build_dir;
};
extern const guest_file_stamp zx_file_stamp;   // ZX.BUM
extern const guest_file_stamp mus_file_stamp;  // MUS.BUM

// ---- execution loop (core/zx_dispatch.cpp) --------------------------------------

void zx_run(guest_cpu* cpu, uint16_t start);
void zx_invoke_irq0(guest_cpu* cpu);
void mus_int88(guest_cpu* cpu);
// Prints the fault line, records target and from, stops the run, returns 0:
// the end of a run at code that cannot run at all.
uint16_t zx_fault_uncompiled(guest_cpu* cpu, uint16_t target, uint16_t from);

// What a translated program tells the runtime about itself: which offsets
// have a translation (one bit per offset), the hints file of its build
// (empty when it has none; `hints_name` is how messages name it) and the
// command that rebuilds it.  `calls_out` is 1 for the game, whose code calls
// the host at fixed offsets.
struct zx_translation {
    const uint64_t* entry_bits;
    int calls_out;
    const char* hints_file;
    const char* hints_name;
    const char* rebuild;
};
// Called by the generated dispatcher for a game offset with no translation,
// and by the music driver's chunk for one of its own: the code there is
// interpreted until it reaches translated code (the offset is learned into
// the hints file), or, with the interpreter off, the run stops with the
// fault.  Returns the next offset, or 0 with running cleared.
uint16_t zx_untranslated(guest_cpu* cpu, uint16_t target, uint16_t from, const zx_translation* t);
// The game's own record, defined by the generated dispatcher (stand-ins of
// translated code define it too, null when they know no entries): what a
// loaded state may resume at.
extern const zx_translation* const zx_program_translation;
uint16_t mus_untranslated(guest_cpu* cpu, uint16_t target, const zx_translation* t);

// ---- host call-outs ----------------------------------------------------------------

void video_pump(guest_cpu* cpu);
int video_should_skip_intro(void);
int session_has_pending(void);

void dos_int(guest_cpu* cpu, int number);
void ctvoice_call(guest_cpu* cpu);
uint8_t io_in8(guest_cpu* cpu, uint16_t port);
// 16-bit IN (IN AX, INSW): the low port first, then port + 1.
uint16_t io_in16(guest_cpu* cpu, uint16_t port);
void io_out8(guest_cpu* cpu, uint16_t port, uint8_t value);
void io_out16(guest_cpu* cpu, uint16_t port, uint16_t value);

void scene_on_level_enter(void);
void scene_on_level_exit(void);
void scene_on_gameplay_wait_enter(guest_cpu* cpu, int kind);
void scene_on_gameplay_wait_exit(void);
void scene_on_spawn_window(guest_cpu* cpu);
void scene_on_sprite_clear(void);
void scene_on_sprite_push(guest_cpu* cpu, int layer);
void scene_on_despawn_check(guest_cpu* cpu);

// ---- back-edge poll ---------------------------------------------------------------
// Placed on loop back-edges.  Outside the timer handler every 1024th pass
// pumps the host; returns nonzero when the run must stop (the chunk then
// returns 0 at once).
static inline int zx_poll(guest_cpu* cpu)
{
    if (cpu->in_irq) return 0;
    if ((++cpu->poll_count & 0x3FFu) != 0) return 0;
    video_pump(cpu);
    return cpu->running == 0;
}

// ---- helpers of generated chunks -------------------------------------------------
// Translated code keeps the low 16 bits of the guest registers in host locals
// (never above 0xFFFF); these work on those locals through pointers and
// inline away.

// Words and dwords at segment * 16 + offset as it is before the 20-bit wrap
// (below 0x10FFF0): one compare tells that no byte wraps; the rare rest goes
// through the wrapping accessors.
static inline uint32_t jk_rd16(const uint8_t* ram, uint32_t lin)
{
    if (lin < GUEST_ADDR_MASK) [[likely]] {
        uint16_t v;
        memcpy(&v, ram + lin, 2);
        return v;
    }
    return ram_rd16(ram, lin);
}

static inline void jk_wr16(uint8_t* ram, uint32_t lin, uint32_t v)
{
    if (lin < GUEST_ADDR_MASK) [[likely]] {
        const uint16_t w = (uint16_t)v;
        memcpy(ram + lin, &w, 2);
        return;
    }
    ram_wr16(ram, lin, v);
}

static inline uint32_t jk_rd32(const uint8_t* ram, uint32_t lin)
{
    if (lin <= GUEST_ADDR_MASK - 3) [[likely]] {
        uint32_t v;
        memcpy(&v, ram + lin, 4);
        return v;
    }
    return ram_rd32(ram, lin);
}

static inline void jk_wr32(uint8_t* ram, uint32_t lin, uint32_t v)
{
    if (lin <= GUEST_ADDR_MASK - 3) [[likely]] {
        memcpy(ram + lin, &v, 4);
        return;
    }
    ram_wr32(ram, lin, v);
}

static inline void jk_push16(uint8_t* ram, uint32_t ss, uint32_t* sp, uint32_t v)
{
    *sp = (*sp - 2u) & 0xFFFFu;
    jk_wr16(ram, (ss << 4) + *sp, v);
}

static inline uint32_t jk_pop16(const uint8_t* ram, uint32_t ss, uint32_t* sp)
{
    const uint32_t v = jk_rd16(ram, (ss << 4) + *sp);
    *sp = (*sp + 2u) & 0xFFFFu;
    return v;
}

static inline void jk_push32(uint8_t* ram, uint32_t ss, uint32_t* sp, uint32_t v)
{
    *sp = (*sp - 4u) & 0xFFFFu;
    jk_wr32(ram, (ss << 4) + *sp, v);
}

static inline uint32_t jk_pop32(const uint8_t* ram, uint32_t ss, uint32_t* sp)
{
    const uint32_t v = jk_rd32(ram, (ss << 4) + *sp);
    *sp = (*sp + 4u) & 0xFFFFu;
    return v;
}

// REP MOVSB/W/D on the 16-bit SI, DI and CX locals.  Whole blocks that wrap neither an
// offset nor the 20-bit address space and do not overlap forwards are moved
// at once; everything else goes element by element (each element read whole
// before it is written, so DI = SI + 1 replicates the first byte).
static inline void jk_rep_movs(uint8_t* ram, uint32_t size, uint32_t src_base, uint32_t* esi, uint32_t dst_base,
                               uint32_t* edi, uint32_t* ecx, uint32_t df)
{
    uint32_t n = *ecx;
    if (n == 0) return;
    uint32_t si = *esi, di = *edi;
    const uint32_t bytes = n * size;
    const uint32_t s = (src_base + si) & GUEST_ADDR_MASK, d = (dst_base + di) & GUEST_ADDR_MASK;
    if (!df && si + bytes <= 0x10000u && di + bytes <= 0x10000u && s + bytes <= 0x100000u && d + bytes <= 0x100000u &&
        (d + bytes <= s || s + bytes <= d || d < s)) {
        memmove(ram + d, ram + s, bytes);
        si += bytes;
        di += bytes;
    } else {
        const uint32_t step = df ? 0u - size : size;
        for (; n != 0; n--) {
            const uint32_t a = (src_base + si) & GUEST_ADDR_MASK, b = (dst_base + di) & GUEST_ADDR_MASK;
            if (size == 1) ram[b] = ram[a];
            else if (size == 2) ram_wr16(ram, b, ram_rd16(ram, a));
            else ram_wr32(ram, b, ram_rd32(ram, a));
            si = (si + step) & 0xFFFFu;
            di = (di + step) & 0xFFFFu;
        }
    }
    *esi = si & 0xFFFFu;
    *edi = di & 0xFFFFu;
    *ecx = 0;
}

// REP STOSB/W/D on the 16-bit DI and CX locals.
static inline void jk_rep_stos(uint8_t* ram, uint32_t size, uint32_t eax, uint32_t dst_base, uint32_t* edi,
                               uint32_t* ecx, uint32_t df)
{
    uint32_t n = *ecx;
    if (n == 0) return;
    uint32_t di = *edi;
    const uint32_t bytes = n * size;
    const uint32_t d = (dst_base + di) & GUEST_ADDR_MASK;
    if (!df && size == 1 && di + bytes <= 0x10000u && d + bytes <= 0x100000u) {
        memset(ram + d, (int)(eax & 0xFFu), bytes);
        di += bytes;
    } else {
        const uint32_t step = df ? 0u - size : size;
        for (; n != 0; n--) {
            const uint32_t b = (dst_base + di) & GUEST_ADDR_MASK;
            if (size == 1) ram[b] = (uint8_t)eax;
            else if (size == 2) ram_wr16(ram, b, eax);
            else ram_wr32(ram, b, eax);
            di = (di + step) & 0xFFFFu;
        }
    }
    *edi = di & 0xFFFFu;
    *ecx = 0;
}

// Optional trace of every translated block entry (JADEKITE_TRACE_BLOCKS).
#ifdef JADEKITE_TRACE_BLOCKS
void zx_trace_block(const guest_cpu* cpu, uint16_t offset);
#define JK_TRACE(offset) do { JK_SAVE(); zx_trace_block(cpu, offset); } while (0)
#else
#define JK_TRACE(offset) ((void)0)
#endif
