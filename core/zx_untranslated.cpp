// The runtime's side of code with no translation: interpret it (learning
// the offset for the next build), or stop with the fault when the
// interpreter is off.  Only translated programs call these, so programs that
// bring their own dispatcher do not link the interpreter.
#include <cstdio>
#include <cstring>

#include "core/speculation.h"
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
    // A stretch run ahead interprets what it meets and learns nothing of it.
    if (speculation_active()) {
        speculation_count_drop(SPECULATION_DROP_LEARN);
    } else {
        zx_learn_entry(0, target, from, t);
    }
    // A fault further on names the start of the interpreted stretch, as
    // translated code names the entry of its chunk.
    zx_interp_env env = {t->calls_out ? ZX_INTERP_GAME : ZX_INTERP_PLAIN, cpu->cs, t->entry_bits, 0};
    const uint16_t next = zx_interp_run(cpu, target, target, &env);
    if (!speculation_active()) zx_count_interpreted(env.executed);
    if (!speculation_active()) zx_note_interpreted_exit(next);
    return next;
}

uint16_t mus_untranslated(guest_cpu* cpu, uint16_t target, const zx_translation* t)
{
    if (!zx_interpreter_enabled()) {
        cpu->running = 0;
        cpu->fault_target = target;
        return 0;
    }
    if (speculation_active()) {
        speculation_count_drop(SPECULATION_DROP_LEARN);
    } else {
        zx_learn_entry(1, target, target, t);
    }
    zx_interp_env env = {ZX_INTERP_MUSIC, MUS_CODE_SEGMENT, t->entry_bits, 0};
    const uint16_t next = zx_interp_run(cpu, target, target, &env);
    if (!speculation_active()) zx_count_interpreted(env.executed);
    return next;
}

// ---- whole-program interpretation ---------------------------------------------------

static struct {
    int on[2] = {0, 0};           // per program (ZX_PROGRAM_GAME, ZX_PROGRAM_MUSIC)
    char hints[2][512] = {};      // where its entries are learned ("" = nowhere)
    uint64_t seen[2][1024] = {};  // offsets already learned, one bit each
} g_whole;

int zx_whole_interpretation(int program)
{
    return (program == ZX_PROGRAM_GAME || program == ZX_PROGRAM_MUSIC) && g_whole.on[program];
}

// Notes where an interpreted stretch starts, once per offset, in the
// program's own hints file (a file that cannot be written is left alone: the
// game plays on).
static void learn_whole(int program, uint16_t target)
{
    if (speculation_active()) {
        speculation_count_drop(SPECULATION_DROP_LEARN);
        return;
    }
    uint64_t* seen = g_whole.seen[program];
    if ((seen[target >> 6] >> (target & 63)) & 1u) return;
    seen[target >> 6] |= 1ull << (target & 63);
    zx_count_interpreted_entry();
    if (g_whole.hints[program][0]) zx_hints_add_entry(g_whole.hints[program], target);
}

static uint16_t interpret_game(guest_cpu* cpu, uint16_t target, uint16_t)
{
    learn_whole(ZX_PROGRAM_GAME, target);
    // The game's call-outs belong to the program the build was made for: a
    // build of another profile (no timer handler) interprets plainly.
    zx_interp_env env = {zx_has_timer_handler ? ZX_INTERP_GAME : ZX_INTERP_PLAIN, cpu->cs, nullptr, 0};
    const uint16_t next = zx_interp_run(cpu, target, target, &env);
    if (!speculation_active()) zx_count_interpreted(env.executed);
    return next;
}

static uint16_t interpret_music(guest_cpu* cpu, uint16_t target)
{
    learn_whole(ZX_PROGRAM_MUSIC, target);
    zx_interp_env env = {ZX_INTERP_MUSIC, MUS_CODE_SEGMENT, nullptr, 0};
    const uint16_t next = zx_interp_run(cpu, target, target, &env);
    if (!speculation_active()) zx_count_interpreted(env.executed);
    return next;
}

void zx_set_whole_interpretation(int program, int on, const char* hints_path)
{
    if (program != ZX_PROGRAM_GAME && program != ZX_PROGRAM_MUSIC) return;
    g_whole.on[program] = on != 0;
    snprintf(g_whole.hints[program], sizeof g_whole.hints[program], "%s", hints_path ? hints_path : "");
    memset(g_whole.seen[program], 0, sizeof g_whole.seen[program]);
    zx_set_resume_anywhere(g_whole.on[ZX_PROGRAM_GAME]);
    zx_set_runners(g_whole.on[ZX_PROGRAM_GAME] ? interpret_game : nullptr,
                   g_whole.on[ZX_PROGRAM_MUSIC] ? interpret_music : nullptr);
}

