// Frame scheduler: the 70 Hz emulated refresh against the host clock, the
// present decision, idle sleeping, the menu loop and the smoke-test mode.
//
// All times are nanoseconds since video initialisation, in doubles.
#include <cmath>
#include <cstddef>
#include <cstring>

#include "audio/audio.h"
#include "core/speculation.h"
#include "dos/dos_bios.h"
#include "scene/scene.h"
#include "session/replay.h"
#include "session/runahead.h"
#include "session/savestate.h"
#include "session/session.h"
#include "settings/input.h"
#include "settings/menu.h"
#include "video/frame.h"
#include "video/frame_graph.h"
#include "video/osd.h"
#include "video/pacing.h"
#include "video/vga.h"
#include "video/video_internal.h"

static video_sched_state g_sched = {};
static video_sched_stats g_stats = {};
static video_hooks g_hooks = {};
// Whether the guest only waits (pump to pump), and whether the swap under
// vsync really waits for the display.
static pacing_spin_watch g_spin = {};
static pacing_swap_watch g_swap = {};
static int g_swap_hz = 0;  // display rate the swap watch was filled at
// The frame delay (pacing.h) and the refresh the next frame is made for.
static struct {
    pacing_frame_delay delay;
    double refresh_ns;    // < 0: none known
    double swap_call_ns;  // when the presenter last called its swap
    int enabled;
} g_late = {{}, -1.0, -1.0, 1};
// When the host's events were last read (they are read at pumps at most
// this often, and at every refresh tick).
static double g_events_read_ns = -1e18;
static constexpr double k_events_every_ns = 500000.0;

// ---- clock and environment ---------------------------------------------------------------

double video_now_ns(void)
{
    if (g_hooks.now_ns) return g_hooks.now_ns();
    const uint64_t d = SDL_GetPerformanceCounter() - g_sched.start_perf;
    const double freq = g_sched.perf_freq ? (double)g_sched.perf_freq : 1e9;
    return (double)d * 1000000000.0 / freq;
}

static void sleep_ms(uint32_t ms)
{
    g_stats.sleeps++;
    if (g_hooks.sleep_ms) {
        g_hooks.sleep_ms(ms);
    } else {
        SDL_Delay(ms);
    }
}

static int in_gameplay_wait(void) { return g_hooks.in_gameplay_wait ? g_hooks.in_gameplay_wait() : scene_is_in_gameplay_wait(); }

static int overlay_active(guest_cpu* cpu)
{
    return g_hooks.overlay_active ? g_hooks.overlay_active(cpu) : scene_is_overlay_active(cpu);
}

void video_set_hooks(const video_hooks* hooks)
{
    if (hooks) {
        g_hooks = *hooks;
    } else {
        memset(&g_hooks, 0, sizeof g_hooks);
    }
}

const video_sched_state* video_get_sched_state(void) { return &g_sched; }
video_sched_stats video_get_sched_stats(void) { return g_stats; }
uint64_t video_get_frame_count(void) { return g_sched.frame_count; }

void sched_reset(int smoke_frames)
{
    g_sched.perf_freq = SDL_GetPerformanceFrequency();
    g_sched.start_perf = SDL_GetPerformanceCounter();
    g_sched.sim_clock_ns = 0.0;
    g_sched.next_sim_ns = VIDEO_REFRESH_NS;
    g_sched.last_present_ns = 0.0;
    g_sched.next_present_ns = 0.0;
    g_sched.present_period_ns = 0.0;
    g_sched.logic_tick_start_ns = 0.0;
    g_sched.logic_tick_period_ns = VIDEO_LOGIC_NS;
    g_sched.wait_exit_ns = -1e18;
    g_sched.wait_exit_interp = 0;
    g_sched.monitor_hz = 60;
    g_sched.applied_vsync = -1;
    g_sched.effective_vsync = 1;
    g_sched.vsync_limiting = 1;
    g_sched.smoke_frames = smoke_frames;
    memset(&g_stats, 0, sizeof g_stats);
    pacing_spin_reset(&g_spin);
    pacing_swap_reset(&g_swap);
    g_swap_hz = 0;
    pacing_delay_reset(&g_late.delay);
    g_late.refresh_ns = g_late.swap_call_ns = -1.0;
    g_events_read_ns = -1e18;
    // Quick taps are held by refresh ticks, so only where ticks follow the clock.
    input_set_tap_hold(smoke_frames == 0);
}

