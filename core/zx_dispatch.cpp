#include "core/zx_dispatch.h"

#include <cstdio>

void zx_run(guest_cpu* cpu, uint16_t start)
{
    cpu->running = 1;
    uint16_t target = start;
    uint16_t from = start;
    uint32_t steps = 0;
    for (;;) {
        // Save and load happen only here, between two blocks, where every
        // register is architectural and the next offset is known.
        if (savestate_has_pending()) savestate_process_pending(cpu, &target, &from);
        steps++;
        uint16_t next = zx_step_chunk(cpu, target, from);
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
    const uint16_t saved_cs = cpu->cs;
    const uint8_t saved_running = cpu->running;
    cpu->in_irq = 1;
    cpu->cs = ZX_CODE_SEGMENT;
    push_interrupt_frame(cpu, saved_cs, ZX_IRQ_RETURN);
    cpu->running = 1;
    uint16_t target = ZX_TIMER_HANDLER;
    uint16_t from = ZX_TIMER_HANDLER;
    for (;;) {
        uint16_t next = zx_step_chunk(cpu, target, from);
        if (!cpu->running || next == ZX_IRQ_RETURN) break;
        from = target;
        target = next;
    }
    cpu->cs = saved_cs;
    cpu->running = saved_running;
    cpu->in_irq = 0;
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
    const uint16_t saved_cs = cpu->cs;
    const uint8_t saved_running = cpu->running;
    cpu->cs = MUS_CODE_SEGMENT;
    push_interrupt_frame(cpu, saved_cs, MUS_RETURN);
    cpu->running = 1;
    uint16_t offset = MUS_ENTRY;
    for (;;) {
        uint16_t next = mus_chunk(cpu, offset);
        if (!cpu->running || next == MUS_RETURN) break;
        offset = next;
    }
    if (cpu->fault_target != 0) {
        fprintf(stderr, "FATAL: uncompiled MUS target CS:0x%04X\n", cpu->fault_target);
    } else {
        cpu->fault_target = prior_target;
        cpu->fault_from = prior_from;
    }
    cpu->cs = saved_cs;
    cpu->running = saved_running;
    audio_mus_int88_post(cpu);
}
