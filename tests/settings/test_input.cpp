// Input: bindings, pass-through, keyboard plus controller holding one action,
// stick dead zone, rumble from effects and from the damage tracker.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "settings/input.h"
#include "settings/key_hold.h"

namespace {

// Each test gets a default config, a zeroed guest RAM wired into the cpu, and a fresh input state.
// The config is handed over by pointer. Tests change bindings and rumble after SetUp and still see
// the effect, so input reads the config live rather than from a copy taken at init.
struct input_fixture : ::testing::Test {
    app_config cfg = {};
    guest_cpu cpu = {};
    std::vector<uint8_t> ram = std::vector<uint8_t>(GUEST_RAM_SIZE, 0);

    void SetUp() override
    {
        config_set_defaults(&cfg);
        cpu.ram = ram.data();
        input_init(&cfg, 1);
    }
    void TearDown() override { input_shutdown(); }

    // Reads one byte of the guest's key table, where 0x80 means held and 0 means released. The
    // code is not range-checked, so callers keep it below INPUT_KEY_TABLE_SIZE.
    uint8_t table(int code) const { return ram[INPUT_KEY_TABLE_LINEAR + code]; }
    // Builds a keyboard event from a zeroed SDL_Event, so every field left unset is zero, and
    // feeds it through the same entry point the event loop uses. A nonzero repeat marks an
    // auto-repeat.
    void key(SDL_Scancode sc, int down, int repeat = 0)
    {
        SDL_Event e;
        memset(&e, 0, sizeof e);
        e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
        e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
        e.key.repeat = (uint8_t)repeat;
        e.key.keysym.scancode = sc;
        input_handle_sdl_event(&cpu, &e);
    }
    // Snapshot of the whole 128-byte table and the last scan code.
    std::vector<uint8_t> guest_view() const
    {
        // Comparing this snapshot before and after a run of events shows that nothing the guest
        // can see changed: neither any table entry nor the last scan code.
        std::vector<uint8_t> v(ram.begin() + INPUT_KEY_TABLE_LINEAR,
                               ram.begin() + INPUT_KEY_TABLE_LINEAR + INPUT_KEY_TABLE_SIZE);
        v.push_back(input_get_last_scancode());
        return v;
    }
};

// ---- pass-through table --------------------------------------------------------

TEST(input_passthrough, keys_named_in_the_key_list)
{
    struct row {
        int sc;
        uint8_t code;
    };
    // Keys with the same XT meaning share a code: keypad 7 and Home both give 0x47, keypad 0 and
    // Insert 0x52, both Ctrls 0x1D, both Alts 0x38. Keypad Enter gives the same 0x1C as Return. A
    // code of 0 means the key is not passed through.
    const row rows[] = {
        {SDL_SCANCODE_A, 0x1E},      {SDL_SCANCODE_Q, 0x10},        {SDL_SCANCODE_Z, 0x2C},
        {SDL_SCANCODE_M, 0x32},      {SDL_SCANCODE_1, 0x02},        {SDL_SCANCODE_0, 0x0B},
        {SDL_SCANCODE_RETURN, 0x1C}, {SDL_SCANCODE_ESCAPE, 0x01},   {SDL_SCANCODE_BACKSPACE, 0x0E},
        {SDL_SCANCODE_TAB, 0x0F},    {SDL_SCANCODE_SPACE, 0x39},    {SDL_SCANCODE_MINUS, 0x0C},
        {SDL_SCANCODE_EQUALS, 0x0D}, {SDL_SCANCODE_SLASH, 0x35},    {SDL_SCANCODE_GRAVE, 0x29},
        {SDL_SCANCODE_CAPSLOCK, 0x3A}, {SDL_SCANCODE_F1, 0x3B},     {SDL_SCANCODE_F10, 0x44},
        {SDL_SCANCODE_SCROLLLOCK, 0x46}, {SDL_SCANCODE_NUMLOCKCLEAR, 0x45},
        {SDL_SCANCODE_KP_MULTIPLY, 0x37}, {SDL_SCANCODE_KP_MINUS, 0x4A}, {SDL_SCANCODE_KP_PLUS, 0x4E},
        {SDL_SCANCODE_KP_ENTER, 0x1C}, {SDL_SCANCODE_KP_7, 0x47},   {SDL_SCANCODE_KP_5, 0x4C},
        {SDL_SCANCODE_KP_0, 0x52},   {SDL_SCANCODE_KP_PERIOD, 0x53}, {SDL_SCANCODE_INSERT, 0x52},
        {SDL_SCANCODE_HOME, 0x47},   {SDL_SCANCODE_PAGEUP, 0x49},   {SDL_SCANCODE_DELETE, 0x53},
        {SDL_SCANCODE_END, 0x4F},    {SDL_SCANCODE_PAGEDOWN, 0x51}, {SDL_SCANCODE_RIGHT, 0x4D},
        {SDL_SCANCODE_LEFT, 0x4B},   {SDL_SCANCODE_DOWN, 0x50},     {SDL_SCANCODE_UP, 0x48},
        {SDL_SCANCODE_LCTRL, 0x1D},  {SDL_SCANCODE_RCTRL, 0x1D},    {SDL_SCANCODE_LSHIFT, 0x2A},
        {SDL_SCANCODE_RSHIFT, 0x36}, {SDL_SCANCODE_LALT, 0x38},     {SDL_SCANCODE_RALT, 0x38},
        // Keys the XT keyboard does not have.
        {SDL_SCANCODE_F11, 0},       {SDL_SCANCODE_F12, 0},         {SDL_SCANCODE_PRINTSCREEN, 0},
        {SDL_SCANCODE_PAUSE, 0},     {SDL_SCANCODE_KP_DIVIDE, 0},   {SDL_SCANCODE_NONUSHASH, 0},
        {SDL_SCANCODE_LGUI, 0},      {SDL_SCANCODE_RGUI, 0},        {100, 0}, {150, 0}, {223, 0},
        // Outside 4..230.
        {0, 0}, {3, 0}, {231, 0}, {511, 0}, {-1, 0},
    };
    for (const row& r : rows) EXPECT_EQ(input_passthrough_code(r.sc), r.code) << "scancode " << r.sc;
}

TEST(input_passthrough, letters_follow_the_xt_layout)
{
    // Set-1 make codes of the XT keyboard rows: Q..P from 0x10, A..L from
    // 0x1E, Z..M from 0x2C.
    const char* rows[3] = {"QWERTYUIOP", "ASDFGHJKL", "ZXCVBNM"};
    const uint8_t first[3] = {0x10, 0x1E, 0x2C};
    for (int r = 0; r < 3; r++) {
        for (int i = 0; rows[r][i]; i++) {
            // SDL letter scancodes run in alphabet order from SDL_SCANCODE_A. The letter's offset
            // from 'A' therefore gives its scancode, and its position in the row is added to the
            // row's first code. For example, W is the second letter of the top row: 0x10 + 1 =
            // 0x11.
            const int sc = SDL_SCANCODE_A + (rows[r][i] - 'A');
            EXPECT_EQ(input_passthrough_code(sc), first[r] + i) << rows[r][i];
        }
    }
}

// ---- keyboard --------------------------------------------------------------------

TEST_F(input_fixture, jump_on_space_holds_both_entries)
{
    cfg.key_bindings[ACTION_JUMP] = SDL_SCANCODE_SPACE;
    // A bound jump sets two entries, 0x39 and 0x38, but reports only 0x39 as the last scan code.
    // The release reports 0x39 | 0x80 = 0xB9.
    key(SDL_SCANCODE_SPACE, 1);
    EXPECT_EQ(table(0x38), 0x80);
    EXPECT_EQ(table(0x39), 0x80);
    EXPECT_EQ(input_get_last_scancode(), 0x39);
    key(SDL_SCANCODE_SPACE, 0);
    EXPECT_EQ(table(0x38), 0);
    EXPECT_EQ(table(0x39), 0);
    EXPECT_EQ(input_get_last_scancode(), 0xB9);
}

// Every action's release code is its press code with bit 7 set, for example fire 0x1D gives 0x9D.
TEST_F(input_fixture, every_action_writes_its_own_entries_and_codes)
{
    struct row {
        int action;
        uint8_t entry, press, release;
    };
    const row rows[] = {{ACTION_LEFT, 0x4B, 0x4B, 0xCB}, {ACTION_RIGHT, 0x4D, 0x4D, 0xCD},
                        {ACTION_UP, 0x48, 0x48, 0xC8},   {ACTION_DOWN, 0x50, 0x50, 0xD0},
                        {ACTION_JUMP, 0x39, 0x39, 0xB9}, {ACTION_FIRE, 0x1D, 0x1D, 0x9D},
                        {ACTION_PAUSE, 0x19, 0x19, 0x99}};
    // Bind every action to a letter so no entry comes from the pass-through.
    for (int a = 0; a < CONFIG_ACTION_COUNT; a++) cfg.key_bindings[a] = SDL_SCANCODE_F + a;
    for (const row& r : rows) {
        // The scancode is derived from the action's value in the same way the binding loop derived
        // it from the index. This only matches when ACTION_* values equal their indices.
        const SDL_Scancode sc = (SDL_Scancode)(SDL_SCANCODE_F + r.action);
        key(sc, 1);
        EXPECT_EQ(table(r.entry), 0x80) << "action " << r.action;
        EXPECT_EQ(input_get_last_scancode(), r.press);
        // The letter's own code is not written.
        EXPECT_EQ(table(input_passthrough_code(sc)), 0) << "action " << r.action;
        key(sc, 0);
        EXPECT_EQ(table(r.entry), 0);
        EXPECT_EQ(input_get_last_scancode(), r.release);
    }
}

TEST_F(input_fixture, bound_letter_writes_the_action_unbound_letter_passes_through)
{
    // Binding A to fire moves A's effect to the fire entry 0x1D and leaves A's own entry 0x1E
    // clear. Q is unbound, so it still passes through with 0x10 down and 0x90 up.
    cfg.key_bindings[ACTION_FIRE] = SDL_SCANCODE_A;
    key(SDL_SCANCODE_A, 1);
    EXPECT_EQ(table(0x1D), 0x80);
    EXPECT_EQ(table(0x1E), 0);
    key(SDL_SCANCODE_Q, 1);
    EXPECT_EQ(table(0x10), 0x80);
    EXPECT_EQ(input_get_last_scancode(), 0x10);
    key(SDL_SCANCODE_Q, 0);
    EXPECT_EQ(table(0x10), 0);
    EXPECT_EQ(input_get_last_scancode(), 0x90);
}

TEST_F(input_fixture, one_key_bound_to_two_actions_drives_both)
{
    cfg.key_bindings[ACTION_JUMP] = SDL_SCANCODE_K;
    cfg.key_bindings[ACTION_FIRE] = SDL_SCANCODE_K;
    // One press drives every action bound to the key, here jump (0x39) and fire (0x1D), while K's
    // own entry 0x25 stays clear.
    key(SDL_SCANCODE_K, 1);
    EXPECT_EQ(table(0x39), 0x80);
    EXPECT_EQ(table(0x1D), 0x80);
    EXPECT_EQ(table(0x25), 0);  // K itself
    key(SDL_SCANCODE_K, 0);
    EXPECT_EQ(table(0x39), 0);
    EXPECT_EQ(table(0x1D), 0);
}

TEST_F(input_fixture, keys_without_a_code_and_repeats_change_nothing)
{
    // F11, F12, Print Screen and the GUI key have pass-through code 0 and no binding. Pressing or
    // releasing them leaves both the table and the last scan code as they were.
    const std::vector<uint8_t> before = guest_view();
    key(SDL_SCANCODE_F11, 1);
    key(SDL_SCANCODE_F12, 1);
    key(SDL_SCANCODE_F11, 0);
    key(SDL_SCANCODE_PRINTSCREEN, 1);
    key(SDL_SCANCODE_LGUI, 1);
    EXPECT_EQ(guest_view(), before);
    // A repeat of a held key is ignored (the last scan code stays put).
    key(SDL_SCANCODE_Q, 1);
    key(SDL_SCANCODE_W, 1);
    // Had the repeat counted, the last scan code would have gone back from W's 0x11 to Q's 0x10.
    // Q's entry stays held either way.
    key(SDL_SCANCODE_Q, 1, 1);
    EXPECT_EQ(input_get_last_scancode(), 0x11);
    EXPECT_EQ(table(0x10), 0x80);
}

TEST_F(input_fixture, null_cpu_tracks_actions_without_touching_memory)
{
    SDL_Event e;
    memset(&e, 0, sizeof e);
    e.type = SDL_KEYDOWN;
    e.key.keysym.scancode = SDL_SCANCODE_LEFT;
    // With no cpu, the action state still follows the key, but the zeroed RAM shows that nothing
    // was written to the guest table.
    input_handle_sdl_event(nullptr, &e);
    EXPECT_EQ(input_action_held(ACTION_LEFT), 1);
    EXPECT_EQ(table(0x4B), 0);
    // A null event is accepted and does nothing.
    input_handle_sdl_event(&cpu, nullptr);  // no event: nothing
}

TEST_F(input_fixture, inject_scancode_range)
{
    input_inject_scancode(&cpu, 0x1C, 1);
    EXPECT_EQ(table(0x1C), 0x80);
    EXPECT_EQ(input_get_last_scancode(), 0x1C);
    input_inject_scancode(&cpu, 0x1C, 0);
    EXPECT_EQ(table(0x1C), 0);
    EXPECT_EQ(input_get_last_scancode(), 0x9C);
    // 127 is the highest accepted code. Codes 0 and 128 and negative codes change neither the
    // snapshot nor the byte just past the 128-byte table, so an out-of-range code writes nothing
    // outside it.
    input_inject_scancode(&cpu, 127, 1);
    EXPECT_EQ(table(127), 0x80);
    const std::vector<uint8_t> before = guest_view();
    const uint8_t after_table = ram[INPUT_KEY_TABLE_LINEAR + 128];
    input_inject_scancode(&cpu, 0, 1);
    input_inject_scancode(&cpu, 128, 1);
    input_inject_scancode(&cpu, -5, 1);
    EXPECT_EQ(guest_view(), before);
    EXPECT_EQ(ram[INPUT_KEY_TABLE_LINEAR + 128], after_table);
}

TEST_F(input_fixture, release_all_clears_table_and_actions)
{
    key(SDL_SCANCODE_RIGHT, 1);
    key(SDL_SCANCODE_Q, 1);
    input_pad_state pad = {};
    pad.buttons[SDL_CONTROLLER_BUTTON_A] = 1;
    // Pad button A drives jump, so entry 0x39 is held by the controller as well as by keys.
    input_apply_pad_state(&cpu, &pad);
    EXPECT_EQ(table(0x39), 0x80);
    // Clears every table entry and action, whatever source held it, including the controller-held
    // jump. It returns 0 here.
    EXPECT_EQ(input_release_all(&cpu), 0);  // no controller: Start not held
    for (int c = 0; c < 128; c++) EXPECT_EQ(table(c), 0) << c;
    for (int a = 0; a < CONFIG_ACTION_COUNT; a++) EXPECT_EQ(input_action_held(a), 0);
    // Releasing the key afterwards is not a fresh change for the game.
    const uint8_t sc = input_get_last_scancode();
    // The key was already released by release-all, so its later key-up produces no release code
    // and the last scan code stays put.
    key(SDL_SCANCODE_RIGHT, 0);
    EXPECT_EQ(input_get_last_scancode(), sc);
    // Pressing it again is seen again.
    key(SDL_SCANCODE_RIGHT, 1);
    EXPECT_EQ(table(0x4D), 0x80);
}

// Without the fixture: with no controller, the game port reads 0xF0 before and after a trigger,
// and the menu toggle never fires.
TEST(input_ports, game_port_idle_and_no_controller_headless)
{
    app_config cfg;
    config_set_defaults(&cfg);
    input_init(&cfg, 1);
    EXPECT_EQ(input_gameport_in(), 0xF0);
    input_gameport_trigger();
    EXPECT_EQ(input_gameport_in(), 0xF0);
    EXPECT_EQ(input_get_controller(), nullptr);
    EXPECT_EQ(input_poll_menu_toggle(), 0);
    input_shutdown();
}

// ---- controller ------------------------------------------------------------------

TEST_F(input_fixture, keyboard_and_dpad_hold_one_action_until_both_release)
{
    input_pad_state pad = {};
    key(SDL_SCANCODE_RIGHT, 1);
    pad.buttons[SDL_CONTROLLER_BUTTON_DPAD_RIGHT] = 1;
    input_apply_pad_state(&cpu, &pad);
    EXPECT_EQ(table(0x4D), 0x80);
    key(SDL_SCANCODE_RIGHT, 0);
    // The keyboard let go, but the d-pad still holds right. The entry stays at 0x80 and no release
    // code 0xCD appears until the last holder lets go.
    EXPECT_EQ(table(0x4D), 0x80);
    EXPECT_EQ(input_get_last_scancode(), 0x4D);
    pad.buttons[SDL_CONTROLLER_BUTTON_DPAD_RIGHT] = 0;
    input_apply_pad_state(&cpu, &pad);
    EXPECT_EQ(table(0x4D), 0);
    EXPECT_EQ(input_get_last_scancode(), 0xCD);
    // The other order: controller first, keyboard last.
    pad.buttons[SDL_CONTROLLER_BUTTON_DPAD_RIGHT] = 1;
    input_apply_pad_state(&cpu, &pad);
    key(SDL_SCANCODE_RIGHT, 1);
    pad.buttons[SDL_CONTROLLER_BUTTON_DPAD_RIGHT] = 0;
    input_apply_pad_state(&cpu, &pad);
    EXPECT_EQ(table(0x4D), 0x80);
    key(SDL_SCANCODE_RIGHT, 0);
    EXPECT_EQ(table(0x4D), 0);
}

TEST_F(input_fixture, stick_dead_zone_edges)
{
    struct row {
        int32_t x, y;
        int left, right, up, down;
    };
    // The dead zone is ±12000 inclusive, so a magnitude of 12001 or more is needed. Negative x is
    // left and positive x right; negative y is up and positive y down. The extreme corners give
    // two directions at once.
    const row rows[] = {
        {-12000, 0, 0, 0, 0, 0}, {-12001, 0, 1, 0, 0, 0}, {12000, 0, 0, 0, 0, 0},  {12001, 0, 0, 1, 0, 0},
        {0, -12000, 0, 0, 0, 0}, {0, -12001, 0, 0, 1, 0}, {0, 12000, 0, 0, 0, 0},  {0, 12001, 0, 0, 0, 1},
        {-32768, 32767, 1, 0, 0, 1}, {32767, -32768, 0, 1, 1, 0}, {0, 0, 0, 0, 0, 0},
    };
    for (const row& r : rows) {
        // A fresh pad state for each row replaces the previous row's directions, so each row is
        // checked on its own.
        input_pad_state pad = {};
        pad.axis_x = r.x;
        pad.axis_y = r.y;
        input_apply_pad_state(&cpu, &pad);
        EXPECT_EQ(table(0x4B) != 0, r.left) << r.x << "," << r.y;
        EXPECT_EQ(table(0x4D) != 0, r.right) << r.x << "," << r.y;
        EXPECT_EQ(table(0x48) != 0, r.up) << r.x << "," << r.y;
        EXPECT_EQ(table(0x50) != 0, r.down) << r.x << "," << r.y;
    }
}

TEST_F(input_fixture, pad_buttons_follow_bindings)
{
    // Pad binding slots 0, 1 and 2 are jump, fire and pause. A button number above 20 or a
    // negative one never holds its action, even with every button pressed.
    cfg.pad_bindings[0] = SDL_CONTROLLER_BUTTON_B;  // jump
    cfg.pad_bindings[1] = 25;                        // fire: above 20 never holds
    cfg.pad_bindings[2] = -1;                        // pause: negative never holds
    input_pad_state pad = {};
    for (int b = 0; b < INPUT_PAD_BUTTONS; b++) pad.buttons[b] = 1;
    pad.buttons[SDL_CONTROLLER_BUTTON_B] = 0;
    // Every button except B is down, yet jump stays clear. An action follows only its bound
    // button, not any other pressed one.
    input_apply_pad_state(&cpu, &pad);
    EXPECT_EQ(table(0x39), 0);
    EXPECT_EQ(table(0x1D), 0);
    EXPECT_EQ(table(0x19), 0);
    pad.buttons[SDL_CONTROLLER_BUTTON_B] = 1;
    input_apply_pad_state(&cpu, &pad);
    EXPECT_EQ(table(0x39), 0x80);
    EXPECT_EQ(table(0x38), 0x80);
    // D-pad held: all four directions.
    EXPECT_EQ(table(0x4B), 0x80);
    EXPECT_EQ(table(0x50), 0x80);
}

// ---- rumble -------------------------------------------------------------------------

TEST_F(input_fixture, effect_rumble_table)
{
    struct row {
        const char* name;
        int counted;
        uint16_t low, high;
        uint32_t ms;
    };
    // Effect names match exactly. Upper case, an added suffix, an empty name and null all give no
    // rumble, and so does an effect name outside the list. Each counted name fixes its low and
    // high motor strengths and its length in milliseconds.
    const row rows[] = {
        {"xplosion", 1, 0xE000, 0x9000, 260}, {"jadeexpl", 1, 0xE000, 0x9000, 260},
        {"nmeexpl", 1, 0x8000, 0x5000, 140},  {"kiteuhoh", 1, 0xA000, 0x6000, 180},
        {"XPLOSION", 0, 0, 0, 0},             {"xplosion2", 0, 0, 0, 0},
        {"", 0, 0, 0, 0},                     {nullptr, 0, 0, 0, 0},
        {"jump", 0, 0, 0, 0},
    };
    for (const row& r : rows) {
        // Re-initialising resets the rumble count, so each row counts only its own effect. The
        // second argument of input_rumble_sfx_at is a time in milliseconds.
        input_init(&cfg, 1);
        input_rumble_sfx_at(r.name, 10000);
        EXPECT_EQ(input_get_rumble_count(), r.counted) << (r.name ? r.name : "(null)");
        if (!r.counted) continue;
        uint16_t lo, hi;
        uint32_t ms;
        input_get_last_rumble(&lo, &hi, &ms);
        EXPECT_EQ(lo, r.low);
        EXPECT_EQ(hi, r.high);
        EXPECT_EQ(ms, r.ms);
    }
}

TEST_F(input_fixture, repeated_hurt_sounds_are_rate_limited)
{
    struct row {
        uint32_t gap_ms;
        int count;
    };
    // A repeated hurt sound is swallowed if it comes less than 120 ms after the last one counted.
    // A gap of 119 ms gives one rumble; a gap of 120 ms gives two.
    const row rows[] = {{100, 1}, {119, 1}, {120, 2}, {130, 2}};
    for (const row& r : rows) {
        input_init(&cfg, 1);
        input_rumble_sfx_at("kitedust", 5000);
        input_rumble_sfx_at("kitedust", 5000 + r.gap_ms);
        EXPECT_EQ(input_get_rumble_count(), r.count) << r.gap_ms;
    }
    // Mixed hurt names share one clock; explosions are never limited.
    input_init(&cfg, 1);
    // kiteuhoh at 5000 counts. ktegoose at 5050 is 50 ms later on the same hurt clock and is
    // swallowed. Both explosions count despite being 1 ms apart. That makes 3.
    input_rumble_sfx_at("kiteuhoh", 5000);
    input_rumble_sfx_at("ktegoose", 5050);
    input_rumble_sfx_at("xplosion", 5060);
    input_rumble_sfx_at("xplosion", 5061);
    EXPECT_EQ(input_get_rumble_count(), 3);
    // The suppressed one does not restart the gap: 5000 + 120 passes.
    input_rumble_sfx_at("kitedust", 5120);
    EXPECT_EQ(input_get_rumble_count(), 4);
}

TEST_F(input_fixture, disabled_rumble_counts_nothing)
{
    // Turning rumble off after init silences effects, direct rumble calls and the damage tracker
    // alike. The lives drop from 3 to 2 below would otherwise rumble.
    cfg.rumble = 0;
    input_rumble_sfx_at("xplosion", 5000);
    input_rumble(0xFFFF, 0xFFFF, 100);
    ram_wr16(ram.data(), INPUT_LIVES_LINEAR, 3);
    input_track_damage_rumble_at(&cpu, 1, 5000);
    ram_wr16(ram.data(), INPUT_LIVES_LINEAR, 2);
    input_track_damage_rumble_at(&cpu, 1, 6000);
    EXPECT_EQ(input_get_rumble_count(), 0);
}

TEST_F(input_fixture, damage_tracker)
{
    struct reading {
        int in_level;
        uint16_t level, lives, health;
    };
    struct row {
        const char* what;
        reading a, b;
        int count;
        uint16_t low;
    };
    // Each row feeds a first reading at 1000 ms and a second at 2000 ms, and gives the expected
    // rumble count and low-motor strength. A lost life gives 0xFFFF. Of the three health drops,
    // only 7 to 6 rumbles, with 0xB000. A gained life, a level change, leaving the level, a first
    // reading just after entering a level and lives wrapping from 0 to 65535 all give nothing.
    const row rows[] = {
        {"health 9 to 8", {1, 0, 3, 9}, {1, 0, 3, 8}, 0, 0},
        {"health 7 to 6", {1, 0, 3, 7}, {1, 0, 3, 6}, 1, 0xB000},
        {"health 8 to 2", {1, 0, 3, 8}, {1, 0, 3, 2}, 0, 0},
        {"life and health lost", {1, 0, 3, 5}, {1, 0, 2, 1}, 1, 0xFFFF},
        {"life lost", {1, 2, 3, 20}, {1, 2, 2, 20}, 1, 0xFFFF},
        {"life gained", {1, 2, 3, 5}, {1, 2, 4, 5}, 0, 0},
        {"new level", {1, 2, 3, 5}, {1, 3, 1, 1}, 0, 0},
        {"left the level", {1, 2, 3, 5}, {0, 2, 1, 1}, 0, 0},
        {"first reading after entering", {0, 2, 3, 5}, {1, 2, 1, 1}, 0, 0},
        {"lives wrap 0 to 65535", {1, 0, 0, 5}, {1, 0, 0xFFFF, 5}, 0, 0},
    };
    for (const row& r : rows) {
        input_init(&cfg, 1);
        for (const reading* rd : {&r.a, &r.b}) {
            ram_wr16(ram.data(), INPUT_LEVEL_LINEAR, rd->level);
            ram_wr16(ram.data(), INPUT_LIVES_LINEAR, rd->lives);
            ram_wr16(ram.data(), INPUT_HEALTH_LINEAR, rd->health);
            // The level, lives and health words are written into guest RAM before each reading.
            // The in_level flag is passed with the reading.
            input_track_damage_rumble_at(&cpu, rd->in_level, rd == &r.a ? 1000 : 2000);
        }
        EXPECT_EQ(input_get_rumble_count(), r.count) << r.what;
        uint16_t lo = 0;
        // The strength getter accepts null for the values that are not wanted.
        input_get_last_rumble(&lo, nullptr, nullptr);
        EXPECT_EQ(lo, r.low) << r.what;
    }
}

TEST_F(input_fixture, damage_rumble_stamps_the_hurt_clock)
{
    // A lost life between two readings gives the damage rumble at 2000 ms.
    ram_wr16(ram.data(), INPUT_LIVES_LINEAR, 3);
    input_track_damage_rumble_at(&cpu, 1, 1000);
    ram_wr16(ram.data(), INPUT_LIVES_LINEAR, 2);
    input_track_damage_rumble_at(&cpu, 1, 2000);
    ASSERT_EQ(input_get_rumble_count(), 1);
    // A hurt sound 50 ms after the damage rumble is swallowed.
    input_rumble_sfx_at("kiteuhoh", 2050);
    EXPECT_EQ(input_get_rumble_count(), 1);
    input_rumble_sfx_at("kiteuhoh", 2120);
    EXPECT_EQ(input_get_rumble_count(), 2);
}

TEST_F(input_fixture, reset_tracker_forgets_previous_values)
{
    ram_wr16(ram.data(), INPUT_LIVES_LINEAR, 5);
    ram_wr16(ram.data(), INPUT_HEALTH_LINEAR, 5);
    input_track_damage_rumble_at(&cpu, 1, 1000);
    // After a reset, the next reading only sets a new baseline. The drop from 5 to 1 across the
    // reset gives no rumble.
    input_reset_damage_tracker();
    ram_wr16(ram.data(), INPUT_LIVES_LINEAR, 1);
    ram_wr16(ram.data(), INPUT_HEALTH_LINEAR, 1);
    input_track_damage_rumble_at(&cpu, 1, 2000);
    EXPECT_EQ(input_get_rumble_count(), 0);
    // Without cpu the tracker becomes invalid as well.
    input_track_damage_rumble_at(nullptr, 1, 3000);
    ram_wr16(ram.data(), INPUT_LIVES_LINEAR, 0);
    input_track_damage_rumble_at(&cpu, 1, 4000);
    EXPECT_EQ(input_get_rumble_count(), 0);
}

TEST(input_defaults, null_config_uses_private_defaults)
{
    // With a null config, input uses its own defaults. Space acts as jump and sets entry 0x38, and
    // rumble is on.
    input_init(nullptr, 1);
    std::vector<uint8_t> ram(GUEST_RAM_SIZE, 0);
    guest_cpu cpu = {};
    cpu.ram = ram.data();
    SDL_Event e;
    memset(&e, 0, sizeof e);
    e.type = SDL_KEYDOWN;
    e.key.keysym.scancode = SDL_SCANCODE_SPACE;  // default jump
    input_handle_sdl_event(&cpu, &e);
    EXPECT_EQ(ram[INPUT_KEY_TABLE_LINEAR + 0x38], 0x80);
    input_rumble_sfx_at("xplosion", 1000);  // default rumble on
    EXPECT_EQ(input_get_rumble_count(), 1);
    input_shutdown();
}

// ---- quick taps ------------------------------------------------------------------

// What a quick tap is made with: a host key, or a controller button or stick
// direction found pressed and released by two readings of the controller.
enum tap_kind { TAP_KEY, TAP_PAD_BUTTON, TAP_STICK_X, TAP_STICK_Y };
// The meaning of id depends on kind: a scancode for keys, a button index for buttons, or the
// signed axis value used while the stick is pressed.
struct tap_control {
    const char* name;
    tap_kind kind;
    int id;                // scancode, button, or the axis value while pressed
    uint8_t entry, code;   // table entry and press code it gives
};

void press_control(input_fixture& f, const tap_control& c, int down)
{
    if (c.kind == TAP_KEY) {
        f.key((SDL_Scancode)c.id, down);
        return;
    }
    // The pad state is built from zero on each call, so only this control is down. A stick
    // direction is released by setting its axis back to 0.
    input_pad_state pad = {};
    if (c.kind == TAP_PAD_BUTTON) pad.buttons[c.id] = (uint8_t)down;
    if (c.kind == TAP_STICK_X) pad.axis_x = down ? c.id : 0;
    if (c.kind == TAP_STICK_Y) pad.axis_y = down ? c.id : 0;
    input_apply_pad_state(&f.cpu, &pad);
}

// A key (or controller button, or stick direction) pressed and released
// before the game could look is kept down for the game: at least three
// refresh ticks, then until the keyboard port has been read (outside a level)
// or a logic frame begun after the press has ended (in a level), at most
// twelve ticks.  A key held longer is released at once.
TEST_F(input_fixture, quick_taps_stay_down_until_the_game_has_seen_them)
{
    const struct {
        const char* what;
        int in_level;
        int up_tick;       // tick after which the host releases (0: with the press)
        int read_tick;     // tick after which the game reads port 60h (-1: never)
        int begun_before;  // a logic frame was running at the press
        int begin_tick, end_tick;  // a logic frame begun and ended after these ticks (-1: none)
        int want_release;  // tick at whose start the game sees the release
    } cases[] = {
        {"title, port read at once", 0, 0, 0, 0, -1, -1, 3},
        {"title, port read late", 0, 0, 6, 0, -1, -1, 7},
        {"title, port never read", 0, 0, -1, 0, -1, -1, 12},
        {"title, a logic frame instead", 0, 0, -1, 0, 1, 2, 3},
        {"level, whole frame after the press", 1, 0, 0, 0, 1, 2, 3},
        {"level, frame late", 1, 0, 0, 0, 4, 6, 7},
        {"level, only the frame already running", 1, 0, 0, 1, -1, 2, 12},
        {"level, port reads do not count", 1, 0, 0, 0, -1, -1, 12},
        {"title, held 5 ticks", 0, 5, 0, 0, -1, -1, 6},
        {"title, released after 2 ticks", 0, 2, 0, 0, -1, -1, 3},
    };
    // The stick values -20000 and -32768 are both past the 12000 dead zone. Space and pad A both
    // drive jump's entry 0x39.
    const tap_control keys[] = {
        {"key Q", TAP_KEY, SDL_SCANCODE_Q, 0x10, 0x10},
        {"key Space", TAP_KEY, SDL_SCANCODE_SPACE, 0x39, 0x39},
        {"pad A", TAP_PAD_BUTTON, SDL_CONTROLLER_BUTTON_A, 0x39, 0x39},
        {"pad d-pad down", TAP_PAD_BUTTON, SDL_CONTROLLER_BUTTON_DPAD_DOWN, 0x50, 0x50},
        {"stick left", TAP_STICK_X, -20000, 0x4B, 0x4B},
        {"stick up", TAP_STICK_Y, -32768, 0x48, 0x48},
    };
    for (const auto& k : keys) {
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << c.what << ", " << k.name);
            input_init(&cfg, 1);
            input_set_tap_hold(1);
            // A first tick, taken before any press or logic-frame flag, gives every case the same
            // starting point.
            input_tick(&cpu, c.in_level);
            // The logic frame started before the press does not count as seeing it. The level case
            // with only that frame running falls through to the 12-tick limit.
            if (c.begun_before) input_on_logic_frame(1);
            press_control(*this, k, 1);
            // In this test, reading the last scan code stands for the game reading port 60h. The
            // read at the press is what lets the title cases release at tick 3.
            if (c.read_tick == 0) {
                EXPECT_EQ(input_get_last_scancode(), k.code);
            }
            if (c.up_tick == 0) press_control(*this, k, 0);
            int released = -1;
            // Up to 14 ticks are run, past the 12-tick limit, so a tap that is never let go ends
            // with released still at -1.
            for (int t = 1; t <= 14 && released < 0; t++) {
                input_tick(&cpu, c.in_level);
                if (table(k.entry) == 0) {
                    released = t;
                    // The release the game sees carries the press code with bit 7 set, for example
                    // Q gives 0x90.
                    EXPECT_EQ(input_get_last_scancode(), k.code | 0x80);
                    break;
                }
                EXPECT_EQ(table(k.entry), 0x80);
                if (t == c.read_tick) {
                    EXPECT_EQ(input_get_last_scancode(), k.code);
                }
                // A frame beginning after tick 1 and ending after tick 2 still releases only at
                // tick 3, the three-tick minimum. A frame from 4 to 6 releases at 7.
                if (t == c.begin_tick) input_on_logic_frame(1);
                if (t == c.end_tick) input_on_logic_frame(0);
                if (t == c.up_tick) {
                    press_control(*this, k, 0);
                    // The host let go after this tick's check. When the entry clears at once, the
                    // control was held long enough, and the release counts from the next tick's
                    // start: held 5 ticks gives 6.
                    if (table(k.entry) == 0) released = t + 1;  // seen at the next tick's start
                }
            }
            EXPECT_EQ(released, c.want_release);
        }
    }
    input_set_tap_hold(0);
}

