// Frame-time graph: a ring of the last presents and tick delays, their statistics and the drawing on the OSD.
#include "video/frame_graph.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "video/osd.h"

// All graph state lives in this one static. The three float rings and mark share one index: next
// is the slot the coming present writes, and count grows to FGRAPH_FRAMES and then stays there.
// The oldest frame held is at (next - count) modulo FGRAPH_FRAMES.
static struct {
    int shown = 0;
    float interval_ms[FGRAPH_FRAMES] = {};
    float late_ms[FGRAPH_FRAMES] = {};
    float input_ms[FGRAPH_FRAMES] = {};  // input to present; < 0: no input before the frame
    int next = 0;                   // ring position of the next frame
    int count = 0;                  // frames held
    double last_present_ns = -1.0;  // < 0 before the first present
    double worst_late_ns = 0.0;     // since the last present
    double refresh_ns = 0.0, limit_ns = 0.0;
    double input_ns = -1.0;   // first input since the last present; < 0: none
    int swap_pending = 0;     // a present was noted and its swap has not returned
    uint8_t mark[FGRAPH_FRAMES] = {};  // run-ahead turned itself off before this frame
    int mark_pending = 0;
    int runahead_off = 0;
} g_fgraph;

// Clears the rings, the pending values and the run-ahead flag but keeps the shown switch. Both -1
// sentinels come back, so the first present after a reset only starts an interval and records no
// frame.
void fgraph_reset(void)
{
    const int shown = g_fgraph.shown;
    g_fgraph = {};
    g_fgraph.shown = shown;
    g_fgraph.last_present_ns = -1.0;
    g_fgraph.input_ns = -1.0;
}

void fgraph_set_shown(int on) { g_fgraph.shown = on != 0; }
int fgraph_is_shown(void) { return g_fgraph.shown; }

void fgraph_note_tick(double late_ns)
{
    // Only the maximum survives; fgraph_note_present stores it with its frame and zeroes it again.
    if (late_ns > g_fgraph.worst_late_ns) g_fgraph.worst_late_ns = late_ns;
}

void fgraph_note_present(double now_ns)
{
    // The first present has no earlier present to measure from, so no frame is written and only
    // the start time is set. A mark pending before it stays pending for the next frame.
    if (g_fgraph.last_present_ns >= 0.0) {
        g_fgraph.interval_ms[g_fgraph.next] = (float)((now_ns - g_fgraph.last_present_ns) / 1e6);
        g_fgraph.late_ms[g_fgraph.next] = (float)(g_fgraph.worst_late_ns / 1e6);
        // -1 stands for no input time; fgraph_note_swapped overwrites it when an input came before
        // the swap returned.
        g_fgraph.input_ms[g_fgraph.next] = -1.0f;
        g_fgraph.swap_pending = 1;
        g_fgraph.mark[g_fgraph.next] = (uint8_t)g_fgraph.mark_pending;
        g_fgraph.mark_pending = 0;
        // Example: with next 239 and count 240, this write lands in slot 239 and next wraps to 0.
        // Slot 0 is now the oldest frame and the next present overwrites it.
        g_fgraph.next = (g_fgraph.next + 1) % FGRAPH_FRAMES;
        if (g_fgraph.count < FGRAPH_FRAMES) g_fgraph.count++;
    }
    g_fgraph.last_present_ns = now_ns;
    g_fgraph.worst_late_ns = 0.0;
}

void fgraph_note_input(double now_ns)
{
    if (g_fgraph.input_ns < 0.0) g_fgraph.input_ns = now_ns;
}

void fgraph_note_swapped(double now_ns)
{
    // swap_pending is set only by a present that wrote a frame, so the time belongs to the slot
    // just written, next - 1. A negative difference is stored as 0.
    if (g_fgraph.swap_pending && g_fgraph.input_ns >= 0.0) {
        const int at = (g_fgraph.next - 1 + FGRAPH_FRAMES) % FGRAPH_FRAMES;
        const double ms = (now_ns - g_fgraph.input_ns) / 1e6;
        g_fgraph.input_ms[at] = (float)(ms > 0.0 ? ms : 0.0);
    }
    // An input before the first present of all has no frame of its own to
    // count for; it is dropped with the rest.
    g_fgraph.swap_pending = 0;
    // Cleared on every swap return, so the next frame's time starts at the first input read after
    // this swap.
    g_fgraph.input_ns = -1.0;
}

