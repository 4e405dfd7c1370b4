// A program translated without a music driver: every INT 88h call stops at
// the driver's entry, reported by the music loop as an uncompiled offset.
#include "core/zx_contract.h"

uint16_t mus_chunk(guest_cpu* cpu, uint16_t entry)
{
    cpu->running = 0;
    cpu->fault_target = entry;
    return 0;
}

// No music driver was translated, so none is checked at start-up.
const guest_file_stamp mus_file_stamp = {-1, 0, ""};
