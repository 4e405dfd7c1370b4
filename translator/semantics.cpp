// Instruction semantics for the translator: which flags each instruction reads and writes, and what it does to AF.
#include "translator/emit_parts.h"

// ---- flags of each instruction --------------------------------------------------------------

uint8_t cond_flags(ZydisMnemonic m)
{
    // Each condition code maps to the flags it tests, and the Jcc, SETcc and CMOVcc forms of one
    // condition share an arm; LOOPE and LOOPNE test ZF as well.
    switch (m) {
    case ZYDIS_MNEMONIC_JO: case ZYDIS_MNEMONIC_JNO: case ZYDIS_MNEMONIC_SETO: case ZYDIS_MNEMONIC_SETNO:
    case ZYDIS_MNEMONIC_CMOVO: case ZYDIS_MNEMONIC_CMOVNO:
        return FL_OF;
    case ZYDIS_MNEMONIC_JB: case ZYDIS_MNEMONIC_JNB: case ZYDIS_MNEMONIC_SETB: case ZYDIS_MNEMONIC_SETNB:
    case ZYDIS_MNEMONIC_CMOVB: case ZYDIS_MNEMONIC_CMOVNB:
        return FL_CF;
    case ZYDIS_MNEMONIC_JZ: case ZYDIS_MNEMONIC_JNZ: case ZYDIS_MNEMONIC_SETZ: case ZYDIS_MNEMONIC_SETNZ:
    case ZYDIS_MNEMONIC_CMOVZ: case ZYDIS_MNEMONIC_CMOVNZ: case ZYDIS_MNEMONIC_LOOPE: case ZYDIS_MNEMONIC_LOOPNE:
        return FL_ZF;
    // The "below or equal" pair tests CF or ZF, so it returns 1 | 2 = 3.
    case ZYDIS_MNEMONIC_JBE: case ZYDIS_MNEMONIC_JNBE: case ZYDIS_MNEMONIC_SETBE: case ZYDIS_MNEMONIC_SETNBE:
    case ZYDIS_MNEMONIC_CMOVBE: case ZYDIS_MNEMONIC_CMOVNBE:
        return FL_CF | FL_ZF;
    case ZYDIS_MNEMONIC_JS: case ZYDIS_MNEMONIC_JNS: case ZYDIS_MNEMONIC_SETS: case ZYDIS_MNEMONIC_SETNS:
    case ZYDIS_MNEMONIC_CMOVS: case ZYDIS_MNEMONIC_CMOVNS:
        return FL_SF;
    case ZYDIS_MNEMONIC_JP: case ZYDIS_MNEMONIC_JNP: case ZYDIS_MNEMONIC_SETP: case ZYDIS_MNEMONIC_SETNP:
    case ZYDIS_MNEMONIC_CMOVP: case ZYDIS_MNEMONIC_CMOVNP:
        return FL_PF;
    // The "less" pair compares SF with OF, which gives 4 | 8 = 12; the "less or equal" pair below
    // adds ZF for 14.
    case ZYDIS_MNEMONIC_JL: case ZYDIS_MNEMONIC_JNL: case ZYDIS_MNEMONIC_SETL: case ZYDIS_MNEMONIC_SETNL:
    case ZYDIS_MNEMONIC_CMOVL: case ZYDIS_MNEMONIC_CMOVNL:
        return FL_SF | FL_OF;
    case ZYDIS_MNEMONIC_JLE: case ZYDIS_MNEMONIC_JNLE: case ZYDIS_MNEMONIC_SETLE: case ZYDIS_MNEMONIC_SETNLE:
    case ZYDIS_MNEMONIC_CMOVLE: case ZYDIS_MNEMONIC_CMOVNLE:
        return FL_ZF | FL_SF | FL_OF;
    // LOOP, JCXZ and every mnemonic that tests no condition give 0, and flag_effects and af_effect
    // take 0 to mean "reads no flag".
    default:
        return 0;
    }
}

