// Frame scheduler rules against a fake clock: catch-up and backlog, the
// present decision and its hold after the game's wait, retrace waits, the
// menu loop, re-basing, and the pacing decision.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "settings/input.h"
#include "settings/menu.h"
#include "tests/video/video_test_util.h"
#include "video/pacing.h"
#include "video/video_internal.h"

namespace {

const double MS = 1e6;

class Pacing : public ::testing::Test {
protected:
    test_guest g;
    app_config cfg;

    void SetUp() override
    {
        SDL_SetHint(SDL_HINT_VIDEODRIVER, "dummy");
        config_set_defaults(&cfg);
        cfg.scale = 1;
        cfg.use_opengl = 0;
        cfg.vsync = 0;
        world_install();
        ASSERT_EQ(video_init(&cfg, 0, nullptr), 1);
        input_init(&cfg, 1);
    }
    void TearDown() override
    {
        if (menu_is_open()) menu_close();
        video_shutdown();
        video_set_hooks(nullptr);
    }
    uint64_t ticks() const { return video_get_sched_stats().ticks; }
    uint64_t presents() const { return video_get_sched_stats().presents; }
    const video_sched_state* st() const { return video_get_sched_state(); }
    // Brings the scheduler to time t with one pump (any backlog dropped).
    void pump_at(double t)
    {
        g_world.now_ns = t;
        video_pump(&g.cpu);
    }
};

TEST_F(Pacing, CatchUpRunsAtMostFourTicksAndDropsLongBacklogs)
{
    // Lateness of the call after the next tick fell due -> ticks run by it.
    const struct {
        double late_ms;
        uint64_t ticks;
    } cases[] = {
        {0.0, 1}, {20.0, 2}, {50.0, 4}, {57.0, 4}, {57.2, 1}, {1000.0, 1},
    };
    for (const auto& c : cases) {
        pump_at(st()->next_sim_ns);  // in step
        const uint64_t before = ticks();
        pump_at(st()->next_sim_ns + c.late_ms * MS);
        EXPECT_EQ(ticks() - before, c.ticks) << "late by " << c.late_ms << " ms";
    }
}

TEST_F(Pacing, BacklogDropRestartsTheTickGrid)
{
    pump_at(5000 * MS);
    EXPECT_DOUBLE_EQ(st()->sim_clock_ns, 5000 * MS);
    EXPECT_DOUBLE_EQ(st()->next_sim_ns, 5000 * MS + VIDEO_REFRESH_NS);
}

TEST_F(Pacing, PresentsAreHeldAfterTheWaitExit)
{
    const struct {
        int interpolation, widescreen, overlay, allow;
        int held;
    } cases[] = {
        {1, 0, 0, 1, 1},  // interpolation on: held
        {0, 1, 0, 1, 1},  // widescreen alone also holds
        {0, 0, 0, 1, 0},  // both off: presents go on
        {1, 0, 1, 1, 0},  // an overlay stops blending, so no hold
        {1, 0, 0, 0, 0},  // the exit did not allow interpolation
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "interp " << c.interpolation << " wide " << c.widescreen << " overlay "
                                        << c.overlay << " allow " << c.allow);
        cfg.interpolation = c.interpolation;
        cfg.widescreen = c.widescreen;
        g_world.overlay = c.overlay;
        const double t0 = st()->next_sim_ns + 1000 * MS;
        pump_at(t0);  // backlog dropped: sim clock = t0, one present
        ASSERT_DOUBLE_EQ(st()->last_present_ns, t0);
        video_on_logic_wait_exit(c.allow);
        uint64_t p = presents();
        for (double dt : {20.0, 30.0, 40.0, 47.8}) {
            pump_at(t0 + dt * MS);
            if (c.held) {
                EXPECT_EQ(presents(), p) << "at +" << dt << " ms";
            } else if (dt == 20.0) {
                EXPECT_EQ(presents(), p + 1) << "at +" << dt << " ms";
            }
        }
        p = presents();
        pump_at(t0 + 47.9 * MS);
        if (c.held) {
            EXPECT_EQ(presents(), p + 1) << "the hold ends after 47.86 ms";
        }
        video_on_logic_wait_exit(0);
    }
}

TEST_F(Pacing, RetraceEntryWaitsForTheNextTick)
{
    pump_at(st()->next_sim_ns);
    const double due = st()->next_sim_ns;
    g_world.advance_per_read_ns = 0.05 * MS;
    const uint64_t t0 = ticks();
    const uint64_t s0 = g_world.sleeps;
    step_frame(&g.cpu, 1);
    EXPECT_EQ(ticks() - t0, 1u);
    EXPECT_GE(g_world.now_ns, due);
    // 1 ms sleeps while more than 2 ms remain, then spinning.
    const uint64_t slept = g_world.sleeps - s0;
    EXPECT_GE(slept, 10u);
    EXPECT_LE(slept, 13u);
}

