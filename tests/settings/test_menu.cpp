// Settings menu: navigation and wrap, value changes, slot rows, binding
// capture, controller auto-repeat, and the drawing in the OSD layer.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "settings/input.h"
#include "settings/menu.h"
#include "session/savestate.h"
#include "tests/common/png_write.h"
#include "video/osd.h"

namespace {

// Builds one key-down event for the menu's event handler; the memset leaves every field not set
// here at zero, and a nonzero repeat marks an auto-repeat, which the tests below show the menu
// ignores for tab changes, closing, capture and quick keys, but not for moving between rows.
SDL_Event key_event(SDL_Keycode sym, SDL_Scancode sc, int repeat = 0, uint16_t mod = 0)
{
    SDL_Event e;
    memset(&e, 0, sizeof e);
    e.type = SDL_KEYDOWN;
    e.key.state = SDL_PRESSED;
    // SDL keeps the repeat count in a byte; the tests only ever pass 0 (a fresh press) or 1 (a
    // repeat).
    e.key.repeat = (uint8_t)repeat;
    e.key.keysym.sym = sym;
    e.key.keysym.scancode = sc;
    e.key.keysym.mod = mod;
    return e;
}

struct menu_fixture : ::testing::Test {
    app_config cfg = {};
    guest_cpu cpu = {};
    std::vector<uint8_t> ram = std::vector<uint8_t>(GUEST_RAM_SIZE, 0);
    std::string dir;

    void SetUp() override
    {
        // For example, the test rows_wrap_within_each_tab runs in "menu_rows_wrap_within_each_tab"
        // inside the directory the binary was started from.
        dir = std::string("menu_") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
        // Removes what a previous run left behind; gtest test names are identifiers, so quoting
        // the name with single quotes is enough for the shell.
        ASSERT_EQ(system(("rm -rf '" + dir + "'").c_str()), 0);
        ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
        // From here on, relative paths such as "saves/slot_3.jks" and "test.ini" resolve inside
        // the test's own directory.
        ASSERT_EQ(chdir(dir.c_str()), 0);
        config_set_defaults(&cfg);
        cpu.ram = ram.data();
        // Set so that the quit tests can see the menu clear it to 0, while Resume leaves it at 1.
        cpu.running = 1;
        // A machine a save of which loads again: the game's code segment
        // and its stack.
        cpu.cs = ZX_CODE_SEGMENT;
        cpu.ss = 0x160E;
        cpu.esp = 0x0100;
        // The second argument asks for headless input: no controller is opened, yet rumble
        // requests are still counted by input_get_rumble_count, which the rumble toggle test
        // relies on.
        input_init(&cfg, 1);
        // Starts with no pending save or load request; tests call this again between cases to drop
        // requests they do not want carried out.
        savestate_init(0);
        osd_init();
        // Ties the menu to cfg and to "test.ini", relative to the test directory; the save-config
        // test loads that file back to check what was written.
        menu_init(&cfg, "test.ini");
        // A closed menu ignores events, so the menu is opened before every test.
        menu_open();
    }
    void TearDown() override
    {
        // Shuts the menu and input down before returning to the parent directory, so the next
        // test's SetUp builds its own directory beside this one and not inside it.
        menu_close();
        input_shutdown();
        ASSERT_EQ(chdir(".."), 0);
    }

