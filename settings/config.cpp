// Settings record: its defaults, the names of its values and bindings, and reading and writing its INI file.
#include "settings/config.h"

#include <SDL.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#ifndef _WIN32
#include <unistd.h>
#endif

#include "platform/platform.h"

// ---- text helpers ------------------------------------------------------------

int str_ieq(const char* a, const char* b)
{
    if (!a || !b) return 0;
    for (; *a && *b; a++, b++) {
        if (tolower((unsigned char)*a) != tolower((unsigned char)*b)) return 0;
    }
    return *a == *b;
}

char* trim_ws(char* s)
{
    while (isspace((unsigned char)*s)) s++;
    size_t n = strlen(s);
    while (n > 0 && isspace((unsigned char)s[n - 1])) s[--n] = '\0';
    return s;
}

int parse_bool_or_int(const char* text, int32_t* out)
{
    if (!text || !*text) return 0;
    if (str_ieq(text, "true") || str_ieq(text, "on") || str_ieq(text, "yes")) {
        *out = 1;
        return 1;
    }
    if (str_ieq(text, "false") || str_ieq(text, "off") || str_ieq(text, "no")) {
        *out = 0;
        return 1;
    }
    if (isspace((unsigned char)text[0])) return 0;
    char* end = nullptr;
    errno = 0;
    const long v = strtol(text, &end, 10);
    if (end == text || *end != '\0' || errno == ERANGE || v < INT32_MIN || v > INT32_MAX) return 0;
    *out = (int32_t)v;
    return 1;
}

// ---- enumerations ----------------------------------------------------------------

struct enum_word {
    const char* word;
    int value;
};

static const enum_word k_filter_words[] = {
    {"nearest", 0}, {"sharp_bilinear", 1}, {"sharp", 1}, {"sharp-bilinear", 1}, {"xbrz", 2}, {"crt", 3},
};
static const enum_word k_aspect_words[] = {
    {"crop_4_3", 0}, {"crop43", 0}, {"crop-4-3", 0}, {"4_3", 1},      {"43", 1},   {"4:3", 1}, {"full43", 1},
    {"crop_1_1", 2}, {"crop11", 2}, {"crop-1-1", 2}, {"1:1", 2},      {"stretch", 3}, {"fill", 3},
};
static const enum_word k_widescreen_words[] = {
    {"off", 0}, {"0", 0},   {"false", 0}, {"no", 0},  {"16_9", 1}, {"16:9", 1}, {"169", 1}, {"on", 1},
    {"1", 1},   {"true", 1}, {"yes", 1},  {"21_9", 2}, {"21:9", 2}, {"219", 2},  {"2", 2},   {"auto", 3}, {"3", 3},
};

template <size_t N>
static int parse_enum(const char* text, const enum_word (&words)[N], int numeric_ok, int32_t* out)
{
    if (!text || !*text) return 0;
    for (const enum_word& w : words) {
        if (str_ieq(text, w.word)) {
            *out = w.value;
            return 1;
        }
    }
    int32_t v;
    if (numeric_ok && parse_bool_or_int(text, &v) && v >= 0 && v <= 3) {
        *out = v;
        return 1;
    }
    return 0;
}

int config_parse_filter(const char* text, int32_t* out) { return parse_enum(text, k_filter_words, 1, out); }
int config_parse_aspect(const char* text, int32_t* out) { return parse_enum(text, k_aspect_words, 1, out); }
int config_parse_widescreen(const char* text, int32_t* out) { return parse_enum(text, k_widescreen_words, 0, out); }

const char* config_filter_key(int v)
{
    static const char* const keys[] = {"nearest", "sharp_bilinear", "xbrz", "crt"};
    return (v >= 0 && v <= 3) ? keys[v] : (v ? "sharp_bilinear" : keys[0]);
}

const char* config_filter_name(int v)
{
    static const char* const names[] = {"Nearest", "Sharp Bilinear", "xBRZ HD", "CRT Trinitron"};
    return (v >= 0 && v <= 3) ? names[v] : "Sharp Bilinear";
}

const char* config_aspect_key(int v)
{
    static const char* const keys[] = {"crop_4_3", "4_3", "crop_1_1", "stretch"};
    return (v >= 0 && v <= 3) ? keys[v] : "4_3";
}

const char* config_aspect_name(int v)
{
    static const char* const names[] = {"4:3 Crop", "4:3 Full", "1:1 Crop", "Stretch"};
    return (v >= 1 && v <= 3) ? names[v] : names[0];
}

const char* config_widescreen_key(int v)
{
    static const char* const keys[] = {"off", "16_9", "21_9", "auto"};
    return (v >= 0 && v <= 3) ? keys[v] : keys[0];
}

const char* config_widescreen_name(int v)
{
    static const char* const names[] = {"Off (4:3)", "16:9 Native", "21:9 Native", "Auto Wide"};
    return (v >= 0 && v <= 3) ? names[v] : names[0];
}

const char* config_action_name(int action)
{
    static const char* const names[CONFIG_ACTION_COUNT] = {"Key Left", "Key Right", "Key Up",   "Key Down",
                                                           "Key Jump", "Key Fire",  "Key Pause"};
    return (action >= 0 && action < CONFIG_ACTION_COUNT) ? names[action] : "Unknown";
}

const char* config_pad_action_name(int pad_action)
{
    static const char* const names[CONFIG_PAD_ACTION_COUNT] = {"Pad Jump", "Pad Fire", "Pad Pause"};
    return (pad_action >= 0 && pad_action < CONFIG_PAD_ACTION_COUNT) ? names[pad_action] : "Unknown";
}

static const char* const k_pad_button_names[15] = {"A",  "B",  "X",  "Y",    "Back",   "Guide",  "Start",  "L3",
                                                   "R3", "LB", "RB", "D-Up", "D-Down", "D-Left", "D-Right"};

const char* config_pad_button_name(int button)
{
    const unsigned b = (unsigned)button;
    if (b > 20) return "Unbound";
    if (b < 15) return k_pad_button_names[b];
    const char* s = SDL_GameControllerGetStringForButton((SDL_GameControllerButton)b);
    return (s && *s) ? s : "Unknown";
}

