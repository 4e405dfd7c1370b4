// Run-ahead: the next logic frames run with the input of now, their snapshots kept for the presented frames, and the machine put back.
#include "session/runahead.h"

#include <SDL.h>

#include <cstdlib>
#include <cstring>

#include "core/speculation.h"
#include "core/zx_dispatch.h"
#include "platform/platform.h"
#include "scene/scene.h"
#include "session/session.h"
#include "settings/input.h"

static app_config g_runahead_default_cfg = {};

static struct {
    app_config* cfg = nullptr;
    int off = 0;              // turned itself off for this session
    int32_t setting_seen = 0; // the setting when it turned off (a change tries again)
    double budget_ns = 1e9 / 70.0;
    // The real run: logic frames finished, and the one the frames shown were run from.
    uint64_t real_frames = 0;
    uint64_t ahead_of = ~0ull;
    int depth_run = 0;        // depth of the stretch whose frames are shown
    uint8_t keys[INPUT_KEY_TABLE_SIZE] = {};  // the key table it ran with
    uint8_t last_scancode = 0;
    // The stretch being run.
    int depth = 0;
    int frames_done = 0;
    int pumps = 0;
    double started_ns = 0.0;  // the thread's processor time
    uint64_t started_wall = 0;  // the performance counter
    scene_snapshot now = {};  // the game's newest snapshot when it began
    scene_snapshot ahead[RUNAHEAD_MAX_DEPTH] = {};
    guest_cpu cpu = {};
    uint8_t* ram = nullptr;   // GUEST_RAM_SIZE bytes
    runahead_stats stats = {};
} g_runahead;

static app_config* runahead_cfg(void)
{
    if (!g_runahead.cfg) {
        config_set_defaults(&g_runahead_default_cfg);
        g_runahead.cfg = &g_runahead_default_cfg;
    }
    return g_runahead.cfg;
}

void runahead_init(app_config* cfg)
{
    runahead_shutdown();
    g_runahead.cfg = cfg;
    runahead_cfg();
    g_runahead.off = 0;
    g_runahead.setting_seen = 0;
    g_runahead.budget_ns = 1e9 / 70.0;
    g_runahead.real_frames = 0;
    g_runahead.ahead_of = ~0ull;
    g_runahead.depth_run = 0;
    memset(&g_runahead.stats, 0, sizeof g_runahead.stats);
}

void runahead_shutdown(void)
{
    free(g_runahead.ram);
    g_runahead.ram = nullptr;
}

void runahead_set_budget_ns(double ns) { g_runahead.budget_ns = ns; }
runahead_stats runahead_get_stats(void) { return g_runahead.stats; }
int runahead_turned_off(void) { return g_runahead.off; }

int runahead_depth(void)
{
    int32_t d = runahead_cfg()->runahead;
    if (g_runahead.off && d != g_runahead.setting_seen) g_runahead.off = 0;  // changed since: try again
    if (g_runahead.off) return 0;
    return d < 0 ? 0 : (d > RUNAHEAD_MAX_DEPTH ? RUNAHEAD_MAX_DEPTH : d);
}

// Processor time of the main thread since the stretch began.
static double stretch_cpu_ns(void) { return plat_thread_cpu_ns() - g_runahead.started_ns; }

// What the budget is held against: the processor time, so that the time
// other programs had the processor does not count, but never more than the
// time that passed (where the processor time is counted in whole scheduler
// ticks, one of them may fall into a short stretch).
static double stretch_judged_ns(void)
{
    const double wall = (double)(SDL_GetPerformanceCounter() - g_runahead.started_wall) * 1e9 /
                        (double)SDL_GetPerformanceFrequency();
    const double cpu = stretch_cpu_ns();
    return cpu < wall ? cpu : wall;
}

// ---- inside a stretch -------------------------------------------------------------------

void runahead_on_logic_frame(void)
{
    if (!speculation_active()) {
        g_runahead.real_frames++;
        return;
    }
    if (g_runahead.frames_done < RUNAHEAD_MAX_DEPTH) session_get_host()->copy_snapshot(&g_runahead.ahead[g_runahead.frames_done]);
    g_runahead.frames_done++;
}

int runahead_ahead_pump(guest_cpu* cpu, int waiting_for_tick)
{
    g_runahead.pumps++;
    if (g_runahead.frames_done >= g_runahead.depth || g_runahead.pumps > RUNAHEAD_MAX_PUMPS ||
        stretch_judged_ns() > g_runahead.budget_ns) {
        cpu->running = 0;
        return 0;
    }
    return waiting_for_tick;
}

