// Execution loop: drives translated chunks through the dispatcher, and the two
// synchronous host entries into guest code (timer interrupt, music driver).
#pragma once

#include "core/zx_contract.h"

enum : uint16_t {
    ZX_CODE_SEGMENT = 0x0610,
    ZX_START_OFFSET = 0x0100,
    ZX_TIMER_HANDLER = 0xEF1B,
    ZX_IRQ_RETURN = 0xFFFE,   // return offset pushed for the timer interrupt
    MUS_CODE_SEGMENT = 0x0120,
    MUS_ENTRY = 0x0000,
    MUS_RETURN = 0xFFFF,      // return offset pushed for INT 88h
};

// Host services the loop itself uses (save states, music bridge).
void savestate_process_pending(guest_cpu* cpu, uint16_t* target, uint16_t* from);
void audio_mus_int88_pre(guest_cpu* cpu);
void audio_mus_int88_post(guest_cpu* cpu);