const char* config_scancode_name(int scancode)
{
    if (scancode < 1 || scancode >= 512) return "Unbound";
    const char* s = SDL_GetScancodeName((SDL_Scancode)scancode);
    return (s && *s) ? s : "Unknown";
}

int config_parse_scancode(const char* text, int32_t* out)
{
    if (!text || !*text) return 0;
    const int sc = (int)SDL_GetScancodeFromName(text);
    if (sc >= 1 && sc <= 511) {
        *out = sc;
        return 1;
    }
    int32_t n;
    if (parse_bool_or_int(text, &n) && n >= 1 && n <= 511 && isdigit((unsigned char)text[strlen(text) - 1])) {
        *out = n;
        return 1;
    }
    return 0;
}

int config_parse_pad_button(const char* text, int32_t* out)
{
    if (!text || !*text) return 0;
    const int b = (int)SDL_GameControllerGetButtonFromString(text);
    if (b >= 0 && b <= 20) {
        *out = b;
        return 1;
    }
    for (int i = 0; i < 15; i++) {
        if (str_ieq(text, k_pad_button_names[i])) {
            *out = i;
            return 1;
        }
    }
    int32_t n;
    if (parse_bool_or_int(text, &n) && n >= 0 && n <= 20 && isdigit((unsigned char)text[strlen(text) - 1])) {
        *out = n;
        return 1;
    }
    return 0;
}

// ---- defaults ---------------------------------------------------------------------

void config_set_control_defaults(app_config* cfg)
{
    if (!cfg) return;
    static const int32_t keys[CONFIG_ACTION_COUNT] = {
        SDL_SCANCODE_LEFT, SDL_SCANCODE_RIGHT, SDL_SCANCODE_UP, SDL_SCANCODE_DOWN,
        SDL_SCANCODE_SPACE, SDL_SCANCODE_LCTRL, SDL_SCANCODE_P,
    };
    static const int32_t pads[CONFIG_PAD_ACTION_COUNT] = {
        SDL_CONTROLLER_BUTTON_A, SDL_CONTROLLER_BUTTON_X, SDL_CONTROLLER_BUTTON_BACK,
    };
    memcpy(cfg->key_bindings, keys, sizeof keys);
    memcpy(cfg->pad_bindings, pads, sizeof pads);
    cfg->rumble = 1;
    cfg->key_rewind = SDL_SCANCODE_BACKSPACE;
    cfg->pad_rewind = SDL_CONTROLLER_BUTTON_LEFTSHOULDER;
}

void config_set_defaults(app_config* cfg)
{
    if (!cfg) return;
    memset(cfg, 0, sizeof *cfg);
    cfg->scale = 3;
    cfg->vsync = 1;
    cfg->filter = FILTER_SHARP_BILINEAR;
    cfg->aspect = ASPECT_4_3;
    cfg->use_opengl = 1;
    cfg->master_vol = 100;
    cfg->music_vol = 85;
    cfg->sfx_vol = 100;
    cfg->opl_stereo = 1;
    cfg->remaster_audio = 1;
    cfg->widescreen = WIDESCREEN_OFF;
    cfg->target_fps = 0;
    cfg->interpolation = 1;
    cfg->runahead = 2;  // about 0.35 % of a core (bench/session/bench_runahead.sh); one frame ahead
    // shows the pose at once but the full first step of a move still about a
    // logic frame late (bench/video/bench_latency.sh)
    cfg->save_slot = 1;
    cfg->interpreter = 1;
    cfg->rewind = 1;
    config_set_control_defaults(cfg);
}

// ---- keys of the file ---------------------------------------------------------------

enum ini_section { SECTION_VIDEO, SECTION_AUDIO, SECTION_GAMEPLAY, SECTION_CONTROLS, SECTION_PATHS, SECTION_OTHER };

enum { SECTION_COUNT = SECTION_OTHER };
static const char* const k_section_names[SECTION_COUNT] = {"video", "audio", "gameplay", "controls", "paths"};

enum value_kind {
    VALUE_BOOL,     // nonzero stores 1
    VALUE_SCALE,    // 1..8
    VALUE_VOLUME,   // 0..100
    VALUE_FPS,      // 0 (automatic) or 30..240
    VALUE_SLOT,     // 1..5
    VALUE_RUNAHEAD, // 0..2
    VALUE_FILTER,
    VALUE_ASPECT,
    VALUE_WIDESCREEN,
    VALUE_SCANCODE,
    VALUE_PAD,
    VALUE_DATA_DIR,  // a folder's path, kept here beside the record (config_data_dir)
};

struct ini_key {
    int section;
    const char* key;
    int kind;
    size_t offset;
};

