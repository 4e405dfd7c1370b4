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

// ---- frame delay ------------------------------------------------------------------------------
//
// Under vsync a frame made right after the previous swap returns waits most
// of a refresh before the display takes it, and shows the game as it was
// that long ago.  The frame delay starts each frame as late as the next
// refresh allows: at the refresh less the longest time the last frames took
// from their start to the swap call (composing, the overlay, the presenter's
// drawing) less a margin for the swap's own work.  A frame that still
// misses its refresh widens the margin by a step, up to half a refresh; a
// long run of frames in time narrows it again, down to the least margin.

enum : int {
    PACING_DELAY_WINDOW = 120,       // frames whose work times are kept (two seconds at 60 Hz)
    PACING_DELAY_CALM_FRAMES = 240,  // frames in time before the margin narrows
};
static constexpr double PACING_DELAY_START_MARGIN_NS = 4.0e6;
static constexpr double PACING_DELAY_MIN_MARGIN_NS = 1.5e6;
static constexpr double PACING_DELAY_MARGIN_STEP_NS = 1.0e6;
static constexpr double PACING_DELAY_LATE_START_NS = 2.0e6;

struct pacing_frame_delay {
    double work_ns[PACING_DELAY_WINDOW];  // start to swap call of the last frames
    int count;                            // work times kept, up to the window
    int next;                             // ring position of the next
    double margin_ns;                     // kept free before the refresh for the swap
    int calm;                             // frames in time since the last miss or narrowing
    uint64_t misses;                      // refreshes missed in all
};

void pacing_delay_reset(pacing_frame_delay* d);
// A frame made for the refresh at refresh_ns (refresh period period_ns)
// started at start_ns, called the swap at swap_call_ns, and its swap
// returned at end_ns.  Its work time is kept.  It missed the refresh when
// its swap returned more than half a refresh after it (a swap that waits for
// the display returns at the refresh that takes the frame); a frame started
// more than PACING_DELAY_LATE_START_NS after the delay's start (the game was
// busy, or a schedule of its own held it) is not judged.
void pacing_delay_note(pacing_frame_delay* d, double start_ns, double swap_call_ns, double end_ns, double refresh_ns,
                       double period_ns);
// When to start the frame for the refresh at refresh_ns: never more than
// one period before the refresh (no frame is made for a refresh before the
// previous one).
double pacing_delay_start_ns(const pacing_frame_delay* d, double refresh_ns, double period_ns);
