// Pacing decisions of the frame scheduler as plain functions over plain
// records: no SDL and no clock of their own, so they are tested directly.
#pragma once

#include <cstddef>
#include <cstdint>

// ---- is the guest waiting? ---------------------------------------------------------------
//
// Outside the game's wait for its logic frame the scheduler cannot tell a
// key-wait loop from busy work (loading, decompressing) by where it is
// called from: both call it every 1024 loop passes.  It judges by the
// guest's progress instead.  A wait loop leaves every register as it was
// (it reads a port or a memory counter and jumps back), so two pump calls in
// a row that find the same register file mean the guest is only waiting;
// busy work always moves a pointer or a count.  A wait loop that does move
// a register (a random-seed counter, say) is still known by its polling: a
// few hundred keyboard port reads since the previous pump.  Only a waiting
// guest is put to sleep, so busy work never runs slower.

enum : int {
    PACING_REGS_BYTES = 44,   // general and segment registers of the guest
    PACING_SPIN_POLLS = 256,  // keyboard port reads between two pumps that mean waiting
};

struct pacing_spin_watch {
    uint8_t regs[PACING_REGS_BYTES];  // the registers at the previous pump
    uint64_t polls;                   // the port-read count at the previous pump
    int valid;                        // 0 until the first pump
};

void pacing_spin_reset(pacing_spin_watch* w);
// One pump: the guest's registers now and the running count of keyboard
// port reads.  Returns 1 when the guest is only waiting.
int pacing_spin_note(pacing_spin_watch* w, const void* regs, uint64_t port_polls);

// ---- idle outside the game's wait ---------------------------------------------------------

// When the next present may happen outside the game's wait: on the present
// schedule when a present period is in force, otherwise one minimum interval
// after the start of the last present; never before the end of a hold.
double pacing_next_present_ns(double last_present_ns, double min_interval_ns, double period_ns,
                              double next_present_ns, double hold_until_ns);

// 1 when the pump should sleep 1 ms: the guest is only waiting and both the
// next refresh tick and the next present are more than the threshold away.
int pacing_idle_sleep(double now_ns, double next_tick_ns, double next_present_ns, int guest_waiting,
                      double threshold_ns);

// ---- the present schedule -------------------------------------------------------------------

// The next present time after a present that ended at end_ns: one period on
// from the schedule, or one period from end_ns once the schedule has fallen
// more than two periods behind.
double pacing_advance_schedule(double next_present_ns, double period_ns, double end_ns);

// ---- does the swap wait for the display? ---------------------------------------------------
//
// Under vsync the swap should block until the display's next refresh, so
// presents cannot end more often than the display refreshes.  A compositor or
// a virtual display may return at once instead.  The watch keeps the
// intervals between the ends of the last presents; when their mean is well
// under one refresh interval the swap is not limiting, and the scheduler
// paces presents itself at the display's rate.  The first presents are not
// judged: a driver that queues a few frames lets them through at once before
// its swap starts to wait.

enum : int { PACING_SWAP_WINDOW = 8 };
static constexpr double PACING_SWAP_EARLY_FRACTION = 0.85;

struct pacing_swap_watch {
    int skipped;         // presents let pass before judging, up to the window
    double last_end_ns;  // end of the previous present (negative: none yet)
    double intervals_ns[PACING_SWAP_WINDOW];
    int count;         // intervals stored, up to the window
    int next;          // ring position of the next interval
    int not_limiting;  // 1 once the swap was seen returning early
};

void pacing_swap_reset(pacing_swap_watch* w);
// One present under vsync that ended at end_ns; returns the verdict
// (1 = the swap does not limit the rate).
int pacing_swap_note(pacing_swap_watch* w, double end_ns, double refresh_interval_ns);
