// Start-up: both command-line passes, the data-directory search, the MZ
// loader, the start state, and whole runs of the program against a tiny
// stand-in for translated code.
#include <gtest/gtest.h>

#include <SDL.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/startup.h"
#include "platform/platform.h"
#include "core/zx_dispatch.h"
#include "settings/folder_pick.h"
#include "tests/common/virtual_pad.h"
#include "video/osd.h"
#include "video/video.h"

#include <functional>

namespace fs = std::filesystem;

// ---- stand-in translated program ------------------------------------------------
// It looks at the first two bytes of the game image at 0610:0100:
//   'X' n  -> exit with status n
//   'F' .. -> jump to the untranslated offset 0x0BAD
// and remembers the machine as it found it.
static guest_cpu g_seen_cpu;
static std::vector<uint8_t> g_seen_low;  // linear 0x0000..0x7FFF at entry

const int zx_has_timer_handler = 0;
// The stand-in's one translated entry, 0x0100: a save state may resume there only.
static const uint64_t k_stand_in_entries[1024] = {0, 0, 0, 0, 1};
static const zx_translation k_stand_in_translation = {k_stand_in_entries, 1, "", "hints.txt", "rebuild"};
const zx_translation* const zx_program_translation = &k_stand_in_translation;
// The stand-in was not translated from any file, so start-up checks none.
const guest_file_stamp zx_file_stamp = {-1, 0, ""};
const guest_file_stamp mus_file_stamp = {-1, 0, ""};

uint16_t zx_step_chunk(guest_cpu* cpu, uint16_t target, uint16_t from)
{
    if (target != 0x0100) return zx_fault_uncompiled(cpu, target, from);
    g_seen_cpu = *cpu;
    g_seen_low.assign(cpu->ram, cpu->ram + 0x8000);
    const uint8_t op = cpu->ram[0x6200], arg = cpu->ram[0x6201];
    if (op == 'X') {
        cpu->exit_code = arg;
        cpu->running = 0;
        return 0;
    }
    return 0x0BAD;
}

uint16_t mus_chunk(guest_cpu* cpu, uint16_t entry)
{
    cpu->running = 0;
    cpu->fault_target = entry;
    return 0;
}