TEST_F(Pacing, GameplayWaitWithPendingLogicReturnsAfterOneTick)
{
    g_world.in_wait = 1;
    for (int pending : {5, 0}) {
        ram_wr16(g.cpu.ram, VIDEO_REFRESH_COUNT_LINEAR, (uint32_t)pending);
        ram_wr16(g.cpu.ram, VIDEO_LOGIC_START_LINEAR, 0);
        pump_at(st()->next_sim_ns);
        const uint64_t before = ticks();
        pump_at(st()->next_sim_ns + 50 * MS);
        EXPECT_EQ(ticks() - before, pending > 2 ? 1u : 4u) << "pending " << pending;
    }
}

TEST_F(Pacing, PendingTicksWrapAt16Bits)
{
    g_world.in_wait = 1;
    ram_wr16(g.cpu.ram, VIDEO_REFRESH_COUNT_LINEAR, 1);
    ram_wr16(g.cpu.ram, VIDEO_LOGIC_START_LINEAR, 0xFFFE);  // 3 ticks since the frame began
    pump_at(st()->next_sim_ns);
    const uint64_t before = ticks();
    pump_at(st()->next_sim_ns + 50 * MS);
    EXPECT_EQ(ticks() - before, 1u);
}

static double g_menu_close_at = 0.0;
static void close_menu_when_due(void)
{
    if (g_world.now_ns >= g_menu_close_at) menu_close();
}

TEST_F(Pacing, MenuOpenForTenSecondsResumesWithoutCatchUp)
{
    pump_at(st()->next_sim_ns);
    const uint64_t ticks_before = ticks();
    const uint64_t presents_before = presents();
    g_menu_close_at = g_world.now_ns + 10000 * MS;
    g_world.on_sleep = close_menu_when_due;
    menu_open();
    g.cpu.esi++;  // a guest at work: the pump does not sleep once the menu has closed
    video_pump(&g.cpu);
    g_world.on_sleep = nullptr;
    EXPECT_FALSE(menu_is_open());
    EXPECT_EQ(ticks(), ticks_before) << "no refresh tick runs for the time the menu was open";
    // Frames kept coming at the display's rate (vsync off, no limit: 60 Hz).
    EXPECT_NEAR((double)(presents() - presents_before), 10000.0 / (1000.0 / 60.0), 3.0);
    EXPECT_DOUBLE_EQ(st()->next_sim_ns, g_world.now_ns + VIDEO_REFRESH_NS);
    pump_at(g_world.now_ns + 14.3 * MS);
    EXPECT_EQ(ticks() - ticks_before, 1u);
}

// The host's events are read at the pump they arrive at: F1 opens the menu
// there, before any tick is run, and no catch-up follows its loop.
TEST_F(Pacing, MenuOpenedAtAPumpRunsItsLoopAndStopsTheCatchUp)
{
    pump_at(st()->next_sim_ns);
    SDL_Event ev;
    memset(&ev, 0, sizeof ev);
    ev.type = SDL_KEYDOWN;
    ev.key.keysym.sym = SDLK_F1;
    ev.key.keysym.scancode = SDL_SCANCODE_F1;
    SDL_PushEvent(&ev);
    g_menu_close_at = g_world.now_ns;  // closes at the first menu sleep
    g_world.on_sleep = close_menu_when_due;
    const uint64_t before = ticks();
    const uint64_t irq_before = fake_guest_irq_runs();
    ram_wr8(g.cpu.ram, VIDEO_TIMER_ENABLE_LINEAR, 1);
    pump_at(st()->next_sim_ns + 50 * MS);
    g_world.on_sleep = nullptr;
    EXPECT_EQ(ticks() - before, 0u) << "the menu's loop ends the catch-up";
    EXPECT_EQ(fake_guest_irq_runs(), irq_before) << "no timer interrupt for the time the menu was open";
    EXPECT_FALSE(menu_is_open());
}