void fgraph_mark_runahead_off(void)
{
    g_fgraph.mark_pending = 1;
    g_fgraph.runahead_off = 1;
}

int fgraph_frame_marked(int i)
{
    if (i < 0 || i >= g_fgraph.count) return 0;
    // Same oldest-first mapping as fgraph_get_frame: with count 240 and next 5, i = 0 reads slot
    // 5.
    return g_fgraph.mark[(g_fgraph.next - g_fgraph.count + i + FGRAPH_FRAMES) % FGRAPH_FRAMES];
}

int fgraph_runahead_is_off(void) { return g_fgraph.runahead_off; }

void fgraph_set_lines(double refresh_ns, double limit_ns)
{
    g_fgraph.refresh_ns = refresh_ns;
    g_fgraph.limit_ns = limit_ns;
}

int fgraph_get_frame(int i, double* interval_ms, double* late_ms)
{
    if (i < 0 || i >= g_fgraph.count) return 0;
    const int at = (g_fgraph.next - g_fgraph.count + i + FGRAPH_FRAMES) % FGRAPH_FRAMES;
    if (interval_ms) *interval_ms = g_fgraph.interval_ms[at];
    if (late_ms) *late_ms = g_fgraph.late_ms[at];
    return 1;
}

int fgraph_get_input(int i, double* input_ms)
{
    if (i < 0 || i >= g_fgraph.count) return 0;
    const float v = g_fgraph.input_ms[(g_fgraph.next - g_fgraph.count + i + FGRAPH_FRAMES) % FGRAPH_FRAMES];
    if (v < 0.0f) return 0;
    if (input_ms) *input_ms = v;
    return 1;
}

fgraph_input_stats fgraph_get_input_stats(void)
{
    fgraph_input_stats s = {0, 0.0, 0.0};
    float sorted[FGRAPH_FRAMES];
    for (int i = 0; i < g_fgraph.count; i++) {
        double v = 0.0;
        // Frames with no input time are skipped, so s.count can be smaller than the number of
        // frames held.
        if (fgraph_get_input(i, &v)) sorted[s.count++] = (float)v;
    }
    if (s.count == 0) return s;
    std::sort(sorted, sorted + s.count);
    // Nearest rank, index ceil(p * count) - 1. With 10 times, p90 is the 9th smallest (index 8);
    // with a single time, every rank is that time.
    auto rank = [&](double p) { return sorted[(int)std::ceil(p * s.count) - 1]; };
    s.median_ms = rank(0.5);
    s.p90_ms = rank(0.9);
    return s;
}

double fgraph_fps(double window_ms)
{
    double sum_ms = 0.0;
    int n = 0;
    // Walks back from the newest frame until the summed intervals reach the window. Example: 16.67
    // ms intervals need 60 frames to pass 1000 ms, giving 60 * 1000 / 1000.2, about 59.99.
    for (int i = g_fgraph.count - 1; i >= 0 && sum_ms < window_ms; i--) {
        double v = 0.0;
        fgraph_get_frame(i, &v, nullptr);
        sum_ms += v;
        n++;
    }
    return sum_ms > 0.0 ? n * 1000.0 / sum_ms : 0.0;
}

fgraph_stats fgraph_get_stats(void)
{
    fgraph_stats s = {g_fgraph.count, 0.0, 0.0, 0.0};
    if (s.count == 0) return s;
    float sorted[FGRAPH_FRAMES];
    for (int i = 0; i < s.count; i++) {
        double v = 0.0;
        fgraph_get_frame(i, &v, nullptr);
        sorted[i] = (float)v;
    }
    std::sort(sorted, sorted + s.count);
    // With 240 intervals held, the median is index 119 and p99 is index 237.
    auto rank = [&](double p) { return sorted[(int)std::ceil(p * s.count) - 1]; };
    s.min_ms = sorted[0];
    s.median_ms = rank(0.5);
    s.p99_ms = rank(0.99);
    return s;
}

// Pixels above the base line for a time, cut at the plot's top.
static int bar_px(double ms)
{
    // The negated test also sends NaN and negative times to 0. Example: 16.7 ms gives 33 px, while
    // 60 ms gives 120, cut to 100.
    if (!(ms > 0.0)) return 0;
    const int px = (int)std::lround(ms * (double)FGRAPH_PX_PER_MS);
    return px > FGRAPH_PLOT_H ? FGRAPH_PLOT_H : px;
}

