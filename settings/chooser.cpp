// Game-folder chooser: its events (keys, mouse, controller, drops) and its drawing on the on-screen display.
#include "settings/chooser.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "settings/folder_pick.h"
#include "video/osd.h"

// CHOOSER_PADS_MAX caps how many controllers the chooser opens at once. DIR_UP and DIR_DOWN index
// the held-direction and repeat-time arrays below.
enum { CHOOSER_PADS_MAX = 4, DIR_UP = 0, DIR_DOWN = 1 };

// This is the single chooser state. Event handling, polling and drawing all do nothing unless
// status is CHOOSER_OPEN.
static struct {
    int status = CHOOSER_CLOSED;
    int at_start = 0;
    // Every change sets this flag, and chooser_consume_dirty reads and clears it.
    int dirty = 0;
    // Slots are filled by open_pad and emptied only by chooser_close.
    SDL_GameController* pads[CHOOSER_PADS_MAX] = {};
    // Held controller directions (d-pad or stick) and when each repeats.
    uint8_t dpad_held[2] = {};
    // The stick is kept apart from the d-pad, so a direction counts as held while either source
    // holds it. repeat_at_ms is the tick at which chooser_poll next moves in that direction.
    uint8_t stick_held[2] = {};
    uint64_t repeat_at_ms[2] = {};
} g_ch;

// Marks both the chooser's own flag and the OSD layer, so the frame is redrawn either way.
static void changed(void)
{
    g_ch.dirty = 1;
    osd_mark_dirty();
}

void chooser_open(const char* start_dir, const char* demo_dir, int at_start)
{
    // The model is initialised before its visible row count is set.
    folder_pick_init(start_dir, demo_dir);
    folder_pick_set_rows(CHOOSER_ROWS);
    g_ch.status = CHOOSER_OPEN;
    g_ch.at_start = at_start != 0;
    // Held directions and their repeat times are cleared, so a direction still held when the
    // chooser last closed cannot start repeating in the new session.
    memset(g_ch.dpad_held, 0, sizeof g_ch.dpad_held);
    memset(g_ch.stick_held, 0, sizeof g_ch.stick_held);
    memset(g_ch.repeat_at_ms, 0, sizeof g_ch.repeat_at_ms);
    changed();
}

void chooser_close(void)
{
    // A second close does nothing and marks nothing dirty. A chooser that ended as CHOSEN or
    // CANCELLED still gets its pads closed here.
    if (g_ch.status == CHOOSER_CLOSED) return;
    for (SDL_GameController*& p : g_ch.pads) {
        if (p) SDL_GameControllerClose(p);
        p = nullptr;
    }
    g_ch.status = CHOOSER_CLOSED;
    changed();
}

int chooser_is_open(void) { return g_ch.status == CHOOSER_OPEN; }
int chooser_status(void) { return g_ch.status; }
const char* chooser_folder(void) { return folder_pick_chosen(); }

void chooser_set_message(const char* format, ...)
{
    // The message is formatted into a fixed line first, cut to FOLDER_PICK_LINE_MAX - 1
    // characters. It is then passed on through "%s", so a '%' inside a folder name is not read as
    // a format directive again.
    char line[FOLDER_PICK_LINE_MAX];
    va_list ap;
    va_start(ap, format);
    vsnprintf(line, sizeof line, format, ap);
    va_end(ap);
    folder_pick_set_message("%s", line);
    changed();
}

int chooser_consume_dirty(void)
{
    // This is a read-and-clear: two calls in a row return 1 and then 0.
    const int d = g_ch.dirty;
    g_ch.dirty = 0;
    return d;
}

// ---- actions ----------------------------------------------------------------------------

static void activate(void)
{
    // Status changes only when the model reports a final choice. Entering a subfolder leaves the
    // chooser open.
    if (folder_pick_activate() == FOLDER_PICK_CHOSEN) g_ch.status = CHOOSER_CHOSEN;
    changed();
}

static void move(int delta)
{
    folder_pick_move(delta);
    changed();
}

static void up(void)
{
    folder_pick_up();
    changed();
}

static void cancel(void)
{
    g_ch.status = CHOOSER_CANCELLED;
    changed();
}

// The row of the list under a point of the layer, or -1.
static int row_at(int x, int y)
{
    // Worked example with CHOOSER_ROW_Y 82 and pitch 14: y = 110 gives r = 28 / 14 = 2, which is
    // list row top + 2. Points with y from 306 on give r >= 16 and are rejected. x must lie in
    // 48..591.
    if (x < CHOOSER_ROW_X || x >= CHOOSER_ROW_X + CHOOSER_ROW_W || y < CHOOSER_ROW_Y) return -1;
    const int r = (y - CHOOSER_ROW_Y) / CHOOSER_ROW_PITCH;
    if (r >= CHOOSER_ROWS) return -1;
    const int i = folder_pick_top() + r;
    // Clicking in the empty space below a short list gives -1.
    return i < folder_pick_count() ? i : -1;
}

