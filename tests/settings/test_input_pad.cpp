// Input and menu with a game controller: an SDL virtual controller stands in
// for the device, so the SDL paths (opening, hot-plug, polling, rumble
// output, the Start button) run as they do with a real one.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "settings/input.h"
#include "settings/key_hold.h"
#include "settings/menu.h"
#include "tests/common/virtual_pad.h"
#include "video/osd.h"

namespace {

struct rumble_log {
    int calls;
    uint16_t low, high;
};
rumble_log g_rumble_log = {0, 0, 0};

int SDLCALL virtual_rumble(void*, Uint16 low, Uint16 high)
{
    g_rumble_log.calls++;
    g_rumble_log.low = low;
    g_rumble_log.high = high;
    return 0;
}

struct pad_fixture : ::testing::Test {
    app_config cfg = {};
    guest_cpu cpu = {};
    std::vector<uint8_t> ram = std::vector<uint8_t>(GUEST_RAM_SIZE, 0);
    int device = -1;
    SDL_Joystick* joy = nullptr;  // our handle on the virtual device, to set its state

    void SetUp() override
    {
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
        g_rumble_log = {0, 0, 0};
        config_set_defaults(&cfg);
        cpu.ram = ram.data();
    }
    void TearDown() override
    {
        input_shutdown();
        detach();
        SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
    }
    void attach()
    {
        device = virtual_pad_attach("test pad", virtual_rumble);
        ASSERT_GE(device, 0) << SDL_GetError();
        ASSERT_TRUE(SDL_IsGameController(device));
        joy = SDL_JoystickOpen(device);
        ASSERT_NE(joy, nullptr);
    }
    void detach()
    {
        if (joy) SDL_JoystickClose(joy);
        joy = nullptr;
        if (device >= 0) SDL_JoystickDetachVirtual(device);
        device = -1;
    }
    void button(int b, int down)
    {
        SDL_JoystickSetVirtualButton(joy, b, (Uint8)down);
        SDL_GameControllerUpdate();
    }
    void axis(int a, int16_t v)
    {
        SDL_JoystickSetVirtualAxis(joy, a, v);
        SDL_GameControllerUpdate();
    }
    uint8_t table(int code) const { return ram[INPUT_KEY_TABLE_LINEAR + code]; }
    // A second controller, opened so that SDL sends its events too.
    int other = -1;
    SDL_Joystick* other_joy = nullptr;
    SDL_GameController* other_pad = nullptr;
    void attach_other()
    {
        other = virtual_pad_attach("other pad", nullptr);
        ASSERT_GE(other, 0) << SDL_GetError();
        other_joy = SDL_JoystickOpen(other);
        ASSERT_NE(other_joy, nullptr);
        other_pad = SDL_GameControllerOpen(other);
        ASSERT_NE(other_pad, nullptr);
        ASSERT_NE(other_pad, input_get_controller());
    }
    void other_button(int b, int down)
    {
        SDL_JoystickSetVirtualButton(other_joy, b, (Uint8)down);
        SDL_GameControllerUpdate();
    }
    void detach_other()
    {
        SDL_GameControllerClose(other_pad);
        SDL_JoystickClose(other_joy);
        SDL_JoystickDetachVirtual(other);
    }
    // One refresh tick's input, as the scheduler runs it: kept releases that
    // are due, the events queued since the last tick, then one reading.
    void refresh_tick()
    {
        input_tick(&cpu, 0);
        SDL_Event e;
        while (SDL_PollEvent(&e)) input_handle_sdl_event(&cpu, &e);
        input_poll_controller(&cpu);
    }
};

TEST_F(pad_fixture, opens_the_attached_controller_and_polls_it)
{
    attach();
    input_init(&cfg, 0);
    ASSERT_NE(input_get_controller(), nullptr);
    axis(SDL_CONTROLLER_AXIS_LEFTX, -12001);
    button(SDL_CONTROLLER_BUTTON_A, 1);
    input_poll_controller(&cpu);
    EXPECT_EQ(table(0x4B), 0x80);
    EXPECT_EQ(table(0x39), 0x80);
    axis(SDL_CONTROLLER_AXIS_LEFTX, -12000);
    button(SDL_CONTROLLER_BUTTON_A, 0);
    input_poll_controller(&cpu);
    EXPECT_EQ(table(0x4B), 0);
    EXPECT_EQ(table(0x39), 0);
    // Rumble reaches the device when not headless.
    input_rumble_sfx_at("nmeexpl", 5000);
    EXPECT_EQ(g_rumble_log.calls, 1);
    EXPECT_EQ(g_rumble_log.low, 0x8000);
    EXPECT_EQ(g_rumble_log.high, 0x5000);
}

TEST_F(pad_fixture, headless_ignores_the_controller)
{
    attach();
    input_init(&cfg, 1);
    EXPECT_EQ(input_get_controller(), nullptr);
    input_rumble_sfx_at("xplosion", 5000);
    EXPECT_EQ(input_get_rumble_count(), 1);
    EXPECT_EQ(g_rumble_log.calls, 0);
}

TEST_F(pad_fixture, start_toggles_once_per_press_and_release_all_remembers_it)
{
    attach();
    input_init(&cfg, 0);
    EXPECT_EQ(input_poll_menu_toggle(), 0);
    button(SDL_CONTROLLER_BUTTON_START, 1);
    EXPECT_EQ(input_poll_menu_toggle(), 1);
    EXPECT_EQ(input_poll_menu_toggle(), 0);
    button(SDL_CONTROLLER_BUTTON_START, 0);
    EXPECT_EQ(input_poll_menu_toggle(), 0);
    button(SDL_CONTROLLER_BUTTON_START, 1);
    // A release of every key while Start is held: the held Start does not
    // toggle again.
    EXPECT_EQ(input_release_all(&cpu), 1);
    EXPECT_EQ(input_poll_menu_toggle(), 0);
}

TEST_F(pad_fixture, hot_plug)
{
    input_init(&cfg, 0);
    EXPECT_EQ(input_get_controller(), nullptr);
    attach();
    SDL_Event e;
    memset(&e, 0, sizeof e);
    e.type = SDL_CONTROLLERDEVICEADDED;
    e.cdevice.which = device;
    input_handle_sdl_event(&cpu, &e);
    ASSERT_NE(input_get_controller(), nullptr);
    // Right held on the d-pad, then the controller goes away: right is let go.
    button(SDL_CONTROLLER_BUTTON_DPAD_RIGHT, 1);
    input_poll_controller(&cpu);
    EXPECT_EQ(table(0x4D), 0x80);
    // Another device's removal changes nothing.
    e.type = SDL_CONTROLLERDEVICEREMOVED;
    e.cdevice.which = SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(input_get_controller())) + 100;
    input_handle_sdl_event(&cpu, &e);
    EXPECT_NE(input_get_controller(), nullptr);
    e.cdevice.which = SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(input_get_controller()));
    input_handle_sdl_event(&cpu, &e);
    EXPECT_EQ(input_get_controller(), nullptr);
    EXPECT_EQ(table(0x4D), 0);
    EXPECT_EQ(input_get_last_scancode(), 0xCD);
    EXPECT_EQ(input_poll_menu_toggle(), 0);
}