// A key pressed between two refresh ticks is in the key table (and port
// 60h) when the next pump returns, with no tick run.  Events are read at
// most every 0.5 ms: one that comes sooner after a reading waits for the
// first pump after that.
TEST_F(Pacing, KeysReachTheKeyTableAtTheNextPumpBetweenTicks)
{
    const uint32_t space = INPUT_KEY_TABLE_LINEAR + 0x39;
    const struct {
        double read_ms;   // after the tick: a pump that reads the events (none when 0)
        double press_ms;  // the press arrives and a pump runs
        int seen;         // the key is in the table after that pump
        double next_ms;   // a later pump, by which it is in the table in any case
    } cases[] = {
        {0.0, 1.0, 1, 1.0},  {0.0, 6.5, 1, 6.5},   {0.0, 13.9, 1, 13.9},
        {5.0, 5.6, 1, 5.6},  {5.0, 5.2, 0, 5.5},   {9.0, 9.49, 0, 9.6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "read at +" << c.read_ms << " ms, press at +" << c.press_ms << " ms");
        const double t0 = st()->next_sim_ns;
        pump_at(t0);  // a tick, and the events read
        const uint64_t before = ticks();
        input_release_all(&g.cpu);
        ASSERT_EQ(g.cpu.ram[space], 0x00);
        if (c.read_ms > 0.0) pump_at(t0 + c.read_ms * MS);
        SDL_Event ev;
        memset(&ev, 0, sizeof ev);
        ev.type = SDL_KEYDOWN;
        ev.key.state = SDL_PRESSED;
        ev.key.keysym.scancode = SDL_SCANCODE_SPACE;
        ev.key.keysym.sym = SDLK_SPACE;
        SDL_PushEvent(&ev);
        pump_at(t0 + c.press_ms * MS);
        EXPECT_EQ(g.cpu.ram[space], c.seen ? 0x80 : 0x00);
        pump_at(t0 + c.next_ms * MS);
        EXPECT_EQ(g.cpu.ram[space], 0x80);
        EXPECT_EQ(input_peek_last_scancode(), 0x39);
        EXPECT_EQ(ticks(), before) << "no tick was due";
        input_release_all(&g.cpu);
    }
}

TEST_F(Pacing, TimerInterruptOnEveryTickWhileEnabled)
{
    pump_at(st()->next_sim_ns);
    ram_wr8(g.cpu.ram, VIDEO_TIMER_ENABLE_LINEAR, 1);
    uint64_t irq = fake_guest_irq_runs();
    pump_at(st()->next_sim_ns + 50 * MS);
    EXPECT_EQ(fake_guest_irq_runs() - irq, 4u);
    ram_wr8(g.cpu.ram, VIDEO_TIMER_ENABLE_LINEAR, 0);
    irq = fake_guest_irq_runs();
    pump_at(st()->next_sim_ns + 50 * MS);
    EXPECT_EQ(fake_guest_irq_runs(), irq);
    EXPECT_EQ(g.cpu.esp, 0xFFFEu) << "each interrupt frame was popped";
}

TEST_F(Pacing, RebaseAfterLoadRunsNoBacklog)
{
    pump_at(st()->next_sim_ns);
    video_on_logic_wait_exit(1);
    g_world.now_ns += 5000 * MS;  // the load took five seconds
    video_rebase_clocks();
    EXPECT_EQ(st()->wait_exit_interp, 0);
    EXPECT_DOUBLE_EQ(st()->wait_exit_ns, -1e18);
    EXPECT_DOUBLE_EQ(st()->logic_tick_start_ns, g_world.now_ns);
    const uint64_t before = ticks();
    pump_at(g_world.now_ns + 1 * MS);
    EXPECT_EQ(ticks(), before);
    pump_at(g_world.now_ns + 14 * MS);
    EXPECT_EQ(ticks() - before, 1u);
}

TEST_F(Pacing, LogicTickDatesTheFrameStart)
{
    pump_at(st()->next_sim_ns + 1000 * MS);
    const double sim = st()->sim_clock_ns;
    video_on_logic_tick(2);
    EXPECT_DOUBLE_EQ(st()->logic_tick_start_ns, sim - 2 * VIDEO_REFRESH_NS);
    video_on_logic_tick(-3);
    EXPECT_DOUBLE_EQ(st()->logic_tick_start_ns, sim);
}

