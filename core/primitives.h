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
// Width-generic forms (w = 8, 16 or 32 bits); the carry-in `ci` (0 or 1) makes
// ADD into ADC and SUB into SBB.  The fixed-width primitives below are these
// at one width.

static inline uint32_t alu_width_mask(int w) { return w == 32 ? 0xFFFFFFFFu : (1u << w) - 1u; }

static inline uint32_t alu_add(guest_cpu* cpu, uint32_t a, uint32_t b, uint32_t ci, int w)
{
    const uint32_t m = alu_width_mask(w);
    a &= m;
    b &= m;
    const uint64_t wide = (uint64_t)a + b + ci;
    const uint32_t r = (uint32_t)wide & m;
    flags_store_czso(cpu, (uint32_t)(wide >> w) & 1u, r == 0, (r >> (w - 1)) & 1u, (((a ^ r) & (b ^ r)) >> (w - 1)) & 1u);
    cpu->pf = flag_parity(r);
    return r;
}

static inline uint32_t alu_sub(guest_cpu* cpu, uint32_t a, uint32_t b, uint32_t ci, int w)
{
    const uint32_t m = alu_width_mask(w);
    a &= m;
    b &= m;
    const uint32_t r = (a - b - ci) & m;
    flags_store_czso(cpu, (uint64_t)a < (uint64_t)b + ci, r == 0, (r >> (w - 1)) & 1u, (((a ^ b) & (a ^ r)) >> (w - 1)) & 1u);
    cpu->pf = flag_parity(r);
    return r;
}

// AND, OR, XOR, TEST: the flags of a logical result.
static inline uint32_t alu_logic(guest_cpu* cpu, uint32_t r, int w)
{
    r &= alu_width_mask(w);
    flags_store_czso(cpu, 0, r == 0, (r >> (w - 1)) & 1u, 0);
    cpu->pf = flag_parity(r);
    return r;
}

static inline uint32_t alu_inc(guest_cpu* cpu, uint32_t a, int w)
{
    const uint32_t r = (a + 1u) & alu_width_mask(w);
    flags_store_zsop(cpu, r == 0, (r >> (w - 1)) & 1u, r == 1u << (w - 1), flag_parity(r));
    return r;
}

static inline uint32_t alu_dec(guest_cpu* cpu, uint32_t a, int w)
{
    a &= alu_width_mask(w);
    const uint32_t r = (a - 1u) & alu_width_mask(w);
    flags_store_zsop(cpu, r == 0, (r >> (w - 1)) & 1u, a == 1u << (w - 1), flag_parity(r));
    return r;
}

static inline uint32_t alu_neg(guest_cpu* cpu, uint32_t a, int w)
{
    a &= alu_width_mask(w);
    const uint32_t r = (0u - a) & alu_width_mask(w);
    flags_store_czso(cpu, a != 0, a == 0, (r >> (w - 1)) & 1u, a == 1u << (w - 1));
    cpu->pf = flag_parity(r);
    return r;
}

static inline uint16_t alu_add16(guest_cpu* cpu, uint32_t a, uint32_t b) { return (uint16_t)alu_add(cpu, a, b, 0, 16); }
static inline uint16_t alu_sub16(guest_cpu* cpu, uint32_t a, uint32_t b) { return (uint16_t)alu_sub(cpu, a, b, 0, 16); }
static inline uint8_t alu_sub8(guest_cpu* cpu, uint32_t a, uint32_t b) { return (uint8_t)alu_sub(cpu, a, b, 0, 8); }
static inline uint16_t alu_logic16(guest_cpu* cpu, uint32_t r) { return (uint16_t)alu_logic(cpu, r, 16); }
static inline uint16_t alu_and16(guest_cpu* cpu, uint32_t a, uint32_t b) { return alu_logic16(cpu, a & b); }
static inline uint16_t alu_or16(guest_cpu* cpu, uint32_t a, uint32_t b) { return alu_logic16(cpu, a | b); }
static inline uint16_t alu_xor16(guest_cpu* cpu, uint32_t a, uint32_t b) { return alu_logic16(cpu, a ^ b); }
static inline uint8_t alu_and8(guest_cpu* cpu, uint32_t a, uint32_t b) { return (uint8_t)alu_logic(cpu, a & b, 8); }
static inline uint16_t alu_inc16(guest_cpu* cpu, uint32_t a) { return (uint16_t)alu_inc(cpu, a, 16); }
static inline uint16_t alu_dec16(guest_cpu* cpu, uint32_t a) { return (uint16_t)alu_dec(cpu, a, 16); }
static inline uint16_t alu_neg16(guest_cpu* cpu, uint32_t a) { return (uint16_t)alu_neg(cpu, a, 16); }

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