#define CFG_FIELD(f) offsetof(app_config, f)
static const ini_key k_keys[] = {
    {SECTION_VIDEO, "scale", VALUE_SCALE, CFG_FIELD(scale)},
    {SECTION_VIDEO, "fullscreen", VALUE_BOOL, CFG_FIELD(fullscreen)},
    {SECTION_VIDEO, "vsync", VALUE_BOOL, CFG_FIELD(vsync)},
    {SECTION_VIDEO, "filter", VALUE_FILTER, CFG_FIELD(filter)},
    {SECTION_VIDEO, "aspect", VALUE_ASPECT, CFG_FIELD(aspect)},
    {SECTION_VIDEO, "integer_scale", VALUE_BOOL, CFG_FIELD(integer_scale)},
    {SECTION_VIDEO, "show_fps", VALUE_BOOL, CFG_FIELD(show_fps)},
    {SECTION_VIDEO, "use_opengl", VALUE_BOOL, CFG_FIELD(use_opengl)},
    {SECTION_VIDEO, "screenshot_bmp", VALUE_BOOL, CFG_FIELD(screenshot_bmp)},
    {SECTION_VIDEO, "runahead", VALUE_RUNAHEAD, CFG_FIELD(runahead)},
    {SECTION_AUDIO, "mute", VALUE_BOOL, CFG_FIELD(mute)},
    {SECTION_AUDIO, "master_vol", VALUE_VOLUME, CFG_FIELD(master_vol)},
    {SECTION_AUDIO, "music_vol", VALUE_VOLUME, CFG_FIELD(music_vol)},
    {SECTION_AUDIO, "sfx_vol", VALUE_VOLUME, CFG_FIELD(sfx_vol)},
    {SECTION_AUDIO, "opl_stereo", VALUE_BOOL, CFG_FIELD(opl_stereo)},
    {SECTION_AUDIO, "remaster_audio", VALUE_BOOL, CFG_FIELD(remaster_audio)},
    {SECTION_GAMEPLAY, "widescreen", VALUE_WIDESCREEN, CFG_FIELD(widescreen)},
    {SECTION_GAMEPLAY, "target_fps", VALUE_FPS, CFG_FIELD(target_fps)},
    {SECTION_GAMEPLAY, "interpolation", VALUE_BOOL, CFG_FIELD(interpolation)},
    {SECTION_GAMEPLAY, "skip_intro", VALUE_BOOL, CFG_FIELD(skip_intro)},
    {SECTION_GAMEPLAY, "save_slot", VALUE_SLOT, CFG_FIELD(save_slot)},
    {SECTION_GAMEPLAY, "interpreter", VALUE_BOOL, CFG_FIELD(interpreter)},
    {SECTION_GAMEPLAY, "interpret", VALUE_BOOL, CFG_FIELD(interpret)},
    {SECTION_GAMEPLAY, "rewind", VALUE_BOOL, CFG_FIELD(rewind)},
    {SECTION_CONTROLS, "key_left", VALUE_SCANCODE, CFG_FIELD(key_bindings[0])},
    {SECTION_CONTROLS, "key_right", VALUE_SCANCODE, CFG_FIELD(key_bindings[1])},
    {SECTION_CONTROLS, "key_up", VALUE_SCANCODE, CFG_FIELD(key_bindings[2])},
    {SECTION_CONTROLS, "key_down", VALUE_SCANCODE, CFG_FIELD(key_bindings[3])},
    {SECTION_CONTROLS, "key_jump", VALUE_SCANCODE, CFG_FIELD(key_bindings[4])},
    {SECTION_CONTROLS, "key_fire", VALUE_SCANCODE, CFG_FIELD(key_bindings[5])},
    {SECTION_CONTROLS, "key_pause", VALUE_SCANCODE, CFG_FIELD(key_bindings[6])},
    {SECTION_CONTROLS, "pad_jump", VALUE_PAD, CFG_FIELD(pad_bindings[0])},
    {SECTION_CONTROLS, "pad_fire", VALUE_PAD, CFG_FIELD(pad_bindings[1])},
    {SECTION_CONTROLS, "pad_pause", VALUE_PAD, CFG_FIELD(pad_bindings[2])},
    {SECTION_CONTROLS, "rumble", VALUE_BOOL, CFG_FIELD(rumble)},
    {SECTION_CONTROLS, "key_rewind", VALUE_SCANCODE, CFG_FIELD(key_rewind)},
    {SECTION_CONTROLS, "pad_rewind", VALUE_PAD, CFG_FIELD(pad_rewind)},
    {SECTION_PATHS, "data", VALUE_DATA_DIR, 0},
};
#undef CFG_FIELD
enum { CONFIG_KEY_COUNT = sizeof k_keys / sizeof k_keys[0] };

// The record's field of key k; the text keys have none (field_value 0).
static int has_field(int k) { return k_keys[k].kind != VALUE_DATA_DIR; }
static int32_t* field_of(app_config* cfg, int k) { return (int32_t*)((char*)cfg + k_keys[k].offset); }
static int32_t field_value(const app_config* cfg, int k)
{
    return has_field(k) ? *(const int32_t*)((const char*)cfg + k_keys[k].offset) : 0;
}

enum {
    // One value as the file holds it: a key's name or number, or a path.
    CONFIG_VALUE_MAX = CONFIG_PATH_MAX + 64,
};

static struct {
    const char* save_error = "";   // why the last save failed, for a toast
    char load_error[128] = {};     // why the last load failed, to end a sentence
    int session_begun = 0;         // config_begin_session was called
    app_config file_values = {};   // the file's values over the defaults
    app_config session_start = {}; // the record the session started with
    uint8_t written[CONFIG_KEY_COUNT] = {};  // keys this session has stored already
    char data_dir[CONFIG_PATH_MAX] = {};     // [paths] data of the file last read or written
} g_config;

static int clamp_i32(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : (v > hi ? hi : v); }

// The numeric ranges, shared with the command line.
static int32_t fit_kind(int kind, int32_t v)
{
    switch (kind) {
    case VALUE_SCALE: return clamp_i32(v, 1, 8);
    case VALUE_VOLUME: return clamp_i32(v, 0, 100);
    case VALUE_FPS: return v <= 0 ? 0 : clamp_i32(v, 30, 240);
    case VALUE_SLOT: return clamp_i32(v, 1, 5);
    case VALUE_RUNAHEAD: return clamp_i32(v, 0, 2);
    default: return v;
    }
}

static const char* range_text(int kind)
{
    switch (kind) {
    case VALUE_SCALE: return "1..8";
    case VALUE_VOLUME: return "0..100";
    case VALUE_FPS: return "0 for automatic, or 30..240";
    case VALUE_SLOT: return "1..5";
    case VALUE_RUNAHEAD: return "0..2";
    default: return "";
    }
}

int config_fit_value(const char* key, int32_t value, int32_t* used, const char** range)
{
    for (const ini_key& k : k_keys) {
        if (!str_ieq(key, k.key)) continue;
        const int32_t fitted = fit_kind(k.kind, value);
        if (used) *used = fitted;
        if (range) *range = range_text(k.kind);
        return fitted == value;
    }
    if (used) *used = value;
    if (range) *range = "";
    return 1;
}

// ---- what a file holds ----------------------------------------------------------------------

enum { CONFIG_SNIFF_LINES = 64 };

static const char k_utf8_bom[3] = {'\xEF', '\xBB', '\xBF'};

static size_t bom_length(const char* text, size_t size)
{
    return size >= 3 && memcmp(text, k_utf8_bom, 3) == 0 ? 3 : 0;
}

