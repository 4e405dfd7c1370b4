// Hotkeys through synthetic SDL events and the refresh tick: every key, the
// modifier rules, the cycles and their toasts, and what reaches the game.
#include <gtest/gtest.h>

#include "settings/input.h"
#include "settings/key_hold.h"
#include "settings/menu.h"
#include "tests/video/video_test_util.h"
#include "video/osd.h"

namespace {

// Fixture that drives the real window through the dummy SDL video driver with the SDL renderer at
// scale 1. Each test pushes synthetic key events and then runs refresh ticks on the guest's CPU,
// so hotkeys are handled exactly as in a run.
class Hotkeys : public ::testing::Test {
protected:
    test_guest g;
    app_config cfg;

    // The dummy driver gives a real SDL window with no display. The asserts stop the test early if
    // video_init does not return 1 or no window exists, since every later key needs that window.
    void SetUp() override
    {
        SDL_SetHint(SDL_HINT_VIDEODRIVER, "dummy");
        config_set_defaults(&cfg);
        cfg.scale = 1;
        cfg.use_opengl = 0;
        world_install();
        ASSERT_EQ(video_init(&cfg, 0, nullptr), 1);
        ASSERT_NE(video_get_window(), nullptr);
        input_init(&cfg, 1);
        // A menu left open would take keys away from the tick's hotkey handling, so each test
        // starts with it closed.
        if (menu_is_open()) menu_close();
    }
    // The menu is closed before video_shutdown, and the hooks are cleared, so the next test's
    // SetUp starts from nothing this one left behind.
    void TearDown() override
    {
        if (menu_is_open()) menu_close();
        video_shutdown();
        video_set_hooks(nullptr);
    }

