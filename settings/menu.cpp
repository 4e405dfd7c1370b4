// Settings menu: tabs and rows over the settings and save slots, binding capture, events, and its drawing.
#include "settings/menu.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "audio/audio.h"
#include "platform/platform.h"
#include "settings/input.h"
#include "session/savestate.h"
#include "session/thumbnail.h"
#include "video/osd.h"
#include "video/video.h"

// ---- tables ------------------------------------------------------------------------

static const char* const k_tab_names[MENU_TAB_COUNT] = {"VIDEO", "AUDIO", "SAVES", "CONTROLS", "GAME"};
// Rows per tab, in k_tab_names order; every row the handlers and the drawing use is wrapped by or
// checked against these counts.
static const int k_row_counts[MENU_TAB_COUNT] = {10, 5, 8, 12, 8};
// Values the FPS Limit row cycles through; 0 is shown as Auto.
static const int32_t k_fps_presets[5] = {0, 60, 120, 144, 240};

// Audio modes in menu order, as (remaster_audio, opl_stereo).
static const int32_t k_audio_modes[3][2] = {{1, 1}, {1, 0}, {0, 0}};

// Capture indices of the rewind control, after the game actions'.
enum { CAPTURE_KEY_REWIND = CONFIG_ACTION_COUNT, CAPTURE_PAD_REWIND = CONFIG_PAD_ACTION_COUNT };

// Indices into pad_btn_prev: the four directions first (they also index pad_repeat_next_ms and the
// fired flags in menu_apply_pad), then A and B.
enum { PAD_DIR_LEFT = 0, PAD_DIR_RIGHT, PAD_DIR_UP, PAD_DIR_DOWN, PAD_BTN_A, PAD_BTN_B, PAD_TRACKED };

// ---- state -------------------------------------------------------------------------

static app_config g_menu_default_cfg = {};

// The one menu instance; every function below reads and writes this state.
static struct {
    app_config* cfg = nullptr;
    char config_path[MENU_PATH_MAX] = {};
    int open = 0;
    int tab = 0;
    int row = 0;
    // capture is the MENU_CAPTURE_* kind being bound and capture_idx the action within that kind;
    // the rewind control uses the index just past the actions.
    int capture = 0;
    int capture_idx = 0;
    int confirm = MENU_CONFIRM_NONE;  // MENU_CONFIRM_*: a question waits for Enter / A
    int confirm_slot = 0;             // the slot it is about
    // A binding that would take a key or button from another action: the
    // capture (MENU_CAPTURE_*), the index being bound, the other action's
    // index and the code they would swap.
    int swap_capture = MENU_CAPTURE_NONE;
    int swap_idx = 0;
    int swap_other = 0;
    int swap_code = 0;
    // A save asked for from the menu and not yet seen done: its slot (0:
    // none), the time it was asked for and what the slot held before.
    int saving_slot = 0;
    int64_t saving_since = 0;
    savestate_slot_info saving_before = {};
    // Set by changed() and cleared only by menu_consume_dirty, so each change is seen once.
    int dirty = 0;
    // Summaries of slots 1..SAVESTATE_SLOT_COUNT, slot n at index n-1.
    savestate_slot_info slot_info[SAVESTATE_SLOT_COUNT] = {};
    // Start and shoulder states of the last reading, so only a new press acts.
    int pad_start_prev = 0, pad_lb_prev = 0, pad_rb_prev = 0;
    uint8_t pad_btn_prev[PAD_TRACKED] = {};
    // Per direction, the time at which a held direction fires again.
    uint64_t pad_repeat_next_ms[4] = {};
    input_pad_state pad = {};  // the controller as its last reading and the events since told it
    char last_toast[128] = {};
} g_menu;

// Marks both the menu and the OSD layer for redraw; each state change calls this.
static void changed(void)
{
    g_menu.dirty = 1;
    osd_mark_dirty();
}

// The text is kept in last_toast (cut to 127 characters) for menu_last_toast, then shown as an OSD
// notice through "%s" so it is not read as a format again.
__attribute__((format(printf, 1, 2))) static void toast(const char* format, ...)
{
    va_list ap;
    va_start(ap, format);
    vsnprintf(g_menu.last_toast, sizeof g_menu.last_toast, format, ap);
    va_end(ap);
    osd_notify("%s", g_menu.last_toast);
}

// Until menu_init gives a config, the menu works on a default one kept here, so the result is
// never null.
static app_config* menu_cfg(void)
{
    if (!g_menu.cfg) {
        config_set_defaults(&g_menu_default_cfg);
        g_menu.cfg = &g_menu_default_cfg;
    }
    return g_menu.cfg;
}

// Modulo that stays in 0..n-1 for negative v: wrap(-1, 5) = ((-1 % 5) + 5) % 5 = 4.
static int wrap(int v, int n) { return ((v % n) + n) % n; }

// The picture of the selected slot, read from its file when the slot
// changes, the summaries are refreshed, or every half second (a save made
// from the menu lands between two of its frames).
static struct {
    int slot = 0;    // 0 = nothing read yet
    int ok = 0;      // the file held a picture
    int frames = 0;  // renders since it was read
    int w = 0, h = 0;
    uint8_t px[THUMB_MAX_W * THUMB_MAX_H * 4] = {};
} g_slot_picture;

static void refresh_slots(void)
{
    // Clearing the picture's slot makes draw_slot_picture read its file again at the next render.
    g_slot_picture.slot = 0;
    for (uint32_t i = 0; i < SAVESTATE_SLOT_COUNT; i++) savestate_get_slot_info((int)i + 1, &g_menu.slot_info[i]);
}

// ---- life cycle ----------------------------------------------------------------------

int menu_init(app_config* cfg, const char* config_path)
{
    if (cfg) {
        g_menu.cfg = cfg;
    } else {
        config_set_defaults(&g_menu_default_cfg);
        g_menu.cfg = &g_menu_default_cfg;
    }
    // A null or empty path falls back to jadekite.ini.
    snprintf(g_menu.config_path, sizeof g_menu.config_path, "%s",
             (config_path && *config_path) ? config_path : "jadekite.ini");
    g_menu.open = 0;
    g_menu.tab = 0;
    g_menu.row = 0;
    g_menu.capture = MENU_CAPTURE_NONE;
    g_menu.capture_idx = 0;
    g_menu.confirm = MENU_CONFIRM_NONE;
    g_menu.confirm_slot = 0;
    g_menu.swap_capture = MENU_CAPTURE_NONE;
    g_menu.swap_idx = g_menu.swap_other = g_menu.swap_code = 0;
    g_menu.saving_slot = 0;
    g_menu.saving_since = 0;
    memset(&g_menu.saving_before, 0, sizeof g_menu.saving_before);
    g_menu.dirty = 0;
    memset(g_menu.slot_info, 0, sizeof g_menu.slot_info);
    g_menu.pad_start_prev = g_menu.pad_lb_prev = g_menu.pad_rb_prev = 0;
    memset(g_menu.pad_btn_prev, 0, sizeof g_menu.pad_btn_prev);
    memset(g_menu.pad_repeat_next_ms, 0, sizeof g_menu.pad_repeat_next_ms);
    memset(&g_menu.pad, 0, sizeof g_menu.pad);
    g_menu.last_toast[0] = '\0';
    return 1;
}

