// Hotkeys: the function and punctuation keys the host takes out of the
// event stream before the game's keyboard sees them.  A hotkey is consumed
// on press and release alike; its action runs on a press that is not an
// auto-repeat (the volume keys also act on repeats).
#include "audio/audio.h"
#include "scene/scene.h"
#include "settings/menu.h"
#include "session/savestate.h"
#include "video/frame_graph.h"
#include "video/osd.h"
#include "video/video_internal.h"

// Frame-rate limit presets in cycle order (0 = automatic).
static const int k_fps_presets[] = {0, 60, 120, 144, 240};

// Finds the current limit among the presets and returns the one after it, wrapping from 240 back
// to 0 (automatic); a limit not in the list, such as 90, goes to 60.
int hotkey_next_fps_preset(int target_fps)
{
    const int n = (int)(sizeof k_fps_presets / sizeof k_fps_presets[0]);
    for (int i = 0; i < n; i++) {
        if (k_fps_presets[i] == target_fps) return k_fps_presets[(i + 1) % n];
    }
    return 60;
}

// Cycles slots 1 to 5: 3 gives 4, 5 wraps to 1, and anything outside the range (0, or 7) restarts
// at 1.
int hotkey_next_save_slot(int slot)
{
    if (slot >= 5 || slot < 1) return 1;
    return slot + 1;
}

// Steps through three audio modes: remaster off, then remaster on with OPL stereo, then remaster
// on without stereo, then back to both off; a remastered state whose stereo flag is not 1 also
// falls to both off.
void hotkey_next_audio_mode(int32_t* remaster_audio, int32_t* opl_stereo)
{
    if (*remaster_audio == 0) {
        *remaster_audio = 1;
        *opl_stereo = 1;
    } else if (*opl_stereo == 1) {
        *opl_stereo = 0;
    } else {
        *remaster_audio = 0;
        *opl_stereo = 0;
    }
}

static const char* on_off(int v) { return v ? "ON" : "OFF"; }

static int clamp_volume(int v)
{
    if (v < 0) return 0;
    if (v > 100) return 100;
    return v;
}

// F1 to F12 and the five punctuation keys are hotkeys whatever modifiers are held; Return and W
// are hotkeys only with Alt, so plain Enter and W still reach the game.
int hotkey_is_hotkey(SDL_Keycode sym, uint16_t mod)
{
    switch (sym) {
    case SDLK_F1:
    case SDLK_F2:
    case SDLK_F3:
    case SDLK_F4:
    case SDLK_F5:
    case SDLK_F6:
    case SDLK_F7:
    case SDLK_F8:
    case SDLK_F9:
    case SDLK_F10:
    case SDLK_F11:
    case SDLK_F12:
    case SDLK_BACKSLASH:
    case SDLK_LEFTBRACKET:
    case SDLK_RIGHTBRACKET:
    case SDLK_EQUALS:
    case SDLK_MINUS:
        return 1;
    case SDLK_RETURN:
    case SDLK_w:
        return (mod & KMOD_ALT) != 0;
    default:
        return 0;
    }
}

static void cycle_widescreen(app_config* cfg)
{
    // Four widescreen modes, so 3 wraps to 0; the display width is recomputed at once so the next
    // frame uses it.
    cfg->widescreen = (cfg->widescreen + 1) % 4;
    cfg->dirty = 1;
    display_refresh_widescreen_width();
    osd_notify("Widescreen: %s", config_widescreen_name(cfg->widescreen));
}

// Steps by 10 and clamps to 0..100, so master 95 plus one step gives 100. Shift picks music and
// takes precedence over Ctrl (effects); with neither, master changes, and raising it also clears
// mute.
static void step_volume(app_config* cfg, int up, uint16_t mod)
{
    const int delta = up ? 10 : -10;
    if (mod & KMOD_SHIFT) {
        cfg->music_vol = clamp_volume(cfg->music_vol + delta);
        osd_notify("Music Vol: %d%%", (int)cfg->music_vol);
    } else if (mod & KMOD_CTRL) {
        cfg->sfx_vol = clamp_volume(cfg->sfx_vol + delta);
        osd_notify("SFX Vol: %d%%", (int)cfg->sfx_vol);
    } else {
        cfg->master_vol = clamp_volume(cfg->master_vol + delta);
        if (up) cfg->mute = 0;
        osd_notify("Master Vol: %d%%", (int)cfg->master_vol);
    }
    cfg->dirty = 1;
    audio_apply_config();
}

