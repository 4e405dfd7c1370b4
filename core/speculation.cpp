// The flag every module asks whether the machine runs a speculative stretch, and what that stretch dropped.
#include "core/speculation.h"

static struct {
    int active = 0;
    int refused = 0;
    uint64_t drops[SPECULATION_DROP_COUNT] = {};
} g_speculation;

void speculation_set_active(int on)
{
    g_speculation.active = on != 0;
    if (on) g_speculation.refused = 0;
}

int speculation_active(void) { return g_speculation.active; }

void speculation_count_drop(int kind)
{
    if (kind >= 0 && kind < SPECULATION_DROP_COUNT) g_speculation.drops[kind]++;
}

uint64_t speculation_drops(int kind) { return kind >= 0 && kind < SPECULATION_DROP_COUNT ? g_speculation.drops[kind] : 0; }

void speculation_refuse(guest_cpu* cpu)
{
    if (!g_speculation.active) return;
    g_speculation.refused = 1;
    if (cpu) cpu->running = 0;
}

int speculation_refused(void) { return g_speculation.refused; }