// The menu's view of a state of the controller (g_menu.pad).
static void menu_reading(int connected, menu_pad_reading* r)
{
    // Without a controller every field stays zero, so nothing counts as held.
    memset(r, 0, sizeof *r);
    if (!connected) return;
    const uint8_t* b = g_menu.pad.buttons;
    r->connected = 1;
    r->start = b[SDL_CONTROLLER_BUTTON_START];
    r->a = b[SDL_CONTROLLER_BUTTON_A];
    r->b = b[SDL_CONTROLLER_BUTTON_B];
    r->lb = b[SDL_CONTROLLER_BUTTON_LEFTSHOULDER];
    r->rb = b[SDL_CONTROLLER_BUTTON_RIGHTSHOULDER];
    r->dpad_left = b[SDL_CONTROLLER_BUTTON_DPAD_LEFT];
    r->dpad_right = b[SDL_CONTROLLER_BUTTON_DPAD_RIGHT];
    r->dpad_up = b[SDL_CONTROLLER_BUTTON_DPAD_UP];
    r->dpad_down = b[SDL_CONTROLLER_BUTTON_DPAD_DOWN];
    r->axis_x = g_menu.pad.axis_x;
    r->axis_y = g_menu.pad.axis_y;
}

// Reads the controller now; the events queued after the reading are applied
// over it.
static void read_controller(menu_pad_reading* r)
{
    // input_read_pad overwrites g_menu.pad with the controller now; events after that are written
    // over it by menu_handle_event.
    menu_reading(input_read_pad(&g_menu.pad), r);
}

// A direction is held by its d-pad button or by the left stick past MENU_STICK_THRESHOLD on that
// axis; stick and d-pad merge into one flag.
static void pad_directions(const menu_pad_reading* r, uint8_t dir[4])
{
    const int32_t t = MENU_STICK_THRESHOLD;
    dir[PAD_DIR_LEFT] = r->dpad_left || r->axis_x < -t;
    dir[PAD_DIR_RIGHT] = r->dpad_right || r->axis_x > t;
    dir[PAD_DIR_UP] = r->dpad_up || r->axis_y < -t;
    dir[PAD_DIR_DOWN] = r->dpad_down || r->axis_y > t;
}

void menu_open_with_pad(const menu_pad_reading* pad)
{
    // Opening an open menu changes nothing.
    if (g_menu.open) return;
    g_menu.open = 1;
    g_menu.capture = MENU_CAPTURE_NONE;
    g_menu.confirm = MENU_CONFIRM_NONE;
    // A button held while opening does not act at once.
    const int connected = pad && pad->connected;
    // Buttons held while opening are recorded as already held, so the Start press that opened the
    // menu does not close it again at the next reading, nor does a held A or B act.
    g_menu.pad_start_prev = connected && pad->start;
    g_menu.pad_lb_prev = g_menu.pad_rb_prev = 0;
    memset(g_menu.pad_btn_prev, 0, sizeof g_menu.pad_btn_prev);
    g_menu.pad_btn_prev[PAD_BTN_A] = connected && pad->a;
    g_menu.pad_btn_prev[PAD_BTN_B] = connected && pad->b;
    // The slot summaries are read fresh on each opening; tab and row are kept from the last time
    // the menu was open.
    refresh_slots();
    g_menu.tab = wrap(g_menu.tab, MENU_TAB_COUNT);
    g_menu.row = wrap(g_menu.row, k_row_counts[g_menu.tab]);
    changed();
}

void menu_open(void)
{
    menu_pad_reading r;
    read_controller(&r);
    menu_open_with_pad(&r);
}

void menu_close(void)
{
    // Closing also drops a capture or a pending question, so the next opening starts without
    // either.
    if (!g_menu.open) return;
    g_menu.open = 0;
    g_menu.capture = MENU_CAPTURE_NONE;
    g_menu.confirm = MENU_CONFIRM_NONE;
    changed();
}

void menu_toggle(void)
{
    if (g_menu.open) {
        menu_close();
    } else {
        menu_open();
    }
}

int menu_is_open(void) { return g_menu.open; }
int menu_is_capturing(void) { return g_menu.open && g_menu.capture != MENU_CAPTURE_NONE; }

// The slot is written even while closed; the question is reported only while the menu is open.
int menu_get_confirm(int* slot)
{
    if (slot) *slot = g_menu.confirm_slot;
    return g_menu.open ? g_menu.confirm : MENU_CONFIRM_NONE;
}

// Returns the flag and clears it, so a caller redraws once per batch of changes.
int menu_consume_dirty(void)
{
    const int d = g_menu.dirty;
    g_menu.dirty = 0;
    return d;
}

int menu_get_tab(void) { return g_menu.tab; }
int menu_get_row(void) { return g_menu.row; }
int menu_row_count(int tab) { return (tab >= 0 && tab < MENU_TAB_COUNT) ? k_row_counts[tab] : 0; }
const char* menu_tab_name(int tab) { return (tab >= 0 && tab < MENU_TAB_COUNT) ? k_tab_names[tab] : ""; }
const char* menu_last_toast(void) { return g_menu.last_toast; }

// Both are wrapped: menu_set_tab_row(1, 7) gives the AUDIO tab, row 7 wrapped over its 5 rows to
// row 2.
void menu_set_tab_row(int tab, int row)
{
    g_menu.tab = wrap(tab, MENU_TAB_COUNT);
    g_menu.row = wrap(row, k_row_counts[g_menu.tab]);
    changed();
}

// A tab change always starts at row 0 and drops a pending question; entering SAVES reads the
// summaries again.
static void set_tab(int tab)
{
    g_menu.tab = wrap(tab, MENU_TAB_COUNT);
    g_menu.row = 0;
    g_menu.confirm = MENU_CONFIRM_NONE;
    if (g_menu.tab == MENU_TAB_SAVES) refresh_slots();
    changed();
}

// ---- actions --------------------------------------------------------------------------

// A load of a slot whose file is there and sound; the slot becomes the
// active one only when the load is under way (an empty slot, or a load
// refused while a session is recorded, leaves it as it was).
static void load_slot_if_present(int slot)
{
    // A zero from savestate_get_slot_info is reported as an empty slot and nothing is requested.
    savestate_slot_info info;
    if (!savestate_get_slot_info(slot, &info)) {
        toast("Slot %d Empty", slot);
        return;
    }
    savestate_request_load(slot);
    // No pending request after the call means the load was refused; the active slot and the menu
    // stay as they were.
    if (!savestate_has_pending()) return;
    app_config* cfg = menu_cfg();
    // The config is marked changed only when the active slot really moves.
    if (cfg->save_slot != slot) {
        cfg->save_slot = slot;
        cfg->dirty = 1;
    }
    // The menu closes so the loaded state runs.
    menu_close();
}

static int slot_in_use(int slot)
{
    savestate_slot_info info;
    return savestate_get_slot_info(slot, &info);
}

