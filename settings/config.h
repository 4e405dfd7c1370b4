// Settings record and its INI file.
//
// app_config is 38 signed 32-bit fields in a fixed order (fields added later
// come after `dirty`, so the older offsets stay as they were); every field is
// one aligned int32 written whole, so the audio thread may read the audio
// fields without a lock.
#pragma once

#include <cstddef>
#include <cstdint>

enum {
    CONFIG_ACTION_COUNT = 7,  // left, right, up, down, jump, fire, pause
    CONFIG_PAD_ACTION_COUNT = 3,  // jump, fire, pause
};

enum config_action {
    ACTION_LEFT = 0,
    ACTION_RIGHT,
    ACTION_UP,
    ACTION_DOWN,
    ACTION_JUMP,
    ACTION_FIRE,
    ACTION_PAUSE,
};

enum config_filter { FILTER_NEAREST = 0, FILTER_SHARP_BILINEAR, FILTER_XBRZ, FILTER_CRT };
enum config_aspect { ASPECT_CROP_4_3 = 0, ASPECT_4_3, ASPECT_CROP_1_1, ASPECT_STRETCH };
enum config_widescreen { WIDESCREEN_OFF = 0, WIDESCREEN_16_9, WIDESCREEN_21_9, WIDESCREEN_AUTO };

struct app_config {
    int32_t scale;
    int32_t fullscreen;
    int32_t vsync;
    int32_t filter;
    int32_t aspect;
    int32_t integer_scale;
    int32_t show_fps;
    int32_t use_opengl;
    int32_t mute;
    int32_t master_vol;
    int32_t music_vol;
    int32_t sfx_vol;
    int32_t opl_stereo;
    int32_t remaster_audio;
    int32_t widescreen;
    int32_t target_fps;
    int32_t interpolation;
    int32_t skip_intro;
    int32_t save_slot;
    int32_t key_bindings[CONFIG_ACTION_COUNT];
    int32_t pad_bindings[CONFIG_PAD_ACTION_COUNT];
    int32_t rumble;
    int32_t dirty;  // the record differs from the file; never stored
    int32_t interpreter;  // untranslated code is interpreted (else it stops the run)
    int32_t rewind;       // snapshots are kept and the rewind control runs the game back
    int32_t key_rewind;   // key held to rewind (SDL scancode)
    int32_t pad_rewind;   // controller button held to rewind
    int32_t interpret;    // the game's programs run through the interpreter even where a translation matches
    int32_t screenshot_bmp;  // screenshots are the raw frame as BMP (else the picture as seen, PNG)
    int32_t runahead;        // logic frames run ahead for the picture (0 off, 1 or 2)
};

static_assert(sizeof(app_config) == 38 * 4, "38 int32 fields");
static_assert(offsetof(app_config, save_slot) == 18 * 4);
static_assert(offsetof(app_config, key_bindings) == 19 * 4);
static_assert(offsetof(app_config, pad_bindings) == 26 * 4);
static_assert(offsetof(app_config, rumble) == 29 * 4);
static_assert(offsetof(app_config, dirty) == 30 * 4);
static_assert(offsetof(app_config, interpreter) == 31 * 4);
static_assert(offsetof(app_config, rewind) == 32 * 4);
static_assert(offsetof(app_config, pad_rewind) == 34 * 4);
static_assert(offsetof(app_config, interpret) == 35 * 4);
static_assert(offsetof(app_config, screenshot_bmp) == 36 * 4);
static_assert(offsetof(app_config, runahead) == 37 * 4);

enum {
    // Longest configuration path, terminator included.  A longer path is
    // refused whole, never cut to a shorter name.
    CONFIG_PATH_MAX = 1024,
    // A settings file is a few kilobytes; a larger file is taken for
    // something else and never read or written as one.
    CONFIG_FILE_MAX_BYTES = 1024 * 1024,
};

