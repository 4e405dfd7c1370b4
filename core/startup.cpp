// Start-up: the command line, the settings, the data directory, the modules started in order and stopped in reverse, and the self-tests.
#include "core/startup.h"

#include <SDL.h>

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "audio/audio.h"
#include "core/crc32.h"
#include "core/run_guard.h"
#include "core/zx_dispatch.h"
#include "dos/dos_bios.h"
#include "platform/platform.h"
#include "scene/scene.h"
#include "settings/chooser.h"
#include "settings/folder_pick.h"
#include "settings/input.h"
#include "settings/menu.h"
#include "session/replay.h"
#include "session/rewind.h"
#include "session/runahead.h"
#include "session/savestate.h"
#include "video/gl_renderer.h"
#include "video/osd.h"
#include "video/video.h"

enum : uint8_t {
    CHEAT_MARKER = 0x51,  // any nonzero byte marks cheat mode for the game
};

// What start-up said on standard error: the message box and the log show
// it when the run cannot start.
static struct {
    char text[8192];
    size_t length;
} g_said = {{0}, 0};

// A message on standard error, kept for the failure report.
// (MinGW's C99 printf, which the program uses, checks as gnu_printf.)
#ifdef __MINGW32__
static void startup_say(const char* format, ...) __attribute__((format(gnu_printf, 1, 2)));
#else
static void startup_say(const char* format, ...) __attribute__((format(printf, 1, 2)));
#endif
static void startup_say(const char* format, ...)
{
    va_list ap;
    va_start(ap, format);
    char line[2048];
    vsnprintf(line, sizeof line, format, ap);
    va_end(ap);
    fputs(line, stderr);
    const size_t room = sizeof g_said.text - 1 - g_said.length;
    const size_t n = strlen(line) < room ? strlen(line) : room;
    memcpy(g_said.text + g_said.length, line, n);
    g_said.length += n;
    g_said.text[g_said.length] = '\0';
}

// `path` with the platform's separators, for a message.
static std::string shown_path(const char* path)
{
    std::string out(strlen(path) + 1, '\0');
    startup_path_for_display(path, STARTUP_PLATFORM_WINDOWS, out.data(), out.size());
    out.resize(strlen(out.c_str()));
    return out;
}

// Every line fits a console 80 columns wide (STARTUP_HELP_COLUMNS).
static const char* const k_usage_lines[] = {
    "Jade Kite: the game's 16-bit x86 (8086/80186 + 386) code translated ahead of\n",
    "time to native C++, on SDL2 and OpenGL 3.3\n",
    "Usage: jadekite [options]\n",
    "  --data <dir>         Folder holding the game files (ZX.BUM, MUS.BUM, ...)\n",
    "  --config <path>      Settings file (default: jadekite.ini)\n",
    "  --qobalt             Enable the original 'qobalt' cheat mode\n",
    "  --scale <N>          Window scale factor 1..8 (default: 3 -> 960x720)\n",
    "  --fullscreen         Start in fullscreen mode\n",
    "  --filter <mode>      Video filter: nearest, sharp, xbrz, crt\n",
    "  --aspect <mode>      Aspect mode: crop43, 43, crop11, stretch\n",
    "  --integer-scale      Snap the picture to whole pixel multiples\n",
    "  --no-gl              Use the SDL2 renderer instead of OpenGL 3.3 shaders\n",
    "  --no-vsync           Disable vertical sync\n",
    "  --fps <N>            Target display FPS: 0=Auto/VSync, or 30..240\n",
    "  --no-interp          No sub-frame motion interpolation (23.3 Hz original)\n",
    "  --interp             Sub-frame motion interpolation (default)\n",
    "  --runahead <N>       Logic frames run ahead of the game: 0, 1 or 2 (default)\n",
    "  --widescreen [mode]  Native widescreen gameplay: off, 16:9, 21:9, auto;\n",
    "                       without a mode 16:9 (the game starts at 4:3,\n",
    "                       widescreen off, unless this or the INI says otherwise)\n",
    "  --no-widescreen      Disable native widescreen (4:3, the default)\n",
    "  --skip-intro         Skip the intro logos and boot straight to the menu\n",
    "  --no-rumble          Disable gamepad vibration feedback\n",
    "  --show-fps           Show the FPS & video mode readout\n",
    "  --mute               Disable audio output\n",
    "  --master-vol <0-100> Set master audio volume\n",
    "  --music-vol <0-100>  Set music volume\n",
    "  --sfx-vol <0-100>    Set SFX volume\n",
    "  --audio-mode <mode>  Audio mode: stereo, mono, classic\n",
    "  --smoke-test <N>     Run N frames headless with scripted input and exit\n",
    "  --verify-scene       Verify pixel parity of the scene renderer (smoke test)\n",
    "  --verify-widescreen  Verify widescreen & auto-4:3 switching (smoke test)\n",
    "  --verify-savestate   Verify save/load RAM & register round-trip (smoke test)\n",
    "  --dump-bmp <prefix>  Save key BMP frames during the smoke test\n",
    "  --record <file>      Record the session's input for an exact replay\n",
    "  --replay <file>      Play a recorded session back\n",
    "                       (add --headless: no window, no sound)\n",
    "  --load-slot <N>      Start from save slot N (1..5) instead of a fresh start\n",
    "  --no-interpreter     Stop at the first untranslated code, not interpret it\n",
    "  --interpret          Run the game's programs through the interpreter,\n",
    "                       translated or not\n",
    "  --test-shaders       Verify OpenGL 3.3 context & all GLSL shaders and exit\n",
    "  --test-audio         Verify YM3812, 8-voice SFX & WAV remaster and exit\n",
    "  --test-qol           Verify INI config, key remapping, save states & menu\n",
    "                       and exit\n",
    "  --help, -h, /?       Show this text\n",
    "\nExternal Audio Overrides (optional):\n",
    "  remaster/music/track_NN.wav   Replace OPL2 music track NN (00..23)\n",
    "  remaster/sfx/<name>.wav       Replace CT-VOICE SFX (e.g. jump.wav)\n",
    "\nHotkeys:\n",
    "  F1 / Gamepad Start   Open/close the in-game Settings Menu\n",
    "  F2                   Cycle video filter (Nearest / Sharp / xBRZ HD / CRT)\n",
    "  F3                   Cycle aspect (4:3 Crop / 4:3 Full / 1:1 Crop / Stretch)\n",
    "  F4                   Toggle integer scaling\n",
    "  F5 / Shift+F5        Quick Save to active slot / Cycle save slot (1..5)\n",
    "  F9                   Quick Load from active slot\n",
    "  Backspace / Pad LB   Hold to rewind, up to 30 s (bindable;\n",
    "                       [gameplay] rewind = 0 turns it off)\n",
    "  \\ / Alt+W            Cycle widescreen mode (Off 4:3 / 16:9 / 21:9 / Auto)\n",
    "  [ / ]                Toggle interpolation / Cycle display FPS limit\n",
    "                       (Auto/60/120/144/240)\n",
    "  F6                   Cycle audio mode (Stereo / Mono / Classic AdLib)\n",
    "  F7 / Shift+F7        Toggle FPS counter overlay / frame-time graph\n",
    "  F8                   Toggle mute\n",
    "  - / =                Master volume -/+ 10% (Shift: Music, Ctrl: SFX)\n",
    "  F10                  Reset filter, aspect & integer scaling to defaults\n",
    "                       (widescreen stays)\n",
    "  F11 / Alt+Enter      Toggle fullscreen\n",
    "  F12                  Save a screenshot to screenshots/: PNG as seen\n",
    "                       ([video] screenshot_bmp = 1: raw BMP)\n",
};

