// Frame-time graph: the last 240 presented frames, shown on the on-screen
// layer (Shift+F7): the interval between presents, how late the refresh
// ticks ran, the time from the first host input read before a frame to the
// return of that frame's swap (input to present), lines at the display's
// refresh period and at the frame-rate limit, and the minimum, median and
// 99th percentile of the intervals.
// It keeps only numbers handed to it, so a test drives it with its own clock.
#pragma once

#include <cstdint>

enum : int {
    FGRAPH_FRAMES = 240,
    // Where it is drawn on the 640 x 360 layer: a panel at the bottom left,
    // one column per frame, 2 pixels per millisecond up to 50 ms.
    FGRAPH_X = 8, FGRAPH_Y = 214, FGRAPH_W = 248, FGRAPH_H = 138,
    FGRAPH_PLOT_X = FGRAPH_X + 4, FGRAPH_BASE_Y = FGRAPH_Y + FGRAPH_H - 4, FGRAPH_PX_PER_MS = 2,
    FGRAPH_PLOT_H = 100,
    FGRAPH_INPUT_LINE_DY = 25,  // the input-to-present line, below the statistics and run-ahead lines
};

struct fgraph_stats {
    int count;  // intervals held (at most FGRAPH_FRAMES)
    double min_ms, median_ms, p99_ms;
};

void fgraph_reset(void);
void fgraph_set_shown(int on);
int fgraph_is_shown(void);
// A refresh tick ran `late_ns` after it was due (kept until the next present).
void fgraph_note_tick(double late_ns);
// A frame is presented at `now_ns`: its interval and the worst tick lateness
// since the previous present are kept.
void fgraph_note_present(double now_ns);
// A host input event (a key, a controller button) was read at now_ns; the
// first one since the last present is the start of the next frame's
// input-to-present time.
void fgraph_note_input(double now_ns);
// The swap of the frame presented last returned at now_ns: that frame's
// input-to-present time is kept when an input came before it.
void fgraph_note_swapped(double now_ns);
// The display's refresh period and the limit's period (0 = no limit).
void fgraph_set_lines(double refresh_ns, double limit_ns);
// Minimum, median and 99th percentile (nearest rank) of the intervals held.
fgraph_stats fgraph_get_stats(void);
// Presents per second over the newest intervals held that span at least
// window_ms (all of them when they span less): the frame-rate readout's
// figure, so the readout and the graph count the same presents on the same
// clock.  0 with no interval held.
double fgraph_fps(double window_ms);
// Interval and lateness of the i-th frame held, oldest first; 0 outside.
int fgraph_get_frame(int i, double* interval_ms, double* late_ms);
// Input-to-present time of the i-th frame held, oldest first; 0 when the
// frame had no input before it or i is outside.
int fgraph_get_input(int i, double* input_ms);
// Median and 90th percentile (nearest rank) of the input-to-present times
// held; count 0 (and zeros) with none.
struct fgraph_input_stats {
    int count;
    double median_ms, p90_ms;
};
fgraph_input_stats fgraph_get_input_stats(void);
// Run-ahead turned itself off: the next frame is marked (a full-height
// yellow line) and the panel says so from then on.
void fgraph_mark_runahead_off(void);
// Whether the i-th frame held, oldest first, carries that mark, and whether
// the panel says run-ahead is off.
int fgraph_frame_marked(int i);
int fgraph_runahead_is_off(void);
// Draws the panel into the on-screen layer.
void fgraph_draw(void);
