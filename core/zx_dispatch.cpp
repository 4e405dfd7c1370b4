// The execution loop and the host's two entries into guest code (timer interrupt, music driver).
#include "core/zx_dispatch.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/run_guard.h"
#include "platform/platform.h"

enum { ZX_HINTS_MAX_BYTES = 4 * 1024 * 1024 };

static void zx_run_loop(guest_cpu* cpu, uint16_t start);

static uint16_t run_game_code(guest_cpu* cpu, uint16_t target, uint16_t from);
static uint16_t run_music_code(guest_cpu* cpu, uint16_t target);

void zx_run(guest_cpu* cpu, uint16_t start)
{
    const int side = run_guard_enter(RUN_GUARD_GUEST);
    zx_run_loop(cpu, start);
    run_guard_leave(side);
}

static void zx_run_loop(guest_cpu* cpu, uint16_t start)
{
    cpu->running = 1;
    uint16_t target = start;
    uint16_t from = start;
    uint32_t steps = 0;
    for (;;) {
        // Save, load and rewind happen only here, between two blocks, where
        // every register is architectural and the next offset is known.
        if (session_has_pending()) session_run_pending(cpu, &target, &from);
        steps++;
        uint16_t next = run_game_code(cpu, target, from);
        from = target;
        target = next;
        if ((steps & 0x3FFu) == 0) video_pump(cpu);
        if (!cpu->running) return;
    }
}

// Pushes FLAGS, CS and the sentinel return offset the way a hardware
// interrupt (or INT n) would.
static void push_interrupt_frame(guest_cpu* cpu, uint16_t cs, uint16_t ret)
{
    push16(cpu, guest_pack_flags(cpu));
    push16(cpu, cs);
    push16(cpu, ret);
}

void zx_invoke_irq0(guest_cpu* cpu)
{
    if (cpu->in_irq || !zx_has_timer_handler) return;
    const int side = run_guard_enter(RUN_GUARD_GUEST);
    const uint16_t saved_cs = cpu->cs;
    const uint8_t saved_running = cpu->running;
    cpu->in_irq = 1;
    cpu->cs = ZX_CODE_SEGMENT;
    push_interrupt_frame(cpu, saved_cs, ZX_IRQ_RETURN);
    cpu->running = 1;
    uint16_t target = ZX_TIMER_HANDLER;
    uint16_t from = ZX_TIMER_HANDLER;
    for (;;) {
        uint16_t next = run_game_code(cpu, target, from);
        if (!cpu->running || next == ZX_IRQ_RETURN) break;
        from = target;
        target = next;
    }
    cpu->cs = saved_cs;
    cpu->running = saved_running;
    cpu->in_irq = 0;
    run_guard_leave(side);
}

uint16_t zx_fault_uncompiled(guest_cpu* cpu, uint16_t target, uint16_t from)
{
    fprintf(stderr, "FATAL: uncompiled ZX target CS:0x%04X (from 0x%04X)\n", target, from);
    cpu->running = 0;
    cpu->fault_target = target;
    cpu->fault_from = from;
    return 0;
}

void mus_int88(guest_cpu* cpu)
{
    // A fault left by an earlier nested run (the timer handler) must survive
    // this call so that the end-of-run report still sees it.
    const uint16_t prior_target = cpu->fault_target;
    const uint16_t prior_from = cpu->fault_from;
    cpu->fault_target = 0;
    audio_mus_int88_pre(cpu);
    const int side = run_guard_enter(RUN_GUARD_GUEST);
    const uint16_t saved_cs = cpu->cs;
    const uint8_t saved_running = cpu->running;
    cpu->cs = MUS_CODE_SEGMENT;
    push_interrupt_frame(cpu, saved_cs, MUS_RETURN);
    cpu->running = 1;
    uint16_t offset = MUS_ENTRY;
    for (;;) {
        uint16_t next = run_music_code(cpu, offset);
        if (!cpu->running || next == MUS_RETURN) break;
        offset = next;
    }
    if (cpu->fault_target != 0) {
        fprintf(stderr, "FATAL: uncompiled MUS target CS:0x%04X\n", cpu->fault_target);
    } else {
        cpu->fault_target = prior_target;
        cpu->fault_from = prior_from;
    }
    run_guard_leave(side);
    cpu->cs = saved_cs;
    cpu->running = saved_running;
    audio_mus_int88_post(cpu);
}