TEST(PacingDecision, VsyncAndPresentPeriod)
{
    const struct {
        int vsync, target_fps, hz, gl;
        int want_vsync;
        double want_period_ns;
    } cases[] = {
        {1, 60, 144, 1, 0, 1e9 / 60},    // a limit below the monitor rate switches vsync off
        {1, 144, 144, 1, 1, 1e9 / 144},  // a limit equal to it keeps vsync
        {1, 0, 144, 1, 1, 0.0},          // OpenGL under vsync: unpaced
        {1, 0, 144, 0, 1, 1e9 / 144},    // the SDL renderer keeps a period
        {0, 0, 60, 1, 0, 1e9 / 60},
        {0, 240, 60, 1, 0, 1e9 / 240},
    };
    for (const auto& c : cases) {
        const video_pacing p = video_decide_pacing(c.vsync, c.target_fps, c.hz, c.gl);
        EXPECT_EQ(p.vsync, c.want_vsync) << c.vsync << " " << c.target_fps << " " << c.hz << " " << c.gl;
        EXPECT_DOUBLE_EQ(p.present_period_ns, c.want_period_ns) << c.vsync << " " << c.target_fps << " " << c.hz;
    }
}

TEST_F(Pacing, FpsLimitOn144HzMonitorPresentsEvery16ms)
{
    g_world.monitor_hz = 144;
    cfg.vsync = 1;
    cfg.target_fps = 60;
    apply_display_pacing();
    EXPECT_EQ(st()->monitor_hz, 144);
    EXPECT_EQ(st()->effective_vsync, 0);
    EXPECT_DOUBLE_EQ(st()->present_period_ns, 1e9 / 60);
    const double start = g_world.now_ns + 1000 * MS;
    pump_at(start);
    const uint64_t p0 = presents();
    // The game polls far more often than once a millisecond.
    for (int i = 1; i <= 10000; i++) pump_at(start + i * 0.1 * MS);
    EXPECT_NEAR((double)(presents() - p0), 60.0, 1.0);
}

TEST_F(Pacing, LateScheduleRestartsFromNow)
{
    cfg.target_fps = 60;
    apply_display_pacing();
    const double period = 1e9 / 60;
    pump_at(st()->next_sim_ns + 1000 * MS);
    const double t1 = g_world.now_ns;
    EXPECT_DOUBLE_EQ(st()->next_present_ns, t1 + period);
    // On time: the schedule advances by one period from where it was.
    pump_at(t1 + period + 0.5 * MS);
    EXPECT_DOUBLE_EQ(st()->next_present_ns, t1 + 2 * period);
    // Three periods late: restarts from the present moment.
    const double t3 = t1 + 5 * period;
    pump_at(t3);
    EXPECT_DOUBLE_EQ(st()->next_present_ns, t3 + period);
}

// Outside the game's wait the pump sleeps only while the guest waits (its
// registers unchanged since the previous pump, or the keyboard port polled
// hundreds of times) and both the next tick and the next present are more
// than 2 ms away; busy guest work never sleeps.
TEST_F(Pacing, IdlePumpSleepsOnlyWhileTheGuestWaitsAndTheNextEventIsFar)
{
    pump_at(st()->next_sim_ns + 1000 * MS);  // presents; next tick in 14.29 ms, present in 16.67 ms
    const double t = g_world.now_ns;
    uint64_t s = g_world.sleeps;
    g.cpu.esi++;
    pump_at(t + 1.0 * MS);
    EXPECT_EQ(g_world.sleeps, s) << "busy guest work is never slowed";
    pump_at(t + 1.5 * MS);
    EXPECT_EQ(g_world.sleeps, s + 1) << "the same registers twice: the guest waits";
    s = g_world.sleeps;
    pump_at(t + 8.0 * MS);
    EXPECT_EQ(g_world.sleeps, s + 1);
    s = g_world.sleeps;
    pump_at(t + 12.5 * MS);
    EXPECT_EQ(g_world.sleeps, s) << "the tick is due in under 2 ms";
    // A wait loop that moves a register is still known by its port polling.
    for (int reads : {(int)PACING_SPIN_POLLS, (int)PACING_SPIN_POLLS - 1}) {
        pump_at(st()->next_sim_ns);  // a tick; the next one 14.29 ms on
        const double t2 = g_world.now_ns;
        g.cpu.edi++;
        for (int i = 0; i < reads; i++) input_get_last_scancode();
        s = g_world.sleeps;
        pump_at(t2 + 3.0 * MS);
        EXPECT_EQ(g_world.sleeps, s + (reads >= PACING_SPIN_POLLS ? 1u : 0u)) << reads << " port reads";
    }
    // A present due in under 2 ms keeps the pump awake although the tick is far.
    cfg.target_fps = 240;
    apply_display_pacing();
    pump_at(st()->next_sim_ns + 1000 * MS);  // tick and present; next present 4.17 ms on
    const double t3 = g_world.now_ns;
    pump_at(t3 + 0.5 * MS);
    s = g_world.sleeps;
    pump_at(t3 + 1.0 * MS);
    EXPECT_EQ(g_world.sleeps, s + 1) << "3.2 ms to the next present";
    s = g_world.sleeps;
    pump_at(t3 + 2.5 * MS);
    EXPECT_EQ(g_world.sleeps, s) << "1.7 ms to the next present";
    // In the game's wait the pump sleeps whenever the next event is far, as before.
    g_world.in_wait = 1;
    pump_at(st()->next_sim_ns + 1000 * MS);
    const double t4 = g_world.now_ns;
    g.cpu.esi++;
    s = g_world.sleeps;
    pump_at(t4 + 0.2 * MS);
    EXPECT_EQ(g_world.sleeps, s + 1);
}