    // Sends a single key-down straight to menu_handle_event without going through SDL's queue. The
    // scancode defaults to unknown for tests that only care about the keycode; the capture tests
    // pass the real scancode, because bindings are stored as scancodes.
    void press(SDL_Keycode sym, SDL_Scancode sc = SDL_SCANCODE_UNKNOWN, int repeat = 0, uint16_t mod = 0)
    {
        SDL_Event e = key_event(sym, sc, repeat, mod);
        menu_handle_event(&cpu, &e);
    }
    // Builds a controller button-down event with no device behind it (the zeroed event leaves the
    // controller id at 0), so that the binding capture and confirm paths can be driven without SDL
    // having a pad.
    void pad_button(int button)
    {
        SDL_Event e;
        memset(&e, 0, sizeof e);
        e.type = SDL_CONTROLLERBUTTONDOWN;
        e.cbutton.button = (uint8_t)button;
        e.cbutton.state = SDL_PRESSED;
        menu_handle_event(&cpu, &e);
    }
    // Copies the text a row would draw into a MENU_TEXT_MAX buffer; a row past the end of its tab
    // comes back as an empty string.
    std::string value(int tab, int row)
    {
        char buf[MENU_TEXT_MAX];
        menu_row_value(tab, row, buf, sizeof buf);
        return buf;
    }
    // Same as value, for the row's left-hand label; the active quick slot's label carries a
    // trailing " *".
    std::string label(int tab, int row)
    {
        char buf[MENU_TEXT_MAX];
        menu_row_label(tab, row, buf, sizeof buf);
        return buf;
    }
    // Writes level and health words into guest RAM, then saves the given slot at once through
    // savestate_save_now. A header saved this way reads as not in a level, and its summary starts
    // "MENU/MAP"; with in_level set the summary shows the level plus one and the health, for
    // example level 3, health 6 gives "LVL 04 HP 6".
    void save_slot_file(int slot, int in_level, uint16_t level, uint16_t health)
    {
        ram_wr16(ram.data(), SAVESTATE_LEVEL_LINEAR, level);
        ram_wr16(ram.data(), SAVESTATE_HEALTH_LINEAR, health);
        // An ASSERT inside a void helper only returns from the helper, so a failed save here shows
        // up as a failure while the calling test goes on.
        ASSERT_EQ(savestate_save_now(&cpu, 1, 1, slot, 1), 1);
        if (in_level) {
            // Mark the header in-level by hand (the scene says where the game is).
            FILE* f = nullptr;
            char path[SAVESTATE_PATH_MAX];
            // Asks the save-state code for the slot's file path instead of building it here; for
            // slot 2 that is the file the tests later stat as "saves/slot_2.jks".
            savestate_slot_path(slot, path, sizeof path);
            // Opened for update without truncation, so the saved body after the header stays as it
            // is.
            f = fopen(path, "r+b");
            ASSERT_NE(f, nullptr);
            // Read back, marked and written with the header's check word
            // made right again.
            uint8_t header[SAVESTATE_HEADER_SIZE];
            ASSERT_EQ(fread(header, 1, sizeof header, f), sizeof header);
            savestate_header h;
            // The header must parse as valid before it is edited, so that rewriting it keeps every
            // other field that was saved.
            ASSERT_EQ(savestate_parse_header(header, sizeof header, &h), SAVESTATE_HEADER_OK);
            h.in_level = 1;
            savestate_write_header(&h, header);
            // The C library needs a positioning call between a read and a write on an update
            // stream; this one also puts the write back over the header at offset 0.
            fseek(f, 0, SEEK_SET);
            fwrite(header, 1, sizeof header, f);
            fclose(f);
        }
    }
};

// ---- navigation ------------------------------------------------------------------------

TEST_F(menu_fixture, rows_wrap_within_each_tab)
{
    // Each case places the selection on a tab and row, sends one key and expects the new row on
    // the same tab. The cases show that W and S act like Up and Down, that Video has ten rows,
    // Audio five, Saves eight and Controls twelve (the last row wraps to 0 and 0 wraps to the
    // last), and that Game row 2 simply moves down to 3.
    struct row {
        int tab, from;
        SDL_Keycode key;
        int to;
    };
    const row rows[] = {
        {MENU_TAB_VIDEO, 0, SDLK_UP, 9},     {MENU_TAB_VIDEO, 9, SDLK_DOWN, 0}, {MENU_TAB_AUDIO, 4, SDLK_s, 0},
        {MENU_TAB_SAVES, 0, SDLK_w, 7},      {MENU_TAB_CONTROLS, 11, SDLK_DOWN, 0},
        {MENU_TAB_CONTROLS, 0, SDLK_UP, 11}, {MENU_TAB_GAME, 2, SDLK_DOWN, 3},
    };
    // menu_set_tab_row puts the selection in place directly, so each case starts on its own and
    // does not depend on the one before.
    for (const row& r : rows) {
        menu_set_tab_row(r.tab, r.from);
        press(r.key);
        EXPECT_EQ(menu_get_row(), r.to) << "tab " << r.tab << " row " << r.from;
        EXPECT_EQ(menu_get_tab(), r.tab);
    }
    // Up and down repeat with the key held.
    menu_set_tab_row(MENU_TAB_VIDEO, 3);
    // Auto-repeat events still move the selection: two repeated Downs take row 3 to row 5.
    press(SDLK_DOWN, SDL_SCANCODE_DOWN, 1);
    press(SDLK_DOWN, SDL_SCANCODE_DOWN, 1);
    EXPECT_EQ(menu_get_row(), 5);
}

// Tab moves to the next tab and resets the row to 0. Shift+Tab, with either Shift, E and Q step
// forward and back through the tabs, wrapping between Game and Video, and auto-repeat events never
// change the tab.
TEST_F(menu_fixture, tabs_wrap_and_reset_the_row)
{
    menu_set_tab_row(MENU_TAB_VIDEO, 4);
    press(SDLK_TAB);
    EXPECT_EQ(menu_get_tab(), MENU_TAB_AUDIO);
    EXPECT_EQ(menu_get_row(), 0);
    // Two backward steps from Audio, through Video and round to Game, show the backward wrap and
    // that both Shift keys count.
    press(SDLK_TAB, SDL_SCANCODE_TAB, 0, KMOD_LSHIFT);
    press(SDLK_TAB, SDL_SCANCODE_TAB, 0, KMOD_RSHIFT);
    EXPECT_EQ(menu_get_tab(), MENU_TAB_GAME);
    // E from Game wraps forward to Video, so Game is the last tab and Video the first.
    press(SDLK_e);
    EXPECT_EQ(menu_get_tab(), MENU_TAB_VIDEO);
    press(SDLK_q);
    EXPECT_EQ(menu_get_tab(), MENU_TAB_GAME);
    press(SDLK_q, SDL_SCANCODE_Q, 1);  // not on auto-repeat
    // A repeated Tab is ignored just like a repeated Q.
    press(SDLK_TAB, SDL_SCANCODE_TAB, 1);
    EXPECT_EQ(menu_get_tab(), MENU_TAB_GAME);
}

TEST_F(menu_fixture, tab_and_row_survive_closing)
{
    // Escape and F1 both close the menu; the tab and row are kept for the next opening, so
    // reopening lands on Controls row 10.
    menu_set_tab_row(MENU_TAB_CONTROLS, 10);
    press(SDLK_ESCAPE);
    EXPECT_FALSE(menu_is_open());
    menu_open();
    EXPECT_EQ(menu_get_tab(), MENU_TAB_CONTROLS);
    EXPECT_EQ(menu_get_row(), 10);
    press(SDLK_F1);
    EXPECT_FALSE(menu_is_open());
    // Closed: events are ignored.
    const int32_t f = cfg.filter;
    menu_set_tab_row(MENU_TAB_VIDEO, 0);
    press(SDLK_RIGHT);
    EXPECT_EQ(cfg.filter, f);
    menu_open();
    press(SDLK_ESCAPE, SDL_SCANCODE_ESCAPE, 1);  // a repeat does not close
    EXPECT_TRUE(menu_is_open());
    // menu_toggle flips the open state in both directions without any event.
    menu_toggle();
    EXPECT_FALSE(menu_is_open());
    menu_toggle();
    EXPECT_TRUE(menu_is_open());
}

// ---- values ------------------------------------------------------------------------------

TEST_F(menu_fixture, fps_limit_steps)
{
    // Each case sets the FPS limit, presses one key on Video row 7 and expects the next value. The
    // cases show the cycle Auto (0), 60, 120, 144, 240, wrapping at both ends. A value outside the
    // cycle, such as 90, steps like Auto: Right gives 60 and Left gives 240. Return steps forward
    // like Right, and A steps back like Left.
    struct row {
        int32_t from;
        SDL_Keycode key;
        int32_t to;
    };
    const row rows[] = {{0, SDLK_LEFT, 240},   {0, SDLK_RIGHT, 60},    {240, SDLK_RIGHT, 0}, {144, SDLK_LEFT, 120},
                        {90, SDLK_RIGHT, 60},  {90, SDLK_LEFT, 240},   {60, SDLK_RETURN, 120}, {120, SDLK_a, 60}};
    for (const row& r : rows) {
        menu_set_tab_row(MENU_TAB_VIDEO, 7);
        cfg.target_fps = r.from;
        // Cleared before each press, so the check below proves that every step marks the
        // configuration as changed.
        cfg.dirty = 0;
        press(r.key);
        EXPECT_EQ(cfg.target_fps, r.to) << r.from;
        EXPECT_EQ(cfg.dirty, 1);
    }
    // 0 is shown as "Auto" and any other limit as its number followed by FPS, both between arrows.
    cfg.target_fps = 0;
    EXPECT_EQ(value(MENU_TAB_VIDEO, 7), "< Auto >");
    cfg.target_fps = 144;
    EXPECT_EQ(value(MENU_TAB_VIDEO, 7), "< 144 FPS >");
}

// Audio row 0 combines two fields into three modes. Right cycles Remaster Stereo, Remaster Mono,
// Classic AdLib and back to Stereo, and Left goes the other way. Return on Classic gives Stereo,
// so activating steps forward like Right.
TEST_F(menu_fixture, audio_mode_order)
{
    struct mode {
        int32_t remaster, stereo;
    };
    // Classic is remaster 0; the last case shows that remaster 0 with opl_stereo 1 still counts as
    // Classic and moves on to Stereo.
    const mode stereo = {1, 1}, mono = {1, 0}, classic = {0, 0};
    struct row {
        mode from;
        SDL_Keycode key;
        mode to;
        const char* shown;
    };
    const row rows[] = {
        {classic, SDLK_RETURN, stereo, "< Remaster Stereo >"}, {stereo, SDLK_LEFT, classic, "< Classic AdLib >"},
        {stereo, SDLK_RIGHT, mono, "< Remaster Mono >"},      {mono, SDLK_RIGHT, classic, "< Classic AdLib >"},
        {mono, SDLK_LEFT, stereo, "< Remaster Stereo >"},
        {{0, 1}, SDLK_RIGHT, stereo, "< Remaster Stereo >"},  // classic whatever opl_stereo says
    };
    for (const row& r : rows) {
        menu_set_tab_row(MENU_TAB_AUDIO, 0);
        cfg.remaster_audio = r.from.remaster;
        cfg.opl_stereo = r.from.stereo;
        press(r.key);
        EXPECT_EQ(cfg.remaster_audio, r.to.remaster);
        EXPECT_EQ(cfg.opl_stereo, r.to.stereo);
        EXPECT_EQ(value(MENU_TAB_AUDIO, 0), r.shown);
    }
}

// Volumes move in steps of 5 and are held between 0 and 100: master 100 stays 100 on Right, 100
// gives 95 on Left, and effects volume 3 gives 0 on Left rather than going below zero. Only
// raising the master volume clears mute. Music starts from its default of 85, so one Right gives
// 90.
TEST_F(menu_fixture, volumes_and_mute)
{
    menu_set_tab_row(MENU_TAB_AUDIO, 2);
    cfg.master_vol = 100;
    cfg.mute = 1;
    cfg.dirty = 0;
    press(SDLK_RETURN);  // activate alone: nothing but dirty
    EXPECT_EQ(cfg.master_vol, 100);
    EXPECT_EQ(cfg.mute, 1);
    EXPECT_EQ(cfg.dirty, 1);
    press(SDLK_RIGHT);  // limited to 100, still clears mute
    EXPECT_EQ(cfg.master_vol, 100);
    EXPECT_EQ(cfg.mute, 0);
    cfg.mute = 1;
    press(SDLK_LEFT);
    EXPECT_EQ(cfg.master_vol, 95);
    EXPECT_EQ(cfg.mute, 1);  // lowering keeps mute
    EXPECT_EQ(value(MENU_TAB_AUDIO, 2), "< 95% >");
    menu_set_tab_row(MENU_TAB_AUDIO, 4);
    cfg.sfx_vol = 3;
    press(SDLK_LEFT);
    EXPECT_EQ(cfg.sfx_vol, 0);
    menu_set_tab_row(MENU_TAB_AUDIO, 3);
    cfg.mute = 1;
    press(SDLK_RIGHT);
    EXPECT_EQ(cfg.music_vol, 90);
    EXPECT_EQ(cfg.mute, 1);  // only the master volume unmutes
    menu_set_tab_row(MENU_TAB_AUDIO, 1);
    // Row 1 is the mute toggle; Space flips it, and its value reads "OFF" when sound is on and
    // "MUTED" when it is off.
    press(SDLK_SPACE);
    EXPECT_EQ(cfg.mute, 0);
    EXPECT_EQ(value(MENU_TAB_AUDIO, 1), "OFF");
    press(SDLK_SPACE);
    EXPECT_EQ(value(MENU_TAB_AUDIO, 1), "MUTED");
}

// One table drives rows of different fields through a pointer to member. Filter and aspect wrap
// over 0 to 3, widescreen wraps from 3 to 0, on/off rows flip on Return, Space, Left, Right or D,
// and run-ahead wraps over 0 to 2 in both directions.
TEST_F(menu_fixture, video_rows_cycle_and_toggle)
{
    struct row {
        int r;
        SDL_Keycode key;
        int32_t app_config::*field;
        int32_t from, to;
    };
    const row rows[] = {
        {0, SDLK_LEFT, &app_config::filter, 0, 3},     {0, SDLK_RIGHT, &app_config::filter, 3, 0},
        {1, SDLK_RIGHT, &app_config::widescreen, 3, 0}, {2, SDLK_LEFT, &app_config::aspect, 0, 3},
        {3, SDLK_RETURN, &app_config::integer_scale, 0, 1}, {4, SDLK_LEFT, &app_config::fullscreen, 1, 0},
        {5, SDLK_RIGHT, &app_config::vsync, 1, 0},     {6, SDLK_d, &app_config::interpolation, 0, 1},
        {8, SDLK_SPACE, &app_config::show_fps, 0, 1},  {9, SDLK_RIGHT, &app_config::runahead, 0, 1},
        {9, SDLK_RIGHT, &app_config::runahead, 2, 0},  {9, SDLK_LEFT, &app_config::runahead, 0, 2},
    };
    for (const row& r : rows) {
        menu_set_tab_row(MENU_TAB_VIDEO, r.r);
        // Writes the starting value into whichever field this case names before the key is
        // pressed.
        cfg.*r.field = r.from;
        press(r.key);
        EXPECT_EQ(cfg.*r.field, r.to) << "row " << r.r;
    }
    // Delete does nothing outside slot rows.
    cfg.filter = 1;
    // Video row 0 is not a slot row, so the Delete key must leave the filter at 1.
    menu_set_tab_row(MENU_TAB_VIDEO, 0);
    press(SDLK_DELETE);
    EXPECT_EQ(cfg.filter, 1);
}

// Checks the label and value text of a sample of rows straight after defaults. The rows give the
// layout the other tests use: slot n sits on Saves row n + 2, key actions are on Controls rows 0
// to 6, pad actions on rows 7 to 9, rumble on row 10 and reset on row 11.
TEST_F(menu_fixture, default_value_texts)
{
    config_set_defaults(&cfg);
    struct row {
        int tab, r;
        const char* label;
        const char* value;
    };
    const row rows[] = {
        {MENU_TAB_VIDEO, 0, "Video Filter", "< Sharp Bilinear >"}, {MENU_TAB_VIDEO, 1, "Widescreen", "< Off (4:3) >"},
        {MENU_TAB_VIDEO, 2, "Aspect Ratio", "< 4:3 Full >"},       {MENU_TAB_VIDEO, 3, "Integer Scale", "OFF"},
        {MENU_TAB_VIDEO, 5, "VSync", "ON"},                        {MENU_TAB_VIDEO, 6, "Smooth Interp", "ON (Smooth)"},
        {MENU_TAB_VIDEO, 8, "Show FPS HUD", "OFF"},                {MENU_TAB_VIDEO, 9, "Run-Ahead", "< 2 frames >"},
        {MENU_TAB_AUDIO, 0, "Audio Mode", "< Remaster Stereo >"},
        {MENU_TAB_AUDIO, 3, "Music Volume", "< 85% >"},            {MENU_TAB_SAVES, 0, "Active Quick Slot", "< Slot 1 >"},
        {MENU_TAB_SAVES, 1, "Quick Save (F5)", "[Save -> Slot 1]"}, {MENU_TAB_SAVES, 2, "Quick Load (F9)", "[Load <- Slot 1]"},
        {MENU_TAB_SAVES, 3, "Slot 1 *", "[EMPTY]"},                {MENU_TAB_SAVES, 7, "Slot 5", "[EMPTY]"},
        {MENU_TAB_CONTROLS, 0, "Key Left", "[Left]"},              {MENU_TAB_CONTROLS, 4, "Key Jump", "[Space]"},
        {MENU_TAB_CONTROLS, 7, "Pad Jump", "[A]"},                 {MENU_TAB_CONTROLS, 9, "Pad Pause", "[Back]"},
        {MENU_TAB_CONTROLS, 10, "Gamepad Rumble", "ON"},           {MENU_TAB_CONTROLS, 11, "Reset Controls", "[Restore Defaults]"},
        {MENU_TAB_GAME, 0, "Skip Intro Logos", "OFF"},             {MENU_TAB_GAME, 1, "Save Config Now", "[Saved]"},
        {MENU_TAB_GAME, 2, "Reset Video/Audio", "[Restore Defaults]"}, {MENU_TAB_GAME, 3, "Resume Game", "[Return]"},
        {MENU_TAB_GAME, 4, "Quit to Desktop", "[Exit]"},
    };
    for (const row& r : rows) {
        EXPECT_EQ(label(r.tab, r.r), r.label) << r.tab << "/" << r.r;
        EXPECT_EQ(value(r.tab, r.r), r.value) << r.tab << "/" << r.r;
    }
    // Once the configuration has unsaved changes, the Save Config row reads "[Unsaved *]" instead
    // of "[Saved]".
    cfg.dirty = 1;
    EXPECT_EQ(value(MENU_TAB_GAME, 1), "[Unsaved *]");
    cfg.runahead = 2;
    EXPECT_EQ(value(MENU_TAB_VIDEO, 9), "< 2 frames >");
    cfg.runahead = 0;
    EXPECT_EQ(value(MENU_TAB_VIDEO, 9), "< Off >");
    // Video's last row is 9, so row 10 yields empty text.
    EXPECT_EQ(label(MENU_TAB_VIDEO, 10), "");  // out of range
}

// ---- saves ------------------------------------------------------------------------------

TEST_F(menu_fixture, active_slot_wraps)
{
    // The active slot runs from 1 to 5 and wraps both ways; the " *" on the labels follows it from
    // Slot 1 to Slot 5.
    menu_set_tab_row(MENU_TAB_SAVES, 0);
    cfg.save_slot = 5;
    press(SDLK_RIGHT);
    EXPECT_EQ(cfg.save_slot, 1);
    press(SDLK_LEFT);
    EXPECT_EQ(cfg.save_slot, 5);
    EXPECT_EQ(label(MENU_TAB_SAVES, 7), "Slot 5 *");
    EXPECT_EQ(label(MENU_TAB_SAVES, 3), "Slot 1");
}

// Row 5 is slot 3 (slot n is on row n + 2). S only queues the save: the active slot stays 1 until
// the save has run and the menu's next frame has seen it.
TEST_F(menu_fixture, s_on_a_slot_row_saves_there)
{
    menu_set_tab_row(MENU_TAB_SAVES, 5);  // slot 3
    cfg.save_slot = 1;
    press(SDLK_s, SDL_SCANCODE_S);
    EXPECT_TRUE(menu_is_open()) << "a save from the SAVES tab stays in the tab";
    EXPECT_EQ(menu_get_tab(), MENU_TAB_SAVES);
    EXPECT_EQ(cfg.save_slot, 1) << "not active before the save is done";
    ASSERT_EQ(savestate_has_pending(), 1);
    uint16_t t = 1, f = 1;
    // Carries out the queued request as the game loop would, writing the slot file.
    savestate_process_pending(&cpu, &t, &f);
    struct stat st;
    EXPECT_EQ(stat("saves/slot_3.jks", &st), 0);
    // The menu's frame sees the finished save; only now does slot 3 become active and the
    // configuration get marked as changed.
    menu_on_frame();
    EXPECT_EQ(cfg.save_slot, 3);
    EXPECT_EQ(cfg.dirty, 1);
    // rfind with a start position of 0 is a starts-with check; the save helper's header is not in
    // a level, so the summary begins "MENU/MAP".
    EXPECT_EQ(value(MENU_TAB_SAVES, 5).rfind("MENU/MAP", 0), 0u) << "the slot's row shows the new save";
    // On "Quick Load (F9)" S moves down a row.
    menu_set_tab_row(MENU_TAB_SAVES, 2);
    press(SDLK_s, SDL_SCANCODE_S);
    EXPECT_TRUE(menu_is_open());
    EXPECT_EQ(menu_get_row(), 3);
    EXPECT_EQ(savestate_has_pending(), 0);
    // A repeated S on a slot row does nothing.
    press(SDLK_s, SDL_SCANCODE_S, 1);
    EXPECT_TRUE(menu_is_open());
    EXPECT_EQ(savestate_has_pending(), 0);
}

TEST_F(menu_fixture, slot_rows_load_delete_and_summaries)
{
    // Slot 2 is saved in a level (level 3, health 6) and slot 4 outside one; reopening the menu
    // rereads the summaries from the files.
    save_slot_file(2, 1, 3, 6);
    save_slot_file(4, 0, 0, 0);
    menu_close();
    menu_open();  // refreshes the summaries
    const time_t now = time(nullptr);
    struct tm lt;
    localtime_r(&now, &lt);
    char date[32];
    // Builds the expected date only up to the hour; the length check below then takes care of the
    // minutes, which are not compared digit by digit.
    snprintf(date, sizeof date, "%02d-%02d %02d:", lt.tm_mon + 1, lt.tm_mday, lt.tm_hour);
    const std::string s2 = value(MENU_TAB_SAVES, 4);
    EXPECT_EQ(s2.rfind(std::string("LVL 04 HP 6  ") + date, 0), 0u) << s2;
    // The summary must be exactly as long as the template, so level and minutes take two digits
    // each, while health takes as many as it needs.
    EXPECT_EQ(s2.size(), strlen("LVL 04 HP 6  mm-dd hh:mm"));
    EXPECT_EQ(value(MENU_TAB_SAVES, 6).rfind(std::string("MENU/MAP  ") + date, 0), 0u);
    EXPECT_EQ(value(MENU_TAB_SAVES, 3), "[EMPTY]");

    // Activate an empty slot: a toast, the menu stays, the active slot too.
    menu_set_tab_row(MENU_TAB_SAVES, 3);
    press(SDLK_RETURN);
    EXPECT_EQ(cfg.save_slot, 1);
    EXPECT_STREQ(menu_last_toast(), "Slot 1 Empty");
    EXPECT_TRUE(menu_is_open());
    EXPECT_EQ(savestate_has_pending(), 0);
    // Left alone does nothing on a slot row.
    press(SDLK_LEFT);
    EXPECT_TRUE(menu_is_open());
    EXPECT_EQ(savestate_has_pending(), 0);
    // Activate a saved one: load queued, menu closed.
    menu_set_tab_row(MENU_TAB_SAVES, 4);
    // Keypad Enter activates like Return. A queued load closes the menu, and slot 2 is already
    // active before the load has run.
    press(SDLK_KP_ENTER);
    EXPECT_FALSE(menu_is_open());
    EXPECT_EQ(cfg.save_slot, 2);
    EXPECT_EQ(savestate_has_pending(), 1);
    // Drops the queued load so that it never runs on this test's machine.
    savestate_init(0);

    // Delete asks first; Enter removes the file and refreshes the row; the
    // menu stays open.
    menu_open();
    menu_set_tab_row(MENU_TAB_SAVES, 4);
    // Backspace on a used slot only asks; the row keeps its summary until the question is
    // answered.
    press(SDLK_BACKSPACE);
    EXPECT_EQ(menu_get_confirm(nullptr), MENU_CONFIRM_DELETE);
    EXPECT_EQ(value(MENU_TAB_SAVES, 4).rfind("LVL 04", 0), 0u) << "nothing deleted before the answer";
    press(SDLK_RETURN);
    EXPECT_TRUE(menu_is_open());
    EXPECT_STREQ(menu_last_toast(), "Deleted Slot 2");
    EXPECT_EQ(value(MENU_TAB_SAVES, 4), "[EMPTY]");
    menu_init(&cfg, "test.ini");  // forget the toast
    menu_open();
    menu_set_tab_row(MENU_TAB_SAVES, 4);
    press(SDLK_DELETE);  // nothing left to delete: no toast
    EXPECT_STREQ(menu_last_toast(), "");
    // Quick Load of the (now empty) active slot.
    menu_set_tab_row(MENU_TAB_SAVES, 2);
    // Quick Load uses the active slot, which is slot 2 after the load above and empty since the
    // delete, so it answers with a toast.
    press(SDLK_RETURN);
    EXPECT_STREQ(menu_last_toast(), "Slot 2 Empty");
    EXPECT_TRUE(menu_is_open());
    // Quick Save queues the active slot and stays in the tab.
    menu_set_tab_row(MENU_TAB_SAVES, 1);
    // Quick Save queues a save of the active slot and keeps the selection on its row.
    press(SDLK_RETURN);
    EXPECT_TRUE(menu_is_open());
    EXPECT_EQ(menu_get_row(), 1);
    EXPECT_EQ(savestate_has_pending(), 1);
}

// A used slot is lost only after a yes: Right / S (overwrite) and Delete /
// Backspace ask once, Enter or A answers yes, any other key or button no.
TEST_F(menu_fixture, used_slot_asks_before_overwrite_and_delete)
{
    // The ways a pending question can be answered: three keys, a fourth key standing for any other
    // key, and three controller buttons.
    enum answer_by { KEY_ENTER, KEY_KP_ENTER, KEY_ESCAPE, KEY_OTHER, PAD_A, PAD_B, PAD_DOWN };
    struct row {
        SDL_Keycode trigger;
        SDL_Scancode sc;
        int question;
        answer_by by;
        bool yes;
    };
    // Right, S and D on a used slot ask to overwrite, while Delete and Backspace ask to delete.
    // Return, Keypad Enter and A count as yes; Escape, X, B and d-pad down count as no.
    const row rows[] = {
        {SDLK_RIGHT, SDL_SCANCODE_RIGHT, MENU_CONFIRM_OVERWRITE, KEY_ENTER, true},
        {SDLK_s, SDL_SCANCODE_S, MENU_CONFIRM_OVERWRITE, KEY_KP_ENTER, true},
        {SDLK_d, SDL_SCANCODE_D, MENU_CONFIRM_OVERWRITE, PAD_A, true},
        {SDLK_RIGHT, SDL_SCANCODE_RIGHT, MENU_CONFIRM_OVERWRITE, KEY_ESCAPE, false},
        {SDLK_s, SDL_SCANCODE_S, MENU_CONFIRM_OVERWRITE, KEY_OTHER, false},
        {SDLK_RIGHT, SDL_SCANCODE_RIGHT, MENU_CONFIRM_OVERWRITE, PAD_B, false},
        {SDLK_DELETE, SDL_SCANCODE_DELETE, MENU_CONFIRM_DELETE, KEY_ENTER, true},
        {SDLK_BACKSPACE, SDL_SCANCODE_BACKSPACE, MENU_CONFIRM_DELETE, PAD_A, true},
        {SDLK_DELETE, SDL_SCANCODE_DELETE, MENU_CONFIRM_DELETE, KEY_ESCAPE, false},
        {SDLK_BACKSPACE, SDL_SCANCODE_BACKSPACE, MENU_CONFIRM_DELETE, KEY_OTHER, false},
        {SDLK_DELETE, SDL_SCANCODE_DELETE, MENU_CONFIRM_DELETE, PAD_DOWN, false},
    };
    int n = 0;
    for (const row& r : rows) {
        SCOPED_TRACE(n++);
        // Each case starts over: an empty queue, slot 2 saved again, slot 1 active, nothing marked
        // as changed, and a re-initialised menu, so no earlier toast is left.
        savestate_init(0);
        save_slot_file(2, 1, 3, 6);
        cfg.save_slot = 1;
        cfg.dirty = 0;
        menu_init(&cfg, "test.ini");
        // A connected pad with nothing held, recorded at opening, so that setting A or B below
        // counts as a new press rather than one held since the menu opened.
        menu_pad_reading pad = {};
        pad.connected = 1;
        menu_open_with_pad(&pad);
        menu_set_tab_row(MENU_TAB_SAVES, 4);  // slot 2
        press(r.trigger, r.sc);
        int slot = 0;
        ASSERT_EQ(menu_get_confirm(&slot), r.question);
        EXPECT_EQ(slot, 2);
        const char* verb = r.question == MENU_CONFIRM_OVERWRITE ? "Overwrite" : "Delete";
        // While the question is pending, the footer shows it in place of the usual key help.
        EXPECT_EQ(std::string(menu_footer_text()), std::string(verb) + " slot 2? Enter/A: yes  Esc/B: no");
        // nothing has happened yet, and the key's auto-repeat is no answer
        press(r.trigger, r.sc, 1);
        EXPECT_EQ(menu_get_confirm(nullptr), r.question);
        EXPECT_EQ(savestate_has_pending(), 0);
        EXPECT_EQ(cfg.save_slot, 1);
        EXPECT_TRUE(menu_is_open());
        switch (r.by) {
        case KEY_ENTER: press(SDLK_RETURN, SDL_SCANCODE_RETURN); break;
        case KEY_KP_ENTER: press(SDLK_KP_ENTER, SDL_SCANCODE_KP_ENTER); break;
        case KEY_ESCAPE: press(SDLK_ESCAPE, SDL_SCANCODE_ESCAPE); break;
        case KEY_OTHER: press(SDLK_x, SDL_SCANCODE_X); break;
        // The third argument of menu_apply_pad is a time in milliseconds, as the auto-repeat test
        // shows; the pad here starts from the released state recorded when the menu opened.
        case PAD_A: pad.a = 1; menu_apply_pad(&cpu, &pad, 100); break;
        case PAD_B: pad.b = 1; menu_apply_pad(&cpu, &pad, 100); break;
        case PAD_DOWN: pad.dpad_down = 1; menu_apply_pad(&cpu, &pad, 100); break;
        }
        EXPECT_EQ(menu_get_confirm(nullptr), MENU_CONFIRM_NONE);
        struct stat st;
        // The slot file's presence shows whether a delete happened; after an overwrite the file
        // exists either way.
        const bool file = stat("saves/slot_2.jks", &st) == 0;
        if (r.question == MENU_CONFIRM_OVERWRITE) {
            EXPECT_TRUE(file);
            // A yes to overwrite only queues a save, and a no queues nothing; in both cases the
            // menu stays on the Saves tab.
            EXPECT_EQ(savestate_has_pending(), r.yes ? 1 : 0);
            EXPECT_TRUE(menu_is_open()) << "a yes saves and stays in the tab";
            if (r.yes) {
                uint16_t t = 1, f = 1;
                savestate_process_pending(&cpu, &t, &f);
                // Runs the save and lets the menu see it, which is what makes slot 2 active.
                menu_on_frame();
            }
            EXPECT_EQ(cfg.save_slot, r.yes ? 2 : 1);
        } else {
            // A yes to delete removes the file at once, with no queue, and the row then reads
            // "[EMPTY]".
            EXPECT_EQ(file, !r.yes);
            EXPECT_TRUE(menu_is_open());
            EXPECT_EQ(std::string(menu_last_toast()), r.yes ? "Deleted Slot 2" : "");
            EXPECT_EQ(value(MENU_TAB_SAVES, 4) == "[EMPTY]", r.yes);
        }
        // a no is only a no: the row, the tab and the menu stay as they were
        if (!r.yes) {
            EXPECT_EQ(menu_get_tab(), MENU_TAB_SAVES);
            EXPECT_EQ(menu_get_row(), 4);
            // The footer is back to the slot rows' key help, which starts "ENTER/A:Load".
            EXPECT_EQ(std::string(menu_footer_text()).rfind("ENTER/A:Load", 0), 0u);
        }
        menu_close();
    }
}

// Row 3 is slot 1, which is empty, so Right queues the save without a question. Row 6 is slot 4,
// which is used; Return loads it without a question and closes the menu.
TEST_F(menu_fixture, empty_slot_saves_at_once_and_loading_never_asks)
{
    savestate_init(0);
    save_slot_file(4, 0, 0, 0);
    menu_close();
    menu_open();
    menu_set_tab_row(MENU_TAB_SAVES, 3);  // slot 1, empty
    press(SDLK_RIGHT, SDL_SCANCODE_RIGHT);
    EXPECT_EQ(menu_get_confirm(nullptr), MENU_CONFIRM_NONE);
    EXPECT_TRUE(menu_is_open());
    EXPECT_EQ(savestate_has_pending(), 1);
    // Drops the queued save so that only the load's request is in the queue afterwards.
    savestate_init(0);
    menu_set_tab_row(MENU_TAB_SAVES, 6);  // slot 4, used: loading goes ahead
    press(SDLK_RETURN, SDL_SCANCODE_RETURN);
    EXPECT_EQ(menu_get_confirm(nullptr), MENU_CONFIRM_NONE);
    EXPECT_FALSE(menu_is_open());
    EXPECT_EQ(savestate_has_pending(), 1);
}

// The footer's "F5/F9:Quick": F5 saves into the active slot and the menu
// stays, F9 loads it (or says it is empty), Shift+F5 picks the next slot.
TEST_F(menu_fixture, quick_save_and_load_keys_work_in_the_menu)
{
    // Slot 3 is active and empty, so F9 only answers with a toast, even though the selection is on
    // the Audio tab.
    cfg.save_slot = 3;
    menu_set_tab_row(MENU_TAB_AUDIO, 0);
    press(SDLK_F9, SDL_SCANCODE_F9);
    EXPECT_TRUE(menu_is_open());
    EXPECT_STREQ(menu_last_toast(), "Slot 3 Empty");
    EXPECT_EQ(savestate_has_pending(), 0);
    press(SDLK_F5, SDL_SCANCODE_F5, 1);  // auto-repeat: nothing
    EXPECT_TRUE(menu_is_open());
    press(SDLK_F5, SDL_SCANCODE_F5);
    EXPECT_TRUE(menu_is_open());
    ASSERT_EQ(savestate_has_pending(), 1);
    // The arguments are passed by address to savestate_process_pending; these are the values this
    // test gives it.
    uint16_t t = 0x100, f = 0x100;
    savestate_process_pending(&cpu, &t, &f);
    struct stat st;
    EXPECT_EQ(stat("saves/slot_3.jks", &st), 0);
    // Lets the menu register the finished save, so slot 3 counts as used when F9 is pressed.
    menu_on_frame();
    press(SDLK_F9, SDL_SCANCODE_F9);
    EXPECT_FALSE(menu_is_open());
    ASSERT_EQ(savestate_has_pending(), 1);
    // Guest RAM was zero when the save was made, so writing 77 here and seeing it gone after the
    // load shows that the saved machine came back.
    ram_wr16(ram.data(), SAVESTATE_HEALTH_LINEAR, 77);
    savestate_process_pending(&cpu, &t, &f);
    EXPECT_NE(ram_rd16(ram.data(), SAVESTATE_HEALTH_LINEAR), 77) << "the saved machine came back";
    menu_open();
    // Shift+F5 advances the active slot from 3 to 4 and names it in a toast, without queueing a
    // save.
    press(SDLK_F5, SDL_SCANCODE_F5, 0, KMOD_LSHIFT);
    EXPECT_TRUE(menu_is_open());
    EXPECT_EQ(cfg.save_slot, 4);
    EXPECT_STREQ(menu_last_toast(), "Save Slot: 4");
    EXPECT_EQ(savestate_has_pending(), 0);
}

// ---- controls and game ----------------------------------------------------------------

TEST_F(menu_fixture, key_capture_with_reserved_f1_and_cancel)
{
    // Row 4 is Key Jump. Activating it starts a capture, and only that row shows the prompt; its
    // neighbour Key Fire still shows its binding. A refused F1 or a repeated key keeps the capture
    // waiting.
    menu_set_tab_row(MENU_TAB_CONTROLS, 4);
    press(SDLK_RETURN, SDL_SCANCODE_RETURN);
    ASSERT_TRUE(menu_is_capturing());
    EXPECT_EQ(value(MENU_TAB_CONTROLS, 4), "[PRESS KEY...]");
    EXPECT_EQ(value(MENU_TAB_CONTROLS, 5), "[Left Ctrl]");
    EXPECT_STREQ(menu_footer_text(), "PRESS ANY KEY TO BIND  (ESC = CANCEL)");
    press(SDLK_F1, SDL_SCANCODE_F1);
    EXPECT_STREQ(menu_last_toast(), "F1 Reserved for Menu");
    EXPECT_TRUE(menu_is_capturing());
    EXPECT_TRUE(menu_is_open());
    EXPECT_EQ(value(MENU_TAB_CONTROLS, 4), "[PRESS KEY...]");
    press(SDLK_k, SDL_SCANCODE_K, 1);  // a repeat does not count
    EXPECT_TRUE(menu_is_capturing());
    press(SDLK_k, SDL_SCANCODE_K);
    EXPECT_FALSE(menu_is_capturing());
    // Bindings are indexed by action and store the scancode of the key that was pressed, not its
    // keycode.
    EXPECT_EQ(cfg.key_bindings[ACTION_JUMP], SDL_SCANCODE_K);
    EXPECT_STREQ(menu_last_toast(), "Key Jump: K");
    EXPECT_EQ(value(MENU_TAB_CONTROLS, 4), "[K]");
    EXPECT_EQ(menu_get_row(), 4);  // the key that bound did not also move
    // Escape cancels and keeps the binding.
    press(SDLK_RETURN, SDL_SCANCODE_RETURN);
    // Escape ends the capture without binding it, so Escape itself cannot become a binding.
    press(SDLK_ESCAPE, SDL_SCANCODE_ESCAPE);
    EXPECT_FALSE(menu_is_capturing());
    EXPECT_TRUE(menu_is_open());
    EXPECT_EQ(cfg.key_bindings[ACTION_JUMP], SDL_SCANCODE_K);
    // Closing ends a capture.
    press(SDLK_RETURN, SDL_SCANCODE_RETURN);
    menu_close();
    menu_open();
    EXPECT_FALSE(menu_is_capturing());
}

// The hotkey filter takes these keys before the game would see them: the
// capture refuses each with a toast naming it and keeps waiting.
TEST_F(menu_fixture, key_capture_refuses_hotkeys)
{
    // Each entry is a key with the modifier it is sent with, and the toast expected when the
    // capture refuses it. Shift+F5, Ctrl+minus, Alt+Return and right Alt+W are refused, while
    // plain W and plain Return bind, as the steps after the loop show.
    struct {
        SDL_Keycode sym;
        SDL_Scancode sc;
        uint16_t mod;
        const char* toast;
    } refused[] = {
        {SDLK_F2, SDL_SCANCODE_F2, 0, "F2 Reserved for Hotkey"},
        {SDLK_F5, SDL_SCANCODE_F5, KMOD_LSHIFT, "F5 Reserved for Hotkey"},
        {SDLK_F9, SDL_SCANCODE_F9, 0, "F9 Reserved for Hotkey"},
        {SDLK_F11, SDL_SCANCODE_F11, 0, "F11 Reserved for Hotkey"},
        {SDLK_F12, SDL_SCANCODE_F12, 0, "F12 Reserved for Hotkey"},
        {SDLK_BACKSLASH, SDL_SCANCODE_BACKSLASH, 0, "\\ Reserved for Hotkey"},
        {SDLK_LEFTBRACKET, SDL_SCANCODE_LEFTBRACKET, 0, "[ Reserved for Hotkey"},
        {SDLK_RIGHTBRACKET, SDL_SCANCODE_RIGHTBRACKET, 0, "] Reserved for Hotkey"},
        {SDLK_MINUS, SDL_SCANCODE_MINUS, KMOD_LCTRL, "- Reserved for Hotkey"},
        {SDLK_EQUALS, SDL_SCANCODE_EQUALS, 0, "= Reserved for Hotkey"},
        {SDLK_RETURN, SDL_SCANCODE_RETURN, KMOD_LALT, "Return Reserved for Hotkey"},
        {SDLK_w, SDL_SCANCODE_W, KMOD_RALT, "W Reserved for Hotkey"},
    };
    // Row 5 is Key Fire, whose default binding is Left Ctrl.
    menu_set_tab_row(MENU_TAB_CONTROLS, 5);
    press(SDLK_RETURN, SDL_SCANCODE_RETURN);
    ASSERT_TRUE(menu_is_capturing());
    for (const auto& k : refused) {
        press(k.sym, k.sc, 0, k.mod);
        EXPECT_STREQ(menu_last_toast(), k.toast);
        EXPECT_TRUE(menu_is_capturing()) << k.toast;
        // No refused key may touch the binding; Key Fire stays on Left Ctrl throughout the loop.
        EXPECT_EQ(cfg.key_bindings[ACTION_FIRE], SDL_SCANCODE_LCTRL) << k.toast;
        EXPECT_EQ(value(MENU_TAB_CONTROLS, 5), "[PRESS KEY...]");
    }
    // Without Alt, Return and W are ordinary keys and bind.
    press(SDLK_w, SDL_SCANCODE_W);
    EXPECT_FALSE(menu_is_capturing());
    EXPECT_EQ(cfg.key_bindings[ACTION_FIRE], SDL_SCANCODE_W);
    EXPECT_STREQ(menu_last_toast(), "Key Fire: W");
    press(SDLK_RETURN, SDL_SCANCODE_RETURN);
    ASSERT_TRUE(menu_is_capturing());
    // Return pressed during a capture is bound as the key itself; it does not activate the row
    // again.
    press(SDLK_RETURN, SDL_SCANCODE_RETURN);
    EXPECT_FALSE(menu_is_capturing());
    EXPECT_EQ(cfg.key_bindings[ACTION_FIRE], SDL_SCANCODE_RETURN);
}

// A key or button another action holds is not taken silently: the menu asks
// "<key> is <action>: swap?"; a yes swaps the two bindings, a no keeps both.
TEST_F(menu_fixture, binding_held_by_another_action_asks_to_swap)
{
    // The ways of answering a swap question, with keys or with controller buttons.
    enum answer_by { ENTER, ESCAPE, OTHER_KEY, PAD_A, PAD_B };
    struct row {
        int menu_tab, menu_row;  // the row whose binding is captured
        bool pad;                // a controller button, else a key
        int code;                // what is pressed
        const char* question;    // "" when nothing else holds it
        answer_by by;
        bool yes;
    };
    // Cases: Key Fire offered Left, which Key Left holds; Key Left offered P, held by Key Pause;
    // Key Jump offered Backspace, held by the rewind key; the Game tab's rewind row offered Space,
    // held by Key Jump; Pad Fire offered A, held by Pad Jump; Pad Jump offered LB, held by Pad
    // Rewind. The last two cases ask nothing.
    const row rows[] = {
        {MENU_TAB_CONTROLS, 5, false, SDL_SCANCODE_LEFT, "Left is Key Left: swap? Enter/A: yes  Esc/B: no", ENTER, true},
        {MENU_TAB_CONTROLS, 5, false, SDL_SCANCODE_LEFT, "Left is Key Left: swap? Enter/A: yes  Esc/B: no", ESCAPE, false},
        {MENU_TAB_CONTROLS, 0, false, SDL_SCANCODE_P, "P is Key Pause: swap? Enter/A: yes  Esc/B: no", OTHER_KEY, false},
        {MENU_TAB_CONTROLS, 4, false, SDL_SCANCODE_BACKSPACE, "Backspace is Key Rewind: swap? Enter/A: yes  Esc/B: no",
         PAD_A, true},
        {MENU_TAB_GAME, MENU_GAME_ROW_REWIND_KEY, false, SDL_SCANCODE_SPACE,
         "Space is Key Jump: swap? Enter/A: yes  Esc/B: no", ENTER, true},
        {MENU_TAB_CONTROLS, 8, true, SDL_CONTROLLER_BUTTON_A, "A is Pad Jump: swap? Enter/A: yes  Esc/B: no", PAD_A, true},
        {MENU_TAB_CONTROLS, 7, true, SDL_CONTROLLER_BUTTON_LEFTSHOULDER,
         "LB is Pad Rewind: swap? Enter/A: yes  Esc/B: no", PAD_B, false},
        {MENU_TAB_CONTROLS, 5, false, SDL_SCANCODE_LCTRL, "", ENTER, true},  // its own key: bound again, no question
        {MENU_TAB_CONTROLS, 5, false, SDL_SCANCODE_Z, "", ENTER, true},      // a free key binds at once
    };
    int n = 0;
    for (const row& r : rows) {
        SCOPED_TRACE(n++);
        // Control defaults give every case the same starting bindings; the copy kept in before is
        // compared byte for byte later on.
        config_set_control_defaults(&cfg);
        const app_config before = cfg;
        // Reopening clears any capture or question from the previous case and records a pad with
        // nothing held, so that a later A or B counts as a new press.
        menu_close();
        menu_pad_reading pad = {};
        pad.connected = 1;
        menu_open_with_pad(&pad);
        menu_set_tab_row(r.menu_tab, r.menu_row);
        press(SDLK_RETURN, SDL_SCANCODE_RETURN);
        ASSERT_TRUE(menu_is_capturing());
        if (r.pad) {
            pad_button(r.code);
        } else {
            press(SDL_GetKeyFromScancode((SDL_Scancode)r.code), (SDL_Scancode)r.code);
        }
        EXPECT_FALSE(menu_is_capturing());
        // which binding the row holds, and which the other holder
        int32_t* mine = nullptr;
        // The row's own binding: the Game tab's row is the rewind key, pad rows start at Controls
        // row 7 (row 8 maps to pad binding 1), and key rows map one to one.
        if (r.menu_tab == MENU_TAB_GAME) mine = &cfg.key_rewind;
        else if (r.pad) mine = &cfg.pad_bindings[r.menu_row - 7];
        else mine = &cfg.key_bindings[r.menu_row];
        // Since nothing changes before the answer, this is still the binding the row had before
        // the capture; it is only used in the cases with a question.
        const int32_t old = *mine;
        int32_t* other = nullptr;
        // Finds the other holder of the pressed code among the key bindings and the rewind key
        // when a key was pressed, or among the pad bindings and pad rewind when a button was
        // pressed.
        for (int32_t* b : {&cfg.key_bindings[0], &cfg.key_bindings[1], &cfg.key_bindings[2], &cfg.key_bindings[3],
                           &cfg.key_bindings[4], &cfg.key_bindings[5], &cfg.key_bindings[6], &cfg.key_rewind})
            if (!r.pad && b != mine && *b == r.code) other = b;
        for (int32_t* b : {&cfg.pad_bindings[0], &cfg.pad_bindings[1], &cfg.pad_bindings[2], &cfg.pad_rewind})
            if (r.pad && b != mine && *b == r.code) other = b;
        // An empty question means no other action holds the code, so it must already be bound with
        // no confirm pending.
        if (r.question[0] == '\0') {
            EXPECT_EQ(other, nullptr);
            EXPECT_EQ(menu_get_confirm(nullptr), MENU_CONFIRM_NONE);
            EXPECT_EQ(*mine, r.code);
            continue;
        }
        ASSERT_NE(other, nullptr);
        ASSERT_EQ(menu_get_confirm(nullptr), MENU_CONFIRM_SWAP);
        EXPECT_STREQ(menu_footer_text(), r.question);
        // Byte comparison of the whole record, dirty flag included, so a change anywhere before
        // the answer would show up.
        EXPECT_EQ(memcmp(&cfg, &before, sizeof cfg), 0) << "nothing changes before the answer";
        switch (r.by) {
        case ENTER: press(SDLK_RETURN, SDL_SCANCODE_RETURN); break;
        case ESCAPE: press(SDLK_ESCAPE, SDL_SCANCODE_ESCAPE); break;
        case OTHER_KEY: press(SDLK_x, SDL_SCANCODE_X); break;
        case PAD_A: pad.a = 1; menu_apply_pad(&cpu, &pad, 100); break;
        case PAD_B: pad.b = 1; menu_apply_pad(&cpu, &pad, 100); break;
        }
        EXPECT_EQ(menu_get_confirm(nullptr), MENU_CONFIRM_NONE);
        EXPECT_TRUE(menu_is_open());
        if (r.yes) {
            EXPECT_EQ(*mine, r.code);
            // A yes gives the other action the row's old binding, so the two bindings trade
            // places.
            EXPECT_EQ(*other, old) << "the other action takes the old binding";
            EXPECT_EQ(cfg.dirty, 1);
        } else {
            EXPECT_EQ(memcmp(&cfg, &before, sizeof cfg), 0) << "a no keeps both bindings";
        }
        // never one code on two actions of a kind
        for (int a = 0; a < CONFIG_ACTION_COUNT; a++) {
            for (int b = a + 1; b < CONFIG_ACTION_COUNT; b++) EXPECT_NE(cfg.key_bindings[a], cfg.key_bindings[b]);
            EXPECT_NE(cfg.key_bindings[a], cfg.key_rewind);
        }
        for (int a = 0; a < CONFIG_PAD_ACTION_COUNT; a++) {
            for (int b = a + 1; b < CONFIG_PAD_ACTION_COUNT; b++) EXPECT_NE(cfg.pad_bindings[a], cfg.pad_bindings[b]);
            EXPECT_NE(cfg.pad_bindings[a], cfg.pad_rewind);
        }
    }
    // The swap's toast names both.
    config_set_control_defaults(&cfg);
    menu_set_tab_row(MENU_TAB_CONTROLS, 5);
    press(SDLK_RETURN, SDL_SCANCODE_RETURN);
    press(SDLK_LEFT, SDL_SCANCODE_LEFT);
    press(SDLK_RETURN, SDL_SCANCODE_RETURN);
    EXPECT_STREQ(menu_last_toast(), "Key Fire: Left, Key Left: Left Ctrl");
    EXPECT_EQ(value(MENU_TAB_CONTROLS, 0), "[Left Ctrl]");
    EXPECT_EQ(value(MENU_TAB_CONTROLS, 5), "[Left]");
}

// The active quick slot changes only by the slot selector or by a save or
// load that takes place: an empty slot, a refused request or a failed save
// leave it as it was.
TEST_F(menu_fixture, active_slot_changes_only_on_a_save_or_load_that_happens)
{
    // Setups: no saves, slot 2 used, slot 2 used with requests refused, or a plain file named
    // "saves" standing where the saves folder would go, so that writing a save fails.
    enum setup { NONE, SLOT2_USED, REFUSED, SAVES_BLOCKED };
    struct row {
        const char* what;
        setup set;
        int menu_row;
        SDL_Keycode key;
        int active_after;
        bool open_after;
    };
    // Each case names a row and key on the Saves tab, the active slot expected afterwards, and
    // whether the menu stays open. Row 0 is the slot selector, row 2 Quick Load, row 4 slot 2 and
    // row 5 slot 3.
    const row rows[] = {
        {"Enter on empty slot 2", NONE, 4, SDLK_RETURN, 1, true},
        {"Enter on used slot 2", SLOT2_USED, 4, SDLK_RETURN, 2, false},
        {"Enter on used slot 2, refused", REFUSED, 4, SDLK_RETURN, 1, true},
        {"Quick Load of empty slot 1", NONE, 2, SDLK_RETURN, 1, true},
        {"F9 on empty slot 1", NONE, 4, SDLK_F9, 1, true},
        {"Right on empty slot 3: saved", NONE, 5, SDLK_RIGHT, 3, true},
        {"Right on empty slot 3, refused", REFUSED, 5, SDLK_RIGHT, 1, true},
        {"Right on empty slot 3, the save fails", SAVES_BLOCKED, 5, SDLK_RIGHT, 1, true},
        {"Right on the slot selector", NONE, 0, SDLK_RIGHT, 2, true},
        {"Left on the slot selector", NONE, 0, SDLK_LEFT, 5, true},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        // Every case begins without a saves folder; the blocked case leaves a plain file of that
        // name, which the final rm -f removes.
        ASSERT_EQ(system("rm -rf saves"), 0);
        savestate_init(0);
        if (r.set == SLOT2_USED || r.set == REFUSED) save_slot_file(2, 1, 3, 6);
        if (r.set == SAVES_BLOCKED) {
            FILE* f = fopen("saves", "w");  // a file where the folder would be
            ASSERT_NE(f, nullptr);
            fclose(f);
        }
        // Sets a reason for refusing save and load requests, so the requests are turned down; it
        // is cleared with nullptr at the end of each case.
        if (r.set == REFUSED) savestate_set_refusal("Recording: no save states");
        cfg.save_slot = 1;
        cfg.dirty = 0;
        menu_close();
        menu_open();
        menu_set_tab_row(MENU_TAB_SAVES, r.menu_row);
        // An unknown scancode still works, since the menu acts on these keys by their keycode.
        press(r.key, SDL_SCANCODE_UNKNOWN);
        // the game's loop carries out what was asked; the open menu's next frame
        if (savestate_has_pending()) {
            uint16_t t = 1, f = 1;
            savestate_process_pending(&cpu, &t, &f);
        }
        menu_on_frame();
        EXPECT_EQ(cfg.save_slot, r.active_after);
        // dirty is set exactly when the active slot moved, so refused, empty or failed cases leave
        // the configuration unchanged.
        EXPECT_EQ(cfg.dirty, r.active_after != 1 ? 1 : 0);
        EXPECT_EQ(menu_is_open(), r.open_after);
        savestate_set_refusal(nullptr);
    }
    ASSERT_EQ(system("rm -f saves"), 0);
}

// Row 8 is Pad Fire. Space activates it like Return. During a pad capture keys other than Escape
// are ignored, Start is refused with a toast, and RB is bound to pad binding 1.
TEST_F(menu_fixture, pad_capture_with_reserved_start)
{
    menu_set_tab_row(MENU_TAB_CONTROLS, 8);
    press(SDLK_SPACE);
    ASSERT_TRUE(menu_is_capturing());
    EXPECT_EQ(value(MENU_TAB_CONTROLS, 8), "[PRESS PAD...]");
    EXPECT_STREQ(menu_footer_text(), "PRESS GAMEPAD BUTTON TO BIND  (ESC = CANCEL)");
    press(SDLK_k, SDL_SCANCODE_K);  // keys other than Escape are ignored
    pad_button(SDL_CONTROLLER_BUTTON_START);
    EXPECT_STREQ(menu_last_toast(), "Start Reserved for Menu");
    EXPECT_TRUE(menu_is_capturing());
    pad_button(SDL_CONTROLLER_BUTTON_RIGHTSHOULDER);
    EXPECT_FALSE(menu_is_capturing());
    EXPECT_EQ(cfg.pad_bindings[1], SDL_CONTROLLER_BUTTON_RIGHTSHOULDER);
    EXPECT_STREQ(menu_last_toast(), "Pad Fire: RB");
    EXPECT_EQ(value(MENU_TAB_CONTROLS, 8), "[RB]");
}

// Row 10 toggles rumble. Switching it off sends nothing, and switching it back on sends one test
// rumble, which headless input counts. Row 11 resets the controls on activation only, restoring
// Key Left to Left and pad binding 2 to Back.
TEST_F(menu_fixture, rumble_toggle_and_reset_controls)
{
    menu_set_tab_row(MENU_TAB_CONTROLS, 10);
    cfg.rumble = 1;
    press(SDLK_RIGHT);
    EXPECT_EQ(cfg.rumble, 0);
    EXPECT_EQ(input_get_rumble_count(), 0);
    press(SDLK_LEFT);  // back on: a test rumble
    EXPECT_EQ(cfg.rumble, 1);
    EXPECT_EQ(input_get_rumble_count(), 1);
    cfg.key_bindings[ACTION_LEFT] = SDL_SCANCODE_J;
    cfg.pad_bindings[2] = 9;
    cfg.rumble = 0;
    menu_set_tab_row(MENU_TAB_CONTROLS, 11);
    press(SDLK_LEFT);  // only activate resets
    EXPECT_EQ(cfg.key_bindings[ACTION_LEFT], SDL_SCANCODE_J);
    press(SDLK_RETURN);
    EXPECT_EQ(cfg.key_bindings[ACTION_LEFT], SDL_SCANCODE_LEFT);
    EXPECT_EQ(cfg.pad_bindings[2], SDL_CONTROLLER_BUTTON_BACK);
    EXPECT_STREQ(menu_last_toast(), "Controls Reset");
}

// Row 2 of the Game tab restores the defaults for filter, aspect, volumes, mute, widescreen, FPS
// limit, audio mode and scale. Fullscreen, renderer, intro skip, active slot, rumble and bindings
// keep the values set here.
TEST_F(menu_fixture, reset_video_audio_keeps_the_rest)
{
    cfg.fullscreen = 1;
    cfg.use_opengl = 0;
    cfg.skip_intro = 1;
    cfg.save_slot = 4;
    cfg.rumble = 0;
    cfg.key_bindings[ACTION_FIRE] = SDL_SCANCODE_Z;
    cfg.filter = 0;
    cfg.aspect = 3;
    cfg.master_vol = 10;
    cfg.mute = 1;
    cfg.widescreen = 2;
    cfg.target_fps = 144;
    cfg.remaster_audio = 0;
    cfg.scale = 7;
    menu_set_tab_row(MENU_TAB_GAME, 2);
    press(SDLK_RETURN);
    // A freshly defaulted record that the reset fields are compared against.
    app_config d;
    config_set_defaults(&d);
    EXPECT_EQ(cfg.fullscreen, 1);
    EXPECT_EQ(cfg.use_opengl, 0);
    EXPECT_EQ(cfg.skip_intro, 1);
    EXPECT_EQ(cfg.save_slot, 4);
    EXPECT_EQ(cfg.rumble, 0);
    EXPECT_EQ(cfg.key_bindings[ACTION_FIRE], SDL_SCANCODE_Z);
    EXPECT_EQ(cfg.filter, d.filter);
    EXPECT_EQ(cfg.aspect, d.aspect);
    EXPECT_EQ(cfg.master_vol, d.master_vol);
    EXPECT_EQ(cfg.mute, d.mute);
    EXPECT_EQ(cfg.widescreen, d.widescreen);
    EXPECT_EQ(cfg.target_fps, d.target_fps);
    EXPECT_EQ(cfg.remaster_audio, d.remaster_audio);
    EXPECT_EQ(cfg.scale, d.scale);
    EXPECT_EQ(cfg.dirty, 1);
    EXPECT_STREQ(menu_last_toast(), "Video & Audio Reset");
}

// The menu is pointed at each bad path in turn, and one Return on Game row 1 must give a toast
// naming the reason, write exactly one line to stderr and leave dirty set.
TEST_F(menu_fixture, save_config_names_why_the_file_was_left_alone)
{
    // A read-only file and an over-long path: each refused with its reason,
    // the file untouched, no stray shorter name made, dirty kept.
    FILE* f = fopen("ro.ini", "w");
    ASSERT_NE(f, nullptr);
    fputs("[video]\nscale = 2\n", f);
    fclose(f);
    ASSERT_EQ(chmod("ro.ini", 0444), 0);
    // A path 40 characters longer than MENU_PATH_MAX, plus ".ini"; menu_init accepts it, and only
    // the save reports it as too long.
    const std::string long_path = std::string(MENU_PATH_MAX + 40, 'j') + ".ini";
    struct {
        std::string path;
        const char* toast;
    } cases[] = {
        {"ro.ini", "Config Save Failed: Read-Only"},
        {long_path, "Config Save Failed: Path Too Long"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.toast);
        menu_init(&cfg, c.path.c_str());
        menu_open();
        menu_set_tab_row(MENU_TAB_GAME, 1);
        cfg.dirty = 1;
        // Collects stderr for the one save attempt, so the count of newlines below is the number
        // of messages it wrote.
        testing::internal::CaptureStderr();
        press(SDLK_RETURN);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_STREQ(menu_last_toast(), c.toast);
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        EXPECT_EQ(cfg.dirty, 1);
    }
    FILE* back = fopen("ro.ini", "r");
    ASSERT_NE(back, nullptr);
    char text[64] = {};
    // The read-only file still holds its original 18 bytes.
    EXPECT_EQ(fread(text, 1, sizeof text - 1, back), strlen("[video]\nscale = 2\n"));
    fclose(back);
    // Nothing else appeared in the folder (the test's own files only).
    FILE* ls = popen("ls -A", "r");
    ASSERT_NE(ls, nullptr);
    char listing[256] = {};
    EXPECT_GT(fread(listing, 1, sizeof listing - 1, ls), 0u);
    pclose(ls);
    EXPECT_STREQ(listing, "ro.ini\n");
}

// A save that works writes test.ini, clears dirty and shows "Config Saved"; loading the file into
// a defaulted record brings skip_intro back as 1.
TEST_F(menu_fixture, save_config_resume_and_quit)
{
    cfg.dirty = 1;
    cfg.skip_intro = 1;
    menu_set_tab_row(MENU_TAB_GAME, 1);
    press(SDLK_RETURN);
    EXPECT_STREQ(menu_last_toast(), "Config Saved");
    EXPECT_EQ(cfg.dirty, 0);
    app_config back;
    config_set_defaults(&back);
    ASSERT_EQ(config_load(&back, "test.ini"), 1);
    EXPECT_EQ(back.skip_intro, 1);
    // A path that cannot be written.
    menu_init(&cfg, "no_such_dir/test.ini");
    menu_open();
    menu_set_tab_row(MENU_TAB_GAME, 1);
    cfg.dirty = 1;
    press(SDLK_RETURN);
    EXPECT_STREQ(menu_last_toast(), "Config Save Failed");
    EXPECT_EQ(cfg.dirty, 1);
    // Skip intro toggles on left, right or activate.
    menu_set_tab_row(MENU_TAB_GAME, 0);
    // Skip intro starts at 1 here, so Left turns it off.
    press(SDLK_LEFT);
    EXPECT_EQ(cfg.skip_intro, 0);
    // Resume closes; the game keeps running.
    menu_set_tab_row(MENU_TAB_GAME, 3);
    press(SDLK_RETURN);
    EXPECT_FALSE(menu_is_open());
    EXPECT_EQ(cpu.running, 1);
    // Quit asks first: a no keeps the run and the menu, a yes ends the run
    // even from inside the menu loop.
    menu_open();
    menu_set_tab_row(MENU_TAB_GAME, 4);
    press(SDLK_RIGHT);  // not activate: nothing
    EXPECT_TRUE(menu_is_open());
    EXPECT_EQ(menu_get_confirm(nullptr), MENU_CONFIRM_NONE);
    press(SDLK_RETURN);
    EXPECT_EQ(menu_get_confirm(nullptr), MENU_CONFIRM_QUIT);
    EXPECT_STREQ(menu_footer_text(), "Quit to desktop? Enter/A: yes  Esc/B: no");
    EXPECT_TRUE(menu_is_open());
    EXPECT_EQ(cpu.running, 1);
    press(SDLK_ESCAPE, SDL_SCANCODE_ESCAPE);
    EXPECT_EQ(menu_get_confirm(nullptr), MENU_CONFIRM_NONE);
    EXPECT_TRUE(menu_is_open()) << "Escape answers the question only";
    EXPECT_EQ(cpu.running, 1);
    // The first Return asks again and the second answers yes: the run ends and the menu closes.
    press(SDLK_RETURN);
    press(SDLK_RETURN);
    EXPECT_FALSE(menu_is_open());
    EXPECT_EQ(cpu.running, 0);
    // With the controller: A says yes.
    cpu.running = 1;
    // With the pad, A asks at 100 ms. It must be let go (120 ms) and pressed again (140 ms) before
    // it counts as yes, so the press that opened the question cannot also answer it.
    menu_pad_reading pad = {};
    pad.connected = 1;
    menu_open_with_pad(&pad);
    menu_set_tab_row(MENU_TAB_GAME, 4);
    pad.a = 1;
    menu_apply_pad(&cpu, &pad, 100);
    EXPECT_EQ(menu_get_confirm(nullptr), MENU_CONFIRM_QUIT);
    pad.a = 0;
    menu_apply_pad(&cpu, &pad, 120);
    pad.a = 1;
    menu_apply_pad(&cpu, &pad, 140);
    EXPECT_EQ(cpu.running, 0);
    EXPECT_FALSE(menu_is_open());
}

// Runs without the fixture. With no record and an empty path the menu starts closed on tab 0, row
// 0, and still produces the default filter text.
TEST(menu_init_defaults, null_record_and_empty_path)
{
    menu_init(nullptr, "");
    EXPECT_FALSE(menu_is_open());
    EXPECT_EQ(menu_get_tab(), 0);
    EXPECT_EQ(menu_get_row(), 0);
    char v[MENU_TEXT_MAX];
    menu_row_value(MENU_TAB_VIDEO, 0, v, sizeof v);
    EXPECT_STREQ(v, "< Sharp Bilinear >");
    // menu_consume_dirty returns 1 once after the menu opens and then 0 until something changes
    // again.
    EXPECT_EQ(menu_consume_dirty(), 0);
    menu_open();
    EXPECT_EQ(menu_consume_dirty(), 1);
    EXPECT_EQ(menu_consume_dirty(), 0);
    menu_close();
}

// ---- controller ------------------------------------------------------------------------

TEST_F(menu_fixture, dpad_auto_repeat)
{
    // A first reading with nothing held at 1000 ms sets the starting state; from then on the d-pad
    // is held down.
    menu_set_tab_row(MENU_TAB_CONTROLS, 0);
    menu_pad_reading pad = {};
    pad.connected = 1;
    menu_apply_pad(&cpu, &pad, 1000);
    pad.dpad_down = 1;
    struct step {
        uint64_t t;
        int row;
    };
    // Held from t = 1000: once at once, next at +260, then every 90 ms.
    const step steps[] = {{1000, 1}, {1100, 1}, {1259, 1}, {1260, 2}, {1300, 2}, {1349, 2},
                          {1350, 3}, {1439, 3}, {1440, 4}, {1600, 5}, {1689, 5}, {1690, 6}};
    // The row moves at once at 1000, again at 1260 (260 ms later) and then every 90 ms after the
    // last move, with no catching up: the call at 1600 moves once, and the next move is due at
    // 1690, not 1620, which 1689 and 1690 confirm.
    for (const step& s : steps) {
        menu_apply_pad(&cpu, &pad, s.t);
        EXPECT_EQ(menu_get_row(), s.row) << "t=" << s.t;
    }
    // Released and pressed again: fires at once.
    pad.dpad_down = 0;
    // One reading with the d-pad up resets the repeat, so the press at 1701 moves at once, to row
    // 7.
    menu_apply_pad(&cpu, &pad, 1700);
    pad.dpad_down = 1;
    menu_apply_pad(&cpu, &pad, 1701);
    EXPECT_EQ(menu_get_row(), 7);
    // The stick past 14000 counts as a direction; 14000 does not.
    pad = {};
    pad.connected = 1;
    pad.axis_y = -14000;
    menu_apply_pad(&cpu, &pad, 2000);
    EXPECT_EQ(menu_get_row(), 7);
    pad.axis_y = -14001;
    menu_apply_pad(&cpu, &pad, 2001);
    EXPECT_EQ(menu_get_row(), 6);
    // Tick counter wrap: the signed difference still schedules correctly.
    menu_set_tab_row(MENU_TAB_CONTROLS, 0);
    pad = {};
    pad.connected = 1;
    menu_apply_pad(&cpu, &pad, UINT64_MAX - 100);
    pad.dpad_down = 1;
    menu_apply_pad(&cpu, &pad, UINT64_MAX - 100);
    menu_apply_pad(&cpu, &pad, UINT64_MAX - 100 + 259);
    EXPECT_EQ(menu_get_row(), 1);
    menu_apply_pad(&cpu, &pad, UINT64_MAX - 100 + 260);
    EXPECT_EQ(menu_get_row(), 2);
}

// The menu is closed, then opened with A and Start held. Neither counts as a new press until it
// has been released, so integer scale on Video row 3 turns on only at the press at 120 ms.
TEST_F(menu_fixture, buttons_open_close_and_change_tabs)
{
    // Opening with A held does not activate the first row.
    menu_close();
    menu_set_tab_row(MENU_TAB_VIDEO, 3);
    cfg.integer_scale = 0;
    menu_pad_reading pad = {};
    pad.connected = 1;
    pad.a = 1;
    pad.start = 1;
    menu_open_with_pad(&pad);
    menu_apply_pad(&cpu, &pad, 100);
    EXPECT_EQ(cfg.integer_scale, 0);
    EXPECT_TRUE(menu_is_open());  // Start held since opening: not a new press
    pad.a = 0;
    menu_apply_pad(&cpu, &pad, 110);
    pad.a = 1;
    menu_apply_pad(&cpu, &pad, 120);
    EXPECT_EQ(cfg.integer_scale, 1);
    // Shoulders change tab, left first.
    pad = {};
    // RB moves to the next tab and LB to the previous one; a shoulder held over two readings moves
    // only once.
    pad.connected = 1;
    pad.rb = 1;
    menu_apply_pad(&cpu, &pad, 130);
    EXPECT_EQ(menu_get_tab(), MENU_TAB_AUDIO);
    menu_apply_pad(&cpu, &pad, 140);  // held: once only
    EXPECT_EQ(menu_get_tab(), MENU_TAB_AUDIO);
    pad.rb = 0;
    pad.lb = 1;
    menu_apply_pad(&cpu, &pad, 150);
    EXPECT_EQ(menu_get_tab(), MENU_TAB_VIDEO);
    // B closes.
    pad = {};
    pad.connected = 1;
    pad.b = 1;
    menu_apply_pad(&cpu, &pad, 160);
    EXPECT_FALSE(menu_is_open());
    // Start closes.
    pad.b = 0;
    // Opened with Start up, so Start pressed at 170 is a new press and closes the menu.
    menu_open_with_pad(&pad);
    pad.start = 1;
    menu_apply_pad(&cpu, &pad, 170);
    EXPECT_FALSE(menu_is_open());
    // No controller: nothing happens.
    menu_open_with_pad(nullptr);
    pad.connected = 0;
    pad.b = 1;
    menu_apply_pad(&cpu, &pad, 180);
    EXPECT_TRUE(menu_is_open());
}

// ---- drawing -----------------------------------------------------------------------------

struct layer {
    // Points into the OSD layer's pixels, stored row by row with OSD_W pixels to a row; the
    // drawing tests take alpha from the top 8 bits of each pixel.
    const uint32_t* px;
    uint32_t at(int x, int y) const { return px[y * OSD_W + x]; }
};

// Expected colours are packed with the OSD's own osd_rgba, so they compare equal to the layer's
// pixels.
uint32_t rgba(uint32_t r, uint32_t g, uint32_t b, uint32_t a) { return osd_rgba(r, g, b, a); }

// Saves the OSD layer as a PNG for people to look at. Each pixel's fourth byte is taken as alpha
// and blended over 16-pixel checker squares of grey 90 and 150. For example, a channel of 4 at
// alpha 145 over 150 gives (4·145 + 150·110) / 255 = 66.
void write_layer_png(const char* name)
{
    int w = 0, h = 0;
    const uint32_t* px = osd_get_pixels(&w, &h);
    std::vector<uint8_t> bytes((size_t)w * h * 4);
    memcpy(bytes.data(), px, bytes.size());
    // Composite over a grey checkerboard so that alpha shows in the artefact.
    for (int y = 0; y < h; y++) {
        for (int x = 0; x < w; x++) {
            uint8_t* p = &bytes[((size_t)y * w + x) * 4];
            const int bg = ((x / 16 + y / 16) & 1) ? 90 : 150;
            for (int c = 0; c < 3; c++) p[c] = (uint8_t)((p[c] * p[3] + bg * (255 - p[3])) / 255);
            p[3] = 255;
        }
    }
    // The tests call this from the parent directory, so the images outlive the next run's removal
    // of the test directory.
    png_write_rgba(name, bytes.data(), (uint32_t)w, (uint32_t)h);
}

// Draws the Video tab with row 2 selected and checks pixels at fixed places: a translucent dimmer
// around the panel, a one-pixel frame running from (36,18) to (603,341), then the bars, tabs,
// selected row and text colours.
TEST_F(menu_fixture, drawing_landmarks)
{
    menu_set_tab_row(MENU_TAB_VIDEO, 2);
    osd_update(0.016, 60, 0, "Sharp Bilinear", "4:3 Full", 0, 1);
    ASSERT_TRUE(osd_is_visible());
    // Leaves the test directory while the PNG is written, then comes back before the pixel checks.
    ASSERT_EQ(chdir(".."), 0);
    write_layer_png("menu_video_tab.png");
    ASSERT_EQ(chdir(dir.c_str()), 0);
    layer l = {osd_get_pixels(nullptr, nullptr)};
    // Dimmer outside the panel, panel frame and fill.
    EXPECT_EQ(l.at(5, 5), rgba(4, 6, 12, 145));
    EXPECT_EQ(l.at(639, 359), rgba(4, 6, 12, 145));
    EXPECT_EQ(l.at(36, 18), rgba(225, 45, 45, 255));
    EXPECT_EQ(l.at(36 + 567, 18 + 323), rgba(225, 45, 45, 255));
    EXPECT_EQ(l.at(36, 200), rgba(225, 45, 45, 255));
    EXPECT_EQ(l.at(37, 200), rgba(12, 16, 28, 255));
    // Just outside the frame the dimmer shows, and just inside it the opaque panel fill starts.
    EXPECT_EQ(l.at(35, 200), rgba(4, 6, 12, 145));
    // Title bar and footer bar.
    EXPECT_EQ(l.at(40, 21), rgba(24, 28, 46, 255));
    EXPECT_EQ(l.at(40, 339), rgba(20, 24, 38, 255));
    // Current tab (VIDEO) and another tab.
    EXPECT_EQ(l.at(47, 50), rgba(255, 220, 96, 255));
    EXPECT_EQ(l.at(49, 52), rgba(210, 40, 45, 255));
    EXPECT_EQ(l.at(157, 50), rgba(70, 82, 110, 255));
    EXPECT_EQ(l.at(159, 52), rgba(22, 28, 44, 255));
    // Selected row 2 at y = 80 + 2 * 22: frame, fill, accent.
    const int y = 80 + 2 * 22;
    // The selection box on the ten-row pitch of 22 is 544 by 20 pixels, framed from (48,y) to
    // (591,y+19).
    EXPECT_EQ(l.at(48, y), rgba(235, 70, 70, 255));
    EXPECT_EQ(l.at(48 + 543, y + 19), rgba(235, 70, 70, 255));
    EXPECT_EQ(l.at(56, y + 1), rgba(58, 26, 38, 255));
    // A yellow accent four pixels wide (x 50 to 53) runs from y+2 to y+17; one row lower is fill
    // again.
    EXPECT_EQ(l.at(50, y + 2), rgba(255, 220, 80, 255));
    EXPECT_EQ(l.at(53, y + 17), rgba(255, 220, 80, 255));
    EXPECT_EQ(l.at(50, y + 18), rgba(58, 26, 38, 255));
    // Unselected rows have no box.
    EXPECT_EQ(l.at(48, 80), rgba(12, 16, 28, 255));
    // Nothing on the panel lets the game through: every pixel from its
    // frame inwards is opaque.
    int see_through = 0;
    // Counts every panel pixel whose alpha is not 255; the panel must hide the game completely.
    for (int yy = MENU_PANEL_Y; yy < MENU_PANEL_Y + MENU_PANEL_H; yy++)
        for (int xx = MENU_PANEL_X; xx < MENU_PANEL_X + MENU_PANEL_W; xx++) see_through += (l.at(xx, yy) >> 24) != 255;
    EXPECT_EQ(see_through, 0);
    // Label and value colours on the selected row and on row 0; the values
    // end at x = 582 (the last column of "< 4:3 Full >" is x 581).
    auto has_colour = [&](int x0, int x1, int y0, int y1, uint32_t c) {
        for (int yy = y0; yy < y1; yy++)
            for (int xx = x0; xx < x1; xx++)
                if (l.at(xx, yy) == c) return true;
        return false;
    };
    EXPECT_TRUE(has_colour(60, 160, y + 6, y + 14, rgba(255, 232, 120, 255)));
    EXPECT_TRUE(has_colour(60, 160, 86, 94, rgba(224, 230, 242, 255)));
    const int value_len = (int)strlen("< 4:3 Full >");
    // Values are right-aligned at 8 pixels per glyph: "< 4:3 Full >" has 12 glyphs, so it starts
    // at 582 − 96 = 486, and nothing white may appear from 582 on.
    EXPECT_TRUE(has_colour(582 - 8 * value_len, 582, y + 6, y + 14, rgba(255, 255, 255, 255)));
    EXPECT_FALSE(has_colour(582, 592, y + 6, y + 14, rgba(255, 255, 255, 255)));
    EXPECT_TRUE(has_colour(582 - 8 * (int)strlen("< Sharp Bilinear >"), 582, 86, 94, rgba(155, 205, 255, 255)));
    // The ">" of the value on row 0 sits in the last glyph cell, 574..581.
    EXPECT_TRUE(has_colour(574, 582, 86, 94, rgba(155, 205, 255, 255)));
    // Title text.
    EXPECT_TRUE(has_colour(50, 300, 28, 36, rgba(255, 224, 96, 255)));

    // A 12-row tab uses a pitch of 18; a binding capture changes the footer.
    menu_set_tab_row(MENU_TAB_CONTROLS, 11);
    // The Controls tab has 12 rows, so the pitch is 18: row 11 sits at y = 278, its box is 16
    // pixels high and the accent reaches y+13.
    osd_update(0.016, 60, 0, "Sharp Bilinear", "4:3 Full", 0, 1);
    ASSERT_EQ(chdir(".."), 0);
    write_layer_png("menu_controls_tab.png");
    ASSERT_EQ(chdir(dir.c_str()), 0);
    l.px = osd_get_pixels(nullptr, nullptr);
    EXPECT_EQ(l.at(48, 80 + 11 * 18), rgba(235, 70, 70, 255));
    EXPECT_EQ(l.at(48, 80 + 11 * 18 + 15), rgba(235, 70, 70, 255));
    EXPECT_EQ(l.at(50, 80 + 11 * 18 + 2 + 11), rgba(255, 220, 80, 255));
    // The tabs are 110 pixels apart (49, 159, 269, 379), so x 379 lies in tab 3.
    EXPECT_EQ(l.at(379, 52), rgba(210, 40, 45, 255));  // tab 3 is current
    EXPECT_EQ(l.at(269, 52), rgba(22, 28, 44, 255));   // tab 2 is not

    // SAVES with one slot saved: its summary is right-aligned like any value.
    save_slot_file(3, 1, 8, 12);
    // Slot 3 is saved in a level at level 8 and health 12, so its summary reads "LVL 09 HP 12"
    // plus the date, on row 5 at y = 190 after the menu is reopened.
    menu_set_tab_row(MENU_TAB_SAVES, 0);
    menu_close();
    menu_open();
    osd_update(0.016, 60, 0, "Sharp Bilinear", "4:3 Full", 0, 1);
    ASSERT_EQ(chdir(".."), 0);
    write_layer_png("menu_saves_tab.png");
    ASSERT_EQ(chdir(dir.c_str()), 0);
    l.px = osd_get_pixels(nullptr, nullptr);
    const int slot3_y = 80 + 5 * 22;
    const int len = (int)value(MENU_TAB_SAVES, 5).size();
    EXPECT_EQ(len, (int)strlen("LVL 09 HP 12  mm-dd hh:mm"));
    // The summary's first glyph cell has the value colour, and the 16 pixels before it do not,
    // which shows that the summary is right-aligned to the same edge as other values.
    EXPECT_TRUE(has_colour(582 - 8 * len, 582 - 8 * len + 8, slot3_y + 6, slot3_y + 14, rgba(155, 205, 255, 255)));
    EXPECT_FALSE(has_colour(582 - 8 * len - 16, 582 - 8 * len, slot3_y + 6, slot3_y + 14, rgba(155, 205, 255, 255)));
    EXPECT_STREQ(menu_footer_text(), "ENTER/A:Load  RIGHT/S:Save  DEL/BKSP:Delete  F5/F9:Quick  ESC:Close");
}

}  // namespace