// Start and length of line `*pos` (without its end), moving *pos past the end.
static int next_line(const char* text, size_t size, size_t* pos, size_t* start, size_t* len, size_t* end_len)
{
    if (*pos >= size) return 0;
    *start = *pos;
    const char* nl = (const char*)memchr(text + *pos, '\n', size - *pos);
    size_t stop = nl ? (size_t)(nl - text) : size;
    *end_len = nl ? 1 : 0;
    if (stop > *start && text[stop - 1] == '\r') {
        stop--;
        (*end_len)++;
    }
    *len = stop - *start;
    *pos = stop + *end_len;
    return 1;
}

static int is_blank(int c) { return c == ' ' || c == '\t' || c == '\f' || c == '\v'; }

// The line without the blanks around it.
static void trim_span(const char* text, size_t* start, size_t* len)
{
    while (*len > 0 && is_blank((unsigned char)text[*start])) {
        (*start)++;
        (*len)--;
    }
    while (*len > 0 && is_blank((unsigned char)text[*start + *len - 1])) (*len)--;
}

static int span_ieq(const char* s, size_t n, const char* word)
{
    const size_t w = strlen(word);
    if (n != w) return 0;
    for (size_t i = 0; i < n; i++)
        if (tolower((unsigned char)s[i]) != tolower((unsigned char)word[i])) return 0;
    return 1;
}

static int section_of_span(const char* s, size_t n)
{
    for (int i = 0; i < SECTION_COUNT; i++)
        if (span_ieq(s, n, k_section_names[i])) return i;
    return SECTION_OTHER;
}

// What one trimmed line is.
enum line_kind { LINE_BLANK, LINE_COMMENT, LINE_SECTION, LINE_KEY, LINE_OTHER };

struct ini_line {
    int kind;
    const char* name;      // section name or key (LINE_SECTION, LINE_KEY)
    size_t name_len;
    size_t value_at;       // offset of the value in the line (LINE_KEY)
    size_t value_len;
};

static ini_line classify_line(const char* line, size_t len)
{
    ini_line r = {LINE_OTHER, nullptr, 0, 0, 0};
    size_t s = 0, n = len;
    trim_span(line, &s, &n);
    if (n == 0) {
        r.kind = LINE_BLANK;
        return r;
    }
    if (line[s] == '#' || line[s] == ';') {
        r.kind = LINE_COMMENT;
        return r;
    }
    if (line[s] == '[') {
        const char* close = (const char*)memchr(line + s, ']', n);
        if (!close) return r;
        size_t ns = s + 1, nn = (size_t)(close - line) - ns;
        trim_span(line, &ns, &nn);
        r.kind = LINE_SECTION;
        r.name = line + ns;
        r.name_len = nn;
        return r;
    }
    const char* eq = (const char*)memchr(line + s, '=', n);
    if (!eq) return r;
    size_t ks = s, kn = (size_t)(eq - line) - s;
    trim_span(line, &ks, &kn);
    size_t vs = (size_t)(eq - line) + 1, vn = s + n - vs;
    trim_span(line, &vs, &vn);
    r.kind = LINE_KEY;
    r.name = line + ks;
    r.name_len = kn;
    r.value_at = vs;
    r.value_len = vn;
    return r;
}

// The key of the table a key line names in a section, or -1.
static int key_index(int section, const char* name, size_t len)
{
    for (int k = 0; k < CONFIG_KEY_COUNT; k++)
        if (k_keys[k].section == section && span_ieq(name, len, k_keys[k].key)) return k;
    return -1;
}

static int any_key_named(const char* name, size_t len)
{
    for (const ini_key& k : k_keys)
        if (span_ieq(name, len, k.key)) return 1;
    return 0;
}

int config_classify_text(const char* text, size_t size)
{
    if (!text) return CONFIG_CONTENT_SETTINGS;
    static const char* const magics[] = {"JKSTATE1", "JKREPLAY"};
    for (const char* m : magics)
        if (size >= 8 && memcmp(text, m, 8) == 0) return CONFIG_CONTENT_FOREIGN;
    for (size_t i = 0; i < size; i++) {
        const unsigned char c = (unsigned char)text[i];
        if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != '\v') || c == 0x7F)
            return CONFIG_CONTENT_BINARY;
    }
    const size_t bom = bom_length(text, size);
    size_t pos = bom, start = 0, len = 0, end_len = 0;
    int content_lines = 0;
    while (content_lines < CONFIG_SNIFF_LINES && next_line(text, size, &pos, &start, &len, &end_len)) {
        const ini_line l = classify_line(text + start, len);
        if (l.kind == LINE_BLANK || l.kind == LINE_COMMENT) continue;
        content_lines++;
        if (l.kind == LINE_SECTION) return CONFIG_CONTENT_SETTINGS;
        if (l.kind == LINE_KEY && any_key_named(l.name, l.name_len)) return CONFIG_CONTENT_SETTINGS;
    }
    // Nothing but blank lines and comments is a settings file still to be filled.
    return content_lines == 0 ? CONFIG_CONTENT_SETTINGS : CONFIG_CONTENT_NO_SETTINGS;
}

const char* config_content_text(int content)
{
    switch (content) {
    case CONFIG_CONTENT_SETTINGS: return "a settings file";
    case CONFIG_CONTENT_BINARY: return "binary data";
    case CONFIG_CONTENT_FOREIGN: return "a save state or a recording";
    default: return "text with no settings section or key in its first lines";
    }
}

// ---- reading ------------------------------------------------------------------------

// A value of the file in a buffer of its own, with its terminator.
static char* span_dup(const char* s, size_t n)
{
    char* d = (char*)malloc(n + 1);
    if (!d) return nullptr;
    memcpy(d, s, n);
    d[n] = '\0';
    return d;
}