// Refresh ticks elapsed since the game's current logic frame began.
static unsigned pending_ticks(const guest_cpu* cpu)
{
    const uint16_t count = ram_rd16(cpu->ram, VIDEO_REFRESH_COUNT_LINEAR);
    const uint16_t start = ram_rd16(cpu->ram, VIDEO_LOGIC_START_LINEAR);
    return (uint16_t)(count - start);
}

// Presents are held back just after the game leaves its wait with
// interpolation allowed, so the first blended frames are not shown early.
static int hold_presents(guest_cpu* cpu, double now)
{
    const app_config* cfg = video_config();
    if (overlay_active(cpu)) return 0;
    if (!cfg->interpolation && !cfg->widescreen) return 0;
    return g_sched.wait_exit_interp == 1 && now - g_sched.wait_exit_ns < VIDEO_INTERP_HOLD_NS;
}

// Longest a present is held back for a wide frame to come (seven refreshes).
static constexpr double k_wide_hold_ns = 100e6;

// Presents are held back while a busy game sets up a screen that is drawn
// wide from its first wait on (scene_wide_frame_pending): a frame presented
// in between could only show it narrow.  A game waiting for a key (a menu)
// is presented as usual, and no hold lasts longer than k_wide_hold_ns.
static int hold_for_wide_frame(guest_cpu* cpu, double now, int guest_waiting)
{
    if (guest_waiting || now - g_sched.last_present_ns >= k_wide_hold_ns) return 0;
    return scene_wide_frame_pending(cpu);
}

// Where a stretch may run ahead: the game waits for its next frame in a
// level, its frames blend, and the run is live (or the smoke run).
static int may_run_ahead(guest_cpu* cpu)
{
    if (menu_is_open() || replay_mode() == REPLAY_MODE_PLAYING) return 0;
    if (!scene_is_in_level() || !in_gameplay_wait() || !scene_can_interpolate()) return 0;
    return !overlay_active(cpu);
}

static double blend_alpha(double now)
{
    if (g_sched.logic_tick_period_ns <= 0.0) return 1.0;
    double a = (now - g_sched.logic_tick_start_ns) / g_sched.logic_tick_period_ns;
    if (!(a > 0.0)) a = 0.0;
    if (a > 1.0) a = 1.0;
    return a;
}

// ---- presenting late -------------------------------------------------------------------------

void video_note_swap_call(double now_ns) { g_late.swap_call_ns = now_ns; }
void video_set_frame_delay(int on) { g_late.enabled = on != 0; }
uint64_t video_frame_delay_misses(void) { return g_late.delay.misses; }

static double refresh_period_ns(void)
{
    return g_sched.monitor_hz > 0 ? 1e9 / g_sched.monitor_hz : VIDEO_FALLBACK_PRESENT_NS;
}

// The frame delay is in force while vsync is and the swap waits for the
// display: with a present period of the scheduler's own (the SDL renderer)
// at once, without one (OpenGL) once the swap watch has judged a full window
// of presents and found the swap waiting.  (While it is in force presents
// are no longer back to back, so the watch cannot judge them.)
static int frame_delay_in_force(void)
{
    if (!g_late.enabled || !g_sched.vsync_limiting) return 0;
    if (g_sched.present_period_ns > 0.0) return 1;
    return g_swap.count == PACING_SWAP_WINDOW && !g_swap.not_limiting;
}

// When the next frame of the game loop may start under the frame delay; 0
// when it is not in force.
static double frame_delay_start(void)
{
    if (!frame_delay_in_force() || g_late.refresh_ns < 0.0) return 0.0;
    return pacing_delay_start_ns(&g_late.delay, g_late.refresh_ns, refresh_period_ns());
}

// After a frame of the game loop that started at start_ns and whose swap
// returned at end_ns: judged against its refresh; a swap that waits returns
// at a refresh, so the next refresh is a period later.
static void frame_delay_after_present(double start_ns, double end_ns)
{
    const double period = refresh_period_ns();
    if (frame_delay_in_force() && g_late.refresh_ns >= 0.0) {
        const double call = g_late.swap_call_ns >= start_ns ? g_late.swap_call_ns : end_ns;
        pacing_delay_note(&g_late.delay, start_ns, call, end_ns, g_late.refresh_ns, period);
    }
    g_late.refresh_ns = end_ns + period;
}

