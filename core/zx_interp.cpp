// Interpreter for guest code that has no translation.
//
// Parts a reader can follow on their own:
//
//   decode()      one instruction at CS:IP into an insn record: prefixes,
//                 opcode, ModRM and its effective-address parts, immediates.
//                 What to decode after the opcode comes from k_ops, the table
//                 of every opcode: its semantics, its operand layout and its
//                 immediate.  choose_form() then says how it is run.
//   fetch()       decode() through a cache of decoded instructions by linear
//                 address, each kept with its bytes: an entry serves only
//                 while guest memory still holds them (rewritten code is
//                 decoded again).
//   forms         the commonest instructions (ALU, TEST, MOV, INC/DEC,
//                 PUSH/POP, shifts, jumps, LOOP, CALL/RET, single string
//                 moves) have forms whose operands are worked out when they
//                 are decoded; the run loop runs them itself, with the
//                 arithmetic compiled in, and apart for 16-bit operands.
//   execute()     everything else: one switch over the semantics of the
//                 table.
//
// The arithmetic is the primitives' (core/primitives.h), the block moves the
// contract's; flags follow the rules of translated code (Part of the contract
// header and primitives).  The one addition is AF, which is kept exactly here
// (translated code works it out only next to the BCD adjusts that read it):
// it lives in a local of the run and never reaches the guest record or the
// FLAGS image.
//
// The guest record is copied into a local at the start and written back
// before every host call and when the run ends, so that stores to guest
// memory need not be assumed to change registers.
#include "core/zx_interp.h"
#include "core/zx_callouts.h"

#include <bit>
#include <cstddef>
#include <cstring>

