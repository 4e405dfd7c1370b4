// Program start-up: command line, data directory, guest memory and the
// executables, the ordered init and reverse shutdown of every subsystem, the
// end-of-run reports and the exit status.
#pragma once

#include <cstdint>
#include <cstdio>

#include "core/guest.h"
#include "core/zx_contract.h"
#include "settings/config.h"

enum {
    STARTUP_PATH_MAX = 1024,
    // A game file larger than guest memory and the largest MZ header is damaged.
    STARTUP_GAME_FILE_MAX_BYTES = 2 * 1024 * 1024 + 0x10000,
};

// What the first pass over the command line asks for.
enum startup_first_action {
    FIRST_CONTINUE = 0,
    FIRST_HELP,
    FIRST_TEST_SHADERS,
    FIRST_TEST_AUDIO,
    FIRST_TEST_QOL,
};

// Run options held by start-up besides app_config.
struct run_options {
    const char* config_path;  // "jadekite.ini" unless --config
    const char* data_dir;     // --data, or null (then searched)
    int cheat_mode;
    int smoke_frames;
    int verify_scene;
    int verify_widescreen;
    int verify_savestate;
    const char* dump_prefix;  // or null
    int config_loaded;
    const char* record_path;  // --record, or null
    const char* replay_path;  // --replay, or null
    int headless;             // --headless (with --replay)
    int load_slot;            // --load-slot: start from this slot (1..5), 0 = fresh start
    int config_writable;  // the exit may write the configuration file
    int interpret;        // --interpret: both programs through the interpreter
    int runahead_report;  // --runahead given: its RUNAHEAD line at the end
};

void startup_print_usage(FILE* out);

// First pass: help and self-test words (the first one wins), and --config.
int startup_first_pass(int argc, char** argv, const char** config_path);
// Second pass: every other option, applied over the loaded configuration.
// Numbers out of their range are fitted into it with one line saying the
// value used.  0 after a line on stderr when the run cannot go on as asked
// (--load-slot outside 1..5, --smoke-test without a number of frames).
int startup_second_pass(int argc, char** argv, app_config* cfg, run_options* opt);

// Configuration at start: classifies the path, loads a readable file, says
// why defaults are used otherwise, and decides whether the exit may write it.
void startup_load_config(app_config* cfg, run_options* opt);

// "dir/NAME" for the game file `name` (upper case) in any letter case: 1 when
// found; else 0 with the lower-case spelling in `out`.
int startup_find_game_file(const char* dir, const char* name, char* out, size_t size);
// Data-directory search: the first candidate holding ZX.BUM in any letter
// case, else ".".  Returns a static string.
const char* startup_find_data_dir(void);

// Size and zlib CRC-32 of a file; 0 when it cannot be read.
int startup_file_crc32(const char* path, long long* size, uint32_t* crc);
// 1 when the file is the one `stamp` records (or the stamp records nothing);
// else two lines on stderr naming the data directory and the command that
// translates its files, and 0.
int startup_check_stamp(const char* path, const char* name, const char* data_dir, const guest_file_stamp* stamp);
// Which engine runs each program: the translation where the files are the
// ones it was made from, else (or with --interpret / interpret = 1) the
// interpreter, said once on stderr and put into `notice` for the window.
// 0 when files differ and the interpreter is off (after the line that says
// how to translate them).
int startup_choose_engines(const app_config* cfg, const run_options* opt, const char* data_dir, const char* game_path,
                           const char* music_path, char* notice, size_t notice_size);
// The line that tells how to translate the game files of `data_dir`, as the
// README gives it for this platform (no folder of the build machine).
void startup_translate_hint(char* out, size_t size, const char* data_dir);
// The hints file a whole-program interpreted run learns into for a program
// file with this CRC-32: "jadekite-XXXXXXXX.hints" beside the settings file.
void startup_learned_hints_path(char* out, size_t size, const char* config_path, uint32_t crc);

// `text` quoted for a POSIX shell (single quotes), cut to fit out.
void startup_shell_quote(const char* text, char* out, size_t size);

// Loads one MZ executable at load_segment:0000 and applies its relocations.
int load_mz_into_mem(guest_cpu* cpu, const char* path, uint16_t load_segment);

// Start registers, the INT 88h vector, the cheat-mode markers and the PSP word.
void startup_reset_cpu(guest_cpu* cpu, int cheat_mode);

// --record / --replay: starts the recorder or reads the recording (which
// sets the cheat mode it was made with).  0 after one line on standard
// error when the options conflict or the recording is refused.
int startup_prepare_replay(run_options* opt);
// The starting point other than a fresh start: the save state a playback
// begins with, or the --load-slot file (kept in a recording).  Loads it and
// sets *start to its resume offset; 1 with nothing to do, 0 after one line
// on standard error when it cannot be loaded.
int startup_load_start_state(guest_cpu* cpu, const run_options* opt, uint16_t* start);

// The quality-of-life self-test (--test-qol); 0 = pass.
int startup_test_qol(void);

// The whole program; returns the process exit status.
int startup_main(int argc, char** argv);
