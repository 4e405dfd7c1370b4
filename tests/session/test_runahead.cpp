// Run-ahead on the demo's smoke run, in this process: the frames run ahead
// are the frames the game then runs, a scripted key shows in them at the
// pump it arrives, nothing of a stretch is heard, felt or learned, and a
// stretch over its budget turns run-ahead off with a message and a mark in
// the frame-time graph.
//
// The smoke run presents one frame per pump of the scheduler with its own
// key script; the observer below sees every present.  Its oracle is the
// game itself: the snapshot a stretch left during the wait after logic
// frame k must equal the snapshot the game takes when it really runs frame
// k + 1 (the stretch is run again whenever the key table changes, so its
// last run had the input the game then reads).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "audio/audio.h"
#include "core/speculation.h"
#include "core/startup.h"
#include "core/zx_dispatch.h"
#include "scene/scene.h"
#include "session/runahead.h"
#include "settings/input.h"
#include "video/frame_graph.h"
#include "video/osd.h"
#include "video/video.h"

namespace {

// One wait of the game for its next logic frame, as the presents saw it.
struct wait_seen {
    uint16_t frame_start = 0;   // the refresh count its logic frame began at
    scene_snapshot real = {};   // the game's snapshot of that frame
    int blends = 0;             // its frames blend (no fade, no pause): what is run ahead is shown
    int ahead_valid = 0;        // a stretch's frames were shown during the wait
    scene_snapshot from = {};   // the last ones shown
    scene_snapshot to = {};
};

struct key_seen {
    uint64_t frame;
    int code;
    int in_table;     // the key table had it at the present of that pump
    int in_wait;
    int ahead_moved;  // the frames shown ahead changed at that pump
};

struct observer {
    std::vector<wait_seen> waits;
    std::vector<key_seen> keys;
    scene_snapshot last_to = {};
    int last_valid = 0;
    double budget_ns = 0.0;  // set at the first present (0: leave it)
    int turned_off_at_present = -1;
    std::string toast_then;  // the message on screen when it turned off
    int presents = 0;
} g_obs;

uint16_t frame_start(const guest_cpu* cpu) { return scene_var16(cpu->ram, SV_FRAME_START_COUNT); }

void on_present(guest_cpu* cpu)
{
    if (g_obs.presents++ == 0 && g_obs.budget_ns > 0.0) runahead_set_budget_ns(g_obs.budget_ns);
    if (g_obs.turned_off_at_present < 0 && runahead_turned_off()) {
        g_obs.turned_off_at_present = g_obs.presents;
        g_obs.toast_then = osd_get_toast() ? osd_get_toast() : "";
    }
    const uint64_t f = video_get_frame_count();
    const int ahead = scene_has_ahead();
    const int moved = ahead && (!g_obs.last_valid || memcmp(&g_obs.last_to, scene_shown_curr(), sizeof g_obs.last_to));
    int code = 0, down = 0;
    if (video_smoke_script_key(f, &code, &down) && down) {
        g_obs.keys.push_back({f, code, cpu->ram[INPUT_KEY_TABLE_LINEAR + code] == 0x80, scene_is_in_gameplay_wait(), moved});
    }
    if (ahead) {
        g_obs.last_to = *scene_shown_curr();
        g_obs.last_valid = 1;
    }
    if (!scene_is_in_level() || !scene_is_in_gameplay_wait() || !scene_get_curr()->valid) return;
    const uint16_t start = frame_start(cpu);
    if (g_obs.waits.empty() || g_obs.waits.back().frame_start != start) {
        wait_seen w;
        w.frame_start = start;
        w.real = *scene_get_curr();
        w.blends = scene_can_interpolate() && !scene_is_overlay_active(cpu);
        g_obs.waits.push_back(w);
    }
    if (ahead) {
        wait_seen& w = g_obs.waits.back();
        w.ahead_valid = 1;
        w.from = *scene_shown_prev();
        w.to = *scene_shown_curr();
    }
}

// The smoke run of the demo with `extra` options, in a folder of its own.
int smoke_run(const std::string& name, std::vector<std::string> extra)
{
    g_obs.waits.clear();
    g_obs.keys.clear();
    g_obs.last_valid = 0;
    g_obs.turned_off_at_present = -1;
    g_obs.toast_then.clear();
    g_obs.presents = 0;
    const std::string dir = std::string(JK_RUNAHEAD_WORK_DIR) + "/" + name;
    std::system(("rm -rf '" + dir + "'").c_str());
    mkdir(JK_RUNAHEAD_WORK_DIR, 0755);
    if (mkdir(dir.c_str(), 0755) != 0 || chdir(dir.c_str()) != 0) return -1;
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    if (!getenv("DISPLAY")) setenv("SDL_VIDEODRIVER", "dummy", 1);
    video_hooks h;
    memset(&h, 0, sizeof h);
    h.presented = on_present;
    video_set_hooks(&h);
    std::vector<std::string> all = {"jadekite", "--data", JK_DEMO_DIR, "--config", "none.ini", "--smoke-test", "3500",
                                    "--widescreen", "16:9", "--mute"};
    all.insert(all.end(), extra.begin(), extra.end());
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    const int status = startup_main((int)argv.size(), argv.data());
    video_set_hooks(nullptr);
    return status;
}

bool same(const scene_snapshot& a, const scene_snapshot& b) { return memcmp(&a, &b, sizeof a) == 0; }

// One run of the program per process (its modules start once): each case
// is its own ctest entry.
void frames_run_ahead_are_the_games_next_frames(int depth)
{
    {
        g_obs.budget_ns = 0.0;
        const uint64_t chip0 = speculation_drops(SPECULATION_DROP_CHIP);
        ASSERT_EQ(smoke_run("depth" + std::to_string(depth), {"--runahead", std::to_string(depth)}), 0);
        const runahead_stats s = runahead_get_stats();
        EXPECT_FALSE(runahead_turned_off());
        EXPECT_EQ(s.refused, 0u);
        EXPECT_EQ(s.frames, s.stretches * (uint64_t)depth);
        // The stretches made chip writes (the music plays on in them), all dropped.
        EXPECT_GT(speculation_drops(SPECULATION_DROP_CHIP), chip0);

        // Every wait in the level but the last had the frames of a stretch on
        // screen, and they are the game's next frames.
        ASSERT_GT(g_obs.waits.size(), 100u);
        int compared = 0, from_match = 0, to_match = 0, to_compared = 0;
        for (size_t i = 0; i + 2 < g_obs.waits.size(); i++) {
            const wait_seen& w = g_obs.waits[i];
            const wait_seen& next = g_obs.waits[i + 1];
            const wait_seen& after = g_obs.waits[i + 2];
            // Only the game's very next frames (three ticks apart: a frame
            // whose wait was over before any pump is not seen here) of one
            // level (a respawn starts anew).
            if (!snapshots_continuous(&w.real, &next.real) || !w.blends) continue;
            if ((uint16_t)(next.frame_start - w.frame_start) != 3) continue;
            EXPECT_TRUE(w.ahead_valid) << "wait " << i;
            if (!w.ahead_valid) continue;
            compared++;
            if (depth == 1) {
                from_match += same(w.from, w.real);
                to_match += same(w.to, next.real);
                to_compared++;
            } else {
                from_match += same(w.from, next.real);
                // Two frames ahead the game may read a key that came later.
                if (snapshots_continuous(&next.real, &after.real) && (uint16_t)(after.frame_start - next.frame_start) == 3) {
                    to_compared++;
                    to_match += same(w.to, after.real);
                }
            }
        }
        ASSERT_GT(compared, 100);
        EXPECT_EQ(from_match, compared);
        if (depth == 1) EXPECT_EQ(to_match, to_compared);
        else EXPECT_GE(to_match * 10, to_compared * 9) << to_match << " of " << to_compared;

        // A scripted press is in the key table at the present of its own
        // pump, and one that comes while the game waits moves the frames
        // shown ahead at once (a stretch run again for it).
        int in_wait = 0;
        for (const key_seen& k : g_obs.keys) {
            EXPECT_TRUE(k.in_table) << "key " << k.code << " at frame " << k.frame;
            if (k.frame < 750 || !k.in_wait) continue;  // the level begins at 750
            in_wait++;
            EXPECT_TRUE(k.ahead_moved) << "key " << k.code << " at frame " << k.frame;
        }
        EXPECT_GT(in_wait, 0);
        EXPECT_GT(s.input_reruns, 0u);
    }
}

TEST(RunAhead, OneFrameAheadIsTheGamesNextFrameAndShowsAKeyAtOnce) { frames_run_ahead_are_the_games_next_frames(1); }
TEST(RunAhead, TwoFramesAheadAreTheGamesNextTwoFramesAndShowAKeyAtOnce) { frames_run_ahead_are_the_games_next_frames(2); }

TEST(RunAhead, AStretchOverItsBudgetTurnsRunAheadOffWithAMessageAndAGraphMark)
{
    g_obs.budget_ns = 1.0;  // no stretch can finish in a nanosecond
    ASSERT_EQ(smoke_run("budget", {"--runahead", "1"}), 0);
    g_obs.budget_ns = 0.0;
    EXPECT_TRUE(runahead_turned_off());
    EXPECT_EQ(runahead_depth(), 0);
    const runahead_stats s = runahead_get_stats();
    EXPECT_EQ(s.stretches, 1u) << "one stretch, then no more";
    EXPECT_EQ(s.shown, 0u);
    ASSERT_GT(g_obs.turned_off_at_present, 0);
    EXPECT_TRUE(fgraph_runahead_is_off());
    EXPECT_EQ(g_obs.toast_then, "Run-ahead off: this machine is too slow for it");
}

}  // namespace