void startup_print_usage(FILE* out)
{
    for (const char* line : k_usage_lines) fputs(line, out);
}

// ---- command line ------------------------------------------------------------

int startup_first_pass(int argc, char** argv, const char** config_path)
{
    int i = 1;
    while (i < argc) {
        const char* a = argv[i];
        if (!strcmp(a, "--help") || !strcmp(a, "-h") || !strcmp(a, "/?")) return FIRST_HELP;
        if (!strcmp(a, "--test-shaders")) return FIRST_TEST_SHADERS;
        if (!strcmp(a, "--test-audio")) return FIRST_TEST_AUDIO;
        if (!strcmp(a, "--test-qol")) return FIRST_TEST_QOL;
        if (!strcmp(a, "--config")) {
            if (i + 1 >= argc) break;
            *config_path = argv[i + 1];
            i += 2;
            continue;
        }
        i++;
    }
    return FIRST_CONTINUE;
}

// The digits of a whole number (an optional sign, then digits and nothing
// else); 0 when the text is not one.
static int whole_number_digits(const char* text)
{
    const char* p = text;
    if (*p == '+' || *p == '-') p++;
    int digits = 0;
    while (*p >= '0' && *p <= '9') {
        p++;
        digits++;
    }
    return *p ? 0 : digits;
}

// atoi's value, with one warning line when the text is not a whole number
// (the value is still taken as atoi reads it).
static int int_option(const char* option, const char* text)
{
    if (!whole_number_digits(text)) startup_say("Invalid %s value (not a whole number): %s\n", option, text);
    return atoi(text);
}

// A whole number for an option that takes nothing else: 1 with *out, else
// 0 (the caller says what was expected).
static int strict_int(const char* text, int* out)
{
    const int digits = whole_number_digits(text);
    if (!digits || digits > 9) return 0;
    *out = atoi(text);
    return 1;
}

// A number for a setting, fitted into the range the settings file has
// too, with one line when it had to be changed.
static int32_t setting_option(const char* option, const char* key, const char* text)
{
    const char* p = text;
    if (*p == '+' || *p == '-') p++;
    int digits = 0;
    while (*p >= '0' && *p <= '9') {
        p++;
        digits++;
    }
    const int whole = digits && !*p;
    const int v = int_option(option, text);
    int32_t used = v;
    const char* range = "";
    if (!config_fit_value(key, v, &used, &range) && whole)
        startup_say("%s %s is out of range (%s): using %d\n", option, text, range, (int)used);
    return used;
}

// Options that consume the next word.
static const char* const k_value_options[] = {
    "--data", "--config", "--scale", "--filter", "--aspect", "--fps", "--master-vol", "--music-vol",
    "--sfx-vol", "--audio-mode", "--runahead", "--smoke-test", "--dump-bmp", "--record", "--replay", "--load-slot",
};

static int takes_value(const char* a)
{
    for (const char* o : k_value_options)
        if (!strcmp(a, o)) return 1;
    return 0;
}

int startup_second_pass(int argc, char** argv, app_config* cfg, run_options* opt)
{
    int ok = 1;
    for (int i = 1; i < argc; i++) {
        const char* a = argv[i];
        const char* next = (i + 1 < argc) ? argv[i + 1] : nullptr;
        // Flags without an argument.
        if (!strcmp(a, "--qobalt")) opt->cheat_mode = 1;
        else if (!strcmp(a, "--fullscreen")) cfg->fullscreen = 1;
        else if (!strcmp(a, "--integer-scale")) cfg->integer_scale = 1;
        else if (!strcmp(a, "--no-gl")) cfg->use_opengl = 0;
        else if (!strcmp(a, "--no-vsync")) cfg->vsync = 0;
        else if (!strcmp(a, "--no-interp")) cfg->interpolation = 0;
        else if (!strcmp(a, "--interp")) cfg->interpolation = 1;
        else if (!strcmp(a, "--widescreen")) {
            cfg->widescreen = WIDESCREEN_16_9;
            int32_t mode;
            if (next && config_parse_widescreen(next, &mode)) {
                cfg->widescreen = mode;
                i++;
            } else if (next && next[0] != '-') {
                // Not a mode and not an option: it would be skipped as an
                // unknown word, so say it once here and pass over it.
                startup_say("Unknown --widescreen value: %s (using 16:9; modes: off, 16:9, 21:9, auto)\n", next);
                i++;
            }
        }
        else if (!strcmp(a, "--no-widescreen")) cfg->widescreen = WIDESCREEN_OFF;
        else if (!strcmp(a, "--skip-intro")) cfg->skip_intro = 1;
        else if (!strcmp(a, "--no-rumble")) cfg->rumble = 0;
        else if (!strcmp(a, "--show-fps")) cfg->show_fps = 1;
        else if (!strcmp(a, "--mute")) cfg->mute = 1;
        else if (!strcmp(a, "--verify-scene")) opt->verify_scene = 1;
        else if (!strcmp(a, "--verify-widescreen")) opt->verify_widescreen = 1;
        else if (!strcmp(a, "--verify-savestate")) opt->verify_savestate = 1;
        else if (!strcmp(a, "--headless")) opt->headless = 1;
        else if (!strcmp(a, "--no-interpreter")) cfg->interpreter = 0;
        else if (!strcmp(a, "--interpret")) opt->interpret = 1;
        else if (!next) {
            // An option that takes an argument matches only when one follows;
            // anything left is skipped, with a warning.
            if (!strcmp(a, "--smoke-test") || !strcmp(a, "--load-slot")) {
                // These change what the run is: no guess is made.
                startup_say("Option %s needs a value (%s)\n", a,
                        !strcmp(a, "--smoke-test") ? "a number of frames" : "a slot number, 1..5");
                ok = 0;
            } else if (takes_value(a)) startup_say("Option %s needs a value: ignored\n", a);
            else startup_say("Unknown option ignored: %s (see --help)\n", a);
        }
        // Options that consume the next word.
        else if (!strcmp(a, "--data")) opt->data_dir = argv[++i];
        else if (!strcmp(a, "--config")) ++i;  // taken in the first pass
        else if (!strcmp(a, "--scale")) cfg->scale = setting_option(a, "scale", argv[++i]);
        else if (!strcmp(a, "--filter")) {
            if (!config_parse_filter(argv[++i], &cfg->filter)) startup_say("Unknown --filter value: %s\n", argv[i]);
        }
        else if (!strcmp(a, "--aspect")) {
            if (!config_parse_aspect(argv[++i], &cfg->aspect)) startup_say("Unknown --aspect value: %s\n", argv[i]);
        }
        else if (!strcmp(a, "--runahead")) {
            cfg->runahead = setting_option(a, "runahead", argv[++i]);
            opt->runahead_report = 1;
        }
        else if (!strcmp(a, "--fps")) cfg->target_fps = setting_option(a, "target_fps", argv[++i]);
        else if (!strcmp(a, "--master-vol")) cfg->master_vol = setting_option(a, "master_vol", argv[++i]);
        else if (!strcmp(a, "--music-vol")) cfg->music_vol = setting_option(a, "music_vol", argv[++i]);
        else if (!strcmp(a, "--sfx-vol")) cfg->sfx_vol = setting_option(a, "sfx_vol", argv[++i]);
        else if (!strcmp(a, "--audio-mode")) {
            const char* m = argv[++i];
            if (!strcmp(m, "classic")) {
                cfg->opl_stereo = 0;
                cfg->remaster_audio = 0;
            } else if (!strcmp(m, "mono")) {
                cfg->opl_stereo = 0;
                cfg->remaster_audio = 1;
            } else if (!strcmp(m, "stereo")) {
                cfg->opl_stereo = 1;
                cfg->remaster_audio = 1;
            } else {
                startup_say("Unknown --audio-mode value: %s\n", m);
            }
        }
        else if (!strcmp(a, "--smoke-test")) {
            int frames = 0;
            if (!strict_int(argv[++i], &frames) || frames < 1) {
                startup_say("Invalid --smoke-test value: %s (a number of frames, 1 or more)\n", argv[i]);
                ok = 0;
            } else {
                opt->smoke_frames = frames;
            }
        }
        else if (!strcmp(a, "--dump-bmp")) opt->dump_prefix = argv[++i];
        else if (!strcmp(a, "--record")) opt->record_path = argv[++i];
        else if (!strcmp(a, "--replay")) opt->replay_path = argv[++i];
        else if (!strcmp(a, "--load-slot")) {
            int slot = 0;
            if (!strict_int(argv[++i], &slot) || slot < 1 || slot > (int)SAVESTATE_SLOT_COUNT) {
                startup_say("Invalid --load-slot value: %s (slots are 1..%u)\n", argv[i], (unsigned)SAVESTATE_SLOT_COUNT);
                ok = 0;
            } else {
                opt->load_slot = slot;
            }
        }
        else startup_say("Unknown option ignored: %s (see --help)\n", a);
    }
    return ok;
}