// A point of the window as a point of the layer (stretched over the window).
static void layer_point(uint32_t window_id, int x, int y, int* lx, int* ly)
{
    // Window coordinates are scaled to the layer. For a 1280-wide window, x = 640 becomes 640 *
    // 640 / 1280 = 320. An unknown or zero-sized window leaves the point as given.
    int w = 0, h = 0;
    SDL_Window* win = SDL_GetWindowFromID(window_id);
    if (win) SDL_GetWindowSize(win, &w, &h);
    *lx = w > 0 ? x * OSD_W / w : x;
    *ly = h > 0 ? y * OSD_H / h : y;
}

static void on_key(const SDL_KeyboardEvent* k)
{
    switch (k->keysym.sym) {
    case SDLK_UP: move(-1); break;
    case SDLK_DOWN: move(1); break;
    // Page keys step 15 rows (CHOOSER_ROWS - 1). Home and End step by the whole list length.
    case SDLK_PAGEUP: move(-(CHOOSER_ROWS - 1)); break;
    case SDLK_PAGEDOWN: move(CHOOSER_ROWS - 1); break;
    case SDLK_HOME: move(-folder_pick_count()); break;
    case SDLK_END: move(folder_pick_count()); break;
    case SDLK_RETURN:
    case SDLK_KP_ENTER:
    case SDLK_RIGHT:
        // Key auto-repeat is ignored for open, up and cancel, so holding Enter cannot open folder
        // after folder. Movement keys do follow auto-repeat.
        if (!k->repeat) activate();
        break;
    case SDLK_BACKSPACE:
    case SDLK_LEFT:
        if (!k->repeat) up();
        break;
    case SDLK_ESCAPE:
        if (!k->repeat) cancel();
        break;
    default: break;
    }
}

static void on_pad_direction(int dir, int held, uint8_t* state)
{
    // `was` and `now` merge d-pad and stick, so a move happens only when the direction goes from
    // not held at all to held. Pressing the d-pad while the stick is already held does not move
    // twice.
    const int was = g_ch.dpad_held[dir] || g_ch.stick_held[dir];
    state[dir] = (uint8_t)held;
    const int now = g_ch.dpad_held[dir] || g_ch.stick_held[dir];
    if (now && !was) {
        move(dir == DIR_UP ? -1 : 1);
        // The first repeat comes 260 ms after the press; chooser_poll then repeats every 90 ms.
        g_ch.repeat_at_ms[dir] = SDL_GetTicks64() + CHOOSER_REPEAT_DELAY_MS;
    }
}

static void on_pad_button(int button, int down)
{
    switch (button) {
    // D-pad buttons are tracked on release as well as press. All other buttons act only on press.
    case SDL_CONTROLLER_BUTTON_DPAD_UP: on_pad_direction(DIR_UP, down, g_ch.dpad_held); return;
    case SDL_CONTROLLER_BUTTON_DPAD_DOWN: on_pad_direction(DIR_DOWN, down, g_ch.dpad_held); return;
    default: break;
    }
    if (!down) return;
    switch (button) {
    case SDL_CONTROLLER_BUTTON_A: activate(); break;
    // Start opens at the start; over the game it is the menu's button, and
    // goes back to the menu as Esc does.
    case SDL_CONTROLLER_BUTTON_START:
        if (g_ch.at_start) activate();
        else cancel();
        break;
    case SDL_CONTROLLER_BUTTON_B: up(); break;
    case SDL_CONTROLLER_BUTTON_BACK: cancel(); break;
    case SDL_CONTROLLER_BUTTON_LEFTSHOULDER: move(-(CHOOSER_ROWS - 1)); break;
    case SDL_CONTROLLER_BUTTON_RIGHTSHOULDER: move(CHOOSER_ROWS - 1); break;
    default: break;
    }
}

static void open_pad(int device_index)
{
    // Devices that are not game controllers are skipped. The controller takes the first empty
    // slot, and with all four full it is ignored.
    if (!SDL_IsGameController(device_index)) return;
    for (SDL_GameController*& p : g_ch.pads) {
        if (p) continue;
        p = SDL_GameControllerOpen(device_index);
        return;
    }
}