// ---- one refresh ---------------------------------------------------------------------------

// The game's timer handler, for a refresh tick, when the game has it on.
static void run_timer(guest_cpu* cpu)
{
    if (ram_rd8(cpu->ram, VIDEO_TIMER_ENABLE_LINEAR) != 0) zx_invoke_irq0(cpu);
}

enum host_events { EVENTS_GO_ON = 0, EVENTS_QUIT, EVENTS_MENU };

// Reads the host's events into the key table and port 60h (as the keyboard
// interrupt would) and serves the hotkeys.  Stops at a quit or at a hotkey
// that opened the menu.
static int read_host_events(guest_cpu* cpu)
{
    g_events_read_ns = video_now_ns();
    SDL_Event ev;
    while (SDL_PollEvent(&ev)) {
        if (ev.type == SDL_QUIT) {
            cpu->running = 0;
            return EVENTS_QUIT;
        }
        if ((ev.type == SDL_KEYDOWN || ev.type == SDL_KEYUP) && hotkey_filter(cpu, &ev)) {
            if (menu_is_open()) return EVENTS_MENU;
            continue;
        }
        if (ev.type == SDL_KEYDOWN || ev.type == SDL_KEYUP) {
            g_stats.keys_to_input++;
            g_stats.last_input_type = (int32_t)ev.type;
            g_stats.last_input_key = ev.key.keysym.sym;
        }
        input_handle_sdl_event(cpu, &ev);
    }
    return EVENTS_GO_ON;
}

void run_one_sim_tick(guest_cpu* cpu)
{
    g_sched.frame_count++;
    g_stats.ticks++;
    input_tick(cpu, scene_is_in_level());
    if (read_host_events(cpu) != EVENTS_GO_ON) return;
    input_poll_controller(cpu);
    if (input_poll_menu_toggle()) {
        menu_open();
        return;
    }
    audio_tick_sync(cpu);
    input_track_damage_rumble(cpu, scene_is_in_level());
    session_on_tick(cpu);
    run_timer(cpu);
    session_after_timer(cpu);
}

// ---- menu loop -------------------------------------------------------------------------------

// After a present under vsync with no present period of our own: once the
// swap is seen returning early, presents are paced at the display's rate.
static void watch_swap(double end_ns)
{
    if (!g_sched.effective_vsync || g_sched.present_period_ns > 0.0 || g_sched.monitor_hz <= 0) return;
    if (!pacing_swap_note(&g_swap, end_ns, 1e9 / g_sched.monitor_hz)) return;
    g_sched.present_period_ns = 1e9 / g_sched.monitor_hz;
    g_sched.next_present_ns = end_ns + g_sched.present_period_ns;
    g_sched.vsync_limiting = 0;
}

// Menu frames follow the present period, or the display's rate without one
// unless vsync paces them; 0 = every pass of the loop.
static double menu_present_interval(void)
{
    if (g_sched.present_period_ns > 0.0) return g_sched.present_period_ns;
    if (g_sched.effective_vsync) return 0.0;
    return g_sched.monitor_hz > 0 ? 1e9 / g_sched.monitor_hz : VIDEO_FALLBACK_PRESENT_NS;
}

void run_menu_loop(guest_cpu* cpu)
{
    const double alpha = blend_alpha(video_now_ns());
    audio_set_paused(1);
    input_release_all(cpu);
    g_sched.next_present_ns = video_now_ns();
    // A save or load asked for from the menu is carried out by the game's
    // loop: the menu loop ends for it, and a menu still open (a save made
    // from the SAVES tab) is entered again at the next step.
    while (cpu->running && menu_is_open() && !session_has_pending()) {
        SDL_Event ev;
        while (SDL_PollEvent(&ev)) {
            if (ev.type == SDL_QUIT) {
                cpu->running = 0;
                break;
            }
            if (!menu_is_capturing() && hotkey_window_filter(&ev)) continue;
            menu_handle_event(cpu, &ev);
            if (ev.type == SDL_DROPFILE || ev.type == SDL_DROPTEXT) SDL_free(ev.drop.file);
        }
        if (!cpu->running || !menu_is_open() || session_has_pending()) break;
        // Frames are spaced from the start of one to the start of the next,
        // on a fixed schedule, so the time a frame takes to draw does not
        // lower the rate.  Between them the loop sleeps in 1 ms steps: the
        // game is frozen, so a frame a little late costs nothing, and the
        // schedule keeps the average rate.
        const double interval = menu_present_interval();
        if (interval > 0.0 && video_now_ns() < g_sched.next_present_ns) {
            sleep_ms(1);
            continue;
        }
        menu_on_frame();
        menu_poll_gamepad(cpu);
        if (!menu_is_open() || session_has_pending()) break;
        render_frame(cpu, alpha, 1);
        g_stats.presents++;
        if (g_hooks.presented) g_hooks.presented(cpu);
        const double t = video_now_ns();
        if (interval > 0.0) g_sched.next_present_ns = pacing_advance_schedule(g_sched.next_present_ns, interval, t);
        watch_swap(t);
    }
    audio_set_paused(0);
    input_release_all(cpu);
    const double t = video_now_ns();
    g_sched.sim_clock_ns = g_sched.last_present_ns = g_sched.next_present_ns = t;
    g_sched.next_sim_ns = t + VIDEO_REFRESH_NS;
}