// One line on what ran ahead (session/runahead.h): the stretches, those
// shown and refused, the reruns for a changed key table, the logic frames
// run, and the processor time a stretch took.
static void print_runahead_line(int depth)
{
    const runahead_stats s = runahead_get_stats();
    printf("RUNAHEAD depth=%d stretches=%llu shown=%llu refused=%llu input_reruns=%llu frames=%llu ms_mean=%.3f "
           "ms_max=%.3f turned_off=%d\n",
           depth, (unsigned long long)s.stretches, (unsigned long long)s.shown, (unsigned long long)s.refused,
           (unsigned long long)s.input_reruns, (unsigned long long)s.frames,
           s.stretches ? s.ms_sum / (double)s.stretches : 0.0, s.ms_max, runahead_turned_off());
    fflush(stdout);
}

// ---- data directory and executables -----------------------------------------------

// Something other than a directory is there under that name (the loader
// then says what is wrong with it: a FIFO or a device is never opened).
static int file_opens(const char* path)
{
    if (plat_is_dir(path)) return 0;
    int status = PLAT_READ_OK;
    FILE* f = plat_open_read(path, STARTUP_GAME_FILE_MAX_BYTES, &status);
    if (f) fclose(f);
    return status != PLAT_READ_MISSING;
}

int startup_find_game_file(const char* dir, const char* name, char* out, size_t size)
{
    // The upper-case and lower-case spellings first, in that order, then any
    // other spelling found by listing the directory.
    snprintf(out, size, "%s/%s", dir, name);
    if (file_opens(out)) return 1;
    char lower[64];
    snprintf(lower, sizeof lower, "%s", name);
    for (char* c = lower; *c; c++) *c = (char)tolower((unsigned char)*c);
    snprintf(out, size, "%s/%s", dir, lower);
    if (file_opens(out)) return 1;
    char entry[256];
    if (plat_find_name_nocase(dir, name, entry, sizeof entry)) {
        snprintf(out, size, "%s/%s", dir, entry);
        if (file_opens(out)) return 1;
    }
    snprintf(out, size, "%s/%s", dir, lower);  // what the missing-file message names
    return 0;
}

static const char* const k_data_dir_candidates[] = {".", "..", "../.."};

const char* startup_find_data_dir(const char* program_dir)
{
    if (program_dir && *program_dir && folder_pick_holds_game(program_dir)) return program_dir;
    for (const char* dir : k_data_dir_candidates)
        if (folder_pick_holds_game(dir)) return dir;
    return nullptr;
}

const char* startup_program_dir(void)
{
    static char dir[STARTUP_PATH_MAX];
    const char* given = getenv("JADEKITE_PROGRAM_DIR");
    if (given && *given) {
        snprintf(dir, sizeof dir, "%s", given);
        return dir;
    }
    char* base = SDL_GetBasePath();
    if (!base) return nullptr;
    snprintf(dir, sizeof dir, "%s", base);
    SDL_free(base);
    // "/opt/jadekite/" -> "/opt/jadekite"
    size_t n = strlen(dir);
    while (n > 1 && (dir[n - 1] == '/' || dir[n - 1] == '\\') && dir[n - 2] != ':') dir[--n] = '\0';
    return dir;
}

static std::string absolute_dir(const char* data_dir);

// The line after a missing game file: where it was looked for and how to say
// where it is.
static void print_search_hint(const char* name, const char* given_dir, const char* program_dir)
{
    if (given_dir) {
        startup_say("No %s (in any letter case) in the folder given with --data: %s\n", name, shown_path(given_dir).c_str());
        return;
    }
    // Full paths: a program started by a double-click has no "." anyone knows.
    startup_say("No %s (in any letter case) in", name);
    std::vector<std::string> dirs;
    std::vector<const char*> candidates;
    if (program_dir) candidates.push_back(program_dir);
    for (const char* candidate : k_data_dir_candidates) candidates.push_back(candidate);
    for (const char* candidate : candidates) {
        std::string dir = absolute_dir(candidate);
        // "/a/b/" -> "/a/b", but "/" and "C:\\" stay.
        while (dir.size() > 1 && (dir.back() == '/' || dir.back() == '\\') && dir[dir.size() - 2] != ':') dir.pop_back();
        if (std::find(dirs.begin(), dirs.end(), dir) == dirs.end()) dirs.push_back(dir);  // near the root they meet
    }
    for (size_t i = 0; i < dirs.size(); i++)
        startup_say("%s %s", i == 0 ? "" : i + 1 == dirs.size() ? " or" : ",", dirs[i].c_str());
    startup_say(" (searched); use --data DIR to name the folder holding the game files\n");
}

int startup_file_crc32(const char* path, long long* size, uint32_t* crc)
{
    FILE* f = plat_open_read(path, STARTUP_GAME_FILE_MAX_BYTES, nullptr);
    if (!f) return 0;
    uint8_t buf[65536];
    uint32_t c = 0;
    long long n = 0;
    size_t got;
    while ((got = fread(buf, 1, sizeof buf, f)) > 0) {
        c = crc32_update(c, buf, got);
        n += (long long)got;
    }
    const int ok = !ferror(f);
    fclose(f);
    *size = n;
    *crc = c;
    return ok;
}

// The data directory as an absolute path (as given when that fails).
static std::string absolute_dir(const char* data_dir)
{
    std::error_code ec;
    const std::u8string u8 =
        std::filesystem::absolute(std::filesystem::path(reinterpret_cast<const char8_t*>(data_dir)), ec).lexically_normal().u8string();
    if (ec) return shown_path(data_dir);
    return shown_path(std::string(u8.begin(), u8.end()).c_str());
}

void startup_translate_hint(char* out, size_t size, const char* data_dir)
{
    startup_translate_hint_text(STARTUP_PLATFORM_WINDOWS, absolute_dir(data_dir).c_str(), out, size);
}