// Converts `value` for the key's kind into *field.  0 when the text is not a
// value of that kind (the field is left alone); -1 when a number outside the
// range was fitted into it.
static int apply_value(int kind, const char* value, int32_t* field)
{
    int32_t v;
    switch (kind) {
    case VALUE_BOOL:
        if (!parse_bool_or_int(value, &v)) return 0;
        *field = v != 0;
        return 1;
    case VALUE_SCALE:
    case VALUE_VOLUME:
    case VALUE_FPS:
    case VALUE_SLOT:
    case VALUE_RUNAHEAD:
        if (!parse_bool_or_int(value, &v)) return 0;
        *field = fit_kind(kind, v);
        return *field == v ? 1 : -1;
    case VALUE_FILTER: return config_parse_filter(value, field);
    case VALUE_ASPECT: return config_parse_aspect(value, field);
    case VALUE_WIDESCREEN: return config_parse_widescreen(value, field);
    case VALUE_SCANCODE: return config_parse_scancode(value, field);
    case VALUE_PAD: return config_parse_pad_button(value, field);
    default: return 0;
    }
}

// Bindings that may not share a key or a button: the seven actions and
// rewind, on the keyboard and on the controller.
// (Fields of the record; the table's order is free to change.)
static const size_t k_key_binding_fields[] = {
    offsetof(app_config, key_bindings[0]), offsetof(app_config, key_bindings[1]), offsetof(app_config, key_bindings[2]),
    offsetof(app_config, key_bindings[3]), offsetof(app_config, key_bindings[4]), offsetof(app_config, key_bindings[5]),
    offsetof(app_config, key_bindings[6]), offsetof(app_config, key_rewind)};
static const size_t k_pad_binding_fields[] = {offsetof(app_config, pad_bindings[0]), offsetof(app_config, pad_bindings[1]),
                                              offsetof(app_config, pad_bindings[2]), offsetof(app_config, pad_rewind)};

// The table's entry for a field of the record.
static int key_of_field(size_t field)
{
    for (int k = 0; k < CONFIG_KEY_COUNT; k++)
        if (k_keys[k].offset == field) return k;
    return 0;
}

template <size_t N>
static int warn_clashes(const app_config* cfg, const size_t (&fields)[N], const int* lines, const char* name)
{
    int warnings = 0;
    for (size_t b = 1; b < N; b++) {
        for (size_t a = 0; a < b; a++) {
            const int ka = key_of_field(fields[a]), kb = key_of_field(fields[b]);
            if (field_value(cfg, ka) != field_value(cfg, kb)) continue;
            // Named at the line that made the clash: the later of the two
            // lines the file has for them.
            const int line = lines[kb] > lines[ka] ? lines[kb] : lines[ka];
            if (line == 0) continue;  // both defaults
            const int later = lines[kb] > lines[ka] ? kb : ka, other = later == kb ? ka : kb;
            fprintf(stderr, "%s:%d: %s is bound to the same %s as %s\n", name, line, k_keys[later].key,
                    k_keys[later].kind == VALUE_PAD ? "button" : "key", k_keys[other].key);
            warnings++;
            break;
        }
    }
    return warnings;
}

int config_parse_text(app_config* cfg, const char* text, size_t size, const char* name)
{
    if (!cfg || !text) return 0;
    if (!name) name = "settings";
    int warnings = 0;
    int lines_of[CONFIG_KEY_COUNT] = {};
    int section = SECTION_VIDEO;
    size_t pos = bom_length(text, size), start = 0, len = 0, end_len = 0;
    int line_no = 0;
    while (next_line(text, size, &pos, &start, &len, &end_len)) {
        line_no++;
        const char* line = text + start;
        const ini_line l = classify_line(line, len);
        if (l.kind == LINE_SECTION) {
            section = section_of_span(l.name, l.name_len);
            continue;
        }
        if (l.kind != LINE_KEY) continue;
        // Sections of other programs or of the player are theirs.
        if (section == SECTION_OTHER) continue;
        const int k = key_index(section, l.name, l.name_len);
        char* key = span_dup(l.name, l.name_len);
        char* value = span_dup(line + l.value_at, l.value_len);
        if (!key || !value) {
            free(key);
            free(value);
            continue;
        }
        if (k < 0) {
            fprintf(stderr, "%s:%d: unknown key %s in [%s]: ignored\n", name, line_no, key, k_section_names[section]);
            warnings++;
        } else if (!has_field(k)) {
            if (strlen(value) < sizeof g_config.data_dir) {
                snprintf(g_config.data_dir, sizeof g_config.data_dir, "%s", value);
                lines_of[k] = line_no;
            } else {
                fprintf(stderr, "%s:%d: %s is longer than %d characters: ignored\n", name, line_no, key,
                        CONFIG_PATH_MAX - 1);
                warnings++;
            }
        } else {
            const int r = apply_value(k_keys[k].kind, value, field_of(cfg, k));
            if (r == 0) {
                fprintf(stderr, "%s:%d: %s = %s is not a valid value: ignored\n", name, line_no, key, value);
                warnings++;
            } else if (r < 0) {
                fprintf(stderr, "%s:%d: %s = %s is out of range (%s): using %d\n", name, line_no, key, value,
                        range_text(k_keys[k].kind), field_value(cfg, k));
                warnings++;
            }
            if (r != 0) lines_of[k] = line_no;
        }
        free(key);
        free(value);
    }
    warnings += warn_clashes(cfg, k_key_binding_fields, lines_of, name);
    warnings += warn_clashes(cfg, k_pad_binding_fields, lines_of, name);
    return warnings;
}

const char* config_load_error(void) { return g_config.load_error; }
const char* config_data_dir(void) { return g_config.data_dir; }
void config_clear_data_dir(void) { g_config.data_dir[0] = '\0'; }

int config_load(app_config* cfg, const char* path)
{
    g_config.load_error[0] = '\0';
    g_config.data_dir[0] = '\0';
    if (!cfg || !path) return 0;
    // Only a regular file is opened: a FIFO would wait for a writer forever.
    int status = PLAT_READ_OK;
    size_t size = 0;
    char* text = (char*)plat_read_file(path, CONFIG_FILE_MAX_BYTES, &size, &status);
    if (!text) {
        snprintf(g_config.load_error, sizeof g_config.load_error, "%s",
                 status == PLAT_READ_TOO_LARGE ? "is too large to be a settings file" : plat_read_status_text(status));
        return 0;
    }
    const int content = config_classify_text(text, size);
    if (content != CONFIG_CONTENT_SETTINGS) {
        snprintf(g_config.load_error, sizeof g_config.load_error, "is not a settings file (it holds %s)",
                 config_content_text(content));
        free(text);
        return 0;
    }
    config_parse_text(cfg, text, size, path);
    free(text);
    return 1;
}