namespace {

// ---- the opcode table ------------------------------------------------------------------

enum sem : uint8_t {
    S_BAD,        // invalid here: the run stops with the fault report
    S_ALU,        // ADD OR ADC SBB AND SUB XOR CMP (arg: which, or the ModRM reg field for groups)
    S_MOV, S_TEST, S_XCHG, S_LEA, S_MOVZX, S_MOVSX,
    S_INC, S_DEC,
    S_PUSH, S_POP, S_PUSH_SEG, S_POP_SEG, S_MOV_FROM_SEG, S_MOV_TO_SEG, S_LOAD_FAR,
    S_PUSHA, S_POPA, S_PUSHF, S_POPF, S_ENTER, S_LEAVE,
    S_JCC, S_JMP, S_JMP_FAR, S_CALL, S_CALL_FAR, S_RET, S_RETF, S_IRET, S_LOOP, S_JCXZ,
    S_GRP1, S_GRP2, S_GRP3, S_GRP4, S_GRP5, S_GRP8,
    S_BT, S_BSF, S_BSR, S_SHLD, S_SHRD, S_IMUL2, S_IMUL3, S_SETCC, S_CMOV,
    S_NOP, S_HLT, S_INT, S_INT3, S_INTO, S_IN, S_OUT, S_STRING,
    S_CBW, S_CWD, S_FLAG, S_LAHF, S_SAHF, S_BOUND, S_XLAT,
    S_DAA, S_DAS, S_AAA, S_AAS, S_AAM, S_AAD, S_SALC_UNUSED,
};

// Where the two operands of the generic forms are: destination first.
enum layout : uint8_t {
    L_NONE,
    L_EG,  // ModRM r/m, ModRM reg
    L_GE,  // ModRM reg, ModRM r/m
    L_AI,  // accumulator, immediate
    L_EI,  // ModRM r/m, immediate
    L_E,   // ModRM r/m only
    L_Z,   // register in the low three bits of the opcode (with the immediate, if any)
};

// The immediate that follows the opcode (and ModRM).
enum imm_kind : uint8_t {
    I_NONE,
    I_8,      // one byte, zero-extended
    I_8S,     // one byte, sign-extended to the operand width
    I_V,      // the operand width: 1, 2 or 4 bytes
    I_16,     // two bytes
    I_REL8,   // signed byte displacement of a jump
    I_RELV,   // 16- or 32-bit displacement of a jump
    I_PTR,    // offset of the operand width, then a 16-bit segment
    I_ENTER,  // 16-bit frame size, then an 8-bit level
    I_MOFFS,  // an offset of the address width
};

// String instructions (arg of S_STRING).
enum str_kind : uint8_t { STR_MOVS, STR_CMPS, STR_STOS, STR_LODS, STR_SCAS, STR_INS, STR_OUTS };

// Flag instructions (arg of S_FLAG).
enum flag_kind : uint8_t { FL_CMC, FL_CLC, FL_STC, FL_CLI, FL_STI, FL_CLD, FL_STD };

struct op_desc {
    uint8_t sem;
    uint8_t lay;
    uint8_t imm;
    uint8_t modrm;  // a ModRM byte follows the opcode
    uint8_t byte;   // operates on bytes
    uint8_t arg;
};

struct op_table {
    op_desc d[512];  // one-byte opcodes, then 0x100 + the byte after 0F
};

constexpr op_desc row(sem s, layout l = L_NONE, imm_kind i = I_NONE, int modrm = 0, int byte = 0, int arg = 0)
{
    return op_desc{(uint8_t)s, (uint8_t)l, (uint8_t)i, (uint8_t)modrm, (uint8_t)byte, (uint8_t)arg};
}

constexpr op_table build_ops(void)
{
    op_table t{};
    op_desc* o = t.d;
    // 00-3F: the eight ALU operations in six forms each; segment pushes,
    // pops and BCD adjusts in the gaps (prefixes are taken by the decoder).
    for (int k = 0; k < 8; k++) {
        const int b = k * 8;
        o[b + 0] = row(S_ALU, L_EG, I_NONE, 1, 1, k);
        o[b + 1] = row(S_ALU, L_EG, I_NONE, 1, 0, k);
        o[b + 2] = row(S_ALU, L_GE, I_NONE, 1, 1, k);
        o[b + 3] = row(S_ALU, L_GE, I_NONE, 1, 0, k);
        o[b + 4] = row(S_ALU, L_AI, I_V, 0, 1, k);
        o[b + 5] = row(S_ALU, L_AI, I_V, 0, 0, k);
    }
    o[0x06] = row(S_PUSH_SEG, L_NONE, I_NONE, 0, 0, 0);
    o[0x07] = row(S_POP_SEG, L_NONE, I_NONE, 0, 0, 0);
    o[0x0E] = row(S_PUSH_SEG, L_NONE, I_NONE, 0, 0, 1);
    o[0x16] = row(S_PUSH_SEG, L_NONE, I_NONE, 0, 0, 2);
    o[0x17] = row(S_POP_SEG, L_NONE, I_NONE, 0, 0, 2);
    o[0x1E] = row(S_PUSH_SEG, L_NONE, I_NONE, 0, 0, 3);
    o[0x1F] = row(S_POP_SEG, L_NONE, I_NONE, 0, 0, 3);
    o[0x27] = row(S_DAA);
    o[0x2F] = row(S_DAS);
    o[0x37] = row(S_AAA);
    o[0x3F] = row(S_AAS);
    for (int r = 0; r < 8; r++) {
        o[0x40 + r] = row(S_INC, L_Z);
        o[0x48 + r] = row(S_DEC, L_Z);
        o[0x50 + r] = row(S_PUSH, L_Z);
        o[0x58 + r] = row(S_POP, L_Z);
        o[0x90 + r] = row(S_XCHG, L_Z);  // 90 is NOP (XCHG AX, AX)
        o[0xB0 + r] = row(S_MOV, L_Z, I_V, 0, 1);
        o[0xB8 + r] = row(S_MOV, L_Z, I_V, 0, 0);
    }
    o[0x60] = row(S_PUSHA);
    o[0x61] = row(S_POPA);
    o[0x62] = row(S_BOUND, L_GE, I_NONE, 1);
    o[0x68] = row(S_PUSH, L_NONE, I_V);
    o[0x69] = row(S_IMUL3, L_GE, I_V, 1);
    o[0x6A] = row(S_PUSH, L_NONE, I_8S);
    o[0x6B] = row(S_IMUL3, L_GE, I_8S, 1);
    o[0x6C] = row(S_STRING, L_NONE, I_NONE, 0, 1, STR_INS);
    o[0x6D] = row(S_STRING, L_NONE, I_NONE, 0, 0, STR_INS);
    o[0x6E] = row(S_STRING, L_NONE, I_NONE, 0, 1, STR_OUTS);
    o[0x6F] = row(S_STRING, L_NONE, I_NONE, 0, 0, STR_OUTS);
    for (int c = 0; c < 16; c++) o[0x70 + c] = row(S_JCC, L_NONE, I_REL8, 0, 0, c);
    o[0x80] = row(S_GRP1, L_EI, I_V, 1, 1);
    o[0x81] = row(S_GRP1, L_EI, I_V, 1, 0);
    o[0x82] = row(S_GRP1, L_EI, I_V, 1, 1);
    o[0x83] = row(S_GRP1, L_EI, I_8S, 1, 0);
    o[0x84] = row(S_TEST, L_EG, I_NONE, 1, 1);
    o[0x85] = row(S_TEST, L_EG, I_NONE, 1, 0);
    o[0x86] = row(S_XCHG, L_EG, I_NONE, 1, 1);
    o[0x87] = row(S_XCHG, L_EG, I_NONE, 1, 0);
    o[0x88] = row(S_MOV, L_EG, I_NONE, 1, 1);
    o[0x89] = row(S_MOV, L_EG, I_NONE, 1, 0);
    o[0x8A] = row(S_MOV, L_GE, I_NONE, 1, 1);
    o[0x8B] = row(S_MOV, L_GE, I_NONE, 1, 0);
    o[0x8C] = row(S_MOV_FROM_SEG, L_E, I_NONE, 1);
    o[0x8D] = row(S_LEA, L_GE, I_NONE, 1);
    o[0x8E] = row(S_MOV_TO_SEG, L_E, I_NONE, 1);
    o[0x8F] = row(S_POP, L_E, I_NONE, 1);
    o[0x98] = row(S_CBW);
    o[0x99] = row(S_CWD);
    o[0x9A] = row(S_CALL_FAR, L_NONE, I_PTR);
    o[0x9B] = row(S_NOP);  // FWAIT
    o[0x9C] = row(S_PUSHF);
    o[0x9D] = row(S_POPF);
    o[0x9E] = row(S_SAHF);
    o[0x9F] = row(S_LAHF);
    o[0xA0] = row(S_MOV, L_AI, I_MOFFS, 0, 1, 0);  // arg 0: accumulator <- memory
    o[0xA1] = row(S_MOV, L_AI, I_MOFFS, 0, 0, 0);
    o[0xA2] = row(S_MOV, L_AI, I_MOFFS, 0, 1, 1);  // arg 1: memory <- accumulator
    o[0xA3] = row(S_MOV, L_AI, I_MOFFS, 0, 0, 1);
    o[0xA4] = row(S_STRING, L_NONE, I_NONE, 0, 1, STR_MOVS);
    o[0xA5] = row(S_STRING, L_NONE, I_NONE, 0, 0, STR_MOVS);
    o[0xA6] = row(S_STRING, L_NONE, I_NONE, 0, 1, STR_CMPS);
    o[0xA7] = row(S_STRING, L_NONE, I_NONE, 0, 0, STR_CMPS);
    o[0xA8] = row(S_TEST, L_AI, I_V, 0, 1);
    o[0xA9] = row(S_TEST, L_AI, I_V, 0, 0);
    o[0xAA] = row(S_STRING, L_NONE, I_NONE, 0, 1, STR_STOS);
    o[0xAB] = row(S_STRING, L_NONE, I_NONE, 0, 0, STR_STOS);
    o[0xAC] = row(S_STRING, L_NONE, I_NONE, 0, 1, STR_LODS);
    o[0xAD] = row(S_STRING, L_NONE, I_NONE, 0, 0, STR_LODS);
    o[0xAE] = row(S_STRING, L_NONE, I_NONE, 0, 1, STR_SCAS);
    o[0xAF] = row(S_STRING, L_NONE, I_NONE, 0, 0, STR_SCAS);
    o[0xC0] = row(S_GRP2, L_E, I_8, 1, 1);
    o[0xC1] = row(S_GRP2, L_E, I_8, 1, 0);
    o[0xC2] = row(S_RET, L_NONE, I_16);
    o[0xC3] = row(S_RET);
    o[0xC4] = row(S_LOAD_FAR, L_GE, I_NONE, 1, 0, 0);  // LES
    o[0xC5] = row(S_LOAD_FAR, L_GE, I_NONE, 1, 0, 3);  // LDS
    o[0xC6] = row(S_MOV, L_EI, I_V, 1, 1);
    o[0xC7] = row(S_MOV, L_EI, I_V, 1, 0);
    o[0xC8] = row(S_ENTER, L_NONE, I_ENTER);
    o[0xC9] = row(S_LEAVE);
    o[0xCA] = row(S_RETF, L_NONE, I_16);
    o[0xCB] = row(S_RETF);
    o[0xCC] = row(S_INT3);
    o[0xCD] = row(S_INT, L_NONE, I_8);
    o[0xCE] = row(S_INTO);
    o[0xCF] = row(S_IRET);
    o[0xD0] = row(S_GRP2, L_E, I_NONE, 1, 1, 1);  // arg 1: count 1
    o[0xD1] = row(S_GRP2, L_E, I_NONE, 1, 0, 1);
    o[0xD2] = row(S_GRP2, L_E, I_NONE, 1, 1, 2);  // arg 2: count CL
    o[0xD3] = row(S_GRP2, L_E, I_NONE, 1, 0, 2);
    o[0xD4] = row(S_AAM, L_NONE, I_8);
    o[0xD5] = row(S_AAD, L_NONE, I_8);
    o[0xD7] = row(S_XLAT);
    // D8-DF: coprocessor escapes.  This is a PC without one: they do nothing
    // and store nothing (a probe's FNSTSW or FNSTCW leaves memory as it was).
    for (int b = 0xD8; b <= 0xDF; b++) o[b] = row(S_NOP, L_NONE, I_NONE, 1);
    o[0xE0] = row(S_LOOP, L_NONE, I_REL8, 0, 0, 1);  // LOOPNE
    o[0xE1] = row(S_LOOP, L_NONE, I_REL8, 0, 0, 2);  // LOOPE
    o[0xE2] = row(S_LOOP, L_NONE, I_REL8, 0, 0, 0);
    o[0xE3] = row(S_JCXZ, L_NONE, I_REL8);
    o[0xE4] = row(S_IN, L_NONE, I_8, 0, 1);
    o[0xE5] = row(S_IN, L_NONE, I_8, 0, 0);
    o[0xE6] = row(S_OUT, L_NONE, I_8, 0, 1);
    o[0xE7] = row(S_OUT, L_NONE, I_8, 0, 0);
    o[0xE8] = row(S_CALL, L_NONE, I_RELV);
    o[0xE9] = row(S_JMP, L_NONE, I_RELV);
    o[0xEA] = row(S_JMP_FAR, L_NONE, I_PTR);
    o[0xEB] = row(S_JMP, L_NONE, I_REL8);
    o[0xEC] = row(S_IN, L_NONE, I_NONE, 0, 1, 1);  // arg 1: port DX
    o[0xED] = row(S_IN, L_NONE, I_NONE, 0, 0, 1);
    o[0xEE] = row(S_OUT, L_NONE, I_NONE, 0, 1, 1);
    o[0xEF] = row(S_OUT, L_NONE, I_NONE, 0, 0, 1);
    o[0xF4] = row(S_HLT);
    o[0xF5] = row(S_FLAG, L_NONE, I_NONE, 0, 0, FL_CMC);
    o[0xF6] = row(S_GRP3, L_E, I_NONE, 1, 1);  // TEST takes an immediate: read by the decoder
    o[0xF7] = row(S_GRP3, L_E, I_NONE, 1, 0);
    o[0xF8] = row(S_FLAG, L_NONE, I_NONE, 0, 0, FL_CLC);
    o[0xF9] = row(S_FLAG, L_NONE, I_NONE, 0, 0, FL_STC);
    o[0xFA] = row(S_FLAG, L_NONE, I_NONE, 0, 0, FL_CLI);
    o[0xFB] = row(S_FLAG, L_NONE, I_NONE, 0, 0, FL_STI);
    o[0xFC] = row(S_FLAG, L_NONE, I_NONE, 0, 0, FL_CLD);
    o[0xFD] = row(S_FLAG, L_NONE, I_NONE, 0, 0, FL_STD);
    o[0xFE] = row(S_GRP4, L_E, I_NONE, 1, 1);
    o[0xFF] = row(S_GRP5, L_E, I_NONE, 1, 0);

    // Two-byte opcodes (0F xx).
    op_desc* x = t.d + 0x100;
    x[0x1F] = row(S_NOP, L_E, I_NONE, 1);
    for (int c = 0; c < 16; c++) {
        x[0x40 + c] = row(S_CMOV, L_GE, I_NONE, 1, 0, c);
        x[0x80 + c] = row(S_JCC, L_NONE, I_RELV, 0, 0, c);
        x[0x90 + c] = row(S_SETCC, L_E, I_NONE, 1, 1, c);
    }
    x[0xA0] = row(S_PUSH_SEG, L_NONE, I_NONE, 0, 0, 4);
    x[0xA1] = row(S_POP_SEG, L_NONE, I_NONE, 0, 0, 4);
    x[0xA3] = row(S_BT, L_EG, I_NONE, 1, 0, 0);
    x[0xA4] = row(S_SHLD, L_EG, I_8, 1);
    x[0xA5] = row(S_SHLD, L_EG, I_NONE, 1, 0, 1);  // arg 1: count CL
    x[0xA8] = row(S_PUSH_SEG, L_NONE, I_NONE, 0, 0, 5);
    x[0xA9] = row(S_POP_SEG, L_NONE, I_NONE, 0, 0, 5);
    x[0xAB] = row(S_BT, L_EG, I_NONE, 1, 0, 1);
    x[0xAC] = row(S_SHRD, L_EG, I_8, 1);
    x[0xAD] = row(S_SHRD, L_EG, I_NONE, 1, 0, 1);
    x[0xAF] = row(S_IMUL2, L_GE, I_NONE, 1);
    x[0xB2] = row(S_LOAD_FAR, L_GE, I_NONE, 1, 0, 2);  // LSS
    x[0xB3] = row(S_BT, L_EG, I_NONE, 1, 0, 2);
    x[0xB4] = row(S_LOAD_FAR, L_GE, I_NONE, 1, 0, 4);  // LFS
    x[0xB5] = row(S_LOAD_FAR, L_GE, I_NONE, 1, 0, 5);  // LGS
    x[0xB6] = row(S_MOVZX, L_GE, I_NONE, 1, 1);
    x[0xB7] = row(S_MOVZX, L_GE, I_NONE, 1, 0);
    x[0xBA] = row(S_GRP8, L_E, I_8, 1);
    x[0xBB] = row(S_BT, L_EG, I_NONE, 1, 0, 3);
    x[0xBC] = row(S_BSF, L_GE, I_NONE, 1);
    x[0xBD] = row(S_BSR, L_GE, I_NONE, 1);
    x[0xBE] = row(S_MOVSX, L_GE, I_NONE, 1, 1);
    x[0xBF] = row(S_MOVSX, L_GE, I_NONE, 1, 0);
    return t;
}

constexpr op_table k_ops = build_ops();

// ---- decoding ----------------------------------------------------------------------------

enum : uint8_t { SEG_ES, SEG_CS, SEG_SS, SEG_DS, SEG_FS, SEG_GS, SEG_NONE = 7, REG_NONE = 8 };

// A general register at some width, as the byte offset of its part in the
// guest record (the host is little-endian like the guest: AH is the byte
// after AL, AX the low half of EAX).
typedef uint8_t reg_ref;
static_assert(std::endian::native == std::endian::little, "registers are read by their parts");

inline reg_ref reg_at(int n, int w) { return w == 8 && n >= 4 ? (reg_ref)(4 * (n - 4) + 1) : (reg_ref)(4 * n); }

struct insn {
    const op_desc* d;
    uint16_t op;      // opcode byte, or 0x100 + the byte after 0F
    uint8_t len;
    uint8_t w;        // operand width in bits: 8, 16 or 32
    uint8_t osize;    // operand-size attribute: 16 or 32
    uint8_t a32;      // 32-bit addressing
    uint8_t rep;      // 0, 0xF2 or 0xF3
    uint8_t seg;      // segment override, or SEG_NONE
    uint8_t mod, reg, rm;
    uint8_t base, index, scale;  // effective-address registers (0 when absent: see the masks)
    uint8_t ea_seg;   // segment of the memory operand
    uint32_t base_mask, index_mask;  // all ones when the register takes part, else 0
    uint32_t disp;
    uint32_t imm, imm2;
    // How the dispatcher runs it (see choose_form): the form, and for the
    // common forms their operands worked out once.
    uint8_t form;
    uint8_t k;        // ALU operation, condition or group-2 kind of the form
    reg_ref rd, rs;   // register destination and source of the form
};

struct fetcher {
    const uint8_t* ram;
    uint32_t base;  // CS * 16
    uint16_t at;
    int n;          // bytes taken so far
    uint32_t u8(void)
    {
        n++;
        return ram[(base + at++) & GUEST_ADDR_MASK];
    }
    uint32_t u16(void)
    {
        const uint32_t lo = u8();
        return lo | (u8() << 8);
    }
    uint32_t u32(void)
    {
        const uint32_t lo = u16();
        return lo | (u16() << 16);
    }
    uint32_t sized(int bits) { return bits == 8 ? u8() : bits == 16 ? u16() : u32(); }
};

uint32_t sign_extend(uint32_t v, int from_bits)
{
    return from_bits == 32 ? v : (uint32_t)((int32_t)(v << (32 - from_bits)) >> (32 - from_bits));
}

// An absent base or index becomes register 0 with a zero mask, so that the
// effective address is one sum with no tests.
void no_absent_registers(insn* in)
{
    in->base_mask = in->base == REG_NONE ? 0u : ~0u;
    in->index_mask = in->index == REG_NONE ? 0u : ~0u;
    if (in->base == REG_NONE) in->base = 0;
    if (in->index == REG_NONE) in->index = 0;
}

// The ModRM byte and what follows it: the effective address as base, index,
// scale and displacement, and the default segment (SS for BP/EBP/ESP bases).
void decode_modrm(fetcher* f, insn* in)
{
    const uint32_t m = f->u8();
    in->mod = (uint8_t)(m >> 6);
    in->reg = (uint8_t)((m >> 3) & 7);
    in->rm = (uint8_t)(m & 7);
    in->base = in->index = REG_NONE;
    in->scale = 0;
    in->disp = 0;
    if (in->mod == 3) return;
    uint8_t seg = SEG_DS;
    if (!in->a32) {
        static const uint8_t bases[8] = {3, 3, 5, 5, 6, 7, 5, 3};     // BX BX BP BP SI DI BP BX
        static const uint8_t indexes[8] = {6, 7, 6, 7, REG_NONE, REG_NONE, REG_NONE, REG_NONE};
        if (in->mod == 0 && in->rm == 6) {
            in->disp = f->u16();
        } else {
            in->base = bases[in->rm];
            in->index = indexes[in->rm];
            if (in->base == 5) seg = SEG_SS;
            if (in->mod == 1) in->disp = sign_extend(f->u8(), 8) & 0xFFFFu;
            if (in->mod == 2) in->disp = f->u16();
        }
    } else {
        uint32_t b = in->rm;
        if (b == 4) {
            const uint32_t sib = f->u8();
            in->scale = (uint8_t)(sib >> 6);
            const uint32_t idx = (sib >> 3) & 7;
            in->index = idx == 4 ? (uint8_t)REG_NONE : (uint8_t)idx;
            b = sib & 7;
            if (b == 5 && in->mod == 0) {
                in->disp = f->u32();
                b = REG_NONE;
            }
        } else if (b == 5 && in->mod == 0) {
            in->disp = f->u32();
            b = REG_NONE;
        }
        in->base = (uint8_t)b;
        if (b == 4 || b == 5) seg = SEG_SS;
        if (in->mod == 1) in->disp = sign_extend(f->u8(), 8);
        if (in->mod == 2) in->disp = f->u32();
    }
    in->ea_seg = in->seg != SEG_NONE ? in->seg : seg;
    no_absent_registers(in);
}

// ---- forms: how the dispatcher runs an instruction ---------------------------------------------
//
// The commonest instructions have forms of their own, whose operands are
// worked out once, when they are decoded: registers as reg_refs, memory
// through the effective address.  A form only says where the operands are;
// what is done with them is the table's semantics, through the same helpers
// as the general switch, which runs everything else.
enum form : uint8_t {
    F_GENERAL,
    F_ALU_RR,   // ADD .. CMP (k) of register rd and register rs
    F_ALU_RM,   // ... of register rd and memory
    F_ALU_MR,   // ... of memory and register rs
    F_ALU_RI,   // ... of register rd and the immediate
    F_ALU_MI,   // ... of memory and the immediate
    F_TEST_RR, F_TEST_RI,
    F_MOV_RR, F_MOV_RM, F_MOV_MR, F_MOV_RI, F_MOV_MI,
    F_INC_R, F_DEC_R,
    F_PUSH_R, F_POP_R,
    F_SHIFT,    // group 2 (k: kind) by 1 or by the immediate (imm: the count)
    F_JCC,      // condition k
    F_JMP, F_LOOP, F_CALL, F_RET,
    F_MOVE_STRING,  // MOVS, STOS or LODS (k) once, with 16-bit addresses
};

void choose_form(insn* in)
{
    const op_desc& d = *in->d;
    const int w = in->w;
    const bool mem = in->mod != 3;
    in->form = F_GENERAL;
    in->k = d.arg;
    in->rd = reg_at(in->rm, w);  // r/m first, as in the EG layout
    in->rs = reg_at(in->reg, w);
    const reg_ref acc = reg_at(0, w), low3 = reg_at(in->op & 7, w);
    const bool ge = d.lay == L_GE;
    if (ge) {
        in->rd = reg_at(in->reg, w);
        in->rs = reg_at(in->rm, w);
    }
    switch (d.sem) {
    case S_ALU:
        if (d.lay == L_AI) {
            in->rd = acc;
            in->form = F_ALU_RI;
        } else {
            in->form = !mem ? F_ALU_RR : ge ? F_ALU_RM : F_ALU_MR;
        }
        break;
    case S_GRP1:
        in->k = in->reg;
        in->form = mem ? F_ALU_MI : F_ALU_RI;
        break;
    case S_TEST:
        if (d.lay == L_AI) {
            in->rd = acc;
            in->form = F_TEST_RI;
        } else if (!mem) {
            in->form = F_TEST_RR;
        }
        break;
    case S_MOV:
        if (d.imm == I_MOFFS) {
            in->rd = in->rs = acc;
            in->form = d.arg == 0 ? F_MOV_RM : F_MOV_MR;
        } else if (d.lay == L_Z) {
            in->rd = low3;
            in->form = F_MOV_RI;
        } else if (d.lay == L_EI) {
            if (in->reg == 0) in->form = mem ? F_MOV_MI : F_MOV_RI;
        } else {
            in->form = !mem ? F_MOV_RR : ge ? F_MOV_RM : F_MOV_MR;
        }
        break;
    case S_INC: case S_DEC:
        in->rd = low3;
        in->form = d.sem == S_INC ? F_INC_R : F_DEC_R;
        break;
    case S_GRP4: case S_GRP5:
        if (!mem && in->reg < 2) in->form = in->reg == 0 ? F_INC_R : F_DEC_R;
        break;
    case S_PUSH:
        if (d.lay == L_Z) {
            in->rs = low3;
            in->form = F_PUSH_R;
        }
        break;
    case S_POP:
        if (d.lay == L_Z) {
            in->rd = low3;
            in->form = F_POP_R;
        }
        break;
    case S_GRP2:
        if (d.arg == 2) break;  // count in CL
        if (d.arg == 1) in->imm = 1;
        in->k = in->reg;
        in->form = F_SHIFT;
        break;
    case S_JCC: in->form = F_JCC; break;
    case S_JMP: in->form = F_JMP; break;
    case S_LOOP:
        if (!in->a32) in->form = F_LOOP;
        break;
    case S_CALL: in->form = F_CALL; break;
    case S_RET: in->form = F_RET; break;
    case S_STRING:
        if (!in->rep && !in->a32 && (d.arg == STR_MOVS || d.arg == STR_STOS || d.arg == STR_LODS)) in->form = F_MOVE_STRING;
        break;
    default: break;
    }
}

// Decodes the instruction at cs:ip.  Returns 0 for bytes that are no
// instruction this machine runs.
int decode(const uint8_t* ram, uint32_t cs, uint16_t ip, insn* in)
{
    fetcher f{ram, cs * 16u, ip, 0};
    in->seg = SEG_NONE;
    in->rep = 0;
    in->a32 = 0;
    in->osize = 16;
    uint32_t b;
    for (;;) {
        b = f.u8();
        if (f.n > 15) return 0;
        switch (b) {
        case 0x26: in->seg = SEG_ES; continue;
        case 0x2E: in->seg = SEG_CS; continue;
        case 0x36: in->seg = SEG_SS; continue;
        case 0x3E: in->seg = SEG_DS; continue;
        case 0x64: in->seg = SEG_FS; continue;
        case 0x65: in->seg = SEG_GS; continue;
        case 0x66: in->osize = 32; continue;
        case 0x67: in->a32 = 1; continue;
        case 0xF0: continue;  // LOCK: nothing to do on one processor
        case 0xF2: case 0xF3: in->rep = (uint8_t)b; continue;
        default: break;
        }
        break;
    }
    if (b == 0x0F) b = 0x100 | f.u8();
    in->op = (uint16_t)b;
    in->d = &k_ops.d[b];
    const op_desc& d = *in->d;
    if (d.sem == S_BAD) return 0;
    in->w = d.byte ? 8 : in->osize;
    in->ea_seg = in->seg != SEG_NONE ? in->seg : (uint8_t)SEG_DS;
    in->mod = 3;
    in->reg = in->rm = 0;
    if (d.modrm) decode_modrm(&f, in);
    in->imm = in->imm2 = 0;
    switch (d.imm) {
    case I_NONE: break;
    case I_8: in->imm = f.u8(); break;
    case I_8S: in->imm = sign_extend(f.u8(), 8) & alu_width_mask(in->w); break;
    case I_V: in->imm = f.sized(in->w); break;
    case I_16: in->imm = f.u16(); break;
    case I_REL8: in->imm = sign_extend(f.u8(), 8); break;
    case I_RELV: in->imm = in->osize == 32 ? f.u32() : sign_extend(f.u16(), 16); break;
    case I_PTR: in->imm = f.sized(in->osize); in->imm2 = f.u16(); break;
    case I_ENTER: in->imm = f.u16(); in->imm2 = f.u8(); break;
    case I_MOFFS:
        in->disp = in->a32 ? f.u32() : f.u16();
        in->base = in->index = REG_NONE;
        in->scale = 0;
        in->mod = 0;
        no_absent_registers(in);
        break;
    }
    // TEST in group 3 (reg field 0 or 1) carries an immediate of the operand width.
    if ((b == 0xF6 || b == 0xF7) && in->reg < 2) in->imm = f.sized(in->w);
    if (f.n > 15) return 0;
    in->len = (uint8_t)f.n;
    choose_form(in);
    return 1;
}

// Decoded instructions by linear address, each kept with the bytes it was
// decoded from: an entry serves only while guest memory still holds those
// bytes (code that is rewritten is decoded again).
enum { DECODED_SLOTS = 8192 };

struct alignas(128) decoded_slot {
    uint32_t tag;  // linear address + 1; 0: empty
    uint64_t bytes;  // the first eight bytes of the instruction
    uint64_t keep;   // the bits of `bytes` that are the instruction's
    uint8_t rest[8];  // the bytes after them (instructions of up to 15 bytes)
    insn in;
};

static struct {
    decoded_slot slot[DECODED_SLOTS];
} g_decoded = {};

inline uint64_t load64(const uint8_t* p)
{
    uint64_t v;
    memcpy(&v, p, 8);
    return v;
}

// The instruction at cs:ip, decoded, through the cache: the cache's entry,
// or `spare` for an instruction that wraps at the end of its segment or of
// the address space (its bytes are not in a row, it is not kept).  Null for
// bytes that are no instruction.  An entry stays valid until the next fetch
// only (a host call may run the interpreter again, which fetches too).
inline const insn* fetch(const uint8_t* ram, uint32_t cs, uint16_t ip, insn* spare)
{
    const uint32_t lin = (cs * 16u + ip) & GUEST_ADDR_MASK;
    decoded_slot& e = g_decoded.slot[lin & (DECODED_SLOTS - 1)];
    if (e.tag == lin + 1 && ((load64(ram + lin) ^ e.bytes) & e.keep) == 0 &&
        (e.in.len <= 8 || memcmp(ram + lin + 8, e.rest, e.in.len - 8u) == 0)) [[likely]]
        return &e.in;
    if (!decode(ram, cs, ip, spare)) return nullptr;
    const uint32_t len = spare->len;
    if ((uint32_t)ip + len > 0x10000u || lin + len > 0x100000u) return spare;
    e.tag = lin + 1;
    e.bytes = load64(ram + lin);  // guest memory has 64 KiB beyond the 20-bit space
    e.keep = len >= 8 ? ~0ull : (1ull << (8 * len)) - 1;
    memcpy(e.rest, ram + lin + 8, 8);
    e.in = *spare;
    return &e.in;
}

// ---- state of one run -------------------------------------------------------------------------

static_assert(offsetof(guest_cpu, ecx) == 4 && offsetof(guest_cpu, edi) == 28, "general registers in encoding order");
static_assert(offsetof(guest_cpu, cs) == offsetof(guest_cpu, es) + 2 && offsetof(guest_cpu, gs) == offsetof(guest_cpu, es) + 10,
              "segment registers in encoding order");

struct run_state {
    guest_cpu c;      // the guest record while the run goes on
    guest_cpu* cpu;   // the shared one, written back around host calls
    uint8_t* ram;
    uint32_t cs;      // the program's code segment
    uint32_t af;      // adjust flag, exact here, kept only for the BCD adjusts
    bool game, polls; // the profile: call-outs and save-state returns; back-edge polls
};

// Register n (0 AX .. 7 DI, encoding order) of the guest record.
inline uint32_t* gpr(guest_cpu* c, int n) { return (uint32_t*)((uint8_t*)c + 4 * n); }
inline uint16_t* sreg(guest_cpu* c, int n) { return (uint16_t*)((uint8_t*)c + offsetof(guest_cpu, es) + 2 * n); }

// A register at width w, by the offset of its part (the forms' operands).
inline uint32_t reg_get(guest_cpu* c, reg_ref r, int w)
{
    const uint8_t* p = (const uint8_t*)c + r;
    if (w == 16) {
        uint16_t v;
        memcpy(&v, p, 2);
        return v;
    }
    if (w == 8) return *p;
    uint32_t v;
    memcpy(&v, p, 4);
    return v;
}

inline void reg_put(guest_cpu* c, reg_ref r, int w, uint32_t v)
{
    uint8_t* p = (uint8_t*)c + r;
    if (w == 16) {
        const uint16_t h = (uint16_t)v;
        memcpy(p, &h, 2);
    } else if (w == 8) {
        *p = (uint8_t)v;
    } else {
        memcpy(p, &v, 4);
    }
}

// Register n (encoding order: AL CL DL BL AH CH DH BH at 8 bits) at width w.
inline uint32_t get_reg(guest_cpu* c, int n, int w) { return reg_get(c, reg_at(n, w), w); }
inline void set_reg(guest_cpu* c, int n, int w, uint32_t v) { reg_put(c, reg_at(n, w), w, v); }

inline uint32_t seg_value(run_state* s, int n) { return n == SEG_CS ? s->cs : *sreg(&s->c, n); }

// Offset of the memory operand: 16 bits (32-bit addressing sums the whole
// registers; the offset is still taken modulo 64 KiB, like translated code).
inline uint32_t ea_sum(run_state* s, const insn* in)
{
    return in->disp + (*gpr(&s->c, in->base) & in->base_mask) + ((*gpr(&s->c, in->index) & in->index_mask) << in->scale);
}

inline uint32_t ea_offset(run_state* s, const insn* in) { return ea_sum(s, in) & 0xFFFFu; }

// Linear address before the 20-bit wrap (the accessors wrap).
inline uint32_t ea_linear(run_state* s, const insn* in) { return (seg_value(s, in->ea_seg) << 4) + ea_offset(s, in); }

inline uint32_t mem_rd(run_state* s, uint32_t lin, int w)
{
    if (w == 8) return s->ram[lin & GUEST_ADDR_MASK];
    return w == 16 ? jk_rd16(s->ram, lin) : jk_rd32(s->ram, lin);
}

inline void mem_wr(run_state* s, uint32_t lin, int w, uint32_t v)
{
    if (w == 8) s->ram[lin & GUEST_ADDR_MASK] = (uint8_t)v;
    else if (w == 16) jk_wr16(s->ram, lin, v);
    else jk_wr32(s->ram, lin, v);
}

// The r/m operand: a register (mod 3) or memory at `m`.
inline uint32_t rd_e(run_state* s, const insn* in, uint32_t m, int w)
{
    return in->mod == 3 ? get_reg(&s->c, in->rm, w) : mem_rd(s, m, w);
}

inline void wr_e(run_state* s, const insn* in, uint32_t m, int w, uint32_t v)
{
    if (in->mod == 3) set_reg(&s->c, in->rm, w, v);
    else mem_wr(s, m, w, v);
}

// The destination and source of the generic layouts.
inline uint32_t rd_dst(run_state* s, const insn* in, uint32_t m, int w)
{
    switch (in->d->lay) {
    case L_GE: return get_reg(&s->c, in->reg, w);
    case L_AI: return get_reg(&s->c, 0, w);
    case L_Z: return get_reg(&s->c, in->op & 7, w);
    default: return rd_e(s, in, m, w);
    }
}

inline void wr_dst(run_state* s, const insn* in, uint32_t m, int w, uint32_t v)
{
    switch (in->d->lay) {
    case L_GE: set_reg(&s->c, in->reg, w, v); break;
    case L_AI: set_reg(&s->c, 0, w, v); break;
    case L_Z: set_reg(&s->c, in->op & 7, w, v); break;
    default: wr_e(s, in, m, w, v); break;
    }
}

inline uint32_t rd_src(run_state* s, const insn* in, uint32_t m, int w)
{
    switch (in->d->lay) {
    case L_EG: return get_reg(&s->c, in->reg, w);
    case L_GE: return rd_e(s, in, m, w);
    default: return in->imm;
    }
}

inline void push(run_state* s, int w, uint32_t v)
{
    uint32_t sp = s->c.esp & 0xFFFFu;
    if (w == 32) jk_push32(s->ram, s->c.ss, &sp, v);
    else jk_push16(s->ram, s->c.ss, &sp, v);
    set_reg16(&s->c.esp, sp);
}

inline uint32_t pop(run_state* s, int w)
{
    uint32_t sp = s->c.esp & 0xFFFFu;
    const uint32_t v = w == 32 ? jk_pop32(s->ram, s->c.ss, &sp) : jk_pop16(s->ram, s->c.ss, &sp);
    set_reg16(&s->c.esp, sp);
    return v;
}

inline int condition(const guest_cpu* c, int cc)
{
    int r;
    switch (cc >> 1) {
    case 0: r = c->of; break;
    case 1: r = c->cf; break;
    case 2: r = c->zf; break;
    case 3: r = c->cf | c->zf; break;
    case 4: r = c->sf; break;
    case 5: r = c->pf; break;
    case 6: r = c->sf != c->of; break;
    default: r = c->zf || c->sf != c->of; break;
    }
    return (cc & 1) ? !r : r;
}

// Host calls see the whole guest record, and may change any of it.
inline void to_host(run_state* s) { *s->cpu = s->c; }
inline void from_host(run_state* s) { s->c = *s->cpu; }

// ---- the instruction semantics ------------------------------------------------------------------

// ALU operation k (ADD OR ADC SBB AND SUB XOR CMP) of a and b; returns the
// result, which CMP does not store.
[[gnu::always_inline]] inline uint32_t alu(run_state* s, int k, uint32_t a, uint32_t b, int w)
{
    guest_cpu* c = &s->c;
    uint32_t r;
    switch (k) {
    case 0: r = alu_add(c, a, b, 0, w); break;
    case 2: r = alu_add(c, a, b, c->cf, w); break;
    case 3: r = alu_sub(c, a, b, c->cf, w); break;
    case 5: case 7: r = alu_sub(c, a, b, 0, w); break;
    case 1: s->af = 0; return alu_logic(c, a | b, w);
    case 4: s->af = 0; return alu_logic(c, a & b, w);
    default: s->af = 0; return alu_logic(c, a ^ b, w);
    }
    s->af = ((a ^ b ^ r) >> 4) & 1u;
    return r;
}

// One element of MOVS, STOS or LODS (kind) from linear src to linear dst;
// returns which of the pointers move on: 1 SI, 2 DI.
inline int move_element(run_state* s, int kind, int w, uint32_t src, uint32_t dst)
{
    switch (kind) {
    case STR_MOVS:
        mem_wr(s, dst, w, mem_rd(s, src, w));
        return 3;
    case STR_STOS:
        mem_wr(s, dst, w, get_reg(&s->c, 0, w));
        return 2;
    default:  // LODS
        set_reg(&s->c, 0, w, mem_rd(s, src, w));
        return 1;
    }
}

// alu() with the operation compiled for 16 bits, the width of nearly all
// 16-bit code, apart from the other widths.
[[gnu::always_inline]] inline uint32_t alu_at(run_state* s, int k, uint32_t a, uint32_t b, int w)
{
    return w == 16 ? alu(s, k, a, b, 16) : alu(s, k, a, b, w);
}

// INC (inc set) or DEC, likewise.
[[gnu::always_inline]] inline uint32_t inc_dec_at(guest_cpu* c, bool inc, uint32_t a, int w)
{
    if (w == 16) return inc ? alu_inc(c, a, 16) : alu_dec(c, a, 16);
    return inc ? alu_inc(c, a, w) : alu_dec(c, a, w);
}

// Shifts and rotates (group 2; k is the ModRM reg field) by `count`.
[[gnu::always_inline]] inline void shift(run_state* s, const insn* in, uint32_t m, int k, uint32_t count, int w)
{
    guest_cpu* c = &s->c;
    const uint32_t mask = alu_width_mask(w);
    uint32_t n = count & 31u;
    if (k == 2 || k == 3) n = w == 32 ? n : n % (uint32_t)(w + 1);  // RCL, RCR go through CF
    if (n == 0) return;
    const uint32_t a = rd_e(s, in, m, w);
    uint32_t r = a;
    switch (k) {
    case 0: {  // ROL
        const uint32_t q = n % (uint32_t)w;
        r = q ? ((a << q) | (a >> ((w - q) & 31u))) & mask : a;
        c->cf = r & 1u;
        c->of = ((r >> (w - 1)) ^ r) & 1u;
        break;
    }
    case 1: {  // ROR
        const uint32_t q = n % (uint32_t)w;
        r = q ? ((a >> q) | (a << ((w - q) & 31u))) & mask : a;
        c->cf = (r >> (w - 1)) & 1u;
        c->of = ((r >> (w - 1)) ^ (r >> (w - 2))) & 1u;
        break;
    }
    case 2: {  // RCL
        const uint64_t v = ((uint64_t)c->cf << w) | a, vm = (1ull << (w + 1)) - 1;
        const uint64_t v2 = ((v << n) | (v >> (w + 1 - n))) & vm;
        r = (uint32_t)v2 & mask;
        c->cf = (uint32_t)(v2 >> w) & 1u;
        c->of = ((r >> (w - 1)) ^ c->cf) & 1u;
        break;
    }
    case 3: {  // RCR
        const uint64_t v = ((uint64_t)c->cf << w) | a, vm = (1ull << (w + 1)) - 1;
        const uint64_t v2 = ((v >> n) | (v << (w + 1 - n))) & vm;
        r = (uint32_t)v2 & mask;
        c->cf = (uint32_t)(v2 >> w) & 1u;
        c->of = ((r >> (w - 1)) ^ (r >> (w - 2))) & 1u;
        break;
    }
    case 4: case 6: {  // SHL (6 is its other encoding)
        const uint64_t t = (uint64_t)a << n;
        r = (uint32_t)t & mask;
        flags_store_czso(c, (uint32_t)(t >> w) & 1u, r == 0, (r >> (w - 1)) & 1u, ((((uint32_t)(t >> 1)) ^ r) >> (w - 1)) & 1u);
        c->pf = flag_parity(r);
        s->af = 0;
        break;
    }
    case 5: {  // SHR
        r = a >> n;
        const uint32_t s1 = a >> (n - 1);
        flags_store_czso(c, s1 & 1u, r == 0, (r >> (w - 1)) & 1u, ((s1 ^ r) >> (w - 1)) & 1u);
        c->pf = flag_parity(r);
        s->af = 0;
        break;
    }
    default: {  // SAR
        const int32_t sa = (int32_t)sign_extend(a, w);
        r = (uint32_t)(sa >> n) & mask;
        const uint32_t s1 = (uint32_t)(sa >> (n - 1));
        flags_store_czso(c, s1 & 1u, r == 0, (r >> (w - 1)) & 1u, ((s1 ^ r) >> (w - 1)) & 1u);
        c->pf = flag_parity(r);
        s->af = 0;
        break;
    }
    }
    wr_e(s, in, m, w, r);
}

// Group 3 multiply and divide of the accumulator by `v` (k: 4 MUL, 5 IMUL,
// 6 DIV, 7 IDIV).  A zero divisor does nothing; a quotient too large for the
// destination is truncated.
inline void muldiv(run_state* s, int k, uint32_t v, int w)
{
    guest_cpu* c = &s->c;
    const uint32_t ax = c->eax & 0xFFFFu, dx = c->edx & 0xFFFFu;
    switch (k) {
    case 4:
        if (w == 8) {
            const uint32_t r = (ax & 0xFFu) * v;
            set_reg16(&c->eax, r);
            c->cf = c->of = (r >> 8) != 0;
        } else if (w == 16) {
            const uint32_t r = ax * v;
            set_reg16(&c->eax, r);
            set_reg16(&c->edx, r >> 16);
            c->cf = c->of = (r >> 16) != 0;
        } else {
            const uint64_t r = (uint64_t)c->eax * v;
            c->eax = (uint32_t)r;
            c->edx = (uint32_t)(r >> 32);
            c->cf = c->of = (r >> 32) != 0;
        }
        s->af = 0;
        break;
    case 5: {
        const int64_t sv = (int32_t)sign_extend(v, w);
        if (w == 8) {
            const int32_t r = (int32_t)(int8_t)(ax & 0xFFu) * (int32_t)sv;
            set_reg16(&c->eax, (uint32_t)r);
            c->cf = c->of = r != (int32_t)(int8_t)r;
        } else if (w == 16) {
            const int32_t r = (int32_t)(int16_t)ax * (int32_t)sv;
            set_reg16(&c->eax, (uint32_t)r);
            set_reg16(&c->edx, (uint32_t)r >> 16);
            c->cf = c->of = r != (int32_t)(int16_t)r;
        } else {
            const int64_t r = (int64_t)(int32_t)c->eax * sv;
            c->eax = (uint32_t)r;
            c->edx = (uint32_t)((uint64_t)r >> 32);
            c->cf = c->of = r != (int64_t)(int32_t)r;
        }
        s->af = 0;
        break;
    }
    case 6: {
        const uint64_t d = v;
        if (d == 0) return;
        const uint64_t n = w == 8 ? ax : w == 16 ? ((uint64_t)dx << 16) | ax : ((uint64_t)c->edx << 32) | c->eax;
        const uint64_t q = n / d, rm = n % d;
        if (w == 8) set_reg16(&c->eax, ((uint32_t)(rm & 0xFFu) << 8) | (uint32_t)(q & 0xFFu));
        else if (w == 16) {
            set_reg16(&c->eax, (uint32_t)q);
            set_reg16(&c->edx, (uint32_t)rm);
        } else {
            c->eax = (uint32_t)q;
            c->edx = (uint32_t)rm;
        }
        break;
    }
    default: {
        const int64_t d = (int32_t)sign_extend(v, w);
        if (d == 0) return;
        const int64_t n = w == 8 ? (int64_t)(int16_t)ax
                        : w == 16 ? (int64_t)(int32_t)((dx << 16) | ax)
                                  : (int64_t)(((uint64_t)c->edx << 32) | c->eax);
        const uint64_t q = d == -1 ? 0u - (uint64_t)n : (uint64_t)(n / d);
        const uint64_t rm = d == -1 ? 0u : (uint64_t)(n % d);
        if (w == 8) set_reg16(&c->eax, ((uint32_t)(rm & 0xFFu) << 8) | (uint32_t)(q & 0xFFu));
        else if (w == 16) {
            set_reg16(&c->eax, (uint32_t)q);
            set_reg16(&c->edx, (uint32_t)rm);
        } else {
            c->eax = (uint32_t)q;
            c->edx = (uint32_t)rm;
        }
        break;
    }
    }
}

// What an instruction leaves the run loop to do besides going on at `ip`.
enum step : uint8_t {
    STEP_ON,
    STEP_LEAVE,  // hand `ip` back to the dispatcher
    STEP_STOP,   // a host call stopped the guest
    STEP_FAULT,  // the instruction cannot run
};

// A taken jump to `t` by the instruction at `here`: loop back-edges poll
// the host every 1024 passes (a save or load that waits leaves the run at
// the loop head, where the execution loop carries it out).  `host` and
// `leave` are the host call and the way out of the run of the code that
// jumps: execute()'s, which end the step, or the run loop's.
#define JUMP_POLLED(t, here, host, leave) do { const uint16_t t_ = (uint16_t)(t); \
        if (polls && t_ <= (here) && !c->in_irq && (++c->poll_count & 0x3FFu) == 0) { \
            host(video_pump(cpu)); \
            if (game && session_has_pending()) { ip = t_; leave(ip); } } \
        ip = t_; } while (0)

