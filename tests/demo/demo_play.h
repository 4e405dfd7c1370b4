// A player for the demo in a real window: the whole program runs in this
// process (startup_main) and a script of steps plays it.  The steps run on the
// main thread, called from the frame scheduler's hooks, so they read the
// demo's variables in guest memory between two translated blocks and wait for
// what the game shows (its screen, the player's position, a toast, a file)
// instead of for wall-clock time: a loaded machine only makes the run slower.
// Keys are held until the game has seen them.  Wall time only bounds a step
// that never completes.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <SDL.h>
#include <SDL_opengl.h>

#include <unistd.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core/guest.h"
#include "core/startup.h"
#include "scene/scene.h"
#include "settings/input.h"
#include "settings/menu.h"
#include "tests/common/png_write.h"
#include "video/osd.h"
#include "video/video.h"

namespace demo_play {

// ---- the demo's variables (docs/demo-layout.md) ------------------------------------------

enum : uint32_t {
    GAME_LINEAR = 0x6100,   // segment 0x0610
    MUS_LINEAR = 0x1200,    // segment 0x0120
    V_SCREEN = 0x04F0,
    V_KEY_WAIT = 0x04F1,     // 1 while a screen waits for a key press
    V_FRAME_START = 0x02B8,  // refresh count at the start of the game's logic frame
    V_PLAYER_SEG = 0x0718,
    V_CAM_RIGHT = 0x0186,
    V_ACTIVE = 0x0758,
    V_PAUSE = 0x0D80,
    V_LIVES = 0x41F9,
    V_HEALTH = 0x41FB,
    MUS_CH0_SFX = 0x3558,   // 0xFF while OPL channel 0 plays an effect
    O_X = 0x0E,
    O_Y = 0x1C,
    P_GROUND = 0x20,
    P_FIRE_T = 0x24,
    P_JUMP_PREV = 0x26,
    P_FIRE_PREV = 0x28,
};

enum screen : int {
    SCR_TITLE = 1,
    SCR_MAIN_MENU,
    SCR_SKILL,
    SCR_STORY,
    SCR_READY,
    SCR_BANDED,
    SCR_LEVEL,
    SCR_WELL_DONE,
    SCR_GAME_OVER,
    SCR_CONTROLS,
};

// ---- the player's state ----------------------------------------------------------------------

struct mark {
    std::string name;
    long audio_bytes;  // size of the recorded audio when it was set
};

struct step {
    std::string what;
    std::function<bool()> run;  // true when done
};

struct player {
    guest_cpu* cpu = nullptr;
    std::vector<step> steps;
    size_t next = 0;
    std::chrono::steady_clock::time_point t0, step_t0;
    int step_timeout_ms = 30000;
    std::string failure;
    bool busy = false;
    std::string audio_path;
    std::vector<mark> marks;
    std::vector<std::string> shots;  // read-back PNG paths
    SDL_Joystick* pad = nullptr;     // the virtual controller, if any
    int pad_index = -1;
    std::vector<std::array<uint32_t, 2>> rumbles;  // what reached the controller: low, high
    uint64_t tick_mark = 0;
    uint64_t present_mark = 0;
    int int_mark = 0;
    int frames_seen = 0;
    int rumble_mark = 0;
    std::function<void()> watch;  // called after every presented frame
};

inline player g;

inline int elapsed_ms(std::chrono::steady_clock::time_point since)
{
    return (int)std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since).count();
}

// ---- guest memory -----------------------------------------------------------------------------

inline int var8(uint32_t off) { return g.cpu->ram[GAME_LINEAR + off]; }
inline int var16(uint32_t off) { return ram_rd16(g.cpu->ram, GAME_LINEAR + off); }
inline int svar16(uint32_t off) { return (int16_t)ram_rd16(g.cpu->ram, GAME_LINEAR + off); }
inline int screen_now() { return var8(V_SCREEN); }
inline bool key_awaited() { return var8(V_KEY_WAIT) != 0; }
inline uint32_t player_base() { return (uint32_t)var16(V_PLAYER_SEG) << 4; }
inline int player16(uint32_t field) { return (int16_t)ram_rd16(g.cpu->ram, player_base() + field); }
inline int player_x() { return player16(O_X); }
inline int player_y() { return player16(O_Y); }
inline int ch0_effect() { return g.cpu->ram[MUS_LINEAR + MUS_CH0_SFX]; }
inline uint64_t ticks_now() { return video_get_frame_count(); }

