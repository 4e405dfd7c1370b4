// Block-entry trace of a JADEKITE_TRACE_BLOCKS build: one line per entered
// translated block on stderr.
#include <cstdio>

#include "core/zx_contract.h"

void zx_trace_block(const guest_cpu* cpu, uint16_t offset)
{
    fprintf(stderr, "TRACE %04X:%04X AX=%04X BX=%04X CX=%04X DX=%04X SP=%04X\n", cpu->cs, offset, reg16(cpu->eax),
            reg16(cpu->ebx), reg16(cpu->ecx), reg16(cpu->edx), reg16(cpu->esp));
}
