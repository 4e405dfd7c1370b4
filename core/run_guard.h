// Ending a run that is told to stop or stops responding: the stop signals, the pump watchdog and X server errors.
//
// SIGTERM, SIGINT and SIGHUP (and an error from the X server, such as the
// window being destroyed under the program) ask the run to stop: the next
// pump of the host ends the guest as closing the window does, so the
// settings and a recording are saved.  A watchdog thread ends the process
// when guest code runs for RUN_GUARD_HANG_MS without giving the host a pump
// (with the fault report), and when a stop asked for by a signal has not
// happened within RUN_GUARD_STOP_GRACE_MS (so SIGTERM always works).
#pragma once

#include <cstdint>

enum : uint32_t {
    RUN_GUARD_HANG_MS = 5000,
    RUN_GUARD_STOP_GRACE_MS = 3000,
};

// What the guest side of the run is doing, for the watchdog.
enum run_guard_side { RUN_GUARD_IDLE = 0, RUN_GUARD_GUEST, RUN_GUARD_HOST };

// Called from the watchdog thread when the run hangs, before the process
// ends with status 2: writes the fault report (no windows, no SDL calls).
typedef void (*run_guard_hang_report)(uint32_t stalled_ms);

// Installs the signal handlers and starts the watchdog; hang_ms 0 uses
// RUN_GUARD_HANG_MS.  run_guard_end undoes both (handlers as they were).
void run_guard_begin(run_guard_hang_report report, uint32_t hang_ms);
void run_guard_end(void);
// An X server error ends the run instead of the process: installed once a
// window of the X11 driver is open (nothing elsewhere).
void run_guard_catch_x11_errors(void);

// The main thread enters guest code or host code (nested calls push and
// pop: pass back what enter returned).
int run_guard_enter(int side);
void run_guard_leave(int previous);
// A stop was asked for (by a signal or the X server): the pump ends the guest.
int run_guard_stop_requested(void);
// The signal that asked for the stop, 0 when none.
int run_guard_stop_signal(void);
// Asks for a stop as a signal would (for the tests and the X error handler).
void run_guard_request_stop(int signal_number);
