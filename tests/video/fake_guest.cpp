// A translated guest of our own for the video tests: the timer handler is the
// only code there is; it counts its runs and returns with IRET.
#include "tests/video/video_test_util.h"

const int zx_has_timer_handler = 1;
// No translation record: any offset counts as a place to resume at.
const zx_translation* const zx_program_translation = nullptr;

static uint64_t g_irq_runs = 0;

uint64_t fake_guest_irq_runs(void) { return g_irq_runs; }

uint16_t zx_step_chunk(guest_cpu* cpu, uint16_t target, uint16_t from)
{
    if (target == ZX_TIMER_HANDLER) {
        g_irq_runs++;
        const uint16_t ip = pop16(cpu);
        const uint16_t cs = pop16(cpu);
        guest_unpack_flags(cpu, pop16(cpu));
        (void)cs;
        return ip;
    }
    return zx_fault_uncompiled(cpu, target, from);
}

uint16_t mus_chunk(guest_cpu* cpu, uint16_t entry)
{
    cpu->running = 0;
    cpu->fault_target = entry;
    return 0;
}
fake_world g_world = {};