TEST_F(Pacing, QuitEventStopsTheRun)
{
    SDL_Event ev;
    memset(&ev, 0, sizeof ev);
    ev.type = SDL_QUIT;
    SDL_PushEvent(&ev);
    pump_at(st()->next_sim_ns + 50 * MS);
    EXPECT_EQ(g.cpu.running, 0);
}

// ---- frame-rate limits with a frame that takes time to draw ----------------------------------

// A clock that also moves forward by the draw time of every present.
double g_render_ns = 0.0;
uint64_t g_render_seen = 0;
double render_clock(void)
{
    const uint64_t p = video_get_sched_stats().presents;
    if (p != g_render_seen) {
        g_world.now_ns += (double)(p - g_render_seen) * g_render_ns;
        g_render_seen = p;
    }
    return g_world.now_ns;
}

double g_close_menu_at = 0.0;
void close_menu_at_time(void)
{
    if (g_world.now_ns >= g_close_menu_at && menu_is_open()) menu_close();
}

// Every limit holds within 5 % although each frame takes 3 ms to draw: on
// the title (a guest polling outside the game's wait), in the game's wait,
// and in the settings menu.  Presents are paced from start to start.
TEST_F(Pacing, FrameRateLimitsHoldWhileFramesTakeTimeToDraw)
{
    const video_hooks h = {render_clock, world_sleep, world_in_wait, world_overlay, world_monitor_hz, nullptr};
    video_set_hooks(&h);
    g_render_ns = 3.0 * MS;
    enum { TITLE, GAMEPLAY, MENU };
    for (int where : {TITLE, GAMEPLAY, MENU}) {
        for (int fps : {0, 60, 120, 144, 240}) {
            SCOPED_TRACE(testing::Message() << (where == TITLE ? "title" : where == GAMEPLAY ? "gameplay" : "menu")
                                            << " limit " << fps);
            cfg.target_fps = fps;
            apply_display_pacing();
            const double want = fps ? fps : 60.0;  // no limit, no vsync: the display's 60 Hz
            g_world.in_wait = where == GAMEPLAY;
            g_render_seen = presents();
            pump_at(st()->next_sim_ns + 1000 * MS);
            const uint64_t p0 = presents();
            const double t0 = g_world.now_ns;
            if (where == MENU) {
                g_close_menu_at = t0 + 1000 * MS;
                g_world.on_sleep = close_menu_at_time;
                menu_open();
                video_pump(&g.cpu);
                g_world.on_sleep = nullptr;
            } else {
                // The guest polls every 0.2 ms; one pump in four finds it busy.
                for (int i = 0; g_world.now_ns < t0 + 1000 * MS; i++) {
                    if (i % 4 == 0) g.cpu.esi++;
                    g_world.now_ns += 0.2 * MS;
                    video_pump(&g.cpu);
                }
            }
            const double rate = (double)(presents() - p0) * 1e9 / (g_world.now_ns - t0);
            EXPECT_NEAR(rate, want, want * 0.05);
        }
    }
    g_world.in_wait = 0;
}

// ---- pacing decisions ------------------------------------------------------------------------