// A save from the menu: the menu stays open on its tab (the menu loop hands
// the request to the game's loop and opens again), and the slot becomes the
// active one once its new file is seen (menu_on_frame).
static void save_into_slot(int slot)
{
    // The slot's summary before the save is kept; menu_on_frame compares the summary after it with
    // this one to tell whether a new file landed.
    savestate_slot_info before;
    savestate_get_slot_info(slot, &before);
    savestate_request_save(slot);
    // A refused request is not tracked.
    if (!savestate_has_pending()) return;
    g_menu.saving_slot = slot;
    // Wall-clock seconds, compared with the slot's saved_time once the request is done.
    g_menu.saving_since = (int64_t)time(nullptr);
    g_menu.saving_before = before;
    changed();
}

void menu_on_frame(void)
{
    // Acts only once the menu is open, a menu save is tracked and the request is no longer
    // pending; until then it returns at each frame.
    if (!g_menu.open || g_menu.saving_slot == 0 || savestate_has_pending()) return;
    const int slot = g_menu.saving_slot;
    g_menu.saving_slot = 0;
    savestate_slot_info now;
    const int exists = savestate_get_slot_info(slot, &now);
    const savestate_slot_info& was = g_menu.saving_before;
    // A new file is one stamped no earlier than the request, one in a slot that was empty, or one
    // whose summary bytes differ. Example: asked at 1000 and the slot now stamped 1000 counts as
    // new.
    const int new_file = exists && (now.saved_time >= g_menu.saving_since || !was.exists ||
                                    memcmp(&now, &was, sizeof now) != 0);
    app_config* cfg = menu_cfg();
    // Only a save that produced a file moves the active slot; the summaries are refreshed either
    // way.
    if (new_file && cfg->save_slot != slot) {
        cfg->save_slot = slot;
        cfg->dirty = 1;
    }
    refresh_slots();
    changed();
}

static void delete_slot(int slot)
{
    // The notice shows only when the delete reports success; the summaries are read again in any
    // case.
    if (savestate_delete_slot(slot)) toast("Deleted Slot %d", slot);
    refresh_slots();
    changed();
}

// A save that would lose a used slot asks first; the answer comes from the
// next key press or controller button.
static void ask(int question, int slot)
{
    // One question at a time: a new one replaces any pending one.
    g_menu.confirm = question;
    g_menu.confirm_slot = slot;
    changed();
}

static void bind_code(int capture, int idx, int code);

static void answer(guest_cpu* cpu, int yes)
{
    // The question is cleared before it is acted on; a no just closes it.
    const int question = g_menu.confirm;
    const int slot = g_menu.confirm_slot;
    g_menu.confirm = MENU_CONFIRM_NONE;
    changed();
    if (!yes) return;
    if (question == MENU_CONFIRM_OVERWRITE) {
        save_into_slot(slot);
    } else if (question == MENU_CONFIRM_DELETE) {
        delete_slot(slot);
    } else if (question == MENU_CONFIRM_QUIT) {
        // Quitting only clears the CPU's running flag; with a null cpu, as in the self-test, it
        // just closes the menu.
        if (cpu) cpu->running = 0;
        menu_close();
    } else if (question == MENU_CONFIRM_SWAP) {
        // The swap binds the captured code; bind_code gives the other action the old one.
        bind_code(g_menu.swap_capture, g_menu.swap_idx, g_menu.swap_code);
    }
}

// Saves rows: 1 saves and 2 loads the active slot, 3..7 are slots 1..5; row 0 is handled by the
// caller. On a slot row, delete deletes, right saves, Enter loads.
static void adjust_saves_row(int row, int direction, int activate, int del)
{
    app_config* cfg = menu_cfg();
    if (row == 1) {
        if (activate) save_into_slot(cfg->save_slot);
        return;
    }
    if (row == 2) {
        if (activate) load_slot_if_present(cfg->save_slot);
        return;
    }
    // n = row - 2: row 3 is slot 1, row 7 is slot 5.
    if (row < 3 || row > 7) return;
    const int n = row - 2;
    if (del) {
        // A used slot asks before its file is deleted.
        if (slot_in_use(n)) ask(MENU_CONFIRM_DELETE, n);
        else delete_slot(n);  // nothing to lose: only the summaries are refreshed
    } else if (direction > 0) {
        // Right on an empty slot saves at once; on a used slot it asks before overwriting.
        if (slot_in_use(n)) ask(MENU_CONFIRM_OVERWRITE, n);
        else save_into_slot(n);
    } else if (activate) {
        load_slot_if_present(n);
    }
}

// A value that is no preset counts as index 0, so stepping right from 75 gives 60 and left gives
// 240.
static int32_t step_fps(int32_t fps, int d)
{
    int idx = 0;
    for (int i = 0; i < 5; i++) {
        if (k_fps_presets[i] == fps) idx = i;
    }
    return k_fps_presets[wrap(idx + d, 5)];
}

// Maps the two flags to an index of k_audio_modes; without remaster audio it is always 2, whatever
// opl_stereo holds.
static int audio_mode_index(const app_config* cfg)
{
    if (!cfg->remaster_audio) return 2;
    return cfg->opl_stereo ? 0 : 1;
}

// Volumes stay within 0..100: 95 + 5 gives 100, and 100 + 5 is held at 100.
static int32_t clamp_volume(int32_t v) { return v < 0 ? 0 : (v > 100 ? 100 : v); }

// Only the video and audio fields listed here return to their defaults; the others, fullscreen,
// bindings and the save slot among them, keep their values.
static void reset_video_audio(app_config* cfg)
{
    app_config d;
    config_set_defaults(&d);
    cfg->scale = d.scale;
    cfg->vsync = d.vsync;
    cfg->filter = d.filter;
    cfg->aspect = d.aspect;
    cfg->integer_scale = d.integer_scale;
    cfg->show_fps = d.show_fps;
    cfg->mute = d.mute;
    cfg->master_vol = d.master_vol;
    cfg->music_vol = d.music_vol;
    cfg->sfx_vol = d.sfx_vol;
    cfg->opl_stereo = d.opl_stereo;
    cfg->remaster_audio = d.remaster_audio;
    cfg->widescreen = d.widescreen;
    cfg->target_fps = d.target_fps;
    cfg->interpolation = d.interpolation;
    cfg->runahead = d.runahead;
}