void video_present_blank(void)
{
    memset(g_rgba, 0, (size_t)VIDEO_VGA_W * VIDEO_VGA_H * 4);
    g_fb_w = VIDEO_VGA_W;
    g_fb_h = VIDEO_VGA_H;
    g_frame_is_wide = 0;
    display_present_frame(0);
    g_stats.presents++;
    if (g_hooks.presented) g_hooks.presented(nullptr);
}

// ---- rewind ------------------------------------------------------------------------------------

// While the game is being rewound: presents the machine's picture as it
// stands and reads only the rewind control (and fullscreen, screenshot and
// quit) until until_ns.  1 when that time came with the control still held,
// 0 when it was let go or the run ends.
static int rewind_wait(guest_cpu* cpu, double until_ns)
{
    int presented = 0;
    double last_ns = 0.0;
    for (;;) {
        SDL_Event ev;
        while (SDL_PollEvent(&ev)) {
            if (ev.type == SDL_QUIT) {
                cpu->running = 0;
                return 0;
            }
            if (input_rewind_key_event(&ev)) continue;
            if (hotkey_window_filter(&ev)) continue;
            if (ev.type == SDL_CONTROLLERDEVICEADDED || ev.type == SDL_CONTROLLERDEVICEREMOVED) {
                input_handle_sdl_event(cpu, &ev);
            }
            // Every other event is dropped: the game gets no input while it
            // runs back.
        }
        input_poll_rewind_button();
        if (!input_rewind_held()) return 0;
        const double now = video_now_ns();
        if (presented && now >= until_ns) return 1;
        const double interval = menu_present_interval();
        if (!presented || now - last_ns >= interval) {
            render_frame(cpu, 1.0, 1);
            g_stats.presents++;
            if (g_hooks.presented) g_hooks.presented(cpu);
            presented = 1;
            last_ns = now;
            watch_swap(video_now_ns());
        } else {
            sleep_ms(1);
        }
    }
}

// ---- due ticks ---------------------------------------------------------------------------------

struct due_ticks {
    int ran;    // ticks run
    int leave;  // step_frame must return now
    int menu;   // the menu opened and its loop has run
};

static due_ticks run_due_ticks(guest_cpu* cpu, double t)
{
    due_ticks r = {0, 0, 0};
    // How late the first due tick runs, before a long stall is dropped.
    if (t >= g_sched.next_sim_ns) fgraph_note_tick(t - g_sched.next_sim_ns);
    if (t - g_sched.next_sim_ns > VIDEO_RESYNC_NS) g_sched.next_sim_ns = g_sched.sim_clock_ns = t;
    while (t >= g_sched.next_sim_ns) {
        fgraph_note_tick(t - g_sched.next_sim_ns);
        g_sched.sim_clock_ns = g_sched.next_sim_ns;
        g_sched.next_sim_ns += VIDEO_REFRESH_NS;
        run_one_sim_tick(cpu);
        r.ran++;
        if (!cpu->running) {
            r.leave = 1;
            return r;
        }
        if (menu_is_open()) {
            run_menu_loop(cpu);
            r.menu = 1;
            return r;
        }
        if (session_has_pending() || (in_gameplay_wait() && pending_ticks(cpu) > 2)) {
            r.leave = 1;
            return r;
        }
        t = video_now_ns();
        if (r.ran >= VIDEO_CATCHUP_TICKS) break;
    }
    return r;
}

