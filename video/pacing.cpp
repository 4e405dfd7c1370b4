// Pacing decisions of the frame scheduler (see pacing.h).
#include "video/pacing.h"

#include <cstring>

// Zeroing clears valid, so the next note has nothing to compare with and returns 0.
void pacing_spin_reset(pacing_spin_watch* w) { memset(w, 0, sizeof *w); }

int pacing_spin_note(pacing_spin_watch* w, const void* regs, uint64_t port_polls)
{
    // The first pump after a reset is never judged waiting, since both tests need valid.
    const int same = w->valid && memcmp(w->regs, regs, PACING_REGS_BYTES) == 0;
    // Unsigned difference of the running counts: 1000 then 1300 gives 300, at least 256, so the
    // guest counts as polling.
    const int polling = w->valid && port_polls - w->polls >= (uint64_t)PACING_SPIN_POLLS;
    // Stored whatever the verdict, so each pump is compared only with the one just before it.
    memcpy(w->regs, regs, PACING_REGS_BYTES);
    w->polls = port_polls;
    w->valid = 1;
    return same || polling;
}

double pacing_next_present_ns(double last_present_ns, double min_interval_ns, double period_ns,
                              double next_present_ns, double hold_until_ns)
{
    // Example without a period: last present at 100 ms and a minimum of 16.7 ms give 116.7 ms; a
    // hold until 120 ms moves it to 120 ms.
    const double at = period_ns > 0.0 ? next_present_ns : last_present_ns + min_interval_ns;
    return at > hold_until_ns ? at : hold_until_ns;
}

int pacing_idle_sleep(double now_ns, double next_tick_ns, double next_present_ns, int guest_waiting,
                      double threshold_ns)
{
    if (!guest_waiting) return 0;
    const double next = next_tick_ns < next_present_ns ? next_tick_ns : next_present_ns;
    // Example: now 0, tick at 3 ms, present at 5 ms, threshold 2 ms; the nearer is 3 ms, over 2,
    // so the pump sleeps.
    return next - now_ns > threshold_ns;
}

double pacing_advance_schedule(double next_present_ns, double period_ns, double end_ns)
{
    const double next = next_present_ns + period_ns;
    // Example with period 10: next 100 and end 135 give 110, which trails the end by 25, over 20,
    // so the schedule restarts at 145; an end at 125 keeps 110.
    return end_ns - next > 2.0 * period_ns ? end_ns + period_ns : next;
}

void pacing_swap_reset(pacing_swap_watch* w)
{
    memset(w, 0, sizeof *w);
    // Negative marks that no present ended yet, since 0 is a real time.
    w->last_end_ns = -1.0;
}

int pacing_swap_note(pacing_swap_watch* w, double end_ns, double refresh_interval_ns)
{
    // The verdict is one-way: once set, only a reset clears it. Without a known refresh interval
    // nothing is recorded.
    if (w->not_limiting || refresh_interval_ns <= 0.0) return w->not_limiting;
    // The first 8 presents only record their ends, so frames a driver lets through at once never
    // enter the mean.
    if (w->skipped < PACING_SWAP_WINDOW) {
        w->skipped++;
        w->last_end_ns = end_ns;
        return 0;
    }
    if (w->last_end_ns >= 0.0) {
        w->intervals_ns[w->next] = end_ns - w->last_end_ns;
        w->next = (w->next + 1) % PACING_SWAP_WINDOW;
        if (w->count < PACING_SWAP_WINDOW) w->count++;
    }
    w->last_end_ns = end_ns;
    if (w->count < PACING_SWAP_WINDOW) return 0;
    double sum = 0.0;
    for (double v : w->intervals_ns) sum += v;
    // At 60 Hz the refresh is 16.67 ms and the bar 14.17 ms: a mean interval of 8 ms sets
    // not_limiting.
    if (sum / (double)PACING_SWAP_WINDOW < PACING_SWAP_EARLY_FRACTION * refresh_interval_ns) w->not_limiting = 1;
    return w->not_limiting;
}

void pacing_delay_reset(pacing_frame_delay* d)
{
    memset(d, 0, sizeof *d);
    d->margin_ns = PACING_DELAY_START_MARGIN_NS;
}

void pacing_delay_note(pacing_frame_delay* d, double start_ns, double swap_call_ns, double end_ns, double refresh_ns,
                       double period_ns)
{
    // Taken before this frame's work enters the window, so the frame is judged against the start
    // it was given.
    const double planned = pacing_delay_start_ns(d, refresh_ns, period_ns);
    double work = swap_call_ns - start_ns;
    if (!(work > 0.0)) work = 0.0;
    // A swap call recorded after the swap returned cannot belong to this frame, so start to end is
    // used instead.
    if (swap_call_ns > end_ns) work = end_ns > start_ns ? end_ns - start_ns : 0.0;
    d->work_ns[d->next] = work;
    d->next = (d->next + 1) % PACING_DELAY_WINDOW;
    if (d->count < PACING_DELAY_WINDOW) d->count++;
    // A late frame's work is still kept; only the margin is left alone.
    if (start_ns > planned + PACING_DELAY_LATE_START_NS) return;
    // At 60 Hz with the refresh at 100 ms, an end after 108.33 ms is a miss; the margin grows by 1
    // ms, to at most 8.33 ms.
    if (end_ns > refresh_ns + period_ns / 2.0) {
        d->misses++;
        d->calm = 0;
        d->margin_ns += PACING_DELAY_MARGIN_STEP_NS;
        if (d->margin_ns > period_ns / 2.0) d->margin_ns = period_ns / 2.0;
        return;
    }
    // After 240 frames in time the margin shrinks by 0.5 ms, never below 1.5 ms.
    if (++d->calm >= PACING_DELAY_CALM_FRAMES) {
        d->calm = 0;
        d->margin_ns -= PACING_DELAY_MARGIN_STEP_NS / 2.0;
        if (d->margin_ns < PACING_DELAY_MIN_MARGIN_NS) d->margin_ns = PACING_DELAY_MIN_MARGIN_NS;
    }
}

double pacing_delay_start_ns(const pacing_frame_delay* d, double refresh_ns, double period_ns)
{
    double longest = 0.0;
    for (int i = 0; i < d->count; i++)
        if (d->work_ns[i] > longest) longest = d->work_ns[i];
    double margin = d->margin_ns;
    // Capped again here because the period may be shorter now than when the margin grew.
    if (margin > period_ns / 2.0) margin = period_ns / 2.0;
    double start = refresh_ns - longest - margin;
    // Example: refresh 100 ms, period 16.67 ms, longest work 5 ms, margin 4 ms give 91 ms; a
    // longest of 20 ms would give 76 ms, raised to 83.33 ms.
    if (start < refresh_ns - period_ns) start = refresh_ns - period_ns;
    return start;
}
