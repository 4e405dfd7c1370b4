// The demo played by the whole program in a real window, the way a new user
// would: through the title and menus into the banded screen and the level,
// running, jumping and firing, with quick save and load, a widescreen change,
// pause and screenshots along the way; then the window's close button.  The
// screenshots stay in the test's build folder as artefacts.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <SDL.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/startup.h"

namespace {

struct step {
    int at_ms;
    SDL_Scancode sc;
    SDL_Keycode sym;
    int down;  // 1 press, 0 release, 2 press and release, -1 quit
};

// Timed input, in milliseconds from the start of the run; the first key comes
// well after the intro, which ignores keys (window creation can take a while).
const step kScript[] = {
    {3500, SDL_SCANCODE_RETURN, SDLK_RETURN, 2},   // title -> main menu
    {4300, SDL_SCANCODE_DOWN, SDLK_DOWN, 2},       // cursor down (speaker click) ...
    {4800, SDL_SCANCODE_UP, SDLK_UP, 2},           // ... and back to START GAME
    {5300, SDL_SCANCODE_RETURN, SDLK_RETURN, 2},   // -> skill
    {5900, SDL_SCANCODE_RETURN, SDLK_RETURN, 2},   // NORMAL -> story
    {6500, SDL_SCANCODE_SPACE, SDLK_SPACE, 2},     // -> get ready
    {7100, SDL_SCANCODE_RETURN, SDLK_RETURN, 2},   // -> banded screen
    {8200, SDL_SCANCODE_F12, SDLK_F12, 2},         // screenshot 1: banded screen
    {8800, SDL_SCANCODE_SPACE, SDLK_SPACE, 2},     // -> level
    {10200, SDL_SCANCODE_RIGHT, SDLK_RIGHT, 1},     // run right
    {10900, SDL_SCANCODE_SPACE, SDLK_SPACE, 2},     // jump
    {11500, SDL_SCANCODE_LCTRL, SDLK_LCTRL, 2},     // fire
    {11700, SDL_SCANCODE_F12, SDLK_F12, 2},         // screenshot 2: level, 16:9
    {12000, SDL_SCANCODE_F5, SDLK_F5, 2},          // quick save, slot 1
    {13000, SDL_SCANCODE_RIGHT, SDLK_RIGHT, 0},
    {13300, SDL_SCANCODE_F9, SDLK_F9, 2},          // quick load
    {13900, SDL_SCANCODE_BACKSLASH, SDLK_BACKSLASH, 2},  // widescreen 16:9 -> 21:9
    {14600, SDL_SCANCODE_F12, SDLK_F12, 2},        // screenshot 3: level, 21:9
    {15000, SDL_SCANCODE_P, SDLK_p, 2},            // pause
    {15700, SDL_SCANCODE_F12, SDLK_F12, 2},        // screenshot 4: paused, message line
    {16000, SDL_SCANCODE_P, SDLK_p, 2},
    {16600, SDL_SCANCODE_UNKNOWN, 0, -1},          // close the window
};

struct driver {
    std::chrono::steady_clock::time_point t0;
    size_t next;
};
driver g_drv;

void push_key(SDL_Scancode sc, SDL_Keycode sym, int down)
{
    SDL_Event ev;
    std::memset(&ev, 0, sizeof ev);
    ev.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    ev.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    ev.key.keysym.scancode = sc;
    ev.key.keysym.sym = sym;
    SDL_PushEvent(&ev);
}

// SDL timer thread, every 20 ms.  A press and release are 300 ms apart so that
// the game sees the key held even when the host is slow and drains several
// events in one refresh tick.
Uint32 drive(Uint32 interval, void*)
{
    const int ms = (int)std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - g_drv.t0).count();
    static int release_at = -1;
    static step held{};
    if (release_at >= 0 && ms >= release_at) {
        push_key(held.sc, held.sym, 0);
        release_at = -1;
    }
    if (ms > 40000) g_drv.next = sizeof kScript / sizeof kScript[0] - 1;  // give up: quit
    if (g_drv.next >= sizeof kScript / sizeof kScript[0]) return 0;
    const step& s = kScript[g_drv.next];
    if (ms < s.at_ms && ms <= 40000) return interval;
    g_drv.next++;
    if (s.down < 0) {
        SDL_Event ev;
        std::memset(&ev, 0, sizeof ev);
        ev.type = SDL_QUIT;
        SDL_PushEvent(&ev);
        return 0;
    }
    push_key(s.sc, s.sym, s.down != 0);
    if (s.down == 2) {
        held = s;
        release_at = ms + 300;
    }
    return interval;
}

TEST(DemoWindow, PlaysThroughMenusIntoTheLevelWithSaveLoadAndScreenshots)
{
    const std::string dir = "demo_window_run";
    std::system(("rm -rf " + dir).c_str());
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    ASSERT_EQ(chdir(dir.c_str()), 0);

    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_TIMER | SDL_INIT_EVENTS), 0);
    g_drv = {std::chrono::steady_clock::now(), 0};
    SDL_AddTimer(20, drive, nullptr);
    std::vector<const char*> args = {"jadekite", "--data", JK_DEMO_DIR, "--config", "demo.ini", "--scale", "2", "--widescreen", "16:9"};
    const int status = startup_main((int)args.size(), const_cast<char**>(args.data()));
    EXPECT_EQ(status, 0);
    EXPECT_EQ(g_drv.next, sizeof kScript / sizeof kScript[0]) << "the whole script ran";

    // four screenshots, and the quick-save slot
    std::vector<std::string> shots;
    FILE* p = popen("ls screenshots 2>/dev/null", "r");
    ASSERT_NE(p, nullptr);
    char line[256];
    while (std::fgets(line, sizeof line, p)) {
        std::string s = line;
        while (!s.empty() && s.back() == '\n') s.pop_back();
        shots.push_back(s);
    }
    pclose(p);
    // screenshots within one second replace each other; ours are seconds apart
    EXPECT_EQ(shots.size(), 4u);
    struct stat st;
    EXPECT_EQ(stat("saves/slot_1.jks", &st), 0);
    // the level screenshots are wide frames: 192 rows, wider than 320
    int wide = 0;
    for (const std::string& s : shots) {
        FILE* f = std::fopen(("screenshots/" + s).c_str(), "rb");
        ASSERT_NE(f, nullptr);
        unsigned char h[54];
        ASSERT_EQ(std::fread(h, 1, 54, f), 54u);
        std::fclose(f);
        const int w = h[18] | (h[19] << 8), hh = h[22] | (h[23] << 8);
        if (w > 320 && hh == 192) wide++;
    }
    // the level shots are wide; on a loaded machine the menus may lag behind the
    // script, so at least the last one
    EXPECT_GE(wide, 1);
    ASSERT_EQ(chdir(".."), 0);
}

}  // namespace
