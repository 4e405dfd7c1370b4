// Game-folder chooser's model, without SDL: the folder shown and its sub-folders (sorted, marked where they hold the game files), the cursor and the scrolled view, parent and enter, the drive list (Windows), the bundled demo and the folder chosen.
#pragma once

#include <cstddef>

// Drive letters and backslashes (Windows), else one tree under "/".
#ifdef _WIN32
enum { FOLDER_PICK_WINDOWS = 1 };
#else
enum { FOLDER_PICK_WINDOWS = 0 };
#endif

enum {
    FOLDER_PICK_PATH_MAX = 1024,
    FOLDER_PICK_NAME_MAX = 256,
    FOLDER_PICK_ENTRY_MAX = 4096,  // rows of one listing, the demo, play and parent rows included
    FOLDER_PICK_LINE_MAX = 1200,   // the message line (it may name a whole path)
    FOLDER_PICK_ROWS_DEFAULT = 16,
};

// What a row stands for.
enum folder_pick_kind {
    FOLDER_PICK_DEMO = 0,  // the demo game shipped beside the program
    FOLDER_PICK_PLAY,      // the folder shown, which holds the game: play it
    FOLDER_PICK_PARENT,    // up one level
    FOLDER_PICK_DRIVE,     // a drive of the drive list (Windows)
    FOLDER_PICK_DIR,       // a sub-folder
};

// What an action led to.
enum folder_pick_result {
    FOLDER_PICK_STAY = 0,  // nothing chosen: moved, entered a folder, or the message says why not
    FOLDER_PICK_CHOSEN,    // folder_pick_chosen() holds the folder to play
};

struct folder_pick_entry {
    int kind;                         // folder_pick_kind
    int game;                         // 1: the folder holds ZX.BUM and MUS.BUM; 0: not; -1: not looked at yet
    char name[FOLDER_PICK_NAME_MAX];  // the folder's name as the system gives it (UTF-8)
};

// 1 when `dir` holds ZX.BUM and MUS.BUM, each in any letter case, as
// something other than a folder.
int folder_pick_holds_game(const char* dir);

// ---- paths (pure text; `windows` selects drive letters and backslashes) -----------------

// The folder above `path`: 1 with it in out ("" is the drive list on
// Windows); 0 at the top ("/", or the drive list itself).
int folder_pick_parent_path(const char* path, int windows, char* out, size_t size);
// `dir` and `name` joined by one separator; 0 when it does not fit.
int folder_pick_join(const char* dir, const char* name, int windows, char* out, size_t size);
// A name for the 8x8 font (ASCII): each character outside ASCII is one '?',
// and text longer than max_chars is cut to end in "..".
void folder_pick_display_name(const char* utf8, size_t max_chars, char* out, size_t size);
// A path for the 8x8 font in at most max_chars characters: when it is
// longer its start is replaced by ".." so that the folder's own name shows.
void folder_pick_display_path(const char* utf8, size_t max_chars, char* out, size_t size);

// An absolute, tidy form of a path, without a separator at its end but for
// a root ("" stays "": the drive list).
void folder_pick_absolute(const char* path, char* out, size_t size);

// ---- the model ------------------------------------------------------------------------------

// Starts in `start_dir` (the nearest folder above it that can be listed when
// it cannot), with the bundled demo's folder at the top of every listing
// when demo_dir is not null or empty and holds the game.  The cursor rests
// on "play this folder", else on the demo, else on the first sub-folder.
void folder_pick_init(const char* start_dir, const char* demo_dir);
// Lists `dir` ("" on Windows: the drive list).  0 when it cannot be listed:
// the listing shown stays, with a message naming the folder.
int folder_pick_open(const char* dir);

const char* folder_pick_dir(void);  // the folder shown ("" for the drive list)
int folder_pick_count(void);
// Row i (0 .. count-1), its game mark looked at now if it was not yet;
// null outside the rows.
const folder_pick_entry* folder_pick_entry_at(int i);
int folder_pick_cursor(void);

// The message line ("" when none): why nothing was chosen, or what the host
// said (a remembered folder that no longer holds the game, say).
const char* folder_pick_message(void);
void folder_pick_set_message(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Cursor and view: the cursor moves by delta rows, stopping at either end;
// the view shows `rows` rows from folder_pick_top() and always holds the
// cursor.  Scrolling moves the view by delta rows and takes the cursor
// along when it would leave it.
void folder_pick_move(int delta);
void folder_pick_set_cursor(int i);
void folder_pick_set_rows(int rows);
int folder_pick_rows(void);
int folder_pick_top(void);
void folder_pick_scroll(int delta);

// The row under the cursor: a folder holding the game, "play this folder"
// or the demo is chosen; any other folder or drive is entered; the parent
// row goes up.
int folder_pick_activate(void);
// Up one level, the cursor on the folder just left; 0 at the top.
int folder_pick_up(void);
// A folder (or a file in it, the game's own file say) dropped on the
// window: chosen when it holds the game, else shown with a message naming it.
int folder_pick_drop(const char* path);
// The folder chosen by the last action that returned FOLDER_PICK_CHOSEN.
const char* folder_pick_chosen(void);