// One step of navigation: up and down move the row, wrapping, and return before any other flag is
// looked at; otherwise the selected row of the current tab is changed, by -1 for left and +1 for
// right or Enter.
void handle_menu_nav(guest_cpu* cpu, int up, int down, int left, int right, int activate, int del)
{
    (void)cpu;  // the run ends only after a yes (answer)
    const int count = k_row_counts[g_menu.tab];
    if (up) {
        g_menu.row = wrap(g_menu.row - 1, count);
        changed();
        return;
    }
    if (down) {
        g_menu.row = wrap(g_menu.row + 1, count);
        changed();
        return;
    }
    if (!left && !right && !activate && !del) return;
    const int d = left ? -1 : 1;
    // Value rows act on left, right or Enter; delete alone matters only on the save slot rows.
    const int change = left || right || activate;  // what every value row acts on
    app_config* cfg = menu_cfg();
    const int row = g_menu.row;
    switch (g_menu.tab) {
    case MENU_TAB_VIDEO:
        if (!change) return;
        switch (row) {
        // Each of these cycles over four values: filter 3 stepped right becomes 0.
        case 0: cfg->filter = wrap(cfg->filter + d, 4); break;
        case 1: cfg->widescreen = wrap(cfg->widescreen + d, 4); break;
        case 2: cfg->aspect = wrap(cfg->aspect + d, 4); break;
        case 3: cfg->integer_scale = !cfg->integer_scale; break;
        case 4: cfg->fullscreen = !cfg->fullscreen; break;
        case 5: cfg->vsync = !cfg->vsync; break;
        case 6: cfg->interpolation = !cfg->interpolation; break;
        case 7: cfg->target_fps = step_fps(cfg->target_fps, d); break;
        case 8: cfg->show_fps = !cfg->show_fps; break;
        // Run-ahead cycles over 0..2 frames.
        case 9: cfg->runahead = wrap(cfg->runahead + d, 3); break;
        default: break;
        }
        // Every video step marks the config changed and applies the video settings again.
        cfg->dirty = 1;
        video_apply_config_from_menu();
        break;
    case MENU_TAB_AUDIO:
        if (!change) return;
        if (row == 0) {
            // The audio mode cycles 0, 1, 2: remaster stereo stepped right becomes remaster mono,
            // mono becomes non-remaster.
            const int m = wrap(audio_mode_index(cfg) + d, 3);
            cfg->remaster_audio = k_audio_modes[m][0];
            cfg->opl_stereo = k_audio_modes[m][1];
        } else if (row == 1) {
            cfg->mute = !cfg->mute;
        } else if (left || right) {
            int32_t* vol = row == 2 ? &cfg->master_vol : row == 3 ? &cfg->music_vol : &cfg->sfx_vol;
            *vol = clamp_volume(*vol + (right ? 5 : -5));
            // Raising the master volume also ends muting.
            if (row == 2 && right) cfg->mute = 0;
        }
        cfg->dirty = 1;
        audio_apply_config();
        break;
    case MENU_TAB_SAVES:
        if (row == 0) {
            if (!change) return;
            // The active slot cycles over 1..5: 5 stepped right gives 1, 1 stepped left gives 5.
            int s = cfg->save_slot + d;
            if (s < 1) s = 5;
            if (s > 5) s = 1;
            cfg->save_slot = s;
            cfg->dirty = 1;
        } else {
            // With only Enter or delete the direction passed is 0.
            adjust_saves_row(row, left ? -1 : (right ? 1 : 0), activate, del);
        }
        break;
    case MENU_TAB_CONTROLS:
        // Rows 0..6 start a key capture and rows 7..9 a controller capture for action row - 7; the
        // captured code is taken by handle_capture_event.
        if (row <= 6) {
            if (activate) {
                g_menu.capture = MENU_CAPTURE_KEY;
                g_menu.capture_idx = row;
            }
        } else if (row <= 9) {
            if (activate) {
                g_menu.capture = MENU_CAPTURE_PAD;
                g_menu.capture_idx = row - 7;
            }
        } else if (row == 10) {
            if (!change) return;
            cfg->rumble = !cfg->rumble;
            cfg->dirty = 1;
            // A short rumble when the rumble is turned on, so the player feels the setting.
            if (cfg->rumble) input_rumble(0x8000, 0x6000, 120);
        } else if (activate) {
            config_set_control_defaults(cfg);
            cfg->dirty = 1;
            toast("Controls Reset");
        }
        break;
    case MENU_TAB_GAME:
        if (row == 0) {
            if (!change) return;
            cfg->skip_intro = !cfg->skip_intro;
            cfg->dirty = 1;
        } else if (row == MENU_GAME_ROW_REWIND) {
            if (!change) return;
            cfg->rewind = !cfg->rewind;
            cfg->dirty = 1;
        } else if (!activate) {
            return;
        } else if (row == 1) {
            if (config_save(cfg, g_menu.config_path)) {
                cfg->dirty = 0;
                toast("Config Saved");
            } else if (strcmp(config_save_error(), "Failed") != 0 && config_save_error()[0]) {
                toast("Config Save Failed: %s", config_save_error());  // the reason, as "Read-Only"
            } else {
                toast("Config Save Failed");
            }
        } else if (row == 2) {
            reset_video_audio(cfg);
            cfg->dirty = 1;
            video_apply_config_from_menu();
            audio_apply_config();
            toast("Video & Audio Reset");
        } else if (row == 3) {
            menu_close();
        } else if (row == 4) {
            ask(MENU_CONFIRM_QUIT, 0);
        } else if (row == MENU_GAME_ROW_REWIND_KEY) {
            g_menu.capture = MENU_CAPTURE_KEY;
            g_menu.capture_idx = CAPTURE_KEY_REWIND;
        } else if (row == MENU_GAME_ROW_REWIND_PAD) {
            g_menu.capture = MENU_CAPTURE_PAD;
            g_menu.capture_idx = CAPTURE_PAD_REWIND;
        }
        break;
    default: break;
    }
    // The menu is redrawn after every step, even one that changed no value.
    changed();
}

// ---- binding capture ------------------------------------------------------------------

// The controller as it is now becomes the remembered state, so the button
// that ended a capture (or a direction just bound) does not act again at the
// next poll.
static void remember_pad_now(void)
{
    // The reading also refreshes g_menu.pad.
    menu_pad_reading r;
    read_controller(&r);
    uint8_t dir[4];
    pad_directions(&r, dir);
    // The repeat timers restart, so a direction still held waits the full delay before it fires.
    const uint64_t now = SDL_GetTicks64();
    for (int i = 0; i < 4; i++) {
        g_menu.pad_btn_prev[i] = dir[i];
        g_menu.pad_repeat_next_ms[i] = now + MENU_REPEAT_DELAY_MS;
    }
    g_menu.pad_btn_prev[PAD_BTN_A] = r.a;
    g_menu.pad_btn_prev[PAD_BTN_B] = r.b;
    g_menu.pad_start_prev = r.start;
    g_menu.pad_lb_prev = r.lb;
    g_menu.pad_rb_prev = r.rb;
}

// The capture ends before the binding is offered, so a swap question takes its place at once.
static void end_capture(void)
{
    g_menu.capture = MENU_CAPTURE_NONE;
    remember_pad_now();
    changed();
}

// The binding slot of index idx of a capture kind: the game actions', then
// the rewind control's.
static int32_t* binding_of(int capture, int idx)
{
    // Out-of-range indices give null; the rewind indices are the action counts, one past the last
    // action.
    app_config* cfg = menu_cfg();
    if (capture == MENU_CAPTURE_KEY) {
        if (idx == CAPTURE_KEY_REWIND) return &cfg->key_rewind;
        return idx >= 0 && idx < CONFIG_ACTION_COUNT ? &cfg->key_bindings[idx] : nullptr;
    }
    if (idx == CAPTURE_PAD_REWIND) return &cfg->pad_rewind;
    return idx >= 0 && idx < CONFIG_PAD_ACTION_COUNT ? &cfg->pad_bindings[idx] : nullptr;
}

static const char* binding_name(int capture, int idx)
{
    if (capture == MENU_CAPTURE_KEY) return idx == CAPTURE_KEY_REWIND ? "Key Rewind" : config_action_name(idx);
    return idx == CAPTURE_PAD_REWIND ? "Pad Rewind" : config_pad_action_name(idx);
}

static const char* code_name(int capture, int code)
{
    return capture == MENU_CAPTURE_KEY ? config_scancode_name(code) : config_pad_button_name(code);
}