void startup_learned_hints_path(char* out, size_t size, const char* config_path, uint32_t crc)
{
    std::filesystem::path dir = std::filesystem::path(reinterpret_cast<const char8_t*>(config_path)).parent_path();
    char name[32];
    snprintf(name, sizeof name, "jadekite-%08X.hints", crc);
    const std::u8string u8 = (dir / name).u8string();
    snprintf(out, size, "%s", std::string(u8.begin(), u8.end()).c_str());
}

int startup_check_stamp(const char* path, const char* name, const char* data_dir, const guest_file_stamp* stamp)
{
    if (stamp->size < 0) return 1;
    long long size = 0;
    uint32_t crc = 0;
    if (startup_file_crc32(path, &size, &crc) && size == stamp->size && crc == stamp->crc32) return 1;
    startup_say("%s in %s is not the file this build was translated from "
            "(%lld bytes, CRC-32 %08X; the build expects %lld bytes, CRC-32 %08X)\n",
            name, absolute_dir(data_dir).c_str(), size, crc, stamp->size, stamp->crc32);
    return 0;
}

static uint16_t le16(const uint8_t* p) { return (uint16_t)(p[0] | (p[1] << 8)); }

int load_mz_into_mem(guest_cpu* cpu, const char* path, uint16_t load_segment)
{
    int status = PLAT_READ_OK;
    size_t got = 0;
    uint8_t* buf = (uint8_t*)plat_read_file(path, STARTUP_GAME_FILE_MAX_BYTES, &got, &status);
    if (!buf) {
        const std::string shown = shown_path(path);
        if (status == PLAT_READ_MISSING) startup_say("Failed to load valid MZ executable: %s\n", shown.c_str());
        else if (status == PLAT_READ_TOO_LARGE)
            startup_say("Damaged game file %s: it is larger than %d bytes, more than the machine can hold\n", shown.c_str(),
                    (int)STARTUP_GAME_FILE_MAX_BYTES);
        else startup_say("Cannot load game file %s: it %s\n", shown.c_str(), plat_read_status_text(status));
        return 0;
    }
    if (got < 32 || buf[0] != 'M' || buf[1] != 'Z') {
        free(buf);
        startup_say("Failed to load valid MZ executable: %s\n", shown_path(path).c_str());
        return 0;
    }
    const size_t reloc_count = le16(buf + 6);
    const size_t header_bytes = (size_t)le16(buf + 8) * 16u;
    const size_t reloc_table = le16(buf + 0x18);
    const size_t load_linear = (size_t)load_segment * 16u;
    if (header_bytes >= got) {
        free(buf);
        startup_say("Damaged game file %s: its header (%zu bytes) leaves no program in the file (%zu bytes)\n", shown_path(path).c_str(),
                header_bytes, got);
        return 0;
    }
    if (load_linear + (got - header_bytes) > GUEST_RAM_SIZE) {
        free(buf);
        startup_say("Damaged game file %s: its program (%zu bytes) does not fit in memory at %04X:0000\n", shown_path(path).c_str(),
                got - header_bytes, (unsigned)load_segment);
        return 0;
    }
    memcpy(cpu->ram + load_linear, buf + header_bytes, got - header_bytes);
    for (size_t i = 0; i < reloc_count; i++) {
        const size_t at = reloc_table + 4 * i;
        if (at + 4 > got) break;
        const uint16_t off = le16(buf + at);
        const uint16_t seg = (uint16_t)(le16(buf + at + 2) + load_segment);
        const uint32_t lin = guest_linear(seg, off);
        ram_wr16(cpu->ram, lin, ram_rd16(cpu->ram, lin) + load_segment);
    }
    free(buf);
    return 1;
}

void startup_reset_cpu(guest_cpu* cpu, int cheat_mode)
{
    uint8_t* ram = cpu->ram;
    memset(cpu, 0, sizeof *cpu);
    cpu->ram = ram;
    cpu->esp = 0x0100;
    cpu->es = 0x0600;
    cpu->ds = 0x0600;
    cpu->cs = ZX_CODE_SEGMENT;
    cpu->ss = 0x160E;
    cpu->iflag = 1;
    ram_wr16(ram, 0x0220, MUS_ENTRY);
    ram_wr16(ram, 0x0222, MUS_CODE_SEGMENT);
    const uint8_t marker = cheat_mode ? CHEAT_MARKER : 0;
    ram_wr8(ram, 0x0224, marker);
    ram_wr8(ram, 0x0225, marker);
    ram_wr16(ram, 0x0226, 0x0600);
}

// ---- fault report ---------------------------------------------------------------

static void write_fault_report(const guest_cpu* cpu)
{
    char text[512];
    const int n = snprintf(text, sizeof text,
                           "Uncompiled ZX target CS:0x%04X (from 0x%04X)\n"
                           "AX=%04X BX=%04X CX=%04X DX=%04X SI=%04X DI=%04X BP=%04X SP=%04X\n"
                           "CS=%04X DS=%04X ES=%04X SS=%04X\n",
                           cpu->fault_target, cpu->fault_from, reg16(cpu->eax), reg16(cpu->ebx), reg16(cpu->ecx),
                           reg16(cpu->edx), reg16(cpu->esi), reg16(cpu->edi), reg16(cpu->ebp), reg16(cpu->esp), cpu->cs,
                           cpu->ds, cpu->es, cpu->ss);
    FILE* f = plat_fopen("jadekite_error.log", "w");
    if (f) {
        fwrite(text, 1, (size_t)(n < (int)sizeof text ? n : (int)sizeof text - 1), f);
        fclose(f);
    }
    SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, "Jade Kite - Recompilation Fault", text, nullptr);
}

// The run whose registers a hang report names.
static const guest_cpu* g_run_cpu = nullptr;

// From the watchdog thread, as the process ends: the report file and a
// line on stderr, without SDL.  The registers are those the guest had when
// it last went through the dispatcher.
static void report_hang(uint32_t stalled_ms)
{
    const guest_cpu* cpu = g_run_cpu;
    if (!cpu) return;
    char text[512];
    const int n = snprintf(text, sizeof text,
                           "The game stopped responding: %u ms in its code without a pump of the host\n"
                           "AX=%04X BX=%04X CX=%04X DX=%04X SI=%04X DI=%04X BP=%04X SP=%04X\n"
                           "CS=%04X DS=%04X ES=%04X SS=%04X\n",
                           (unsigned)stalled_ms, reg16(cpu->eax), reg16(cpu->ebx), reg16(cpu->ecx), reg16(cpu->edx),
                           reg16(cpu->esi), reg16(cpu->edi), reg16(cpu->ebp), reg16(cpu->esp), cpu->cs, cpu->ds, cpu->es,
                           cpu->ss);
    fputs(text, stderr);
    FILE* f = plat_fopen("jadekite_error.log", "w");
    if (f) {
        fwrite(text, 1, (size_t)(n < (int)sizeof text ? n : (int)sizeof text - 1), f);
        fclose(f);
    }
}

// ---- quality-of-life self-test -----------------------------------------------------

static int qol_fail(const char* what)
{
    fprintf(stderr, "QOL_SELFTEST_FAIL: %s\n", what);
    SDL_Quit();
    return 1;
}

static SDL_Event key_event(uint32_t type, SDL_Scancode sc)
{
    SDL_Event e;
    memset(&e, 0, sizeof e);
    e.type = type;
    e.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
    e.key.keysym.scancode = sc;
    e.key.keysym.sym = SDL_GetKeyFromScancode(sc);
    return e;
}

