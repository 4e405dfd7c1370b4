// For test programs that run translated code with a host of their own and
// want every offset without a translation to stop the run with the fault
// (no interpreter): the programs under test must be wholly translated.
#include "core/zx_contract.h"

uint16_t zx_untranslated(guest_cpu* cpu, uint16_t target, uint16_t from, const zx_translation*)
{
    return zx_fault_uncompiled(cpu, target, from);
}

uint16_t mus_untranslated(guest_cpu* cpu, uint16_t target, const zx_translation*)
{
    cpu->running = 0;
    cpu->fault_target = target;
    return 0;
}
