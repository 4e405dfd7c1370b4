// The session's entry points for the scheduler.
#include "session/session.h"

#include "core/run_guard.h"
#include "core/speculation.h"

#include "session/replay.h"
#include "session/rewind.h"
#include "session/savestate.h"

// What the run guard was told before each pump that is still open (pumps
// nest when the timer handler itself polls the display).
enum { SESSION_PUMP_DEPTH_MAX = 16 };
static struct {
    int previous[SESSION_PUMP_DEPTH_MAX] = {};
    int depth = 0;
} g_pumps;

int session_pump(guest_cpu* cpu, uint64_t* mark)
{
    const int previous = run_guard_enter(RUN_GUARD_HOST);
    // A stop asked for by a signal or the X server ends the guest here, as
    // closing the window does: the settings and a recording are saved.
    if (run_guard_stop_requested() && cpu->running) {
        cpu->running = 0;
        replay_stop_playback();
    }
    if (replay_pump(cpu)) {
        run_guard_leave(previous);
        return 1;
    }
    if (g_pumps.depth < SESSION_PUMP_DEPTH_MAX) g_pumps.previous[g_pumps.depth] = previous;
    g_pumps.depth++;
    *mark = replay_pump_begin(cpu);
    return 0;
}

void session_pump_end(guest_cpu* cpu, uint64_t mark)
{
    replay_pump_end(cpu, mark);
    if (g_pumps.depth > 0) g_pumps.depth--;
    run_guard_leave(g_pumps.depth < SESSION_PUMP_DEPTH_MAX ? g_pumps.previous[g_pumps.depth] : RUN_GUARD_GUEST);
}

void session_on_tick(guest_cpu* cpu)
{
    rewind_on_tick(cpu);
    replay_on_tick(cpu);
}

void session_after_timer(guest_cpu* cpu) { replay_after_timer(cpu); }

void session_on_rewind_control(guest_cpu* cpu) { rewind_on_tick(cpu); }

// Nothing waits while a stretch runs ahead: it is undone, and a request is
// carried out in the real run.
int session_has_pending(void) { return !speculation_active() && (savestate_has_pending() || rewind_has_pending()); }

void session_run_pending(guest_cpu* cpu, uint16_t* target, uint16_t* from)
{
    if (speculation_active()) return;
    // Writing a save may wait for the disk: host time, not a hang.
    const int previous = run_guard_enter(RUN_GUARD_HOST);
    if (savestate_has_pending()) savestate_process_pending(cpu, target, from);
    // The rewind history's snapshots and steps wait for the same moment
    // (and are dropped, like a request, without a machine).
    if (rewind_has_pending()) rewind_process_pending(cpu, target, from);
    run_guard_leave(previous);
}
