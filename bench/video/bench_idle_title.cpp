// Processor use at the demo's title (a key-wait loop polling the keyboard
// port) beside the same figure in play, with both presenters.  The whole
// program runs the demo in a window; a script on the main thread waits for
// the title, measures a few seconds there, plays into the level with the
// keyboard and measures as long again.  Printed per presenter: the main
// thread's CPU time over wall time and the whole process's (getrusage: the
// audio thread and the GL driver's threads included), title and play side by
// side, and the title figure against the 15 % target.  Needs a display:
//   xvfb-run -a -s "-screen 0 1280x720x24" build/bench/video/bench_video_idle_title [seconds]
#include <sys/resource.h>
#include <time.h>

#include "tests/demo/demo_play.h"

namespace {

using namespace demo_play;

double thread_cpu_s(void)
{
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec + ts.tv_nsec * 1e-9;
}

double process_cpu_s(void)
{
    rusage ru;
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_utime.tv_sec + ru.ru_utime.tv_usec * 1e-6 + ru.ru_stime.tv_sec + ru.ru_stime.tv_usec * 1e-6;
}

double wall_s(void)
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec * 1e-9;
}

struct window {
    double thread0, process0, wall0;
    double thread_pct, process_pct, presents_per_s;
    uint64_t presents0;
};

window g_title, g_play;
double g_seconds = 4.0;

void start(window* w)
{
    w->thread0 = thread_cpu_s();
    w->process0 = process_cpu_s();
    w->wall0 = wall_s();
    w->presents0 = video_get_sched_stats().presents;
}

void stop(window* w)
{
    const double wall = wall_s() - w->wall0;
    w->thread_pct = 100.0 * (thread_cpu_s() - w->thread0) / wall;
    w->process_pct = 100.0 * (process_cpu_s() - w->process0) / wall;
    w->presents_per_s = (double)(video_get_sched_stats().presents - w->presents0) / wall;
}

// Measures `w` for the bench's length, the game left alone.
void measure(window* w)
{
    act("start measuring", [w] { start(w); });
    wait_for("measuring", [w] { return wall_s() - w->wall0 >= g_seconds; });
    act("stop measuring", [w] { stop(w); });
}

// `limit`: the frame-rate limit given in args (0 = none); with one, the
// title's and the level's present rates are printed against it.
int run_one(const char* label, std::vector<std::string> args, int limit)
{
    g = player{};
    g.step_timeout_ms = 60000;
    wait_for("the title waiting for a key", [] { return screen_now() == SCR_TITLE && key_awaited(); });
    wait_ticks(70);  // the title's music and palette settle
    measure(&g_title);
    keys_title_into_level();
    wait_ticks(70);
    measure(&g_play);
    std::vector<std::string> all = {"--data", JK_DEMO_DIR, "--config", "bench.ini"};
    all.insert(all.end(), args.begin(), args.end());
    const int status = run("bench_idle_" + std::string(label), all, false);
    if (chdir("..") != 0) return 1;
    const bool done = g.failure.empty() && g.next == g.steps.size();
    printf("IDLE_TITLE path=%s title_main_thread_pct=%.1f play_main_thread_pct=%.1f title_to_play_ratio=%.2f "
           "title_process_pct=%.1f play_process_pct=%.1f title_presents_per_s=%.1f play_presents_per_s=%.1f "
           "title_to_target_ratio=%.2f target_pct=15 status=%d%s%s\n",
           label, g_title.thread_pct, g_play.thread_pct,
           g_play.thread_pct > 0.0 ? g_title.thread_pct / g_play.thread_pct : 0.0, g_title.process_pct,
           g_play.process_pct, g_title.presents_per_s, g_play.presents_per_s, g_title.thread_pct / 15.0, status,
           done ? "" : " failure=", g.failure.c_str());
    if (limit > 0)
        printf("FPS_LIMIT path=%s limit=%d title_presents_to_limit=%.3f play_presents_to_limit=%.3f\n", label, limit,
               g_title.presents_per_s / limit, g_play.presents_per_s / limit);
    fflush(stdout);
    return status != 0 || !done;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc > 1) g_seconds = atof(argv[1]);
    int failed = 0;
    failed |= run_one("opengl", {}, 0);
    failed |= run_one("opengl_no_vsync", {"--no-vsync"}, 0);
    failed |= run_one("sdl_renderer", {"--no-gl"}, 0);
    failed |= run_one("sdl_renderer_fps60", {"--no-gl", "--scale", "1", "--fps", "60"}, 60);
    return failed;
}