// Checks every action of the kind and the rewind control (count + 1 entries), skipping idx itself;
// the first other holder of code is returned, -1 when none holds it.
int menu_binding_holder(int capture, int idx, int code)
{
    const int count = capture == MENU_CAPTURE_KEY ? CONFIG_ACTION_COUNT + 1 : CONFIG_PAD_ACTION_COUNT + 1;
    for (int other = 0; other < count; other++) {
        if (other == idx) continue;
        const int32_t* b = binding_of(capture, other);
        if (b && *b == code) return other;
    }
    return -1;
}

// Binds code to idx; the action that held it (if any) takes idx's old code.
static void bind_code(int capture, int idx, int code)
{
    // An index with no binding slot is left alone.
    int32_t* mine = binding_of(capture, idx);
    if (!mine) return;
    const int other = menu_binding_holder(capture, idx, code);
    // idx's old code, handed to the other holder so no code is bound twice.
    const int32_t old = *mine;
    *mine = code;
    menu_cfg()->dirty = 1;
    changed();
    if (other >= 0) {
        *binding_of(capture, other) = old;
        toast("%s: %s, %s: %s", binding_name(capture, idx), code_name(capture, code), binding_name(capture, other),
              code_name(capture, old));
    } else {
        toast("%s: %s", binding_name(capture, idx), code_name(capture, code));
    }
}

// A code another action holds is not taken silently: the menu asks whether
// the two swap.
static void offer_binding(int capture, int idx, int code)
{
    // A code no other action holds is bound at once.
    const int other = menu_binding_holder(capture, idx, code);
    if (other < 0) {
        bind_code(capture, idx, code);
        return;
    }
    // Kept for answer and for the footer's question text.
    g_menu.swap_capture = capture;
    g_menu.swap_idx = idx;
    g_menu.swap_other = other;
    g_menu.swap_code = code;
    ask(MENU_CONFIRM_SWAP, 0);
}

static void handle_capture_event(const SDL_Event* e)
{
    // Key repeats do not count as presses; Escape ends either kind of capture without binding.
    const int is_key_press = e->type == SDL_KEYDOWN && !e->key.repeat;
    if (is_key_press && e->key.keysym.scancode == SDL_SCANCODE_ESCAPE) {
        end_capture();
        return;
    }
    if (g_menu.capture == MENU_CAPTURE_KEY) {
        if (!is_key_press) return;
        const int sc = (int)e->key.keysym.scancode;
        // F1 opens and closes the menu, so it cannot be bound; the capture goes on.
        if (sc == SDL_SCANCODE_F1) {
            toast("F1 Reserved for Menu");
            return;
        }
        // Codes outside 1..511 are ignored and the capture goes on.
        if (sc < 1 || sc > 511) return;
        // The hotkey filter takes these keys before the game sees them, so a
        // binding to one could never act.
        if (hotkey_is_hotkey(e->key.keysym.sym, e->key.keysym.mod)) {
            const char* name = SDL_GetKeyName(e->key.keysym.sym);
            toast("%s Reserved for Hotkey", (name && *name) ? name : config_scancode_name(sc));
            return;
        }
        // The capture ends before the binding is offered.
        end_capture();
        offer_binding(MENU_CAPTURE_KEY, g_menu.capture_idx, sc);
        return;
    }
    // A controller capture takes only button presses; other keys than Escape and stick motion are
    // ignored.
    if (e->type != SDL_CONTROLLERBUTTONDOWN) return;
    const int button = e->cbutton.button;
    if (button == SDL_CONTROLLER_BUTTON_START) {
        toast("Start Reserved for Menu");
        return;
    }
    // Only SDL buttons 0..20 are taken.
    if (button < 0 || button > 20) return;
    end_capture();
    offer_binding(MENU_CAPTURE_PAD, g_menu.capture_idx, button);
}

// ---- events -----------------------------------------------------------------------------

static int on_slot_row(void) { return g_menu.tab == MENU_TAB_SAVES && g_menu.row >= 3 && g_menu.row <= 7; }

// Order of handling: a capture takes every event, then the controller's events, then key presses;
// while a question waits, any new key answers it.
void menu_handle_event(guest_cpu* cpu, const SDL_Event* event)
{
    if (!g_menu.open || !event) return;
    if (g_menu.capture != MENU_CAPTURE_NONE) {
        handle_capture_event(event);
        return;
    }
    // Every press and release of the controller as it happened, however
    // short: the reading once per frame would miss a tap between two frames.
    if (input_pad_event(event, &g_menu.pad)) {
        menu_pad_reading r;
        menu_reading(1, &r);
        menu_apply_pad(cpu, &r, SDL_GetTicks64());
        return;
    }
    if (event->type != SDL_KEYDOWN) return;
    // Repeats still move and step values, but they do not switch tabs, select, delete or close.
    const int repeat = event->key.repeat != 0;
    const SDL_Keycode key = event->key.keysym.sym;
    const int shift = (event->key.keysym.mod & KMOD_SHIFT) != 0;
    if (g_menu.confirm != MENU_CONFIRM_NONE) {
        // Enter says yes; any other new key press says no and does nothing else.
        if (!repeat) answer(cpu, key == SDLK_RETURN || key == SDLK_KP_ENTER);
        return;
    }
    switch (key) {
    case SDLK_ESCAPE:
    case SDLK_F1:
        if (!repeat) menu_close();
        break;
    case SDLK_TAB:
        if (!repeat) set_tab(g_menu.tab + (shift ? -1 : 1));
        break;
    case SDLK_q:
        if (!repeat) set_tab(g_menu.tab - 1);
        break;
    case SDLK_e:
        if (!repeat) set_tab(g_menu.tab + 1);
        break;
    case SDLK_UP:
    case SDLK_w: handle_menu_nav(cpu, 1, 0, 0, 0, 0, 0); break;
    case SDLK_s:
        // On a slot row S saves into the slot, as Right does, instead of moving down, and only on
        // a new press.
        if (on_slot_row()) {
            if (!repeat) handle_menu_nav(cpu, 0, 0, 0, 1, 0, 0);
            break;
        }
        handle_menu_nav(cpu, 0, 1, 0, 0, 0, 0);
        break;
    case SDLK_DOWN: handle_menu_nav(cpu, 0, 1, 0, 0, 0, 0); break;
    case SDLK_LEFT:
    case SDLK_a: handle_menu_nav(cpu, 0, 0, 1, 0, 0, 0); break;
    case SDLK_RIGHT:
    case SDLK_d: handle_menu_nav(cpu, 0, 0, 0, 1, 0, 0); break;
    case SDLK_RETURN:
    case SDLK_KP_ENTER:
    case SDLK_SPACE:
        if (!repeat) handle_menu_nav(cpu, 0, 0, 0, 0, 1, 0);
        break;
    case SDLK_DELETE:
    case SDLK_BACKSPACE:
        if (!repeat) handle_menu_nav(cpu, 0, 0, 0, 0, 0, 1);
        break;
    case SDLK_F5:
        // the quick-save keys work here as they do in the game
        if (repeat) break;
        // Shift+F5 picks the next save slot; F5 alone saves into the active slot.
        if (shift) {
            app_config* cfg = menu_cfg();
            cfg->save_slot = hotkey_next_save_slot(cfg->save_slot);
            cfg->dirty = 1;
            toast("Save Slot: %d", (int)cfg->save_slot);
            changed();
        } else {
            save_into_slot(menu_cfg()->save_slot);
        }
        break;
    case SDLK_F9:
        if (!repeat) load_slot_if_present(menu_cfg()->save_slot);
        break;
    default: break;
    }
}