namespace {

// ---- MZ fixtures -----------------------------------------------------------------

struct mz_reloc {
    uint16_t off, seg;
};

// Header of `header_paras` paragraphs with the relocation table at 0x1C,
// followed by `image`.
std::vector<uint8_t> make_mz(const std::vector<uint8_t>& image, const std::vector<mz_reloc>& relocs,
                             uint16_t header_paras = 0)
{
    const size_t table = 0x1C;
    if (header_paras == 0) header_paras = (uint16_t)((table + 4 * relocs.size() + 15) / 16);
    std::vector<uint8_t> f(header_paras * 16u, 0);
    auto put16 = [&](size_t at, uint16_t v) {
        f[at] = (uint8_t)v;
        f[at + 1] = (uint8_t)(v >> 8);
    };
    f[0] = 'M';
    f[1] = 'Z';
    put16(6, (uint16_t)relocs.size());
    put16(8, header_paras);
    put16(0x18, (uint16_t)table);
    for (size_t i = 0; i < relocs.size(); i++) {
        if (table + 4 * i + 4 > f.size()) break;
        put16(table + 4 * i, relocs[i].off);
        put16(table + 4 * i + 2, relocs[i].seg);
    }
    f.insert(f.end(), image.begin(), image.end());
    return f;
}

// A game image whose first instruction bytes (offset 0x0100) are op, arg.
std::vector<uint8_t> game_image(uint8_t op, uint8_t arg)
{
    std::vector<uint8_t> img(0x200, 0x90);
    img[0x100] = op;
    img[0x101] = arg;
    return img;
}

void write_bytes(const fs::path& p, const std::vector<uint8_t>& bytes)
{
    std::ofstream f(p, std::ios::binary);
    f.write((const char*)bytes.data(), (std::streamsize)bytes.size());
}

std::string read_text(const fs::path& p)
{
    std::ifstream f(p);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

struct scratch_dir {
    fs::path path;
    fs::path old_cwd = fs::current_path();
    explicit scratch_dir(const char* name)
    {
        path = fs::current_path() / name;
        fs::remove_all(path);
        fs::create_directories(path);
    }
    ~scratch_dir()
    {
        fs::current_path(old_cwd);
        fs::remove_all(path);
    }
};

// Runs startup_main with the given words after the program name.
int run_main(std::vector<std::string> args)
{
    args.insert(args.begin(), "jadekite");
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    return startup_main((int)argv.size(), argv.data());
}

// ---- command line ------------------------------------------------------------------

struct parsed {
    app_config cfg;
    run_options opt;
    int ok;  // what the second pass returned
};

parsed second_pass(std::vector<std::string> words)
{
    words.insert(words.begin(), "jadekite");
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    parsed p;
    config_set_defaults(&p.cfg);
    memset(&p.opt, 0, sizeof p.opt);
    p.ok = startup_second_pass((int)argv.size(), argv.data(), &p.cfg, &p.opt);
    return p;
}

TEST(startup_cli, option_clamps_and_values)
{
    struct {
        std::vector<std::string> words;
        int32_t app_config::*field;
        int32_t expected;
    } cases[] = {
        {{"--scale", "0"}, &app_config::scale, 1},
        {{"--scale", "-4"}, &app_config::scale, 1},
        {{"--scale", "99"}, &app_config::scale, 8},
        {{"--scale", "5"}, &app_config::scale, 5},
        {{"--fps", "-5"}, &app_config::target_fps, 0},
        {{"--fps", "10"}, &app_config::target_fps, 30},
        {{"--fps", "500"}, &app_config::target_fps, 240},
        {{"--fps", "144"}, &app_config::target_fps, 144},
        {{"--runahead", "2"}, &app_config::runahead, 2},
        {{"--runahead", "0"}, &app_config::runahead, 0},
        {{"--runahead", "7"}, &app_config::runahead, 2},
        {{"--master-vol", "150"}, &app_config::master_vol, 100},
        {{"--music-vol", "40"}, &app_config::music_vol, 40},
        {{"--sfx-vol", "-3"}, &app_config::sfx_vol, 0},
        {{"--filter", "crt"}, &app_config::filter, 3},
        {{"--filter", "sharp"}, &app_config::filter, 1},
        {{"--aspect", "crop11"}, &app_config::aspect, 2},
        {{"--aspect", "stretch"}, &app_config::aspect, 3},
        {{"--widescreen"}, &app_config::widescreen, 1},
        {{"--widescreen", "21:9"}, &app_config::widescreen, 2},
        {{"--widescreen", "auto"}, &app_config::widescreen, 3},
        {{"--widescreen", "21:9", "--no-widescreen"}, &app_config::widescreen, 0},
        {{"--no-widescreen", "--widescreen", "off"}, &app_config::widescreen, 0},
        {{"--fullscreen"}, &app_config::fullscreen, 1},
        {{"--integer-scale"}, &app_config::integer_scale, 1},
        {{"--no-gl"}, &app_config::use_opengl, 0},
        {{"--no-vsync"}, &app_config::vsync, 0},
        {{"--no-interp"}, &app_config::interpolation, 0},
        {{"--no-interp", "--interp"}, &app_config::interpolation, 1},
        {{"--skip-intro"}, &app_config::skip_intro, 1},
        {{"--no-rumble"}, &app_config::rumble, 0},
        {{"--no-interpreter"}, &app_config::interpreter, 0},
        {{"--show-fps"}, &app_config::show_fps, 1},
        {{"--mute"}, &app_config::mute, 1},
        {{"--scale", "2", "--scale", "6"}, &app_config::scale, 6},  // later wins
        {{"--scale"}, &app_config::scale, 3},                     // no argument: skipped
        {{"--bogus", "--scale", "4"}, &app_config::scale, 4},
    };
    for (auto& c : cases) {
        parsed p = second_pass(c.words);
        std::string joined;
        for (auto& w : c.words) joined += w + " ";
        EXPECT_EQ(p.cfg.*c.field, c.expected) << joined;
    }
}

TEST(startup_cli, argument_consumption)
{
    // --widescreen followed by an option: widescreen 16:9, and the option still counts.
    parsed p = second_pass({"--widescreen", "--mute"});
    EXPECT_EQ(p.cfg.widescreen, 1);
    EXPECT_EQ(p.cfg.mute, 1);
    // An unknown --filter word is consumed whatever it is.
    testing::internal::CaptureStderr();
    p = second_pass({"--filter", "--mute"});
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Unknown --filter value: --mute\n");
    EXPECT_EQ(p.cfg.mute, 0);
    EXPECT_EQ(p.cfg.filter, 1);
    testing::internal::CaptureStderr();
    p = second_pass({"--aspect", "wide"});
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Unknown --aspect value: wide\n");
    EXPECT_EQ(p.cfg.aspect, 1);
    // Audio modes.
    p = second_pass({"--audio-mode", "classic"});
    EXPECT_EQ(p.cfg.opl_stereo, 0);
    EXPECT_EQ(p.cfg.remaster_audio, 0);
    p = second_pass({"--audio-mode", "mono"});
    EXPECT_EQ(p.cfg.opl_stereo, 0);
    EXPECT_EQ(p.cfg.remaster_audio, 1);
    p = second_pass({"--audio-mode", "classic", "--audio-mode", "stereo"});
    EXPECT_EQ(p.cfg.opl_stereo, 1);
    EXPECT_EQ(p.cfg.remaster_audio, 1);
    testing::internal::CaptureStderr();
    p = second_pass({"--audio-mode", "classic", "--audio-mode", "surround"});
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Unknown --audio-mode value: surround\n");
    EXPECT_EQ(p.cfg.opl_stereo, 0);
    EXPECT_EQ(p.cfg.remaster_audio, 0);
    // Run options.
    p = second_pass({"--data", "/games/zx", "--qobalt", "--smoke-test", "3500", "--verify-scene",
                     "--verify-widescreen", "--verify-savestate", "--dump-bmp", "out/f", "--config", "x.ini"});
    EXPECT_STREQ(p.opt.data_dir, "/games/zx");
    EXPECT_EQ(p.opt.cheat_mode, 1);
    EXPECT_EQ(p.opt.smoke_frames, 3500);
    EXPECT_EQ(p.opt.verify_scene + p.opt.verify_widescreen + p.opt.verify_savestate, 3);
    EXPECT_STREQ(p.opt.dump_prefix, "out/f");
    // --data consumes the next word even when it looks like an option.
    p = second_pass({"--data", "--mute"});
    EXPECT_STREQ(p.opt.data_dir, "--mute");
    EXPECT_EQ(p.cfg.mute, 0);
    // --config's path is not read as an option in the second pass.
    p = second_pass({"--config", "--mute"});
    EXPECT_EQ(p.cfg.mute, 0);
    // Recording and playback.
    p = second_pass({"--record", "a.jkr", "--headless", "--replay", "--mute"});
    EXPECT_STREQ(p.opt.record_path, "a.jkr");
    EXPECT_STREQ(p.opt.replay_path, "--mute");
    EXPECT_EQ(p.opt.headless, 1);
    EXPECT_EQ(p.cfg.mute, 0);
}

TEST(startup_cli, recording_and_playback_do_not_combine)
{
    const struct {
        std::vector<std::string> words;
    } cases[] = {
        {{"--record", "a.jkr", "--replay", "b.jkr"}},
        {{"--record", "a.jkr", "--smoke-test", "10"}},
        {{"--replay", "b.jkr", "--smoke-test", "10"}},
    };
    for (const auto& c : cases) {
        parsed p = second_pass(c.words);
        testing::internal::CaptureStderr();
        EXPECT_EQ(startup_prepare_replay(&p.opt), 0);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "--record, --replay and --smoke-test cannot be combined\n");
    }
    // Neither: nothing to prepare.
    parsed p = second_pass({"--mute"});
    EXPECT_EQ(startup_prepare_replay(&p.opt), 1);
}

TEST(startup_cli, unknown_options_and_invalid_values_warn_once_each_and_change_nothing_more)
{
    struct {
        std::vector<std::string> words;
        const char* warning;        // the one stderr line
        int32_t app_config::*field; // and a field that still gets today's value
        int32_t expected;
    } cases[] = {
        {{"--fulscreen"}, "Unknown option ignored: --fulscreen (see --help)\n", &app_config::fullscreen, 0},
        {{"fullscreen", "--mute"}, "Unknown option ignored: fullscreen (see --help)\n", &app_config::mute, 1},
        {{"-f"}, "Unknown option ignored: -f (see --help)\n", &app_config::fullscreen, 0},
        {{"--widescreen", "4:3"}, "Unknown --widescreen value: 4:3 (using 16:9; modes: off, 16:9, 21:9, auto)\n",
         &app_config::widescreen, 1},
        {{"--scale", "abc"}, "Invalid --scale value (not a whole number): abc\n", &app_config::scale, 1},
        {{"--scale", "4x"}, "Invalid --scale value (not a whole number): 4x\n", &app_config::scale, 4},
        {{"--fps", "sixty"}, "Invalid --fps value (not a whole number): sixty\n", &app_config::target_fps, 0},
        {{"--master-vol", "50%"}, "Invalid --master-vol value (not a whole number): 50%\n", &app_config::master_vol, 50},
        {{"--music-vol", ""}, "Invalid --music-vol value (not a whole number): \n", &app_config::music_vol, 0},
        {{"--sfx-vol", "-"}, "Invalid --sfx-vol value (not a whole number): -\n", &app_config::sfx_vol, 0},
        {{"--mute", "--scale"}, "Option --scale needs a value: ignored\n", &app_config::scale, 3},
        {{"--fullscreen", "--bogus"}, "Unknown option ignored: --bogus (see --help)\n", &app_config::fullscreen, 1},
        // Out of range: the value used is named (the settings file's ranges).
        {{"--fps", "-5"}, "--fps -5 is out of range (0 for automatic, or 30..240): using 0\n", &app_config::target_fps, 0},
        {{"--fps", "10"}, "--fps 10 is out of range (0 for automatic, or 30..240): using 30\n", &app_config::target_fps, 30},
        {{"--runahead", "3"}, "--runahead 3 is out of range (0..2): using 2\n", &app_config::runahead, 2},
        {{"--scale", "99"}, "--scale 99 is out of range (1..8): using 8\n", &app_config::scale, 8},
        {{"--master-vol", "150"}, "--master-vol 150 is out of range (0..100): using 100\n", &app_config::master_vol, 100},
        {{"--sfx-vol", "-3"}, "--sfx-vol -3 is out of range (0..100): using 0\n", &app_config::sfx_vol, 0},
    };
    for (auto& c : cases) {
        std::string joined;
        for (auto& w : c.words) joined += w + " ";
        SCOPED_TRACE(joined);
        testing::internal::CaptureStderr();
        parsed p = second_pass(c.words);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.warning);
        EXPECT_EQ(p.cfg.*c.field, c.expected);
    }
    // Valid words say nothing.
    testing::internal::CaptureStderr();
    parsed p = second_pass({"--scale", "+2", "--fps", "0", "--widescreen", "--mute", "--widescreen", "21:9",
                            "--smoke-test", "10", "--data", "d", "--config", "c.ini", "--dump-bmp", "x"});
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(p.cfg.scale, 2);
    EXPECT_EQ(p.cfg.widescreen, 2);
    EXPECT_EQ(p.opt.smoke_frames, 10);
    EXPECT_EQ(p.ok, 1);
}

// Words that change what the run is are never guessed at: an error line and
// the run does not start (status 2).
TEST(startup_cli, a_smoke_test_without_a_number_or_a_slot_out_of_range_is_an_error)
{
    struct {
        std::vector<std::string> words;
        const char* error;
    } cases[] = {
        {{"--smoke-test", "12frames"}, "Invalid --smoke-test value: 12frames (a number of frames, 1 or more)\n"},
        {{"--smoke-test", "abc"}, "Invalid --smoke-test value: abc (a number of frames, 1 or more)\n"},
        {{"--smoke-test", "0"}, "Invalid --smoke-test value: 0 (a number of frames, 1 or more)\n"},
        {{"--mute", "--smoke-test"}, "Option --smoke-test needs a value (a number of frames)\n"},
        {{"--load-slot", "9"}, "Invalid --load-slot value: 9 (slots are 1..5)\n"},
        {{"--load-slot", "0"}, "Invalid --load-slot value: 0 (slots are 1..5)\n"},
        {{"--load-slot", "two"}, "Invalid --load-slot value: two (slots are 1..5)\n"},
        {{"--load-slot"}, "Option --load-slot needs a value (a slot number, 1..5)\n"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.words[0] + " " + (c.words.size() > 1 ? c.words[1] : ""));
        testing::internal::CaptureStderr();
        parsed p = second_pass(c.words);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.error);
        EXPECT_EQ(p.ok, 0);
        EXPECT_EQ(p.opt.smoke_frames, 0);
        EXPECT_EQ(p.opt.load_slot, 0);
    }
    parsed p = second_pass({"--load-slot", "5", "--smoke-test", "30"});
    EXPECT_EQ(p.ok, 1);
    EXPECT_EQ(p.opt.load_slot, 5);
    EXPECT_EQ(p.opt.smoke_frames, 30);
    // The whole program stops with status 2 before it reads any file.
    testing::internal::CaptureStderr();
    EXPECT_EQ(run_main({"--config", "_never_written.ini", "--load-slot", "9"}), 2);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Invalid --load-slot value: 9 (slots are 1..5)\n");
    EXPECT_FALSE(fs::exists("_never_written.ini"));
}