// A control pressed and released between two refresh ticks (the device
// reported both; SDL queued both events) reaches the game and stays down
// until the game has seen it: the keyboard port read, three ticks.
TEST_F(pad_fixture, taps_between_two_ticks_reach_the_game)
{
    const struct {
        const char* what;
        int axis;      // -1: a button
        int id;        // button, or axis value while pressed
        uint8_t entry, code;
    } taps[] = {
        {"A (jump)", -1, SDL_CONTROLLER_BUTTON_A, 0x39, 0x39},
        {"X (fire)", -1, SDL_CONTROLLER_BUTTON_X, 0x1D, 0x1D},
        {"d-pad left", -1, SDL_CONTROLLER_BUTTON_DPAD_LEFT, 0x4B, 0x4B},
        {"stick right", SDL_CONTROLLER_AXIS_LEFTX, 30000, 0x4D, 0x4D},
        {"stick down", SDL_CONTROLLER_AXIS_LEFTY, 12001, 0x50, 0x50},
    };
    attach();
    for (const auto& t : taps) {
        SCOPED_TRACE(t.what);
        input_init(&cfg, 0);
        ASSERT_NE(input_get_controller(), nullptr);
        input_set_tap_hold(1);
        SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
        refresh_tick();
        if (t.axis < 0) {
            button(t.id, 1);
            button(t.id, 0);
        } else {
            axis(t.axis, (int16_t)t.id);
            axis(t.axis, 0);
        }
        refresh_tick();
        EXPECT_EQ(table(t.entry), 0x80) << "the press reached the table";
        EXPECT_EQ(input_get_last_scancode(), t.code) << "and the keyboard port";
        refresh_tick();
        refresh_tick();
        EXPECT_EQ(table(t.entry), 0x80) << "kept for three ticks";
        refresh_tick();
        EXPECT_EQ(table(t.entry), 0);
        EXPECT_EQ(input_get_last_scancode(), t.code | 0x80);
        for (int i = 0; i < 4; i++) refresh_tick();
        EXPECT_EQ(table(t.entry), 0) << "released for good";
    }
    input_set_tap_hold(0);
}

