// Frame-time graph: intervals and tick lateness fed from a clock of the
// test's own, the statistics against a sort done here, and the panel drawn
// in the on-screen layer (artefact frame_graph.png), bar by bar.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "tests/common/png_write.h"
#include "video/frame_graph.h"
#include "video/osd.h"

namespace {

// 300 presents (the first 60 fall out of the 240 held): 60 Hz with a
// stutter every 50th frame and a slow stretch, ticks up to 3 ms late.
struct feed {
    std::vector<double> interval_ms, late_ms;
};

feed play(void)
{
    feed f;
    fgraph_reset();
    double now = 1e9;
    fgraph_note_present(now);
    for (int i = 0; i < 300; i++) {
        double ms = 16.6667;
        if (i % 50 == 49) ms = 45.0;
        if (i >= 200 && i < 220) ms = 33.3 + (i - 200) * 0.1;
        if (i == 260) ms = 80.0;  // taller than the plot: cut at its top
        const double late = (i % 7) * 0.5;
        fgraph_note_tick(late * 0.5e6);
        fgraph_note_tick(late * 1e6);  // the worst since the last present counts
        now += ms * 1e6;
        fgraph_note_present(now);
        f.interval_ms.push_back(ms);
        f.late_ms.push_back(late);
    }
    return f;
}

TEST(frame_graph, keeps_the_last_240_frames_and_their_statistics)
{
    const feed f = play();
    std::vector<double> held(f.interval_ms.end() - FGRAPH_FRAMES, f.interval_ms.end());
    for (int i = 0; i < FGRAPH_FRAMES; i++) {
        double interval = 0, late = 0;
        ASSERT_TRUE(fgraph_get_frame(i, &interval, &late));
        EXPECT_NEAR(interval, held[i], 1e-3) << i;
        EXPECT_NEAR(late, f.late_ms[60 + i], 1e-6) << i;
    }
    EXPECT_FALSE(fgraph_get_frame(FGRAPH_FRAMES, nullptr, nullptr));
    std::sort(held.begin(), held.end());
    const fgraph_stats s = fgraph_get_stats();
    EXPECT_EQ(s.count, FGRAPH_FRAMES);
    EXPECT_NEAR(s.min_ms, held[0], 1e-3);
    EXPECT_NEAR(s.median_ms, held[119], 1e-3);  // nearest rank: ceil(0.5 * 240) = 120th
    EXPECT_NEAR(s.p99_ms, held[237], 1e-3);     // ceil(0.99 * 240) = 238th
    EXPECT_NEAR(s.p99_ms, 45.0, 1e-3);
    // Before any interval: nothing held.
    fgraph_reset();
    fgraph_note_present(5e9);
    EXPECT_EQ(fgraph_get_stats().count, 0);
}

TEST(frame_graph, drawn_bar_by_bar_in_the_layer)
{
    const feed f = play();
    fgraph_set_lines(1e9 / 60.0, 1e9 / 120.0);
    osd_init();
    fgraph_set_shown(1);
    osd_update(0.016, 60, 0, "Nearest", "4:3 Full", 0, 0);
    fgraph_set_shown(0);
    int w = 0, h = 0;
    const uint32_t* px = osd_get_pixels(&w, &h);
    ASSERT_EQ(w, OSD_W);
    ASSERT_TRUE(osd_is_visible());
    std::vector<uint8_t> rgb((size_t)w * h * 3);
    for (int i = 0; i < w * h; i++) {
        const uint8_t* p = (const uint8_t*)&px[i];
        for (int c = 0; c < 3; c++) rgb[(size_t)i * 3 + c] = (uint8_t)(p[c] * p[3] / 255 + 60 * (255 - p[3]) / 255);
    }
    png_write_rgb("frame_graph.png", rgb.data(), w, h);

    auto at = [&](int x, int y) { return px[y * OSD_W + x]; };
    const uint32_t green = osd_rgba(90, 220, 120, 255), red = osd_rgba(240, 80, 60, 255);
    const uint32_t refresh = osd_rgba(80, 200, 255, 255), limit = osd_rgba(255, 120, 230, 255);
    // Each column: from the base line up, the lateness in red, then the
    // interval in green, 2 pixels a millisecond, cut at 100 pixels; a
    // guide line may cross it.
    int checked = 0;
    for (int i = 0; i < FGRAPH_FRAMES; i++) {
        const int x = FGRAPH_PLOT_X + i;
        const int bar = std::min(100, (int)lround(f.interval_ms[60 + i] * 2));
        const int late = std::min(100, (int)lround(f.late_ms[60 + i] * 2));
        for (int y = 0; y < 100; y++) {
            const uint32_t c = at(x, FGRAPH_BASE_Y - 1 - y);
            if (c == refresh || c == limit) continue;
            const uint32_t want = y < late ? red : y < bar ? green : osd_rgba(8, 10, 18, 215);
            ASSERT_EQ(c, want) << "column " << i << " height " << y;
            checked++;
        }
    }
    EXPECT_GT(checked, 23000);
    // The guide lines: 16.7 ms -> 33 px, 8.3 ms -> 17 px above the base line.
    EXPECT_EQ(at(FGRAPH_PLOT_X, FGRAPH_BASE_Y - 33), refresh);
    EXPECT_EQ(at(FGRAPH_PLOT_X + 239, FGRAPH_BASE_Y - 17), limit);
    // The panel's frame, and the statistics line in its text colour.
    EXPECT_EQ(at(FGRAPH_X, FGRAPH_Y), osd_rgba(120, 132, 160, 255));
    int text = 0;
    for (int y = FGRAPH_Y + 5; y < FGRAPH_Y + 13; y++)
        for (int x = FGRAPH_X + 4; x < FGRAPH_X + 4 + 8 * 31; x++) text += at(x, y) == osd_rgba(230, 236, 248, 255);
    EXPECT_GT(text, 100);
    // Hidden: nothing is drawn.
    osd_init();
    osd_update(0.016, 60, 0, "Nearest", "4:3 Full", 0, 0);
    EXPECT_FALSE(osd_is_visible());
}

}  // namespace

