// Declarations shared by the code generator's parts: semantics.cpp, liveness.cpp, routing.cpp and emit.cpp.
#pragma once

#include <map>
#include <vector>

#include "translator/translate.h"

// ---- instruction semantics (semantics.cpp) ------------------------------------------------

// INS and OUTS, which go through the port bus.
bool is_port_string(ZydisMnemonic m);
// Flags an instruction reads (`use`) and surely writes (`def`).
void flag_effects(const insn& in, uint8_t* use, uint8_t* def);

// ---- flag liveness (liveness.cpp) -----------------------------------------------------------

// Where control goes after an instruction inside its chunk.
struct succ_list {
    int n = 0;
    uint32_t t[2] = {0, 0};
    bool exits = false;  // control may leave the chunk here
};

// Whether `t` is a decoding start held by chunk `chunk`.
bool in_chunk(const program* p, int chunk, uint32_t t);
succ_list successors(const program* p, const insn& in);

// ZF, SF and PF of an arithmetic result that only matter if control leaves
// the chunk (a RET back to a caller that does not test them, say) are kept
// as the sign-extended result in `jk_r` and worked out only when the chunk
// saves its registers or moves to an entry that reads them.
constexpr uint8_t k_zsp = FL_ZF | FL_SF | FL_PF;
bool zsp_deferrable(const insn& in);

// ---- chunk routing (routing.cpp) ------------------------------------------------------------

// How the entry switch and the jk_local switch reach entries inside loops.
struct entry_routes {
    std::map<uint16_t, uint16_t> from_entry;  // entry -> head the entry switch goes to instead
    std::map<uint16_t, uint16_t> from_local;  // the same for the jk_local switch
    std::map<uint16_t, std::map<uint16_t, uint16_t>> pads;  // head -> (pending entry -> next label)
};

// Plans the routes of the entries of one chunk (its instructions in `list`,
// by offset), given the routines copied into their calls.
entry_routes plan_entry_routes(const program* p, const std::vector<const insn*>& list,
                               const std::vector<uint16_t>& entries,
                               const std::map<uint16_t, std::vector<const insn*>>& inline_bodies);