TEST(startup_cli, first_pass_precedence_and_config_path)
{
    struct {
        std::vector<std::string> words;
        int action;
        const char* config;
    } cases[] = {
        {{}, FIRST_CONTINUE, "jadekite.ini"},
        {{"--help"}, FIRST_HELP, "jadekite.ini"},
        {{"-h"}, FIRST_HELP, "jadekite.ini"},
        {{"-help"}, FIRST_CONTINUE, "jadekite.ini"},
        {{"/?"}, FIRST_HELP, "jadekite.ini"},  // the Windows way to ask
        {{"/h"}, FIRST_CONTINUE, "jadekite.ini"},
        {{"--test-audio", "--help"}, FIRST_TEST_AUDIO, "jadekite.ini"},
        {{"--test-qol", "--test-shaders"}, FIRST_TEST_QOL, "jadekite.ini"},
        {{"--test-shaders"}, FIRST_TEST_SHADERS, "jadekite.ini"},
        {{"--data", "--help"}, FIRST_HELP, "jadekite.ini"},        // values are inspected too
        {{"--config", "my.ini"}, FIRST_CONTINUE, "my.ini"},
        {{"--config", "--help"}, FIRST_CONTINUE, "--help"},        // a --config value is skipped
        {{"--mute", "--config"}, FIRST_CONTINUE, "jadekite.ini"},  // last position: ignored
        {{"--config", "a.ini", "--config", "b.ini"}, FIRST_CONTINUE, "b.ini"},
    };
    for (auto& c : cases) {
        std::vector<std::string> words = c.words;
        words.insert(words.begin(), "jadekite");
        std::vector<char*> argv;
        for (auto& w : words) argv.push_back(w.data());
        const char* config = "jadekite.ini";
        EXPECT_EQ(startup_first_pass((int)argv.size(), argv.data(), &config), c.action) << words.size();
        EXPECT_STREQ(config, c.config);
    }
}

TEST(startup_cli, usage_text)
{
    testing::internal::CaptureStdout();
    EXPECT_EQ(run_main({"--scale", "2", "--help"}), 0);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.rfind("Jade Kite: the game's 16-bit x86", 0), 0u) << out;
    const size_t usage = out.find("\nUsage: jadekite [options]\n  --data <dir>         Folder holding the game files");
    ASSERT_NE(usage, std::string::npos) << out;
    // Every line fits a console 80 columns wide: ASCII only, so a byte is a column.
    std::istringstream lines(out);
    std::string line;
    int count = 0;
    while (std::getline(lines, line)) {
        count++;
        EXPECT_LE(line.size(), 79u) << line;
        EXPECT_TRUE(std::all_of(line.begin(), line.end(), [](char c) { return c >= 0x20 && c < 0x7F; })) << line;
        EXPECT_EQ(startup_text_columns(line.c_str()), (int)line.size()) << line;
    }
    EXPECT_GT(count, 60);
    EXPECT_EQ(out.back(), '\n');
    // A sample of what it must still say, wrapped lines included.
    for (const char* part : {
             "  - / =                Master volume -/+ 10% (Shift: Music, Ctrl: SFX)\n",
             "  \\ / Alt+W            Cycle widescreen mode",
             "  F9                   Quick Load from active slot\n  Backspace / Pad LB   Hold to rewind",
             "\nExternal Audio Overrides (optional):\n  remaster/music/track_NN.wav",
             "  --no-interpreter     Stop at the first untranslated code, not interpret it\n",
             "  --interpret          Run the game's programs through the interpreter,\n"
             "                       translated or not\n",
             "  --widescreen [mode]  Native widescreen gameplay: off, 16:9, 21:9, auto;\n"
             "                       without a mode 16:9 (the game starts at 4:3,\n",
             "  --help, -h, /?       Show this text\n",
             "  --runahead <N>       Logic frames run ahead of the game: 0, 1 or 2 (default)\n",
         })
        EXPECT_NE(out.find(part), std::string::npos) << part;
    EXPECT_EQ(out.find("16:9 (default)"), std::string::npos);
    const std::string last = "  F12                  Save a screenshot to screenshots/: PNG as seen\n"
                             "                       ([video] screenshot_bmp = 1: raw BMP)\n";
    ASSERT_GE(out.size(), last.size());
    EXPECT_EQ(out.substr(out.size() - last.size()), last);
}

// ---- data directory --------------------------------------------------------------

TEST(startup_data_dir, program_folder_then_candidates_in_order_else_none)
{
    scratch_dir d("_data_dir_search");
    fs::create_directories(d.path / "a" / "b" / "c");
    fs::create_directories(d.path / "prog");
    fs::current_path(d.path / "a" / "b" / "c");
    const std::string prog = (d.path / "prog").string();
    // Files are added one after another; each step names the folder found
    // (a folder needs both files, in any letter case).
    struct {
        const char* file;   // made under the scratch folder
        const char* found;  // null: none
        bool with_program_dir;
    } steps[] = {
        {nullptr, nullptr, true},
        {"a/zx.bum", nullptr, true},  // half the game is no game
        {"a/Mus.Bum", "../..", true},
        {"a/b/ZX.BUM", "../..", true},
        {"a/b/MUS.BUM", "..", true},
        {"a/b/c/zx.bum", "..", true},
        {"a/b/c/mus.bum", ".", true},
        {"prog/ZX.BUM", ".", true},
        {"prog/MUS.BUM", "prog", true},  // the program's folder comes first
        {nullptr, ".", false},           // unless the system cannot tell it
    };
    for (const auto& s : steps) {
        if (s.file) write_bytes(d.path / s.file, {1});
        const char* got = startup_find_data_dir(s.with_program_dir ? prog.c_str() : nullptr);
        const std::string expected = !s.found ? "(none)" : strcmp(s.found, "prog") == 0 ? prog : s.found;
        EXPECT_EQ(got ? std::string(got) : "(none)", expected) << (s.file ? s.file : "");
    }
}

TEST(startup_data_dir, the_program_folder_can_be_pointed_elsewhere)
{
    setenv("JADEKITE_PROGRAM_DIR", "/some/where", 1);
    EXPECT_STREQ(startup_program_dir(), "/some/where");
    unsetenv("JADEKITE_PROGRAM_DIR");
    // Else the executable's own folder, as SDL tells it, without its last separator.
    char* base = SDL_GetBasePath();
    ASSERT_NE(base, nullptr);
    std::string expected = base;
    SDL_free(base);
    while (expected.size() > 1 && expected.back() == '/') expected.pop_back();
    EXPECT_EQ(startup_program_dir(), expected);
}

TEST(startup_data_dir, game_files_are_found_in_any_letter_case)
{
    scratch_dir d("_game_file_case");
    fs::create_directories(d.path / "x" / "y");
    fs::current_path(d.path / "x" / "y");
    char path[STARTUP_PATH_MAX];
    struct {
        const char* on_disk;  // or null: none
        const char* found;    // the path given back
        int ok;
    } cases[] = {
        {"zX.bUM", "g/zX.bUM", 1}, {"ZX.BUM", "g/ZX.BUM", 1}, {"zx.bum", "g/zx.bum", 1},
        {"ZX.BUMX", "g/zx.bum", 0}, {nullptr, "g/zx.bum", 0},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.on_disk ? c.on_disk : "(none)");
        fs::remove_all("g");
        fs::create_directories("g");
        if (c.on_disk) write_bytes(fs::path("g") / c.on_disk, {1});
        EXPECT_EQ(startup_find_game_file("g", "ZX.BUM", path, sizeof path), c.ok);
        EXPECT_STREQ(path, c.found);
    }
    // A directory of that name is not the game file.
    fs::remove_all("g");
    fs::create_directories("g/Zx.bum");
    EXPECT_EQ(startup_find_game_file("g", "ZX.BUM", path, sizeof path), 0);
}