// Every flag is stored as the last state before anything acts, so a close or an early return still
// leaves the next reading compared with this one.
void menu_apply_pad(guest_cpu* cpu, const menu_pad_reading* pad, uint64_t now_ms)
{
    if (!g_menu.open || !pad || !pad->connected || g_menu.capture != MENU_CAPTURE_NONE) return;
    // Only a button up in the last reading and down now counts as pressed.
    const int start_new = pad->start && !g_menu.pad_start_prev;
    const int lb_new = pad->lb && !g_menu.pad_lb_prev;
    const int rb_new = pad->rb && !g_menu.pad_rb_prev;
    const int a_new = pad->a && !g_menu.pad_btn_prev[PAD_BTN_A];
    const int b_new = pad->b && !g_menu.pad_btn_prev[PAD_BTN_B];
    g_menu.pad_start_prev = pad->start;
    g_menu.pad_lb_prev = pad->lb;
    g_menu.pad_rb_prev = pad->rb;
    g_menu.pad_btn_prev[PAD_BTN_A] = pad->a;
    g_menu.pad_btn_prev[PAD_BTN_B] = pad->b;
    uint8_t dir[4];
    pad_directions(pad, dir);
    uint8_t fired[4] = {0, 0, 0, 0};
    int any = 0;
    for (int i = 0; i < 4; i++) {
        // A new direction fires at once and again MENU_REPEAT_DELAY_MS later, then every
        // MENU_REPEAT_RATE_MS while held; the signed difference compares times correctly even if
        // now_ms is earlier than the due time.
        if (dir[i] && !g_menu.pad_btn_prev[i]) {
            fired[i] = 1;
            g_menu.pad_repeat_next_ms[i] = now_ms + MENU_REPEAT_DELAY_MS;
        } else if (dir[i] && (int64_t)(now_ms - g_menu.pad_repeat_next_ms[i]) >= 0) {
            fired[i] = 1;
            g_menu.pad_repeat_next_ms[i] = now_ms + MENU_REPEAT_RATE_MS;
        }
        g_menu.pad_btn_prev[i] = dir[i];
        any |= fired[i];
    }
    // Start closes the menu before anything else, a pending question included, which menu_close
    // drops.
    if (start_new) {
        menu_close();
        return;
    }
    // While a question waits, A says yes, B, a shoulder or a direction says no, and nothing else
    // acts.
    if (g_menu.confirm != MENU_CONFIRM_NONE) {
        // A says yes; B, a shoulder or a direction says no.
        if (a_new) answer(cpu, 1);
        else if (b_new || lb_new || rb_new || any) answer(cpu, 0);
        return;
    }
    // A shoulder switches the tab; a direction in the same reading then acts on row 0 of the new
    // tab.
    if (lb_new) set_tab(g_menu.tab - 1);
    else if (rb_new) set_tab(g_menu.tab + 1);
    // B closes the menu, unless a question was pending.
    if (b_new) {
        menu_close();
        return;
    }
    // handle_menu_nav looks at up before down and at both before the rest, so only one of several
    // fired directions acts.
    if (any || a_new)
        handle_menu_nav(cpu, fired[PAD_DIR_UP], fired[PAD_DIR_DOWN], fired[PAD_DIR_LEFT], fired[PAD_DIR_RIGHT], a_new, 0);
}

// The once-per-frame reading; during a capture the controller's events are handled by the capture
// instead.
void menu_poll_gamepad(guest_cpu* cpu)
{
    if (!g_menu.open || g_menu.capture != MENU_CAPTURE_NONE) return;
    menu_pad_reading r;
    read_controller(&r);
    menu_apply_pad(cpu, &r, SDL_GetTicks64());
}

// ---- text ---------------------------------------------------------------------------------

static const char* on_off(int32_t v) { return v ? "ON" : "OFF"; }

static void slot_summary(int slot, char* out, size_t size)
{
    // slot is 1-based, its summary at index slot - 1.
    const savestate_slot_info& s = g_menu.slot_info[slot - 1];
    if (!s.exists) {
        snprintf(out, size, "%s", s.damaged ? "[DAMAGED]" : "[EMPTY]");
        return;
    }
    char date[32] = "";
    const time_t t = (time_t)s.saved_time;
    struct tm tm_local;
    // The date shows only for a non-zero stamp that converts to local time; otherwise it is left
    // blank.
    if (s.saved_time != 0 && plat_local_time(t, &tm_local))
        snprintf(date, sizeof date, "%02d-%02d %02d:%02d", tm_local.tm_mon + 1, tm_local.tm_mday, tm_local.tm_hour,
                 tm_local.tm_min);
    if (s.in_level) {
        // The level is shown one higher than stored: level 0 shows as "LVL 01".
        snprintf(out, size, "LVL %02u HP %u  %s", (unsigned)s.level + 1u, (unsigned)s.health, date);
    } else {
        snprintf(out, size, "MENU/MAP  %s", date);
    }
}

void menu_row_label(int tab, int row, char* out, size_t size)
{
    static const char* const video[10] = {"Video Filter", "Widescreen", "Aspect Ratio", "Integer Scale", "Fullscreen",
                                         "VSync", "Smooth Interp", "FPS Limit", "Show FPS HUD", "Run-Ahead"};
    static const char* const audio[5] = {"Audio Mode", "Mute Audio", "Master Volume", "Music Volume", "SFX Volume"};
    static const char* const saves[3] = {"Active Quick Slot", "Quick Save (F5)", "Quick Load (F9)"};
    static const char* const game[8] = {"Skip Intro Logos", "Save Config Now", "Reset Video/Audio", "Resume Game",
                                        "Quit to Desktop",  "Rewind",          "Key Rewind",        "Pad Rewind"};
    if (!out || size == 0) return;
    out[0] = '\0';
    // Rows outside the tab's count give an empty label, so the name arrays are never read past
    // their end.
    if (row < 0 || row >= menu_row_count(tab)) return;
    const app_config* cfg = menu_cfg();
    switch (tab) {
    case MENU_TAB_VIDEO: snprintf(out, size, "%s", video[row]); break;
    case MENU_TAB_AUDIO: snprintf(out, size, "%s", audio[row]); break;
    case MENU_TAB_SAVES:
        if (row < 3) snprintf(out, size, "%s", saves[row]);
        else snprintf(out, size, "Slot %d%s", row - 2, cfg->save_slot == row - 2 ? " *" : "");
        break;
    case MENU_TAB_CONTROLS:
        if (row <= 6) snprintf(out, size, "%s", config_action_name(row));
        else if (row <= 9) snprintf(out, size, "%s", config_pad_action_name(row - 7));
        else snprintf(out, size, "%s", row == 10 ? "Gamepad Rumble" : "Reset Controls");
        break;
    case MENU_TAB_GAME: snprintf(out, size, "%s", game[row]); break;
    default: break;
    }
}

