// Guest machine: the one register record and the flat guest memory.
//
// Every module that looks into the guest does so through guest_cpu and the
// addressing helpers here.  Addresses wrap at 20 bits; multi-byte values are
// little-endian and each byte address is wrapped on its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

enum : uint32_t {
    GUEST_RAM_SIZE = 0x110000u,  // 1 MiB + 64 KiB
    GUEST_ADDR_MASK = 0xFFFFFu,  // seg:off arithmetic wraps at 20 bits
    GUEST_REGIMAGE_SIZE = 72u,   // register block of a save-state file
};

struct guest_cpu {
    uint32_t eax, ecx, edx, ebx, esp, ebp, esi, edi;
    uint16_t es, cs, ss, ds, fs, gs;
    uint8_t cf, zf, sf, of;  // adjacent: one 32-bit store sets all four
    uint8_t pf, df, iflag;
    uint8_t running;
    uint8_t in_irq;
    uint16_t fault_target;
    uint16_t fault_from;
    uint32_t poll_count;
    uint32_t exit_code;
    uint8_t* ram;
};

static_assert(offsetof(guest_cpu, eax) == 0);
static_assert(offsetof(guest_cpu, ecx) == 4);
static_assert(offsetof(guest_cpu, edx) == 8);
static_assert(offsetof(guest_cpu, ebx) == 12);
static_assert(offsetof(guest_cpu, esp) == 16);
static_assert(offsetof(guest_cpu, ebp) == 20);
static_assert(offsetof(guest_cpu, esi) == 24);
static_assert(offsetof(guest_cpu, edi) == 28);
static_assert(offsetof(guest_cpu, es) == 32);
static_assert(offsetof(guest_cpu, cs) == 34);
static_assert(offsetof(guest_cpu, ss) == 36);
static_assert(offsetof(guest_cpu, ds) == 38);
static_assert(offsetof(guest_cpu, fs) == 40);
static_assert(offsetof(guest_cpu, gs) == 42);
static_assert(offsetof(guest_cpu, cf) == 44);
static_assert(offsetof(guest_cpu, zf) == offsetof(guest_cpu, cf) + 1);
static_assert(offsetof(guest_cpu, sf) == offsetof(guest_cpu, cf) + 2);
static_assert(offsetof(guest_cpu, of) == offsetof(guest_cpu, cf) + 3);
static_assert(offsetof(guest_cpu, pf) == 48);
static_assert(offsetof(guest_cpu, df) == 49);
static_assert(offsetof(guest_cpu, iflag) == 50);
static_assert(offsetof(guest_cpu, running) == 51);
static_assert(offsetof(guest_cpu, in_irq) == 52);
static_assert(offsetof(guest_cpu, fault_target) == 54);
static_assert(offsetof(guest_cpu, fault_from) == 56);
static_assert(offsetof(guest_cpu, poll_count) == 60);
static_assert(offsetof(guest_cpu, exit_code) == 64);
static_assert(offsetof(guest_cpu, ram) == 72);
static_assert(sizeof(uint32_t) == 4 && sizeof(uint16_t) == 2, "fixed widths");

// ---- register views --------------------------------------------------------
// A 16-bit write changes only the low half of the slot, an 8-bit write only
// its byte.

static inline uint16_t reg16(uint32_t r) { return (uint16_t)r; }
static inline void set_reg16(uint32_t* r, uint32_t v) { *r = (*r & 0xFFFF0000u) | (v & 0xFFFFu); }
static inline uint8_t reg8lo(uint32_t r) { return (uint8_t)r; }
static inline uint8_t reg8hi(uint32_t r) { return (uint8_t)(r >> 8); }
static inline void set_reg8lo(uint32_t* r, uint32_t v) { *r = (*r & 0xFFFFFF00u) | (v & 0xFFu); }
static inline void set_reg8hi(uint32_t* r, uint32_t v) { *r = (*r & 0xFFFF00FFu) | ((v & 0xFFu) << 8); }

// ---- addressing ------------------------------------------------------------

static inline uint32_t guest_linear(uint32_t seg, uint32_t off)
{
    return ((seg & 0xFFFFu) * 16u + (off & 0xFFFFu)) & GUEST_ADDR_MASK;
}

static inline uint8_t ram_rd8(const uint8_t* ram, uint32_t lin) { return ram[lin & GUEST_ADDR_MASK]; }
static inline void ram_wr8(uint8_t* ram, uint32_t lin, uint32_t v) { ram[lin & GUEST_ADDR_MASK] = (uint8_t)v; }