// ---- how to translate other files -------------------------------------------------

// The command is pasted into a shell: whatever the folder is called, the
// shell must hand exactly that folder to run.sh.
TEST(startup_translate_hint, names_run_sh_with_the_folder_quoted_for_the_shell)
{
    for (const char* dir : {"/games/My Game", "/g/it's $HOME `id` \"x\" \\ ;|&", "/plain"}) {
        char hint[1024];
        startup_translate_hint(hint, sizeof hint, dir);
        const std::string text = hint;
        ASSERT_EQ(text.rfind("./run.sh --data ", 0), 0u) << text;
        const std::string cmd = "printf %s " + text.substr(strlen("./run.sh --data "));
        FILE* p = popen(cmd.c_str(), "r");
        ASSERT_NE(p, nullptr);
        char got[1024] = {};
        const size_t n = fread(got, 1, sizeof got - 1, p);
        pclose(p);
        EXPECT_EQ(std::string(got, n), dir) << text;
    }
}

// The Windows command is pasted into a Linux or WSL shell: the folder the
// shell hands over is the player's folder as WSL sees it.
TEST(startup_translate_hint, windows_names_build_windows_sh_with_the_folder_as_wsl_sees_it)
{
    const struct {
        const char* dir;
        const char* wsl;
    } rows[] = {
        {"C:\\Games\\Jade Kite", "/mnt/c/Games/Jade Kite"},
        {"d:\\it's here\\", "/mnt/d/it's here"},
        {"Z:\\tmp\\Kit\xC3\xA9 $HOME", "/mnt/z/tmp/Kit\xC3\xA9 $HOME"},
        {"C:\\", "/mnt/c/"},
        {"\\\\server\\share\\x", "\\\\server\\share\\x"},  // no drive: as it is
    };
    const std::string command = "./build-windows.sh --data ";
    for (const auto& r : rows) {
        char hint[1024];
        startup_translate_hint_text(1, r.dir, hint, sizeof hint);
        const std::string text = hint;
        const size_t at = text.find(command);
        ASSERT_NE(at, std::string::npos) << text;
        EXPECT_NE(text.find("README.txt"), std::string::npos) << text;  // where the source comes from
        const std::string cmd = "printf %s " + text.substr(at + command.size());
        FILE* p = popen(cmd.c_str(), "r");
        ASSERT_NE(p, nullptr);
        char got[1024] = {};
        const size_t n = fread(got, 1, sizeof got - 1, p);
        pclose(p);
        EXPECT_EQ(std::string(got, n), r.wsl) << text;
    }
    // Linux: run.sh, the folder as it is.
    char hint[256];
    startup_translate_hint_text(0, "/home/me/game", hint, sizeof hint);
    EXPECT_STREQ(hint, "./run.sh --data '/home/me/game'");
}

// ---- message text ---------------------------------------------------------------------

TEST(startup_text, paths_take_the_platform_separator)
{
    const struct {
        const char* path;
        int windows;
        const char* shown;
    } rows[] = {
        {"Z:\\games\\nodemo/zx.bum", 1, "Z:\\games\\nodemo\\zx.bum"},
        {"demo/sub/MUS.BUM", 1, "demo\\sub\\MUS.BUM"},
        {"C:\\Jade Kit\xC3\xA9\\a", 1, "C:\\Jade Kit\xC3\xA9\\a"},
        {"/home/a\\b/zx.bum", 0, "/home/a\\b/zx.bum"},  // a backslash is part of a Linux name
        {"", 1, ""},
    };
    for (const auto& r : rows) {
        char out[64];
        startup_path_for_display(r.path, r.windows, out, sizeof out);
        EXPECT_STREQ(out, r.shown) << r.path;
    }
    char small[5];
    startup_path_for_display("ab/cdef", 1, small, sizeof small);
    EXPECT_STREQ(small, "ab\\c");
}

// What cmd hands over for `--data "<typed>"`: its rule (2n+1 backslashes
// before a mark give n backslashes and a literal mark) applied here by
// hand, then the message read for what it tells the player to type.
TEST(startup_text, the_cmd_quoting_trap_is_recognised_and_the_message_says_what_to_type)
{
    const struct {
        const char* value;   // the --data value the program receives
        const char* folder;  // what the message suggests
    } rows[] = {
        {"demo\" --fps 60", "demo"},                         // typed: --data "demo\" --fps 60
        {"C:\\Games\\Jade Kite\"", "C:\\Games\\Jade Kite"},  // typed: --data "C:\Games\Jade Kite\"
        {"C:\\Games\\X\\\"", "C:\\Games\\X"},                // typed: --data "C:\Games\X\\\"
        {"\"", "C:\\Games\\X"},                              // nothing before the mark: an example
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.value);
        EXPECT_EQ(startup_is_quoting_trap(r.value), 1);
        char text[1024];
        startup_quoting_trap_message(r.value, text, sizeof text);
        const std::string m = text;
        EXPECT_EQ(m.rfind(std::string("The --data value ") + r.value + " holds a quotation mark.\n", 0), 0u) << m;
        EXPECT_NE(m.find(std::string("without the trailing backslash: --data \"") + r.folder + "\"\n"), std::string::npos)
            << m;
        EXPECT_NE(m.find(std::string("with the backslash doubled: --data \"") + r.folder + "\\\\\""), std::string::npos)
            << m;
        EXPECT_NE(m.back(), '\n');
    }
    for (const char* fine : {"demo", "C:\\Games\\X\\", "", "it's"}) EXPECT_EQ(startup_is_quoting_trap(fine), 0) << fine;
    EXPECT_EQ(startup_is_quoting_trap(nullptr), 0);
    char text[128];
    startup_missing_dir_message("C:\\Jade Kit\xC3\xA9\\nodemo", text, sizeof text);
    EXPECT_STREQ(text, "The folder given with --data does not exist: C:\\Jade Kit\xC3\xA9\\nodemo");
}

TEST(startup_text, columns_count_characters_up_to_the_newline)
{
    const struct {
        const char* text;
        int columns;
    } rows[] = {
        {"", 0}, {"abc", 3}, {"abc\ndefgh", 3}, {"Kit\xC3\xA9", 4}, {"\xE6\x95\xB0\xE6\x8D\xAE", 2},
        {"\xF0\x9F\x99\x82!", 2}, {"\n", 0},
    };
    for (const auto& r : rows) EXPECT_EQ(startup_text_columns(r.text), r.columns) << r.text;
}

TEST(startup_text, a_message_box_only_where_nobody_reads_standard_error)
{
    const struct {
        int kind;
        int display;
        const char* env;
        int box;
    } rows[] = {
        {PLAT_STREAM_NONE, 1, nullptr, 1},      // double-clicked on Windows
        {PLAT_STREAM_OTHER, 1, nullptr, 1},     // a file manager's log socket, /dev/null
        {PLAT_STREAM_TERMINAL, 1, nullptr, 0},  // a console shows it
        {PLAT_STREAM_FILE, 1, nullptr, 0},      // redirected: a test or a log reads it
        {PLAT_STREAM_PIPE, 1, nullptr, 0},
        {PLAT_STREAM_NONE, 0, nullptr, 0},      // nowhere to show a box
        {PLAT_STREAM_NONE, 1, "0", 0},          // turned off
        {PLAT_STREAM_PIPE, 1, "1", 1},          // turned on
        {PLAT_STREAM_PIPE, 0, "1", 0},
        {PLAT_STREAM_OTHER, 1, "", 1},
    };
    for (const auto& r : rows)
        EXPECT_EQ(startup_wants_message_box(r.kind, r.display, r.env), r.box)
            << r.kind << " " << r.display << " " << (r.env ? r.env : "(unset)");
}

TEST(startup_learned_hints, beside_the_settings_file_named_by_the_crc)
{
    const struct {
        const char* config;
        uint32_t crc;
        const char* want;
    } rows[] = {
        {"jadekite.ini", 0xABu, "jadekite-000000AB.hints"},
        {"cfg/my.ini", 0xF75C4A29u, "cfg/jadekite-F75C4A29.hints"},
        {"/abs/dir/x.ini", 0x1u, "/abs/dir/jadekite-00000001.hints"},
    };
    for (const auto& r : rows) {
        char path[256];
        startup_learned_hints_path(path, sizeof path, r.config, r.crc);
        EXPECT_STREQ(path, r.want) << r.config;
    }
}

