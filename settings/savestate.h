// Save states: five quick-save slots holding the complete machine.
#pragma once

#include "core/zx_dispatch.h"

int savestate_init(int verify);
void savestate_print_verify_report(void);
int savestate_verify_ok(void);
void savestate_cleanup_smoke(void);
int savestate_selftest(void);
