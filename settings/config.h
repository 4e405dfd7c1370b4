// Settings record and its INI file.
//
// app_config is 36 signed 32-bit fields in a fixed order (fields added later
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
    int32_t screenshot_bmp;  // screenshots are the raw frame as BMP (else the picture as seen, PNG)
};

static_assert(sizeof(app_config) == 36 * 4, "36 int32 fields");
static_assert(offsetof(app_config, save_slot) == 18 * 4);
static_assert(offsetof(app_config, key_bindings) == 19 * 4);
static_assert(offsetof(app_config, pad_bindings) == 26 * 4);
static_assert(offsetof(app_config, rumble) == 29 * 4);
static_assert(offsetof(app_config, dirty) == 30 * 4);
static_assert(offsetof(app_config, interpreter) == 31 * 4);
static_assert(offsetof(app_config, rewind) == 32 * 4);
static_assert(offsetof(app_config, pad_rewind) == 34 * 4);
static_assert(offsetof(app_config, screenshot_bmp) == 35 * 4);

enum {
    // Longest configuration path, terminator included.  A longer path is
    // refused whole, never cut to a shorter name.
    CONFIG_PATH_MAX = 1024,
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
int config_load(app_config* cfg, const char* path);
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

// Small text helpers shared by the INI reader and the command line.
int str_ieq(const char* a, const char* b);
char* trim_ws(char* s);
int parse_bool_or_int(const char* text, int32_t* out);