// Runs an instruction that has no form of its own (`cur`, at `here`; *ip_io
// is the offset after it on entry, where control goes on on return): one
// switch over the semantics of the table.  Apart from the run loop, which
// then keeps only the fetch and the forms.
[[gnu::noinline]] step execute(run_state* s, const insn* cur, uint16_t here, uint16_t* ip_io)
{
    guest_cpu* const c = &s->c;
    guest_cpu* const cpu = s->cpu;
    const bool game = s->game, polls = s->polls;
    const uint16_t next = *ip_io;
    uint16_t ip = next;
    // The step ends and the run leaves for `to`.
#define LEAVE_AFTER_STEP(to) do { *ip_io = (uint16_t)(to); return STEP_LEAVE; } while (0)
    // A host call; the step ends when the host stopped the guest.
#define HOST_IN_STEP(call) do { to_host(s); call; from_host(s); if (!c->running) return STEP_STOP; } while (0)
    // The instruction cannot run (always the one at `here`).
#define FAULT_IN_STEP(at) return STEP_FAULT
#define JUMP_IN_STEP(t, here) JUMP_POLLED(t, here, HOST_IN_STEP, LEAVE_AFTER_STEP)

    // The general switch, on a copy of the instruction: a host call may
    // run the interpreter again, which reuses the cache's entries.
    const insn in = *cur;
    const op_desc& d = *in.d;
    const int w = in.w;
    const uint32_t m = in.mod != 3 ? ea_linear(s, &in) : 0;

    switch (d.sem) {
    case S_ALU: {
        const uint32_t r = alu(s, d.arg, rd_dst(s, &in, m, w), rd_src(s, &in, m, w), w);
        if (d.arg != 7) wr_dst(s, &in, m, w, r);
        break;
    }
    case S_GRP1: {
        const uint32_t r = alu(s, in.reg, rd_e(s, &in, m, w), in.imm, w);
        if (in.reg != 7) wr_e(s, &in, m, w, r);
        break;
    }
    case S_TEST:
        s->af = 0;
        alu_logic(c, rd_dst(s, &in, m, w) & rd_src(s, &in, m, w), w);
        break;
    case S_MOV:
        if (d.imm == I_MOFFS) {
            if (d.arg == 0) set_reg(c, 0, w, mem_rd(s, m, w));
            else mem_wr(s, m, w, get_reg(c, 0, w));
        } else if (d.lay == L_EI) {
            if (in.reg != 0) FAULT_IN_STEP(here);
            wr_e(s, &in, m, w, in.imm);
        } else {
            wr_dst(s, &in, m, w, rd_src(s, &in, m, w));
        }
        break;
    case S_XCHG: {
        if (d.lay == L_Z) {  // XCHG AX, reg (90: NOP)
            const int r = in.op & 7;
            const uint32_t a = get_reg(c, 0, w), b = get_reg(c, r, w);
            set_reg(c, 0, w, b);
            set_reg(c, r, w, a);
            break;
        }
        const uint32_t a = rd_e(s, &in, m, w), b = get_reg(c, in.reg, w);
        wr_e(s, &in, m, w, b);
        set_reg(c, in.reg, w, a);
        break;
    }
    case S_LEA: {
        if (in.mod == 3) FAULT_IN_STEP(here);
        const uint32_t e = ea_sum(s, &in);
        set_reg(c, in.reg, w, in.a32 ? e : e & 0xFFFFu);
        break;
    }
    case S_MOVZX:
        set_reg(c, in.reg, in.osize, rd_e(s, &in, m, d.byte ? 8 : 16));
        break;
    case S_MOVSX: {
        const int from_w = d.byte ? 8 : 16;
        set_reg(c, in.reg, in.osize, sign_extend(rd_e(s, &in, m, from_w), from_w) & alu_width_mask(in.osize));
        break;
    }
    case S_INC: case S_DEC: {
        const uint32_t a = rd_dst(s, &in, m, w);
        const uint32_t r = d.sem == S_INC ? alu_inc(c, a, w) : alu_dec(c, a, w);
        s->af = ((a ^ r) >> 4) & 1u;
        wr_dst(s, &in, m, w, r);
        break;
    }
    case S_GRP4: {
        if (in.reg > 1) FAULT_IN_STEP(here);
        const uint32_t a = rd_e(s, &in, m, 8);
        const uint32_t r = in.reg == 0 ? alu_inc(c, a, 8) : alu_dec(c, a, 8);
        s->af = ((a ^ r) >> 4) & 1u;
        wr_e(s, &in, m, 8, r);
        break;
    }
    case S_PUSH:
        if (d.lay == L_Z) push(s, w, get_reg(c, in.op & 7, w));
        else push(s, w, in.imm);
        break;
    case S_POP:
        if (d.lay == L_E) {
            if (in.reg != 0) FAULT_IN_STEP(here);
            wr_e(s, &in, m, w, pop(s, w));
        } else {
            const uint32_t v = pop(s, w);
            set_reg(c, in.op & 7, w, v);
        }
        break;
    case S_PUSH_SEG:
        push(s, in.osize, seg_value(s, d.arg));
        break;
    case S_POP_SEG:
        *sreg(c, d.arg) = (uint16_t)pop(s, in.osize);
        break;
    case S_MOV_FROM_SEG:
        if (in.reg > 5) FAULT_IN_STEP(here);
        if (in.mod == 3) set_reg(c, in.rm, in.osize, seg_value(s, in.reg));
        else mem_wr(s, m, 16, seg_value(s, in.reg));
        break;
    case S_MOV_TO_SEG:
        if (in.reg > 5 || in.reg == SEG_CS) FAULT_IN_STEP(here);
        *sreg(c, in.reg) = (uint16_t)rd_e(s, &in, m, 16);
        break;
    case S_LOAD_FAR: {
        if (in.mod == 3) FAULT_IN_STEP(here);
        const uint32_t v = mem_rd(s, m, w);
        *sreg(c, d.arg) = ram_rd16(s->ram, (m + (uint32_t)w / 8u) & GUEST_ADDR_MASK);
        set_reg(c, in.reg, w, v);
        break;
    }
    case S_PUSHA: {
        const int pw = in.osize;
        const uint32_t sp0 = pw == 32 ? c->esp : c->esp & 0xFFFFu;
        for (int r = 0; r < 8; r++) push(s, pw, r == 4 ? sp0 : get_reg(c, r, pw));
        break;
    }
    case S_POPA: {
        const int pw = in.osize;
        for (int r = 7; r >= 0; r--) {
            const uint32_t v = pop(s, pw);
            if (r != 4) set_reg(c, r, pw, v);
        }
        break;
    }
    case S_PUSHF:
        push(s, in.osize, guest_pack_flags(c));
        break;
    case S_POPF: {
        const uint32_t f = pop(s, in.osize);
        guest_unpack_flags(c, f);
        s->af = (f >> 4) & 1u;
        break;
    }
    case S_ENTER: {
        const uint32_t size = in.imm & 0xFFFFu, level = in.imm2 & 31u;
        push(s, 16, c->ebp & 0xFFFFu);
        const uint32_t frame = c->esp & 0xFFFFu;
        for (uint32_t i = 1; i < level; i++) {
            set_reg16(&c->ebp, (c->ebp - 2u) & 0xFFFFu);
            push(s, 16, ram_rd16(s->ram, guest_linear(c->ss, c->ebp & 0xFFFFu)));
        }
        if (level > 0) push(s, 16, frame);
        set_reg16(&c->ebp, frame);
        set_reg16(&c->esp, (frame - size) & 0xFFFFu);
        break;
    }
    case S_LEAVE:
        set_reg16(&c->esp, c->ebp & 0xFFFFu);
        set_reg(c, 5, in.osize, pop(s, in.osize));
        break;

    // ---- control transfers ----
    case S_JCC:
        if (condition(c, d.arg)) JUMP_IN_STEP(next + in.imm, here);
        break;
    case S_JMP:
        JUMP_IN_STEP(next + in.imm, here);
        break;
    case S_LOOP: {
        uint32_t cx;
        if (in.a32) cx = --c->ecx;
        else {
            cx = (c->ecx - 1u) & 0xFFFFu;
            set_reg16(&c->ecx, cx);
        }
        const bool go = cx != 0 && (d.arg == 0 || (d.arg == 1 ? !c->zf : c->zf));
        if (go) JUMP_IN_STEP(next + in.imm, here);
        break;
    }
    case S_JCXZ:
        if ((in.a32 ? c->ecx : c->ecx & 0xFFFFu) == 0) JUMP_IN_STEP(next + in.imm, here);
        break;
    case S_CALL:
        push(s, in.osize, next);
        ip = (uint16_t)(next + in.imm);
        break;
    case S_JMP_FAR:
        // Code never changes CS: only a far jump into the program's own
        // segment can be followed.
        if (in.imm2 != s->cs) FAULT_IN_STEP(here);
        JUMP_IN_STEP(in.imm, here);
        break;
    case S_CALL_FAR:
        HOST_IN_STEP(ctvoice_call(cpu));  // far calls go to the sound-effect driver
        break;
    case S_RET: {
        const uint32_t t = pop(s, in.osize);
        if (d.imm == I_16) set_reg16(&c->esp, (c->esp + in.imm) & 0xFFFFu);
        ip = (uint16_t)t;
        break;
    }
    case S_RETF: case S_IRET: {
        // They may change CS: control goes back to the dispatcher.
        const uint32_t t = pop(s, in.osize);
        c->cs = (uint16_t)pop(s, in.osize);
        if (d.sem == S_IRET) {
            const uint32_t f = pop(s, in.osize);
            guest_unpack_flags(c, f);
        }
        if (d.imm == I_16) set_reg16(&c->esp, (c->esp + in.imm) & 0xFFFFu);
        LEAVE_AFTER_STEP(t);
    }
    case S_GRP5:
        switch (in.reg) {
        case 0: case 1: {
            const uint32_t a = rd_e(s, &in, m, w);
            const uint32_t r = in.reg == 0 ? alu_inc(c, a, w) : alu_dec(c, a, w);
            s->af = ((a ^ r) >> 4) & 1u;
            wr_e(s, &in, m, w, r);
            break;
        }
        case 2: {  // CALL near indirect
            const uint32_t t = rd_e(s, &in, m, w);
            push(s, w, next);
            JUMP_IN_STEP(t, here);
            break;
        }
        case 3:  // CALL far indirect: the sound-effect driver
            if (in.mod == 3) FAULT_IN_STEP(here);
            HOST_IN_STEP(ctvoice_call(cpu));
            break;
        case 4:
            JUMP_IN_STEP(rd_e(s, &in, m, w), here);
            break;
        case 5: {  // JMP far indirect
            if (in.mod == 3) FAULT_IN_STEP(here);
            const uint32_t t = mem_rd(s, m, w);
            if (ram_rd16(s->ram, (m + (uint32_t)w / 8u) & GUEST_ADDR_MASK) != s->cs) FAULT_IN_STEP(here);
            JUMP_IN_STEP(t, here);
            break;
        }
        case 6:
            push(s, w, rd_e(s, &in, m, w));
            break;
        default:
            FAULT_IN_STEP(here);
        }
        break;

    // ---- shifts, multiply, divide, bits ----
    case S_GRP2: {
        const uint32_t count = d.arg == 1 ? 1u : d.arg == 2 ? c->ecx & 0xFFu : in.imm;
        shift(s, &in, m, in.reg, count, w);
        break;
    }
    case S_GRP3:
        switch (in.reg) {
        case 0: case 1:
            s->af = 0;
            alu_logic(c, rd_e(s, &in, m, w) & in.imm, w);
            break;
        case 2:
            wr_e(s, &in, m, w, ~rd_e(s, &in, m, w) & alu_width_mask(w));
            break;
        case 3: {
            const uint32_t a = rd_e(s, &in, m, w);
            const uint32_t r = alu_neg(c, a, w);
            s->af = ((a ^ r) >> 4) & 1u;
            wr_e(s, &in, m, w, r);
            break;
        }
        default:
            muldiv(s, in.reg, rd_e(s, &in, m, w), w);
            break;
        }
        break;
    case S_IMUL2: case S_IMUL3: {
        const uint32_t a = d.sem == S_IMUL2 ? get_reg(c, in.reg, w) : rd_e(s, &in, m, w);
        const uint32_t b = d.sem == S_IMUL2 ? rd_e(s, &in, m, w) : in.imm;
        const int64_t r = (int64_t)(int32_t)sign_extend(a, w) * (int64_t)(int32_t)sign_extend(b, w);
        set_reg(c, in.reg, w, (uint32_t)r & alu_width_mask(w));
        c->cf = c->of = w == 16 ? r != (int64_t)(int16_t)r : r != (int64_t)(int32_t)r;
        s->af = 0;
        break;
    }
    case S_SHLD: case S_SHRD: {
        const uint32_t n = (d.arg == 1 ? c->ecx : in.imm) & 31u;
        if (n == 0) break;
        const uint32_t a = rd_e(s, &in, m, w), b = get_reg(c, in.reg, w);
        const uint32_t mask = alu_width_mask(w);
        uint32_t r;
        if (d.sem == S_SHLD) {
            const uint64_t t = ((uint64_t)a << w) | b;
            r = (uint32_t)((t << n) >> w) & mask;
            c->cf = (uint32_t)(t >> (2 * w - n)) & 1u;
        } else {
            const uint64_t t = ((uint64_t)b << w) | a;
            r = (uint32_t)(t >> n) & mask;
            c->cf = (uint32_t)(t >> (n - 1)) & 1u;
        }
        c->of = ((r ^ a) >> (w - 1)) & 1u;
        c->zf = r == 0;
        c->sf = (r >> (w - 1)) & 1u;
        c->pf = flag_parity(r);
        wr_e(s, &in, m, w, r);
        break;
    }
    case S_BT: case S_GRP8: {
        int k = d.arg;  // 0 BT, 1 BTS, 2 BTR, 3 BTC
        uint32_t at = m, bit;
        if (d.sem == S_GRP8) {
            if (in.reg < 4) FAULT_IN_STEP(here);
            k = in.reg - 4;
            bit = in.imm & (uint32_t)(w - 1);
        } else if (in.mod != 3) {
            // A register bit offset may reach outside the addressed word.
            const int32_t bo = (int32_t)sign_extend(get_reg(c, in.reg, w), w);
            const uint32_t extra = (uint32_t)((bo >> (w == 16 ? 4 : 5)) * (w / 8));
            at = ((seg_value(s, in.ea_seg) << 4) + ((ea_offset(s, &in) + extra) & 0xFFFFu)) & GUEST_ADDR_MASK;
            bit = (uint32_t)bo & (uint32_t)(w - 1);
        } else {
            bit = get_reg(c, in.reg, w) & (uint32_t)(w - 1);
        }
        const uint32_t a = rd_e(s, &in, at, w);
        c->cf = (a >> bit) & 1u;
        if (k == 1) wr_e(s, &in, at, w, a | (1u << bit));
        if (k == 2) wr_e(s, &in, at, w, a & ~(1u << bit));
        if (k == 3) wr_e(s, &in, at, w, a ^ (1u << bit));
        break;
    }
    case S_BSF: case S_BSR: {
        const uint32_t a = rd_e(s, &in, m, w);
        if (a == 0) {
            c->zf = 1;
        } else {
            c->zf = 0;
            set_reg(c, in.reg, w, d.sem == S_BSF ? (uint32_t)__builtin_ctz(a) : 31u - (uint32_t)__builtin_clz(a));
        }
        break;
    }
    case S_SETCC:
        wr_e(s, &in, m, 8, condition(c, d.arg) ? 1u : 0u);
        break;
    case S_CMOV: {
        const uint32_t v = rd_e(s, &in, m, w);
        if (condition(c, d.arg)) set_reg(c, in.reg, w, v);
        break;
    }

    // ---- accumulator, flags and BCD ----
    case S_CBW:
        if (in.osize == 16) set_reg16(&c->eax, sign_extend(c->eax & 0xFFu, 8));
        else c->eax = sign_extend(c->eax & 0xFFFFu, 16);
        break;
    case S_CWD:
        if (in.osize == 16) set_reg16(&c->edx, (c->eax & 0x8000u) ? 0xFFFFu : 0u);
        else c->edx = (c->eax & 0x80000000u) ? 0xFFFFFFFFu : 0u;
        break;
    case S_FLAG:
        switch (d.arg) {
        case FL_CMC: c->cf ^= 1u; break;
        case FL_CLC: c->cf = 0; break;
        case FL_STC: c->cf = 1; break;
        case FL_CLI: c->iflag = 0; break;
        case FL_STI: c->iflag = 1; break;
        case FL_CLD: c->df = 0; break;
        default: c->df = 1; break;
        }
        break;
    case S_LAHF:
        set_reg8hi(&c->eax, c->cf | 2u | (c->pf << 2) | (c->zf << 6) | (c->sf << 7));
        break;
    case S_SAHF: {
        const uint32_t f = reg8hi(c->eax);
        c->cf = f & 1u;
        c->pf = (f >> 2) & 1u;
        c->zf = (f >> 6) & 1u;
        c->sf = (f >> 7) & 1u;
        s->af = (f >> 4) & 1u;
        break;
    }
    case S_DAA: case S_DAS: {
        // AL adjusted after a packed-BCD add or subtract; OF is cleared.
        const uint32_t al = c->eax & 0xFFu, cf = c->cf;
        uint32_t r = al, carry = 0, afo = 0;
        if (d.sem == S_DAA) {
            if ((al & 0xFu) > 9u || s->af) { r = (r + 6u) & 0xFFu; afo = 1; }
            if (al > 0x99u || cf) { r = (r + 0x60u) & 0xFFu; carry = 1; }
        } else {
            if ((al & 0xFu) > 9u || s->af) { carry = (al < 6u) | cf; r = (r - 6u) & 0xFFu; afo = 1; }
            if (al > 0x99u || cf) { r = (r - 0x60u) & 0xFFu; carry = 1; }
        }
        set_reg8lo(&c->eax, r);
        flags_store_czso(c, carry, r == 0, r >> 7, 0);
        c->pf = flag_parity(r);
        s->af = afo;
        break;
    }
    case S_AAA: case S_AAS: {
        // AX adjusted after an unpacked-BCD add or subtract; only CF and AF change.
        const uint32_t al = c->eax & 0xFFu, ah = (c->eax >> 8) & 0xFFu;
        if ((al & 0xFu) > 9u || s->af) {
            if (d.sem == S_AAA) set_reg16(&c->eax, (((ah + 1u + (al > 0xF9u)) & 0xFFu) << 8) | ((al + 6u) & 0xFu));
            else set_reg16(&c->eax, (((ah - 1u - (al < 6u)) & 0xFFu) << 8) | ((al - 6u) & 0xFu));
            c->cf = 1;
        } else {
            set_reg8lo(&c->eax, al & 0xFu);
            c->cf = 0;
        }
        s->af = c->cf;
        break;
    }
    case S_AAM: {
        const uint32_t base = in.imm & 0xFFu;
        if (base == 0) break;  // a zero base divides by zero: nothing happens
        const uint32_t al = c->eax & 0xFFu, r = al % base;
        set_reg16(&c->eax, ((al / base) << 8) | r);
        c->zf = r == 0;
        c->sf = r >> 7;
        c->pf = flag_parity(r);
        break;
    }
    case S_AAD: {
        const uint32_t r = ((c->eax & 0xFFu) + ((c->eax >> 8) & 0xFFu) * (in.imm & 0xFFu)) & 0xFFu;
        set_reg16(&c->eax, r);
        c->zf = r == 0;
        c->sf = r >> 7;
        c->pf = flag_parity(r);
        break;
    }
    case S_BOUND: {
        // Out of range raises interrupt 5, handed to the host's interrupt
        // service like an INT 5 here; then on to the next instruction.
        if (in.mod == 3) FAULT_IN_STEP(here);
        const int32_t i = (int32_t)sign_extend(get_reg(c, in.reg, w), w);
        const int32_t lo = (int32_t)sign_extend(mem_rd(s, m, w), w);
        const int32_t hi = (int32_t)sign_extend(mem_rd(s, (m + (uint32_t)w / 8u) & GUEST_ADDR_MASK, w), w);
        if (i < lo || i > hi) HOST_IN_STEP(dos_int(cpu, 0x05));
        break;
    }
    case S_XLAT: {
        const uint32_t seg = seg_value(s, in.seg != SEG_NONE ? (int)in.seg : (int)SEG_DS);
        set_reg8lo(&c->eax, s->ram[((seg << 4) + ((c->ebx + (c->eax & 0xFFu)) & 0xFFFFu)) & GUEST_ADDR_MASK]);
        break;
    }

    // ---- the host: interrupts, ports, halt ----
    case S_INT: {
        const uint32_t n = in.imm & 0xFFu;
        if (n == 0x88) HOST_IN_STEP(mus_int88(cpu));
        else HOST_IN_STEP(dos_int(cpu, (int)n));
        break;
    }
    case S_INT3:
        HOST_IN_STEP(dos_int(cpu, 0x03));
        break;
    case S_INTO:
        if (c->of) HOST_IN_STEP(dos_int(cpu, 0x04));
        break;
    case S_HLT:
        HOST_IN_STEP(video_pump(cpu));  // waits for the next interrupt: the host advances time
        break;
    case S_IN: {
        const uint16_t port = (uint16_t)(d.arg == 1 ? c->edx : in.imm);
        uint32_t v;
        if (w == 8) {
            HOST_IN_STEP(v = io_in8(cpu, port));
            set_reg8lo(&c->eax, v);
        } else if (w == 16) {
            HOST_IN_STEP(v = io_in16(cpu, port));
            set_reg16(&c->eax, v);
        } else {
            HOST_IN_STEP(v = io_in16(cpu, port); v |= (uint32_t)io_in16(cpu, (uint16_t)(port + 2u)) << 16);
            c->eax = v;
        }
        break;
    }
    case S_OUT: {
        const uint16_t port = (uint16_t)(d.arg == 1 ? c->edx : in.imm);
        const uint32_t v = c->eax;
        if (w == 8) HOST_IN_STEP(io_out8(cpu, port, (uint8_t)v));
        else if (w == 16) HOST_IN_STEP(io_out16(cpu, port, (uint16_t)v));
        else HOST_IN_STEP(io_out16(cpu, port, (uint16_t)v); io_out16(cpu, (uint16_t)(port + 2u), (uint16_t)(v >> 16)));
        break;
    }

    // ---- strings ----
    case S_STRING: {
        const int size = w / 8;
        const bool rep = in.rep != 0;
        const uint32_t amask = in.a32 ? 0xFFFFFFFFu : 0xFFFFu;
        const uint32_t step = c->df ? 0u - (uint32_t)size : (uint32_t)size;
        const uint32_t src_base = seg_value(s, in.seg != SEG_NONE ? (int)in.seg : (int)SEG_DS) << 4;
        const uint32_t dst_base = (uint32_t)c->es << 4;
        const int kind = d.arg;
        if (rep && !in.a32 && (kind == STR_MOVS || kind == STR_STOS)) {
            // The block moves of translated code.
            uint32_t si = c->esi & 0xFFFFu, di = c->edi & 0xFFFFu, cx = c->ecx & 0xFFFFu;
            if (kind == STR_MOVS) jk_rep_movs(s->ram, (uint32_t)size, src_base, &si, dst_base, &di, &cx, c->df);
            else jk_rep_stos(s->ram, (uint32_t)size, w == 32 ? c->eax : c->eax & 0xFFFFu, dst_base, &di, &cx, c->df);
            set_reg16(&c->esi, si);
            set_reg16(&c->edi, di);
            set_reg16(&c->ecx, cx);
            break;
        }
        uint32_t si = c->esi & amask, di = c->edi & amask;
        uint32_t n = rep ? c->ecx & amask : 1u;
        auto store_ptrs = [&]() {
            if (in.a32) {
                c->esi = si;
                c->edi = di;
                if (rep) c->ecx = n;
            } else {
                set_reg16(&c->esi, si);
                set_reg16(&c->edi, di);
                if (rep) set_reg16(&c->ecx, n);
            }
        };
        while (n != 0) {
            const uint32_t src = src_base + (si & 0xFFFFu), dst = dst_base + (di & 0xFFFFu);
            switch (kind) {
            case STR_MOVS: case STR_STOS: case STR_LODS: {
                const int moved = move_element(s, kind, w, src, dst);
                if (moved & 1) si = (si + step) & amask;
                if (moved & 2) di = (di + step) & amask;
                break;
            }
            case STR_CMPS: case STR_SCAS: {
                const uint32_t a = kind == STR_SCAS ? get_reg(c, 0, w) : mem_rd(s, src, w);
                const uint32_t b = mem_rd(s, dst, w);
                const uint32_t r = alu_sub(c, a, b, 0, w);
                s->af = ((a ^ b ^ r) >> 4) & 1u;
                if (kind == STR_CMPS) si = (si + step) & amask;
                di = (di + step) & amask;
                break;
            }
            case STR_INS: {
                uint32_t v;
                store_ptrs();
                HOST_IN_STEP(v = size == 1 ? io_in8(cpu, (uint16_t)c->edx)
                       : size == 2 ? io_in16(cpu, (uint16_t)c->edx)
                                   : io_in16(cpu, (uint16_t)c->edx) | ((uint32_t)io_in16(cpu, (uint16_t)(c->edx + 2u)) << 16));
                mem_wr(s, dst, w, v);
                di = (di + step) & amask;
                break;
            }
            default: {  // OUTS
                const uint32_t v = mem_rd(s, src, w);
                store_ptrs();
                if (size == 1) HOST_IN_STEP(io_out8(cpu, (uint16_t)c->edx, (uint8_t)v));
                else if (size == 2) HOST_IN_STEP(io_out16(cpu, (uint16_t)c->edx, (uint16_t)v));
                else HOST_IN_STEP(io_out16(cpu, (uint16_t)c->edx, (uint16_t)v); io_out16(cpu, (uint16_t)(c->edx + 2u), (uint16_t)(v >> 16)));
                si = (si + step) & amask;
                break;
            }
            }
            if (!rep) break;
            n--;
            if ((kind == STR_CMPS || kind == STR_SCAS) && in.rep == 0xF3 && !c->zf) break;
            if ((kind == STR_CMPS || kind == STR_SCAS) && in.rep == 0xF2 && c->zf) break;
        }
        store_ptrs();
        break;
    }
    case S_NOP:
        break;
    default:
        FAULT_IN_STEP(here);
    }
    *ip_io = ip;
    return STEP_ON;
#undef JUMP_IN_STEP
#undef FAULT_IN_STEP
#undef HOST_IN_STEP
#undef LEAVE_AFTER_STEP
}

