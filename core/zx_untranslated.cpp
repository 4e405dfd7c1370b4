// The runtime's side of code with no translation: interpret it (learning
// the offset for the next build), or stop with the fault when the
// interpreter is off.  Only translated programs call these, so programs that
// bring their own dispatcher do not link the interpreter.
#include <cstdio>

#include "core/zx_dispatch.h"
#include "core/zx_interp.h"

uint16_t zx_untranslated(guest_cpu* cpu, uint16_t target, uint16_t from, const zx_translation* t)
{
    if (!zx_interpreter_enabled()) {
        zx_fault_uncompiled(cpu, target, from);
        fprintf(stderr, "To translate it, add this line to %s:\nentry 0x%04X\nthen rebuild with: %s\n", t->hints_name, target,
                t->rebuild);
        return 0;
    }
    zx_learn_entry(0, target, from, t);
    // A fault further on names the start of the interpreted stretch, as
    // translated code names the entry of its chunk.
    zx_interp_env env = {t->calls_out ? ZX_INTERP_GAME : ZX_INTERP_PLAIN, cpu->cs, t->entry_bits, 0};
    const uint16_t next = zx_interp_run(cpu, target, target, &env);
    zx_count_interpreted(env.executed);
    zx_note_interpreted_exit(next);
    return next;
}

uint16_t mus_untranslated(guest_cpu* cpu, uint16_t target, const zx_translation* t)
{
    if (!zx_interpreter_enabled()) {
        cpu->running = 0;
        cpu->fault_target = target;
        return 0;
    }
    zx_learn_entry(1, target, target, t);
    zx_interp_env env = {ZX_INTERP_MUSIC, MUS_CODE_SEGMENT, t->entry_bits, 0};
    const uint16_t next = zx_interp_run(cpu, target, target, &env);
    zx_count_interpreted(env.executed);
    return next;
}