void chooser_handle_event(const SDL_Event* e)
{
    // Every event is dropped while the chooser is not open, including a controller being plugged
    // in.
    if (!e || g_ch.status != CHOOSER_OPEN) return;
    switch (e->type) {
    case SDL_KEYDOWN: on_key(&e->key); break;
    case SDL_CONTROLLERDEVICEADDED: open_pad(e->cdevice.which); break;
    case SDL_CONTROLLERBUTTONDOWN:
    case SDL_CONTROLLERBUTTONUP: on_pad_button(e->cbutton.button, e->type == SDL_CONTROLLERBUTTONDOWN); break;
    case SDL_CONTROLLERAXISMOTION:
        if (e->caxis.axis == SDL_CONTROLLER_AXIS_LEFTY) {
            // Both directions are judged from the same axis value. Swinging the stick from up to
            // down therefore releases up and presses down, and a value within ±14000 releases
            // both.
            on_pad_direction(DIR_UP, e->caxis.value < -CHOOSER_STICK_THRESHOLD, g_ch.stick_held);
            on_pad_direction(DIR_DOWN, e->caxis.value > CHOOSER_STICK_THRESHOLD, g_ch.stick_held);
        }
        break;
    case SDL_MOUSEBUTTONDOWN: {
        int x, y;
        layer_point(e->button.windowID, e->button.x, e->button.y, &x, &y);
        if (e->button.button == SDL_BUTTON_RIGHT) {
            up();
            break;
        }
        if (e->button.button != SDL_BUTTON_LEFT) break;
        const int i = row_at(x, y);
        if (i < 0) break;
        // A click selects; a click on the selected row (or a double click) opens it.
        if (i == folder_pick_cursor() || e->button.clicks >= 2) {
            // The cursor is moved before activate, so the activation acts on the clicked row.
            folder_pick_set_cursor(i);
            activate();
        } else {
            folder_pick_set_cursor(i);
            changed();
        }
        break;
    }
    case SDL_MOUSEWHEEL: {
        // Flipped wheels report the opposite sign. Each notch scrolls 3 rows: y = 1 scrolls by -3,
        // toward the top.
        const int dy = e->wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -e->wheel.y : e->wheel.y;
        folder_pick_scroll(-3 * dy);
        changed();
        break;
    }
    case SDL_DROPFILE:
        // Dropping a folder ends the chooser only if the model accepts it. Otherwise only a redraw
        // is requested.
        if (e->drop.file && folder_pick_drop(e->drop.file) == FOLDER_PICK_CHOSEN) g_ch.status = CHOOSER_CHOSEN;
        changed();
        break;
    default: break;
    }
}

void chooser_poll(uint64_t now_ms)
{
    if (g_ch.status != CHOOSER_OPEN) return;
    for (int dir = 0; dir < 2; dir++) {
        // repeat_at_ms is set from SDL_GetTicks64, so now_ms must come from that clock. Example: a
        // press at 1000 sets 1260; a poll at 1260 moves and sets 1350.
        if (!(g_ch.dpad_held[dir] || g_ch.stick_held[dir]) || now_ms < g_ch.repeat_at_ms[dir]) continue;
        move(dir == DIR_UP ? -1 : 1);
        g_ch.repeat_at_ms[dir] = now_ms + CHOOSER_REPEAT_RATE_MS;
    }
}

// ---- drawing ------------------------------------------------------------------------------

static void row_text(const folder_pick_entry* e, char* out, size_t size)
{
    char name[FOLDER_PICK_NAME_MAX];
    // Names are cut to 56 characters (66 - 10), leaving room for the prefix and the right-hand
    // [GAME] tag.
    folder_pick_display_name(e->name, CHOOSER_TEXT_CHARS - 10, name, sizeof name);
    switch (e->kind) {
    case FOLDER_PICK_DEMO: snprintf(out, size, "* %s", name); break;
    case FOLDER_PICK_PLAY: snprintf(out, size, "> %s", name); break;
    case FOLDER_PICK_PARENT: snprintf(out, size, "..  (up one level)"); break;
    case FOLDER_PICK_DRIVE: snprintf(out, size, "[%s]", name); break;
    default: snprintf(out, size, "%s/", name); break;
    }
}