int startup_test_qol(void)
{
    static const char* const path = "_selftest_qol.ini";
    app_config a;
    config_set_defaults(&a);
    a.rumble = 0;
    a.skip_intro = 1;
    a.save_slot = 4;
    a.key_bindings[ACTION_JUMP] = SDL_SCANCODE_W;
    a.key_bindings[ACTION_FIRE] = SDL_SCANCODE_J;
    a.pad_bindings[0] = SDL_CONTROLLER_BUTTON_Y;
    if (!config_save(&a, path)) return qol_fail("config_save");

    app_config b;
    config_set_defaults(&b);
    if (!config_load(&b, path)) {
        plat_remove(path);
        return qol_fail("config_load");
    }
    plat_remove(path);
    if (b.rumble != 0 || b.skip_intro != 1 || b.save_slot != 4 || b.key_bindings[ACTION_JUMP] != SDL_SCANCODE_W ||
        b.key_bindings[ACTION_FIRE] != SDL_SCANCODE_J || b.pad_bindings[0] != SDL_CONTROLLER_BUTTON_Y)
        return qol_fail("config round-trip mismatch");

    guest_cpu cpu;
    memset(&cpu, 0, sizeof cpu);
    cpu.ram = (uint8_t*)calloc(GUEST_RAM_SIZE, 1);
    if (!cpu.ram) {
        SDL_Quit();
        return 1;
    }
    a.rumble = 1;
    input_init(&a, 1);
    const char* failure = nullptr;
    SDL_Event down = key_event(SDL_KEYDOWN, SDL_SCANCODE_W);
    input_handle_sdl_event(&cpu, &down);
    if (cpu.ram[0x62C2] != 0x80 || cpu.ram[0x62C3] != 0x80) failure = "remapped key inject down failed";
    if (!failure) {
        SDL_Event up = key_event(SDL_KEYUP, SDL_SCANCODE_W);
        input_handle_sdl_event(&cpu, &up);
        if (cpu.ram[0x62C2] != 0 || cpu.ram[0x62C3] != 0) failure = "remapped key inject up failed";
    }
    if (!failure) {
        input_rumble_sfx("xplosion");
        if (input_get_rumble_count() != 1) failure = "rumble trigger failed";
    }
    input_shutdown();
    free(cpu.ram);
    if (failure) return qol_fail(failure);
    // The save-state test makes the saves folder if there is none; a folder
    // it made is taken away again (only when empty: it is never emptied).
    std::error_code ec;
    const bool had_saves = std::filesystem::exists("saves", ec);
    // The save states hold the DOS, scene, display and audio blocks: those
    // modules run headless for it.
    dos_init(".");
    scene_init(0, 0);
    video_init(nullptr, 1, nullptr);
    audio_init(nullptr, ".", 1);
    const int saves_failed = savestate_selftest() != 0;
    audio_shutdown();
    video_shutdown();
    dos_shutdown();
    if (!had_saves) plat_remove_dir("saves");
    if (saves_failed) return qol_fail("savestate_selftest");
    if (menu_selftest() != 0) return qol_fail("menu_selftest");
    printf("QOL_SELFTEST_OK\n");
    SDL_Quit();
    return 0;
}

// ---- recording and playback -------------------------------------------------------------

int startup_prepare_replay(run_options* opt)
{
    if (!opt->record_path && !opt->replay_path) return 1;
    if ((opt->record_path && opt->replay_path) || opt->smoke_frames > 0) {
        startup_say("--record, --replay and --smoke-test cannot be combined\n");
        return 0;
    }
    if (opt->replay_path) {
        if (!replay_open_playback(opt->replay_path, opt->headless, &opt->cheat_mode)) return 0;
        savestate_set_refusal("Save states are off during a replay");
        rewind_set_refusal("Rewind is off during a replay");
    } else {
        if (!replay_start_recording(opt->record_path, opt->cheat_mode)) return 0;
        savestate_set_refusal("Save states are off while recording");
        rewind_set_refusal("Rewind is off while recording");
    }
    return 1;
}

// Reads a slot file whole; null after one line when it cannot be read.
static uint8_t* read_slot_file(int slot, size_t* size)
{
    char path[SAVESTATE_PATH_MAX];
    if (!savestate_slot_path(slot, path, sizeof path)) return nullptr;
    int status = PLAT_READ_OK;
    uint8_t* data = savestate_read_file(path, size, &status);
    if (!data) {
        if (status == PLAT_READ_TOO_LARGE) startup_say("Cannot start from slot %d: %s is too large to be a save\n", slot, shown_path(path).c_str());
        else startup_say("Cannot start from slot %d: %s %s\n", slot, shown_path(path).c_str(), plat_read_status_text(status));
    }
    return data;
}

int startup_load_start_state(guest_cpu* cpu, const run_options* opt, uint16_t* start)
{
    size_t size = 0;
    const uint8_t* image = opt->replay_path ? replay_get_start_image(&size) : nullptr;
    uint8_t* owned = nullptr;
    if (!image && !opt->replay_path && opt->load_slot > 0) {
        owned = read_slot_file(opt->load_slot, &size);
        if (!owned) return 0;
        // What a recording keeps is checked before it is kept.
        savestate_header h;
        const char* why = savestate_check_image(owned, size, &h) != SAVESTATE_IMAGE_OK ? nullptr
                                                                                         : savestate_check_machine(owned, size);
        if (why) {
            free(owned);
            startup_say("Cannot start from slot %d: Slot %d Refused (%s)\n", opt->load_slot, opt->load_slot, why);
            return 0;
        }
        // A recording keeps the state it starts from.
        if (opt->record_path && !replay_set_start_image(owned, size)) {
            free(owned);
            startup_say("Cannot start from slot %d: out of memory\n", opt->load_slot);
            return 0;
        }
        image = owned;
    }
    if (!image) return 1;
    uint16_t ip = 0, from = 0;
    const int slot = opt->load_slot > 0 ? opt->load_slot : 1;
    const int ok = savestate_load_image(cpu, image, size, &ip, &from, slot, 0);
    free(owned);
    if (!ok) {
        startup_say("Cannot start from the save state: %s\n", savestate_last_message());
        return 0;
    }
    *start = ip;
    return 1;
}

// ---- the folder the program writes into -------------------------------------------------

enum {
    STARTUP_ABSOLUTE_ARGS = 8,  // command-line paths made absolute, at most
};

static struct {
    char args[STARTUP_ABSOLUTE_ARGS][STARTUP_PATH_MAX];  // the new words of argv
    int arg_count;
    char data_dir[STARTUP_PATH_MAX];  // the game folder found from the start folder
} g_write_dir = {{}, 0, {}};

// Options whose value names something read relative to the start folder.
static int reads_path(const char* option)
{
    return !strcmp(option, "--data") || !strcmp(option, "--config") || !strcmp(option, "--replay");
}

static std::string utf8_string(const std::filesystem::path& p)
{
    const std::u8string u8 = p.u8string();
    return std::string(u8.begin(), u8.end());
}