// ---- writing ------------------------------------------------------------------------

static const char* pad_binding_text(int32_t button)
{
    if ((unsigned)button <= 20) {
        const char* s = SDL_GameControllerGetStringForButton((SDL_GameControllerButton)button);
        if (s && *s) return s;
    }
    return config_pad_button_name(button);
}

// A key binding as written to the file: SDL's name when reading that name
// back gives the same key, else the scancode in decimal with at least three
// digits (so that "1" .. "9", which are key names, never stand for a number).
void config_scancode_file_text(int scancode, char* out, size_t size)
{
    if (scancode >= 1 && scancode <= 511) {
        const char* s = SDL_GetScancodeName((SDL_Scancode)scancode);
        if (s && *s && (int)SDL_GetScancodeFromName(s) == scancode) {
            snprintf(out, size, "%s", s);
            return;
        }
        snprintf(out, size, "%03d", scancode);
        return;
    }
    snprintf(out, size, "%s", config_scancode_name(scancode));
}

// The text the file holds for key k of the record.
static void value_text(const app_config* c, int k, char* out, size_t size)
{
    const int32_t v = field_value(c, k);
    switch (k_keys[k].kind) {
    case VALUE_BOOL: snprintf(out, size, "%d", v != 0); break;
    case VALUE_SLOT: snprintf(out, size, "%d", clamp_i32(v, 1, 5)); break;
    case VALUE_RUNAHEAD: snprintf(out, size, "%d", clamp_i32(v, 0, 2)); break;
    case VALUE_FILTER: snprintf(out, size, "%s", config_filter_key(v)); break;
    case VALUE_ASPECT: snprintf(out, size, "%s", config_aspect_key(v)); break;
    case VALUE_WIDESCREEN: snprintf(out, size, "%s", config_widescreen_key(v)); break;
    case VALUE_SCANCODE: config_scancode_file_text(v, out, size); break;
    case VALUE_PAD: snprintf(out, size, "%s", pad_binding_text(v)); break;
    case VALUE_DATA_DIR: snprintf(out, size, "%s", g_config.data_dir); break;
    default: snprintf(out, size, "%d", v); break;
    }
}

// A growing text, for the file being written.
struct text_buf {
    char* data;
    size_t size;
    size_t cap;
    int failed;
};

static void text_put_n(text_buf* t, const char* s, size_t n)
{
    if (t->failed || n == 0) return;
    if (t->size + n > t->cap) {
        size_t cap = t->cap ? t->cap : 4096;
        while (cap < t->size + n) cap *= 2;
        char* p = (char*)realloc(t->data, cap);
        if (!p) {
            t->failed = 1;
            return;
        }
        t->data = p;
        t->cap = cap;
    }
    memcpy(t->data + t->size, s, n);
    t->size += n;
}

static void text_put(text_buf* t, const char* s) { text_put_n(t, s, strlen(s)); }

// A complete file, for a path where there is none yet.
static void write_new_text(text_buf* out, const app_config* c)
{
    text_put(out, "# Jade Kite Remaster Configuration\n");
    for (int section = 0; section < SECTION_COUNT; section++) {
        // [paths] only once it names a folder
        if (section == SECTION_PATHS && !g_config.data_dir[0]) continue;
        text_put(out, "\n[");
        text_put(out, k_section_names[section]);
        text_put(out, "]\n");
        for (int k = 0; k < CONFIG_KEY_COUNT; k++) {
            if (k_keys[k].section != section) continue;
            char v[CONFIG_VALUE_MAX];
            value_text(c, k, v, sizeof v);
            text_put(out, k_keys[k].key);
            text_put(out, " = ");
            text_put(out, v);
            text_put(out, "\n");
        }
    }
}

