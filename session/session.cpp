// The session's entry points for the scheduler.
#include "session/session.h"

#include "session/replay.h"
#include "session/rewind.h"
#include "session/savestate.h"

int session_pump(guest_cpu* cpu, uint64_t* mark)
{
    if (replay_pump(cpu)) return 1;
    *mark = replay_pump_begin(cpu);
    return 0;
}

void session_pump_end(guest_cpu* cpu, uint64_t mark) { replay_pump_end(cpu, mark); }

void session_on_tick(guest_cpu* cpu)
{
    rewind_on_tick(cpu);
    replay_on_tick(cpu);
}

void session_after_timer(guest_cpu* cpu) { replay_after_timer(cpu); }

void session_on_rewind_control(guest_cpu* cpu) { rewind_on_tick(cpu); }

int session_has_pending(void) { return savestate_has_pending() || rewind_has_pending(); }

void session_run_pending(guest_cpu* cpu, uint16_t* target, uint16_t* from)
{
    if (savestate_has_pending()) savestate_process_pending(cpu, target, from);
    // The rewind history's snapshots and steps wait for the same moment
    // (and are dropped, like a request, without a machine).
    if (rewind_has_pending()) rewind_process_pending(cpu, target, from);
}
