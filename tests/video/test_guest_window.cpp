// A NASM guest of our own (mode 13h, palette fade, page flips through the
// CRTC start address, retrace waits) translated and run by the whole program
// in a real window: frames are presented, F12 takes a screenshot that must
// show the guest's final picture, and a quit event ends the run cleanly.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <SDL.h>

#include <chrono>
#include <string>
#include <vector>

#include "core/startup.h"
#include "tests/video/video_test_util.h"

namespace {

void push_f12(void)
{
    SDL_Event ev;
    memset(&ev, 0, sizeof ev);
    ev.type = SDL_KEYDOWN;
    ev.key.state = SDL_PRESSED;
    ev.key.keysym.sym = SDLK_F12;
    ev.key.keysym.scancode = SDL_SCANCODE_F12;
    SDL_PushEvent(&ev);
    ev.type = SDL_KEYUP;
    ev.key.state = SDL_RELEASED;
    SDL_PushEvent(&ev);
}

void push_quit(void)
{
    SDL_Event ev;
    memset(&ev, 0, sizeof ev);
    ev.type = SDL_QUIT;
    SDL_PushEvent(&ev);
}

// Runs on SDL's timer thread every 20 ms: F12 once the guest has waited for
// 100 retraces (its fade and page flips end after 65), quit after 160, and
// quit anyway after 60 s.
struct driver_state {
    int armed;  // the window of this run exists (its counters start from 0)
    int shot_sent;
    int quit_sent;
    uint32_t polls;
};
driver_state g_driver = {0, 0, 0, 0};

Uint32 drive_run(Uint32 interval, void*)
{
    g_driver.polls++;
    if (!g_driver.armed) {
        g_driver.armed = video_get_window() != nullptr;
        if (!g_driver.armed && g_driver.polls <= 3000) return interval;
    }
    const uint64_t waits = video_get_sched_stats().retrace_steps;
    if (!g_driver.shot_sent && waits >= 100) {
        push_f12();
        g_driver.shot_sent = 1;
    }
    if (!g_driver.quit_sent && ((g_driver.shot_sent && waits >= 160) || g_driver.polls > 3000)) {
        push_quit();
        g_driver.quit_sent = 1;
        return 0;
    }
    return interval;
}

std::vector<uint8_t> read_file(const std::string& path)
{
    std::vector<uint8_t> v;
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return v;
    uint8_t buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) v.insert(v.end(), buf, buf + n);
    fclose(f);
    return v;
}

uint8_t expand6(int v) { return (uint8_t)((v * 4) | (v / 16)); }

// The guest's final picture, bytes R, G, B, A.
std::vector<uint8_t> expected_picture(void)
{
    std::vector<uint8_t> img(320 * 200 * 4);
    for (int y = 0; y < 200; y++) {
        for (int x = 0; x < 320; x++) {
            const bool box = x >= 20 && x < 60 && y >= 20 && y < 60;
            uint8_t* p = &img[(y * 320 + x) * 4];
            if (box) {
                p[0] = p[1] = p[2] = 255;
            } else {
                p[0] = expand6(y / 4);
                p[1] = expand6(63 - y / 4);
                p[2] = expand6(40);
            }
            p[3] = 255;
        }
    }
    return img;
}

class GuestWindow : public ::testing::TestWithParam<int> {};

TEST_P(GuestWindow, PresentsTakesTheScreenshotAndQuits)
{
    const int use_gl = GetParam();
    const std::string dir = use_gl ? "guest_run_gl" : "guest_run_sdl";
    char cwd[1024];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    system(("rm -rf " + dir).c_str());
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    ASSERT_EQ(chdir(dir.c_str()), 0);
    // the screenshot as the raw frame (BMP), compared pixel for pixel below
    FILE* ini = fopen("guest.ini", "w");
    ASSERT_NE(ini, nullptr);
    fputs("[video]\nscreenshot_bmp = 1\n", ini);
    fclose(ini);

    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_TIMER | SDL_INIT_EVENTS), 0);
    g_driver = {0, 0, 0, 0};
    SDL_AddTimer(20, drive_run, nullptr);
    std::vector<const char*> args = {"jadekite", "--data", RETRACE_GUEST_DIR, "--config", "guest.ini", "--scale", "1"};
    if (!use_gl) args.push_back("--no-gl");
    const auto t0 = std::chrono::steady_clock::now();
    const int status = startup_main((int)args.size(), const_cast<char**>(args.data()));
    const double elapsed_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(g_driver.quit_sent) << "the run ended on the quit event";

    // Every retrace wait runs at least one refresh tick, and refresh ticks
    // follow real time: never more than 70 a second.
    const video_sched_stats stats = video_get_sched_stats();
    EXPECT_GE(stats.retrace_steps, 160u);
    EXPECT_GE(stats.ticks, stats.retrace_steps - 1);
    EXPECT_LE((double)stats.ticks, 70.0 * elapsed_s + 5.0) << elapsed_s << " s";
    EXPECT_GE(elapsed_s, 159.0 / 70.0 - 0.05);
    EXPECT_GT(stats.presents, 100u);

    std::string shot;
    FILE* p = popen("ls screenshots 2>/dev/null", "r");
    ASSERT_NE(p, nullptr);
    char line[256] = {};
    if (fgets(line, sizeof line, p)) shot = line;
    pclose(p);
    while (!shot.empty() && shot.back() == '\n') shot.pop_back();
    ASSERT_FALSE(shot.empty()) << "F12 wrote a screenshot";
    const std::vector<uint8_t> bmp = read_file("screenshots/" + shot);
    ASSERT_EQ(bmp.size(), 54u + 960u * 200u);  // "4:3 Full": the whole 320 x 200 frame
    const std::vector<uint8_t> want = expected_picture();
    std::vector<uint8_t> got(320 * 200 * 4);
    int mismatches = 0;
    for (int y = 0; y < 200; y++) {
        const uint8_t* row = &bmp[54 + (size_t)(199 - y) * 960];
        for (int x = 0; x < 320; x++) {
            uint8_t* g = &got[(y * 320 + x) * 4];
            g[0] = row[3 * x + 2];
            g[1] = row[3 * x + 1];
            g[2] = row[3 * x + 0];
            g[3] = 255;
            mismatches += memcmp(g, &want[(y * 320 + x) * 4], 3) != 0;
        }
    }
    write_png_rgba("screenshot.png", got.data(), 320, 200, 320);
    write_png_rgba("expected.png", want.data(), 320, 200, 320);
    EXPECT_EQ(mismatches, 0);
    ASSERT_EQ(chdir(cwd), 0);
}

INSTANTIATE_TEST_SUITE_P(Paths, GuestWindow, ::testing::Values(1, 0),
                         [](const ::testing::TestParamInfo<int>& i) { return i.param ? "OpenGL" : "SdlRenderer"; });

}  // namespace