// The file's own text with the values of the keys in `write` set to the
// record's: a key line keeps everything up to its value; keys the file does
// not have go after the last line of their section (a section it does not
// have goes at the end); every other byte stays as it was, line ends too.
static void edit_text(text_buf* out, const char* text, size_t size, const app_config* c, const uint8_t* write)
{
    // First pass: where each section's last key or header line ends, and
    // which keys the file has.
    size_t section_end[SECTION_COUNT] = {SIZE_MAX, SIZE_MAX, SIZE_MAX, SIZE_MAX, SIZE_MAX};
    int section_seen[SECTION_COUNT] = {};
    uint8_t present[CONFIG_KEY_COUNT] = {};
    const char* eol = "\n";
    const size_t bom = bom_length(text, size);
    size_t pos = bom, start = 0, len = 0, end_len = 0;
    int section = SECTION_VIDEO;
    int eol_found = 0;
    while (next_line(text, size, &pos, &start, &len, &end_len)) {
        if (!eol_found && end_len > 0) {
            eol = end_len == 2 ? "\r\n" : "\n";
            eol_found = 1;
        }
        const ini_line l = classify_line(text + start, len);
        if (l.kind == LINE_SECTION) {
            section = section_of_span(l.name, l.name_len);
            if (section != SECTION_OTHER) {
                section_seen[section] = 1;
                section_end[section] = pos;
            }
        } else if (l.kind == LINE_KEY && section != SECTION_OTHER) {
            section_seen[section] = 1;
            section_end[section] = pos;
            const int k = key_index(section, l.name, l.name_len);
            if (k >= 0) present[k] = 1;
        }
    }
    // Second pass: copy, changing values and inserting what is missing.
    const int ends_open = size > bom && text[size - 1] != '\n';
    pos = bom;
    text_put_n(out, text, bom);
    section = SECTION_VIDEO;
    while (next_line(text, size, &pos, &start, &len, &end_len)) {
        const char* line = text + start;
        const ini_line l = classify_line(line, len);
        if (l.kind == LINE_SECTION) section = section_of_span(l.name, l.name_len);
        int k = -1;
        if (l.kind == LINE_KEY && section != SECTION_OTHER) k = key_index(section, l.name, l.name_len);
        if (k >= 0 && write[k]) {
            char v[CONFIG_VALUE_MAX];
            value_text(c, k, v, sizeof v);
            text_put_n(out, line, l.value_at);
            text_put(out, v);
            text_put_n(out, line + len, end_len);
        } else {
            text_put_n(out, line, len + end_len);
        }
        for (int s = 0; s < SECTION_COUNT; s++) {
            if (section_end[s] != pos) continue;
            for (int m = 0; m < CONFIG_KEY_COUNT; m++) {
                if (k_keys[m].section != s || present[m] || !write[m]) continue;
                if (end_len == 0) {
                    text_put(out, eol);
                    end_len = 1;
                }
                char v[CONFIG_VALUE_MAX];
                value_text(c, m, v, sizeof v);
                text_put(out, k_keys[m].key);
                text_put(out, " = ");
                text_put(out, v);
                text_put(out, eol);
            }
        }
    }
    // Sections the file does not have, at its end.
    int need_break = ends_open;
    for (int s = 0; s < SECTION_COUNT; s++) {
        if (section_seen[s]) continue;
        int any = 0;
        for (int m = 0; m < CONFIG_KEY_COUNT; m++) any |= k_keys[m].section == s && write[m];
        if (!any) continue;
        if (need_break) {
            text_put(out, eol);
            need_break = 0;
        }
        if (out->size > bom) text_put(out, eol);
        text_put(out, "[");
        text_put(out, k_section_names[s]);
        text_put(out, "]");
        text_put(out, eol);
        for (int m = 0; m < CONFIG_KEY_COUNT; m++) {
            if (k_keys[m].section != s || !write[m]) continue;
            char v[CONFIG_VALUE_MAX];
            value_text(c, m, v, sizeof v);
            text_put(out, k_keys[m].key);
            text_put(out, " = ");
            text_put(out, v);
            text_put(out, eol);
        }
    }
}

void config_begin_session(const app_config* file_values, const app_config* session_start)
{
    g_config.session_begun = file_values && session_start;
    if (g_config.session_begun) {
        g_config.file_values = *file_values;
        g_config.session_start = *session_start;
    }
    memset(g_config.written, 0, sizeof g_config.written);
}

// Whether key k's value counts as the same (booleans by truth).
static int same_value(const app_config* a, const app_config* b, int k)
{
    if (!has_field(k)) return 1;  // stored only when set (config_save_data_dir)
    const int32_t x = field_value(a, k), y = field_value(b, k);
    return k_keys[k].kind == VALUE_BOOL ? (x != 0) == (y != 0) : x == y;
}

// ---- the file on disk ------------------------------------------------------------------

// A UTF-8 path as the standard library's path type.
static std::filesystem::path fs_path(const char* utf8)
{
    return std::filesystem::path(reinterpret_cast<const char8_t*>(utf8));
}

// Whether the system lets us write an existing file (a file owned by another
// user, say).  The only question here that is not the standard library's.
static int may_write(const char* path)
{
#ifdef _WIN32
    (void)path;  // the read-only attribute shows in the permission bits
    return 1;
#else
    return access(path, W_OK) == 0;
#endif
}

// What the writer needs to know about the file behind a configuration path.
struct config_target {
    int kind;                        // config_path_kind of the final target
    char path[CONFIG_PATH_MAX];      // the path with every symlink followed
    int writable;                    // an existing file may be replaced by us
    std::filesystem::perms perms;    // permission bits of an existing file
};

enum { CONFIG_SYMLINK_HOPS_MAX = 40 };

// Follows symlinks to the file a path finally names, and tells what is there.
// Every question put to the host's file system about the configuration file
// is asked here.
static void inspect_target(const char* path, config_target* t)
{
    namespace fs = std::filesystem;
    t->kind = CONFIG_PATH_UNREACHABLE;
    t->path[0] = '\0';
    t->writable = 0;
    t->perms = fs::perms::none;
    if (strlen(path) >= CONFIG_PATH_MAX) {
        t->kind = CONFIG_PATH_TOO_LONG;
        return;
    }
    fs::path p = fs_path(path);
    for (int hops = 0;; hops++) {
        const std::u8string u8 = p.u8string();
        const std::string text(u8.begin(), u8.end());
        if (text.size() >= CONFIG_PATH_MAX) {
            t->kind = CONFIG_PATH_TOO_LONG;
            return;
        }
        snprintf(t->path, sizeof t->path, "%s", text.c_str());
        std::error_code ec;
        const fs::file_status st = fs::symlink_status(p, ec);
        if (st.type() == fs::file_type::not_found) {
            t->kind = CONFIG_PATH_MISSING;
            return;
        }
        if (st.type() == fs::file_type::none) return;  // cannot be looked at
        if (st.type() == fs::file_type::symlink) {
            if (hops >= CONFIG_SYMLINK_HOPS_MAX) return;
            const fs::path to = fs::read_symlink(p, ec);
            if (ec) return;
            p = to.is_absolute() ? to : p.parent_path() / to;
            continue;
        }
        if (st.type() != fs::file_type::regular) {
            t->kind = CONFIG_PATH_NOT_FILE;
            return;
        }
        t->kind = CONFIG_PATH_FILE;
        t->perms = st.permissions();
        // A file nobody may write is read-only even to a user whom the
        // system would let write it anyway.
        const fs::perms any_write = fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write;
        t->writable = (t->perms & any_write) != fs::perms::none && may_write(t->path);
        return;
    }
}

int config_path_check(const char* path)
{
    if (!path) return CONFIG_PATH_MISSING;
    config_target t;
    inspect_target(path, &t);
    return t.kind;
}

const char* config_save_error(void) { return g_config.save_error; }

static int refuse_save(const char* toast_text, const char* line, const char* path)
{
    g_config.save_error = toast_text;
    fprintf(stderr, line, path);
    return 0;
}