// ---- recorded audio ---------------------------------------------------------------------------

inline long audio_size()
{
    struct stat st;
    if (g.audio_path.empty() || stat(g.audio_path.c_str(), &st) != 0) return 0;
    return (long)st.st_size;
}

// ---- events -----------------------------------------------------------------------------------

inline void push_key(SDL_Scancode sc, SDL_Keycode sym, bool down, uint16_t mod = 0)
{
    SDL_Event ev;
    memset(&ev, 0, sizeof ev);
    ev.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    ev.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    ev.key.keysym.scancode = sc;
    ev.key.keysym.sym = sym;
    ev.key.keysym.mod = mod;
    SDL_PushEvent(&ev);
}

inline void push_quit()
{
    SDL_Event ev;
    memset(&ev, 0, sizeof ev);
    ev.type = SDL_QUIT;
    SDL_PushEvent(&ev);
}

// ---- window read-back -------------------------------------------------------------------------

struct image {
    int w = 0, h = 0;
    std::vector<uint8_t> rgba;  // top row first
};

// What the window shows now: the picture just swapped to the window.  Mesa's
// software rasteriser (Xvfb) keeps it in the back buffer after the swap; its
// front buffer reads back black.
inline image read_window()
{
    image im;
    if (!video_uses_gl()) return im;
    video_get_drawable_size(&im.w, &im.h);
    if (im.w <= 0 || im.h <= 0) return im;
    std::vector<uint8_t> up((size_t)im.w * im.h * 4);
    glReadBuffer(GL_BACK);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, im.w, im.h, GL_RGBA, GL_UNSIGNED_BYTE, up.data());
    im.rgba.resize(up.size());
    for (int y = 0; y < im.h; y++)
        memcpy(&im.rgba[(size_t)y * im.w * 4], &up[(size_t)(im.h - 1 - y) * im.w * 4], (size_t)im.w * 4);
    return im;
}

inline void save_png(const image& im, const std::string& name)
{
    if (im.w == 0) return;
    const std::string path = name + ".png";
    png_write_rgba(path.c_str(), im.rgba.data(), im.w, im.h);
    g.shots.push_back(path);
}

// Mean absolute difference per channel over the rectangle given in fractions
// of the window (the toast line at the bottom and the readout at the top are
// left out by the callers).
inline double mean_diff(const image& a, const image& b, double x0, double y0, double x1, double y1)
{
    if (a.w != b.w || a.h != b.h || a.w == 0) return 1e9;
    double sum = 0.0;
    size_t n = 0;
    for (int y = (int)(y0 * a.h); y < (int)(y1 * a.h); y++)
        for (int x = (int)(x0 * a.w); x < (int)(x1 * a.w); x++)
            for (int c = 0; c < 3; c++) {
                const size_t i = ((size_t)y * a.w + x) * 4 + c;
                sum += std::abs((int)a.rgba[i] - (int)b.rgba[i]);
                n++;
            }
    return n ? sum / n : 0.0;
}

// ---- the script ----------------------------------------------------------------------------

inline void add(const std::string& what, std::function<bool()> run) { g.steps.push_back({what, std::move(run)}); }

// An action that completes at once.
inline void act(const std::string& what, std::function<void()> fn)
{
    add(what, [fn] {
        fn();
        return true;
    });
}

inline void wait_for(const std::string& what, std::function<bool()> pred) { add(what, std::move(pred)); }

inline void wait_ticks(int n)
{
    act("note the tick", [] { g.tick_mark = ticks_now(); });
    wait_for("wait " + std::to_string(n) + " refresh ticks", [n] { return ticks_now() >= g.tick_mark + (uint64_t)n; });
}