TEST(PacingDecision, GuestWaitsWhenItsRegistersStayOrItPollsTheKeyboard)
{
    pacing_spin_watch w;
    pacing_spin_reset(&w);
    guest_cpu c;
    memset(&c, 0, sizeof c);
    EXPECT_EQ(pacing_spin_note(&w, &c, 0), 0) << "the first pump has nothing to compare with";
    EXPECT_EQ(pacing_spin_note(&w, &c, 0), 1);
    const struct {
        size_t offset;  // byte of the register file changed
        const char* what;
    } regs[] = {{0, "AX"}, {offsetof(guest_cpu, esi), "SI"}, {offsetof(guest_cpu, edi) + 1, "DI high"},
                {offsetof(guest_cpu, es), "ES"}, {offsetof(guest_cpu, gs) + 1, "GS"}};
    for (const auto& r : regs) {
        reinterpret_cast<uint8_t*>(&c)[r.offset] ^= 0x5A;
        EXPECT_EQ(pacing_spin_note(&w, &c, 0), 0) << r.what;
        EXPECT_EQ(pacing_spin_note(&w, &c, 0), 1) << r.what;
    }
    // Flags and the host-side fields are not part of the comparison.
    c.zf ^= 1;
    c.poll_count += 1024;
    EXPECT_EQ(pacing_spin_note(&w, &c, 0), 1);
    uint64_t polls = 0;
    for (int n : {(int)PACING_SPIN_POLLS - 1, (int)PACING_SPIN_POLLS, 5000}) {
        c.ecx++;
        polls += (uint64_t)n;
        EXPECT_EQ(pacing_spin_note(&w, &c, polls), n >= PACING_SPIN_POLLS ? 1 : 0) << n << " polls";
    }
}

