// DOS, BIOS and EMS services, and the I/O port bus.
#pragma once

#include "core/zx_contract.h"

int dos_init(const char* data_dir);
void dos_shutdown(void);
uint16_t io_in16(guest_cpu* cpu, uint16_t port);
// Name of the .XED file whose contents were last mapped into the EMS page
// frame ("" when none); the sound-effect driver names effects by it.
const char* dos_get_current_ems_xed_name(void);
