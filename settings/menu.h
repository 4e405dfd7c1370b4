// Settings menu: five tabs over app_config, the quick-save slots, key and
// controller bindings, saving the configuration, resume and quit.  While it
// is open the scheduler's menu loop feeds it every host event and one
// controller poll per frame; it draws itself into the on-screen display.
#pragma once

#include <SDL.h>

#include <cstdint>

#include "core/guest.h"
#include "settings/config.h"

enum menu_tab { MENU_TAB_VIDEO = 0, MENU_TAB_AUDIO, MENU_TAB_SAVES, MENU_TAB_CONTROLS, MENU_TAB_GAME, MENU_TAB_COUNT };

enum {
    MENU_CAPTURE_NONE = 0,
    MENU_CAPTURE_KEY = 1,
    MENU_CAPTURE_PAD = 2,
    // A question asked before something is lost (Enter or A: yes): a used
    // save slot, the run itself, or a binding another action holds.
    MENU_CONFIRM_NONE = 0,
    MENU_CONFIRM_OVERWRITE = 1,
    MENU_CONFIRM_DELETE = 2,
    MENU_CONFIRM_QUIT = 3,
    MENU_CONFIRM_SWAP = 4,
    // Configuration path, terminator included: one character more than the
    // writer accepts, so a path too long for it stays too long here.
    MENU_PATH_MAX = CONFIG_PATH_MAX + 1,
    MENU_TEXT_MAX = 96,         // one label or value
    MENU_STICK_THRESHOLD = 14000,
    MENU_REPEAT_DELAY_MS = 260,  // first auto-repeat after a direction is held
    MENU_REPEAT_RATE_MS = 90,    // then one every
    // GAME rows of the rewind control, after the first five.
    MENU_GAME_ROW_REWIND = 5,
    MENU_GAME_ROW_REWIND_KEY = 6,
    MENU_GAME_ROW_REWIND_PAD = 7,
    // GAME row that opens the folder chooser.
    MENU_GAME_ROW_FOLDER = 8,
};

// Drawing geometry and colours of the panel (640 x 360 layer).
enum {
    MENU_PANEL_X = 36, MENU_PANEL_Y = 18, MENU_PANEL_W = 568, MENU_PANEL_H = 324,
    MENU_ROWS_Y = 80, MENU_ROW_X = 48, MENU_ROW_W = 544, MENU_LABEL_X = 60, MENU_VALUE_END_X = 582,
    MENU_TAB_X = 47, MENU_TAB_Y = 50, MENU_TAB_STEP = 110, MENU_TAB_W = 106, MENU_TAB_H = 20,
    MENU_FOOTER_Y = 318,
    // The selected slot's picture on the SAVES tab: a frame 162 wide at
    // (x, y) between the slot names and their summaries.
    MENU_PICTURE_X = 206, MENU_PICTURE_Y = 150, MENU_PICTURE_H = 100,
};

// One reading of the controller as the menu sees it.
struct menu_pad_reading {
    uint8_t connected;
    uint8_t start, a, b, lb, rb;
    uint8_t dpad_left, dpad_right, dpad_up, dpad_down;
    int32_t axis_x, axis_y;
};

int menu_init(app_config* cfg, const char* config_path);
// The game folder in use and the bundled demo's folder (or null): the folder
// chooser of the GAME tab starts in the first and lists the second.  A folder
// chosen there is remembered in the settings file and used from the next
// start.
void menu_set_folders(const char* data_dir, const char* demo_dir);
void menu_open(void);
void menu_close(void);
void menu_toggle(void);
int menu_is_open(void);
int menu_is_capturing(void);
// The pending question (MENU_CONFIRM_*) and the slot it is about.
int menu_get_confirm(int* slot);

// Key presses, and the open controller's button and stick events: every
// press, however short, acts as the frame's controller poll would.
void menu_handle_event(guest_cpu* cpu, const SDL_Event* event);
// One reading of the controller per frame: held directions repeat, and what
// no event told is caught.
void menu_poll_gamepad(guest_cpu* cpu);
int menu_consume_dirty(void);
// Once per frame of the open menu, before its controller poll: a save asked
// for from the menu that has been carried out since (the menu loop lets the
// game's loop run it) is taken in: the slot rows are read again and, when
// the slot's file is the new one, that slot becomes the active one.
void menu_on_frame(void);
void menu_render(void);
int menu_selftest(void);

// ---- pieces the tests drive directly ------------------------------------------------

// Opening with a given controller reading (menu_open reads the controller).
void menu_open_with_pad(const menu_pad_reading* pad);
// One controller poll with a given reading at tick now_ms.
void menu_apply_pad(guest_cpu* cpu, const menu_pad_reading* pad, uint64_t now_ms);
void handle_menu_nav(guest_cpu* cpu, int up, int down, int left, int right, int activate, int del);

int menu_get_tab(void);
int menu_get_row(void);
void menu_set_tab_row(int tab, int row);
int menu_row_count(int tab);
const char* menu_tab_name(int tab);
// Label and value text of a row of the current configuration.
void menu_row_label(int tab, int row, char* out, size_t size);
void menu_row_value(int tab, int row, char* out, size_t size);
const char* menu_footer_text(void);
// The other index of a capture kind (MENU_CAPTURE_KEY: the game actions,
// then the rewind key; MENU_CAPTURE_PAD: the pad actions, then the rewind
// button) bound to code, or -1 when none but idx holds it.
int menu_binding_holder(int capture, int idx, int code);
// The last toast the menu asked for ("" before any), for the tests.
const char* menu_last_toast(void);