// After a release: two refresh ticks, and in the level two of the game's
// logic frames (it reads its keys once per frame), or two frames of the open
// settings menu, so that the release is seen before any next press.
inline void settle_after_release()
{
    act("note the tick and frame", [] {
        g.tick_mark = ticks_now();
        g.present_mark = video_get_sched_stats().presents;
        g.int_mark = var16(V_FRAME_START);
        g.frames_seen = 0;
    });
    wait_for("the release seen", [] {
        if (var16(V_FRAME_START) != g.int_mark) {
            g.int_mark = var16(V_FRAME_START);
            g.frames_seen++;
        }
        // the settings menu reads the controller once per frame it presents
        if (menu_is_open()) return video_get_sched_stats().presents >= g.present_mark + 2;
        const bool level = screen_now() == SCR_LEVEL && scene_is_in_level();
        return ticks_now() >= g.tick_mark + 2 && (!level || g.frames_seen >= 2);
    });
}

// A key held until the game has seen it (pred), then released.
inline void hold_key_until(const std::string& what, SDL_Scancode sc, SDL_Keycode sym, std::function<bool()> pred)
{
    act(what + ": press", [sc, sym] { push_key(sc, sym, true); });
    wait_for(what, std::move(pred));
    act(what + ": release", [sc, sym] { push_key(sc, sym, false); });
    settle_after_release();
}

// A key pressed and released at once (hotkeys, the settings menu: both act on
// the press event itself).
inline void tap(const std::string& what, SDL_Scancode sc, SDL_Keycode sym, uint16_t mod = 0)
{
    act(what, [sc, sym, mod] {
        push_key(sc, sym, true, mod);
        push_key(sc, sym, false, mod);
    });
}

inline void hold_pad_button_until(const std::string& what, SDL_GameControllerButton b, std::function<bool()> pred)
{
    act(what + ": press", [b] { SDL_JoystickSetVirtualButton(g.pad, b, 1); });
    wait_for(what, std::move(pred));
    act(what + ": release", [b] { SDL_JoystickSetVirtualButton(g.pad, b, 0); });
    settle_after_release();
}

// On a screen that waits for a key: the key once the game waits for it, held
// until the next screen shows.
inline void screen_key(const std::string& what, SDL_Scancode sc, SDL_Keycode sym, int next_screen)
{
    wait_for(what + ": a key awaited", key_awaited);
    hold_key_until(what, sc, sym, [next_screen] { return screen_now() == next_screen; });
}

// From the title, once it waits for a key, through the menus and the story
// into the level: each key held until the next screen shows, Space on the
// banded screen held until the level plays.
inline void keys_title_into_level()
{
    screen_key("Enter on the title", SDL_SCANCODE_RETURN, SDLK_RETURN, SCR_MAIN_MENU);
    screen_key("Enter on START GAME", SDL_SCANCODE_RETURN, SDLK_RETURN, SCR_SKILL);
    screen_key("Enter on NORMAL", SDL_SCANCODE_RETURN, SDLK_RETURN, SCR_STORY);
    screen_key("Space on the story", SDL_SCANCODE_SPACE, SDLK_SPACE, SCR_READY);
    screen_key("Enter on get ready", SDL_SCANCODE_RETURN, SDLK_RETURN, SCR_BANDED);
    wait_ticks(30);
    hold_key_until("Space on the banded screen", SDL_SCANCODE_SPACE, SDLK_SPACE,
                   [] { return screen_now() == SCR_LEVEL && scene_is_in_level(); });
}

inline void pad_axis(SDL_GameControllerAxis a, int16_t v)
{
    act("pad axis", [a, v] { SDL_JoystickSetVirtualAxis(g.pad, a, v); });
}

inline void set_mark(const std::string& name)
{
    act("mark " + name, [name] { g.marks.push_back({name, audio_size()}); });
}

// Waits until the window has been presented n more times.
inline void wait_presents(int n)
{
    act("note the presents", [] { g.present_mark = video_get_sched_stats().presents; });
    wait_for("wait " + std::to_string(n) + " presents",
             [n] { return video_get_sched_stats().presents >= g.present_mark + (uint64_t)n; });
}

// A read-back of the window once it has shown the current state.
inline void shot(const std::string& name)
{
    wait_presents(2);
    act("read back " + name, [name] { save_png(read_window(), name); });
}

inline bool toast_is(const char* text) { return strcmp(osd_get_toast(), text) == 0 && osd_get_toast_timer() > 0.0; }

// ---- running it ------------------------------------------------------------------------------

