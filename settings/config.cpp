// Settings record: its defaults, the names of its values and bindings, and reading and writing its INI file.
#include "settings/config.h"

#include <SDL.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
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
    cfg->save_slot = 1;
    cfg->interpreter = 1;
    cfg->rewind = 1;
    config_set_control_defaults(cfg);
}

// ---- reading ------------------------------------------------------------------------

enum ini_section { SECTION_VIDEO, SECTION_AUDIO, SECTION_GAMEPLAY, SECTION_CONTROLS, SECTION_OTHER };

enum value_kind {
    VALUE_BOOL,     // nonzero stores 1
    VALUE_SCALE,    // <= 0 -> 1, >= 9 -> 8
    VALUE_VOLUME,   // clamped 0..100
    VALUE_FPS,      // clamped 0..240
    VALUE_SLOT,     // <= 0 -> 1, >= 6 -> 5
    VALUE_FILTER,
    VALUE_ASPECT,
    VALUE_WIDESCREEN,
    VALUE_SCANCODE,
    VALUE_PAD,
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
};
#undef CFG_FIELD

static int clamp_i32(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : (v > hi ? hi : v); }

// Converts `value` for the key's kind into *field; invalid leaves it alone.
static void apply_value(int kind, const char* value, int32_t* field)
{
    int32_t v;
    switch (kind) {
    case VALUE_BOOL:
        if (parse_bool_or_int(value, &v)) *field = v != 0;
        break;
    case VALUE_SCALE:
        if (parse_bool_or_int(value, &v)) *field = v <= 0 ? 1 : (v >= 9 ? 8 : v);
        break;
    case VALUE_VOLUME:
        if (parse_bool_or_int(value, &v)) *field = clamp_i32(v, 0, 100);
        break;
    case VALUE_FPS:
        if (parse_bool_or_int(value, &v)) *field = clamp_i32(v, 0, 240);
        break;
    case VALUE_SLOT:
        if (parse_bool_or_int(value, &v)) *field = v <= 0 ? 1 : (v >= 6 ? 5 : v);
        break;
    case VALUE_FILTER: config_parse_filter(value, field); break;
    case VALUE_ASPECT: config_parse_aspect(value, field); break;
    case VALUE_WIDESCREEN: config_parse_widescreen(value, field); break;
    case VALUE_SCANCODE: config_parse_scancode(value, field); break;
    case VALUE_PAD: config_parse_pad_button(value, field); break;
    default: break;
    }
}

static int section_of(const char* name)
{
    if (str_ieq(name, "video")) return SECTION_VIDEO;
    if (str_ieq(name, "audio")) return SECTION_AUDIO;
    if (str_ieq(name, "gameplay")) return SECTION_GAMEPLAY;
    if (str_ieq(name, "controls")) return SECTION_CONTROLS;
    return SECTION_OTHER;
}