void chooser_render(void)
{
    if (g_ch.status != CHOOSER_OPEN) return;
    const uint32_t shadow = osd_rgba(0, 0, 0, 255);
    // At the start the backdrop is opaque (alpha 255). Over the game it is translucent (alpha
    // 145), so the game still shows through.
    osd_draw_rect(0, 0, OSD_W, OSD_H, g_ch.at_start ? osd_rgba(6, 8, 16, 255) : osd_rgba(4, 6, 12, 145));
    osd_draw_box(CHOOSER_PANEL_X, CHOOSER_PANEL_Y, CHOOSER_PANEL_W, CHOOSER_PANEL_H, osd_rgba(12, 16, 28, 255),
                 osd_rgba(225, 45, 45, 255));
    osd_draw_rect(38, 20, 564, 24, osd_rgba(24, 28, 46, 255));
    osd_draw_text_1x(50, 28, "JADE KITE  -  CHOOSE THE GAME FOLDER", osd_rgba(255, 224, 96, 255), shadow);

    char line[FOLDER_PICK_LINE_MAX];
    const char* dir = folder_pick_dir();
    // An empty folder path means the model is at the drive list, which is shown as "Drives".
    folder_pick_display_path(*dir ? dir : "Drives", CHOOSER_TEXT_CHARS, line, sizeof line);
    osd_draw_text_1x(50, CHOOSER_PATH_Y, line, osd_rgba(224, 230, 242, 255), shadow);
    const char* message = folder_pick_message();
    if (*message) {
        folder_pick_display_path(message, CHOOSER_TEXT_CHARS, line, sizeof line);
        osd_draw_text_1x(50, CHOOSER_MESSAGE_Y, line, osd_rgba(255, 150, 90, 255), shadow);
    } else {
        // The hint line fills the message line whenever the model has no message.
        osd_draw_text_1x(50, CHOOSER_MESSAGE_Y, "Folders marked GAME hold ZX.BUM and MUS.BUM", osd_rgba(140, 150, 170, 255),
                         shadow);
    }

    const int top = folder_pick_top(), count = folder_pick_count(), cursor = folder_pick_cursor();
    for (int r = 0; r < CHOOSER_ROWS && top + r < count; r++) {
        const folder_pick_entry* e = folder_pick_entry_at(top + r);
        const int y = CHOOSER_ROW_Y + r * CHOOSER_ROW_PITCH;
        const int selected = top + r == cursor;
        if (selected) {
            // The highlight is pitch - 1 = 13 pixels tall, so adjacent rows keep a one-pixel gap.
            osd_draw_box(CHOOSER_ROW_X, y, CHOOSER_ROW_W, CHOOSER_ROW_PITCH - 1, osd_rgba(58, 26, 38, 255),
                         osd_rgba(235, 70, 70, 255));
            osd_draw_rect(50, y + 2, 4, CHOOSER_ROW_PITCH - 5, osd_rgba(255, 220, 80, 255));
        }
        row_text(e, line, sizeof line);
        const int playable = e->kind == FOLDER_PICK_DEMO || e->kind == FOLDER_PICK_PLAY;
        const uint32_t colour = selected  ? osd_rgba(255, 232, 120, 255)
                                : playable ? osd_rgba(150, 240, 150, 255)
                                          : osd_rgba(224, 230, 242, 255);
        osd_draw_text_1x(60, y + 3, line, colour, shadow);
        // The tag is right-aligned: 48 + 544 - 8 - 6 * 8 = 536. It appears only on plain folders
        // whose game flag is exactly 1.
        if (e->game == 1 && e->kind == FOLDER_PICK_DIR)
            osd_draw_text_1x(CHOOSER_ROW_X + CHOOSER_ROW_W - 8 - 8 * 6, y + 3, "[GAME]", osd_rgba(120, 235, 120, 255), shadow);
    }
    // Where the view is in a longer list.
    if (count > CHOOSER_ROWS) {
        const int track_h = CHOOSER_ROWS * CHOOSER_ROW_PITCH;
        // The track is 16 * 14 = 224 pixels and the bar is at least 6 pixels. With 32 entries,
        // bar_h = 112, and top = 16 puts the bar at 82 + 112 = 194, ending at the track's bottom.
        // The count > CHOOSER_ROWS test keeps the divisor positive.
        const int bar_h = track_h * CHOOSER_ROWS / count > 6 ? track_h * CHOOSER_ROWS / count : 6;
        const int bar_y = CHOOSER_ROW_Y + (track_h - bar_h) * top / (count - CHOOSER_ROWS);
        osd_draw_rect(594, CHOOSER_ROW_Y, 4, track_h, osd_rgba(40, 46, 66, 255));
        osd_draw_rect(594, bar_y, 4, bar_h, osd_rgba(200, 206, 226, 255));
    }

    osd_draw_rect(38, CHOOSER_FOOTER_Y, 564, 22, osd_rgba(20, 24, 38, 255));
    // The Esc hint follows at_start: it quits at the start and goes back over the game, matching
    // cancel's use.
    osd_draw_text_1x(50, 325,
                     g_ch.at_start ? "UP/DN:Move  ENTER/A:Open  BKSP/B:Up  ESC:Quit  Or drop a folder here"
                                   : "UP/DN:Move  ENTER/A:Open  BKSP/B:Up  ESC:Back  Or drop a folder here",
                     osd_rgba(195, 205, 225, 255), shadow);
}