// Returns 1 when the event is consumed. Key releases of hotkeys are swallowed too, so the game
// never sees an unmatched key-up.
int hotkey_filter(guest_cpu* cpu, const SDL_Event* event)
{
    (void)cpu;
    if (event->type != SDL_KEYDOWN && event->type != SDL_KEYUP) return 0;
    const SDL_Keycode sym = event->key.keysym.sym;
    const uint16_t mod = event->key.keysym.mod;
    if (!hotkey_is_hotkey(sym, mod)) return 0;
    if (event->type != SDL_KEYDOWN) return 1;

    app_config* cfg = video_config();
    // Volume keys are handled before the repeat check, so holding them keeps stepping.
    if (sym == SDLK_EQUALS || sym == SDLK_MINUS) {
        step_volume(cfg, sym == SDLK_EQUALS, mod);
        return 1;
    }
    if (event->key.repeat) return 1;

    switch (sym) {
    case SDLK_F1:
        menu_toggle();
        break;
    case SDLK_F2:
        // Four filters, so the value wraps from 3 to 0.
        cfg->filter = (cfg->filter + 1) % 4;
        cfg->dirty = 1;
        osd_notify("Filter: %s", config_filter_name(cfg->filter));
        break;
    case SDLK_F3:
        cfg->aspect = (cfg->aspect + 1) % 4;
        cfg->dirty = 1;
        osd_notify("Aspect: %s", config_aspect_name(cfg->aspect));
        break;
    case SDLK_F4:
        cfg->integer_scale = !cfg->integer_scale;
        cfg->dirty = 1;
        osd_notify("Integer Scale: %s", on_off(cfg->integer_scale));
        break;
    case SDLK_F5:
        // Shift+F5 only picks the slot; plain F5 asks for a save into the chosen slot.
        if (mod & KMOD_SHIFT) {
            cfg->save_slot = hotkey_next_save_slot(cfg->save_slot);
            cfg->dirty = 1;
            osd_notify("Save Slot: %d", (int)cfg->save_slot);
        } else {
            savestate_request_save(cfg->save_slot);
        }
        break;
    case SDLK_F6:
        hotkey_next_audio_mode(&cfg->remaster_audio, &cfg->opl_stereo);
        cfg->dirty = 1;
        audio_apply_config();
        osd_notify("Audio: %s", audio_mode_name(cfg));
        break;
    case SDLK_F7:
        // The graph's visibility is not part of the config, so this branch leaves the dirty flag
        // alone.
        if (mod & KMOD_SHIFT) {
            fgraph_set_shown(!fgraph_is_shown());
            osd_notify("Frame-Time Graph: %s", on_off(fgraph_is_shown()));
            break;
        }
        cfg->show_fps = !cfg->show_fps;
        cfg->dirty = 1;
        osd_notify("FPS Counter: %s", on_off(cfg->show_fps));
        break;
    case SDLK_F8:
        cfg->mute = !cfg->mute;
        cfg->dirty = 1;
        audio_apply_config();
        osd_notify("Audio: %s", cfg->mute ? "MUTED" : "UNMUTED");
        break;
    case SDLK_F9:
        savestate_request_load(cfg->save_slot);
        break;
    case SDLK_F10:
        // The picture's defaults: filter, aspect and integer scaling.  The
        // widescreen mode is left as it is (its own key cycles it).
        cfg->filter = FILTER_SHARP_BILINEAR;
        cfg->aspect = ASPECT_4_3;
        cfg->integer_scale = 0;
        cfg->dirty = 1;
        display_refresh_widescreen_width();
        osd_notify("Defaults: Sharp Bilinear | 4:3 Full");
        break;
    case SDLK_F11:
    case SDLK_RETURN:
        toggle_fullscreen();
        break;
    case SDLK_F12:
        save_screenshot();
        break;
    case SDLK_BACKSLASH:
    // Alt+W reaches this case only because hotkey_is_hotkey demanded Alt; plain W was passed to
    // the game.
    case SDLK_w:
        cycle_widescreen(cfg);
        break;
    case SDLK_LEFTBRACKET:
        cfg->interpolation = !cfg->interpolation;
        cfg->dirty = 1;
        osd_notify("Interpolation: %s", cfg->interpolation ? "ON (Smooth)" : "OFF (23Hz)");
        break;
    case SDLK_RIGHTBRACKET:
        cfg->target_fps = hotkey_next_fps_preset(cfg->target_fps);
        cfg->dirty = 1;
        // Pacing is applied before the message so that, in automatic mode, the vsync state read
        // just below reflects the new limit.
        apply_display_pacing();
        if (cfg->target_fps == 0) {
            osd_notify("FPS Limit: Auto (%s)", video_get_sched_state()->vsync_limiting ? "VSync" : "Monitor");
        } else {
            osd_notify("FPS Limit: %d FPS", (int)cfg->target_fps);
        }
        break;
    default:
        break;
    }
    return 1;
}

// Handles only fullscreen and screenshot, on fresh presses; releases and repeats return 0 and pass
// through.
int hotkey_window_filter(const SDL_Event* event)
{
    if (event->type != SDL_KEYDOWN || event->key.repeat) return 0;
    const SDL_Keycode sym = event->key.keysym.sym;
    if (sym == SDLK_F11 || (sym == SDLK_RETURN && (event->key.keysym.mod & KMOD_ALT))) {
        toggle_fullscreen();
        return 1;
    }
    if (sym == SDLK_F12) {
        save_screenshot();
        return 1;
    }
    return 0;
}

int hotkey_playback_filter(guest_cpu* cpu, const SDL_Event* event)
{
    if (event->type != SDL_KEYDOWN && event->type != SDL_KEYUP) return 0;
    const SDL_Keycode sym = event->key.keysym.sym;
    // During playback, F1, F5 and F9 are swallowed on press and release with no action, so the
    // menu, saving (Shift+F5 slot choice included) and loading are unavailable; other keys act as
    // usual.
    if (sym == SDLK_F1 || sym == SDLK_F5 || sym == SDLK_F9) return 1;
    return hotkey_filter(cpu, event);
}