// The port string instructions move data between an I/O port and memory; is_string_op counts them
// too.
bool is_port_string(ZydisMnemonic m)
{
    switch (m) {
    case ZYDIS_MNEMONIC_INSB: case ZYDIS_MNEMONIC_INSW: case ZYDIS_MNEMONIC_INSD:
    case ZYDIS_MNEMONIC_OUTSB: case ZYDIS_MNEMONIC_OUTSW: case ZYDIS_MNEMONIC_OUTSD:
        return true;
    default:
        return false;
    }
}

bool is_string_op(ZydisMnemonic m)
{
    // Any mnemonic not listed here falls through to is_port_string, so INS and OUTS also count as
    // string instructions.
    switch (m) {
    case ZYDIS_MNEMONIC_MOVSB: case ZYDIS_MNEMONIC_MOVSW: case ZYDIS_MNEMONIC_MOVSD:
    case ZYDIS_MNEMONIC_STOSB: case ZYDIS_MNEMONIC_STOSW: case ZYDIS_MNEMONIC_STOSD:
    case ZYDIS_MNEMONIC_LODSB: case ZYDIS_MNEMONIC_LODSW: case ZYDIS_MNEMONIC_LODSD:
    case ZYDIS_MNEMONIC_SCASB: case ZYDIS_MNEMONIC_SCASW: case ZYDIS_MNEMONIC_SCASD:
    case ZYDIS_MNEMONIC_CMPSB: case ZYDIS_MNEMONIC_CMPSW: case ZYDIS_MNEMONIC_CMPSD:
        return true;
    default:
        return is_port_string(m);
    }
}

bool is_x87(const insn& in)
{
    // Masking the low three bits matches the eight escape opcodes, e.g. 0xDB & 0xF8 = 0xD8;
    // requiring the default opcode map keeps two-byte 0F opcodes with those low bytes out.
    return in.decoded && in.zi.opcode_map == ZYDIS_OPCODE_MAP_DEFAULT && (in.zi.opcode & 0xF8) == 0xD8;
}

// Only these four adjusts read AF; AAM and AAD do not.
bool is_bcd_adjust(ZydisMnemonic m)
{
    return m == ZYDIS_MNEMONIC_DAA || m == ZYDIS_MNEMONIC_DAS || m == ZYDIS_MNEMONIC_AAA || m == ZYDIS_MNEMONIC_AAS;
}

static bool has_rep(const insn& in)
{
    // Any of the three repeat prefixes counts.
    return (in.zi.attributes & (ZYDIS_ATTRIB_HAS_REP | ZYDIS_ATTRIB_HAS_REPE | ZYDIS_ATTRIB_HAS_REPNE)) != 0;
}

