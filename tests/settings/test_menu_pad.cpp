// The settings menu's own loop with a game controller: an SDL virtual
// controller is tapped for a given time on the test's clock while the loop
// runs, and every tap must do what it does in the menu once, however short.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "settings/input.h"
#include "settings/menu.h"
#include "tests/common/virtual_pad.h"
#include "tests/video/video_test_util.h"
#include "video/osd.h"

namespace {

enum effect { NOTHING, ROW_NEXT, ROW_PREV, TAB_NEXT, TAB_PREV, TOGGLES_SCALE, STARTS_CAPTURE, BINDS_X, CLOSES };

struct tap {
    const char* control;
    int axis;   // -1: a button
    int id;     // the button, or the axis position while pressed
    int ms;     // held this long on the test's clock (0: released at once)
    int tab, row;  // put there before the tap (tab -1: where the last tap left it)
    effect does;
};

struct seen {
    int tab, row, scale, capturing, open, binding;
    bool operator==(const seen&) const = default;
};

std::ostream& operator<<(std::ostream& o, const seen& s)
{
    return o << "tab " << s.tab << ", row " << s.row << ", integer scale " << s.scale << ", capturing "
             << s.capturing << ", open " << s.open << ", Pad Jump " << s.binding;
}

// What the loop's callbacks share with the test.
struct script {
    const tap* taps;
    size_t count;
    size_t next;      // the tap under way
    int phase;        // 0 waiting for a quiet moment, 1 held, 2 settling
    double press_ns;  // when the tap under way was pressed
    uint64_t frames;  // presented so far
    uint64_t phase_frame;
    double last_present_ns;
    SDL_Joystick* joy;
    app_config* cfg;
    std::vector<seen> before, after;
};
script g_script;

seen look(void)
{
    return {menu_get_tab(), menu_get_row(), g_script.cfg->integer_scale, menu_is_capturing(), menu_is_open(),
            g_script.cfg->pad_bindings[0]};
}

// The virtual device reports only the state it holds when SDL reads it; it is
// read right after each change, so both edges are queued as events even when
// they fall between two frames of the menu.
void set_control(const tap& t, int down)
{
    if (t.axis < 0) {
        SDL_JoystickSetVirtualButton(g_script.joy, t.id, (Uint8)down);
    } else {
        SDL_JoystickSetVirtualAxis(g_script.joy, t.axis, (Sint16)(down ? t.id : 0));
    }
    SDL_GameControllerUpdate();
}

void on_present(guest_cpu*)
{
    g_script.frames++;
    g_script.last_present_ns = g_world.now_ns;
}

// The menu loop sleeps 1 ms at a time between its frames: the taps run there.
void on_sleep(void)
{
    script& s = g_script;
    if (g_world.now_ns > 30e9) {  // lost: end the loop, the checks tell what is missing
        menu_close();
        return;
    }
    if (s.next >= s.count) return;
    const tap& t = s.taps[s.next];
    if (s.phase == 0) {
        // Two frames after the last tap, 2 ms after a frame: a tap shorter
        // than the rest of the frame ends before the menu's next look.
        if (s.frames < s.phase_frame + 2 || g_world.now_ns - s.last_present_ns < 2e6) return;
        if (t.tab >= 0) menu_set_tab_row(t.tab, t.row);
        s.before.push_back(look());
        set_control(t, 1);
        s.press_ns = g_world.now_ns;
        s.phase = 1;
    }
    if (s.phase == 1) {
        if (g_world.now_ns - s.press_ns < t.ms * 1e6) return;
        set_control(t, 0);
        s.phase = 2;
        s.phase_frame = s.frames;
        return;
    }
    if (s.phase == 2 && s.frames >= s.phase_frame + 3) {
        s.after.push_back(look());
        s.next++;
        s.phase = 0;
        s.phase_frame = s.frames;
    }
}

TEST(MenuPad, EveryTapActsOnceHoweverShort)
{
    SDL_SetHint(SDL_HINT_VIDEODRIVER, "dummy");
    // The dummy driver's window never has the focus, and SDL drops the
    // controller's changes of a program without it unless told otherwise.
    SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
    test_guest g;
    app_config cfg;
    config_set_defaults(&cfg);
    cfg.scale = 1;
    cfg.use_opengl = 0;
    cfg.vsync = 0;
    cfg.integer_scale = 0;
    world_install();
    const video_hooks hooks = {world_now, world_sleep, world_in_wait, world_overlay, world_monitor_hz, on_present};
    video_set_hooks(&hooks);
    ASSERT_EQ(video_init(&cfg, 0, nullptr), 1);
    apply_display_pacing();
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
    const int device = virtual_pad_attach("menu test pad", nullptr);
    ASSERT_GE(device, 0) << SDL_GetError();
    SDL_Joystick* joy = SDL_JoystickOpen(device);
    ASSERT_NE(joy, nullptr);
    input_init(&cfg, 0);
    ASSERT_NE(input_get_controller(), nullptr);
    osd_init();
    menu_init(&cfg, "menu_pad.ini");

    const int A = SDL_CONTROLLER_BUTTON_A, X = SDL_CONTROLLER_BUTTON_X;
    const int down = SDL_CONTROLLER_BUTTON_DPAD_DOWN, up = SDL_CONTROLLER_BUTTON_DPAD_UP;
    const int y_axis = SDL_CONTROLLER_AXIS_LEFTY;
    const int V = MENU_TAB_VIDEO;
    // A frame of the menu lasts 16.7 ms here: the taps up to 14 ms fall
    // between two of its looks at the controller.
    const tap taps[] = {
        {"d-pad down", -1, down, 0, V, 0, ROW_NEXT},   {"d-pad down", -1, down, 1, -1, 0, ROW_NEXT},
        {"d-pad down", -1, down, 5, -1, 0, ROW_NEXT},  {"d-pad down", -1, down, 10, -1, 0, ROW_NEXT},
        {"d-pad down", -1, down, 14, -1, 0, ROW_NEXT}, {"d-pad down", -1, down, 20, -1, 0, ROW_NEXT},
        {"d-pad down", -1, down, 35, -1, 0, ROW_NEXT}, {"d-pad down", -1, down, 50, -1, 0, ROW_NEXT},
        {"d-pad down", -1, down, 100, -1, 0, ROW_NEXT},
        {"d-pad up", -1, up, 0, -1, 0, ROW_PREV},      {"d-pad up", -1, up, 5, -1, 0, ROW_PREV},
        {"d-pad up", -1, up, 50, -1, 0, ROW_PREV},
        {"stick down", y_axis, 20000, 0, -1, 0, ROW_NEXT}, {"stick up", y_axis, -32768, 8, -1, 0, ROW_PREV},
        {"stick down", y_axis, 14001, 60, -1, 0, ROW_NEXT},
        {"stick down to 14000", y_axis, 14000, 0, -1, 0, NOTHING},
        {"right stick down", SDL_CONTROLLER_AXIS_RIGHTY, 32767, 0, -1, 0, NOTHING},
        {"A", -1, A, 0, V, 3, TOGGLES_SCALE},          {"A", -1, A, 1, -1, 0, TOGGLES_SCALE},
        {"A", -1, A, 10, -1, 0, TOGGLES_SCALE},        {"A", -1, A, 35, -1, 0, TOGGLES_SCALE},
        {"A", -1, A, 100, -1, 0, TOGGLES_SCALE},
        {"RB", -1, SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, 0, V, 0, TAB_NEXT},
        {"LB", -1, SDL_CONTROLLER_BUTTON_LEFTSHOULDER, 5, -1, 0, TAB_PREV},
        // A on "Pad Jump" waits for a button; a tap of X is taken.
        {"A", -1, A, 0, MENU_TAB_CONTROLS, 7, STARTS_CAPTURE},
        {"X", -1, X, 0, -1, 0, BINDS_X},
        {"B", -1, SDL_CONTROLLER_BUTTON_B, 3, -1, 0, CLOSES},
    };
    g_script = {};
    g_script.taps = taps;
    g_script.count = sizeof taps / sizeof taps[0];
    g_script.joy = joy;
    g_script.cfg = &cfg;
    g_world.on_sleep = on_sleep;
    cfg.pad_bindings[0] = SDL_CONTROLLER_BUTTON_A;
    cfg.pad_bindings[1] = SDL_CONTROLLER_BUTTON_Y;  // X held by no action: binding it asks nothing

    menu_open();
    run_menu_loop(&g.cpu);
    EXPECT_FALSE(menu_is_open());
    if (g_script.after.size() < g_script.before.size()) g_script.after.push_back(look());  // the closing tap
    ASSERT_EQ(g_script.after.size(), g_script.count) << "taps done";
    const double frame_ms = g_world.now_ns / 1e6 / (double)g_script.frames;
    EXPECT_GT(frame_ms, 15.0) << "the menu looked at the controller once per frame";

    for (size_t i = 0; i < g_script.count; i++) {
        const tap& t = taps[i];
        const seen& b = g_script.before[i];
        const seen& a = g_script.after[i];
        SCOPED_TRACE(std::string(t.control) + " tapped for " + std::to_string(t.ms) + " ms");
        const int rows = menu_row_count(b.tab);
        seen want = b;
        switch (t.does) {
        case NOTHING: break;
        case ROW_NEXT: want.row = (b.row + 1) % rows; break;
        case ROW_PREV: want.row = (b.row + rows - 1) % rows; break;
        case TAB_NEXT: want.tab = (b.tab + 1) % MENU_TAB_COUNT, want.row = 0; break;
        case TAB_PREV: want.tab = (b.tab + MENU_TAB_COUNT - 1) % MENU_TAB_COUNT, want.row = 0; break;
        case TOGGLES_SCALE: want.scale = !b.scale; break;
        case STARTS_CAPTURE: want.capturing = 1; break;
        case BINDS_X: want.capturing = 0, want.binding = X; break;
        case CLOSES: want.open = 0; break;
        }
        EXPECT_EQ(a, want);
    }

    g_world.on_sleep = nullptr;
    input_shutdown();
    SDL_JoystickClose(joy);
    SDL_JoystickDetachVirtual(device);
    SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
    video_shutdown();
    video_set_hooks(nullptr);
}

}  // namespace