// ---- the build's record of its game files ------------------------------------------

TEST(startup_stamp, size_and_crc32_of_the_files_are_checked)
{
    scratch_dir d("_stamp");
    const std::string file = (d.path / "ZX.BUM").string();
    {
        std::ofstream f(file, std::ios::binary);
        f << "123456789";  // zlib's CRC-32 check value is 0xCBF43926
    }
    long long size = 0;
    uint32_t crc = 0;
    ASSERT_EQ(startup_file_crc32(file.c_str(), &size, &crc), 1);
    EXPECT_EQ(size, 9);
    EXPECT_EQ(crc, 0xCBF43926u);
    EXPECT_EQ(startup_file_crc32((d.path / "none").c_str(), &size, &crc), 0);

    const guest_file_stamp same = {9, 0xCBF43926u, "/b"};
    const guest_file_stamp other_crc = {9, 0xCBF43927u, "/b"};
    const guest_file_stamp other_size = {10, 0xCBF43926u, "/b"};
    const guest_file_stamp none = {-1, 0, ""};
    testing::internal::CaptureStderr();
    EXPECT_EQ(startup_check_stamp(file.c_str(), "ZX.BUM", d.path.c_str(), &same), 1);
    EXPECT_EQ(startup_check_stamp(file.c_str(), "ZX.BUM", d.path.c_str(), &none), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    for (const guest_file_stamp* s : {&other_crc, &other_size}) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(startup_check_stamp(file.c_str(), "ZX.BUM", d.path.c_str(), s), 0);
        const std::string err = testing::internal::GetCapturedStderr();
        char expected[512];
        snprintf(expected, sizeof expected,
                 "ZX.BUM in %s is not the file this build was translated from (9 bytes, CRC-32 CBF43926; "
                 "the build expects %lld bytes, CRC-32 %08X)\n",
                 d.path.c_str(), s->size, s->crc32);
        EXPECT_EQ(err, expected);
    }
    // The command is pasted into a shell: quotes, dollars and backquotes in
    // a name stay as they are.
    struct {
        const char* text;
        const char* quoted;
    } quotes[] = {
        {"/g/plain", "'/g/plain'"},
        {"/g/a \"b\" $HOME `id`", "'/g/a \"b\" $HOME `id`'"},
        {"/g/it's", "'/g/it'\\''s'"},
        {"", "''"},
    };
    for (const auto& q : quotes) {
        char out[128];
        startup_shell_quote(q.text, out, sizeof out);
        EXPECT_STREQ(out, q.quoted) << q.text;
    }
    // A file that cannot be read does not match.
    testing::internal::CaptureStderr();
    EXPECT_EQ(startup_check_stamp((d.path / "none").c_str(), "MUS.BUM", d.path.c_str(), &same), 0);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("MUS.BUM in "), std::string::npos);
}

// ---- MZ loader --------------------------------------------------------------------

struct loader_fixture : ::testing::Test {
    std::vector<uint8_t> ram = std::vector<uint8_t>(GUEST_RAM_SIZE, 0);
    guest_cpu cpu{};
    scratch_dir dir{"_mz_loader"};
    void SetUp() override { cpu.ram = ram.data(); }
    int load(const std::vector<uint8_t>& file, uint16_t seg, std::string* err = nullptr)
    {
        const fs::path p = dir.path / "GAME.EXE";
        write_bytes(p, file);
        testing::internal::CaptureStderr();
        const int r = load_mz_into_mem(&cpu, p.c_str(), seg);
        const std::string e = testing::internal::GetCapturedStderr();
        if (err) *err = e;
        return r;
    }
};

TEST_F(loader_fixture, copies_the_image_and_applies_relocations)
{
    std::vector<uint8_t> img(0x40, 0);
    img[0x10] = 0x34, img[0x11] = 0x12;  // word 0x1234 at image offset 0x10
    img[0x22] = 0xFF, img[0x23] = 0xFF;  // word 0xFFFF at 0x0001:0x0012 -> wraps
    img[0x3F] = 0xEE;
    EXPECT_EQ(load(make_mz(img, {{0x0010, 0x0000}, {0x0012, 0x0001}}), 0x0610), 1);
    EXPECT_EQ(ram_rd16(ram.data(), 0x6100 + 0x10), 0x1234 + 0x0610);
    EXPECT_EQ(ram_rd16(ram.data(), 0x6100 + 0x22), (0xFFFF + 0x0610) & 0xFFFF);
    EXPECT_EQ(ram[0x6100 + 0x3F], 0xEE);
    EXPECT_EQ(ram[0x6100 + 0x40], 0);
}

TEST_F(loader_fixture, relocation_table_cut_by_end_of_file_applies_what_fits)
{
    // Two-paragraph header, table at 0x1C, three entries claimed, file 0x26
    // bytes long: entry 0 (0x1C) is whole, entry 1 (0x20) is whole and is
    // also the first image bytes, entry 2 (0x24) is cut after its offset.
    std::vector<uint8_t> f = make_mz({}, {{0x0000, 0x0000}}, 2);
    f[6] = 3;
    const uint8_t image[6] = {0x04, 0x00, 0x00, 0x00, 0x10, 0x00};  // entry 1 = 0000:0004; entry 2 offset 0x10
    f.insert(f.end(), image, image + 6);
    ASSERT_EQ(f.size(), 0x26u);
    EXPECT_EQ(load(f, 0x2000), 1);
    EXPECT_EQ(ram_rd16(ram.data(), 0x20000), 0x0004 + 0x2000);  // entry 0
    EXPECT_EQ(ram_rd16(ram.data(), 0x20004), 0x0010 + 0x2000);  // entry 1
    EXPECT_EQ(ram_rd16(ram.data(), 0x20002), 0);                // untouched
    EXPECT_EQ(ram_rd16(ram.data(), 0x20010), 0);                // the cut entry was not applied
}