// Runs every step that is ready; called from the scheduler's hooks.
inline void drive()
{
    if (!g.cpu && g.failure.empty() && elapsed_ms(g.t0) > g.step_timeout_ms) {
        g.failure = "the game never waited for a key";
        push_quit();
    }
    if (g.busy || !g.cpu) return;
    g.busy = true;
    while (g.next < g.steps.size()) {
        if (g.steps[g.next].run()) {
            g.next++;
            g.step_t0 = std::chrono::steady_clock::now();
            continue;
        }
        if (elapsed_ms(g.step_t0) > g.step_timeout_ms) {
            char state[160];
            snprintf(state, sizeof state, " (screen %d, last scan code 0x%02X, refresh ticks %llu, menu %d)",
                     screen_now(), input_get_last_scancode(), (unsigned long long)ticks_now(), menu_is_open());
            g.failure = "stuck at step " + std::to_string(g.next) + ": " + g.steps[g.next].what + state;
            g.next = g.steps.size();
            push_quit();
        }
        break;
    }
    g.busy = false;
}

inline int hook_in_gameplay_wait()
{
    drive();
    return scene_is_in_gameplay_wait();
}

inline int hook_overlay_active(guest_cpu* cpu)
{
    if (!g.cpu) g.step_t0 = std::chrono::steady_clock::now();
    g.cpu = cpu;
    drive();
    return scene_is_overlay_active(cpu);
}

inline void hook_presented(guest_cpu* cpu)
{
    g.cpu = cpu;
    if (g.watch) g.watch();
}

inline void hook_sleep_ms(uint32_t ms)
{
    drive();
    SDL_Delay(ms);
}

inline int pad_rumble(void*, Uint16 low, Uint16 high)
{
    g.rumbles.push_back({low, high});
    return 0;
}

// Attaches a virtual game controller (SDL's own joystick driver): buttons
// and axes in SDL's game-controller order, rumble requests recorded.  Called
// while the program runs, it is plugged in like a real one (a device-added
// event).
inline bool attach_virtual_pad()
{
    SDL_VirtualJoystickDesc d;
    SDL_zero(d);
    d.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    d.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
    d.naxes = SDL_CONTROLLER_AXIS_MAX;
    d.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
    d.name = "Virtual Test Pad";
    d.Rumble = pad_rumble;
    const int index = SDL_JoystickAttachVirtualEx(&d);
    if (index < 0) return false;
    g.pad = SDL_JoystickOpen(index);
    g.pad_index = index;
    return g.pad != nullptr && SDL_IsGameController(index);
}

// Unplugs it again (a device-removed event).
inline void detach_virtual_pad()
{
    if (g.pad) SDL_JoystickClose(g.pad);
    g.pad = nullptr;
    SDL_JoystickDetachVirtual(g.pad_index);
}

// Runs the whole program with the arguments (after "jadekite") in a fresh
// folder `dir` of the test's build folder; the steps play it.  Returns the
// exit status.
inline int run_here(std::vector<std::string> args, bool record_audio);

inline int run(const std::string& dir, std::vector<std::string> args, bool record_audio)
{
    std::system(("rm -rf " + dir).c_str());
    if (mkdir(dir.c_str(), 0755) != 0 || chdir(dir.c_str()) != 0) return -1;
    return run_here(std::move(args), record_audio);
}

// The same in the working folder as it is.
inline int run_here(std::vector<std::string> args, bool record_audio)
{
    if (record_audio) {
        char cwd[1024];
        g.audio_path = std::string(getcwd(cwd, sizeof cwd)) + "/audio.raw";
        setenv("SDL_AUDIODRIVER", "disk", 1);
        setenv("SDL_DISKAUDIOFILE", g.audio_path.c_str(), 1);
    } else {
        setenv("SDL_AUDIODRIVER", "dummy", 1);
    }
    video_hooks h;
    memset(&h, 0, sizeof h);
    h.in_gameplay_wait = hook_in_gameplay_wait;
    h.overlay_active = hook_overlay_active;
    h.sleep_ms = hook_sleep_ms;
    h.presented = hook_presented;
    video_set_hooks(&h);
    g.t0 = g.step_t0 = std::chrono::steady_clock::now();
    act("end of the script: close the window", [] { push_quit(); });
    std::vector<std::string> all = {"jadekite"};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    const int status = startup_main((int)argv.size(), argv.data());
    video_set_hooks(nullptr);
    return status;
}

}  // namespace demo_play