    // The event is zeroed first so fields not set here (window, timestamp) hold 0. SDL_PushEvent
    // returns 1 only when the event was queued, so a full or filtered queue fails the test here
    // instead of later.
    static void push_key(SDL_Keycode sym, SDL_Scancode sc, uint16_t mod, int down, int repeat)
    {
        SDL_Event ev;
        memset(&ev, 0, sizeof ev);
        ev.type = down ? SDL_KEYDOWN : SDL_KEYUP;
        ev.key.state = down ? SDL_PRESSED : SDL_RELEASED;
        ev.key.repeat = (uint8_t)repeat;
        ev.key.keysym.sym = sym;
        ev.key.keysym.scancode = sc;
        ev.key.keysym.mod = mod;
        ASSERT_EQ(SDL_PushEvent(&ev), 1);
    }
    // One key press (and release) handled by one refresh tick.
    void tap(SDL_Keycode sym, SDL_Scancode sc, uint16_t mod = KMOD_NONE)
    {
        push_key(sym, sc, mod, 1, 0);
        push_key(sym, sc, mod, 0, 0);
        run_one_sim_tick(&g.cpu);
    }
    // This is a key-repeat press with no release. Cycling keys ignore it; stepping keys such as
    // volume act on it.
    void repeat(SDL_Keycode sym, SDL_Scancode sc, uint16_t mod = KMOD_NONE)
    {
        push_key(sym, sc, mod, 1, 1);
        run_one_sim_tick(&g.cpu);
    }
    // This counts key events forwarded to the game. Comparing it before and after a tick shows
    // whether a key got through.
    uint64_t to_input() const { return video_get_sched_stats().keys_to_input; }
};

TEST_F(Hotkeys, F2CyclesFiltersAndIgnoresRepeats)
{
    // Sharp Bilinear is the default filter. Four taps run through the four filters and end back on
    // it, so the list below is the whole cycle.
    ASSERT_EQ(cfg.filter, FILTER_SHARP_BILINEAR);
    const char* expect[] = {"Filter: xBRZ HD", "Filter: CRT Trinitron", "Filter: Nearest", "Filter: Sharp Bilinear"};
    for (const char* e : expect) {
        tap(SDLK_F2, SDL_SCANCODE_F2);
        EXPECT_STREQ(osd_get_toast(), e);
    }
    EXPECT_EQ(cfg.dirty, 1);
    for (int i = 0; i < 5; i++) repeat(SDLK_F2, SDL_SCANCODE_F2);
    EXPECT_EQ(cfg.filter, FILTER_SHARP_BILINEAR) << "holding F2 changes nothing";
}

TEST_F(Hotkeys, ToggleAndCycleToasts)
{
    const struct {
        SDL_Keycode sym;
        SDL_Scancode sc;
        uint16_t mod;
        const char* toast;
    } cases[] = {
        {SDLK_F3, SDL_SCANCODE_F3, KMOD_NONE, "Aspect: 1:1 Crop"},
        {SDLK_F3, SDL_SCANCODE_F3, KMOD_NONE, "Aspect: Stretch"},
        {SDLK_F3, SDL_SCANCODE_F3, KMOD_NONE, "Aspect: 4:3 Crop"},
        {SDLK_F4, SDL_SCANCODE_F4, KMOD_NONE, "Integer Scale: ON"},
        {SDLK_F4, SDL_SCANCODE_F4, KMOD_NONE, "Integer Scale: OFF"},
        {SDLK_F6, SDL_SCANCODE_F6, KMOD_NONE, "Audio: Remaster Mono"},
        {SDLK_F6, SDL_SCANCODE_F6, KMOD_NONE, "Audio: Classic AdLib"},
        {SDLK_F6, SDL_SCANCODE_F6, KMOD_NONE, "Audio: Remaster Stereo"},
        {SDLK_F7, SDL_SCANCODE_F7, KMOD_NONE, "FPS Counter: ON"},
        {SDLK_F7, SDL_SCANCODE_F7, KMOD_LSHIFT, "Frame-Time Graph: ON"},
        {SDLK_F7, SDL_SCANCODE_F7, KMOD_RSHIFT, "Frame-Time Graph: OFF"},
        {SDLK_F8, SDL_SCANCODE_F8, KMOD_NONE, "Audio: MUTED"},
        {SDLK_F8, SDL_SCANCODE_F8, KMOD_NONE, "Audio: UNMUTED"},
        {SDLK_LEFTBRACKET, SDL_SCANCODE_LEFTBRACKET, KMOD_NONE, "Interpolation: OFF (23Hz)"},
        {SDLK_LEFTBRACKET, SDL_SCANCODE_LEFTBRACKET, KMOD_NONE, "Interpolation: ON (Smooth)"},
        {SDLK_BACKSLASH, SDL_SCANCODE_BACKSLASH, KMOD_NONE, "Widescreen: 16:9 Native"},
        {SDLK_BACKSLASH, SDL_SCANCODE_BACKSLASH, KMOD_NONE, "Widescreen: 21:9 Native"},
        {SDLK_w, SDL_SCANCODE_W, KMOD_LALT, "Widescreen: Auto Wide"},
        {SDLK_w, SDL_SCANCODE_W, KMOD_RALT, "Widescreen: Off (4:3)"},
        {SDLK_F5, SDL_SCANCODE_F5, KMOD_LSHIFT, "Save Slot: 2"},
        {SDLK_F11, SDL_SCANCODE_F11, KMOD_NONE, "Fullscreen: ON"},
        {SDLK_RETURN, SDL_SCANCODE_RETURN, KMOD_LALT, "Fullscreen: OFF"},
    };
    // The cases run in order and each toast depends on the state the previous one left. For
    // example, the fullscreen pair ends in a window, which the checks after the loop rely on.
    for (const auto& c : cases) {
        tap(c.sym, c.sc, c.mod);
        EXPECT_STREQ(osd_get_toast(), c.toast);
    }
    EXPECT_EQ(cfg.dirty, 1);
    EXPECT_EQ(cfg.fullscreen, 0);
    EXPECT_EQ(video_is_fullscreen(), 0);
}

TEST_F(Hotkeys, VolumeKeysStepOnRepeatsWithModifierPrecedence)
{
    // Each step is 10 points and the value is clamped: 50 plus nine steps stops at 100.
    cfg.master_vol = 50;
    tap(SDLK_EQUALS, SDL_SCANCODE_EQUALS);
    for (int i = 0; i < 8; i++) repeat(SDLK_EQUALS, SDL_SCANCODE_EQUALS);
    EXPECT_EQ(cfg.master_vol, 100);
    EXPECT_STREQ(osd_get_toast(), "Master Vol: 100%");

    cfg.mute = 1;
    // Lowering gives 100 - 10 = 90 and leaves mute set. Only raising clears it.
    tap(SDLK_MINUS, SDL_SCANCODE_MINUS);
    EXPECT_EQ(cfg.master_vol, 90);
    EXPECT_EQ(cfg.mute, 1) << "lowering keeps the mute";
    tap(SDLK_EQUALS, SDL_SCANCODE_EQUALS);
    EXPECT_EQ(cfg.mute, 0) << "raising unmutes";

    cfg.music_vol = 85;
    cfg.sfx_vol = 100;
    // With Shift and Ctrl both held, Shift wins and music moves: 85 + 10 = 95. Ctrl alone moves
    // the SFX volume.
    tap(SDLK_EQUALS, SDL_SCANCODE_EQUALS, KMOD_LSHIFT | KMOD_LCTRL);
    EXPECT_EQ(cfg.music_vol, 95);
    EXPECT_STREQ(osd_get_toast(), "Music Vol: 95%");
    tap(SDLK_MINUS, SDL_SCANCODE_MINUS, KMOD_RCTRL);
    EXPECT_EQ(cfg.sfx_vol, 90);
    EXPECT_STREQ(osd_get_toast(), "SFX Vol: 90%");
    // 90 needs nine steps to reach 0, so the last three show the floor holds. Master stays at 100
    // throughout.
    for (int i = 0; i < 12; i++) tap(SDLK_MINUS, SDL_SCANCODE_MINUS, KMOD_RCTRL);
    EXPECT_EQ(cfg.sfx_vol, 0);
    EXPECT_EQ(cfg.master_vol, 100);
}

TEST_F(Hotkeys, SaveSlotCycle)
{
    cfg.save_slot = 5;
    // Shift+F5 wraps slot 5 back to 1. The pure function maps any slot of 5 or more, such as 9, to
    // 1.
    tap(SDLK_F5, SDL_SCANCODE_F5, KMOD_RSHIFT);
    EXPECT_EQ(cfg.save_slot, 1);
    for (int s : {1, 2, 3, 4, 5, 9}) EXPECT_EQ(hotkey_next_save_slot(s), s >= 5 ? 1 : s + 1);
}

TEST_F(Hotkeys, FpsLimitCycleAndToasts)
{
    // 90 is not in the cycle, so the next step goes to the first preset, 60. The cycle then runs
    // 120, 144, 240.
    cfg.target_fps = 90;  // not a preset
    tap(SDLK_RIGHTBRACKET, SDL_SCANCODE_RIGHTBRACKET);
    EXPECT_EQ(cfg.target_fps, 60);
    EXPECT_STREQ(osd_get_toast(), "FPS Limit: 60 FPS");
    for (int want : {120, 144, 240}) {
        tap(SDLK_RIGHTBRACKET, SDL_SCANCODE_RIGHTBRACKET);
        EXPECT_EQ(cfg.target_fps, want);
    }
    // The present period follows the limit: 1e9 / 240 ns is about 4.17 ms.
    EXPECT_DOUBLE_EQ(video_get_sched_state()->present_period_ns, 1e9 / 240);
    cfg.vsync = 1;
    // Past 240 the limit becomes 0 (auto). The toast names its source: VSync when vsync is on, the
    // monitor when it is off.
    tap(SDLK_RIGHTBRACKET, SDL_SCANCODE_RIGHTBRACKET);
    EXPECT_EQ(cfg.target_fps, 0);
    EXPECT_STREQ(osd_get_toast(), "FPS Limit: Auto (VSync)");
    cfg.vsync = 0;
    cfg.target_fps = 240;
    tap(SDLK_RIGHTBRACKET, SDL_SCANCODE_RIGHTBRACKET);
    EXPECT_STREQ(osd_get_toast(), "FPS Limit: Auto (Monitor)");
}

TEST_F(Hotkeys, F10RestoresDisplayDefaultsOnly)
{
    cfg.filter = FILTER_CRT;
    cfg.aspect = ASPECT_STRETCH;
    cfg.integer_scale = 1;
    cfg.widescreen = WIDESCREEN_21_9;
    cfg.interpolation = 0;
    cfg.target_fps = 144;
    cfg.master_vol = 40;
    cfg.music_vol = 30;
    cfg.sfx_vol = 20;
    // Every field is set away from its default first. The checks show that F10 resets only the
    // filter, aspect and integer scale; interpolation, FPS limit, widescreen and volumes keep
    // their values.
    tap(SDLK_F10, SDL_SCANCODE_F10);
    EXPECT_EQ(cfg.filter, FILTER_SHARP_BILINEAR);
    EXPECT_EQ(cfg.aspect, ASPECT_4_3);
    EXPECT_EQ(cfg.integer_scale, 0);
    EXPECT_EQ(cfg.widescreen, WIDESCREEN_21_9) << "the widescreen mode is not one of F10's";
    EXPECT_EQ(cfg.interpolation, 0);
    EXPECT_EQ(cfg.target_fps, 144);
    EXPECT_EQ(cfg.master_vol, 40);
    EXPECT_EQ(cfg.music_vol, 30);
    EXPECT_EQ(cfg.sfx_vol, 20);
    EXPECT_STREQ(osd_get_toast(), "Defaults: Sharp Bilinear | 4:3 Full");
}

TEST_F(Hotkeys, AltDecidesWhetherWAndReturnReachTheGame)
{
    const struct {
        SDL_Keycode sym;
        SDL_Scancode sc;
        uint8_t make;
    } keys[] = {{SDLK_w, SDL_SCANCODE_W, 0x11}, {SDLK_RETURN, SDL_SCANCODE_RETURN, 0x1C}};
    for (const auto& k : keys) {
        uint64_t before = to_input();
        push_key(k.sym, k.sc, KMOD_NONE, 1, 0);
        run_one_sim_tick(&g.cpu);
        EXPECT_EQ(to_input(), before + 1);
        EXPECT_EQ(input_get_last_scancode(), k.make);
        push_key(k.sym, k.sc, KMOD_NONE, 0, 0);
        // A quick tap's release reaches the game once it has had time to see the press.
        for (int i = 0; i < KEY_HOLD_MIN_TICKS; i++) run_one_sim_tick(&g.cpu);
        EXPECT_EQ(input_get_last_scancode(), k.make | 0x80);

        // With Alt neither the press nor the release gets through.
        before = to_input();
        // With Alt these are the widescreen and fullscreen hotkeys. The counter stays put, and the
        // last scancode stays at the earlier plain release.
        push_key(k.sym, k.sc, KMOD_LALT, 1, 0);
        push_key(k.sym, k.sc, KMOD_LALT, 0, 0);
        run_one_sim_tick(&g.cpu);
        EXPECT_EQ(to_input(), before);
        EXPECT_EQ(input_get_last_scancode(), k.make | 0x80);
    }
}

TEST_F(Hotkeys, HotkeyReleaseNeverReachesTheGame)
{
    // F2 is read before F1 in the same tick. Opening the menu with F1 leaves both keys held as
    // hotkeys.
    push_key(SDLK_F2, SDL_SCANCODE_F2, KMOD_NONE, 1, 0);
    push_key(SDLK_F1, SDL_SCANCODE_F1, KMOD_NONE, 1, 0);
    run_one_sim_tick(&g.cpu);
    ASSERT_TRUE(menu_is_open());
    menu_close();
    const uint64_t before = to_input();
    push_key(SDLK_F1, SDL_SCANCODE_F1, KMOD_NONE, 0, 0);
    push_key(SDLK_F2, SDL_SCANCODE_F2, KMOD_NONE, 0, 0);
    run_one_sim_tick(&g.cpu);
    EXPECT_EQ(to_input(), before);
    // Nothing has reached the game since the fixture started, so the last scancode is still 0.
    // 0x1E is A's make code.
    EXPECT_EQ(input_get_last_scancode(), 0);
    // An ordinary key still does.
    push_key(SDLK_a, SDL_SCANCODE_A, KMOD_NONE, 1, 0);
    run_one_sim_tick(&g.cpu);
    EXPECT_EQ(to_input(), before + 1);
    EXPECT_EQ(input_get_last_scancode(), 0x1E);
}

TEST_F(Hotkeys, F1EndsTheTickWithTheRestOfTheQueueUnread)
{
    // This enables the guest's timer so each completed tick runs its interrupt once. The counter
    // shows whether the tick reached that point.
    ram_wr8(g.cpu.ram, VIDEO_TIMER_ENABLE_LINEAR, 1);
    const uint64_t irq = fake_guest_irq_runs();
    push_key(SDLK_F1, SDL_SCANCODE_F1, KMOD_NONE, 1, 0);
    push_key(SDLK_F2, SDL_SCANCODE_F2, KMOD_NONE, 1, 0);
    run_one_sim_tick(&g.cpu);
    EXPECT_TRUE(menu_is_open());
    EXPECT_EQ(fake_guest_irq_runs(), irq);
    EXPECT_EQ(cfg.filter, FILTER_SHARP_BILINEAR) << "F2 is still queued";
    menu_close();
    // After the menu closes, the next tick reads the queued F2 (Sharp Bilinear to xBRZ HD) and
    // runs the interrupt once.
    run_one_sim_tick(&g.cpu);
    EXPECT_EQ(cfg.filter, FILTER_XBRZ);
    EXPECT_EQ(fake_guest_irq_runs(), irq + 1);
}

TEST_F(Hotkeys, MenuLoopKeepsFullscreenAndScreenshotKeys)
{
    menu_open();
    cfg.vsync = 0;
    apply_display_pacing();
    push_key(SDLK_F11, SDL_SCANCODE_F11, KMOD_NONE, 1, 0);
    // SDL_QUIT inside the menu loop ends the loop and clears cpu.running, after F11 has already
    // switched to fullscreen.
    push_key(SDLK_F2, SDL_SCANCODE_F2, KMOD_NONE, 1, 0);  // the menu's, not a hotkey there
    SDL_Event close;
    memset(&close, 0, sizeof close);
    close.type = SDL_QUIT;
    SDL_PushEvent(&close);
    run_menu_loop(&g.cpu);
    EXPECT_EQ(video_is_fullscreen(), 1);
    EXPECT_STREQ(osd_get_toast(), "Fullscreen: ON");
    EXPECT_EQ(cfg.filter, FILTER_SHARP_BILINEAR);
    EXPECT_EQ(g.cpu.running, 0) << "quit inside the menu stops the run";
}

TEST_F(Hotkeys, FullscreenTwiceReturnsToWindowAndKeepsDirty)
{
    // dirty is cleared first, so the final 1 shows that two toggles mark the config even though
    // the window ends as it began.
    cfg.dirty = 0;
    toggle_fullscreen();
    EXPECT_TRUE(SDL_GetWindowFlags(video_get_window()) & SDL_WINDOW_FULLSCREEN_DESKTOP);
    toggle_fullscreen();
    EXPECT_FALSE(SDL_GetWindowFlags(video_get_window()) & SDL_WINDOW_FULLSCREEN_DESKTOP);
    EXPECT_EQ(cfg.fullscreen, 0);
    EXPECT_EQ(cfg.dirty, 1);
}

TEST_F(Hotkeys, MenuChangesAreAppliedToTheWindowAndPacing)
{
    // Any non-zero fullscreen value switches fullscreen on. The same call also sets pacing: 120
    // FPS gives a 1e9 / 120 ns period.
    cfg.fullscreen = 5;  // any non-zero value means on
    cfg.target_fps = 120;
    video_apply_config_from_menu();
    EXPECT_EQ(video_is_fullscreen(), 1);
    EXPECT_TRUE(SDL_GetWindowFlags(video_get_window()) & SDL_WINDOW_FULLSCREEN_DESKTOP);
    EXPECT_DOUBLE_EQ(video_get_sched_state()->present_period_ns, 1e9 / 120);
    cfg.fullscreen = 0;
    video_apply_config_from_menu();
    EXPECT_EQ(video_is_fullscreen(), 0);
}

TEST_F(Hotkeys, AudioModeCyclePure)
{
    // (r, s) cycles (1,1) to (1,0) to (0,0) and back to (1,1). This matches F6's toasts: Remaster
    // Stereo, Remaster Mono, Classic AdLib.
    int32_t r = 0, s = 0;
    hotkey_next_audio_mode(&r, &s);
    EXPECT_EQ(r, 1);
    EXPECT_EQ(s, 1);
    hotkey_next_audio_mode(&r, &s);
    EXPECT_EQ(r, 1);
    EXPECT_EQ(s, 0);
    hotkey_next_audio_mode(&r, &s);
    EXPECT_EQ(r, 0);
    EXPECT_EQ(s, 0);
    // Classic is decided by r alone. (0,1) counts as classic and steps to (1,1).
    r = 0;
    s = 1;  // classic with the stereo flag left on
    hotkey_next_audio_mode(&r, &s);
    EXPECT_EQ(r, 1);
    EXPECT_EQ(s, 1);
}

}  // namespace