TEST_F(loader_fixture, bounds_and_failures)
{
    std::string err;
    // Image ending exactly at 0x110000 loads; one byte more is a damaged file, and says so.
    const std::string game = (dir.path / "GAME.EXE").string();
    EXPECT_EQ(load(make_mz(std::vector<uint8_t>(0x20000, 0x11), {}), 0xF000), 1);
    EXPECT_EQ(ram[0x10FFFF], 0x11);
    EXPECT_EQ(load(make_mz(std::vector<uint8_t>(0x20001, 0x11), {}), 0xF000, &err), 0);
    EXPECT_EQ(err, "Damaged game file " + game + ": its program (131073 bytes) does not fit in memory at F000:0000\n");
    // Header covering the whole file (or more: 0xFFFF paragraphs).
    EXPECT_EQ(load(make_mz({}, {}, 2), 0x0610, &err), 0);
    EXPECT_EQ(err, "Damaged game file " + game + ": its header (32 bytes) leaves no program in the file (32 bytes)\n");
    std::vector<uint8_t> huge_header = make_mz(std::vector<uint8_t>(64, 0x22), {});
    huge_header[8] = huge_header[9] = 0xFF;
    EXPECT_EQ(load(huge_header, 0x0610, &err), 0);
    EXPECT_EQ(err, "Damaged game file " + game + ": its header (1048560 bytes) leaves no program in the file (96 bytes)\n");
    // Far more than memory holds: refused before it is read.
    EXPECT_EQ(load(make_mz(std::vector<uint8_t>(STARTUP_GAME_FILE_MAX_BYTES, 0x33), {}), 0x0610, &err), 0);
    EXPECT_EQ(err, "Damaged game file " + game + ": it is larger than " + std::to_string(STARTUP_GAME_FILE_MAX_BYTES) +
                       " bytes, more than the machine can hold\n");
    // Not MZ, too short, empty, missing: the loader's message.
    const std::string msg = "Failed to load valid MZ executable: " + (dir.path / "GAME.EXE").string() + "\n";
    std::vector<uint8_t> not_mz = make_mz({1, 2, 3}, {});
    not_mz[0] = 'Z';
    EXPECT_EQ(load(not_mz, 0x0610, &err), 0);
    EXPECT_EQ(err, msg);
    EXPECT_EQ(load(std::vector<uint8_t>{'M', 'Z', 0, 0}, 0x0610, &err), 0);
    EXPECT_EQ(err, msg);
    EXPECT_EQ(load({}, 0x0610, &err), 0);
    EXPECT_EQ(err, msg);
    testing::internal::CaptureStderr();
    EXPECT_EQ(load_mz_into_mem(&cpu, (dir.path / "NOPE.EXE").c_str(), 0x0610), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Failed to load valid MZ executable: " + (dir.path / "NOPE.EXE").string() + "\n");
}

// ---- whole runs ------------------------------------------------------------------

struct run_fixture : ::testing::Test {
    scratch_dir dir{"_startup_run"};
    void SetUp() override
    {
        // No real display: windows go to SDL's dummy driver and the fault
        // message box fails at once instead of waiting for a click.
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        fs::current_path(dir.path);
        fs::create_directories("data");
    }
    void game(uint8_t op, uint8_t arg, bool lower_case = true)
    {
        write_bytes(lower_case ? "data/zx.bum" : "data/ZX.BUM", make_mz(game_image(op, arg), {{0x0000, 0x0000}}));
        std::vector<uint8_t> mus(0x40, 0);
        mus[0x20] = 0x77;
        write_bytes(lower_case ? "data/mus.bum" : "data/MUS.BUM", make_mz(mus, {}));
    }
};

TEST_F(run_fixture, lower_case_files_load_and_the_machine_starts_in_its_start_state)
{
    game('X', 7);
    EXPECT_EQ(run_main({"--data", "data", "--config", "cfg.ini", "--qobalt"}), 7);
    const guest_cpu& c = g_seen_cpu;
    EXPECT_EQ(c.eax | c.ebx | c.ecx | c.edx | c.esi | c.edi | c.ebp, 0u);
    EXPECT_EQ(c.esp, 0x0100u);
    EXPECT_EQ(c.es, 0x0600);
    EXPECT_EQ(c.ds, 0x0600);
    EXPECT_EQ(c.cs, 0x0610);
    EXPECT_EQ(c.ss, 0x160E);
    EXPECT_EQ(c.fs | c.gs, 0);
    EXPECT_EQ(c.cf | c.zf | c.sf | c.of | c.pf | c.df, 0);
    EXPECT_EQ(c.iflag, 1);
    EXPECT_EQ(c.running, 1);
    EXPECT_EQ(ram_rd16(g_seen_low.data(), 0x0220), 0x0000);
    EXPECT_EQ(ram_rd16(g_seen_low.data(), 0x0222), 0x0120);
    EXPECT_NE(g_seen_low[0x0224], 0);
    EXPECT_EQ(g_seen_low[0x0224], g_seen_low[0x0225]);
    EXPECT_EQ(ram_rd16(g_seen_low.data(), 0x0226), 0x0600);
    // Game image relocated at 0x6100 (word 0 was 0x9090), music image at 0x1200.
    EXPECT_EQ(ram_rd16(g_seen_low.data(), 0x6100), (0x9090 + 0x0610) & 0xFFFF);
    EXPECT_EQ(g_seen_low[0x1200 + 0x20], 0x77);
    // No configuration file could be loaded, so a complete one was written.
    EXPECT_NE(read_text("cfg.ini").find("[controls]"), std::string::npos);
}

TEST_F(run_fixture, cheat_markers_are_zero_without_the_option)
{
    game('X', 0, false);
    EXPECT_EQ(run_main({"--data", "data", "--config", "cfg.ini"}), 0);
    EXPECT_EQ(g_seen_low[0x0224], 0);
    EXPECT_EQ(g_seen_low[0x0225], 0);
}

TEST_F(run_fixture, missing_or_malformed_game_ends_with_status_1)
{
    // What goes to standard error goes to jadekite_error.log too, whole.
    const auto run_fails = [](std::vector<std::string> args, const std::string& said) {
        fs::remove("jadekite_error.log");
        testing::internal::CaptureStderr();
        EXPECT_EQ(run_main(args), 1);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), said);
        EXPECT_EQ(read_text("jadekite_error.log"), said);
    };
    run_fails({"--data", "data", "--config", "cfg.ini"},
              "No ZX.BUM (in any letter case) in the folder given with --data: data\n");
    // Without --data and without a window to choose in, the program's folder
    // and the candidates searched are named, and the option.
    setenv("JADEKITE_PROGRAM_DIR", "prog", 1);
    run_fails({"--config", "cfg.ini", "--smoke-test", "10"},
              "No ZX.BUM (in any letter case) in " + (dir.path / "prog").string() + ", " + dir.path.string() + ", " +
                  dir.path.parent_path().string() + " or " + dir.path.parent_path().parent_path().string() +
                  " (searched); use --data DIR to name the folder holding the game files\n");
    unsetenv("JADEKITE_PROGRAM_DIR");
    write_bytes("data/ZX.BUM", {'M', 'Z', 1});
    run_fails({"--data", "data", "--config", "cfg.ini"}, "Failed to load valid MZ executable: data/ZX.BUM\n");
    // A good game without its music driver fails too.
    fs::remove("data/ZX.BUM");
    game('X', 0);
    fs::remove("data/mus.bum");
    run_fails({"--data", "data", "--config", "cfg.ini"},
              "No MUS.BUM (in any letter case) in the folder given with --data: data\n");
    // A folder that is not there is said to be missing, by its full path;
    // warnings said on the way are in the report too.
    run_fails({"--data", "no such folder", "--config", "cfg.ini", "--bogus"},
              "Unknown option ignored: --bogus (see --help)\n"
              "The folder given with --data does not exist: " + (dir.path / "no such folder").string() + "\n");
    // A refusal said by another module stays its one line on standard
    // error; the report says that the run did not start.
    game('X', 0);
    fs::remove("jadekite_error.log");
    testing::internal::CaptureStderr();
    EXPECT_EQ(run_main({"--data", "data", "--config", "cfg.ini", "--replay", "missing.jkr"}), 1);
    const std::string refused = testing::internal::GetCapturedStderr();
    EXPECT_EQ(refused.rfind("REPLAY_REFUSED missing.jkr", 0), 0u) << refused;
    EXPECT_EQ(std::count(refused.begin(), refused.end(), '\n'), 1) << refused;
    EXPECT_EQ(read_text("jadekite_error.log"), "Jade Kite could not start (exit status 1)\n");
    // A run that starts writes no report.
    fs::remove("jadekite_error.log");
    EXPECT_EQ(run_main({"--data", "data", "--config", "cfg.ini", "--bogus"}), 0);
    EXPECT_FALSE(fs::exists("jadekite_error.log"));
}

// No sound device: one line on standard error, the toast, and the game
// plays on to its own end.
TEST_F(run_fixture, without_a_sound_device_the_game_plays_on_and_says_so)
{
    setenv("SDL_AUDIODRIVER", "no_such_driver", 1);
    game('X', 6);
    testing::internal::CaptureStderr();
    EXPECT_EQ(run_main({"--data", "data", "--config", "cfg.ini"}), 6);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("\nNo sound device: playing without sound (Audio target 'no_such_driver' not available)\n"),
              std::string::npos)
        << err;
    EXPECT_STREQ(osd_get_toast(), "No sound device: playing without sound");
    EXPECT_FALSE(fs::exists("jadekite_error.log"));
    // With a device the toast is not shown.
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    osd_notify("%s", "");
    EXPECT_EQ(run_main({"--data", "data", "--config", "cfg.ini"}), 6);
    EXPECT_STREQ(osd_get_toast(), "");
}

// ---- the folder chooser at start ---------------------------------------------------

// One step per frame the chooser presents (the game's frames are left
// alone); the chooser's message line is kept as each frame showed it.
struct chooser_run {
    std::vector<std::function<void()>> steps;
    size_t next = 0;
    int frames = 0;
    std::vector<std::string> messages;
};
chooser_run g_chooser;

void push_quit();

void chooser_presented(guest_cpu* cpu)
{
    if (cpu) return;
    g_chooser.frames++;
    g_chooser.messages.push_back(folder_pick_message());
    if (g_chooser.next < g_chooser.steps.size()) g_chooser.steps[g_chooser.next++]();
    // A chooser still open long after the script ended fails the test
    // instead of waiting for ever.
    else if (g_chooser.frames == (int)g_chooser.steps.size() + 300) push_quit();
}