// The high byte of a word is found by incrementing the linear address (so a
// word at offset 0xFFFF takes its high byte from seg*16 + 0x10000).
static inline uint16_t ram_rd16(const uint8_t* ram, uint32_t lin)
{
    lin &= GUEST_ADDR_MASK;
    if (lin != GUEST_ADDR_MASK) {
        uint16_t v;
        memcpy(&v, ram + lin, 2);
        return v;
    }
    return (uint16_t)(ram[lin] | (ram[0] << 8));
}

static inline void ram_wr16(uint8_t* ram, uint32_t lin, uint32_t v)
{
    lin &= GUEST_ADDR_MASK;
    if (lin != GUEST_ADDR_MASK) {
        uint16_t w = (uint16_t)v;
        memcpy(ram + lin, &w, 2);
        return;
    }
    ram[lin] = (uint8_t)v;
    ram[0] = (uint8_t)(v >> 8);
}

static inline uint32_t ram_rd32(const uint8_t* ram, uint32_t lin)
{
    lin &= GUEST_ADDR_MASK;
    if (lin <= GUEST_ADDR_MASK - 3) {
        uint32_t v;
        memcpy(&v, ram + lin, 4);
        return v;
    }
    uint32_t v = 0;
    for (uint32_t i = 0; i < 4; i++) v |= (uint32_t)ram[(lin + i) & GUEST_ADDR_MASK] << (8 * i);
    return v;
}

static inline void ram_wr32(uint8_t* ram, uint32_t lin, uint32_t v)
{
    lin &= GUEST_ADDR_MASK;
    if (lin <= GUEST_ADDR_MASK - 3) {
        memcpy(ram + lin, &v, 4);
        return;
    }
    for (uint32_t i = 0; i < 4; i++) ram[(lin + i) & GUEST_ADDR_MASK] = (uint8_t)(v >> (8 * i));
}

static inline uint8_t guest_rd8(const guest_cpu* cpu, uint32_t seg, uint32_t off) { return ram_rd8(cpu->ram, guest_linear(seg, off)); }
static inline uint16_t guest_rd16(const guest_cpu* cpu, uint32_t seg, uint32_t off) { return ram_rd16(cpu->ram, guest_linear(seg, off)); }
static inline uint32_t guest_rd32(const guest_cpu* cpu, uint32_t seg, uint32_t off) { return ram_rd32(cpu->ram, guest_linear(seg, off)); }
static inline void guest_wr8(guest_cpu* cpu, uint32_t seg, uint32_t off, uint32_t v) { ram_wr8(cpu->ram, guest_linear(seg, off), v); }
static inline void guest_wr16(guest_cpu* cpu, uint32_t seg, uint32_t off, uint32_t v) { ram_wr16(cpu->ram, guest_linear(seg, off), v); }
static inline void guest_wr32(guest_cpu* cpu, uint32_t seg, uint32_t off, uint32_t v) { ram_wr32(cpu->ram, guest_linear(seg, off), v); }

// ---- FLAGS image -------------------------------------------------------------
// Bit 0 CF, 1 always set, 2 PF, 6 ZF, 7 SF, 9 IF, 10 DF, 11 OF; the rest 0.

static inline uint16_t guest_pack_flags(const guest_cpu* cpu)
{
    return (uint16_t)(cpu->cf | 0x0002u | (cpu->pf << 2) | (cpu->zf << 6) | (cpu->sf << 7) |
                      (cpu->iflag << 9) | (cpu->df << 10) | (cpu->of << 11));
}

static inline void guest_unpack_flags(guest_cpu* cpu, uint32_t image)
{
    cpu->cf = (uint8_t)(image & 1u);
    cpu->pf = (uint8_t)((image >> 2) & 1u);
    cpu->zf = (uint8_t)((image >> 6) & 1u);
    cpu->sf = (uint8_t)((image >> 7) & 1u);
    cpu->iflag = (uint8_t)((image >> 9) & 1u);
    cpu->df = (uint8_t)((image >> 10) & 1u);
    cpu->of = (uint8_t)((image >> 11) & 1u);
}

// ---- register image (save states) ----------------------------------------------

// Writes the 72-byte register block; resume_ip/resume_from are the offsets the
// execution loop dispatches next.
void guest_save_regs(const guest_cpu* cpu, uint16_t resume_ip, uint16_t resume_from, uint8_t out[GUEST_REGIMAGE_SIZE]);
// Restores every field of the block (ram is kept) and hands back the offsets.
void guest_load_regs(guest_cpu* cpu, const uint8_t in[GUEST_REGIMAGE_SIZE], uint16_t* resume_ip, uint16_t* resume_from);
