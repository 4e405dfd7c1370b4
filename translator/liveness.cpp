// Flag liveness for the translator: which flags each instruction must compute, and which results may defer ZF, SF and PF.
#include "translator/emit_parts.h"

// ---- liveness -------------------------------------------------------------------------------

bool in_chunk(const program* p, int chunk, uint32_t t)
{
    if (t > 0xFFFF) return false;
    auto it = p->code.find((uint16_t)t);
    return it != p->code.end() && it->second.chunk == chunk;
}

succ_list successors(const program* p, const insn& in)
{
    succ_list s;
    const uint32_t next = (uint16_t)(in.off + in.len);
    auto add = [&](uint32_t t) {
        if (in_chunk(p, in.chunk, t)) s.t[s.n++] = t;
        else s.exits = true;
    };
    if (in.no_return) {
        s.exits = true;
        return s;
    }
    switch (in.flow) {
    case FLOW_SEQ: add(next); break;
    case FLOW_JCC: add((uint32_t)in.target); add(next); break;
    case FLOW_JMP:
    case FLOW_CALL: add((uint32_t)in.target); break;
    default: s.exits = true; break;
    }
    return s;
}

void flags_liveness(program* p)
{
    for (auto& [off, in] : p->code) flag_effects(in, &in.use, &in.def);
    // Backward fixpoint over every chunk at once (edges never cross chunks).
    std::vector<insn*> order;
    for (auto& [off, in] : p->code) order.push_back(&in);
    // Twice: flags live where control may leave the chunk (every flag), and
    // flags some instruction of the chunk reads before they are written again.
    for (int pass = 0; pass < 2; pass++) {
        for (insn* in : order) (pass ? in->live_read : in->live_out) = 0;
        bool changed = true;
        while (changed) {
            changed = false;
            for (auto it = order.rbegin(); it != order.rend(); ++it) {
                insn* in = *it;
                const succ_list s = successors(p, *in);
                uint8_t out = s.exits && pass == 0 ? FL_ALL : 0;
                for (int i = 0; i < s.n; i++) {
                    const insn& t = p->code.at((uint16_t)s.t[i]);
                    out |= (uint8_t)(t.use | ((pass ? t.live_read : t.live_out) & ~t.def));
                }
                uint8_t& cur = pass ? in->live_read : in->live_out;
                if (out != cur) {
                    cur = out;
                    changed = true;
                }
            }
        }
    }
}

bool zsp_deferrable(const insn& in)
{
    switch (in.zi.mnemonic) {
    case ZYDIS_MNEMONIC_ADD: case ZYDIS_MNEMONIC_ADC: case ZYDIS_MNEMONIC_SUB: case ZYDIS_MNEMONIC_SBB:
    case ZYDIS_MNEMONIC_CMP: case ZYDIS_MNEMONIC_AND: case ZYDIS_MNEMONIC_OR: case ZYDIS_MNEMONIC_XOR:
    case ZYDIS_MNEMONIC_TEST: case ZYDIS_MNEMONIC_INC: case ZYDIS_MNEMONIC_DEC: case ZYDIS_MNEMONIC_NEG:
        return in.decoded && in.supported && (in.live_out & k_zsp) && !(in.live_read & k_zsp);
    default:
        return false;
    }
}