void push_key(SDL_Keycode key)
{
    SDL_Event e = {};
    e.type = SDL_KEYDOWN;
    e.key.state = SDL_PRESSED;
    e.key.keysym.sym = key;
    e.key.keysym.scancode = SDL_GetScancodeFromKey(key);
    SDL_PushEvent(&e);
}

void push_drop(const fs::path& p)
{
    SDL_Event e = {};
    e.type = SDL_DROPFILE;
    e.drop.file = SDL_strdup(p.string().c_str());
    SDL_PushEvent(&e);
}

void push_quit()
{
    SDL_Event e = {};
    e.type = SDL_QUIT;
    SDL_PushEvent(&e);
}

bool saw_message(const std::string& m)
{
    return std::find(g_chooser.messages.begin(), g_chooser.messages.end(), m) != g_chooser.messages.end();
}

struct chooser_fixture : run_fixture {
    void SetUp() override
    {
        run_fixture::SetUp();
        // A program folder of its own, without the game or a demo.
        fs::create_directories("prog");
        setenv("JADEKITE_PROGRAM_DIR", (dir.path / "prog").c_str(), 1);
        video_hooks h = {};
        h.presented = chooser_presented;
        video_set_hooks(&h);
        g_chooser = {};
    }
    void TearDown() override
    {
        video_set_hooks(nullptr);
        unsetenv("JADEKITE_PROGRAM_DIR");
    }
    void folder_with_game(const char* name, uint8_t status)
    {
        fs::create_directories(name);
        write_bytes(fs::path(name) / "ZX.BUM", make_mz(game_image('X', status), {}));
        write_bytes(fs::path(name) / "mus.bum", make_mz(std::vector<uint8_t>(0x40, 0), {}));
    }
};

TEST_F(chooser_fixture, keys_choose_the_folder_it_is_remembered_and_data_still_wins)
{
    game('X', 7);
    const std::string data = (dir.path / "data").string();
    // The chooser opens in the start folder with the cursor on its first
    // folder, "data", which holds the game: Enter plays it.
    g_chooser.steps = {[] {}, [] { push_key(SDLK_RETURN); }};
    testing::internal::CaptureStderr();
    EXPECT_EQ(run_main({"--config", "cfg.ini"}), 7);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_GE(g_chooser.frames, 2);
    EXPECT_NE(err.find("Game folder chosen: " + data + "\n"), std::string::npos) << err;
    EXPECT_NE(read_text("cfg.ini").find("\n[paths]\ndata = " + data + "\n"), std::string::npos) << read_text("cfg.ini");
    // The next start plays the remembered folder without the chooser, from
    // anywhere.
    g_chooser = {};
    fs::create_directories("elsewhere");
    fs::current_path("elsewhere");
    EXPECT_EQ(run_main({"--config", "../cfg.ini"}), 7);
    EXPECT_EQ(g_chooser.frames, 0);
    fs::current_path(dir.path);
    // --data wins over it, and leaves it as it is.
    folder_with_game("other", 3);
    EXPECT_EQ(run_main({"--data", "other", "--config", "cfg.ini"}), 3);
    EXPECT_EQ(g_chooser.frames, 0);
    EXPECT_NE(read_text("cfg.ini").find("\ndata = " + data + "\n"), std::string::npos);
}

TEST_F(chooser_fixture, a_remembered_folder_without_the_game_opens_the_chooser_saying_so)
{
    folder_with_game("kept", 4);
    const std::string kept = (dir.path / "kept").string();
    std::ofstream("cfg.ini") << "[paths]\ndata = " << kept << "\n";
    fs::remove("kept/ZX.BUM");
    // Quitting the chooser ends the run with status 0 and a line on stderr.
    g_chooser.steps = {[] {}, [] { push_quit(); }};
    testing::internal::CaptureStderr();
    EXPECT_EQ(run_main({"--config", "cfg.ini"}), 0);
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string line = "The remembered folder " + kept + " no longer holds ZX.BUM and MUS.BUM";
    EXPECT_TRUE(saw_message(line));
    EXPECT_NE(err.find(line + "\n"), std::string::npos) << err;
    EXPECT_NE(err.find("No game folder chosen: start again to choose one, or name it with --data DIR\n"),
              std::string::npos) << err;
    // Esc quits as well; the file is left as it was.
    g_chooser = {};
    g_chooser.steps = {[] { push_key(SDLK_ESCAPE); }};
    EXPECT_EQ(run_main({"--config", "cfg.ini"}), 0);
    EXPECT_EQ(read_text("cfg.ini"), "[paths]\ndata = " + kept + "\n");
}

TEST_F(chooser_fixture, dropped_folders_are_named_when_they_lack_the_game_and_played_when_they_hold_it)
{
    fs::create_directories("empty");
    folder_with_game("dropped", 6);
    g_chooser.steps = {[this] { push_drop(dir.path / "empty"); }, [] {},
                       [this] { push_drop(dir.path / "dropped" / "ZX.BUM"); }};
    EXPECT_EQ(run_main({"--config", "cfg.ini"}), 6);
    EXPECT_TRUE(saw_message("No ZX.BUM and MUS.BUM in " + (dir.path / "empty").string()));
    EXPECT_NE(read_text("cfg.ini").find("\ndata = " + (dir.path / "dropped").string() + "\n"), std::string::npos);
}

TEST_F(chooser_fixture, files_that_cannot_start_are_said_in_the_window_and_another_folder_can_be_chosen)
{
    fs::create_directories("broken");
    write_bytes("broken/ZX.BUM", {'M', 'Z', 1});
    write_bytes("broken/MUS.BUM", {'M', 'Z', 1});
    folder_with_game("good", 8);
    const std::string broken = (dir.path / "broken").string();
    g_chooser.steps = {[this] { push_drop(dir.path / "broken"); }, [] {}, [this] { push_drop(dir.path / "good"); }};
    testing::internal::CaptureStderr();
    EXPECT_EQ(run_main({"--config", "cfg.ini"}), 8);
    const std::string err = testing::internal::GetCapturedStderr();
    // The loader's own line on stderr, and one in the window.
    EXPECT_NE(err.find("Failed to load valid MZ executable: " + broken + "/ZX.BUM\n"), std::string::npos) << err;
    EXPECT_TRUE(saw_message("The game files in " + broken +
                            " cannot be started (damaged, or other files with the interpreter off)"));
    EXPECT_NE(read_text("cfg.ini").find("\ndata = " + (dir.path / "good").string() + "\n"), std::string::npos);
}

TEST_F(chooser_fixture, a_folder_the_settings_file_cannot_keep_still_plays_and_the_window_says_so)
{
    game('X', 2);
    fs::create_directories("cfg_is_a_folder.ini");
    // The cursor starts on the first folder, that one; "data" is next.
    g_chooser.steps = {[] { push_key(SDLK_DOWN); }, [] { push_key(SDLK_RETURN); }};
    testing::internal::CaptureStderr();
    EXPECT_EQ(run_main({"--config", "cfg_is_a_folder.ini"}), 2);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Configuration path cfg_is_a_folder.ini is not a regular file: settings not saved\n"),
              std::string::npos) << err;
    EXPECT_STREQ(osd_get_toast(), "Folder not remembered: settings file Not A File");
}

TEST_F(chooser_fixture, a_controller_alone_chooses)
{
    game('X', 9);
    static SDL_Joystick* pad = nullptr;
    static int index = -1;
    pad = nullptr;
    index = -1;
    // The dummy window never has the focus.
    SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
    // Plugged in while the chooser shows: B goes up (the cursor on the start
    // folder), A enters it (the cursor on "data"), A plays it.
    auto press = [](SDL_GameControllerButton b, int down) {
        return [b, down] {
            SDL_JoystickSetVirtualButton(pad, b, (Uint8)down);
            SDL_GameControllerUpdate();
        };
    };
    g_chooser.steps = {[] {
                           index = virtual_pad_attach("chooser pad", nullptr);
                           pad = SDL_JoystickOpen(index);
                       },
                       [] {}, press(SDL_CONTROLLER_BUTTON_B, 1), press(SDL_CONTROLLER_BUTTON_B, 0),
                       press(SDL_CONTROLLER_BUTTON_A, 1),       press(SDL_CONTROLLER_BUTTON_A, 0),
                       press(SDL_CONTROLLER_BUTTON_A, 1),       press(SDL_CONTROLLER_BUTTON_A, 0)};
    EXPECT_EQ(run_main({"--config", "cfg.ini"}), 9);
    ASSERT_GE(index, 0) << SDL_GetError();
    EXPECT_EQ(g_chooser.next, 7u) << "the second A press plays the folder";
    EXPECT_NE(read_text("cfg.ini").find("\ndata = " + (dir.path / "data").string() + "\n"), std::string::npos);
}