TEST_F(pad_fixture, held_controls_taps_start_and_another_controller)
{
    attach();
    input_init(&cfg, 0);
    ASSERT_NE(input_get_controller(), nullptr);
    input_set_tap_hold(1);
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    // Held over many ticks: pressed once, released at once when let go.
    button(SDL_CONTROLLER_BUTTON_A, 1);
    refresh_tick();
    EXPECT_EQ(table(0x39), 0x80);
    input_inject_scancode(&cpu, 0x10, 1);  // another key after it
    for (int i = 0; i < 20; i++) refresh_tick();
    EXPECT_EQ(input_get_last_scancode(), 0x10) << "a held button is not pressed again";
    button(SDL_CONTROLLER_BUTTON_A, 0);
    refresh_tick();
    EXPECT_EQ(table(0x39), 0);
    EXPECT_EQ(input_get_last_scancode(), 0xB9);
    // Released for the game while still held (a loaded state, a closed
    // menu): the next reading presses it again.
    button(SDL_CONTROLLER_BUTTON_DPAD_RIGHT, 1);
    refresh_tick();
    input_release_all(&cpu);
    EXPECT_EQ(table(0x4D), 0);
    refresh_tick();
    EXPECT_EQ(table(0x4D), 0x80);
    for (int i = 0; i < KEY_HOLD_MAX_TICKS; i++) refresh_tick();
    button(SDL_CONTROLLER_BUTTON_DPAD_RIGHT, 0);
    refresh_tick();
    EXPECT_EQ(table(0x4D), 0);
    // A tap of Start between two ticks opens the menu once.
    EXPECT_EQ(input_poll_menu_toggle(), 0);
    button(SDL_CONTROLLER_BUTTON_START, 1);
    button(SDL_CONTROLLER_BUTTON_START, 0);
    refresh_tick();
    EXPECT_EQ(input_poll_menu_toggle(), 1);
    EXPECT_EQ(input_poll_menu_toggle(), 0);
    // Start held across ticks: one toggle.
    button(SDL_CONTROLLER_BUTTON_START, 1);
    refresh_tick();
    EXPECT_EQ(input_poll_menu_toggle(), 1);
    refresh_tick();
    EXPECT_EQ(input_poll_menu_toggle(), 0);
    button(SDL_CONTROLLER_BUTTON_START, 0);
    refresh_tick();
    EXPECT_EQ(input_poll_menu_toggle(), 0);
    // A second controller's presses do not reach the game.
    attach_other();
    other_button(SDL_CONTROLLER_BUTTON_A, 1);
    other_button(SDL_CONTROLLER_BUTTON_START, 1);
    refresh_tick();
    EXPECT_EQ(table(0x39), 0);
    EXPECT_EQ(input_poll_menu_toggle(), 0);
    detach_other();
    input_set_tap_hold(0);
}

