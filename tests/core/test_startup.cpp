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
#include "core/zx_dispatch.h"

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
    const size_t first_nl = out.find('\n');
    ASSERT_NE(first_nl, std::string::npos);
    const std::string body = out.substr(first_nl + 1);
    EXPECT_EQ(body.rfind("Usage: jadekite [options]\n  --data <dir>         Directory containing original game files", 0), 0u);
    EXPECT_NE(body.find("  - / =                Master volume -/+ 10% (Shift: Music, Ctrl: SFX)\n"), std::string::npos);
    EXPECT_NE(body.find("  \\ / Alt+W            Cycle widescreen mode"), std::string::npos);
    EXPECT_NE(body.find("  F9                   Quick Load from active slot\n  Backspace / Pad LB   Hold to rewind"),
              std::string::npos);
    EXPECT_NE(body.find("\nExternal Audio Overrides (optional):\n  remaster/music/track_NN.wav"), std::string::npos);
    const std::string last =
        "  F12                  Save screenshot to screenshots/: PNG as seen ([video] screenshot_bmp = 1: raw BMP)\n";
    ASSERT_GE(body.size(), last.size());
    EXPECT_EQ(body.substr(body.size() - last.size()), last);
    int lines = 0;
    for (char ch : body) lines += ch == '\n';
    EXPECT_NE(body.find("  --no-interpreter     Stop at the first untranslated code instead of interpreting it\n"),
              std::string::npos);
    EXPECT_NE(body.find("  --interpret          Run the game's programs through the interpreter, translated or not\n"),
              std::string::npos);
    // --widescreen: what it means without a mode, and that the game starts at 4:3
    EXPECT_NE(body.find("  --widescreen [mode]  Native widescreen gameplay: off, 16:9, 21:9, auto; without a mode 16:9\n"
                        "                       (the game starts at 4:3, widescreen off,"),
              std::string::npos);
    EXPECT_EQ(body.find("16:9 (default)"), std::string::npos);
    EXPECT_NE(body.find("  --runahead <N>       Logic frames run ahead of the game: 0, 1 (default) or 2\n"),
              std::string::npos);
    EXPECT_EQ(lines, 61);  // 59 option and hotkey lines, two of them opening with a blank line
}

// ---- data directory --------------------------------------------------------------

TEST(startup_data_dir, candidates_in_order_then_dot)
{
    scratch_dir d("_data_dir_search");
    fs::create_directories(d.path / "a" / "b" / "c");
    fs::current_path(d.path / "a" / "b" / "c");
    EXPECT_STREQ(startup_find_data_dir(), ".");
    write_bytes(d.path / "a" / "zx.bum", {1});
    EXPECT_STREQ(startup_find_data_dir(), "../..");
    write_bytes(d.path / "a" / "b" / "ZX.BUM", {1});
    EXPECT_STREQ(startup_find_data_dir(), "..");
    write_bytes(d.path / "a" / "b" / "c" / "zx.bum", {1});
    EXPECT_STREQ(startup_find_data_dir(), ".");
}

TEST(startup_data_dir, game_files_are_found_in_any_letter_case)
{
    scratch_dir d("_game_file_case");
    fs::create_directories(d.path / "x" / "y");
    fs::current_path(d.path / "x" / "y");
    EXPECT_STREQ(startup_find_data_dir(), ".");
    write_bytes(d.path / "x" / "Zx.Bum", {1});
    EXPECT_STREQ(startup_find_data_dir(), "..");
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
    testing::internal::CaptureStderr();
    EXPECT_EQ(run_main({"--data", "data", "--config", "cfg.ini"}), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Failed to load valid MZ executable: data/zx.bum\n"
              "No ZX.BUM (in any letter case) in the directory given with --data: data\n");
    // Without --data the candidates searched are named, and the option.
    testing::internal::CaptureStderr();
    EXPECT_EQ(run_main({"--config", "cfg.ini"}), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Failed to load valid MZ executable: ./zx.bum\n"
              "No ZX.BUM (in any letter case) in . .. ../.. (searched); use --data DIR to name the directory "
              "holding the game files\n");
    write_bytes("data/ZX.BUM", {'M', 'Z', 1});
    testing::internal::CaptureStderr();
    EXPECT_EQ(run_main({"--data", "data", "--config", "cfg.ini"}), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Failed to load valid MZ executable: data/ZX.BUM\n");
    // A good game without its music driver fails too.
    fs::remove("data/ZX.BUM");
    game('X', 0);
    fs::remove("data/mus.bum");
    testing::internal::CaptureStderr();
    EXPECT_EQ(run_main({"--data", "data", "--config", "cfg.ini"}), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Failed to load valid MZ executable: data/mus.bum\n"
              "No MUS.BUM (in any letter case) in the directory given with --data: data\n");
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
