// Interpreter for guest code that has no translation.
//
// When the dispatcher meets an offset no chunk holds, it runs the guest from
// there instruction by instruction on the same guest_cpu and guest memory,
// with the flag rules, primitives and host call-outs of translated code, and
// hands control back as soon as it reaches an offset that has a translation.
#pragma once

#include "core/zx_contract.h"

enum zx_interp_profile {
    ZX_INTERP_PLAIN,  // any program: loop back-edges poll the host
    ZX_INTERP_GAME,   // the game: polls, the call-outs at their fixed offsets, save-state returns
    ZX_INTERP_MUSIC,  // the music driver: no polls; a fault stops it without a message
};

struct zx_interp_env {
    zx_interp_profile profile;
    uint16_t code_segment;        // CS of the program (reads through CS use it)
    const uint64_t* translated;   // one bit per offset that has a translation; null: none
    uint64_t executed;            // instructions run, added to by every run
};

// Runs the guest from `ip` (CS = env->code_segment).  Returns the next offset
// for the dispatcher: the first offset reached that has a translation, the
// offset an IRET or far return goes to, or the head of a loop when a save or
// load waits.  Returns 0 with `running` cleared when the run stops (a host
// service stopped it, or an instruction that cannot run: invalid opcode, far
// jump out of the program's segment, which faults like translated code with
// `from` as where control came from: the dispatcher passes the offset
// where interpretation started).
uint16_t zx_interp_run(guest_cpu* cpu, uint16_t ip, uint16_t from, zx_interp_env* env);