int config_load(app_config* cfg, const char* path)
{
    if (!cfg || !path) return 0;
    // Only a regular file is opened: a FIFO would wait for a writer forever.
    if (config_path_check(path) != CONFIG_PATH_FILE) return 0;
    FILE* f = plat_fopen(path, "r");
    if (!f) return 0;
    char line[512];
    int section = SECTION_VIDEO;
    while (fgets(line, sizeof line, f)) {
        char* s = trim_ws(line);
        if (*s == '\0' || *s == '#' || *s == ';') continue;
        if (*s == '[') {
            char* close = strchr(s, ']');
            if (!close) continue;
            *close = '\0';
            char name[64];
            snprintf(name, sizeof name, "%s", trim_ws(s + 1));
            section = section_of(name);
            continue;
        }
        char* eq = strchr(s, '=');
        if (!eq) continue;
        *eq = '\0';
        const char* key = trim_ws(s);
        const char* value = trim_ws(eq + 1);
        for (const ini_key& k : k_keys) {
            if (k.section == section && str_ieq(key, k.key)) {
                apply_value(k.kind, value, (int32_t*)((char*)cfg + k.offset));
                break;
            }
        }
    }
    fclose(f);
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

static int write_ini(FILE* f, const app_config* c)
{
    static const char* const key_names[CONFIG_ACTION_COUNT] = {"key_left", "key_right", "key_up",   "key_down",
                                                               "key_jump", "key_fire",  "key_pause"};
    static const char* const pad_names[CONFIG_PAD_ACTION_COUNT] = {"pad_jump", "pad_fire", "pad_pause"};
    fprintf(f, "# Jade Kite Remaster Configuration\n\n");
    fprintf(f, "[video]\nscale = %d\nfullscreen = %d\nvsync = %d\nfilter = %s\naspect = %s\n", c->scale,
            c->fullscreen != 0, c->vsync != 0, config_filter_key(c->filter), config_aspect_key(c->aspect));
    fprintf(f, "integer_scale = %d\nshow_fps = %d\nuse_opengl = %d\n", c->integer_scale != 0, c->show_fps != 0,
            c->use_opengl != 0);
    fprintf(f, "screenshot_bmp = %d\n", c->screenshot_bmp != 0);
    fprintf(f, "\n[audio]\nmute = %d\nmaster_vol = %d\nmusic_vol = %d\nsfx_vol = %d\nopl_stereo = %d\n"
               "remaster_audio = %d\n",
            c->mute != 0, c->master_vol, c->music_vol, c->sfx_vol, c->opl_stereo != 0, c->remaster_audio != 0);
    fprintf(f, "\n[gameplay]\nwidescreen = %s\ntarget_fps = %d\ninterpolation = %d\nskip_intro = %d\nsave_slot = %d\n",
            config_widescreen_key(c->widescreen), c->target_fps, c->interpolation != 0, c->skip_intro != 0,
            clamp_i32(c->save_slot, 1, 5));
    fprintf(f, "interpreter = %d\n", c->interpreter != 0);
    fprintf(f, "rewind = %d\n", c->rewind != 0);
    fprintf(f, "\n[controls]\n");
    for (int i = 0; i < CONFIG_ACTION_COUNT; i++) {
        char key[64];
        config_scancode_file_text(c->key_bindings[i], key, sizeof key);
        fprintf(f, "%s = %s\n", key_names[i], key);
    }
    for (int i = 0; i < CONFIG_PAD_ACTION_COUNT; i++) fprintf(f, "%s = %s\n", pad_names[i], pad_binding_text(c->pad_bindings[i]));
    fprintf(f, "rumble = %d\n", c->rumble != 0);
    char key[64];
    config_scancode_file_text(c->key_rewind, key, sizeof key);
    fprintf(f, "key_rewind = %s\npad_rewind = %s\n", key, pad_binding_text(c->pad_rewind));
    return !ferror(f);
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

static const char* g_save_error = "";

const char* config_save_error(void) { return g_save_error; }

static int refuse_save(const char* toast_text, const char* line, const char* path)
{
    g_save_error = toast_text;
    fprintf(stderr, line, path);
    return 0;
}

// The file is written beside its final target and renamed over it, so a crash
// while writing never leaves the user with a truncated configuration.  A
// symlink keeps pointing at the file it names, which gets the new text; an
// existing file keeps its permission bits; a read-only file, or anything that
// is not a regular file, is left alone.
int config_save(const app_config* cfg, const char* path)
{
    g_save_error = "";
    if (!cfg || !path) {
        g_save_error = "Failed";
        return 0;
    }
    config_target t;
    inspect_target(path, &t);
    switch (t.kind) {
    case CONFIG_PATH_TOO_LONG:
        g_save_error = "Path Too Long";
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
    char tmp[CONFIG_PATH_MAX + 8];
    snprintf(tmp, sizeof tmp, "%s.tmp", t.path);
    plat_remove(tmp);  // a stale temporary of ours; it must not be followed if it is a link
    FILE* f = plat_fopen(tmp, "w");
    if (!f) return refuse_save("Failed", "Cannot write configuration %s: settings not saved\n", path);
    if (t.kind == CONFIG_PATH_FILE) {
        std::error_code ec;
        std::filesystem::permissions(fs_path(tmp), t.perms, std::filesystem::perm_options::replace, ec);
    }
    int ok = write_ini(f, cfg);
    ok = (fflush(f) == 0) && ok;
    ok = (fclose(f) == 0) && ok;
    if (ok && !plat_replace_file(tmp, t.path)) ok = 0;
    if (!ok) {
        plat_remove(tmp);
        return refuse_save("Failed", "Cannot write configuration %s: settings not saved\n", path);
    }
    return 1;
}
