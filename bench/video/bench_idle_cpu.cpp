// Main-thread processor use while a guest idles in a retrace loop at 70 Hz:
// our NASM test guest (mode 13h, then nothing but vertical-retrace waits) is
// run by the whole program in a window for a few seconds, and the main
// thread's CPU time is compared with the wall time of the same run.  Target:
// below 15 % of one core.  Needs a display: run under xvfb-run.
//   xvfb-run -a -s "-screen 0 1280x720x24" build/bench/video/bench_video_idle_cpu [seconds]
#include <SDL.h>
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "core/startup.h"
#include "video/video.h"

static Uint32 push_quit(Uint32, void*)
{
    SDL_Event ev;
    SDL_zero(ev);
    ev.type = SDL_QUIT;
    SDL_PushEvent(&ev);
    return 0;
}

static double thread_cpu_s(void)
{
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec + ts.tv_nsec * 1e-9;
}

static double wall_s(void)
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec * 1e-9;
}

static int run(const char* label, int seconds, std::vector<const char*> extra)
{
    SDL_InitSubSystem(SDL_INIT_TIMER | SDL_INIT_EVENTS);
    SDL_AddTimer((Uint32)seconds * 1000u, push_quit, nullptr);
    std::vector<const char*> args = {"jadekite", "--data", RETRACE_GUEST_DIR, "--config", "bench_idle.ini"};
    args.insert(args.end(), extra.begin(), extra.end());
    const double c0 = thread_cpu_s();
    const double w0 = wall_s();
    const int status = startup_main((int)args.size(), const_cast<char**>(args.data()));
    const double cpu = thread_cpu_s() - c0;
    const double wall = wall_s() - w0;
    const video_sched_stats st = video_get_sched_stats();
    const double pct = 100.0 * cpu / wall;
    printf("IDLE_CPU path=%s main_thread_pct=%.1f target_pct=15 ratio_to_target=%.2f ticks_per_s=%.1f "
           "presents_per_s=%.1f sleeps=%llu status=%d\n",
           label, pct, pct / 15.0, st.ticks / wall, st.presents / wall, (unsigned long long)st.sleeps, status);
    return status;
}

int main(int argc, char** argv)
{
    const int seconds = argc > 1 ? atoi(argv[1]) : 4;
    int failed = 0;
    failed |= run("opengl_vsync_off", seconds, {"--no-vsync"});
    failed |= run("sdl_renderer_vsync_off", seconds, {"--no-gl", "--no-vsync"});
    failed |= run("opengl_fps60", seconds, {"--no-vsync", "--fps", "60"});
    return failed ? 1 : 0;
}