// ---- call-outs of the game at fixed offsets ------------------------------------------------------
// Their table, shared with the translator, is core/zx_callouts.h.

struct hook_map {
    uint64_t bits[1024];
};

constexpr hook_map build_hook_map(void)
{
    hook_map h{};
    for (const zx_callout& k : k_zx_callouts) h.bits[k.at >> 6] |= 1ull << (k.at & 63);
    return h;
}

constexpr hook_map k_hook_map = build_hook_map();

inline bool has_bit(const uint64_t* bits, uint32_t off) { return (bits[off >> 6] >> (off & 63)) & 1u; }

// Runs the call-out at `ip`.  Returns 1 when the intro step at `ip` is to be
// skipped (the caller then returns from it at once).
int run_hook(run_state* s, uint16_t ip)
{
    const zx_callout* k = &k_zx_callouts[0];
    for (const zx_callout& h : k_zx_callouts)
        if (h.at == ip) k = &h;
    guest_cpu* cpu = s->cpu;
    int skip = 0;
    to_host(s);
    switch (k->kind) {
    case ZX_CALLOUT_LEVEL_ENTER: scene_on_level_enter(); break;
    case ZX_CALLOUT_LEVEL_EXIT: scene_on_level_exit(); break;
    case ZX_CALLOUT_WAIT_ENTER: scene_on_gameplay_wait_enter(cpu, k->arg); break;
    case ZX_CALLOUT_WAIT_EXIT: scene_on_gameplay_wait_exit(); break;
    case ZX_CALLOUT_SPAWN_WINDOW: scene_on_spawn_window(cpu); break;
    case ZX_CALLOUT_SPRITE_CLEAR: scene_on_sprite_clear(); break;
    case ZX_CALLOUT_SPRITE_PUSH: scene_on_sprite_push(cpu, k->arg); break;
    case ZX_CALLOUT_DESPAWN_CHECK: scene_on_despawn_check(cpu); break;
    case ZX_CALLOUT_SKIP_INTRO: skip = video_should_skip_intro() != 0; break;
    }
    from_host(s);
    return skip;
}

}  // namespace