// What a file's text holds, told before it is read as settings or written
// over (config_classify_text).
enum config_content {
    CONFIG_CONTENT_SETTINGS = 0,  // a section header or a known key in its first lines, or no content yet
    CONFIG_CONTENT_BINARY,        // bytes no text file has (NUL and other control bytes)
    CONFIG_CONTENT_FOREIGN,       // begins like a save state or a recording
    CONFIG_CONTENT_NO_SETTINGS,   // text, but no section header or known key in its first lines
};

// What the configuration path names, told without opening it (opening a FIFO
// would wait for a writer).
enum config_path_kind {
    CONFIG_PATH_MISSING = 0,   // nothing there: a save creates it
    CONFIG_PATH_FILE,          // a regular file, possibly through symlinks
    CONFIG_PATH_NOT_FILE,      // a directory, device, FIFO or socket
    CONFIG_PATH_UNREACHABLE,   // something is there but cannot be looked at (symlink loop, no access)
    CONFIG_PATH_TOO_LONG,      // CONFIG_PATH_MAX or more characters
};

void config_set_defaults(app_config* cfg);
void config_set_control_defaults(app_config* cfg);
// Reads a settings file over *cfg: 1 when read.  0 when it is not a regular
// file of at most CONFIG_FILE_MAX_BYTES, cannot be read or is not a settings
// file (config_load_error says which); *cfg is then unchanged.  Each
// unknown key, invalid or out-of-range value and clashing binding gives one
// warning line on stderr naming the file and the line.
int config_load(app_config* cfg, const char* path);
// Why the last config_load returned 0, worded to follow the path ("is not a
// regular file", "is not a settings file (it holds binary data)").
const char* config_load_error(void);
// Parses settings text over *cfg (a UTF-8 byte order mark is skipped, lines
// of any length are read whole) with the warnings above, naming `name`;
// returns the number of warnings.
int config_parse_text(app_config* cfg, const char* text, size_t size, const char* name);
// Tells what a file's text holds (config_content).
int config_classify_text(const char* text, size_t size);
const char* config_content_text(int content);
// The values the file gave (over the defaults) and the record the session
// starts with (the file and the command line).  From then on config_save
// stores only the values that differ from the session's start (and those it
// stored before), so a one-off command-line value is never written.
// Without this call every value is stored.
void config_begin_session(const app_config* file_values, const app_config* session_start);
// Writes the settings into the file at path: an existing settings file is
// edited in place (comments, blank lines, unknown keys and sections, order
// and line ends stay as they were), a missing one is created whole.  A file
// that is not a settings file, read-only or not a regular file is left as it
// is: 0 with one line on stderr and config_save_error set.
int config_save(const app_config* cfg, const char* path);
// Classifies a configuration path (see config_path_kind).
int config_path_check(const char* path);
// Why the last config_save returned 0, as a short title-case text for a
// toast ("Read-Only", "Path Too Long", ...); "" after a success.
const char* config_save_error(void);

int config_parse_filter(const char* text, int32_t* out);
int config_parse_aspect(const char* text, int32_t* out);
int config_parse_widescreen(const char* text, int32_t* out);
int config_parse_scancode(const char* text, int32_t* out);
int config_parse_pad_button(const char* text, int32_t* out);

const char* config_filter_name(int v);
const char* config_filter_key(int v);
const char* config_aspect_name(int v);
const char* config_aspect_key(int v);
const char* config_widescreen_name(int v);
const char* config_widescreen_key(int v);
const char* config_action_name(int action);
const char* config_pad_action_name(int pad_action);
const char* config_pad_button_name(int button);
const char* config_scancode_name(int scancode);
// A key binding as the file holds it: the key's name, or its scancode number
// when SDL has no name that reads back as the same key.
void config_scancode_file_text(int scancode, char* out, size_t size);

// Fits a number into the range of the settings key `key` (the ranges the
// command line has too): 1 when it was inside, else 0 with the value used.
// *range (when not null) describes the range ("1..8").
int config_fit_value(const char* key, int32_t value, int32_t* used, const char** range);

// Small text helpers shared by the INI reader and the command line.
int str_ieq(const char* a, const char* b);
char* trim_ws(char* s);
int parse_bool_or_int(const char* text, int32_t* out);