// ---- the real run's pumps ---------------------------------------------------------------

static int keys_changed(const guest_cpu* cpu)
{
    return memcmp(g_runahead.keys, cpu->ram + INPUT_KEY_TABLE_LINEAR, INPUT_KEY_TABLE_SIZE) != 0 ||
           g_runahead.last_scancode != input_peek_last_scancode();
}

static void turn_off(const session_host* host)
{
    g_runahead.off = 1;
    g_runahead.setting_seen = runahead_cfg()->runahead;
    host->show_ahead(nullptr, nullptr);
    host->notify("Run-ahead off: this machine is too slow for it");
    host->mark_graph();
}

// Runs one stretch of `depth` frames from the frame-wait routine and puts
// everything back; 1 when it brought its frames.
static int run_stretch(guest_cpu* cpu, int depth)
{
    const session_host* host = session_get_host();
    if (!g_runahead.ram) {
        g_runahead.ram = (uint8_t*)malloc(GUEST_RAM_SIZE);
        if (!g_runahead.ram) return 0;
    }
    g_runahead.started_ns = plat_thread_cpu_ns();
    g_runahead.started_wall = SDL_GetPerformanceCounter();
    g_runahead.depth = depth;
    g_runahead.frames_done = 0;
    g_runahead.pumps = 0;
    host->copy_snapshot(&g_runahead.now);
    g_runahead.cpu = *cpu;
    memcpy(g_runahead.ram, cpu->ram, GUEST_RAM_SIZE);
    host->hold_machine();

    speculation_set_active(1);
    host->run_guest(cpu, ZX_FRAME_WAIT);
    const int refused = speculation_refused();
    speculation_set_active(0);

    memcpy(cpu->ram, g_runahead.ram, GUEST_RAM_SIZE);
    *cpu = g_runahead.cpu;
    host->restore_machine();

    const double ns = stretch_cpu_ns();
    const double judged = stretch_judged_ns();
    runahead_stats* s = &g_runahead.stats;
    s->stretches++;
    s->ms_sum += ns / 1e6;
    if (ns / 1e6 > s->ms_max) s->ms_max = ns / 1e6;
    const int done = g_runahead.frames_done < depth ? g_runahead.frames_done : depth;
    s->frames += (uint64_t)done;
    if (judged > g_runahead.budget_ns) {
        turn_off(host);
        return 0;
    }
    if (refused || done < depth) {
        s->refused++;
        return 0;
    }
    return 1;
}

void runahead_on_pump(guest_cpu* cpu, int allowed)
{
    if (speculation_active() || !cpu || !cpu->ram) return;
    const session_host* host = session_get_host();
    const int depth = runahead_depth();
    if (depth == 0) {
        if (g_runahead.depth_run) host->show_ahead(nullptr, nullptr);
        g_runahead.depth_run = 0;
        g_runahead.ahead_of = ~0ull;
        return;
    }
    // Outside the wait (the game runs its frame, a menu is open) what was
    // run ahead stays on screen until the game's own next frame.  A pump
    // from inside the timer handler or the music driver is no place to
    // start the game's frame-wait routine from.
    if (!allowed || cpu->in_irq || cpu->cs != ZX_CODE_SEGMENT) return;
    const int stale = g_runahead.ahead_of != g_runahead.real_frames || g_runahead.depth_run != depth;
    if (!stale && !keys_changed(cpu)) return;
    if (!stale) g_runahead.stats.input_reruns++;
    // Whatever comes of it, this frame and this input have had their stretch.
    g_runahead.ahead_of = g_runahead.real_frames;
    memcpy(g_runahead.keys, cpu->ram + INPUT_KEY_TABLE_LINEAR, INPUT_KEY_TABLE_SIZE);
    g_runahead.last_scancode = input_peek_last_scancode();
    g_runahead.depth_run = depth;
    if (!run_stretch(cpu, depth)) {
        host->show_ahead(nullptr, nullptr);
        return;
    }
    // One frame ahead: from the game's newest frame to the next; two: between the two run ahead.
    const scene_snapshot* from = depth == 1 ? &g_runahead.now : &g_runahead.ahead[0];
    const scene_snapshot* to = &g_runahead.ahead[depth - 1];
    if (host->show_ahead(from, to)) g_runahead.stats.shown++;
}