uint16_t zx_interp_run(guest_cpu* cpu, uint16_t ip, uint16_t from, zx_interp_env* env)
{
    run_state st;
    run_state* const s = &st;
    s->c = *cpu;
    s->cpu = cpu;
    s->ram = cpu->ram;
    s->cs = env->code_segment;
    s->af = 0;
    uint64_t executed = 0;
    uint8_t* const ram = cpu->ram;
    const uint32_t code_seg = env->code_segment;
    guest_cpu* const c = &s->c;
    const uint64_t* const translated = env->translated;
    const bool game = env->profile == ZX_INTERP_GAME;
    const bool polls = env->profile != ZX_INTERP_MUSIC;
    s->game = game;
    s->polls = polls;

    // Leaves the run: the registers go back to the shared record.
#define LEAVE(next) do { to_host(s); env->executed += executed; return (uint16_t)(next); } while (0)
    // A host call; the run stops when the host stopped the guest.
#define HOST(call) do { to_host(s); call; from_host(s); if (!c->running) LEAVE(0); } while (0)
#define JUMP(t, here) JUMP_POLLED(t, here, HOST, LEAVE)
    // An instruction that cannot run: the fault of translated code.
#define FAULT(at) do { to_host(s); env->executed += executed; \
        if (env->profile == ZX_INTERP_MUSIC) { cpu->running = 0; cpu->fault_target = (at); return 0; } \
        return zx_fault_uncompiled(cpu, (at), from); } while (0)
    bool first = true;
    for (;;) {
        if (!first && translated && has_bit(translated, ip)) LEAVE(ip);
        first = false;
        if (game && has_bit(k_hook_map.bits, ip) && run_hook(s, ip)) {
            ip = (uint16_t)pop(s, 16);  // the intro step returns to its caller at once
            continue;
        }
        insn spare;
        const insn* const cur = fetch(ram, code_seg, ip, &spare);
        if (!cur) FAULT(ip);
        executed++;
        const uint16_t here = ip;
        const uint16_t next = (uint16_t)(ip + cur->len);
        ip = next;

        // The forms first; each ends the instruction with `continue`.
        {
            const insn* const in = cur;
            const int w = in->w;
            switch (in->form) {
            case F_ALU_RR: {
                const uint32_t r = alu_at(s, in->k, reg_get(c, in->rd, w), reg_get(c, in->rs, w), w);
                if (in->k != 7) reg_put(c, in->rd, w, r);
                continue;
            }
            case F_ALU_RM: {
                const uint32_t r = alu_at(s, in->k, reg_get(c, in->rd, w), mem_rd(s, ea_linear(s, in), w), w);
                if (in->k != 7) reg_put(c, in->rd, w, r);
                continue;
            }
            case F_ALU_MR: {
                const uint32_t m = ea_linear(s, in);
                const uint32_t r = alu_at(s, in->k, mem_rd(s, m, w), reg_get(c, in->rs, w), w);
                if (in->k != 7) mem_wr(s, m, w, r);
                continue;
            }
            case F_ALU_RI: {
                const uint32_t r = alu_at(s, in->k, reg_get(c, in->rd, w), in->imm, w);
                if (in->k != 7) reg_put(c, in->rd, w, r);
                continue;
            }
            case F_ALU_MI: {
                const uint32_t m = ea_linear(s, in);
                const uint32_t r = alu_at(s, in->k, mem_rd(s, m, w), in->imm, w);
                if (in->k != 7) mem_wr(s, m, w, r);
                continue;
            }
            case F_TEST_RR:
                s->af = 0;
                alu_logic(c, reg_get(c, in->rd, w) & reg_get(c, in->rs, w), w);
                continue;
            case F_TEST_RI:
                s->af = 0;
                alu_logic(c, reg_get(c, in->rd, w) & in->imm, w);
                continue;
            case F_MOV_RR:
                reg_put(c, in->rd, w, reg_get(c, in->rs, w));
                continue;
            case F_MOV_RM:
                reg_put(c, in->rd, w, mem_rd(s, ea_linear(s, in), w));
                continue;
            case F_MOV_MR:
                mem_wr(s, ea_linear(s, in), w, reg_get(c, in->rs, w));
                continue;
            case F_MOV_RI:
                reg_put(c, in->rd, w, in->imm);
                continue;
            case F_MOV_MI:
                mem_wr(s, ea_linear(s, in), w, in->imm);
                continue;
            case F_INC_R: case F_DEC_R: {
                const uint32_t a = reg_get(c, in->rd, w);
                const uint32_t r = inc_dec_at(c, in->form == F_INC_R, a, w);
                s->af = ((a ^ r) >> 4) & 1u;
                reg_put(c, in->rd, w, r);
                continue;
            }
            case F_PUSH_R:
                push(s, w, reg_get(c, in->rs, w));
                continue;
            case F_POP_R:
                reg_put(c, in->rd, w, pop(s, w));
                continue;
            case F_SHIFT:
                if (w == 16) shift(s, in, in->mod != 3 ? ea_linear(s, in) : 0, in->k, in->imm, 16);
                else shift(s, in, in->mod != 3 ? ea_linear(s, in) : 0, in->k, in->imm, w);
                continue;
            case F_JCC:
                if (condition(c, in->k)) JUMP(next + in->imm, here);
                continue;
            case F_JMP:
                JUMP(next + in->imm, here);
                continue;
            case F_LOOP: {
                const uint32_t cx = (c->ecx - 1u) & 0xFFFFu;
                set_reg16(&c->ecx, cx);
                if (cx != 0 && (in->k == 0 || (in->k == 1 ? !c->zf : c->zf))) JUMP(next + in->imm, here);
                continue;
            }
            case F_CALL:
                push(s, in->osize, next);
                ip = (uint16_t)(next + in->imm);
                continue;
            case F_RET: {
                const uint32_t t = pop(s, in->osize);
                set_reg16(&c->esp, (c->esp + in->imm) & 0xFFFFu);  // RET n (imm 0 for RET)
                ip = (uint16_t)t;
                continue;
            }
            case F_MOVE_STRING: {
                const uint32_t step = c->df ? 0u - (uint32_t)w / 8u : (uint32_t)w / 8u;
                const int moved = move_element(s, in->k, w, (seg_value(s, in->ea_seg) << 4) + (c->esi & 0xFFFFu),
                                               ((uint32_t)c->es << 4) + (c->edi & 0xFFFFu));
                if (moved & 1) set_reg16(&c->esi, c->esi + step);
                if (moved & 2) set_reg16(&c->edi, c->edi + step);
                continue;
            }
            default:
                break;
            }
        }

        uint16_t after = next;  // not ip itself: its address would keep it out of registers
        const step done = execute(s, cur, here, &after);
        ip = after;
        switch (done) {
        case STEP_ON: break;
        case STEP_LEAVE: LEAVE(ip);
        case STEP_STOP: LEAVE(0);
        case STEP_FAULT: FAULT(here);
        }
    }
#undef JUMP
#undef FAULT
#undef HOST
#undef LEAVE
#undef JUMP_POLLED
}