// ---- smoke mode ----------------------------------------------------------------------------------

// Scripted keys of the smoke test: frame, set-1 make code, 1 = press.
static const struct {
    uint16_t frame;
    uint8_t scancode;
    uint8_t down;
} k_smoke_script[] = {
    {40, 0x1C, 1},   {44, 0x1C, 0},   {120, 0x39, 1},  {124, 0x39, 0},  {200, 0x1C, 1},  {204, 0x1C, 0},
    {280, 0x39, 1},  {284, 0x39, 0},  {350, 0x1C, 1},  {354, 0x1C, 0},  {750, 0x39, 1},  {755, 0x39, 0},
    {1500, 0x39, 1}, {1505, 0x39, 0}, {1550, 0x1C, 1}, {1555, 0x1C, 0}, {2450, 0x4D, 1}, {2510, 0x39, 1},
    {2535, 0x39, 0}, {2600, 0x1D, 1}, {2610, 0x1D, 0}, {2660, 0x39, 1}, {2690, 0x39, 0}, {2760, 0x38, 1},
    {2780, 0x38, 0}, {2860, 0x39, 1}, {2890, 0x39, 0}, {2960, 0x4D, 0}, {3000, 0x4B, 1}, {3060, 0x39, 1},
    {3085, 0x39, 0}, {3150, 0x1D, 1}, {3160, 0x1D, 0}, {3220, 0x4B, 0}, {3250, 0x4D, 1}, {3300, 0x39, 1},
    {3330, 0x39, 0}, {3380, 0x4D, 0},
};

int video_smoke_script_key(uint64_t f, int* scancode, int* down)
{
    for (const auto& k : k_smoke_script) {
        if (k.frame == f) {
            *scancode = k.scancode;
            *down = k.down;
            return 1;
        }
    }
    return 0;
}

static void smoke_step(guest_cpu* cpu)
{
    const uint64_t f = ++g_sched.frame_count;
    int scancode = 0;
    int down = 0;
    if (video_smoke_script_key(f, &scancode, &down)) input_inject_scancode(cpu, scancode, down);
    savestate_smoke_on_frame(cpu, f);
    audio_tick_sync(cpu);
    if (ram_rd8(cpu->ram, VIDEO_TIMER_ENABLE_LINEAR) != 0) zx_invoke_irq0(cpu);
    runahead_on_pump(cpu, may_run_ahead(cpu));
    render_frame(cpu, 1.0, video_config()->widescreen != 0);
    g_stats.presents++;
    if (g_hooks.presented) g_hooks.presented(cpu);
    if (f >= (uint64_t)g_sched.smoke_frames) cpu->running = 0;
}

// ---- the scheduler step ------------------------------------------------------------------------------

enum sched_next { NEXT_PRESENT, NEXT_RETRACE_WAIT, NEXT_IDLE };

