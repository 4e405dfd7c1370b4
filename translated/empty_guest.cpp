/*
 * Stands in for a guest with no translated code: there is no timer handler, each step is passed to
 * zx_fault_uncompiled, and entering the music driver stops the guest.
 */
#include "core/zx_contract.h"

const int zx_has_timer_handler = 0;

uint16_t zx_step_chunk(guest_cpu* cpu, uint16_t target, uint16_t from) { return zx_fault_uncompiled(cpu, target, from); }

uint16_t mus_chunk(guest_cpu* cpu, uint16_t entry)
{
    cpu->running = 0;
    cpu->fault_target = entry;
    return 0;
}