// ---- code with no translation ------------------------------------------------------

static struct {
    int interpreter = 1;           // interpret untranslated code (else: the fault)
    uint32_t entries = 0;          // offsets where interpretation started
    uint64_t instructions = 0;     // guest instructions interpreted
    uint64_t seen_game[1024] = {}; // those offsets, one bit each, per program
    uint64_t seen_music[1024] = {};
} g_untranslated;

void zx_set_interpreter(int enabled) { g_untranslated.interpreter = enabled != 0; }
uint32_t zx_interpreted_entries(void) { return g_untranslated.entries; }
uint64_t zx_interpreted_instructions(void) { return g_untranslated.instructions; }
void zx_count_interpreted(uint64_t instructions) { g_untranslated.instructions += instructions; }
void zx_count_interpreted_entry(void) { g_untranslated.entries++; }

int zx_hints_add_entry(const char* path, uint16_t offset)
{
    int ends_in_newline = 1;
    // Only a regular file of a sane size is read or added to; a missing one
    // is made.
    int status = PLAT_READ_OK;
    FILE* existing = plat_open_read(path, ZX_HINTS_MAX_BYTES, &status);
    if (!existing && status != PLAT_READ_MISSING) return -1;
    if (FILE* f = existing) {
        char line[512];
        size_t len = 0;
        while (fgets(line, sizeof line, f)) {
            len = strlen(line);
            ends_in_newline = len > 0 && line[len - 1] == '\n';
            if (char* hash = strchr(line, '#')) *hash = 0;
            char word[16];
            char value[64];
            if (sscanf(line, "%15s %63s", word, value) == 2 && !strcmp(word, "entry")) {
                char* end = nullptr;
                const unsigned long v = strtoul(value, &end, 0);
                if (*end == 0 && v == offset) {
                    fclose(f);
                    return 0;
                }
            }
        }
        fclose(f);
    }
    // Appending leaves every line already there as it was.
    FILE* f = plat_fopen(path, "ab");
    if (!f) return -1;
    char text[80];
    const int n = snprintf(text, sizeof text, "%sentry 0x%04X  # learned at run time\n", ends_in_newline ? "" : "\n", offset);
    const int ok = fwrite(text, 1, (size_t)n, f) == (size_t)n;
    return fclose(f) == 0 && ok ? 1 : -1;
}

int zx_interpreter_enabled(void) { return g_untranslated.interpreter; }

void zx_learn_entry(int music, uint16_t target, uint16_t from, const zx_translation* t)
{
    uint64_t* const seen = music ? g_untranslated.seen_music : g_untranslated.seen_game;
    const char* const what = music ? "music driver" : "game";
    if ((seen[target >> 6] >> (target & 63)) & 1u) return;
    seen[target >> 6] |= 1ull << (target & 63);
    g_untranslated.entries++;
    const int added = t->hints_file[0] && zx_learning_enabled() ? zx_hints_add_entry(t->hints_file, target) : -1;
    if (added >= 0) {
        fprintf(stderr, "Interpreting untranslated %s code at CS:0x%04X (from 0x%04X); %s %s:\n"
                        "entry 0x%04X  # learned at run time\nrebuild to translate it: %s\n",
                what, target, from, added ? "learned into" : "already listed in", t->hints_file, target, t->rebuild);
    } else {
        fprintf(stderr, "Interpreting untranslated %s code at CS:0x%04X (from 0x%04X); to translate it, add this line to %s:\n"
                        "entry 0x%04X\nthen rebuild with: %s\n",
                what, target, from, t->hints_name, target, t->rebuild);
    }
}


// ---- who runs the code ---------------------------------------------------------------

static struct {
    zx_game_runner game = nullptr;    // null: the translation
    zx_music_runner music = nullptr;
} g_runners;

void zx_set_runners(zx_game_runner game, zx_music_runner music)
{
    g_runners.game = game;
    g_runners.music = music;
}

static uint16_t run_game_code(guest_cpu* cpu, uint16_t target, uint16_t from)
{
    return g_runners.game ? g_runners.game(cpu, target, from) : zx_step_chunk(cpu, target, from);
}

static uint16_t run_music_code(guest_cpu* cpu, uint16_t target)
{
    return g_runners.music ? g_runners.music(cpu, target) : mus_chunk(cpu, target);
}