void startup_short_dir(const char* dir, const char* home, const char* home_name, char* out, size_t size,
                       size_t max_chars)
{
    char shown[STARTUP_PATH_MAX + 16];
    size_t home_len = home ? strlen(home) : 0;
    while (home_len > 1 && (home[home_len - 1] == '/' || home[home_len - 1] == '\\')) home_len--;
    // The home folder by its short name, when the folder is inside it.
    if (home_len > 0 && !strncmp(dir, home, home_len) && (dir[home_len] == '/' || dir[home_len] == '\\'))
        snprintf(shown, sizeof shown, "%s%s", home_name, dir + home_len);
    else
        snprintf(shown, sizeof shown, "%s", dir);
    // Too long: its end, after "...".
    const size_t n = strlen(shown);
    if (max_chars > 3 && n > max_chars) {
        const char* tail = shown + n - (max_chars - 3);
        while ((*tail & 0xC0) == 0x80) tail++;  // from a whole character on
        snprintf(out, size, "...%s", tail);
    } else {
        snprintf(out, size, "%s", shown);
    }
}

void startup_enter_write_dir(int argc, char** argv, run_options* opt, char* notice, size_t notice_size)
{
    if (notice_size) notice[0] = 0;
    std::error_code ec;
    const std::string start = utf8_string(std::filesystem::current_path(ec));
    if (ec) return;
    char user[PLAT_USER_DIR_MAX];
    if (!plat_user_dir(user, sizeof user)) user[0] = 0;
    const plat_write_dir_ops ops = {plat_dir_writable, plat_make_dirs};
    char dir[STARTUP_PATH_MAX];
    const int kind = plat_choose_write_dir(start.c_str(), user, &ops, dir, sizeof dir);
    if (kind == PLAT_WRITE_START) return;
    g_write_dir.arg_count = 0;  // a new run (the tests run several in one process)
    if (kind == PLAT_WRITE_NONE) {
        if (user[0])
            fprintf(stderr, "Settings and saves cannot be kept: %s is read-only and %s cannot be made or is read-only too\n",
                    start.c_str(), user);
        else
            fprintf(stderr, "Settings and saves cannot be kept: %s is read-only and no folder of your own is set (HOME)\n",
                    start.c_str());
        snprintf(notice, notice_size, "Read-only: saves cannot be kept");
        return;
    }
    // What the command line names for reading keeps naming it once the
    // working folder is another: those paths become absolute first.
    int data_given = 0;
    for (int i = 1; i + 1 < argc; i++) {
        if (!takes_value(argv[i])) continue;
        if (!strcmp(argv[i], "--data")) data_given = 1;
        if (reads_path(argv[i]) && g_write_dir.arg_count < STARTUP_ABSOLUTE_ARGS) {
            char* word = g_write_dir.args[g_write_dir.arg_count++];
            snprintf(word, STARTUP_PATH_MAX, "%s", absolute_dir(argv[i + 1]).c_str());
            argv[i + 1] = word;
        }
        i++;
    }
    startup_first_pass(argc, argv, &opt->config_path);
    // The game files are looked for from the start folder, as they would
    // have been (unless --data names them).
    char game[STARTUP_PATH_MAX];
    const char* found = data_given ? nullptr : startup_find_data_dir(nullptr);
    if (found && startup_find_game_file(found, "ZX.BUM", game, sizeof game)) {
        snprintf(g_write_dir.data_dir, sizeof g_write_dir.data_dir, "%s", absolute_dir(found).c_str());
        opt->data_dir = g_write_dir.data_dir;
    }
    std::filesystem::current_path(std::filesystem::path(reinterpret_cast<const char8_t*>(dir)), ec);
    if (ec) {
        fprintf(stderr, "Settings and saves cannot be kept: %s is read-only and %s cannot be entered\n", start.c_str(), dir);
        snprintf(notice, notice_size, "Read-only: saves cannot be kept");
        return;
    }
    fprintf(stderr, "Settings and saves go to %s: the folder it started from is read-only\n", dir);
    // The toast is one short line: the folder as the user knows it.
    static const char k_toast[] = "Saves go to ";
    char shown[STARTUP_PATH_MAX];
#ifdef _WIN32
    startup_short_dir(dir, getenv("APPDATA"), "%APPDATA%", shown, sizeof shown, OSD_TOAST_CHARS - (sizeof k_toast - 1));
#else
    startup_short_dir(dir, getenv("HOME"), "~", shown, sizeof shown, OSD_TOAST_CHARS - (sizeof k_toast - 1));
#endif
    snprintf(notice, notice_size, "%s%s", k_toast, shown);
}

// ---- the program ---------------------------------------------------------------------

void startup_load_config(app_config* cfg, run_options* opt)
{
    const char* path = opt->config_path;
    opt->config_loaded = 0;
    opt->config_writable = 0;
    config_clear_data_dir();
    switch (config_path_check(path)) {
    case CONFIG_PATH_TOO_LONG:
        startup_say("Configuration path is longer than %d characters: using defaults, settings will not be saved\n",
                CONFIG_PATH_MAX - 1);
        return;
    case CONFIG_PATH_NOT_FILE:
        startup_say("Configuration path %s is not a regular file: using defaults, settings will not be saved\n", shown_path(path).c_str());
        return;
    case CONFIG_PATH_MISSING:
        opt->config_writable = 1;  // a first run leaves a complete file behind
        return;
    default: break;
    }
    opt->config_loaded = config_load(cfg, path);
    // A file that is there but could not be read is the user's: it is never
    // replaced by defaults at exit.
    if (!opt->config_loaded) {
        const char* why = config_load_error();
        if (why[0] && strcmp(why, plat_read_status_text(PLAT_READ_UNREADABLE)) != 0)
            startup_say("Configuration %s %s: using defaults, the file is left as it is\n", shown_path(path).c_str(), why);
        else
            startup_say("Cannot read configuration %s: using defaults, the file is left as it is\n", shown_path(path).c_str());
    }
    opt->config_writable = opt->config_loaded;
}

int startup_choose_engines(const app_config* cfg, const run_options* opt, const char* data_dir, const char* game_path,
                           const char* music_path, char* notice, size_t notice_size)
{
    const char* const names[2] = {"ZX.BUM", "MUS.BUM"};
    const char* const paths[2] = {game_path, music_path};
    const guest_file_stamp* const stamps[2] = {&zx_file_stamp, &mus_file_stamp};
    const int forced = opt->interpret || cfg->interpret;
    char hint[STARTUP_PATH_MAX + 128];
    startup_translate_hint(hint, sizeof hint, data_dir);
    int other[2] = {0, 0};
    for (int p = 0; p < 2; p++) other[p] = !startup_check_stamp(paths[p], names[p], data_dir, stamps[p]);
    if ((other[0] || other[1]) && !cfg->interpreter) {
        startup_say("Translate these game files with: %s\n", hint);
        return 0;
    }
    if (notice_size) notice[0] = 0;
    for (int p = 0; p < 2; p++) {
        const int whole = forced || other[p];
        char hints[STARTUP_PATH_MAX + 32] = "";
        long long size = 0;
        uint32_t crc = 0;
        // Only what is learned about files no translation covers is kept:
        // translating those files later picks it up.
        if (other[p] && startup_file_crc32(paths[p], &size, &crc))
            startup_learned_hints_path(hints, sizeof hints, opt->config_path, crc);
        zx_set_whole_interpretation(p == 0 ? ZX_PROGRAM_GAME : ZX_PROGRAM_MUSIC, whole, hints);
        if (!other[p]) continue;
        startup_say("%s runs interpreted (translated runs faster; to translate it: %s)\n", names[p], hint);
    }
    if (notice_size && (other[0] || other[1]))
        snprintf(notice, notice_size, "%s interpreted: to translate, %s",
                 other[0] && other[1] ? "ZX.BUM and MUS.BUM run" : other[0] ? "ZX.BUM runs" : "MUS.BUM runs", hint);
    return 1;
}