void menu_row_value(int tab, int row, char* out, size_t size)
{
    if (!out || size == 0) return;
    out[0] = '\0';
    if (row < 0 || row >= menu_row_count(tab)) return;
    const app_config* c = menu_cfg();
    // The capture prompt replaces a value only on the tab where the capture is running.
    const int capturing_here = g_menu.capture != MENU_CAPTURE_NONE && g_menu.tab == tab;
    switch (tab) {
    case MENU_TAB_VIDEO:
        switch (row) {
        case 0: snprintf(out, size, "< %s >", config_filter_name(c->filter)); break;
        case 1: snprintf(out, size, "< %s >", config_widescreen_name(c->widescreen)); break;
        case 2: snprintf(out, size, "< %s >", config_aspect_name(c->aspect)); break;
        case 3: snprintf(out, size, "%s", on_off(c->integer_scale)); break;
        case 4: snprintf(out, size, "%s", on_off(c->fullscreen)); break;
        case 5: snprintf(out, size, "%s", on_off(c->vsync)); break;
        case 6: snprintf(out, size, "%s", c->interpolation ? "ON (Smooth)" : "OFF (23Hz)"); break;
        case 7:
            if (c->target_fps == 0) snprintf(out, size, "< Auto >");
            else snprintf(out, size, "< %d FPS >", c->target_fps);
            break;
        case 8: snprintf(out, size, "%s", on_off(c->show_fps)); break;
        // The default case is the Run-Ahead row, 9.
        default:
            if (c->runahead <= 0) snprintf(out, size, "< Off >");
            else snprintf(out, size, "< %d frame%s >", c->runahead, c->runahead == 1 ? "" : "s");
            break;
        }
        break;
    case MENU_TAB_AUDIO:
        switch (row) {
        case 0: snprintf(out, size, "< %s >", audio_mode_name(c)); break;
        case 1: snprintf(out, size, "%s", c->mute ? "MUTED" : "OFF"); break;
        case 2: snprintf(out, size, "< %d%% >", c->master_vol); break;
        case 3: snprintf(out, size, "< %d%% >", c->music_vol); break;
        default: snprintf(out, size, "< %d%% >", c->sfx_vol); break;
        }
        break;
    case MENU_TAB_SAVES:
        if (row == 0) snprintf(out, size, "< Slot %d >", c->save_slot);
        else if (row == 1) snprintf(out, size, "[Save -> Slot %d]", c->save_slot);
        else if (row == 2) snprintf(out, size, "[Load <- Slot %d]", c->save_slot);
        else slot_summary(row - 2, out, size);
        break;
    case MENU_TAB_CONTROLS:
        if (row <= 6) {
            if (capturing_here && g_menu.capture == MENU_CAPTURE_KEY && g_menu.capture_idx == row)
                snprintf(out, size, "[PRESS KEY...]");
            else
                snprintf(out, size, "[%s]", config_scancode_name(c->key_bindings[row]));
        } else if (row <= 9) {
            if (capturing_here && g_menu.capture == MENU_CAPTURE_PAD && g_menu.capture_idx == row - 7)
                snprintf(out, size, "[PRESS PAD...]");
            else
                snprintf(out, size, "[%s]", config_pad_button_name(c->pad_bindings[row - 7]));
        } else if (row == 10) {
            snprintf(out, size, "%s", on_off(c->rumble));
        } else {
            snprintf(out, size, "[Restore Defaults]");
        }
        break;
    case MENU_TAB_GAME: {
        // The null entries belong to rows answered by the branches above.
        static const char* const values[5] = {nullptr, nullptr, "[Restore Defaults]", "[Return]", "[Exit]"};
        if (row == 0) {
            snprintf(out, size, "%s", on_off(c->skip_intro));
        } else if (row == 1) {
            snprintf(out, size, "%s", c->dirty ? "[Unsaved *]" : "[Saved]");
        } else if (row == MENU_GAME_ROW_REWIND) {
            snprintf(out, size, "%s", on_off(c->rewind));
        } else if (row == MENU_GAME_ROW_REWIND_KEY) {
            if (capturing_here && g_menu.capture == MENU_CAPTURE_KEY && g_menu.capture_idx == CAPTURE_KEY_REWIND)
                snprintf(out, size, "[PRESS KEY...]");
            else
                snprintf(out, size, "[%s]", config_scancode_name(c->key_rewind));
        } else if (row == MENU_GAME_ROW_REWIND_PAD) {
            if (capturing_here && g_menu.capture == MENU_CAPTURE_PAD && g_menu.capture_idx == CAPTURE_PAD_REWIND)
                snprintf(out, size, "[PRESS PAD...]");
            else
                snprintf(out, size, "[%s]", config_pad_button_name(c->pad_rewind));
        } else {
            snprintf(out, size, "%s", values[row]);
        }
        break;
    }
    default: break;
    }
}

// Priority: a capture's prompt, then a pending question, then the tab's key help. The question is
// built in a static buffer, valid until the next call.
const char* menu_footer_text(void)
{
    if (g_menu.capture == MENU_CAPTURE_KEY) return "PRESS ANY KEY TO BIND  (ESC = CANCEL)";
    if (g_menu.capture == MENU_CAPTURE_PAD) return "PRESS GAMEPAD BUTTON TO BIND  (ESC = CANCEL)";
    if (g_menu.confirm != MENU_CONFIRM_NONE) {
        static char question[MENU_TEXT_MAX];
        if (g_menu.confirm == MENU_CONFIRM_QUIT) {
            snprintf(question, sizeof question, "Quit to desktop? Enter/A: yes  Esc/B: no");
        } else if (g_menu.confirm == MENU_CONFIRM_SWAP) {
            snprintf(question, sizeof question, "%s is %s: swap? Enter/A: yes  Esc/B: no",
                     code_name(g_menu.swap_capture, g_menu.swap_code),
                     binding_name(g_menu.swap_capture, g_menu.swap_other));
        } else {
            snprintf(question, sizeof question, "%s slot %d? Enter/A: yes  Esc/B: no",
                     g_menu.confirm == MENU_CONFIRM_OVERWRITE ? "Overwrite" : "Delete", g_menu.confirm_slot);
        }
        return question;
    }
    if (g_menu.tab == MENU_TAB_SAVES) return "ENTER/A:Load  RIGHT/S:Save  DEL/BKSP:Delete  F5/F9:Quick  ESC:Close";
    return "UP/DN:Move  L/R:Change  TAB/Q/E:Tab  ENTER/A:Select  ESC/B:Close";
}

// ---- drawing --------------------------------------------------------------------------------

static void draw_slot_picture(int slot)
{
    // The picture is read again when the slot changes or every 30 renders, so a save made
    // meanwhile shows up.
    if (slot != g_slot_picture.slot || ++g_slot_picture.frames >= 30) {
        char path[64];
        g_slot_picture.slot = slot;
        g_slot_picture.frames = 0;
        // A slot that holds no save shows no picture, whatever file is beside it.
        g_slot_picture.ok = slot_in_use(slot) && thumb_slot_path(slot, path, sizeof path) &&
                            thumb_read_bmp(path, g_slot_picture.px, &g_slot_picture.w, &g_slot_picture.h);
    }
    // A plain frame when there is no picture; the picture centred in it.
    osd_draw_box(MENU_PICTURE_X, MENU_PICTURE_Y, THUMB_MAX_W + 2, MENU_PICTURE_H + 2, osd_rgba(8, 10, 18, 255),
                 osd_rgba(120, 132, 160, 255));
    if (!g_slot_picture.ok) return;
    // A taller picture is cut to MENU_PICTURE_H; the picture is centred in the frame both ways.
    const int h = g_slot_picture.h < MENU_PICTURE_H ? g_slot_picture.h : MENU_PICTURE_H;
    osd_draw_pixels(MENU_PICTURE_X + 1 + (THUMB_MAX_W - g_slot_picture.w) / 2,
                    MENU_PICTURE_Y + 1 + (MENU_PICTURE_H - h) / 2, g_slot_picture.w, h, g_slot_picture.px);
}