TEST_F(input_fixture, quick_tap_pressed_again_and_released_by_release_all)
{
    input_set_tap_hold(1);
    input_tick(&cpu, 0);
    key(SDL_SCANCODE_Q, 1);
    key(SDL_SCANCODE_Q, 0);
    input_tick(&cpu, 0);
    // A second press during the kept release counts as a new press, so last scan code 0x10 is
    // reported again.
    key(SDL_SCANCODE_Q, 1);  // pressed again while its release is kept: a new press
    EXPECT_EQ(input_get_last_scancode(), 0x10);
    // More ticks than the hold limit pass while the host really holds Q. The entry stays down
    // because the host holds it, not because a kept release is pending.
    for (int t = 0; t < KEY_HOLD_MAX_TICKS + 2; t++) input_tick(&cpu, 0);
    EXPECT_EQ(table(0x10), 0x80) << "the second press is still held by the host";
    // A press that outlasted the hold limit is released at once on key-up.
    key(SDL_SCANCODE_Q, 0);
    EXPECT_EQ(table(0x10), 0x00) << "held long enough: released at once";
    // Release-all forgets a kept release.
    key(SDL_SCANCODE_W, 1);
    key(SDL_SCANCODE_W, 0);
    // Release-all drops W's kept release. W's entry 0x11 stays clear through the later ticks,
    // while E's 0x12 stays held.
    input_release_all(&cpu);
    EXPECT_EQ(table(0x11), 0x00);
    key(SDL_SCANCODE_E, 1);
    for (int t = 0; t < KEY_HOLD_MAX_TICKS + 2; t++) input_tick(&cpu, 0);
    EXPECT_EQ(table(0x11), 0x00) << "nothing of W comes back";
    EXPECT_EQ(table(0x12), 0x80);
    // Off: releases go through at once.
    input_set_tap_hold(0);
    key(SDL_SCANCODE_R, 1);
    key(SDL_SCANCODE_R, 0);
    EXPECT_EQ(table(0x13), 0x00);
}

}  // namespace