namespace {

// Right on used slot 2 raises the overwrite question, and drawing then puts it in the footer bar,
// framed and filled like a selected row, with its text starting at x 50.
TEST_F(menu_fixture, question_drawn_in_the_footer)
{
    save_slot_file(2, 1, 3, 6);
    menu_close();
    menu_open();
    menu_set_tab_row(MENU_TAB_SAVES, 4);
    press(SDLK_RIGHT, SDL_SCANCODE_RIGHT);
    osd_update(0.016, 60, 0, "Sharp Bilinear", "4:3 Full", 0, 1);
    ASSERT_EQ(chdir(".."), 0);
    write_layer_png("menu_overwrite_question.png");
    ASSERT_EQ(chdir(dir.c_str()), 0);
    layer l = {osd_get_pixels(nullptr, nullptr)};
    // the footer bar framed and filled like the selected row
    EXPECT_EQ(l.at(38, MENU_FOOTER_Y), rgba(235, 70, 70, 255));
    // A pixel inside the footer bar, clear of the question text, shows the selected-row fill.
    EXPECT_EQ(l.at(40, 330), rgba(58, 26, 38, 255));
    // the question's first letter 'O' (rows 3C 66 ...) at x 50, y 325
    EXPECT_EQ(l.at(52, 325), rgba(255, 232, 120, 255));
    EXPECT_EQ(l.at(50, 325), rgba(58, 26, 38, 255));
}

// Runs outside the fixture: menu_selftest must report 0 and leave both the menu and the OSD
// hidden.
TEST(menu_selftest_run, passes_and_leaves_the_menu_closed)
{
    EXPECT_EQ(menu_selftest(), 0);
    EXPECT_FALSE(menu_is_open());
    EXPECT_FALSE(osd_is_visible());
}

}  // namespace
