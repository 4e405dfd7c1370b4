// Stack, flag-setting arithmetic and string-move primitives of translated code.
//
// Flag conventions: PF from the low 8 bits of the result (1 = even count of
// ones), SF the top bit at the operand width, ZF result == 0, AF never kept.
// Add, subtract and negate set CF, ZF, SF, OF with one 32-bit store into the
// four adjacent flag bytes; INC and DEC store ZF, SF, OF, PF the same way and
// leave CF alone.
#pragma once

#include "core/guest.h"

static inline uint8_t flag_parity(uint32_t v) { return (uint8_t)!__builtin_parity(v & 0xFFu); }

// byte 0 = CF, byte 1 = ZF, byte 2 = SF, byte 3 = OF
static inline void flags_store_czso(guest_cpu* cpu, uint32_t c, uint32_t z, uint32_t s, uint32_t o)
{
    uint32_t packed = c | (z << 8) | (s << 16) | (o << 24);
    memcpy(&cpu->cf, &packed, 4);
}

// byte 0 = ZF, byte 1 = SF, byte 2 = OF, byte 3 = PF
static inline void flags_store_zsop(guest_cpu* cpu, uint32_t z, uint32_t s, uint32_t o, uint32_t p)
{
    uint32_t packed = z | (s << 8) | (o << 16) | (p << 24);
    memcpy(&cpu->zf, &packed, 4);
}

// ---- stack -----------------------------------------------------------------

static inline void push16(guest_cpu* cpu, uint32_t v)
{
    uint16_t sp = (uint16_t)(cpu->esp - 2);
    set_reg16(&cpu->esp, sp);
    ram_wr16(cpu->ram, guest_linear(cpu->ss, sp), v);
}

static inline uint16_t pop16(guest_cpu* cpu)
{
    uint16_t sp = (uint16_t)cpu->esp;
    uint16_t v = ram_rd16(cpu->ram, guest_linear(cpu->ss, sp));
    set_reg16(&cpu->esp, (uint16_t)(sp + 2));
    return v;
}

// ---- arithmetic ------------------------------------------------------------------

static inline uint16_t alu_add16(guest_cpu* cpu, uint32_t a, uint32_t b)
{
    a &= 0xFFFFu;
    b &= 0xFFFFu;
    uint32_t wide = a + b;
    uint32_t r = wide & 0xFFFFu;
    flags_store_czso(cpu, wide >> 16, r == 0, r >> 15, (((a ^ r) & (b ^ r)) >> 15) & 1u);
    cpu->pf = flag_parity(r);
    return (uint16_t)r;
}

static inline uint16_t alu_sub16(guest_cpu* cpu, uint32_t a, uint32_t b)
{
    a &= 0xFFFFu;
    b &= 0xFFFFu;
    uint32_t r = (a - b) & 0xFFFFu;
    flags_store_czso(cpu, a < b, a == b, r >> 15, (((a ^ b) & (a ^ r)) >> 15) & 1u);
    cpu->pf = flag_parity(r);
    return (uint16_t)r;
}

static inline uint8_t alu_sub8(guest_cpu* cpu, uint32_t a, uint32_t b)
{
    a &= 0xFFu;
    b &= 0xFFu;
    uint32_t r = (a - b) & 0xFFu;
    flags_store_czso(cpu, a < b, a == b, r >> 7, (((a ^ b) & (a ^ r)) >> 7) & 1u);
    cpu->pf = flag_parity(r);
    return (uint8_t)r;
}

static inline uint16_t alu_logic16(guest_cpu* cpu, uint32_t r)
{
    r &= 0xFFFFu;
    flags_store_czso(cpu, 0, r == 0, r >> 15, 0);
    cpu->pf = flag_parity(r);
    return (uint16_t)r;
}

static inline uint16_t alu_and16(guest_cpu* cpu, uint32_t a, uint32_t b) { return alu_logic16(cpu, a & b); }
static inline uint16_t alu_or16(guest_cpu* cpu, uint32_t a, uint32_t b) { return alu_logic16(cpu, a | b); }
static inline uint16_t alu_xor16(guest_cpu* cpu, uint32_t a, uint32_t b) { return alu_logic16(cpu, a ^ b); }

static inline uint8_t alu_and8(guest_cpu* cpu, uint32_t a, uint32_t b)
{
    uint32_t r = a & b & 0xFFu;
    flags_store_czso(cpu, 0, r == 0, r >> 7, 0);
    cpu->pf = flag_parity(r);
    return (uint8_t)r;
}

static inline uint16_t alu_inc16(guest_cpu* cpu, uint32_t a)
{
    uint32_t r = (a + 1u) & 0xFFFFu;
    flags_store_zsop(cpu, r == 0, r >> 15, r == 0x8000u, flag_parity(r));
    return (uint16_t)r;
}

static inline uint16_t alu_dec16(guest_cpu* cpu, uint32_t a)
{
    a &= 0xFFFFu;
    uint32_t r = (a - 1u) & 0xFFFFu;
    flags_store_zsop(cpu, r == 0, r >> 15, a == 0x8000u, flag_parity(r));
    return (uint16_t)r;
}

static inline uint16_t alu_neg16(guest_cpu* cpu, uint32_t a)
{
    a &= 0xFFFFu;
    uint32_t r = (0u - a) & 0xFFFFu;
    flags_store_czso(cpu, a != 0, a == 0, r >> 15, a == 0x8000u);
    cpu->pf = flag_parity(r);
    return (uint16_t)r;
}

// ---- strings -------------------------------------------------------------------

// MOVSB/MOVSW/MOVSD, optionally with REP.  Source src_seg:SI, destination
// ES:DI.  Each element is read whole before any byte of it is written, so an
// overlapping forward copy with DI = SI + 1 replicates the first byte.
// Returns the new SI when not repeating, 0 when repeating.
static inline uint16_t str_movs(guest_cpu* cpu, uint32_t src_seg, uint32_t size, int rep)
{
    uint8_t* ram = cpu->ram;
    const uint16_t step = (uint16_t)(cpu->df ? 0u - size : size);
    uint16_t si = (uint16_t)cpu->esi;
    uint16_t di = (uint16_t)cpu->edi;
    const uint32_t src_base = (src_seg & 0xFFFFu) * 16u;
    const uint32_t dst_base = (uint32_t)cpu->es * 16u;
    uint32_t count = rep ? (cpu->ecx & 0xFFFFu) : 1u;
    for (; count != 0; count--) {
        uint32_t s = (src_base + si) & GUEST_ADDR_MASK;
        uint32_t d = (dst_base + di) & GUEST_ADDR_MASK;
        if (size == 1) {
            ram[d] = ram[s];
        } else if (size == 2) {
            ram_wr16(ram, d, ram_rd16(ram, s));
        } else {
            ram_wr32(ram, d, ram_rd32(ram, s));
        }
        si = (uint16_t)(si + step);
        di = (uint16_t)(di + step);
    }
    set_reg16(&cpu->esi, si);
    set_reg16(&cpu->edi, di);
    if (!rep) return si;
    set_reg16(&cpu->ecx, 0);
    return 0;
}

// LODSW: AX = word at src_seg:SI, SI moves by 2 in the direction of DF.
static inline void str_lods(guest_cpu* cpu, uint32_t src_seg)
{
    uint16_t si = (uint16_t)cpu->esi;
    set_reg16(&cpu->eax, ram_rd16(cpu->ram, guest_linear(src_seg, si)));
    set_reg16(&cpu->esi, (uint16_t)(si + (cpu->df ? 0xFFFEu : 2u)));
}