// Flags an instruction reads (`use`) and surely writes (`def`).  A flag that is
// written only on some runs (a shift by CL that may be 0, a REP compare with
// CX that may be 0) counts as read, so its old value stays valid.
void flag_effects(const insn& in, uint8_t* use, uint8_t* def)
{
    *use = 0;
    *def = 0;
    // An instruction that becomes a run-time stop reads every flag, so liveness keeps them all
    // valid up to it.
    if (!in.decoded || !in.supported) {
        *use = FL_ALL;
        return;
    }
    const ZydisMnemonic m = in.zi.mnemonic;
    const ZydisDecodedOperand& o1 = in.ops[1];
    const uint8_t c = cond_flags(m);
    // A condition reader reads its condition's flags and writes none; LOOPE and LOOPNE read ZF
    // this way.
    if (c && m != ZYDIS_MNEMONIC_LOOP) {
        *use = c;
        return;
    }
    // Only an immediate count is known, masked to five bits as the processor does: SHL AX, 33
    // gives 33 & 31 = 1, while a count in CL gives false.
    auto count_known = [&](const ZydisDecodedOperand& op, int* n) {
        if (op.type == ZYDIS_OPERAND_TYPE_IMMEDIATE) {
            *n = (int)(op.imm.value.u & 31);
            return true;
        }
        return false;
    };
    int n = 0;
    switch (m) {
    // These write all five tracked flags whatever their inputs, so the flags' earlier values are
    // dead before them.
    case ZYDIS_MNEMONIC_ADD: case ZYDIS_MNEMONIC_SUB: case ZYDIS_MNEMONIC_CMP: case ZYDIS_MNEMONIC_NEG:
    case ZYDIS_MNEMONIC_AND: case ZYDIS_MNEMONIC_OR: case ZYDIS_MNEMONIC_XOR: case ZYDIS_MNEMONIC_TEST:
        *def = FL_ALL;
        break;
    // These also add or subtract the old CF, so CF is read.
    case ZYDIS_MNEMONIC_ADC: case ZYDIS_MNEMONIC_SBB:
        *use = FL_CF;
        *def = FL_ALL;
        break;
    // CF is left out because INC and DEC keep it, so its earlier value passes through to later
    // readers.
    case ZYDIS_MNEMONIC_INC: case ZYDIS_MNEMONIC_DEC:
        *def = FL_ZF | FL_SF | FL_OF | FL_PF;
        break;
    // An immediate count that masks to 0 writes nothing: SHL AX, 32 gives 32 & 31 = 0 and def 0.
    case ZYDIS_MNEMONIC_SHL: case ZYDIS_MNEMONIC_SHR: case ZYDIS_MNEMONIC_SAR:
        if (count_known(o1, &n)) *def = n ? FL_ALL : 0;
        else *use = FL_ALL;
        break;
    // The count of the double shifts is the third operand, ops[2].
    case ZYDIS_MNEMONIC_SHLD: case ZYDIS_MNEMONIC_SHRD:
        if (count_known(in.ops[2], &n)) *def = n ? FL_ALL : 0;
        else *use = FL_ALL;
        break;
    // Rotates touch only CF and OF.
    case ZYDIS_MNEMONIC_ROL: case ZYDIS_MNEMONIC_ROR:
        if (count_known(o1, &n)) *def = n ? (FL_CF | FL_OF) : 0;
        else *use = FL_CF | FL_OF;
        break;
    case ZYDIS_MNEMONIC_RCL: case ZYDIS_MNEMONIC_RCR: {
        const int w = in.zi.operand_width;
        if (count_known(o1, &n)) {
            // RCL and RCR rotate through CF, over 9 bits for a byte and 17 for a word, so the
            // masked count is taken modulo 9 or 17: RCL AL, 9 gives 9 % 9 = 0 and neither reads
            // nor writes a flag. For 32 bits the masked count is used as it is.
            const int k = w == 8 ? n % 9 : w == 16 ? n % 17 : n;
            *use = k ? FL_CF : 0;
            *def = k ? (FL_CF | FL_OF) : 0;
        } else {
            *use = FL_CF | FL_OF;
        }
        break;
    }
    // Only CF and OF are marked written; ZF, SF and PF, which the processor leaves undefined here,
    // are neither read nor written, so their earlier values stay valid.
    case ZYDIS_MNEMONIC_MUL: case ZYDIS_MNEMONIC_IMUL:
        *def = FL_CF | FL_OF;
        break;
    case ZYDIS_MNEMONIC_BT: case ZYDIS_MNEMONIC_BTS: case ZYDIS_MNEMONIC_BTR: case ZYDIS_MNEMONIC_BTC:
        *def = FL_CF;
        break;
    case ZYDIS_MNEMONIC_BSF: case ZYDIS_MNEMONIC_BSR:
        *def = FL_ZF;
        break;
    case ZYDIS_MNEMONIC_CLC: case ZYDIS_MNEMONIC_STC:
        *def = FL_CF;
        break;
    case ZYDIS_MNEMONIC_CMC:
        *use = FL_CF;
        *def = FL_CF;
        break;
    // LAHF copies CF, ZF, SF and PF into AH (AF as well, which af_effect handles), but not OF.
    case ZYDIS_MNEMONIC_LAHF:
        *use = FL_CF | FL_ZF | FL_SF | FL_PF;
        break;
    case ZYDIS_MNEMONIC_SAHF:
        *def = FL_CF | FL_ZF | FL_SF | FL_PF;
        break;
    case ZYDIS_MNEMONIC_POPF: case ZYDIS_MNEMONIC_POPFD:
        *def = FL_ALL;
        break;
    // The base of AAM is its first operand, an immediate.
    case ZYDIS_MNEMONIC_AAM:
        // AAM 0 is a division by zero: nothing at all happens.
        if ((in.ops[0].imm.value.u & 0xFF) != 0) *def = FL_ZF | FL_SF | FL_PF;
        break;
    case ZYDIS_MNEMONIC_AAD:
        *def = FL_ZF | FL_SF | FL_PF;
        break;
    // DAA and DAS read CF; their AF input is handled by af_effect.
    case ZYDIS_MNEMONIC_DAA: case ZYDIS_MNEMONIC_DAS:
        *use = FL_CF;
        *def = FL_ALL;  // OF, which the processor leaves undefined, is cleared
        break;
    case ZYDIS_MNEMONIC_AAA: case ZYDIS_MNEMONIC_AAS:
        *def = FL_CF;   // ZF, SF, PF and OF keep their values
        break;
    case ZYDIS_MNEMONIC_SCASB: case ZYDIS_MNEMONIC_SCASW: case ZYDIS_MNEMONIC_SCASD:
    case ZYDIS_MNEMONIC_CMPSB: case ZYDIS_MNEMONIC_CMPSW: case ZYDIS_MNEMONIC_CMPSD:
        // Without a repeat prefix, one compare writes all the flags as CMP does.
        if (has_rep(in)) *use = FL_ALL;
        else *def = FL_ALL;
        break;
    // Everything that hands the flags to host code or to guest memory.
    case ZYDIS_MNEMONIC_PUSHF: case ZYDIS_MNEMONIC_PUSHFD: case ZYDIS_MNEMONIC_INT: case ZYDIS_MNEMONIC_INT3:
    case ZYDIS_MNEMONIC_INTO: case ZYDIS_MNEMONIC_IN: case ZYDIS_MNEMONIC_OUT: case ZYDIS_MNEMONIC_HLT:
    case ZYDIS_MNEMONIC_BOUND: case ZYDIS_MNEMONIC_INSB: case ZYDIS_MNEMONIC_INSW: case ZYDIS_MNEMONIC_INSD:
    case ZYDIS_MNEMONIC_OUTSB: case ZYDIS_MNEMONIC_OUTSW: case ZYDIS_MNEMONIC_OUTSD:
        *use = FL_ALL;
        break;
    case ZYDIS_MNEMONIC_CALL:
        // A near CALL reads no flag itself, because its flags reach the callee along the call edge
        // that successors follows; a far CALL counts as reading all.
        if (in.zi.meta.branch_type == ZYDIS_BRANCH_TYPE_FAR) *use = FL_ALL;
        break;
    // Moves, pushes, loads and the like neither read nor write a tracked flag.
    default:
        break;
    }
}