// Loads both programs from data_dir and picks their engines (the lines on
// stderr say what failed); 1 when the game can start.
static int load_programs(guest_cpu* cpu, const app_config* cfg, const run_options* opt, const char* data_dir,
                         const char* prog_dir, char* game_path, char* music_path, char* notice, size_t notice_size)
{
    const int have_game = startup_find_game_file(data_dir, "ZX.BUM", game_path, STARTUP_PATH_MAX);
    const int have_music = startup_find_game_file(data_dir, "MUS.BUM", music_path, STARTUP_PATH_MAX);
    // A file that is not there is named by where it was looked for.
    int loaded = have_game && load_mz_into_mem(cpu, game_path, ZX_CODE_SEGMENT);
    if (!have_game) print_search_hint("ZX.BUM", opt->data_dir, prog_dir);
    if (loaded) {
        loaded = have_music && load_mz_into_mem(cpu, music_path, MUS_CODE_SEGMENT);
        if (!have_music) print_search_hint("MUS.BUM", opt->data_dir, prog_dir);
    }
    // Translated code only runs the program it was made from: other files
    // run through the interpreter (or stop, with the interpreter off).
    if (loaded) loaded = startup_choose_engines(cfg, opt, data_dir, game_path, music_path, notice, notice_size);
    return loaded;
}

// The folder chooser in the window (opened already), before any game runs:
// 1 with the folder chosen in out, 0 when the player quits.  `line` is shown
// above the list when not empty.
static int choose_folder_at_start(const char* start_dir, const char* demo_dir, const char* line, char* out,
                                  size_t size)
{
    SDL_Window* win = video_get_window();
    if (win) SDL_SetWindowTitle(win, "Jade Kite - Choose the game folder");
    // A controller alone can choose: the ones plugged in are opened by the
    // chooser as they are announced.
    const int pads = SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) == 0;
    chooser_open(start_dir, demo_dir, 1);
    if (line && *line) chooser_set_message("%s", line);
    int quit = 0;
    while (!quit && chooser_status() == CHOOSER_OPEN) {
        SDL_Event ev;
        while (SDL_PollEvent(&ev)) {
            if (ev.type == SDL_QUIT) {
                quit = 1;
                break;
            }
            if (!hotkey_window_filter(&ev)) chooser_handle_event(&ev);
            if (ev.type == SDL_DROPFILE || ev.type == SDL_DROPTEXT) SDL_free(ev.drop.file);
        }
        chooser_poll(SDL_GetTicks64());
        if (quit || chooser_status() != CHOOSER_OPEN) break;
        video_present_blank();
        SDL_Delay(15);
    }
    const int chosen = !quit && chooser_status() == CHOOSER_CHOSEN;
    if (chosen) snprintf(out, size, "%s", chooser_folder());
    chooser_close();
    if (pads) SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
    if (win) SDL_SetWindowTitle(win, "Jade Kite");
    return chosen;
}

// A run that could not start: what start-up said goes to jadekite_error.log
// in the working folder (the file a fault report uses), and into a message
// box when nobody reads standard error.  Returns `status`.
static int report_start_failure(int status)
{
    // A module that refused the run said why on standard error itself: the
    // report says at least that the run did not start.
    char fallback[64];
    snprintf(fallback, sizeof fallback, "Jade Kite could not start (exit status %d)\n", status);
    const char* text = g_said.length ? g_said.text : fallback;
    FILE* f = plat_fopen("jadekite_error.log", "w");
    if (f) {
        fputs(text, f);
        fclose(f);
    }
    if (startup_wants_message_box(plat_stream_kind(2), plat_display_available(), getenv("JADEKITE_MESSAGE_BOX")))
        SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, "Jade Kite cannot start", text, nullptr);
    return status;
}