static void step_frame_live(guest_cpu* cpu, int at_retrace)
{
    if (at_retrace) g_stats.retrace_steps++;
    if (g_sched.smoke_frames > 0) {
        smoke_step(cpu);
        return;
    }
    if (menu_is_open()) {
        run_menu_loop(cpu);
        if (!cpu->running || session_has_pending()) return;
    }
    // Input the moment it arrives: the host's events at this pump, not only
    // at the next refresh tick.
    if (video_now_ns() - g_events_read_ns >= k_events_every_ns) {
        const int events = read_host_events(cpu);
        if (events == EVENTS_QUIT) return;
        if (events == EVENTS_MENU) {
            run_menu_loop(cpu);
            if (!cpu->running || session_has_pending()) return;
        }
    }
    // The next logic frames run ahead with that input, while the game waits.
    runahead_on_pump(cpu, may_run_ahead(cpu));
    // Registers and keyboard polls tell a waiting guest from a busy one
    // (pacing.h); a retrace entry has its own wait below.
    static_assert(offsetof(guest_cpu, gs) + 2 == PACING_REGS_BYTES, "register block");
    const int guest_waiting = at_retrace ? 0 : pacing_spin_note(&g_spin, cpu, input_port60_reads());
    double min_interval = VIDEO_FALLBACK_PRESENT_NS;
    if (g_sched.present_period_ns > 0.0) {
        min_interval = g_sched.present_period_ns;
    } else if (g_sched.monitor_hz > 0) {
        min_interval = 1e9 / g_sched.monitor_hz;
    }
    int tick_ran = 0;
    for (;;) {
        // Catch up.
        if (!cpu->running) return;
        const due_ticks caught = run_due_ticks(cpu, video_now_ns());
        if (caught.leave) return;
        if (caught.menu) {
            if (!cpu->running || session_has_pending()) return;
            tick_ran = 1;
        }
        if (caught.ran) tick_ran = 1;

        // Decide.
        if (!cpu->running) return;
        double now = video_now_ns();
        const double period = g_sched.present_period_ns;
        const double late_at = frame_delay_start();
        const int due = (period <= 0.0 || now >= g_sched.next_present_ns) && now >= late_at;
        const int waiting = in_gameplay_wait();
        sched_next next;
        if (waiting) {
            if (!due) {
                next = at_retrace ? NEXT_RETRACE_WAIT : NEXT_IDLE;
            } else {
                next = (at_retrace && !tick_ran) ? NEXT_RETRACE_WAIT : NEXT_PRESENT;
            }
        } else if (at_retrace) {
            next = due ? NEXT_PRESENT : NEXT_RETRACE_WAIT;
        } else {
            // Without a period the minimum interval runs from the start of
            // the last present; with one, the schedule alone decides, so a
            // late present does not push every later one back.
            const int early = period <= 0.0 && now - g_sched.last_present_ns < min_interval;
            next = (early || !due || hold_presents(cpu, now) || hold_for_wide_frame(cpu, now, guest_waiting))
                       ? NEXT_IDLE
                       : NEXT_PRESENT;
        }

        if (next == NEXT_PRESENT) {
            // Present intervals run from start to start: the time the frame
            // takes to draw is part of the interval, not added to it.
            render_frame(cpu, blend_alpha(now), 1);
            g_stats.presents++;
            if (g_hooks.presented) g_hooks.presented(cpu);
            const double t = video_now_ns();
            g_sched.last_present_ns = now;
            if (period > 0.0) g_sched.next_present_ns = pacing_advance_schedule(g_sched.next_present_ns, period, t);
            if (!frame_delay_in_force()) watch_swap(t);
            frame_delay_after_present(now, t);
            const due_ticks after = run_due_ticks(cpu, t);
            if (after.leave) return;
            if (after.menu) {
                if (!cpu->running || session_has_pending() || at_retrace) return;
                next = NEXT_IDLE;
            } else if (after.ran == 0) {
                next = at_retrace ? NEXT_RETRACE_WAIT : NEXT_IDLE;
            } else {
                if (at_retrace) return;
                next = NEXT_IDLE;
            }
        }

        if (next == NEXT_RETRACE_WAIT) {
            if (tick_ran) return;
            now = video_now_ns();
            double target = g_sched.next_sim_ns;
            if (g_sched.present_period_ns > 0.0 && g_sched.next_present_ns < target) target = g_sched.next_present_ns;
            const double late = frame_delay_start();
            if (late > now && late < target) target = late;
            if ((target - now) / 1000000.0 > 2.0) sleep_ms(1);
            continue;
        }

        // Idle.
        now = video_now_ns();
        if (in_gameplay_wait()) {
            double remaining = g_sched.next_sim_ns - now;
            if (g_sched.present_period_ns > 0.0) remaining = fmin(remaining, g_sched.next_present_ns - now);
            const double late = frame_delay_start();
            if (late > 0.0) remaining = fmin(remaining, late - now);
            if (remaining > VIDEO_SLEEP_THRESHOLD_NS) sleep_ms(1);
            return;
        }
        // Outside the game's wait the pump sleeps only while the guest is
        // waiting (a key-wait loop), never while it works, and only when
        // both the next refresh tick and the next present are far enough.
        const double hold_until =
            fmax(hold_presents(cpu, now) ? g_sched.wait_exit_ns + VIDEO_INTERP_HOLD_NS : 0.0, frame_delay_start());
        const double present_at = pacing_next_present_ns(g_sched.last_present_ns, min_interval,
                                                         g_sched.present_period_ns, g_sched.next_present_ns, hold_until);
        if (pacing_idle_sleep(now, g_sched.next_sim_ns, present_at, guest_waiting, VIDEO_SLEEP_THRESHOLD_NS))
            sleep_ms(1);
        return;
    }
}