void fgraph_draw(void)
{
    osd_draw_box(FGRAPH_X, FGRAPH_Y, FGRAPH_W, FGRAPH_H, osd_rgba(8, 10, 18, 215), osd_rgba(120, 132, 160, 255));
    const uint32_t interval_colour = osd_rgba(90, 220, 120, 255);
    const uint32_t late_colour = osd_rgba(240, 80, 60, 255);
    const uint32_t input_colour = osd_rgba(200, 150, 255, 255);
    // Newest frame at the right end.
    const int first = FGRAPH_FRAMES - g_fgraph.count;
    // Columns start at FGRAPH_FRAMES - count, so a partly filled ring sits against the right edge
    // with its oldest frame leftmost.
    for (int i = 0; i < g_fgraph.count; i++) {
        double interval = 0.0, late = 0.0;
        fgraph_get_frame(i, &interval, &late);
        const int x = FGRAPH_PLOT_X + first + i;
        const int h = bar_px(interval);
        osd_draw_rect(x, FGRAPH_BASE_Y - h, 1, h, interval_colour);
        const int l = bar_px(late);
        // The late bar is drawn after the interval bar in the same column, so it covers the
        // interval bar's lower part.
        osd_draw_rect(x, FGRAPH_BASE_Y - l, 1, l, late_colour);
        // input to present: a mark two pixels high at its height
        double input = 0.0;
        if (fgraph_get_input(i, &input)) {
            const int y = bar_px(input);
            // Heights under 2 px are raised to 2, so the two-pixel mark ends on the row just above
            // the base line.
            osd_draw_rect(x, FGRAPH_BASE_Y - (y > 1 ? y : 2), 1, 2, input_colour);
        }
        // A marked frame gets a full-height column drawn over its bars.
        if (fgraph_frame_marked(i))
            osd_draw_rect(x, FGRAPH_BASE_Y - FGRAPH_PLOT_H, 1, FGRAPH_PLOT_H, osd_rgba(255, 220, 60, 255));
    }
    if (g_fgraph.refresh_ns > 0.0) {
        // Both lines span all FGRAPH_FRAMES columns at the height bar_px gives, so a 16.67 ms
        // refresh line sits 33 px up.
        osd_draw_rect(FGRAPH_PLOT_X, FGRAPH_BASE_Y - bar_px(g_fgraph.refresh_ns / 1e6), FGRAPH_FRAMES, 1,
                      osd_rgba(80, 200, 255, 255));
    }
    if (g_fgraph.limit_ns > 0.0) {
        osd_draw_rect(FGRAPH_PLOT_X, FGRAPH_BASE_Y - bar_px(g_fgraph.limit_ns / 1e6), FGRAPH_FRAMES, 1,
                      osd_rgba(255, 120, 230, 255));
    }
    // The statistics and the FPS figure are recomputed from the ring on every draw.
    const fgraph_stats s = fgraph_get_stats();
    char line[64];
    snprintf(line, sizeof line, "min %.1f med %.1f p99 %.1f ms %.0f FPS", s.min_ms, s.median_ms, s.p99_ms,
             fgraph_fps(1000.0));
    osd_draw_text_1x(FGRAPH_X + 4, FGRAPH_Y + 5, line, osd_rgba(230, 236, 248, 255), osd_rgba(0, 0, 0, 200));
    const fgraph_input_stats in = fgraph_get_input_stats();
    // The input line appears only once at least one frame held has an input time.
    if (in.count > 0) {
        snprintf(line, sizeof line, "in>present %.1f p90 %.1f ms", in.median_ms, in.p90_ms);
        osd_draw_text_1x(FGRAPH_X + 4, FGRAPH_Y + FGRAPH_INPUT_LINE_DY, line, input_colour, osd_rgba(0, 0, 0, 200));
    }
    if (g_fgraph.runahead_off)
        osd_draw_text_1x(FGRAPH_X + 4, FGRAPH_Y + 15, "RUN-AHEAD OFF (TOO SLOW)", osd_rgba(255, 220, 60, 255),
                         osd_rgba(0, 0, 0, 200));
}