// The file is written beside its final target and renamed over it, so a crash
// while writing never leaves the user with a truncated configuration.  A
// symlink keeps pointing at the file it names, which gets the new text; an
// existing file keeps its permission bits and every line the program does
// not own; a read-only file, anything that is not a regular file, and a file
// that is not a settings file are left alone.
static int write_keys(const char* path, const app_config* merged, const uint8_t* write);

int config_save(const app_config* cfg, const char* path)
{
    g_config.save_error = "";
    if (!cfg || !path) {
        g_config.save_error = "Failed";
        return 0;
    }
    // The keys to store: every key without a session; in a session, those
    // the player changed (and those stored before), never a value that
    // only came from the command line.  The folder is stored once set.
    uint8_t write[CONFIG_KEY_COUNT];
    app_config merged = g_config.session_begun ? g_config.file_values : *cfg;
    for (int k = 0; k < CONFIG_KEY_COUNT; k++) {
        if (!has_field(k)) {
            write[k] = g_config.data_dir[0] && (!g_config.session_begun || g_config.written[k]);
            continue;
        }
        write[k] = !g_config.session_begun || g_config.written[k] || !same_value(cfg, &g_config.session_start, k);
        if (write[k]) *field_of(&merged, k) = field_value(cfg, k);
    }
    if (!write_keys(path, &merged, write)) return 0;
    for (int k = 0; k < CONFIG_KEY_COUNT; k++) g_config.written[k] |= write[k];
    return 1;
}

int config_save_data_dir(const char* path, const char* dir)
{
    g_config.save_error = "";
    if (!path || !dir || !*dir || strlen(dir) >= sizeof g_config.data_dir || strpbrk(dir, "\r\n")) {
        g_config.save_error = "Failed";
        fprintf(stderr, "The folder cannot be kept in the settings file: its name is empty, too long or holds a line break\n");
        return 0;
    }
    char was[CONFIG_PATH_MAX];
    snprintf(was, sizeof was, "%s", g_config.data_dir);
    snprintf(g_config.data_dir, sizeof g_config.data_dir, "%s", dir);
    // Only the folder changes; a file made now gets the other keys as the
    // session found them.
    uint8_t write[CONFIG_KEY_COUNT] = {};
    app_config merged;
    if (g_config.session_begun) merged = g_config.file_values;
    else config_set_defaults(&merged);
    int data_key = 0;
    for (int k = 0; k < CONFIG_KEY_COUNT; k++)
        if (!has_field(k)) data_key = k;
    write[data_key] = 1;
    if (!write_keys(path, &merged, write)) {
        snprintf(g_config.data_dir, sizeof g_config.data_dir, "%s", was);
        return 0;
    }
    g_config.written[data_key] = 1;
    return 1;
}

// Stores the keys of `write` (from `merged`) in the file at path; a missing
// file is made whole from `merged`.
static int write_keys(const char* path, const app_config* merged, const uint8_t* write)
{
    config_target t;
    inspect_target(path, &t);
    switch (t.kind) {
    case CONFIG_PATH_TOO_LONG:
        g_config.save_error = "Path Too Long";
        fprintf(stderr, "Configuration path is longer than %d characters: settings not saved\n", CONFIG_PATH_MAX - 1);
        return 0;
    case CONFIG_PATH_NOT_FILE:
        return refuse_save("Not A File", "Configuration path %s is not a regular file: settings not saved\n", path);
    case CONFIG_PATH_UNREACHABLE:
        return refuse_save("Cannot Reach File", "Configuration file %s cannot be reached: settings not saved\n", path);
    case CONFIG_PATH_FILE:
        if (!t.writable)
            return refuse_save("Read-Only", "Configuration file %s is read-only: settings not saved\n", path);
        break;
    default: break;
    }
    // The text there now, which keeps everything the program does not own.
    char* old = nullptr;
    size_t old_size = 0;
    if (t.kind == CONFIG_PATH_FILE) {
        int status = PLAT_READ_OK;
        old = (char*)plat_read_file(t.path, CONFIG_FILE_MAX_BYTES, &old_size, &status);
        if (!old && status == PLAT_READ_TOO_LARGE)
            return refuse_save("Not A Settings File",
                               "Configuration file %s is too large to be a settings file: left as it is, settings not saved\n",
                               path);
        if (!old) return refuse_save("Cannot Read File", "Configuration file %s cannot be read: settings not saved\n", path);
        if (config_classify_text(old, old_size) != CONFIG_CONTENT_SETTINGS) {
            free(old);
            return refuse_save("Not A Settings File",
                               "Configuration file %s is not a settings file: left as it is, settings not saved\n", path);
        }
    }
    text_buf text = {};
    if (old && old_size > 0) edit_text(&text, old, old_size, merged, write);
    else write_new_text(&text, merged);
    const int unchanged = old && old_size > 0 && !text.failed && text.size == old_size && memcmp(text.data, old, old_size) == 0;
    free(old);
    if (text.failed) {
        free(text.data);
        return refuse_save("Failed", "Cannot write configuration %s (out of memory): settings not saved\n", path);
    }
    if (unchanged) {
        free(text.data);
        return 1;  // the file already says it all
    }
    char tmp[CONFIG_PATH_MAX + 8];
    snprintf(tmp, sizeof tmp, "%s.tmp", t.path);
    plat_remove(tmp);  // a stale temporary of ours; it must not be followed if it is a link
    FILE* f = plat_fopen(tmp, "wb");
    if (!f) {
        free(text.data);
        return refuse_save("Failed", "Cannot write configuration %s: settings not saved\n", path);
    }
    if (t.kind == CONFIG_PATH_FILE) {
        std::error_code ec;
        std::filesystem::permissions(fs_path(tmp), t.perms, std::filesystem::perm_options::replace, ec);
    }
    int ok = fwrite(text.data, 1, text.size, f) == text.size;
    free(text.data);
    ok = plat_flush_file(f) && ok;
    ok = (fclose(f) == 0) && ok;
    if (ok && !plat_replace_file(tmp, t.path)) ok = 0;
    if (!ok) {
        plat_remove(tmp);
        return refuse_save("Failed", "Cannot write configuration %s: settings not saved\n", path);
    }
    return 1;
}