// A pump of the game inside a stretch run ahead: no events, no presents,
// no session; a refresh tick at once while the game waits for one (the
// live game's own frame takes far less than a tick), or at every pump in
// the smoke run, whose pumps are its ticks.  The scene itself is asked (not
// the hooks, which stand for the outside world and see only the real run).
static void ahead_pump(guest_cpu* cpu)
{
    const int waiting = g_sched.smoke_frames > 0 || (scene_is_in_gameplay_wait() && pending_ticks(cpu) < 3);
    if (runahead_ahead_pump(cpu, waiting)) run_timer(cpu);
}

void step_frame(guest_cpu* cpu, int at_retrace)
{
    if (speculation_active()) {
        ahead_pump(cpu);
        return;
    }
    uint64_t mark = 0;
    if (session_pump(cpu, &mark)) return;
    step_frame_live(cpu, at_retrace);
    session_pump_end(cpu, mark);
}

void video_pump(guest_cpu* cpu) { step_frame(cpu, 0); }

// ---- playback of a recording ----------------------------------------------------------------------

// Playback of a recording: counts one refresh tick and, in a window,
// presents frames and serves the display hotkeys until the tick is due.
// 0 when the window was closed.
static int replay_wait_tick(guest_cpu* cpu)
{
    g_sched.frame_count++;
    g_stats.ticks++;
    if (video_is_headless()) return 1;
    // In a window the recorded ticks keep the display's time: frames are
    // presented until the next one is due.  The player's keys never reach
    // the game; the display hotkeys work, the menu and save states do not.
    for (;;) {
        SDL_Event ev;
        while (SDL_PollEvent(&ev)) {
            if (ev.type == SDL_QUIT) return 0;
            if (ev.type != SDL_KEYDOWN && ev.type != SDL_KEYUP) continue;
            // The rewind control only says that it is off here.
            if (input_rewind_key_event(&ev)) {
                session_on_rewind_control(cpu);
                continue;
            }
            hotkey_playback_filter(cpu, &ev);
        }
        const double now = video_now_ns();
        if (now - g_sched.next_sim_ns > VIDEO_RESYNC_NS) g_sched.next_sim_ns = now;
        if (now >= g_sched.next_sim_ns) {
            g_sched.sim_clock_ns = g_sched.next_sim_ns;
            g_sched.next_sim_ns += VIDEO_REFRESH_NS;
            return 1;
        }
        double interval = g_sched.present_period_ns;
        if (interval <= 0.0) interval = g_sched.monitor_hz > 0 ? 1e9 / g_sched.monitor_hz : VIDEO_FALLBACK_PRESENT_NS;
        if (now - g_sched.last_present_ns >= interval) {
            render_frame(cpu, blend_alpha(now), 1);
            g_stats.presents++;
            g_sched.last_present_ns = now;
        } else if (g_sched.next_sim_ns - now > VIDEO_SLEEP_THRESHOLD_NS) {
            sleep_ms(1);
        }
    }
}

// ---- what the session reaches through its host record ------------------------------------------------

static int session_present_until(guest_cpu* cpu, int kind, double until_ns)
{
    if (kind == SESSION_WAIT_REFRESH_TICK) {
        if (!replay_wait_tick(cpu)) return 0;
        audio_tick_sync(cpu);
        return 1;
    }
    return rewind_wait(cpu, until_ns);
}

static void session_notify_text(const char* text) { osd_notify("%s", text); }

static int session_last_frame(session_frame* out)
{
    out->rgba = g_rgba;
    out->w = g_fb_w;
    out->h = g_fb_h;
    out->stride = g_fb_w;
    return g_fb_w > 0 && g_fb_h > 0;
}

static void session_save_vga(uint8_t* block) { video_save_state(block); }

static void hold_for_run_ahead(void)
{
    dos_hold_state();
    vga_hold_state();
    scene_hold_state();
}

static void restore_after_run_ahead(void)
{
    dos_restore_held_state();
    vga_restore_held_state();
    scene_restore_held_state();
}

static void copy_newest_snapshot(scene_snapshot* out) { *out = *scene_get_curr(); }

static int show_frames_ahead(const scene_snapshot* from, const scene_snapshot* to)
{
    if (!from || !to) {
        scene_clear_ahead();
        return 0;
    }
    return scene_set_ahead(from, to);
}