TEST(PacingDecision, NextPresentAndIdleSleep)
{
    const double P = 1e9 / 60;
    EXPECT_DOUBLE_EQ(pacing_next_present_ns(100 * MS, P, 0.0, 0.0, 0.0), 100 * MS + P);
    EXPECT_DOUBLE_EQ(pacing_next_present_ns(100 * MS, P, 1e9 / 240, 104 * MS, 0.0), 104 * MS) << "the schedule";
    EXPECT_DOUBLE_EQ(pacing_next_present_ns(100 * MS, P, 0.0, 0.0, 140 * MS), 140 * MS) << "a hold";
    const struct {
        double now, tick, present;
        int waiting, sleep;
    } cases[] = {
        {0, 10 * MS, 10 * MS, 1, 1}, {0, 10 * MS, 10 * MS, 0, 0}, {0, 2 * MS, 10 * MS, 1, 0},
        {0, 10 * MS, 2 * MS, 1, 0},  {0, 2.01 * MS, 9 * MS, 1, 1}, {5 * MS, 4 * MS, 9 * MS, 1, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(pacing_idle_sleep(c.now, c.tick, c.present, c.waiting, VIDEO_SLEEP_THRESHOLD_NS), c.sleep)
            << c.now << " " << c.tick << " " << c.present << " " << c.waiting;
    EXPECT_DOUBLE_EQ(pacing_advance_schedule(100 * MS, 10 * MS, 101 * MS), 110 * MS);
    EXPECT_DOUBLE_EQ(pacing_advance_schedule(100 * MS, 10 * MS, 130 * MS), 110 * MS) << "two periods behind: kept";
    EXPECT_DOUBLE_EQ(pacing_advance_schedule(100 * MS, 10 * MS, 130.1 * MS), 140.1 * MS) << "restarted";
}

// A swap that blocks cannot end presents faster than the display refreshes;
// one that returns early can.
TEST(PacingDecision, SwapWatchFindsASwapThatReturnsEarly)
{
    const double refresh = 1e9 / 60;
    const struct {
        const char* what;
        double interval_ms;
        double jitter_ms;
        int verdict;
    } cases[] = {
        {"blocking at 60 Hz", 16.667, 0.0, 0},
        {"blocking, alternate frames missed", 25.0, 8.3, 0},
        {"blocking with jitter", 16.667, 1.5, 0},
        {"returns at once (300 FPS)", 3.3, 0.0, 1},
        {"returns early at 80 FPS", 12.5, 0.0, 1},
        {"just above the line", 14.3, 0.0, 0},
    };
    // A driver that queues frames: the first ones return at once, then every
    // swap waits for the display.
    {
        pacing_swap_watch w;
        pacing_swap_reset(&w);
        double t = 1000 * MS;
        for (int i = 0; i < 40; i++) {
            t += (i < 3 ? 1.0 : 16.667) * MS;
            EXPECT_EQ(pacing_swap_note(&w, t, refresh), 0) << "present " << i;
        }
    }
    for (const auto& c : cases) {
        pacing_swap_watch w;
        pacing_swap_reset(&w);
        double t = 1000 * MS;
        int verdict = 0;
        for (int i = 0; i < 40; i++) {
            t += (c.interval_ms + ((i & 1) ? c.jitter_ms : -c.jitter_ms)) * MS;
            verdict = pacing_swap_note(&w, t, refresh);
            if (i < 2 * PACING_SWAP_WINDOW - 1) {
                EXPECT_EQ(verdict, 0) << c.what << ": too few presents to judge";
            }
        }
        EXPECT_EQ(verdict, c.verdict) << c.what;
    }
    // Once found it stays found until reset.
    pacing_swap_watch w;
    pacing_swap_reset(&w);
    for (int i = 0; i <= 2 * PACING_SWAP_WINDOW; i++) pacing_swap_note(&w, i * 2 * MS, refresh);
    EXPECT_EQ(w.not_limiting, 1);
    EXPECT_EQ(pacing_swap_note(&w, 1000 * MS, refresh), 1);
    pacing_swap_reset(&w);
    EXPECT_EQ(w.not_limiting, 0);
}


// ---- the frame delay ---------------------------------------------------------------------------

// Where the frame starts: the refresh less the longest work time of the last
// 120 frames less the margin, never more than a period early; misses widen
// the margin a step at a time up to half a period, 240 frames in time narrow
// it by half a step down to the least; a frame started late is not judged.
TEST(PacingDecision, FrameDelayStartsAtTheRefreshLessWorkAndMargin)
{
    const double P = 1e9 / 60;
    pacing_frame_delay d;
    pacing_delay_reset(&d);
    const double R = 1000 * MS;
    // nothing measured: the margin alone
    EXPECT_DOUBLE_EQ(pacing_delay_start_ns(&d, R, P), R - PACING_DELAY_START_MARGIN_NS);
    // frames in time with work 2, 5, then 3 ms: the longest (5) counts
    const double works_ms[] = {2.0, 5.0, 3.0};
    double refresh = R;
    for (double w : works_ms) {
        const double start = pacing_delay_start_ns(&d, refresh, P);
        pacing_delay_note(&d, start, start + w * MS, refresh + 0.1 * MS, refresh, P);
        refresh += P;
    }
    EXPECT_EQ(d.misses, 0u);
    EXPECT_NEAR(pacing_delay_start_ns(&d, R, P), R - 5 * MS - PACING_DELAY_START_MARGIN_NS, 1.0);
    // a window of frames later the 5 ms frame has left it
    for (int i = 0; i < PACING_DELAY_WINDOW; i++) {
        const double start = pacing_delay_start_ns(&d, refresh, P);
        pacing_delay_note(&d, start, start + 1 * MS, refresh, refresh, P);
        refresh += P;
    }
    EXPECT_NEAR(pacing_delay_start_ns(&d, R, P), R - 1 * MS - PACING_DELAY_START_MARGIN_NS, 1.0);

    // Misses: the swap returned a refresh late.  Margin per miss, capped.
    const struct {
        int misses;
        double margin_ms;
    } cases[] = {{1, 5.0}, {2, 6.0}, {4, 8.0}, {10, P / 2 / MS}};
    for (const auto& c : cases) {
        pacing_delay_reset(&d);
        for (int i = 0; i < c.misses; i++) {
            const double start = pacing_delay_start_ns(&d, refresh, P);
            pacing_delay_note(&d, start, start + 1 * MS, refresh + P, refresh, P);
            refresh += 2 * P;
        }
        EXPECT_EQ(d.misses, (uint64_t)c.misses);
        EXPECT_NEAR(d.margin_ns, c.margin_ms * MS, 1.0) << c.misses << " misses";
    }
    // Work plus margin beyond a period: one period early at most.
    pacing_delay_reset(&d);
    pacing_delay_note(&d, R - 30 * MS, R - 10 * MS, R, R, P);
    EXPECT_DOUBLE_EQ(pacing_delay_start_ns(&d, R + P, P), R);
    // A frame started well after its planned start is not judged.
    pacing_delay_reset(&d);
    const double planned = pacing_delay_start_ns(&d, R, P);
    pacing_delay_note(&d, planned + PACING_DELAY_LATE_START_NS + 0.1 * MS, planned + 6 * MS, R + P, R, P);
    EXPECT_EQ(d.misses, 0u);
    // Calm: 240 frames in time narrow the margin by half a step, down to the least.
    pacing_delay_reset(&d);
    refresh = R;
    for (int i = 0; i < 240 * 8; i++) {
        const double start = pacing_delay_start_ns(&d, refresh, P);
        pacing_delay_note(&d, start, start + 1 * MS, refresh, refresh, P);
        refresh += P;
        if (i == 239) {
            EXPECT_NEAR(d.margin_ns, PACING_DELAY_START_MARGIN_NS - 0.5 * MS, 1.0);
        }
    }
    EXPECT_DOUBLE_EQ(d.margin_ns, PACING_DELAY_MIN_MARGIN_NS);
}

// A model display whose swap waits for the next refresh of a 60 Hz grid,
// with frames whose work varies (2 to 6 ms, now and then 9 ms) and a swap
// that itself takes 1 ms before it waits.  Without the delay each frame
// starts when the previous swap returns and is shown a whole refresh after
// it started; with it, the time from start to the refresh is the work plus
// the margin, and once the margin has settled no refresh is missed.
TEST(PacingDecision, FrameDelayOnAModelDisplayCutsTheAgeWithoutMissingRefreshes)
{
    const double P = 1e9 / 60;
    auto next_refresh = [&](double t) { return std::ceil(t / P) * P; };
    auto work_ms = [](int i) { return i % 37 == 0 ? 9.0 : 2.0 + (i * 7 % 5); };
    for (int delayed : {0, 1}) {
        pacing_frame_delay d;
        pacing_delay_reset(&d);
        double end = 100 * P, age_sum = 0.0;
        int shown = 0, missed_late = 0;
        for (int i = 0; i < 2000; i++) {
            const double refresh = end + P;
            const double start = delayed ? std::max(end, pacing_delay_start_ns(&d, refresh, P)) : end;
            const double call = start + work_ms(i) * MS;
            const double new_end = next_refresh(call + 1 * MS);
            if (delayed) pacing_delay_note(&d, start, call, new_end, refresh, P);
            if (i >= 1000) {
                age_sum += new_end - start;
                shown++;
                missed_late += new_end > refresh + P / 2;
            }
            end = new_end;
        }
        const double age_ms = age_sum / shown / MS;
        if (delayed) {
            EXPECT_EQ(missed_late, 0) << "refreshes missed once settled";
            EXPECT_LT(age_ms, 13.0);
            EXPECT_GT(age_ms, 9.0 + 1.0);  // never less than the longest work and the swap
        } else {
            EXPECT_NEAR(age_ms, P / MS, 0.01);
        }
    }
}

// The scheduler with the frame delay: the SDL renderer under vsync on a
// display whose present waits for the refresh (a hook models it: 3 ms of
// work, the swap call, 0.5 ms, then the wait for the next refresh of a
// 60 Hz grid).  The game waits in its loop and polls every 0.2 ms.  With
// the delay every frame starts within the work and the margin of its
// refresh; without, right after the previous refresh.  Both present once
// a refresh.
std::vector<double> g_model_age_ms;
void model_display_present(guest_cpu*)
{
    const double P = 1e9 / 60;
    const double start = g_world.now_ns;
    g_world.now_ns += 3 * MS;
    video_note_swap_call(g_world.now_ns);
    g_world.now_ns = std::ceil((g_world.now_ns + 0.5 * MS) / P) * P;
    g_model_age_ms.push_back((g_world.now_ns - start) / MS);
}

TEST_F(Pacing, FrameDelayStartsFramesJustBeforeTheRefresh)
{
    const video_hooks h = {world_now, world_sleep, world_in_wait, world_overlay, world_monitor_hz,
                           model_display_present};
    video_set_hooks(&h);
    cfg.vsync = 1;
    g_world.in_wait = 1;
    for (int delayed : {1, 0}) {
        SCOPED_TRACE(delayed ? "frame delay on" : "frame delay off");
        video_set_frame_delay(delayed);
        apply_display_pacing();
        ASSERT_EQ(st()->vsync_limiting, 1);
        pump_at(st()->next_sim_ns + 1000 * MS);
        const uint64_t misses0 = video_frame_delay_misses();
        g_model_age_ms.clear();
        const uint64_t p0 = presents();
        const double t0 = g_world.now_ns;
        while (g_world.now_ns < t0 + 2000 * MS) {
            g_world.now_ns += 0.2 * MS;
            video_pump(&g.cpu);
        }
        const double rate = (double)(presents() - p0) * 1e9 / (g_world.now_ns - t0);
        EXPECT_NEAR(rate, 60.0, 1.0);
        ASSERT_GT(g_model_age_ms.size(), 100u);
        std::vector<double> ages(g_model_age_ms.begin() + 20, g_model_age_ms.end());
        std::sort(ages.begin(), ages.end());
        const double median = ages[ages.size() / 2];
        if (delayed) {
            // the start is the first pump at or after the refresh less work 3
            // and margin 4 (it does not narrow in two seconds); the pump
            // sleeps 1 ms at a time while more than 2 ms are left
            EXPECT_LE(median, 7.0 + 1e-6);
            EXPECT_GE(median, 6.0);
            EXPECT_EQ(video_frame_delay_misses(), misses0);
        } else {
            EXPECT_GT(median, 16.0);
        }
    }
    video_set_frame_delay(1);
    g_world.in_wait = 0;
}
}  // namespace