// ---- the adjust flag ------------------------------------------------------------------------
// AF is not part of the guest record.  The BCD adjusts (DAA, DAS, AAA, AAS)
// take it from the instruction that last wrote it when that instruction is in
// the same block (the usual ADD AL, x / DAA): that instruction then computes
// AF into a host local.  Without one in sight AF counts as 0, and the site is
// listed in the report.

af_kind af_effect(const insn& in)
{
    // An instruction that becomes a run-time stop gives AF_UNKNOWN.
    if (!in.decoded || !in.supported) return AF_UNKNOWN;
    switch (in.zi.mnemonic) {
    // The arithmetic instructions and the adjusts compute AF from their operands; SAHF and POPF
    // load it from AH or the stack.
    case ZYDIS_MNEMONIC_ADD: case ZYDIS_MNEMONIC_ADC: case ZYDIS_MNEMONIC_SUB: case ZYDIS_MNEMONIC_SBB:
    case ZYDIS_MNEMONIC_CMP: case ZYDIS_MNEMONIC_INC: case ZYDIS_MNEMONIC_DEC: case ZYDIS_MNEMONIC_NEG:
    case ZYDIS_MNEMONIC_DAA: case ZYDIS_MNEMONIC_DAS: case ZYDIS_MNEMONIC_AAA: case ZYDIS_MNEMONIC_AAS:
    case ZYDIS_MNEMONIC_SAHF: case ZYDIS_MNEMONIC_POPF: case ZYDIS_MNEMONIC_POPFD:
        return AF_COMPUTED;
    // The logical instructions count as writing AF = 0.
    case ZYDIS_MNEMONIC_AND: case ZYDIS_MNEMONIC_OR: case ZYDIS_MNEMONIC_XOR: case ZYDIS_MNEMONIC_TEST:
        return AF_CLEARS;
    // SHL AX, 32 masks to a count of 0 and gives AF_KEEPS; a count in CL gives AF_UNKNOWN even
    // when CL holds 0.
    case ZYDIS_MNEMONIC_SHL: case ZYDIS_MNEMONIC_SHR: case ZYDIS_MNEMONIC_SAR:
        // A count of 0 changes nothing; any other count leaves AF undefined.
        return in.ops[1].type == ZYDIS_OPERAND_TYPE_IMMEDIATE && (in.ops[1].imm.value.u & 31) == 0 ? AF_KEEPS : AF_UNKNOWN;
    // These never write AF; the rotates among them write only CF and OF.
    case ZYDIS_MNEMONIC_NOP: case ZYDIS_MNEMONIC_MOV: case ZYDIS_MNEMONIC_MOVZX: case ZYDIS_MNEMONIC_MOVSX:
    case ZYDIS_MNEMONIC_LEA: case ZYDIS_MNEMONIC_XCHG: case ZYDIS_MNEMONIC_NOT: case ZYDIS_MNEMONIC_ROL:
    case ZYDIS_MNEMONIC_ROR: case ZYDIS_MNEMONIC_RCL: case ZYDIS_MNEMONIC_RCR: case ZYDIS_MNEMONIC_CBW:
    case ZYDIS_MNEMONIC_CWDE: case ZYDIS_MNEMONIC_CWD: case ZYDIS_MNEMONIC_CDQ: case ZYDIS_MNEMONIC_CLC:
    case ZYDIS_MNEMONIC_STC: case ZYDIS_MNEMONIC_CMC: case ZYDIS_MNEMONIC_CLD: case ZYDIS_MNEMONIC_STD:
    case ZYDIS_MNEMONIC_CLI: case ZYDIS_MNEMONIC_STI: case ZYDIS_MNEMONIC_LAHF: case ZYDIS_MNEMONIC_PUSHF:
    case ZYDIS_MNEMONIC_PUSHFD: case ZYDIS_MNEMONIC_PUSH: case ZYDIS_MNEMONIC_POP: case ZYDIS_MNEMONIC_PUSHA:
    case ZYDIS_MNEMONIC_PUSHAD: case ZYDIS_MNEMONIC_POPA: case ZYDIS_MNEMONIC_POPAD: case ZYDIS_MNEMONIC_ENTER:
    case ZYDIS_MNEMONIC_LEAVE: case ZYDIS_MNEMONIC_LDS: case ZYDIS_MNEMONIC_LES: case ZYDIS_MNEMONIC_LFS:
    case ZYDIS_MNEMONIC_LGS: case ZYDIS_MNEMONIC_LSS: case ZYDIS_MNEMONIC_XLAT: case ZYDIS_MNEMONIC_MOVSB:
    case ZYDIS_MNEMONIC_MOVSW: case ZYDIS_MNEMONIC_MOVSD: case ZYDIS_MNEMONIC_STOSB: case ZYDIS_MNEMONIC_STOSW:
    case ZYDIS_MNEMONIC_STOSD: case ZYDIS_MNEMONIC_LODSB: case ZYDIS_MNEMONIC_LODSW: case ZYDIS_MNEMONIC_LODSD:
    case ZYDIS_MNEMONIC_IN: case ZYDIS_MNEMONIC_OUT: case ZYDIS_MNEMONIC_INSB: case ZYDIS_MNEMONIC_INSW:
    case ZYDIS_MNEMONIC_INSD: case ZYDIS_MNEMONIC_OUTSB: case ZYDIS_MNEMONIC_OUTSW: case ZYDIS_MNEMONIC_OUTSD:
        return AF_KEEPS;
    // JCXZ has no condition flags, since cond_flags returns 0, but its flow is FLOW_JCC, so it
    // gives AF_KEEPS; unlisted mnemonics such as MUL or INT give AF_UNKNOWN.
    default:
        // Conditional jumps, LOOP, JCXZ, SETcc and CMOVcc read flags only.
        return (cond_flags(in.zi.mnemonic) || in.flow == FLOW_JCC) ? AF_KEEPS : AF_UNKNOWN;
    }
}