void video_connect_session(void)
{
    session_host host;
    host.now_ns = video_now_ns;
    host.frame_count = video_get_frame_count;
    host.rebase_clocks = video_rebase_clocks;
    host.present_until = session_present_until;
    host.run_timer = run_timer;
    host.notify = session_notify_text;
    host.set_audio_paused = audio_set_paused;
    host.last_frame = session_last_frame;
    host.save_dos = dos_save_state;
    host.load_dos = dos_load_state;
    host.save_vga = session_save_vga;
    host.load_vga = video_load_state;
    host.save_audio = audio_save_state;
    host.load_audio = audio_load_state;
    host.save_scene = scene_save_state;
    host.load_scene = scene_load_state;
    host.in_level = scene_is_in_level;
    host.run_guest = zx_run;
    host.hold_machine = hold_for_run_ahead;
    host.restore_machine = restore_after_run_ahead;
    host.copy_snapshot = copy_newest_snapshot;
    host.show_ahead = show_frames_ahead;
    host.mark_graph = fgraph_mark_runahead_off;
    session_set_host(&host);
}

// ---- pacing ------------------------------------------------------------------------------------------

video_pacing video_decide_pacing(int vsync_setting, int target_fps, int monitor_hz, int use_gl)
{
    video_pacing p;
    p.vsync = (vsync_setting != 0 && (target_fps == 0 || target_fps == monitor_hz)) ? 1 : 0;
    if (target_fps > 0) {
        p.present_period_ns = 1e9 / target_fps;
    } else if (p.vsync && use_gl) {
        p.present_period_ns = 0.0;
    } else {
        p.present_period_ns = 1e9 / (monitor_hz > 0 ? monitor_hz : 60);
    }
    return p;
}

void apply_display_pacing(void)
{
    const int hz = g_hooks.monitor_hz ? g_hooks.monitor_hz() : display_query_monitor_hz();
    if (hz > 0) {
        g_sched.monitor_hz = hz;
    } else if (g_sched.monitor_hz <= 0) {
        g_sched.monitor_hz = 60;
    }
    const app_config* cfg = video_config();
    const video_pacing p = video_decide_pacing(cfg->vsync, cfg->target_fps, g_sched.monitor_hz, video_uses_gl());
    if (p.vsync != g_sched.applied_vsync) {
        display_set_vsync(p.vsync);
        g_sched.applied_vsync = p.vsync;
    }
    // What the swap does is a matter of the display, not of the settings:
    // the verdict is kept until the display's rate changes.
    if (hz > 0 && hz != g_swap_hz) pacing_swap_reset(&g_swap);
    g_swap_hz = g_sched.monitor_hz;
    g_sched.effective_vsync = p.vsync;
    g_sched.present_period_ns = p.present_period_ns;
    // A swap already seen returning early keeps the scheduler's own pacing
    // at the display's rate.
    if (p.vsync && p.present_period_ns <= 0.0 && g_swap.not_limiting)
        g_sched.present_period_ns = 1e9 / g_sched.monitor_hz;
    g_sched.vsync_limiting = p.vsync && !g_swap.not_limiting;
    g_sched.next_present_ns = video_now_ns();
    pacing_delay_reset(&g_late.delay);
    g_late.refresh_ns = -1.0;
}

// ---- logic-frame dating ----------------------------------------------------------------------------------

void video_on_logic_tick(int ticks_ago)
{
    runahead_on_logic_frame();
    if (speculation_active()) return;  // a frame run ahead dates nothing
    g_sched.logic_tick_period_ns = VIDEO_LOGIC_NS;
    g_sched.logic_tick_start_ns = g_sched.sim_clock_ns - (ticks_ago > 0 ? ticks_ago : 0) * VIDEO_REFRESH_NS;
    input_on_logic_frame(0);
}

void video_on_logic_wait_exit(int allow_interp)
{
    if (speculation_active()) return;
    g_sched.wait_exit_ns = g_sched.sim_clock_ns;
    g_sched.wait_exit_interp = allow_interp ? 1 : 0;
    input_on_logic_frame(1);
}

void video_rebase_clocks(void)
{
    g_sched.wait_exit_interp = 0;
    g_sched.wait_exit_ns = -1e18;
    const double t = video_now_ns();
    g_sched.sim_clock_ns = g_sched.logic_tick_start_ns = g_sched.last_present_ns = g_sched.next_present_ns = t;
    g_sched.next_sim_ns = t + VIDEO_REFRESH_NS;
}