namespace {

// The readout's figure counts the graph's own presents: over the newest
// intervals that span a second, presents per second, against a count done
// here.  A stretch of long frames lowers it at once, as the graph shows.
TEST(FrameGraph, FpsFromThePresentsHeld)
{
    fgraph_reset();
    EXPECT_EQ(fgraph_fps(1000.0), 0.0) << "nothing held";
    double now = 5e9;
    fgraph_note_present(now);
    const std::vector<double> intervals = [] {
        std::vector<double> v(50, 10.0);       // 100 FPS for half a second
        v.insert(v.end(), 5, 100.0);           // then five frames of 100 ms
        return v;
    }();
    for (double ms : intervals) {
        now += ms * 1e6;
        fgraph_note_present(now);
    }
    // newest first: 5 x 100 ms, then 50 x 10 ms: a second is 55 presents
    EXPECT_NEAR(fgraph_fps(1000.0), 55.0, 1e-9);
    // half a second: the five long frames alone
    EXPECT_NEAR(fgraph_fps(500.0), 10.0, 1e-9);
    // a window longer than everything held: all 55 over 1000 ms
    EXPECT_NEAR(fgraph_fps(5000.0), 55.0, 1e-9);
    const fgraph_stats s = fgraph_get_stats();
    EXPECT_EQ(s.count, 55);
    EXPECT_NEAR(s.median_ms, 10.0, 1e-4);
}

}  // namespace