void menu_render(void)
{
    if (!g_menu.open) return;
    // The panel and everything on it is opaque: the game's score and lives
    // must not show through its title bar and tab row.  Around it the game
    // stays visible, dimmed.
    const uint32_t shadow = osd_rgba(0, 0, 0, 255);
    // The whole screen is dimmed by a translucent layer (alpha 145 of 255) before the opaque panel
    // is drawn.
    osd_draw_rect(0, 0, OSD_W, OSD_H, osd_rgba(4, 6, 12, 145));
    osd_draw_box(MENU_PANEL_X, MENU_PANEL_Y, MENU_PANEL_W, MENU_PANEL_H, osd_rgba(12, 16, 28, 255),
                 osd_rgba(225, 45, 45, 255));
    osd_draw_rect(38, 20, 564, 24, osd_rgba(24, 28, 46, 255));
    osd_draw_text_1x(50, 28, "JADE KITE REMASTER  -  SETTINGS", osd_rgba(255, 224, 96, 255), osd_rgba(0, 0, 0, 255));
    osd_draw_text_1x(486, 28, "F1 / START", osd_rgba(180, 190, 210, 255), shadow);

    for (int i = 0; i < MENU_TAB_COUNT; i++) {
        const int x = MENU_TAB_X + MENU_TAB_STEP * i;
        const int current = i == g_menu.tab;
        osd_draw_box(x, MENU_TAB_Y, MENU_TAB_W, MENU_TAB_H,
                     current ? osd_rgba(210, 40, 45, 255) : osd_rgba(22, 28, 44, 255),
                     current ? osd_rgba(255, 220, 96, 255) : osd_rgba(70, 82, 110, 255));
        const int len = (int)strlen(k_tab_names[i]);
        // Tab names are centred at 8 pixels per character: "CONTROLS" takes 64 pixels.
        osd_draw_text_1x(x + (MENU_TAB_W - 8 * len) / 2, 56, k_tab_names[i],
                         current ? osd_rgba(255, 255, 255, 255) : osd_rgba(170, 182, 204, 255), shadow);
    }

    const int count = k_row_counts[g_menu.tab];
    // Tabs of more than ten rows, CONTROLS with its twelve, are drawn tighter.
    const int pitch = count <= 10 ? 22 : 18;  // ten rows still fit above the footer at 22
    const int text_dy = count <= 10 ? 6 : 4;
    for (int r = 0; r < count; r++) {
        const int y = MENU_ROWS_Y + r * pitch;
        const int selected = r == g_menu.row;
        if (selected) {
            osd_draw_box(MENU_ROW_X, y, MENU_ROW_W, pitch - 2, osd_rgba(58, 26, 38, 255), osd_rgba(235, 70, 70, 255));
            osd_draw_rect(50, y + 2, 4, pitch - 6, osd_rgba(255, 220, 80, 255));
        }
        char label[MENU_TEXT_MAX];
        char value[MENU_TEXT_MAX];
        menu_row_label(g_menu.tab, r, label, sizeof label);
        menu_row_value(g_menu.tab, r, value, sizeof value);
        osd_draw_text_1x(MENU_LABEL_X, y + text_dy, label,
                         selected ? osd_rgba(255, 232, 120, 255) : osd_rgba(224, 230, 242, 255), shadow);
        // Values end at MENU_VALUE_END_X, 8 pixels per character, so they line up on the right.
        osd_draw_text_1x(MENU_VALUE_END_X - 8 * (int)strlen(value), y + text_dy, value,
                         selected ? osd_rgba(255, 255, 255, 255) : osd_rgba(155, 205, 255, 255), shadow);
    }

    // The slot under the cursor, else the active one.
    if (g_menu.tab == MENU_TAB_SAVES) draw_slot_picture(on_slot_row() ? g_menu.row - 2 : menu_cfg()->save_slot);

    // A pending question takes the footer in the colours of the selected row.
    const int asking = g_menu.confirm != MENU_CONFIRM_NONE;
    if (asking) {
        osd_draw_box(38, MENU_FOOTER_Y, 564, 22, osd_rgba(58, 26, 38, 255), osd_rgba(235, 70, 70, 255));
    } else {
        osd_draw_rect(38, MENU_FOOTER_Y, 564, 22, osd_rgba(20, 24, 38, 255));
    }
    osd_draw_text_1x(50, 325, menu_footer_text(), asking ? osd_rgba(255, 232, 120, 255) : osd_rgba(195, 205, 225, 255),
                     shadow);
}

// ---- self-test ---------------------------------------------------------------------------------

static int menu_selftest_fail(const char* what)
{
    // The OSD is reset on failure as on success, so no menu drawing is left behind.
    fprintf(stderr, "MENU_SELFTEST_FAIL: %s\n", what);
    osd_init();
    return 1;
}

int menu_selftest(void)
{
    // Static because the menu keeps a pointer to the config after the self-test returns.
    static app_config cfg;
    config_set_defaults(&cfg);
    osd_init();
    menu_init(&cfg, "jadekite.ini");
    if (menu_is_open()) return menu_selftest_fail("menu open after init");
    menu_open();
    if (!menu_is_open()) return menu_selftest_fail("menu did not open");
    for (int tab = 0; tab < MENU_TAB_COUNT; tab++) {
        menu_set_tab_row(tab, 0);
        // Every tab must leave a full-size, visible OSD layer.
        osd_update(0.016, 60, 1, "Sharp Bilinear", "4:3 Full", 0, 1);
        int w = 0, h = 0;
        const uint32_t* px = osd_get_pixels(&w, &h);
        if (!px || w != OSD_W || h != OSD_H || !osd_is_visible()) return menu_selftest_fail("OSD layer not drawn");
    }
    menu_set_tab_row(MENU_TAB_VIDEO, 0);
    const int32_t filter = cfg.filter;
    SDL_Event e;
    memset(&e, 0, sizeof e);
    e.type = SDL_KEYDOWN;
    e.key.state = SDL_PRESSED;
    e.key.keysym.scancode = SDL_SCANCODE_RIGHT;
    e.key.keysym.sym = SDLK_RIGHT;
    // A null cpu: no quit can end a run here.
    menu_handle_event(nullptr, &e);
    if (cfg.filter == filter) return menu_selftest_fail("Right did not change the filter");
    e.key.keysym.scancode = SDL_SCANCODE_ESCAPE;
    e.key.keysym.sym = SDLK_ESCAPE;
    menu_handle_event(nullptr, &e);
    // The same event, now Escape, must close the menu.
    if (menu_is_open()) return menu_selftest_fail("Escape did not close the menu");
    osd_init();
    return 0;
}