int startup_main(int argc, char** argv)
{
    g_said.length = 0;
    g_said.text[0] = '\0';
    run_options opt;
    memset(&opt, 0, sizeof opt);
    opt.config_path = "jadekite.ini";
    switch (startup_first_pass(argc, argv, &opt.config_path)) {
    case FIRST_HELP:
        startup_print_usage(stdout);
        return 0;
    case FIRST_TEST_SHADERS: {
        const int r = gl_renderer_selftest();
        SDL_Quit();
        return r;
    }
    case FIRST_TEST_AUDIO: {
        const int r = audio_selftest();
        SDL_Quit();
        return r;
    }
    case FIRST_TEST_QOL:
        return startup_test_qol();
    default:
        break;
    }

    // Settings, saves and screenshots go to the start folder, or to the
    // user's own folder when that one is read-only.
    char write_notice[STARTUP_PATH_MAX + 64];
    startup_enter_write_dir(argc, argv, &opt, write_notice, sizeof write_notice);

    app_config cfg;
    config_set_defaults(&cfg);
    startup_load_config(&cfg, &opt);
    // What the file said, apart from the command line's one-off values.
    const app_config file_values = cfg;
    if (!startup_second_pass(argc, argv, &cfg, &opt)) return report_start_failure(2);
    config_begin_session(&file_values, &cfg);
    if (opt.data_dir && !plat_is_dir(opt.data_dir)) {
        char text[3 * STARTUP_PATH_MAX];
        // cmd's quoting trap leaves a mark in the value (Linux shells do
        // not: there a mark is part of the name).
        if (STARTUP_PLATFORM_WINDOWS && startup_is_quoting_trap(opt.data_dir))
            startup_quoting_trap_message(opt.data_dir, text, sizeof text);
        else
            startup_missing_dir_message(absolute_dir(opt.data_dir).c_str(), text, sizeof text);
        startup_say("%s\n", text);
        return report_start_failure(1);
    }
    const int headless = opt.smoke_frames > 0 || (opt.replay_path && opt.headless);
    // The data folder: --data, else the remembered one while it holds the
    // game, else the program's folder or the start folder's candidates,
    // else the player chooses one in the window.
    const char* prog_dir = startup_program_dir();
    char demo_dir[STARTUP_PATH_MAX] = "";
    if (prog_dir) folder_pick_join(prog_dir, "demo", FOLDER_PICK_WINDOWS, demo_dir, sizeof demo_dir);
    char chooser_line[FOLDER_PICK_LINE_MAX] = "";
    static char data_dir_kept[STARTUP_PATH_MAX];
    const char* data_dir = opt.data_dir;
    const char* remembered = config_data_dir();
    if (!data_dir && remembered[0]) {
        if (folder_pick_holds_game(remembered)) {
            snprintf(data_dir_kept, sizeof data_dir_kept, "%s", remembered);
            data_dir = data_dir_kept;
        } else {
            snprintf(chooser_line, sizeof chooser_line, "The remembered folder %s no longer holds ZX.BUM and MUS.BUM",
                     remembered);
            fprintf(stderr, "%s\n", chooser_line);
        }
    }
    if (!data_dir && (!chooser_line[0] || headless)) data_dir = startup_find_data_dir(prog_dir);
    // Without a window nothing can be chosen: the load below says what is missing.
    if (!data_dir && headless) data_dir = ".";
    if (!startup_prepare_replay(&opt)) return report_start_failure(1);
    // The run guard handles the stop signals itself (SIGHUP too): SDL's
    // own handlers would only queue a quit that a hung run never reads.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");

    guest_cpu cpu;
    memset(&cpu, 0, sizeof cpu);
    cpu.ram = (uint8_t*)calloc(GUEST_RAM_SIZE, 1);
    if (!cpu.ram) {
        startup_say("Failed to allocate 1MB+64KB guest RAM\n");
        return report_start_failure(1);
    }
    char game_path[STARTUP_PATH_MAX];
    char music_path[STARTUP_PATH_MAX];
    char notice[STARTUP_PATH_MAX + 256] = "";
    int loaded = 0;
    if (data_dir) {
        loaded = load_programs(&cpu, &cfg, &opt, data_dir, prog_dir, game_path, music_path, notice, sizeof notice);
    } else {
        // The window opens now, for the chooser; the game plays in it after.
        video_set_headless(0);
        if (!video_init(&cfg, 0, nullptr)) {
            startup_say("Cannot start: no window could be opened (and no game folder was found: use --data DIR)\n");
            video_shutdown();
            SDL_Quit();
            free(cpu.ram);
            return report_start_failure(1);
        }
        const char* start_dir = remembered[0] ? remembered : ".";
        fprintf(stderr, "No game folder found: choose one in the window\n");
        while (!loaded) {
            if (!choose_folder_at_start(start_dir, demo_dir, chooser_line, data_dir_kept, sizeof data_dir_kept)) {
                fprintf(stderr, "No game folder chosen: start again to choose one, or name it with --data DIR\n");
                video_shutdown();
                SDL_Quit();
                free(cpu.ram);
                return 0;
            }
            data_dir = data_dir_kept;
            start_dir = data_dir_kept;
            memset(cpu.ram, 0, GUEST_RAM_SIZE);
            loaded = load_programs(&cpu, &cfg, &opt, data_dir, prog_dir, game_path, music_path, notice, sizeof notice);
            if (!loaded)
                snprintf(chooser_line, sizeof chooser_line,
                         "The game files in %s cannot be started (damaged, or other files with the interpreter off)",
                         data_dir);
        }
        fprintf(stderr, "Game folder chosen: %s\n", data_dir);
        // Not kept (the lines on stderr say why): said in the window too,
        // unless the window has a notice about the files already.
        if (!config_save_data_dir(opt.config_path, data_dir) && !notice[0])
            snprintf(notice, sizeof notice, "Folder not remembered: settings file %s", config_save_error());
    }
    if (!loaded) {
        free(cpu.ram);
        return report_start_failure(1);
    }
    startup_reset_cpu(&cpu, opt.cheat_mode);

    // Init order: DOS first (the data directory every later module reads
    // through), the scene and save states before video (the scheduler calls
    // into both), the menu after video (it draws through it), audio and input
    // last (they start producing sound and events once the guest can run).
    // A window opened for the chooser stays open: video_init keeps it.
    video_set_headless(headless);
    dos_init(data_dir);
    scene_init(opt.verify_scene, opt.verify_widescreen);
    scene_set_config(&cfg);
    savestate_init(opt.verify_savestate);
    // Slots and recordings say which game files and which engine made them.
    {
        long long size = 0;
        uint32_t zx_crc = 0, mus_crc = 0;
        if (startup_file_crc32(game_path, &size, &zx_crc) && startup_file_crc32(music_path, &size, &mus_crc))
            savestate_set_game_id(savestate_game_id(zx_crc, mus_crc));
    }
    replay_set_engine(zx_whole_interpretation(ZX_PROGRAM_GAME));
    rewind_init(&cfg, !headless);
    runahead_init(&cfg);
    if (!video_init(&cfg, opt.smoke_frames, opt.dump_prefix)) {
        // Without its window the game would run on where nobody sees it.
        startup_say("Cannot start: no window could be opened\n");
        video_shutdown();
        dos_shutdown();
        SDL_Quit();
        rewind_shutdown();
        free(cpu.ram);
        return report_start_failure(1);
    }
    menu_init(&cfg, opt.config_path);
    menu_set_folders(data_dir, demo_dir);
    // Without a sound device the game plays on, silent, and says so.
    const int no_sound = !audio_init(&cfg, data_dir, headless);
    input_init(&cfg, headless);

    zx_set_interpreter(cfg.interpreter);
    // Learned offsets reach the build's hints file only from a plain play
    // that starts fresh.
    zx_set_learning(opt.smoke_frames == 0 && !opt.replay_path && opt.load_slot == 0);
    if (!headless) savestate_remove_stale_temporaries();
    if (!headless) run_guard_catch_x11_errors();
    g_run_cpu = &cpu;
    run_guard_begin(report_hang, 0);
    if (no_sound) osd_notify("No sound device: playing without sound%s%s", notice[0] ? "; " : "", notice);
    else if (notice[0]) osd_notify("%s", notice);
    else if (write_notice[0]) osd_notify("%s", write_notice);
    int replay_status = -1;
    int start_failed = 0;
    uint16_t start = ZX_START_OFFSET;
    if (!startup_load_start_state(&cpu, &opt, &start)) {
        replay_status = 1;
        start_failed = 1;
    } else if (replay_begin(&cpu)) {
        zx_run(&cpu, start);
        replay_status = replay_finish(&cpu);
    } else {
        replay_status = 1;
    }

    // What ran ahead, for runs that asked for it and (after its report
    // lines) for the smoke run.
    if (cfg.runahead > 0 && opt.runahead_report && opt.smoke_frames == 0) print_runahead_line(cfg.runahead);

    int status;
    if (opt.smoke_frames > 0) {
        printf("SMOKE_TEST_DONE frames=%llu fault_ip=0x%04X opl_writes=%llu voc_plays=%llu\n",
               (unsigned long long)video_get_frame_count(), cpu.fault_target,
               (unsigned long long)audio_get_opl_writes(), (unsigned long long)audio_get_voc_plays());
        printf("INTERPRETED entries=%u instructions=%llu\n", zx_interpreted_entries(),
               (unsigned long long)zx_interpreted_instructions());
        int failed = 0;
        if (opt.verify_scene) {
            scene_print_verify_report();
            failed = !scene_verify_ok();
        }
        if (opt.verify_widescreen) {
            scene_print_widescreen_report();
            if (!scene_verify_widescreen_ok()) failed = 1;
        }
        if (opt.verify_savestate) {
            savestate_print_verify_report();
            if (!savestate_verify_ok()) failed = 1;
            savestate_cleanup_smoke();
        }
        if (cfg.runahead > 0) print_runahead_line(cfg.runahead);
        fflush(stdout);
        // Reverse order of init: input and audio stop before the display and
        // DOS they may still reach.
        input_shutdown();
        audio_shutdown();
        video_shutdown();
        dos_shutdown();
        status = start_failed ? 1 : cpu.fault_target != 0 ? 2 : failed ? 3 : (int)cpu.exit_code;
        run_guard_end();
    } else {
        // A headless playback leaves the configuration file alone.
        if (!headless && opt.config_writable && (cfg.dirty || !opt.config_loaded)) config_save(&cfg, opt.config_path);
        run_guard_end();  // the fault's message box waits for the player
        if (cpu.fault_target != 0 && !headless) write_fault_report(&cpu);
        input_shutdown();
        audio_shutdown();
        video_shutdown();
        dos_shutdown();
        SDL_Quit();
        status = cpu.fault_target != 0 ? 2 : replay_status >= 0 ? replay_status : (int)cpu.exit_code;
    }
    rewind_shutdown();
    runahead_shutdown();
    free(cpu.ram);
    return start_failed ? report_start_failure(status) : status;
}