namespace {

// Input to present: the first key read after a present starts the time, the
// return of the next frame's swap ends it; frames with no input before them
// have none.  Fed from a clock of the test's own; the figures, the marks in
// the panel (lavender; artefact frame_graph_input.png) and the readout's figure are
// checked against what is computed here from the same feed.
TEST(FrameGraph, InputToPresentFromTheFirstInputToTheSwapsReturn)
{
    fgraph_reset();
    fgraph_note_input(1e9);  // before the first present of all: no frame to count for
    fgraph_note_present(1e9 + 1e6);
    fgraph_note_swapped(1e9 + 3e6);
    // 40 frames 16 ms apart, each swap 2 ms after its present; on every
    // fourth frame keys come in (two or three of them, the first counting)
    // at a time that varies, so the times spread.
    std::vector<double> want;  // input to present, oldest first, -1 none
    double now = 1e9 + 1e6;
    for (int i = 0; i < 40; i++) {
        const double present = now + 16e6;
        double first = -1.0;
        if (i % 4 == 0) {
            first = present - (1.0 + (i % 7) * 1.5) * 1e6;
            fgraph_note_input(first);
            fgraph_note_input(first + 0.5e6);
            if (i % 8 == 0) fgraph_note_input(first + 0.7e6);
        }
        fgraph_note_present(present);
        const double swapped = present + 2e6;
        fgraph_note_swapped(swapped);
        want.push_back(first < 0.0 ? -1.0 : (swapped - first) / 1e6);
        now = present;
    }
    // an input read after the swap belongs to the next frame, not this one
    fgraph_note_input(now + 5e6);
    ASSERT_EQ(fgraph_get_stats().count, 40);
    std::vector<double> got_all;
    for (int i = 0; i < 40; i++) {
        double ms = -7.0;
        const int has = fgraph_get_input(i, &ms);
        EXPECT_EQ(has, want[i] >= 0.0) << i;
        if (has) {
            EXPECT_NEAR(ms, want[i], 1e-3) << i;
            got_all.push_back(want[i]);
        }
    }
    std::vector<double> sorted = got_all;
    std::sort(sorted.begin(), sorted.end());
    const fgraph_input_stats s = fgraph_get_input_stats();
    ASSERT_EQ(s.count, 10);
    EXPECT_NEAR(s.median_ms, sorted[4], 1e-3);  // ceil(0.5 * 10) = 5th
    EXPECT_NEAR(s.p90_ms, sorted[8], 1e-3);     // ceil(0.9 * 10) = 9th

    // The panel: a mark two pixels high at each time, in the input colour,
    // and its line of figures.
    osd_init();
    fgraph_set_lines(0.0, 0.0);
    fgraph_set_shown(1);
    osd_update(0.016, 60, 1, "Nearest", "4:3 Full", 0, 0);
    fgraph_set_shown(0);
    int w = 0, h = 0;
    const uint32_t* px = osd_get_pixels(&w, &h);
    std::vector<uint8_t> rgb((size_t)w * h * 3);
    for (int i = 0; i < w * h; i++) {
        const uint8_t* p = (const uint8_t*)&px[i];
        for (int c = 0; c < 3; c++) rgb[(size_t)i * 3 + c] = (uint8_t)(p[c] * p[3] / 255 + 60 * (255 - p[3]) / 255);
    }
    png_write_rgb("frame_graph_input.png", rgb.data(), w, h);
    auto at = [&](int x, int y) { return px[y * OSD_W + x]; };
    const uint32_t lavender = osd_rgba(200, 150, 255, 255);
    const int first_col = FGRAPH_PLOT_X + FGRAPH_FRAMES - 40;
    for (int i = 0; i < 40; i++) {
        int marks = 0, lowest = -1;
        for (int y = 0; y < FGRAPH_PLOT_H; y++)
            if (at(first_col + i, FGRAPH_BASE_Y - 1 - y) == lavender) {
                marks++;
                if (lowest < 0) lowest = y;
            }
        if (want[i] < 0.0) {
            EXPECT_EQ(marks, 0) << i;
        } else {
            EXPECT_EQ(marks, 2) << i;
            EXPECT_EQ(lowest, (int)lround(want[i] * (double)FGRAPH_PX_PER_MS) - 2) << i;
        }
    }
    int text = 0;
    for (int y = FGRAPH_Y + FGRAPH_INPUT_LINE_DY; y < FGRAPH_Y + FGRAPH_INPUT_LINE_DY + 8; y++)
        for (int x = FGRAPH_X + 4; x < FGRAPH_X + FGRAPH_W; x++) text += at(x, y) == lavender;
    EXPECT_GT(text, 60);
    // The readout carries the median, rounded to whole milliseconds.
    char lag[32];
    snprintf(lag, sizeof lag, "60 FPS IN %d MS | ", (int)(sorted[4] + 0.5));
    EXPECT_EQ(std::string(osd_get_fps_line()).rfind(lag, 0), 0u) << osd_get_fps_line();
    // Reset: no input figures, and the readout without one.
    fgraph_reset();
    EXPECT_EQ(fgraph_get_input_stats().count, 0);
    osd_update(0.016, 60, 1, "Nearest", "4:3 Full", 0, 0);
    EXPECT_STREQ(osd_get_fps_line(), "60 FPS | Nearest | 4:3 Full");
}

// Run-ahead turning itself off marks the frame presented next with a yellow
// line the plot's height (artefact frame_graph_runahead_off.png) and the
// panel says so from then on; fgraph_reset forgets it.
TEST(FrameGraph, RunAheadTurnedOffIsMarkedAtItsFrame)
{
    fgraph_reset();
    EXPECT_FALSE(fgraph_runahead_is_off());
    double now = 1e9;
    fgraph_note_present(now);
    const int marked_at = 100;  // presents before the mark
    for (int i = 0; i < 200; i++) {
        if (i == marked_at) fgraph_mark_runahead_off();
        now += 16.6667e6;
        fgraph_note_present(now);
    }
    EXPECT_TRUE(fgraph_runahead_is_off());
    int marks = 0, where = -1;
    for (int i = 0; i < FGRAPH_FRAMES; i++)
        if (fgraph_frame_marked(i)) {
            marks++;
            where = i;
        }
    EXPECT_EQ(marks, 1);
    EXPECT_EQ(where, marked_at);  // 200 held: the 101st interval

    osd_init();
    fgraph_set_shown(1);
    osd_update(0.016, 60, 0, "Nearest", "4:3 Full", 0, 0);
    fgraph_set_shown(0);
    int w = 0, h = 0;
    const uint32_t* px = osd_get_pixels(&w, &h);
    std::vector<uint8_t> rgb((size_t)w * h * 3);
    for (int i = 0; i < w * h; i++) {
        const uint8_t* p = (const uint8_t*)&px[i];
        for (int c = 0; c < 3; c++) rgb[(size_t)i * 3 + c] = (uint8_t)(p[c] * p[3] / 255 + 60 * (255 - p[3]) / 255);
    }
    png_write_rgb("frame_graph_runahead_off.png", rgb.data(), w, h);
    const uint32_t yellow = osd_rgba(255, 220, 60, 255);
    auto at = [&](int x, int y) { return px[y * OSD_W + x]; };
    // 200 frames held end at the right: the marked one is column 40 + 100.
    const int x = FGRAPH_PLOT_X + (FGRAPH_FRAMES - 200) + marked_at;
    EXPECT_EQ(at(x, FGRAPH_BASE_Y - FGRAPH_PLOT_H), yellow);
    EXPECT_EQ(at(x, FGRAPH_BASE_Y - 60), yellow);
    EXPECT_NE(at(x - 1, FGRAPH_BASE_Y - 60), yellow);
    EXPECT_NE(at(x + 1, FGRAPH_BASE_Y - 60), yellow);
    int text = 0;
    for (int y = FGRAPH_Y + 15; y < FGRAPH_Y + 23; y++)
        for (int xx = FGRAPH_X + 4; xx < FGRAPH_X + 4 + 8 * 24; xx++) text += at(xx, y) == yellow;
    EXPECT_GT(text, 50) << "the panel's note";
    osd_init();
    fgraph_reset();
    EXPECT_FALSE(fgraph_runahead_is_off());
}

}  // namespace