TEST_F(pad_fixture, binding_b_does_not_close_the_menu)
{
    attach();
    input_init(&cfg, 0);
    osd_init();
    menu_init(&cfg, "unused.ini");
    menu_open();
    menu_set_tab_row(MENU_TAB_CONTROLS, 7);
    // A activates the capture of "Pad Jump".
    button(SDL_CONTROLLER_BUTTON_A, 1);
    menu_poll_gamepad(&cpu);
    ASSERT_TRUE(menu_is_capturing());
    button(SDL_CONTROLLER_BUTTON_A, 0);
    // B pressed: the event binds it; the poll of the same frame must not
    // take the same press as "close".
    button(SDL_CONTROLLER_BUTTON_B, 1);
    SDL_Event e;
    memset(&e, 0, sizeof e);
    e.type = SDL_CONTROLLERBUTTONDOWN;
    e.cbutton.button = SDL_CONTROLLER_BUTTON_B;
    menu_handle_event(&cpu, &e);
    EXPECT_FALSE(menu_is_capturing());
    EXPECT_EQ(cfg.pad_bindings[0], SDL_CONTROLLER_BUTTON_B);
    menu_poll_gamepad(&cpu);
    EXPECT_TRUE(menu_is_open());
    // Released and pressed again, B closes as usual.
    button(SDL_CONTROLLER_BUTTON_B, 0);
    menu_poll_gamepad(&cpu);
    button(SDL_CONTROLLER_BUTTON_B, 1);
    menu_poll_gamepad(&cpu);
    EXPECT_FALSE(menu_is_open());
}

// The menu takes a tap between two of its frames from the controller's
// events, and only from the open controller's.
TEST_F(pad_fixture, menu_taps_come_from_the_open_controller_only)
{
    attach();
    input_init(&cfg, 0);
    ASSERT_NE(input_get_controller(), nullptr);
    osd_init();
    menu_init(&cfg, "unused.ini");
    menu_open();
    menu_set_tab_row(MENU_TAB_VIDEO, 0);
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    auto frame = [this] {
        SDL_Event e;
        while (SDL_PollEvent(&e)) menu_handle_event(&cpu, &e);
        menu_poll_gamepad(&cpu);
    };
    button(SDL_CONTROLLER_BUTTON_DPAD_DOWN, 1);
    button(SDL_CONTROLLER_BUTTON_DPAD_DOWN, 0);
    frame();
    EXPECT_EQ(menu_get_row(), 1);
    attach_other();
    other_button(SDL_CONTROLLER_BUTTON_DPAD_DOWN, 1);
    other_button(SDL_CONTROLLER_BUTTON_DPAD_DOWN, 0);
    frame();
    EXPECT_EQ(menu_get_row(), 1);
    detach_other();
    axis(SDL_CONTROLLER_AXIS_LEFTY, -20000);
    axis(SDL_CONTROLLER_AXIS_LEFTY, 0);
    frame();
    EXPECT_EQ(menu_get_row(), 0);
    menu_close();
}

TEST_F(pad_fixture, opening_with_a_held_reads_the_controller)
{
    attach();
    input_init(&cfg, 0);
    osd_init();
    menu_init(&cfg, "unused.ini");
    menu_set_tab_row(MENU_TAB_VIDEO, 3);
    cfg.integer_scale = 0;
    button(SDL_CONTROLLER_BUTTON_A, 1);
    menu_open();
    menu_poll_gamepad(&cpu);
    EXPECT_EQ(cfg.integer_scale, 0);
    menu_close();
}

}  // namespace
