// Ending a run that is told to stop or stops responding: the stop signals, the pump watchdog and X server errors.
#include "core/run_guard.h"

#include <SDL.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#ifndef _WIN32
#include <unistd.h>
#endif

static const int k_stop_signals[] = {
    SIGTERM, SIGINT,
#ifdef SIGHUP
    SIGHUP,
#endif
};
enum { STOP_SIGNAL_COUNT = sizeof k_stop_signals / sizeof k_stop_signals[0] };

static struct {
    std::atomic<int> side{RUN_GUARD_IDLE};       // what the main thread runs now
    std::atomic<int64_t> since_ms{0};            // when it entered that side
    std::atomic<int> stop_signal{0};             // signal (or -1 for the X server) that asked for a stop
    std::atomic<int64_t> stop_at_ms{0};
    std::atomic<int> running{0};                 // the watchdog thread runs
    std::thread watchdog{};
    run_guard_hang_report report = nullptr;
    uint32_t hang_ms = RUN_GUARD_HANG_MS;
#ifndef _WIN32
    struct sigaction old_actions[STOP_SIGNAL_COUNT] = {};
#else
    void (*old_handlers[STOP_SIGNAL_COUNT])(int) = {};
#endif
} g_guard;

static int64_t now_ms(void)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Async-signal-safe: two atomic stores (lock-free on every host we build for).
static void on_stop_signal(int sig)
{
    int expected = 0;
    if (g_guard.stop_signal.compare_exchange_strong(expected, sig)) g_guard.stop_at_ms.store(now_ms());
#ifdef _WIN32
    signal(sig, on_stop_signal);
#endif
}

void run_guard_request_stop(int signal_number) { on_stop_signal(signal_number); }
int run_guard_stop_requested(void) { return g_guard.stop_signal.load() != 0; }
int run_guard_stop_signal(void) { return g_guard.stop_signal.load(); }

int run_guard_enter(int side)
{
    const int previous = g_guard.side.exchange(side);
    g_guard.since_ms.store(now_ms());
    return previous;
}

void run_guard_leave(int previous)
{
    g_guard.side.store(previous);
    g_guard.since_ms.store(now_ms());
}

static void watch(void)
{
    while (g_guard.running.load()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const int64_t now = now_ms();
        const int sig = g_guard.stop_signal.load();
        if (sig != 0 && now - g_guard.stop_at_ms.load() > (int64_t)RUN_GUARD_STOP_GRACE_MS) {
            fprintf(stderr, "Stopped by signal %d: the run did not end within %u ms\n", sig, (unsigned)RUN_GUARD_STOP_GRACE_MS);
            fflush(stderr);
            _Exit(sig > 0 ? 128 + sig : 1);
        }
        const int64_t stalled = now - g_guard.since_ms.load();
        if (g_guard.side.load() == RUN_GUARD_GUEST && stalled > (int64_t)g_guard.hang_ms) {
            fprintf(stderr, "FATAL: the game stopped responding: its code ran %lld ms without giving the host a turn\n",
                    (long long)stalled);
            if (g_guard.report) g_guard.report((uint32_t)stalled);
            fflush(stderr);
            fflush(stdout);
            _Exit(2);
        }
    }
}

void run_guard_begin(run_guard_hang_report report, uint32_t hang_ms)
{
    g_guard.report = report;
    g_guard.hang_ms = hang_ms ? hang_ms : (uint32_t)RUN_GUARD_HANG_MS;
    g_guard.stop_signal.store(0);
    g_guard.side.store(RUN_GUARD_IDLE);
    for (int i = 0; i < STOP_SIGNAL_COUNT; i++) {
#ifndef _WIN32
        struct sigaction sa;
        memset(&sa, 0, sizeof sa);
        sa.sa_handler = on_stop_signal;
        sigemptyset(&sa.sa_mask);
        sigaction(k_stop_signals[i], &sa, &g_guard.old_actions[i]);
#else
        g_guard.old_handlers[i] = signal(k_stop_signals[i], on_stop_signal);
#endif
    }
    g_guard.running.store(1);
    g_guard.watchdog = std::thread(watch);
}

void run_guard_end(void)
{
    if (g_guard.running.exchange(0) && g_guard.watchdog.joinable()) g_guard.watchdog.join();
    for (int i = 0; i < STOP_SIGNAL_COUNT; i++) {
#ifndef _WIN32
        sigaction(k_stop_signals[i], &g_guard.old_actions[i], nullptr);
#else
        signal(k_stop_signals[i], g_guard.old_handlers[i] ? g_guard.old_handlers[i] : SIG_DFL);
#endif
    }
    g_guard.side.store(RUN_GUARD_IDLE);
}

// ---- the X server -------------------------------------------------------------------------------

// The start of Xlib's XErrorEvent (the fields read here), so that Xlib is
// reached through SDL's loader and nothing links against it.
struct x_error_head {
    int type;
    void* display;
    unsigned long resource_id;
    unsigned long serial;
    unsigned char error_code;
    unsigned char request_code;
    unsigned char minor_code;
};
typedef int (*x_error_handler)(void* display, x_error_head* event);

// Xlib's default handler ends the process (status 1) on any protocol error,
// such as drawing into a window the X server destroyed; here it ends the
// run instead, as closing the window does.
static int on_x_error(void*, x_error_head* event)
{
    if (!run_guard_stop_requested()) {
        fprintf(stderr, "The X server reported error %u (request %u): the window is gone; ending the run\n",
                event ? event->error_code : 0u, event ? event->request_code : 0u);
    }
    int expected = 0;
    if (g_guard.stop_signal.compare_exchange_strong(expected, -1)) g_guard.stop_at_ms.store(now_ms());
    return 0;
}

void run_guard_catch_x11_errors(void)
{
    const char* driver = SDL_GetCurrentVideoDriver();
    if (!driver || strcmp(driver, "x11") != 0) return;
    void* xlib = SDL_LoadObject("libX11.so.6");
    if (!xlib) return;
    typedef x_error_handler (*set_handler_fn)(x_error_handler);
    set_handler_fn set_handler = (set_handler_fn)SDL_LoadFunction(xlib, "XSetErrorHandler");
    if (set_handler) set_handler(on_x_error);
    // The library stays loaded: SDL holds it open too.
}
