// No save states yet: nothing is ever pending.
#include "settings/savestate.h"

#include <cstdio>

int savestate_init(int verify)
{
    (void)verify;
    // Returns 1 whatever verify asks, since there is nothing to set up or check.
    return 1;
}

int savestate_has_pending(void) { return 0; }
void savestate_process_pending(guest_cpu* cpu, uint16_t* target, uint16_t* from)
{
    (void)cpu;
    (void)target;
    (void)from;
}
void savestate_print_verify_report(void) {}
int savestate_verify_ok(void) { return 0; }
void savestate_cleanup_smoke(void) {}

int savestate_selftest(void)
{
    // The self-test only prints that save states are absent and returns 1.
    fprintf(stderr, "save states are not built\n");
    return 1;
}
