// The demo played by the whole program in a real window (Xvfb in CI), the way
// a new user would: with the keyboard through the title and menus into the
// banded screen and the level, with hotkeys, the settings menu, save and load,
// pause and sound; with a game controller alone; and to the end of the level
// and to the end of the game.  Each test is its own ctest entry (one program
// run per process).  Read-backs of the window (PNG), the program's own
// screenshots (BMP), the recorded sound (raw) and its plot (PNG) stay in the
// test's build folder, one sub-folder per test.
#include "session/rewind.h"
#include "session/savestate.h"
#include "settings/chooser.h"
#include "tests/demo/demo_play.h"
#include "video/frame.h"
#include "video/vga.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/wait.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>

namespace {

using namespace demo_play;

// ---- recorded sound ------------------------------------------------------------------------

constexpr int kRate = 44100;
constexpr int kFrameBytes = 4;  // 16-bit stereo

std::vector<int16_t> load_audio()
{
    std::vector<int16_t> s;
    FILE* f = fopen(g.audio_path.c_str(), "rb");
    if (!f) return s;
    fseek(f, 0, SEEK_END);
    const long n = ftell(f);
    fseek(f, 0, SEEK_SET);
    s.resize((size_t)n / 2);
    if (fread(s.data(), 2, s.size(), f) != s.size()) s.clear();
    fclose(f);
    return s;
}

long mark_at(const std::string& name)
{
    for (const mark& m : g.marks)
        if (m.name == name) return m.audio_bytes;
    ADD_FAILURE() << "no mark " << name;
    return 0;
}

// RMS (full scale 1.0) of the sound between two marks, leaving out the first
// 150 ms (the device plays what was mixed a block or two earlier).
double rms_between(const std::vector<int16_t>& s, const std::string& a, const std::string& b)
{
    size_t i0 = (size_t)(mark_at(a) / 2) + (size_t)(0.15 * kRate) * 2;
    size_t i1 = (size_t)(mark_at(b) / 2);
    if (i1 > s.size()) i1 = s.size();
    if (i0 >= i1) return -1.0;
    double sum = 0.0;
    for (size_t i = i0; i < i1; i++) sum += (double)s[i] * s[i];
    return std::sqrt(sum / (double)(i1 - i0)) / 32768.0;
}

// Envelope plot: one column per slice, peak in grey and RMS in blue around
// the middle line, each mark a red line.
void plot_audio(const std::vector<int16_t>& s, const char* path)
{
    const int w = 1200, h = 300, mid = h / 2;
    std::vector<uint8_t> rgb((size_t)w * h * 3, 255);
    auto put = [&](int x, int y, uint8_t r, uint8_t gg, uint8_t b) {
        if (x < 0 || x >= w || y < 0 || y >= h) return;
        uint8_t* p = &rgb[((size_t)y * w + x) * 3];
        p[0] = r;
        p[1] = gg;
        p[2] = b;
    };
    const size_t frames = s.size() / 2;
    if (frames == 0) return;
    for (int x = 0; x < w; x++) {
        const size_t f0 = frames * x / w, f1 = std::max(f0 + 1, frames * (x + 1) / w);
        double peak = 0.0, sum = 0.0;
        for (size_t f = f0; f < f1 && f < frames; f++) {
            const double v = std::max(std::abs((double)s[2 * f]), std::abs((double)s[2 * f + 1])) / 32768.0;
            peak = std::max(peak, v);
            sum += v * v;
        }
        const double rms = std::sqrt(sum / (double)(f1 - f0));
        const int pk = (int)(peak * (mid - 4)), rm = (int)(rms * (mid - 4));
        for (int y = -pk; y <= pk; y++) put(x, mid + y, 170, 170, 170);
        for (int y = -rm; y <= rm; y++) put(x, mid + y, 30, 60, 200);
        put(x, mid, 0, 0, 0);
    }
    for (const mark& m : g.marks) {
        const int x = (int)((double)(m.audio_bytes / kFrameBytes) / (double)frames * w);
        for (int y = 0; y < h; y += 2) put(x, y, 220, 30, 30);
    }
    png_write_rgb(path, rgb.data(), w, h);
}

// ---- the program's screenshots ------------------------------------------------------------------

std::vector<std::string> list_screenshots()
{
    std::vector<std::string> out;
    if (DIR* d = opendir("screenshots")) {
        while (dirent* e = readdir(d))
            if (strstr(e->d_name, ".bmp") || strstr(e->d_name, ".png"))
                out.push_back(std::string("screenshots/") + e->d_name);
        closedir(d);
    }
    std::sort(out.begin(), out.end());
    return out;
}

struct bmp_size {
    int w = 0, h = 0;
};

// Width and height from a BMP's header or a PNG's IHDR chunk.
bmp_size bmp_dims(const std::string& path)
{
    bmp_size r;
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return r;
    unsigned char hd[54];
    if (fread(hd, 1, 54, f) == 54) {
        if (hd[0] == 0x89 && hd[1] == 'P' && hd[2] == 'N' && hd[3] == 'G') {
            r.w = (hd[16] << 24) | (hd[17] << 16) | (hd[18] << 8) | hd[19];
            r.h = (hd[20] << 24) | (hd[21] << 16) | (hd[22] << 8) | hd[23];
        } else {
            r.w = hd[18] | (hd[19] << 8);
            r.h = hd[22] | (hd[23] << 8);
        }
    }
    fclose(f);
    return r;
}

// F12, one file per second of the clock: waits for the next second so that
// every screenshot is its own file, then for the toast and the new file.
std::map<std::string, bmp_size> g_bmp;
size_t g_bmp_count = 0;
std::chrono::steady_clock::time_point g_last_f12;

void screenshot(const std::string& name)
{
    wait_for("a new second for " + name, [] { return elapsed_ms(g_last_f12) > 1100; });
    act("F12 " + name, [] {
        g_bmp_count = list_screenshots().size();
        osd_notify("-");
        push_key(SDL_SCANCODE_F12, SDLK_F12, true);
        push_key(SDL_SCANCODE_F12, SDLK_F12, false);
        g_last_f12 = std::chrono::steady_clock::now();
    });
    wait_for("screenshot " + name, [name] {
        const std::vector<std::string> now = list_screenshots();
        if (!toast_is("Screenshot saved") || now.size() <= g_bmp_count) return false;
        g_bmp[name] = bmp_dims(now.back());
        return true;
    });
}

// ---- shared steps --------------------------------------------------------------------------------

// Each test starts with an empty script (the tests may share one process).
void fresh_player()
{
    g = player{};
    g_bmp.clear();
    g_bmp_count = 0;
}

bool in_level_play() { return screen_now() == SCR_LEVEL && scene_is_in_level(); }

// From the title into the level with Enter and Space, each key held until
// the next screen shows.
void keys_title_to_level()
{
    wait_for("the title", [] { return screen_now() == SCR_TITLE; });
    keys_title_into_level();
    wait_ticks(40);  // fade-in and level-start jingle
}

void check_steps_done(int status)
{
    EXPECT_EQ(status, 0);
    EXPECT_EQ(g.failure, "");
    EXPECT_EQ(g.next, g.steps.size()) << "the whole script ran";
}

// ---- keyboard, hotkeys, settings menu, save and load, sound ----------------------------------

TEST(DemoWindow, KeyboardHotkeysSettingsMenuSaveLoadPauseAndSound)
{
    fresh_player();
    static int x0, x_saved, x_paused, disp_w, disp_h;
    static bool fired;
    static image filters[4], title_43, title_stretched;
    static const char* const filter_names[] = {"Nearest", "Sharp Bilinear", "xBRZ HD", "CRT Trinitron"};

    wait_for("the title", [] { return screen_now() == SCR_TITLE; });
    set_mark("title");
    wait_ticks(70);
    set_mark("title+1s");
    screen_key("Enter on the title", SDL_SCANCODE_RETURN, SDLK_RETURN, SCR_MAIN_MENU);
    // the cursor down and back up again (speaker clicks), held a few refreshes
    for (auto k : {std::pair{SDL_SCANCODE_DOWN, SDLK_DOWN}, std::pair{SDL_SCANCODE_UP, SDLK_UP}}) {
        wait_for("a key awaited", key_awaited);
        hold_key_until("cursor key", k.first, k.second, [] { return !key_awaited(); });
    }
    screen_key("Enter on START GAME", SDL_SCANCODE_RETURN, SDLK_RETURN, SCR_SKILL);
    screen_key("Enter on NORMAL", SDL_SCANCODE_RETURN, SDLK_RETURN, SCR_STORY);
    screen_key("Space on the story", SDL_SCANCODE_SPACE, SDLK_SPACE, SCR_READY);
    screen_key("Enter on get ready", SDL_SCANCODE_RETURN, SDLK_RETURN, SCR_BANDED);
    wait_ticks(35);
    shot("01_banded");
    screenshot("banded");
    hold_key_until("Space on the banded screen", SDL_SCANCODE_SPACE, SDLK_SPACE, in_level_play);
    wait_ticks(40);
    set_mark("level");

    // the frame-rate readout shows whether frames are interpolated
    tap("F7", SDL_SCANCODE_F7, SDLK_F7);
    wait_for("readout on", [] { return toast_is("FPS Counter: ON"); });
    wait_for("interpolated frames", [] { return strstr(osd_get_fps_line(), "[INTERP]") != nullptr; });

    // run, jump, fire
    act("run right", [] {
        x0 = player_x();
        push_key(SDL_SCANCODE_RIGHT, SDLK_RIGHT, true);
    });
    wait_for("the player runs right", [] { return player_x() > x0 + 48; });
    hold_key_until("jump", SDL_SCANCODE_SPACE, SDLK_SPACE, [] { return player16(P_JUMP_PREV) != 0; });
    wait_for("in the air", [] { return player16(P_GROUND) == 0; });
    wait_for("landed", [] { return player16(P_GROUND) != 0; });
    act("fire", [] {
        fired = false;
        push_key(SDL_SCANCODE_LCTRL, SDLK_LCTRL, true);
    });
    wait_for("the game saw Ctrl", [] {
        fired |= player16(P_FIRE_T) > 0 || ch0_effect() == 0xFF;
        return player16(P_FIRE_PREV) != 0 && fired;
    });
    act("fire: release", [] { push_key(SDL_SCANCODE_LCTRL, SDLK_LCTRL, false); });
    shot("02_level_16x9");
    screenshot("level_16x9");
    act("stop", [] { push_key(SDL_SCANCODE_RIGHT, SDLK_RIGHT, false); });
    wait_for("on the ground", [] { return player16(P_GROUND) != 0; });
    wait_ticks(6);

    // quick save, run on, quick load: back where it was saved
    act("F5", [] {
        x_saved = player_x();
        push_key(SDL_SCANCODE_F5, SDLK_F5, true);
        push_key(SDL_SCANCODE_F5, SDLK_F5, false);
    });
    wait_for("saved", [] {
        struct stat st;
        return toast_is("Saved Slot 1") && stat("saves/slot_1.jks", &st) == 0;
    });
    hold_key_until("run on", SDL_SCANCODE_RIGHT, SDLK_RIGHT, [] { return player_x() > x_saved + 40; });
    tap("F9", SDL_SCANCODE_F9, SDLK_F9);
    wait_for("loaded", [] { return toast_is("Loaded Slot 1"); });
    act("back at the saved place", [] { EXPECT_EQ(player_x(), x_saved); });

    // interpolation off and on again
    tap("[", SDL_SCANCODE_LEFTBRACKET, SDLK_LEFTBRACKET);
    wait_for("interpolation off", [] { return toast_is("Interpolation: OFF (23Hz)"); });
    wait_for("frames not interpolated", [] { return strstr(osd_get_fps_line(), "[INTERP]") == nullptr; });
    act("setting off", [] { EXPECT_EQ(video_config()->interpolation, 0); });
    tap("[", SDL_SCANCODE_LEFTBRACKET, SDLK_LEFTBRACKET);
    wait_for("interpolation on", [] { return toast_is("Interpolation: ON (Smooth)"); });
    wait_for("frames interpolated again", [] { return strstr(osd_get_fps_line(), "[INTERP]") != nullptr; });
    tap("F7", SDL_SCANCODE_F7, SDLK_F7);
    wait_for("readout off", [] { return toast_is("FPS Counter: OFF"); });

    // pause: the game stands still with Right held
    hold_key_until("pause", SDL_SCANCODE_P, SDLK_p, [] { return var16(V_PAUSE) != 0; });
    act("right while paused", [] {
        x_paused = player_x();
        push_key(SDL_SCANCODE_RIGHT, SDLK_RIGHT, true);
    });
    wait_ticks(20);
    act("still there", [] {
        EXPECT_EQ(player_x(), x_paused);
        push_key(SDL_SCANCODE_RIGHT, SDLK_RIGHT, false);
    });
    shot("03_paused");

    // F2 through the four filters on the paused picture
    for (int i = 0; i < 4; i++) {
        const int f = (1 + 1 + i) % 4;
        tap("F2", SDL_SCANCODE_F2, SDLK_F2);
        wait_for(std::string("filter ") + filter_names[f], [f] {
            return video_config()->filter == f &&
                   toast_is((std::string("Filter: ") + filter_names[f]).c_str());
        });
        wait_ticks(4);
        wait_presents(2);
        act("read back the filter", [f] {
            filters[f] = read_window();
            save_png(filters[f], "04_filter_" + std::to_string(f));
        });
    }

    // the settings menu: filter to xBRZ, audio muted, master volume down
    set_mark("menu open");
    tap("F1", SDL_SCANCODE_F1, SDLK_F1);
    wait_for("menu open", [] { return menu_is_open() && menu_get_tab() == 0 && menu_get_row() == 0; });
    shot("05_menu_video");
    tap("Right on Video Filter", SDL_SCANCODE_RIGHT, SDLK_RIGHT);
    wait_for("filter xBRZ", [] { return video_config()->filter == FILTER_XBRZ; });
    tap("Tab", SDL_SCANCODE_TAB, SDLK_TAB);
    wait_for("AUDIO tab", [] { return menu_get_tab() == 1 && menu_get_row() == 0; });
    tap("Down", SDL_SCANCODE_DOWN, SDLK_DOWN);
    wait_for("Mute Audio row", [] { return menu_get_row() == 1; });
    tap("Right on Mute Audio", SDL_SCANCODE_RIGHT, SDLK_RIGHT);
    wait_for("muted", [] { return video_config()->mute == 1; });
    tap("Down", SDL_SCANCODE_DOWN, SDLK_DOWN);
    wait_for("Master Volume row", [] { return menu_get_row() == 2; });
    tap("Left on Master Volume", SDL_SCANCODE_LEFT, SDLK_LEFT);
    wait_for("master 95", [] { return video_config()->master_vol == 95; });
    shot("06_menu_audio");
    act("half a second of the open menu", [] { g.tick_mark = SDL_GetTicks64(); });
    wait_for("half a second", [] { return SDL_GetTicks64() >= g.tick_mark + 500; });
    set_mark("menu closing");
    tap("Escape", SDL_SCANCODE_ESCAPE, SDLK_ESCAPE);
    wait_for("menu closed", [] { return !menu_is_open(); });
    wait_ticks(4);
    wait_presents(2);
    act("the menu's filter is on screen", [] {
        const image now = read_window();
        save_png(now, "07_after_menu_xbrz");
        const double same = mean_diff(now, filters[FILTER_XBRZ], 0.0, 0.12, 1.0, 0.85);
        for (int f : {FILTER_NEAREST, FILTER_SHARP_BILINEAR, FILTER_CRT}) {
            const double other = mean_diff(now, filters[f], 0.0, 0.12, 1.0, 0.85);
            EXPECT_LT(same * 4.0 + 0.05, other) << "filter " << f << ": " << same << " vs " << other;
        }
    });
    set_mark("muted");
    wait_ticks(70);
    set_mark("unmuting");
    tap("F8", SDL_SCANCODE_F8, SDLK_F8);
    wait_for("unmuted", [] { return toast_is("Audio: UNMUTED") && video_config()->mute == 0; });
    hold_key_until("unpause", SDL_SCANCODE_P, SDLK_p, [] { return var16(V_PAUSE) == 0; });
    set_mark("playing");
    wait_ticks(70);
    set_mark("playing+1s");

    // music down to 0 with Shift+minus: the level is quiet, and a jump's effect
    // is heard on its own
    for (int i = 0; i < 9; i++) tap("Shift+minus", SDL_SCANCODE_MINUS, SDLK_MINUS, KMOD_LSHIFT);
    wait_for("music 0", [] { return video_config()->music_vol == 0 && toast_is("Music Vol: 0%"); });
    wait_for("on the ground", [] { return player16(P_GROUND) != 0; });
    wait_ticks(10);
    set_mark("music off");
    wait_ticks(35);
    set_mark("jump");
    hold_key_until("jump", SDL_SCANCODE_SPACE, SDLK_SPACE, [] { return player16(P_JUMP_PREV) != 0; });
    wait_ticks(20);
    set_mark("jump end");
    for (int i = 0; i < 9; i++) tap("Shift+equals", SDL_SCANCODE_EQUALS, SDLK_EQUALS, KMOD_LSHIFT);
    wait_for("music 90", [] { return video_config()->music_vol == 90 && toast_is("Music Vol: 90%"); });

    // widescreen 16:9 -> 21:9: wider frames
    tap("backslash", SDL_SCANCODE_BACKSLASH, SDLK_BACKSLASH);
    wait_for("21:9", [] { return toast_is("Widescreen: 21:9 Native"); });
    wait_ticks(6);
    shot("08_level_21x9");
    screenshot("level_21x9");

    // Escape leaves the level for the title, then the window is closed
    hold_key_until("Escape in the level", SDL_SCANCODE_ESCAPE, SDLK_ESCAPE, [] { return screen_now() == SCR_TITLE; });
    wait_ticks(35);
    wait_presents(2);
    act("read back the title", [] {
        title_43 = read_window();
        save_png(title_43, "09_title");
    });
    set_mark("end");

    // F3 twice: "Stretch" fills the window's width with the 4:3 title
    tap("F3", SDL_SCANCODE_F3, SDLK_F3);
    wait_for("1:1 crop", [] { return toast_is("Aspect: 1:1 Crop"); });
    tap("F3", SDL_SCANCODE_F3, SDLK_F3);
    wait_for("stretch", [] { return toast_is("Aspect: Stretch"); });
    wait_presents(2);
    act("read back the stretched title", [] {
        title_stretched = read_window();
        save_png(title_stretched, "10_title_stretched");
    });
    // ] sets a frame-rate limit; F10 restores the display defaults
    tap("]", SDL_SCANCODE_RIGHTBRACKET, SDLK_RIGHTBRACKET);
    wait_for("60 FPS", [] { return toast_is("FPS Limit: 60 FPS") && video_config()->target_fps == 60; });
    tap("F10", SDL_SCANCODE_F10, SDLK_F10);
    wait_for("defaults", [] {
        const app_config* c = video_config();
        return toast_is("Defaults: Sharp Bilinear | 4:3 Full") && c->aspect == ASPECT_4_3 &&
               c->widescreen == WIDESCREEN_21_9 && c->filter == FILTER_SHARP_BILINEAR && c->target_fps == 60;
    });
    // F11: fullscreen over the whole display and back
    act("display size", [] {
        SDL_Rect b;
        SDL_GetDisplayBounds(0, &b);
        disp_w = b.w;
        disp_h = b.h;
    });
    tap("F11", SDL_SCANCODE_F11, SDLK_F11);
    wait_for("fullscreen", [] {
        int w, h;
        video_get_drawable_size(&w, &h);
        return toast_is("Fullscreen: ON") && w == disp_w && h == disp_h;
    });
    // (Mesa's software rasteriser under Xvfb keeps the old window's size for
    // its buffers, so this read-back holds the picture only in the old
    // window's bottom-left area: an artefact of that driver, which a plain
    // SDL program shows too)
    wait_presents(10);
    shot("11_title_fullscreen");
    // (without a window manager, as under Xvfb, SDL leaves the window at the
    // display's size when fullscreen ends)
    tap("F11", SDL_SCANCODE_F11, SDLK_F11);
    wait_for("windowed", [] {
        return toast_is("Fullscreen: OFF") && !video_is_fullscreen() && video_config()->fullscreen == 0 &&
               (SDL_GetWindowFlags(video_get_window()) & SDL_WINDOW_FULLSCREEN_DESKTOP) == 0;
    });

    const int status = run("keyboard_run", {"--data", JK_DEMO_DIR, "--config", "demo.ini", "--scale", "2",
                                            "--widescreen", "16:9", "--no-vsync"},
                           true);
    check_steps_done(status);

    // the program's screenshots, PNG as seen: the level at 16:9 and at 21:9
    // in square pixels (each game pixel 5 x 6), the banded screen too
    ASSERT_EQ(g_bmp.size(), 3u);
    EXPECT_EQ(g_bmp["level_16x9"].h, 192 * 6);
    EXPECT_NEAR((double)g_bmp["level_16x9"].w / g_bmp["level_16x9"].h, 16.0 / 9.0, 0.01);
    EXPECT_EQ(g_bmp["level_21x9"].h, 192 * 6);
    EXPECT_NEAR((double)g_bmp["level_21x9"].w / g_bmp["level_21x9"].h, 21.0 / 9.0, 0.01);
    EXPECT_NEAR((double)g_bmp["banded"].w / g_bmp["banded"].h, 16.0 / 9.0, 0.01);

    // at "4:3 Full" the title has black bars left and right, stretched it fills the width
    ASSERT_GT(title_43.w, 0);
    ASSERT_EQ(title_43.w, title_stretched.w);
    const int band_y = title_43.h * 55 / 200, edge_x = title_43.w / 40;
    const uint8_t* bar = &title_43.rgba[((size_t)band_y * title_43.w + edge_x) * 4];
    const uint8_t* band = &title_stretched.rgba[((size_t)band_y * title_43.w + edge_x) * 4];
    EXPECT_EQ(bar[0] + bar[1] + bar[2], 0);
    EXPECT_GT(band[0] + band[1] + band[2], 200);

    // the four filters give four different pictures of the same frame
    for (int a = 0; a < 4; a++)
        for (int b = a + 1; b < 4; b++)
            EXPECT_GT(mean_diff(filters[a], filters[b], 0.0, 0.12, 1.0, 0.85), 0.3) << a << " vs " << b;

    // the settings were kept: the file written at exit has them
    FILE* f = fopen("demo.ini", "r");
    ASSERT_NE(f, nullptr);
    std::string ini(8192, '\0');
    ini.resize(fread(ini.data(), 1, ini.size(), f));
    fclose(f);
    EXPECT_NE(ini.find("filter = sharp_bilinear"), std::string::npos) << ini;  // F10
    EXPECT_NE(ini.find("master_vol = 95"), std::string::npos) << ini;
    EXPECT_NE(ini.find("widescreen = 21_9"), std::string::npos) << ini;  // F10 leaves it
    EXPECT_NE(ini.find("target_fps = 60"), std::string::npos) << ini;

    // sound: music on the title and in the level, silence while the menu is
    // open (audio paused) and while muted
    const std::vector<int16_t> s = load_audio();
    plot_audio(s, "audio_plot.png");
    ASSERT_GT(s.size(), (size_t)kRate * 2 * 5) << "at least five seconds recorded";
    const double title = rms_between(s, "title", "title+1s");
    const double menu = rms_between(s, "menu open", "menu closing");
    const double muted = rms_between(s, "muted", "unmuting");
    const double playing = rms_between(s, "playing", "playing+1s");
    const double music_off = rms_between(s, "music off", "jump");
    const double jump = rms_between(s, "jump", "jump end");
    printf("sound RMS: title %.4f, menu %.4f, muted %.4f, level %.4f, no music %.4f, jump effect %.4f\n", title, menu,
           muted, playing, music_off, jump);
    for (const mark& m : g.marks) printf("mark %-14s at %.2f s\n", m.name.c_str(), (double)m.audio_bytes / kFrameBytes / kRate);
    EXPECT_GT(title, 0.01);
    EXPECT_GT(playing, 0.01);
    EXPECT_LT(menu, 0.002);
    EXPECT_LT(muted, 0.002);
    EXPECT_LT(music_off, 0.002);
    EXPECT_GT(jump, 0.005);
    ASSERT_EQ(chdir(".."), 0);
}

// ---- a game controller alone ------------------------------------------------------------------

bool has_rumble(uint32_t low, uint32_t high)
{
    for (const auto& r : g.rumbles)
        if (r[0] == low && r[1] == high) return true;
    return false;
}

TEST(DemoWindow, GamepadPlaysMenusLevelPauseSettingsAndRumble)
{
    fresh_player();
    static int x0, x1, x2, x_saved;
    static bool fired;

    // plugged in on the title; the pad's A is the jump action, Space to the
    // game: it starts the game too
    wait_for("the title", [] { return screen_now() == SCR_TITLE; });
    act("plug the controller in", [] { ASSERT_TRUE(attach_virtual_pad()) << SDL_GetError(); });
    wait_for("the controller is open", [] { return input_get_controller() != nullptr; });
    const std::pair<int, const char*> screens[] = {{SCR_MAIN_MENU, "title"}, {SCR_SKILL, "main menu"},
                                                   {SCR_STORY, "skill"},     {SCR_READY, "story"},
                                                   {SCR_BANDED, "get ready"}};
    for (const auto& sc : screens) {
        const int next = sc.first;
        wait_for("a key awaited", key_awaited);
        hold_pad_button_until(std::string("A on the ") + sc.second, SDL_CONTROLLER_BUTTON_A,
                              [next] { return screen_now() == next; });
    }
    wait_ticks(30);
    hold_pad_button_until("A on the banded screen", SDL_CONTROLLER_BUTTON_A, in_level_play);
    wait_ticks(40);

    // the stick runs right; inside the dead zone nothing moves; the d-pad runs left
    act("stick right", [] {
        x0 = player_x();
        SDL_JoystickSetVirtualAxis(g.pad, SDL_CONTROLLER_AXIS_LEFTX, 20000);
    });
    wait_for("the player runs right", [] { return player_x() > x0 + 48; });
    pad_axis(SDL_CONTROLLER_AXIS_LEFTX, 0);
    wait_ticks(6);
    act("stick inside the dead zone", [] {
        x1 = player_x();
        SDL_JoystickSetVirtualAxis(g.pad, SDL_CONTROLLER_AXIS_LEFTX, 12000);
    });
    wait_ticks(20);
    act("the player stood still", [] {
        EXPECT_EQ(player_x(), x1);
        SDL_JoystickSetVirtualAxis(g.pad, SDL_CONTROLLER_AXIS_LEFTX, 0);
    });
    hold_pad_button_until("d-pad left", SDL_CONTROLLER_BUTTON_DPAD_LEFT, [] { return player_x() < x1 - 16; });
    shot("01_pad_level");

    // A jumps, X fires
    hold_pad_button_until("A jumps", SDL_CONTROLLER_BUTTON_A, [] { return player16(P_JUMP_PREV) != 0; });
    wait_for("in the air", [] { return player16(P_GROUND) == 0; });
    wait_for("landed", [] { return player16(P_GROUND) != 0; });
    act("X", [] {
        fired = false;
        SDL_JoystickSetVirtualButton(g.pad, SDL_CONTROLLER_BUTTON_X, 1);
    });
    wait_for("X fires", [] {
        fired |= player16(P_FIRE_T) > 0 || ch0_effect() == 0xFF;
        return player16(P_FIRE_PREV) != 0 && fired;
    });
    act("X: release", [] { SDL_JoystickSetVirtualButton(g.pad, SDL_CONTROLLER_BUTTON_X, 0); });

    // Back pauses and resumes
    hold_pad_button_until("Back pauses", SDL_CONTROLLER_BUTTON_BACK, [] { return var16(V_PAUSE) != 0; });
    hold_pad_button_until("Back resumes", SDL_CONTROLLER_BUTTON_BACK, [] { return var16(V_PAUSE) == 0; });

    // Start opens the settings menu; shoulders change tabs, the d-pad moves and
    // changes; switching rumble back on sends a test rumble; B closes
    hold_pad_button_until("Start", SDL_CONTROLLER_BUTTON_START, [] { return menu_is_open(); });
    for (int tab = 1; tab <= 3; tab++)
        hold_pad_button_until("right shoulder", SDL_CONTROLLER_BUTTON_RIGHTSHOULDER,
                              [tab] { return menu_get_tab() == tab && menu_get_row() == 0; });
    hold_pad_button_until("d-pad up wraps", SDL_CONTROLLER_BUTTON_DPAD_UP, [] { return menu_get_row() == 11; });
    hold_pad_button_until("d-pad up", SDL_CONTROLLER_BUTTON_DPAD_UP, [] { return menu_get_row() == 10; });
    hold_pad_button_until("rumble off", SDL_CONTROLLER_BUTTON_DPAD_RIGHT, [] { return video_config()->rumble == 0; });
    hold_pad_button_until("rumble on", SDL_CONTROLLER_BUTTON_DPAD_RIGHT, [] { return video_config()->rumble == 1; });
    wait_for("the test rumble reached the controller", [] { return has_rumble(0x8000, 0x6000); });
    shot("02_pad_menu_controls");
    hold_pad_button_until("B closes", SDL_CONTROLLER_BUTTON_B, [] { return !menu_is_open(); });

    // the menu's quick save and quick load, with the pad: tab and row are kept
    // from the last opening (CONTROLS), the left shoulder goes back to SAVES
    act("the place", [] { x_saved = player_x(); });
    hold_pad_button_until("Start", SDL_CONTROLLER_BUTTON_START,
                          [] { return menu_is_open() && menu_get_tab() == 3; });
    hold_pad_button_until("left shoulder", SDL_CONTROLLER_BUTTON_LEFTSHOULDER,
                          [] { return menu_get_tab() == 2 && menu_get_row() == 0; });
    hold_pad_button_until("d-pad down", SDL_CONTROLLER_BUTTON_DPAD_DOWN, [] { return menu_get_row() == 1; });
    shot("03_pad_menu_saves");
    // the save is made and the menu stays in its tab
    hold_pad_button_until("A on Quick Save", SDL_CONTROLLER_BUTTON_A, [] {
        struct stat st;
        return toast_is("Saved Slot 1") && stat("saves/slot_1.jks", &st) == 0 && menu_is_open() &&
               menu_get_tab() == 2 && menu_get_row() == 1;
    });
    hold_pad_button_until("B closes", SDL_CONTROLLER_BUTTON_B, [] { return !menu_is_open(); });
    wait_for("on the ground", [] { return player16(P_GROUND) != 0; });
    pad_axis(SDL_CONTROLLER_AXIS_LEFTX, 30000);
    wait_for("the player runs right", [] { return player_x() > x_saved + 32; });
    pad_axis(SDL_CONTROLLER_AXIS_LEFTX, 0);
    hold_pad_button_until("Start", SDL_CONTROLLER_BUTTON_START,
                          [] { return menu_is_open() && menu_get_tab() == 2 && menu_get_row() == 1; });
    hold_pad_button_until("d-pad down", SDL_CONTROLLER_BUTTON_DPAD_DOWN, [] { return menu_get_row() == 2; });
    hold_pad_button_until("A on Quick Load", SDL_CONTROLLER_BUTTON_A, [] { return !menu_is_open(); });
    wait_for("loaded", [] { return toast_is("Loaded Slot 1"); });
    act("back at the saved place", [] { EXPECT_EQ(player_x(), x_saved); });
    act("the slot's summary names the level shown on screen", [] {
        char v[MENU_TEXT_MAX];
        menu_row_value(MENU_TAB_SAVES, 3, v, sizeof v);  // slot 1, read when the menu last opened
        EXPECT_EQ(std::string(v).rfind("LVL 01 ", 0), 0u) << v;
    });

    // losing a life (the cheat key K) rumbles the controller
    act("rumbles so far", [] { g.rumble_mark = (int)g.rumbles.size(); });
    hold_key_until("K", SDL_SCANCODE_K, SDLK_k, [] { return var16(V_LIVES) == 2; });
    wait_for("the life-lost rumble", [] { return has_rumble(0xFFFF, 0xA000); });
    wait_for("dying", [] { return var16(V_HEALTH) == 0; });
    wait_for("respawned", [] { return var16(V_HEALTH) > 0 && in_level_play(); });
    wait_ticks(30);
    shot("04_pad_respawned");

    // unplugged while the stick is held right: the player stops
    act("stick right", [] {
        x0 = player_x();
        SDL_JoystickSetVirtualAxis(g.pad, SDL_CONTROLLER_AXIS_LEFTX, 30000);
    });
    wait_for("the player runs right", [] { return player_x() > x0 + 24; });
    act("unplug", [] { detach_virtual_pad(); });
    wait_for("the controller is closed", [] { return input_get_controller() == nullptr; });
    wait_ticks(9);
    act("note the place", [] { x2 = player_x(); });
    wait_ticks(15);
    act("the player stands", [] {
        EXPECT_EQ(player_x(), x2);
        EXPECT_EQ(var8(0x018A + 0x4D), 0) << "right released in the key table";
    });

    const int status = run("gamepad_run", {"--data", JK_DEMO_DIR, "--config", "pad.ini", "--scale", "2", "--widescreen",
                                           "16:9", "--skip-intro", "--qobalt", "--no-vsync"},
                           false);
    check_steps_done(status);
    EXPECT_GE(input_get_rumble_count(), 2);
    EXPECT_GT(g.rumbles.size(), (size_t)g.rumble_mark);
    ASSERT_EQ(chdir(".."), 0);
}

// ---- the end of the level and the end of the game ---------------------------------------------

// Presented frames at a wide setting, by what the game showed when each was
// composed: the banded screen (from its first hooked wait on) and the level
// screen (playing, dying, respawning, finishing) never fall back to 4:3.
struct wide_watch {
    int banded_frames = 0, banded_43 = 0, level_frames = 0, level_43 = 0;
};
wide_watch g_wide;

void watch_wide_frames()
{
    const scene_snapshot* c = scene_get_curr();
    if (screen_now() == SCR_BANDED && c->valid && c->wait_kind == SCENE_WAIT_BANDED && !scene_is_in_level()) {
        g_wide.banded_frames++;
        g_wide.banded_43 += !g_frame_is_wide;
    }
    if (screen_now() == SCR_LEVEL) {
        g_wide.level_frames++;
        g_wide.level_43 += !g_frame_is_wide;
    }
}

// The smoke run's key script (one frame presented per scheduler call, so
// frames land inside the game's logic as often as in its waits) at 16:9:
// every frame of the banded screen and of the level is wide.
TEST(DemoWindow, SmokeRunKeepsTheBandedScreenAndTheLevelWide)
{
    fresh_player();
    g_wide = {};
    g.watch = watch_wide_frames;
    wait_for("the smoke run's end", [] { return ticks_now() >= 3499; });
    const int status = run("smoke_wide_run", {"--data", JK_DEMO_DIR, "--config", "smoke.ini", "--smoke-test", "3500",
                                              "--widescreen", "16:9"},
                           false);
    EXPECT_EQ(status, 0);
    printf("frames at 16:9: banded screen %d (%d at 4:3), level screen %d (%d at 4:3)\n", g_wide.banded_frames,
           g_wide.banded_43, g_wide.level_frames, g_wide.level_43);
    EXPECT_GT(g_wide.banded_frames, 300);
    EXPECT_EQ(g_wide.banded_43, 0);
    EXPECT_GT(g_wide.level_frames, 2000);
    EXPECT_EQ(g_wide.level_43, 0);
    ASSERT_EQ(chdir(".."), 0);
}

// ---- the folder chooser -------------------------------------------------------------------------

// What the chooser's frames showed in the window.
struct chooser_seen {
    int frames = 0;
    image picture;
};
chooser_seen g_chooser_seen;

// The layer's colour at (x, y) of the 640 x 360 layer, read from the window
// it is stretched over.
std::array<int, 3> window_colour(const image& im, int x, int y)
{
    const int wx = (x * im.w + im.w / 2) / OSD_W, wy = (y * im.h + im.h / 2) / OSD_H;
    const uint8_t* p = &im.rgba[((size_t)wy * im.w + wx) * 4];
    return {p[0], p[1], p[2]};
}

// Started from an empty folder with the demo beside the program: the window
// shows the chooser, the demo's row first and selected; Enter plays it.
TEST(DemoWindow, FolderChooserShowsInTheWindowAndPlaysTheBundledDemo)
{
    fresh_player();
    g_chooser_seen = {};
    char cwd[1024];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    const std::string prog = std::string(cwd) + "/chooser_prog";
    std::system(("rm -rf " + prog).c_str());
    ASSERT_EQ(mkdir(prog.c_str(), 0755), 0);
    ASSERT_EQ(symlink(JK_DEMO_DIR, (prog + "/demo").c_str()), 0);
    setenv("JADEKITE_PROGRAM_DIR", prog.c_str(), 1);
    g.watch = [] {
        if (g.cpu) return;  // the game's own frames
        const int f = ++g_chooser_seen.frames;
        if (f == 4) {
            g_chooser_seen.picture = read_window();
            save_png(g_chooser_seen.picture, "chooser_window");
            push_key(SDL_SCANCODE_RETURN, SDLK_RETURN, true);
            push_key(SDL_SCANCODE_RETURN, SDLK_RETURN, false);
        }
        if (f == 2000) push_quit();  // lost: the checks say what is missing
    };
    wait_for("the demo's title", [] { return screen_now() == SCR_TITLE; });
    const int status = run("chooser_run", {"--config", "chooser.ini"}, false);
    unsetenv("JADEKITE_PROGRAM_DIR");
    check_steps_done(status);
    EXPECT_GE(g_chooser_seen.frames, 4);
    const image& im = g_chooser_seen.picture;
    ASSERT_GT(im.w, 0) << "no picture of the chooser";
    // Places of the layer and the colour the chooser gives them: around the
    // panel, its title bar, the selected (first) row, the empty panel below
    // the rows.
    const struct {
        int x, y;
        std::array<int, 3> colour;
        const char* what;
    } spots[] = {
        {12, 180, {6, 8, 16}, "around the panel"},
        {560, 30, {24, 28, 46}, "title bar"},
        {450, CHOOSER_ROW_Y + CHOOSER_ROW_PITCH / 2, {58, 26, 38}, "selected row"},
        {300, 270, {12, 16, 28}, "panel"},
    };
    for (const auto& sp : spots) {
        const std::array<int, 3> c = window_colour(im, sp.x, sp.y);
        for (int k = 0; k < 3; k++) EXPECT_NEAR(c[k], sp.colour[k], 6) << sp.what;
    }
    std::ifstream ini("chooser.ini");
    std::stringstream text;
    text << ini.rdbuf();
    EXPECT_NE(text.str().find("\ndata = " + prog + "/demo\n"), std::string::npos) << text.str();
    ASSERT_EQ(chdir(".."), 0);
}

TEST(DemoWindow, LevelCompleteAndGameOverReturnToTheTitle)
{
    fresh_player();
    g_wide = {};
    g.watch = watch_wide_frames;
    static int x0;
    keys_title_to_level();
    act("a new game", [] {
        EXPECT_EQ(var16(V_LIVES), 3);
        x0 = player_x();
    });
    // cheat N: close to the goal; Right to reach it; the level fades out with
    // its message, the well-done screen plays the jingle
    hold_key_until("N", SDL_SCANCODE_N, SDLK_n, [] { return player_x() > x0 + 400; });
    act("run to the goal", [] { push_key(SDL_SCANCODE_RIGHT, SDLK_RIGHT, true); });
    wait_for("level complete", [] { return !scene_is_in_level(); });
    act("stop", [] { push_key(SDL_SCANCODE_RIGHT, SDLK_RIGHT, false); });
    wait_for("the well-done screen", [] { return screen_now() == SCR_WELL_DONE; });
    set_mark("well done");
    wait_ticks(10);
    shot("01_well_done");
    wait_ticks(60);
    set_mark("well done+1s");
    screen_key("Enter", SDL_SCANCODE_RETURN, SDLK_RETURN, SCR_TITLE);

    // a second game: three lives lost (cheat K) -> game over -> the title
    keys_title_to_level();
    act("lives again", [] { EXPECT_EQ(var16(V_LIVES), 3); });
    for (int lives = 2; lives >= 1; lives--) {
        hold_key_until("K", SDL_SCANCODE_K, SDLK_k, [lives] { return var16(V_LIVES) == lives; });
        wait_for("dying", [] { return var16(V_HEALTH) == 0; });
        wait_for("respawned", [] { return var16(V_HEALTH) > 0 && in_level_play(); });
        wait_ticks(10);
    }
    wait_ticks(30);
    shot("02_last_life");
    hold_key_until("K", SDL_SCANCODE_K, SDLK_k, [] { return var16(V_LIVES) == 0; });
    wait_for("game over", [] { return screen_now() == SCR_GAME_OVER; });
    set_mark("game over");
    wait_ticks(10);
    shot("03_game_over");
    wait_ticks(50);
    set_mark("game over+0.9s");
    wait_for("back to the title", [] { return screen_now() == SCR_TITLE; });
    wait_ticks(20);
    shot("04_title_again");

    const int status = run("level_end_run", {"--data", JK_DEMO_DIR, "--config", "end.ini", "--scale", "2",
                                             "--widescreen", "16:9", "--skip-intro", "--qobalt", "--no-vsync"},
                           true);
    check_steps_done(status);
    printf("frames at 16:9: banded screen %d (%d at 4:3), level screen %d (%d at 4:3)\n", g_wide.banded_frames,
           g_wide.banded_43, g_wide.level_frames, g_wide.level_43);
    EXPECT_GT(g_wide.banded_frames, 20);
    EXPECT_EQ(g_wide.banded_43, 0);
    EXPECT_GT(g_wide.level_frames, 100);
    EXPECT_EQ(g_wide.level_43, 0);
    const std::vector<int16_t> s = load_audio();
    plot_audio(s, "audio_plot.png");
    const double jingle = rms_between(s, "well done", "well done+1s");
    const double over = rms_between(s, "game over", "game over+0.9s");
    printf("sound RMS: well done %.4f, game over %.4f\n", jingle, over);
    EXPECT_GT(jingle, 0.01);
    EXPECT_GT(over, 0.01);
    ASSERT_EQ(chdir(".."), 0);
}

// ---- quick taps ------------------------------------------------------------------------------

std::string read_file_text(const char* path)
{
    std::string s;
    if (FILE* f = fopen(path, "rb")) {
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
        fclose(f);
    }
    return s;
}

// The rest of the line that begins with `tag`, or "".
std::string line_after(const std::string& out, const char* tag)
{
    const size_t at = out.find(tag);
    if (at == std::string::npos) return "";
    const size_t from = at + strlen(tag);
    const size_t end = out.find('\n', from);
    return out.substr(from, end == std::string::npos ? std::string::npos : end - from);
}

// A key released only `ms` after its press (0: both in the same event batch).
// Presses are pushed at once; the release waits on the wall clock.
std::chrono::steady_clock::time_point g_tap_t0;
void quick_tap(const std::string& what, SDL_Scancode sc, SDL_Keycode sym, int ms)
{
    act(what + ": press", [sc, sym, ms] {
        push_key(sc, sym, true);
        if (ms == 0) push_key(sc, sym, false);
        g_tap_t0 = std::chrono::steady_clock::now();
    });
    if (ms == 0) return;
    wait_for(what + ": held " + std::to_string(ms) + " ms", [ms] { return elapsed_ms(g_tap_t0) >= ms; });
    act(what + ": release", [sc, sym] { push_key(sc, sym, false); });
}

// Every press reaches the game however short: a table of tap lengths on the
// screens that wait for a key (they poll the keyboard port) and as jumps in
// the level (read from the key table once per logic frame).
TEST(DemoWindow, QuickTapsReachTheGameOnTheTitleAndInPlay)
{
    fresh_player();
    g.step_timeout_ms = 4000;  // a lost tap shows as a step that never completes
    const struct {
        const char* screen;
        int wait_screen;
        SDL_Scancode sc;
        SDL_Keycode sym;
        int next;
        int ms;
    } screens[] = {
        {"title", SCR_TITLE, SDL_SCANCODE_RETURN, SDLK_RETURN, SCR_MAIN_MENU, 0},
        {"main menu", SCR_MAIN_MENU, SDL_SCANCODE_RETURN, SDLK_RETURN, SCR_SKILL, 1},
        {"skill", SCR_SKILL, SDL_SCANCODE_RETURN, SDLK_RETURN, SCR_STORY, 5},
        {"story", SCR_STORY, SDL_SCANCODE_SPACE, SDLK_SPACE, SCR_READY, 20},
        {"get ready", SCR_READY, SDL_SCANCODE_RETURN, SDLK_RETURN, SCR_BANDED, 50},
    };
    for (const auto& sc : screens) {
        const std::string what = std::string("tap of ") + std::to_string(sc.ms) + " ms on the " + sc.screen;
        const int wait_screen = sc.wait_screen, next = sc.next;
        wait_for(what + ": the key awaited", [wait_screen] { return screen_now() == wait_screen && key_awaited(); });
        wait_ticks(5);
        quick_tap(what, sc.sc, sc.sym, sc.ms);
        wait_for(what + ": the next screen", [next] { return screen_now() == next; });
    }
    wait_ticks(30);
    hold_key_until("Space on the banded screen", SDL_SCANCODE_SPACE, SDLK_SPACE, in_level_play);
    wait_ticks(40);
    for (int ms : {0, 1, 5, 10, 20, 35, 50, 100, 200}) {
        const std::string what = "jump tap of " + std::to_string(ms) + " ms";
        wait_for(what + ": on the ground, jump key up",
                 [] { return player16(P_GROUND) != 0 && player16(P_JUMP_PREV) == 0; });
        wait_ticks(4);
        quick_tap(what, SDL_SCANCODE_SPACE, SDLK_SPACE, ms);
        wait_for(what + ": in the air", [] { return player16(P_GROUND) == 0; });
        wait_for(what + ": landed", [] { return player16(P_GROUND) != 0; });
    }
    const int status = run("taps_run", {"--data", JK_DEMO_DIR, "--config", "taps.ini", "--scale", "1",
                                        "--skip-intro", "--no-vsync"},
                           false);
    check_steps_done(status);
    ASSERT_EQ(chdir(".."), 0);
}

// A control of the virtual controller tapped for `ms` (0: pressed and released
// at once).  The virtual device reports only the state it holds when SDL reads
// it, where a real one reports every press and release in order; SDL reads it
// right after each change here, so both edges are queued as events even when
// they fall between two refresh ticks.
struct pad_control {
    const char* name;
    int axis;     // -1: a button
    int id;       // the button, or the axis position while pressed
};

void pad_set(const pad_control& c, bool down)
{
    if (c.axis < 0) {
        SDL_JoystickSetVirtualButton(g.pad, c.id, down ? 1 : 0);
    } else {
        SDL_JoystickSetVirtualAxis(g.pad, c.axis, (Sint16)(down ? c.id : 0));
    }
    SDL_JoystickUpdate();
}

void quick_pad_tap(const std::string& what, const pad_control& c, int ms)
{
    act(what + ": press", [c, ms] {
        pad_set(c, true);
        if (ms == 0) pad_set(c, false);
        g_tap_t0 = std::chrono::steady_clock::now();
    });
    if (ms == 0) return;
    wait_for(what + ": held " + std::to_string(ms) + " ms", [ms] { return elapsed_ms(g_tap_t0) >= ms; });
    act(what + ": release", [c] { pad_set(c, false); });
}

// The same with a game controller: taps of A on the screens that wait for a
// key, then in the level taps of X (fire), A (jump), the d-pad and the stick,
// each seen by what the game does with it.
TEST(DemoWindow, QuickPadTapsReachTheGameOnTheTitleAndInPlay)
{
    fresh_player();
    g.step_timeout_ms = 4000;  // a lost tap shows as a step that never completes
    static int x0;
    // A shot sets the fire timer, which runs out in four frames: a rise of it
    // seen since the tap's press is a new shot.
    static bool fired;
    static int fire_t;
    g.watch = [] {
        const int t = player16(P_FIRE_T);
        fired |= t > fire_t;
        fire_t = t;
    };
    const pad_control k_a = {"A", -1, SDL_CONTROLLER_BUTTON_A};
    wait_for("the title", [] { return screen_now() == SCR_TITLE; });
    act("plug the controller in", [] { ASSERT_TRUE(attach_virtual_pad()) << SDL_GetError(); });
    wait_for("the controller is open", [] { return input_get_controller() != nullptr; });
    const struct {
        const char* screen;
        int wait_screen, next, ms;
    } screens[] = {
        {"title", SCR_TITLE, SCR_MAIN_MENU, 0},  {"main menu", SCR_MAIN_MENU, SCR_SKILL, 1},
        {"skill", SCR_SKILL, SCR_STORY, 5},      {"story", SCR_STORY, SCR_READY, 20},
        {"get ready", SCR_READY, SCR_BANDED, 50},
    };
    for (const auto& sc : screens) {
        const std::string what = std::string("A tap of ") + std::to_string(sc.ms) + " ms on the " + sc.screen;
        const int wait_screen = sc.wait_screen, next = sc.next;
        wait_for(what + ": the key awaited", [wait_screen] { return screen_now() == wait_screen && key_awaited(); });
        wait_ticks(5);
        quick_pad_tap(what, k_a, sc.ms);
        wait_for(what + ": the next screen", [next] { return screen_now() == next; });
    }
    wait_ticks(30);
    hold_pad_button_until("A on the banded screen", SDL_CONTROLLER_BUTTON_A, in_level_play);
    wait_ticks(40);

    enum effect { FIRES, JUMPS, MOVES_RIGHT, MOVES_LEFT };
    const pad_control k_x = {"X", -1, SDL_CONTROLLER_BUTTON_X};
    const pad_control k_right = {"d-pad right", -1, SDL_CONTROLLER_BUTTON_DPAD_RIGHT};
    const pad_control k_left = {"d-pad left", -1, SDL_CONTROLLER_BUTTON_DPAD_LEFT};
    const pad_control k_stick_left = {"stick left", SDL_CONTROLLER_AXIS_LEFTX, -30000};
    const pad_control k_stick_right = {"stick right", SDL_CONTROLLER_AXIS_LEFTX, 20000};
    const struct {
        pad_control control;
        int ms;
        effect does;
    } taps[] = {
        {k_x, 0, FIRES},           {k_x, 1, FIRES},          {k_x, 5, FIRES},          {k_x, 10, FIRES},
        {k_x, 20, FIRES},          {k_x, 35, FIRES},         {k_x, 50, FIRES},         {k_x, 100, FIRES},
        {k_x, 200, FIRES},         {k_a, 0, JUMPS},          {k_a, 35, JUMPS},
        {k_right, 0, MOVES_RIGHT}, {k_left, 1, MOVES_LEFT},  {k_right, 20, MOVES_RIGHT},
        {k_stick_left, 0, MOVES_LEFT}, {k_stick_right, 5, MOVES_RIGHT}, {k_stick_left, 50, MOVES_LEFT},
    };
    for (const auto& t : taps) {
        const std::string what = std::string(t.control.name) + " tap of " + std::to_string(t.ms) + " ms";
        wait_for(what + ": on the ground, every control seen up", [] {
            return player16(P_GROUND) != 0 && player16(P_JUMP_PREV) == 0 && player16(P_FIRE_PREV) == 0 &&
                   var8(0x018A + 0x4B) == 0 && var8(0x018A + 0x4D) == 0;
        });
        wait_ticks(4);
        act(what + ": the place", [] {
            x0 = player_x();
            fired = false;
        });
        quick_pad_tap(what, t.control, t.ms);
        switch (t.does) {
        case FIRES: wait_for(what + ": a shot", [] { return fired; }); break;
        case JUMPS:
            wait_for(what + ": in the air", [] { return player16(P_GROUND) == 0; });
            wait_for(what + ": landed", [] { return player16(P_GROUND) != 0; });
            break;
        case MOVES_RIGHT: wait_for(what + ": moved right", [] { return player_x() > x0; }); break;
        case MOVES_LEFT: wait_for(what + ": moved left", [] { return player_x() < x0; }); break;
        }
    }
    act("unplug", [] { detach_virtual_pad(); });
    // Recorded: what the taps wrote into the key table plays back headless to
    // the same end.  The run's standard output goes to a file for its
    // RECORD_DONE line, then is shown as usual.
    fflush(stdout);
    const int saved_out = dup(1);
    const int out_fd = open("pad_taps_run.out", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(out_fd, 0);
    dup2(out_fd, 1);
    const int status = run("pad_taps_run", {"--data", JK_DEMO_DIR, "--config", "pad_taps.ini", "--scale", "1",
                                            "--skip-intro", "--no-vsync", "--record", "pad_taps.jkr"},
                           false);
    fflush(stdout);
    dup2(saved_out, 1);
    close(saved_out);
    close(out_fd);
    check_steps_done(status);
    const std::string out = read_file_text("../pad_taps_run.out");
    fputs(out.c_str(), stdout);
    const std::string recorded = line_after(out, "RECORD_DONE ");
    ASSERT_FALSE(recorded.empty());
    FILE* p = popen((std::string(JK_JADEKITE) + " --data " + JK_DEMO_DIR +
                     " --config pad_taps.ini --headless --replay pad_taps.jkr 2>&1")
                        .c_str(),
                    "r");
    ASSERT_NE(p, nullptr);
    std::string played;
    char buf[512];
    while (fgets(buf, sizeof buf, p)) played += buf;
    const int st = pclose(p);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << played;
    EXPECT_EQ(line_after(played, "REPLAY_DONE "), recorded) << played;
    ASSERT_EQ(chdir(".."), 0);
}

// ---- the flying screen in widescreen ---------------------------------------------------------------

// Every frame presented while the flying (banded) screen shows, in a 16:9 or
// 21:9 window: wide, at the mode's width, the sky and the status bar across
// the whole width.  Checked on the composed frame after each present; a
// frame that fails is written out, and some window read-backs are kept.
struct banded_watch {
    int frames = 0, narrow = 0, wide_w = 0, level_frames = 0, level_narrow = 0, between = 0;
    int stall_every = 0, stall_ms = 0, total_frames = 0, total_level_frames = 0;
    std::vector<std::string> notes;
};
banded_watch g_banded;

bool frame_px_black(int x, int y)
{
    const uint8_t* p = g_rgba + ((size_t)y * g_fb_w + x) * 4;
    return p[0] == 0 && p[1] == 0 && p[2] == 0;
}

// The composed frame is the full-width flying screen: wide at the mode's
// width, sky at both edges of the playfield, the status bar at both edges.
bool frame_is_full_width(int want_w)
{
    if (!g_frame_is_wide || g_fb_w != want_w) return false;
    for (int y : {40, 100, 180})
        if (frame_px_black(1, y) || frame_px_black(g_fb_w - 2, y)) return false;
    return !frame_px_black(1, 10) && !frame_px_black(g_fb_w - 2, 10);
}

void watch_banded_frames(int want_w)
{
    g_banded = banded_watch{};
    g.watch = [want_w] {
        // from the first present that shows the flying screen's page
        // Before the game's first wait on the flying screen the frame may
        // still show the "get ready" page (black where the sky will be); a
        // frame showing the flying screen's sky must be the full-width one.
        if (screen_now() == SCR_BANDED && !scene_get_curr()->valid) {
            // a host that stalls here makes the next present due while the
            // game draws the screen's first page
            if (g_banded.stall_every) SDL_Delay(g_banded.stall_ms);
            const bool sky = g_frame_is_wide || !frame_px_black(18, 100) || !frame_px_black(300, 100);
            if (!sky) return;
        }
        const bool banded = screen_now() == SCR_BANDED;
        const bool level = in_level_play() && scene_get_curr()->valid;
        if (!banded && !level) return;
        const bool ok = banded ? frame_is_full_width(want_w) : (g_frame_is_wide && g_fb_w == want_w);
        int& n = banded ? g_banded.frames : g_banded.level_frames;
        int& bad = banded ? g_banded.narrow : g_banded.level_narrow;
        n++;
        if (banded && !scene_is_in_gameplay_wait()) g_banded.between++;
        // a loaded machine: now and then a present takes long
        if (g_banded.stall_every && n % g_banded.stall_every == 0) SDL_Delay(g_banded.stall_ms);
        if (ok) return;
        bad++;
        char note[160];
        snprintf(note, sizeof note, "%s frame %d: %dx%d wide %d in_wait %d curr kind %u", banded ? "flying" : "level", n,
                 g_fb_w, g_fb_h, g_frame_is_wide, scene_is_in_gameplay_wait(), scene_get_curr()->wait_kind);
        g_banded.notes.push_back(note);
        if (bad <= 4)
            png_write_rgba((std::string(banded ? "narrow_flying_" : "narrow_level_") + std::to_string(n) + ".png").c_str(),
                           g_rgba, g_fb_w, g_fb_h);
    };
}

// From the title through the menus to the flying screen; read-backs of the
// window now and then while it runs (400 checked frames), then Space into
// the level (100 checked frames).
void flying_screen_once(const std::string& tag)
{
    wait_for("the title", [] { return screen_now() == SCR_TITLE; });
    screen_key("Enter on the title", SDL_SCANCODE_RETURN, SDLK_RETURN, SCR_MAIN_MENU);
    screen_key("Enter on START GAME", SDL_SCANCODE_RETURN, SDLK_RETURN, SCR_SKILL);
    screen_key("Enter on NORMAL", SDL_SCANCODE_RETURN, SDLK_RETURN, SCR_STORY);
    screen_key("Space on the story", SDL_SCANCODE_SPACE, SDLK_SPACE, SCR_READY);
    act("count from here", [] { g_banded.frames = g_banded.level_frames = 0; });
    screen_key("Enter on get ready", SDL_SCANCODE_RETURN, SDLK_RETURN, SCR_BANDED);
    for (int i = 0; i < 6; i++) {
        wait_presents(i == 0 ? 1 : 40);
        act("read back the flying screen", [tag, i] {
            save_png(read_window(), std::string("flying_") + tag + "_" + std::to_string(i));
        });
    }
    wait_for("400 frames of the flying screen", [] { return g_banded.frames >= 400; });
    hold_key_until("Space on the flying screen", SDL_SCANCODE_SPACE, SDLK_SPACE, in_level_play);
    wait_for("100 frames of the level", [] { return g_banded.level_frames >= 100; });
    shot(std::string("flying_") + tag + "_level");
}

// stall_every: every so many checked frames the present is followed by a
// stall of stall_ms, as on a loaded machine (the refresh ticks then run in
// bursts).  again: back to the title from the level and once more, as a
// player who starts over.
void play_flying_screen(int want_w, const char* tag, int stall_every, int stall_ms, bool again)
{
    watch_banded_frames(want_w);
    g_banded.stall_every = stall_every;
    g_banded.stall_ms = stall_ms;
    flying_screen_once(tag);
    if (!again) return;
    act("totals of the first visit", [] {
        g_banded.total_frames += g_banded.frames;
        g_banded.total_level_frames += g_banded.level_frames;
    });
    hold_key_until("Escape in the level", SDL_SCANCODE_ESCAPE, SDLK_ESCAPE, [] { return screen_now() == SCR_TITLE; });
    flying_screen_once(std::string(tag) + "_again");
}

void check_flying_screen()
{
    for (const std::string& n : g_banded.notes) printf("%s\n", n.c_str());
    printf("FLYING frames=%d narrow=%d between_waits=%d level_frames=%d level_narrow=%d\n",
           g_banded.total_frames + g_banded.frames, g_banded.narrow, g_banded.between,
           g_banded.total_level_frames + g_banded.level_frames, g_banded.level_narrow);
    EXPECT_GE(g_banded.frames, 400);
    EXPECT_EQ(g_banded.narrow, 0) << "every frame of the flying screen full width";
    EXPECT_GE(g_banded.level_frames, 100);
    EXPECT_EQ(g_banded.level_narrow, 0);
}

TEST(DemoWindow, FlyingScreenIsWideInEveryFrameAt16x9)
{
    fresh_player();
    play_flying_screen(410, "16x9", 0, 0, true);
    const int status = run("flying_169", {"--data", JK_DEMO_DIR, "--config", "flying.ini", "--scale", "2",
                                          "--widescreen", "16:9", "--skip-intro", "--no-vsync"},
                           false);
    check_steps_done(status);
    check_flying_screen();
    ASSERT_EQ(chdir(".."), 0);
}

// 21:9 without interpolation (the frames come from the scene only while the
// screen is wide), on a host that stalls after every fifth present.
TEST(DemoWindow, FlyingScreenIsWideInEveryFrameAt21x9)
{
    fresh_player();
    play_flying_screen(538, "21x9", 5, 95, true);
    const int status = run("flying_219", {"--data", JK_DEMO_DIR, "--config", "flying.ini", "--scale", "2",
                                          "--widescreen", "21:9", "--no-interp", "--skip-intro", "--no-vsync"},
                           false);
    check_steps_done(status);
    check_flying_screen();
    ASSERT_EQ(chdir(".."), 0);
}

// ---- integer scaling, the readout, screenshots as seen, the menu's questions --------------------------

// The window resized to w x h, once its drawable has that size.
void resize_window(int w, int h)
{
    act("resize to " + std::to_string(w) + "x" + std::to_string(h),
        [w, h] { SDL_SetWindowSize(video_get_window(), w, h); });
    wait_for("the drawable at " + std::to_string(w) + "x" + std::to_string(h), [w, h] {
        int dw = 0, dh = 0;
        video_get_drawable_size(&dw, &dh);
        return dw == w && dh == h;
    });
    wait_presents(3);
}

// Where the last frame went keeps the frame's display aspect and is a whole
// multiple of it across.
void expect_integer_viewport(const std::string& what, double aspect)
{
    act("viewport " + what, [what, aspect] {
        video_rect src, dst;
        video_get_last_rects(&src, &dst);
        EXPECT_EQ(dst.w % src.w, 0) << what << ": " << dst.w << " for " << src.w;
        EXPECT_NEAR((double)dst.w / dst.h / aspect, 1.0, 0.005) << what << ": " << dst.w << "x" << dst.h;
        printf("INTEGER %s: frame %dx%d shown %dx%d at %d,%d\n", what.c_str(), src.w, src.h, dst.w, dst.h, dst.x,
               dst.y);
    });
}

TEST(DemoWindow, IntegerScaleReadoutScreenshotsAndTheMenusQuestions)
{
    fresh_player();
    keys_title_to_level();
    // the readout: in the corner away from the status bar
    tap("F7", SDL_SCANCODE_F7, SDLK_F7);
    wait_for("readout on", [] { return osd_get_fps_line()[0] != '\0'; });
    wait_ticks(40);  // the toast gone
    shot("p01_readout_16x9");
    // integer scaling at three window sizes, the wide frame at 16:9
    tap("F4", SDL_SCANCODE_F4, SDLK_F4);
    wait_for("integer scaling on", [] { return video_config()->integer_scale == 1; });
    const struct {
        int w, h;
    } sizes[] = {{1280, 720}, {960, 720}, {1000, 640}};
    for (const auto& z : sizes) {
        resize_window(z.w, z.h);
        expect_integer_viewport("16:9 in " + std::to_string(z.w) + "x" + std::to_string(z.h), 16.0 / 9.0);
        shot("p02_integer_16x9_" + std::to_string(z.w) + "x" + std::to_string(z.h));
    }
    // widescreen off: the 4:3 picture, integer-scaled, in a 4:3 and a 16:9 window
    tap("backslash", SDL_SCANCODE_BACKSLASH, SDLK_BACKSLASH);  // 16:9 -> 21:9
    tap("backslash", SDL_SCANCODE_BACKSLASH, SDLK_BACKSLASH);  // -> auto
    tap("backslash", SDL_SCANCODE_BACKSLASH, SDLK_BACKSLASH);  // -> off
    wait_for("widescreen off", [] { return video_config()->widescreen == WIDESCREEN_OFF; });
    for (const auto& z : {sizes[0], sizes[1]}) {
        resize_window(z.w, z.h);
        expect_integer_viewport("4:3 in " + std::to_string(z.w) + "x" + std::to_string(z.h), 4.0 / 3.0);
        shot("p03_integer_4x3_" + std::to_string(z.w) + "x" + std::to_string(z.h));
    }
    tap("F4", SDL_SCANCODE_F4, SDLK_F4);
    wait_for("integer scaling off", [] { return video_config()->integer_scale == 0; });
    // the readout with the 4:3 picture in a 21:9 window: in the margin
    resize_window(1260, 540);
    wait_presents(3);
    shot("p04_readout_4x3_in_21x9_window");
    // 21:9, a screenshot as seen
    tap("backslash", SDL_SCANCODE_BACKSLASH, SDLK_BACKSLASH);  // off -> 16:9
    tap("backslash", SDL_SCANCODE_BACKSLASH, SDLK_BACKSLASH);  // -> 21:9
    wait_for("21:9", [] { return video_config()->widescreen == WIDESCREEN_21_9 && g_frame_is_wide; });
    wait_ticks(10);
    shot("p05_level_21x9");
    screenshot("level_21x9");
    // the menu: CONTROLS, Fire bound to Left asks to swap
    tap("F1", SDL_SCANCODE_F1, SDLK_F1);
    wait_for("menu open", [] { return menu_is_open(); });
    act("CONTROLS, Key Fire", [] { menu_set_tab_row(MENU_TAB_CONTROLS, ACTION_FIRE); });
    tap("Enter: capture", SDL_SCANCODE_RETURN, SDLK_RETURN);
    wait_for("capturing", [] { return menu_is_capturing(); });
    tap("Left", SDL_SCANCODE_LEFT, SDLK_LEFT);
    wait_for("the swap question", [] { return menu_get_confirm(nullptr) == MENU_CONFIRM_SWAP; });
    act("the question", [] { EXPECT_STREQ(menu_footer_text(), "Left is Key Left: swap? Enter/A: yes  Esc/B: no"); });
    shot("p06_swap_question");
    tap("Enter: yes", SDL_SCANCODE_RETURN, SDLK_RETURN);
    wait_for("swapped", [] {
        const app_config* c = video_config();
        return c->key_bindings[ACTION_FIRE] == SDL_SCANCODE_LEFT && c->key_bindings[ACTION_LEFT] == SDL_SCANCODE_LCTRL;
    });
    shot("p07_swapped");
    // SAVES: a save into slot 2 stays in the tab and makes slot 2 active;
    // Enter on empty slot 3 leaves it so
    act("SAVES, slot 2", [] { menu_set_tab_row(MENU_TAB_SAVES, 4); });
    tap("Right: save", SDL_SCANCODE_RIGHT, SDLK_RIGHT);
    wait_for("saved, still in the tab", [] {
        struct stat st;
        return toast_is("Saved Slot 2") && stat("saves/slot_2.jks", &st) == 0 && menu_is_open() &&
               menu_get_tab() == MENU_TAB_SAVES && video_config()->save_slot == 2;
    });
    wait_presents(35);  // the slot's picture read again
    shot("p08_saved_in_the_tab");
    act("slot 3", [] { menu_set_tab_row(MENU_TAB_SAVES, 5); });
    tap("Enter on empty slot 3", SDL_SCANCODE_RETURN, SDLK_RETURN);
    wait_for("empty", [] { return toast_is("Slot 3 Empty"); });
    act("still slot 2", [] { EXPECT_EQ(video_config()->save_slot, 2); });
    // GAME: Quit to Desktop asks; Escape keeps playing; a yes ends the run
    act("GAME, Quit", [] { menu_set_tab_row(MENU_TAB_GAME, 4); });
    tap("Enter on Quit", SDL_SCANCODE_RETURN, SDLK_RETURN);
    wait_for("the quit question", [] { return menu_get_confirm(nullptr) == MENU_CONFIRM_QUIT; });
    shot("p09_quit_question");
    tap("Escape: no", SDL_SCANCODE_ESCAPE, SDLK_ESCAPE);
    wait_for("no question, menu open", [] { return menu_get_confirm(nullptr) == MENU_CONFIRM_NONE && menu_is_open(); });
    tap("Enter on Quit", SDL_SCANCODE_RETURN, SDLK_RETURN);
    wait_for("asked again", [] { return menu_get_confirm(nullptr) == MENU_CONFIRM_QUIT; });
    tap("Enter: yes", SDL_SCANCODE_RETURN, SDLK_RETURN);
    wait_for("the yes ends the run", [] { return false; });
    const int status = run("polish_run", {"--data", JK_DEMO_DIR, "--config", "polish.ini", "--scale", "2",
                                          "--widescreen", "16:9", "--skip-intro", "--no-vsync"},
                           false);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(g.failure, "");
    // the quit came from the menu's yes, before the script's own end
    EXPECT_EQ(g.next, g.steps.size() - 2) << "the run ended at the yes";
    ASSERT_EQ(g_bmp.size(), 1u);
    EXPECT_EQ(g_bmp["level_21x9"].h, 192 * 6);
    EXPECT_NEAR((double)g_bmp["level_21x9"].w / g_bmp["level_21x9"].h, 21.0 / 9.0, 0.01);
    ASSERT_EQ(chdir(".."), 0);
}

// ---- rewind ---------------------------------------------------------------------------------------

// Backspace held in the level runs the game back in quarter-second steps,
// each step's picture presented; the machine is then exactly as it was when
// that snapshot was taken; letting go plays on from there.
TEST(DemoWindow, RewindRunsTheLevelBackWhileBackspaceIsHeld)
{
    fresh_player();
    static int x_start, x_before, x_back, presents_during;
    static uint64_t tick_before, snapshots_after;
    static image before, during;
    rewind_debug_note_ram_crc(1);
    // Every presented frame also drives the script: while the game is run
    // back the scheduler's own hooks are not called.
    g.watch = [] { drive(); };

    keys_title_to_level();
    act("run right", [] {
        x_start = player_x();
        push_key(SDL_SCANCODE_RIGHT, SDLK_RIGHT, true);
    });
    wait_for("three seconds of snapshots while running",
             [] { return rewind_images() >= 12 && player_x() > x_start + 60; });
    act("stop", [] { push_key(SDL_SCANCODE_RIGHT, SDLK_RIGHT, false); });
    settle_after_release();
    wait_for("on the ground", [] { return player16(P_GROUND) != 0; });
    shot("rewind_1_before");
    act("Backspace down", [] {
        before = read_window();
        x_before = player_x();
        tick_before = ticks_now();
        presents_during = (int)video_get_sched_stats().presents;
        push_key(SDL_SCANCODE_BACKSPACE, SDLK_BACKSPACE, true);
    });
    wait_for("eight steps back", [] { return rewind_get_stats().steps >= 8; });
    act("while held: the machine is the snapshot's", [] {
        during = read_window();
        save_png(during, "rewind_2_during");
        x_back = player_x();
        EXPECT_EQ(compute_guest_ram_crc_without_keys(g.cpu->ram), rewind_debug_restored_crc())
            << "guest memory as it was when the snapshot was taken";
        EXPECT_LE(rewind_debug_restored_tick() + 7 * 17, tick_before) << "at least seven quarter seconds back";
        EXPECT_LE(ticks_now(), tick_before + 4) << "no refresh tick runs while rewinding";
        EXPECT_LT(x_back, x_before) << "the player is back where it ran from";
        EXPECT_GE((int)video_get_sched_stats().presents - presents_during, 8) << "each step was shown";
        EXPECT_NE(strstr(osd_get_toast(), "<< Rewind -"), nullptr) << osd_get_toast();
        EXPECT_GT(mean_diff(before, during, 0.0, 0.15, 1.0, 0.85), 1.0) << "the picture went back too";
    });
    act("Backspace up", [] { push_key(SDL_SCANCODE_BACKSPACE, SDLK_BACKSPACE, false); });
    wait_ticks(20);
    act("play goes on from the rewound state", [] {
        EXPECT_EQ(rewind_get_stats().rewinds, 1u);
        snapshots_after = rewind_get_stats().snapshots;
        x_start = player_x();
        EXPECT_LT(std::abs(x_start - x_back), 16);
        push_key(SDL_SCANCODE_RIGHT, SDLK_RIGHT, true);
    });
    wait_for("runs right again", [] { return player_x() > x_start + 24; });
    act("stop", [] { push_key(SDL_SCANCODE_RIGHT, SDLK_RIGHT, false); });
    wait_for("snapshots again", [] { return rewind_get_stats().snapshots >= snapshots_after + 2; });
    const int status = run("rewind_run", {"--data", JK_DEMO_DIR, "--config", "rewind.ini", "--scale", "2",
                                          "--skip-intro", "--no-vsync"},
                           false);
    rewind_debug_note_ram_crc(0);
    check_steps_done(status);
    const rewind_stats st = rewind_get_stats();
    printf("REWIND_DEMO snapshots=%llu mean_ms=%.3f max_ms=%.3f steps=%llu\n", (unsigned long long)st.snapshots,
           st.snapshots ? st.snapshot_ms_sum / (double)st.snapshots : 0.0, st.snapshot_ms_max,
           (unsigned long long)st.steps);
    ASSERT_EQ(chdir(".."), 0);
}

// Not part of the suite: plays 35 s of the level and reports what the rewind
// history holds then (run with --gtest_also_run_disabled_tests).
TEST(DemoWindow, DISABLED_RewindMemoryForThirtySeconds)
{
    fresh_player();
    static int dir;
    keys_title_to_level();
    act("run", [] {
        dir = 0;
        push_key(SDL_SCANCODE_RIGHT, SDLK_RIGHT, true);
    });
    for (int i = 0; i < 14; i++) {
        // run right and left in turns, jumping, for 2.5 s each
        act("turn", [] {
            push_key(dir ? SDL_SCANCODE_LEFT : SDL_SCANCODE_RIGHT, dir ? SDLK_LEFT : SDLK_RIGHT, false);
            dir = !dir;
            push_key(dir ? SDL_SCANCODE_LEFT : SDL_SCANCODE_RIGHT, dir ? SDLK_LEFT : SDLK_RIGHT, true);
        });
        tap("jump", SDL_SCANCODE_SPACE, SDLK_SPACE);
        wait_ticks(175);
    }
    act("report", [] {
        const rewind_stats st = rewind_get_stats();
        printf("REWIND_MEMORY images=%d bytes=%zu span_s=%.2f snapshots=%llu mean_ms=%.3f max_ms=%.3f\n",
               rewind_images(), rewind_bytes(), (double)(rewind_newest_tick() - rewind_oldest_tick()) / 70.0,
               (unsigned long long)st.snapshots, st.snapshot_ms_sum / (double)st.snapshots, st.snapshot_ms_max);
    });
    const int status = run("rewind_memory", {"--data", JK_DEMO_DIR, "--config", "rewind.ini", "--scale", "1",
                                             "--skip-intro", "--no-vsync"},
                           false);
    check_steps_done(status);
    ASSERT_EQ(chdir(".."), 0);
}

}  // namespace
