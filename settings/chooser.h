// Game-folder chooser on the on-screen display: keys, mouse, controller and dropped folders drive the folder model (settings/folder_pick.h), and it draws itself onto the layer.
#pragma once

#include <SDL.h>

#include <cstdint>

enum chooser_status {
    CHOOSER_CLOSED = 0,
    CHOOSER_OPEN,       // waiting for a choice
    CHOOSER_CHOSEN,     // chooser_folder() is the folder chosen
    CHOOSER_CANCELLED,  // Esc, or Back on the controller: nothing chosen
};

// Drawing geometry on the 640 x 360 layer.
enum {
    CHOOSER_PANEL_X = 36, CHOOSER_PANEL_Y = 18, CHOOSER_PANEL_W = 568, CHOOSER_PANEL_H = 324,
    CHOOSER_PATH_Y = 52, CHOOSER_MESSAGE_Y = 66,
    CHOOSER_ROW_X = 48, CHOOSER_ROW_W = 544, CHOOSER_ROW_Y = 82, CHOOSER_ROW_PITCH = 14, CHOOSER_ROWS = 16,
    CHOOSER_FOOTER_Y = 318,
    CHOOSER_TEXT_CHARS = 66,  // characters of a path or a message on one line
    CHOOSER_STICK_THRESHOLD = 14000,
    CHOOSER_REPEAT_DELAY_MS = 260,  // first repeat of a held direction
    CHOOSER_REPEAT_RATE_MS = 90,    // then one every
};

// Opens in start_dir (see folder_pick_init), the bundled demo at the top when
// demo_dir holds it.  at_start: the program has no game yet (Esc quits; the
// layer is opaque), else it is opened over the game from the settings menu.
void chooser_open(const char* start_dir, const char* demo_dir, int at_start);
void chooser_close(void);
int chooser_is_open(void);
int chooser_status(void);
// The folder chosen (CHOOSER_CHOSEN), as an absolute path.
const char* chooser_folder(void);
// A line shown above the list (the model's message line) until the next action.
void chooser_set_message(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Keys, mouse buttons and wheel, controller buttons and left stick, and
// folders dropped onto the window.  Controllers plugged in are opened here
// (and closed by chooser_close), so a controller alone works before the
// game's input starts.
void chooser_handle_event(const SDL_Event* event);
// Once per frame: a held controller direction repeats.
void chooser_poll(uint64_t now_ms);
int chooser_consume_dirty(void);
void chooser_render(void);