TEST_F(run_fixture, game_files_in_mixed_case_load)
{
    write_bytes("data/Zx.Bum", make_mz(game_image('X', 5), {}));
    write_bytes("data/mUS.bUm", make_mz(std::vector<uint8_t>(0x40, 0), {}));
    EXPECT_EQ(run_main({"--data", "data", "--config", "cfg.ini"}), 5);
}

TEST_F(run_fixture, a_configuration_that_cannot_be_read_is_never_replaced)
{
    game('X', 0);
    fs::create_symlink("loop_b.ini", "loop_a.ini");
    fs::create_symlink("loop_a.ini", "loop_b.ini");
    fs::create_directories("folder.ini");
    ASSERT_EQ(mkfifo("fifo.ini", 0644), 0);
    struct {
        const char* path;
        const char* message;
    } cases[] = {
        {"loop_a.ini", "Cannot read configuration loop_a.ini: using defaults, the file is left as it is\n"},
        {"folder.ini", "Configuration path folder.ini is not a regular file: using defaults, settings will not be saved\n"},
        {"fifo.ini", "Configuration path fifo.ini is not a regular file: using defaults, settings will not be saved\n"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.path);
        testing::internal::CaptureStderr();
        EXPECT_EQ(run_main({"--data", "data", "--config", c.path, "--scale", "5", "--no-gl"}), 0);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
    }
    EXPECT_TRUE(fs::is_symlink("loop_a.ini"));
    EXPECT_TRUE(fs::is_directory("folder.ini"));
    EXPECT_TRUE(fs::is_fifo("fifo.ini"));
    EXPECT_FALSE(fs::exists("loop_a.ini.tmp"));
    // Each decision as start-up records it.
    struct {
        const char* path;
        int loaded, writable;
    } decisions[] = {
        {"loop_a.ini", 0, 0}, {"folder.ini", 0, 0}, {"fifo.ini", 0, 0}, {"missing.ini", 0, 1},
    };
    for (auto& d : decisions) {
        SCOPED_TRACE(d.path);
        app_config cfg;
        config_set_defaults(&cfg);
        run_options opt;
        memset(&opt, 0, sizeof opt);
        opt.config_path = d.path;
        testing::internal::CaptureStderr();
        startup_load_config(&cfg, &opt);
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(opt.config_loaded, d.loaded);
        EXPECT_EQ(opt.config_writable, d.writable);
    }
    // A file we may not read (only testable when permissions bind us).
    if (geteuid() != 0) {
        std::ofstream("secret.ini") << "[video]\nscale = 2\n";
        ASSERT_EQ(chmod("secret.ini", 0200), 0);
        testing::internal::CaptureStderr();
        EXPECT_EQ(run_main({"--data", "data", "--config", "secret.ini"}), 0);
        testing::internal::GetCapturedStderr();
        chmod("secret.ini", 0600);
        EXPECT_EQ(read_text("secret.ini"), "[video]\nscale = 2\n");
    }
}

TEST_F(run_fixture, an_over_long_configuration_path_is_refused_whole)
{
    game('X', 0);
    const std::string path = std::string(CONFIG_PATH_MAX + 10, 'j');
    testing::internal::CaptureStderr();
    EXPECT_EQ(run_main({"--data", "data", "--config", path, "--no-gl"}), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Configuration path is longer than " + std::to_string(CONFIG_PATH_MAX - 1) +
                  " characters: using defaults, settings will not be saved\n");
    // No file with a cut-down name appeared.
    std::vector<std::string> names;
    for (auto& e : fs::directory_iterator(".")) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, std::vector<std::string>{"data"});
}

TEST_F(run_fixture, translation_fault_writes_the_report_and_ends_with_status_2)
{
    game('F', 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(run_main({"--data", "data", "--config", "cfg.ini"}), 2);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("FATAL: uncompiled ZX target CS:0x0BAD (from 0x0100)\n"), std::string::npos) << err;
    EXPECT_EQ(read_text("jadekite_error.log"),
              "Uncompiled ZX target CS:0x0BAD (from 0x0100)\n"
              "AX=0000 BX=0000 CX=0000 DX=0000 SI=0000 DI=0000 BP=0000 SP=0100\n"
              "CS=0610 DS=0600 ES=0600 SS=160E\n");
}

TEST_F(run_fixture, smoke_run_reports_and_keeps_the_configuration_untouched)
{
    game('F', 0);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(run_main({"--data", "data", "--config", "cfg.ini", "--smoke-test", "10"}), 2);
    const std::string out = testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(out.rfind("SMOKE_TEST_DONE frames=", 0), 0u) << out;
    EXPECT_NE(out.find(" fault_ip=0x0BAD opl_writes="), std::string::npos) << out;
    EXPECT_FALSE(fs::exists("cfg.ini"));
    EXPECT_FALSE(fs::exists("jadekite_error.log"));

    game('X', 9);
    testing::internal::CaptureStdout();
    EXPECT_EQ(run_main({"--data", "data", "--config", "cfg.ini", "--smoke-test", "10"}), 9);
    EXPECT_NE(testing::internal::GetCapturedStdout().find(" fault_ip=0x0000 "), std::string::npos);
}

TEST_F(run_fixture, configuration_with_bad_values_loads_clamped)
{
    game('X', 0);
    std::ofstream("cfg.ini") << "[video]\nscale = 40\n[audio]\nmaster_vol = 400\n[gameplay]\nsave_slot = -2\n";
    app_config cfg;
    config_set_defaults(&cfg);
    ASSERT_EQ(config_load(&cfg, "cfg.ini"), 1);
    EXPECT_EQ(cfg.scale, 8);
    EXPECT_EQ(cfg.master_vol, 100);
    EXPECT_EQ(cfg.save_slot, 1);
    // A run with a loaded, unchanged configuration leaves the file alone.
    const std::string before = read_text("cfg.ini");
    EXPECT_EQ(run_main({"--data", "data", "--config", "cfg.ini", "--scale", "2"}), 0);
    EXPECT_EQ(read_text("cfg.ini"), before);
}

}  // namespace

// The folder a toast names: the home folder by its short name, the end of a
// long one after "...".
TEST(startup_write_dir, the_toast_names_the_folder_short)
{
    struct {
        const char *dir, *home, *home_name;
        size_t max_chars;
        const char* want;
    } cases[] = {
        {"/home/kim/.local/share/jadekite", "/home/kim", "~", 25, "~/.local/share/jadekite"},
        {"/home/kim/.local/share/jadekite", "/home/kim/", "~", 25, "~/.local/share/jadekite"},
        {"/home/kimberly/.local/share/jadekite", "/home/kim", "~", 25, ".../.local/share/jadekite"},  // not inside
        {"/srv/share/jadekite", "/home/kim", "~", 25, "/srv/share/jadekite"},
        {"/srv/share/jadekite", nullptr, "~", 25, "/srv/share/jadekite"},
        {"/srv/share/jadekite", "", "~", 25, "/srv/share/jadekite"},
        {"/home/kim", "/home/kim", "~", 25, "/home/kim"},
        {"/", "/", "~", 25, "/"},
        {"C:\\Users\\kim\\AppData\\Roaming\\Jade Kite", "C:\\Users\\kim\\AppData\\Roaming", "%APPDATA%", 25,
         "%APPDATA%\\Jade Kite"},
        {"/home/kim/a/very/long/folder/name/for/saves", "/home/kim", "~", 20, "...er/name/for/saves"},
        {"/home/kim/a/very/long/folder/name/for/saves", "/home/kim", "~", 0, "~/a/very/long/folder/name/for/saves"},
        // cut before a character of two bytes: it is left out whole
        {"/data/xxxxxxxxxxxx\xC3\xA9" "abcdef", nullptr, "~", 10, "...abcdef"},
        {"/data/xxxxxxxxxxxx\xC3\xA9" "abcdef", nullptr, "~", 11, "...\xC3\xA9" "abcdef"},
    };
    for (const auto& c : cases) {
        char out[256];
        startup_short_dir(c.dir, c.home, c.home_name, out, sizeof out, c.max_chars);
        EXPECT_STREQ(out, c.want) << c.dir << " in " << (c.home ? c.home : "(null)") << " within " << c.max_chars;
    }
}
