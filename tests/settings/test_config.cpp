// The settings record, its INI reader and writer, and the name functions.
#include <gtest/gtest.h>

#include <SDL.h>

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <algorithm>
#include <vector>
#include <string>

#include "settings/config.h"

namespace {

std::string read_file(const char* path)
{
    std::ifstream f(path);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

void write_file(const char* path, const std::string& text)
{
    std::ofstream f(path);
    f << text;
}

// Loads `ini` over the defaults and returns the record.
app_config load_text(const std::string& ini)
{
    const char* path = "_test_config_load.ini";
    write_file(path, ini);
    app_config c;
    config_set_defaults(&c);
    EXPECT_EQ(config_load(&c, path), 1);
    remove(path);
    return c;
}

TEST(config, defaults)
{
    app_config c;
    memset(&c, 0x5A, sizeof c);
    config_set_defaults(&c);
    // ... dirty, interpreter on, then rewind on, bound to Backspace and the left shoulder, the
    // translation used where it matches, screenshots as seen (PNG), two frames run ahead.
    const int32_t expected[38] = {3, 0, 1, 1, 1, 0, 0, 1, 0, 100, 85, 100, 1, 1, 0, 0, 1, 0, 1,
                                  80, 79, 82, 81, 44, 224, 19, 0, 2, 4, 1, 0, 1, 1, 42, 9, 0, 0, 2};
    static_assert(sizeof expected == sizeof(app_config));
    EXPECT_EQ(memcmp(&c, expected, sizeof expected), 0);
    config_set_defaults(nullptr);  // does nothing
}

TEST(config, reading_rules)
{
    struct {
        const char* ini;
        size_t field;  // index in the record
        int32_t expected;
    } cases[] = {
        {"[video]\nscale = 0\n", 0, 1},
        {"[video]\nscale = 12\n", 0, 8},
        {"[video]\nscale = yes\n", 0, 1},
        {"[video]\nscale = 5 ; five\n", 0, 3},     // no inline comments: value invalid
        {"[video]\nscale=-7\n", 0, 1},
        {"[audio]\nmaster_vol = 150\n", 9, 100},
        {"[audio]\nsfx_vol = -3\n", 11, 0},
        {"[gameplay]\ntarget_fps = -5\n", 15, 0},
        {"[gameplay]\ntarget_fps = 1000\n", 15, 240},
        {"[gameplay]\nsave_slot = 9\n", 18, 5},
        {"[gameplay]\nsave_slot = 0\n", 18, 1},
        {"[gameplay]\ninterpreter = 0\n", 31, 0},
        {"[gameplay]\ninterpreter = 5\n", 31, 1},
        {"[video]\ninterpreter = 0\n", 31, 1},       // only under [gameplay]
        {"[gameplay]\nwidescreen = 16:9\n", 14, 1},
        {"[gameplay]\nwidescreen = on\n", 14, 1},
        {"[gameplay]\nwidescreen = 1\n", 14, 1},
        {"[gameplay]\nwidescreen = AUTO\n", 14, 3},
        {"[gameplay]\nwidescreen = 4\n", 14, 0},        // unrecognised: unchanged
        {"[gameplay]\nwidescreen = sideways\n", 14, 0},
        {"[video]\nfilter = 2\n", 3, 2},
        {"[video]\nfilter = 4\n", 3, 1},
        {"[video]\nfilter = Sharp-Bilinear\n", 3, 1},
        {"[video]\nfilter = off\n", 3, 0},             // booleans count as integers
        {"[video]\naspect = true\n", 4, 1},
        {"[video]\naspect = fill\n", 4, 3},
        {"[video]\nfullscreen = 7\n", 1, 1},           // nonzero stores 1
        {"[video]\nvsync = off\n", 2, 0},
        {"scale = 6\n", 0, 6},                         // before any section: video keys
        {"[Audio]\nmute = 1\n", 8, 1},                 // section names ignore case
        {"[AUDIO]\nMUTE = TRUE\n", 8, 1},
        {"[other]\nscale = 6\n", 0, 3},                // keys of other sections ignored
        {"[audio]\nscale = 6\n", 0, 3},                // key of the wrong section ignored
        {"[video\nscale = 6\n", 0, 6},                 // '[' without ']' is ignored, section stays
        {"  [ gameplay ]  \n  skip_intro   =   1  \n", 17, 1},
        {"[video]\nscreenshot_bmp = 1\n", 36, 1},
        {"[gameplay]\nscreenshot_bmp = 1\n", 36, 0},     // only under [video]
        {"[video]\nrunahead = 1\n", 37, 1},
        {"[video]\nrunahead = 0\n", 37, 0},
        {"[video]\nrunahead = 3\n", 37, 2},
        {"[video]\nrunahead = -1\n", 37, 0},
        {"[video]\nrunahead = two\n", 37, 2},           // invalid: the default stays
        {"[gameplay]\nrunahead = 0\n", 37, 2},          // only under [video]
        {"[gameplay]\ninterpret = 1\n", 35, 1},
        {"[video]\ninterpret = 1\n", 35, 0},             // only under [gameplay]
        {"# scale = 6\n; scale = 7\n", 0, 3},
        {"[controls]\nkey_jump = 0\n", 23, SDL_SCANCODE_0},  // names come first: "0" is the zero key
        {"[controls]\nkey_jump = -1\n", 23, 44},
        {"[controls]\nkey_jump = on\n", 23, 44},
        {"[controls]\nkey_jump = 600\n", 23, 44},
        {"[controls]\nkey_jump = 26\n", 23, 26},
        {"[controls]\nkey_jump = W\n", 23, SDL_SCANCODE_W},
        {"[controls]\nkey_fire = Left Shift\n", 24, SDL_SCANCODE_LSHIFT},
        {"[controls]\npad_fire = LB\n", 27, 9},
        {"[controls]\npad_fire = 9\n", 27, 9},
        {"[controls]\npad_fire = 21\n", 27, 2},
        {"[controls]\npad_fire = d-left\n", 27, 13},
        {"[controls]\npad_pause = start\n", 28, 6},
        {"[controls]\nrumble = no\n", 29, 0},
        {"[gameplay]\nrewind = 0\n", 32, 0},
        {"[gameplay]\nrewind = off\n", 32, 0},
        {"[gameplay]\nrewind = 2\n", 32, 1},
        {"[gameplay]\nrewind = maybe\n", 32, 1},           // invalid: unchanged
        {"[controls]\nrewind = 0\n", 32, 1},               // wrong section
        {"[controls]\nkey_rewind = R\n", 33, SDL_SCANCODE_R},
        {"[controls]\nkey_rewind = 600\n", 33, SDL_SCANCODE_BACKSPACE},
        {"[controls]\nkey_rewind = Unbound\n", 33, SDL_SCANCODE_BACKSPACE},
        {"[gameplay]\nkey_rewind = R\n", 33, SDL_SCANCODE_BACKSPACE},
        {"[controls]\npad_rewind = Y\n", 34, 3},
        {"[controls]\npad_rewind = rightshoulder\n", 34, 10},
        {"[controls]\npad_rewind = 21\n", 34, 9},
    };
    for (auto& c : cases) {
        app_config cfg = load_text(c.ini);
        EXPECT_EQ(((int32_t*)&cfg)[c.field], c.expected) << c.ini;
    }
}

TEST(config, long_lines_are_read_whole)
{
    // 600 characters of junk, then a line break: "scale = 5" on the next line
    // still reads.
    app_config c = load_text(std::string(600, 'x') + "\nscale = 5\n");
    EXPECT_EQ(c.scale, 5);
    // The tail of a long comment never becomes a setting.
    c = load_text("# " + std::string(5000, 'c') + " scale = 7\n");
    EXPECT_EQ(c.scale, 3);
    c = load_text("[video]\n; " + std::string(700, ' ') + "[audio]\nmute = 1\n");
    EXPECT_EQ(c.mute, 0);  // still [video]: mute is no video key, so it is not read there
}

// The warnings name the file and the line: one per unknown key, invalid
// or out-of-range value and clashing binding; sections of others are left
// alone without a word.
TEST(config, parser_warnings_name_the_line)
{
    struct {
        const char* ini;
        const char* warnings;
        size_t field;  // a field and what it holds afterwards
        int32_t expected;
    } cases[] = {
        {"\xEF\xBB\xBF[audio]\nmute = 1\n", "", 8, 1},  // a byte order mark does not hide the first header
        {"[gameplay]\ntarget_fps = 2\n", "w.ini:2: target_fps = 2 is out of range (0 for automatic, or 30..240): using 30\n", 15, 30},
        {"[video]\nscale = 12\n", "w.ini:2: scale = 12 is out of range (1..8): using 8\n", 0, 8},
        {"[audio]\r\nmaster_vol = 150\r\n", "w.ini:2: master_vol = 150 is out of range (0..100): using 100\n", 9, 100},
        {"[gameplay]\nsave_slot = 9\n", "w.ini:2: save_slot = 9 is out of range (1..5): using 5\n", 18, 5},
        {"[video]\nscael = 4\n", "w.ini:2: unknown key scael in [video]: ignored\n", 0, 3},
        {"[video]\nfilter = blurry\n", "w.ini:2: filter = blurry is not a valid value: ignored\n", 3, 1},
        {"[controls]\nkey_fire = 44\n", "w.ini:2: key_fire is bound to the same key as key_jump\n", 24, 44},
        {"[controls]\nkey_jump = Left Ctrl\nkey_fire = Space\n", "", 24, 44},  // a swap clashes with nothing
        {"[controls]\npad_pause = a\n", "w.ini:2: pad_pause is bound to the same button as pad_jump\n", 28, 0},
        {"[mine]\nanything = at all\n\n[video]\nscale = 2\n", "", 0, 2},
        {"# comment\n; comment\n\nscale = 4\n", "", 0, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ini);
        app_config cfg;
        config_set_defaults(&cfg);
        testing::internal::CaptureStderr();
        const int n = config_parse_text(&cfg, c.ini, strlen(c.ini), "w.ini");
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.warnings);
        EXPECT_EQ(n, (int)std::count(c.warnings, c.warnings + strlen(c.warnings), '\n'));
        EXPECT_EQ(((int32_t*)&cfg)[c.field], c.expected);
    }
}

// What is and is not a settings file, judged before a byte is read as one
// or written over.
TEST(config, foreign_files_are_told_from_settings)
{
    std::string binary = "MZ";
    binary += std::string("\x90\x00\x01\x02", 4);
    struct {
        std::string text;
        int content;
    } cases[] = {
        {"", CONFIG_CONTENT_SETTINGS},
        {"# only a comment\n\n", CONFIG_CONTENT_SETTINGS},
        {"[video]\nscale = 2\n", CONFIG_CONTENT_SETTINGS},
        {"\xEF\xBB\xBFscale = 2\r\n", CONFIG_CONTENT_SETTINGS},
        {"[my own section]\nx = 1\n", CONFIG_CONTENT_SETTINGS},
        {"JKSTATE1 and the rest", CONFIG_CONTENT_FOREIGN},
        {"JKREPLAY and the rest", CONFIG_CONTENT_FOREIGN},
        {binary, CONFIG_CONTENT_BINARY},
        {"# Readme\nThis program plays a game.\nRun it.\n", CONFIG_CONTENT_NO_SETTINGS},
        {std::string(70, '\n') + "just text\n", CONFIG_CONTENT_NO_SETTINGS},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 20));
        EXPECT_EQ(config_classify_text(c.text.data(), c.text.size()), c.content);
    }
}

// A file that is not a settings file is never read as one nor written
// over: one line, and every byte of it stays.
TEST(config, a_file_that_is_not_a_settings_file_is_left_as_it_is)
{
    const char* path = "_test_config_foreign.bin";
    const std::string slot = std::string("JKSTATE1") + std::string(2000, '\x01');
    const std::string recording = std::string("JKREPLAY") + std::string(100, '\0');
    const std::string big = "[video]\n" + std::string(CONFIG_FILE_MAX_BYTES, '#');
    const std::string readme = "Jade Kite\n=========\nplays a game\n";
    for (const std::string* content : {&slot, &recording, &big, &readme}) {
        write_file(path, *content);
        app_config c;
        config_set_defaults(&c);
        c.scale = 6;
        EXPECT_EQ(config_load(&c, path), 0);
        EXPECT_EQ(c.scale, 6);  // nothing was read into the record
        EXPECT_NE(std::string(config_load_error()).find("settings"), std::string::npos) << config_load_error();
        config_begin_session(nullptr, nullptr);
        testing::internal::CaptureStderr();
        EXPECT_EQ(config_save(&c, path), 0);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        EXPECT_STREQ(config_save_error(), "Not A Settings File");
        EXPECT_TRUE(read_file(path) == *content);
        EXPECT_FALSE(std::filesystem::exists(std::string(path) + ".tmp"));
    }
    remove(path);
}

// A hand-written file keeps every byte but the value the player changed:
// comments, blank lines, unknown keys and sections, order, spacing and
// CRLF line ends.  Values that came from the command line are not written,
// nor are values unchanged in the session.
TEST(config, the_round_trip_keeps_a_hand_written_file_byte_for_byte)
{
    const char* path = "_test_config_hand.ini";
    const std::string hand =
        "\xEF\xBB\xBF# My settings -- do not lose this comment\r\n"
        "\r\n"
        "[Video]\r\n"
        "  scale=2   \r\n"
        "filter = crt\r\n"
        "my_own_note = keep me\r\n"
        "\r\n"
        "[launcher]\r\n"
        "theme = dark\r\n"
        "\r\n"
        "[audio]\r\n"
        "; louder at night\r\n"
        "master_vol = 40\r\n"
        "mute = 0\r\n";
    struct {
        const char* what;
        void (*command_line)(app_config*);  // options of this run only
        void (*player)(app_config*);        // what the player changed in the menu or by hotkey
        std::string expected;
    } cases[] = {
        {"one value changed", [](app_config*) {}, [](app_config* c) { c->master_vol = 70; },
         std::string(hand).replace(hand.find("master_vol = 40"), 15, "master_vol = 70")},
        {"one-off options are not written",
         [](app_config* c) {
             c->mute = 1;
             c->master_vol = 10;
             c->use_opengl = 0;
             c->scale = 5;
             c->rumble = 0;
         },
         [](app_config*) {}, hand},
        {"a one-off value the player changed is written",
         [](app_config* c) { c->scale = 5; }, [](app_config* c) { c->scale = 4; },
         std::string(hand).replace(hand.find("scale=2   "), 10, "scale=4")},
        {"a key the file lacks goes at the end of its section",
         [](app_config*) {}, [](app_config* c) { c->show_fps = 1; },
         std::string(hand).replace(hand.find("my_own_note = keep me\r\n") + 23, 0, "show_fps = 1\r\n")},
        {"a section the file lacks goes at its end",
         [](app_config*) {}, [](app_config* c) { c->rumble = 0; }, hand + "\r\n[controls]\r\nrumble = 0\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        write_file(path, hand);
        app_config cfg;
        config_set_defaults(&cfg);
        ASSERT_EQ(config_load(&cfg, path), 1);
        const app_config file_values = cfg;
        c.command_line(&cfg);
        config_begin_session(&file_values, &cfg);
        c.player(&cfg);
        ASSERT_EQ(config_save(&cfg, path), 1);
        EXPECT_EQ(read_file(path), c.expected);
    }
    // A value changed, saved, then changed back is written back too.
    write_file(path, hand);
    app_config cfg;
    config_set_defaults(&cfg);
    ASSERT_EQ(config_load(&cfg, path), 1);
    config_begin_session(&cfg, &cfg);
    cfg.master_vol = 70;
    ASSERT_EQ(config_save(&cfg, path), 1);
    cfg.master_vol = 40;
    ASSERT_EQ(config_save(&cfg, path), 1);
    EXPECT_EQ(read_file(path), hand);
    // A first run writes a whole file, with the file's (default) values for
    // what only the command line set.
    remove(path);
    config_set_defaults(&cfg);
    const app_config defaults = cfg;
    cfg.mute = 1;
    config_begin_session(&defaults, &cfg);
    ASSERT_EQ(config_save(&cfg, path), 1);
    EXPECT_NE(read_file(path).find("mute = 0\n"), std::string::npos);
    config_begin_session(nullptr, nullptr);
    remove(path);
}

TEST(config, load_failures)
{
    app_config c;
    config_set_defaults(&c);
    EXPECT_EQ(config_load(&c, "_no_such_dir/_no_such.ini"), 0);
    EXPECT_EQ(config_load(nullptr, "x.ini"), 0);
    EXPECT_EQ(config_load(&c, nullptr), 0);
    EXPECT_EQ(c.scale, 3);
}

TEST(config, writer_format)
{
    app_config c;
    config_set_defaults(&c);
    c.scale = 12;        // written as stored
    c.save_slot = 0;     // written clamped
    c.key_bindings[ACTION_PAUSE] = 0;
    const char* path = "_test_config_write.ini";
    ASSERT_EQ(config_save(&c, path), 1);
    const std::string expected =
        "# Jade Kite Remaster Configuration\n\n"
        "[video]\nscale = 12\nfullscreen = 0\nvsync = 1\nfilter = sharp_bilinear\naspect = 4_3\n"
        "integer_scale = 0\nshow_fps = 0\nuse_opengl = 1\nscreenshot_bmp = 0\nrunahead = 2\n\n"
        "[audio]\nmute = 0\nmaster_vol = 100\nmusic_vol = 85\nsfx_vol = 100\nopl_stereo = 1\nremaster_audio = 1\n\n"
        "[gameplay]\nwidescreen = off\ntarget_fps = 0\ninterpolation = 1\nskip_intro = 0\nsave_slot = 1\ninterpreter = 1\ninterpret = 0\nrewind = 1\n\n"
        "[controls]\nkey_left = Left\nkey_right = Right\nkey_up = Up\nkey_down = Down\nkey_jump = Space\n"
        "key_fire = Left Ctrl\nkey_pause = Unbound\npad_jump = a\npad_fire = x\npad_pause = back\nrumble = 1\n"
        "key_rewind = Backspace\npad_rewind = leftshoulder\n";
    EXPECT_EQ(read_file(path), expected);
    // "Unbound" is not accepted back: the field keeps its default.
    app_config back;
    config_set_defaults(&back);
    ASSERT_EQ(config_load(&back, path), 1);
    EXPECT_EQ(back.key_bindings[ACTION_PAUSE], SDL_SCANCODE_P);
    EXPECT_EQ(back.scale, 8);
    remove(path);
}

TEST(config, round_trip_reproduces_every_stored_field)
{
    app_config c;
    config_set_defaults(&c);
    const int32_t values[30] = {7, 1, 0, 3, 2, 1, 1, 0, 1, 42, 13, 77, 0, 0, 3, 144, 0, 1, 4,
                                4, 7, 26, 22, 13, 225, 41, 3, 20, 15, 0};
    memcpy(&c, values, sizeof values);
    c.dirty = 1;
    c.rewind = 0;
    c.key_rewind = SDL_SCANCODE_F13;
    c.pad_rewind = 16;
    c.screenshot_bmp = 1;
    const char* path = "_test_config_round.ini";
    ASSERT_EQ(config_save(&c, path), 1);
    app_config back;
    config_set_defaults(&back);
    ASSERT_EQ(config_load(&back, path), 1);
    EXPECT_EQ(memcmp(&back, values, sizeof values), 0);
    EXPECT_EQ(back.rewind, 0);
    EXPECT_EQ(back.key_rewind, SDL_SCANCODE_F13);
    EXPECT_EQ(back.pad_rewind, 16);
    EXPECT_EQ(back.screenshot_bmp, 1);
    EXPECT_EQ(back.interpreter, 1);
    c.interpreter = 0;
    ASSERT_EQ(config_save(&c, path), 1);
    ASSERT_EQ(config_load(&back, path), 1);
    EXPECT_EQ(back.interpreter, 0);
    EXPECT_EQ(back.dirty, 0);
    EXPECT_EQ(c.dirty, 1);  // saving does not clear it
    remove(path);
}

// Every key the menu can capture (scancodes 1 .. 511) comes back from the
// file as the same key, named or not: the ISO "<>" key, the JIS keys and
// Lang1/Lang2 have no SDL name and are written as their number.
TEST(config, every_capturable_key_round_trips_through_the_file)
{
    const char* path = "_test_config_keys.ini";
    int unnamed = 0;
    for (int sc = 1; sc <= 511; sc++) {
        app_config c;
        config_set_defaults(&c);
        c.key_bindings[ACTION_JUMP] = sc;
        c.key_bindings[ACTION_PAUSE] = 512 - sc;
        c.key_rewind = (sc * 7) % 511 + 1;
        ASSERT_EQ(config_save(&c, path), 1);
        app_config back;
        config_set_defaults(&back);
        back.key_bindings[ACTION_JUMP] = back.key_bindings[ACTION_PAUSE] = back.key_rewind = -7;
        ASSERT_EQ(config_load(&back, path), 1);
        EXPECT_EQ(back.key_bindings[ACTION_JUMP], sc) << "scancode " << sc << " written as: " << read_file(path);
        EXPECT_EQ(back.key_bindings[ACTION_PAUSE], 512 - sc) << "scancode " << 512 - sc;
        EXPECT_EQ(back.key_rewind, c.key_rewind) << "rewind key " << c.key_rewind;
        const char* name = SDL_GetScancodeName((SDL_Scancode)sc);
        if (!name || !*name) unnamed++;
    }
    EXPECT_GT(unnamed, 100);  // the table above really covered keys without a name
    remove(path);

    struct {
        int scancode;
        const char* text;
    } cases[] = {
        {SDL_SCANCODE_SPACE, "Space"},       {SDL_SCANCODE_NONUSBACKSLASH, "100"}, {SDL_SCANCODE_INTERNATIONAL1, "135"},
        {SDL_SCANCODE_LANG1, "144"},         {SDL_SCANCODE_LANG2, "145"},          {1, "001"},
        {SDL_SCANCODE_1, "1"},               {0, "Unbound"},                       {512, "Unbound"},
    };
    for (const auto& k : cases) {
        char text[64];
        config_scancode_file_text(k.scancode, text, sizeof text);
        EXPECT_STREQ(text, k.text) << k.scancode;
        if (k.scancode >= 1 && k.scancode <= 511) {
            int32_t back = -1;
            EXPECT_EQ(config_parse_scancode(text, &back), 1);
            EXPECT_EQ(back, k.scancode) << text;
        }
    }
}

TEST(config, save_replaces_the_file_whole_and_leaves_no_temporary)
{
    const char* path = "_test_config_atomic.ini";
    write_file(path, "[video]\nscale = 2\n");
    app_config c;
    config_set_defaults(&c);
    c.scale = 6;
    ASSERT_EQ(config_save(&c, path), 1);
    EXPECT_NE(read_file(path).find("scale = 6\n"), std::string::npos);
    FILE* tmp = fopen("_test_config_atomic.ini.tmp", "rb");
    EXPECT_EQ(tmp, nullptr);
    if (tmp) fclose(tmp);
    remove(path);
    // A path that cannot be created fails and writes nothing.
    EXPECT_EQ(config_save(&c, "_no_such_dir/x.ini"), 0);
    EXPECT_EQ(config_save(nullptr, path), 0);
    EXPECT_EQ(config_save(&c, nullptr), 0);
}

// The game folder: text beside the record, under [paths], written on its own.
TEST(config, the_game_folder_is_kept_under_paths)
{
    const char* path = "_test_config_paths.ini";
    const std::string odd = "/games/My Kite #2; \xC3\x84rger";  // blanks, comment marks, non-ASCII
    struct {
        const char* before;  // the file before, or null: none
        const char* dir;
        int stored;
        std::string after;  // "" with a file made whole: only its end is compared
    } cases[] = {
        // a missing file is made whole, the folder last
        {nullptr, "/games/kite", 1, ""},
        // a hand-written file keeps every byte, the section goes at its end
        {"# mine\n[video]\nscale = 2 ; x\n[other]\nk = v\n", "/g", 1,
         "# mine\n[video]\nscale = 2 ; x\n[other]\nk = v\n\n[paths]\ndata = /g\n"},
        // an old folder is replaced where it is
        {"[paths]\r\nDATA = /old\r\n# end\r\n", "/new", 1, "[paths]\r\nDATA = /new\r\n# end\r\n"},
        {"[paths]\ndata = /old\n", odd.c_str(), 1, "[paths]\ndata = " + odd + "\n"},
        // refused: the file is left as it was
        {"[paths]\ndata = /old\n", "/a\nb", 0, "[paths]\ndata = /old\n"},
        {"[paths]\ndata = /old\n", "", 0, "[paths]\ndata = /old\n"},
        {"not settings at all\n", "/g", 0, "not settings at all\n"},
    };
    for (const auto& c : cases) {
        remove(path);
        if (c.before) write_file(path, c.before);
        config_begin_session(nullptr, nullptr);
        EXPECT_EQ(config_save_data_dir(path, c.dir), c.stored) << c.dir;
        const std::string text = read_file(path);
        if (c.after.empty()) {
            const std::string end = std::string("\n[paths]\ndata = ") + c.dir + "\n";
            ASSERT_GE(text.size(), end.size());
            EXPECT_EQ(text.substr(text.size() - end.size()), end);
            EXPECT_NE(text.find("[controls]"), std::string::npos);
        } else {
            EXPECT_EQ(text, c.after);
        }
        // Read back, the file names the folder it holds.
        app_config back;
        config_set_defaults(&back);
        if (c.stored) {
            ASSERT_EQ(config_load(&back, path), 1);
            EXPECT_STREQ(config_data_dir(), c.dir);
        }
    }
    // A save of the settings at the end of a session keeps the folder the
    // file named, and a file without one stays without.
    write_file(path, "[video]\nscale = 2\n[paths]\ndata = /kept\n");
    app_config c;
    config_set_defaults(&c);
    ASSERT_EQ(config_load(&c, path), 1);
    config_begin_session(&c, &c);
    c.scale = 5;
    ASSERT_EQ(config_save(&c, path), 1);
    EXPECT_EQ(read_file(path), "[video]\nscale = 5\n[paths]\ndata = /kept\n");
    write_file(path, "[video]\nscale = 2\n");
    config_set_defaults(&c);
    ASSERT_EQ(config_load(&c, path), 1);
    EXPECT_STREQ(config_data_dir(), "");
    config_begin_session(nullptr, nullptr);
    ASSERT_EQ(config_save(&c, path), 1);
    EXPECT_EQ(read_file(path).find("[paths]"), std::string::npos);
    // A folder longer than a path may be is ignored with a warning.
    write_file(path, "[paths]\ndata = /" + std::string(CONFIG_PATH_MAX, 'x') + "\n");
    testing::internal::CaptureStderr();
    ASSERT_EQ(config_load(&c, path), 1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find(":2: data is longer than"), std::string::npos);
    EXPECT_STREQ(config_data_dir(), "");
    remove(path);
}

TEST(config, names_and_parsers)
{
    EXPECT_STREQ(config_filter_name(2), "xBRZ HD");
    EXPECT_STREQ(config_filter_name(3), "CRT Trinitron");
    EXPECT_STREQ(config_filter_name(9), "Sharp Bilinear");
    EXPECT_STREQ(config_filter_key(-1), "sharp_bilinear");
    EXPECT_STREQ(config_filter_key(0), "nearest");
    EXPECT_STREQ(config_aspect_key(7), "4_3");
    EXPECT_STREQ(config_aspect_key(0), "crop_4_3");
    EXPECT_STREQ(config_aspect_name(0), "4:3 Crop");
    EXPECT_STREQ(config_aspect_name(9), "4:3 Crop");
    EXPECT_STREQ(config_aspect_name(2), "1:1 Crop");
    EXPECT_STREQ(config_widescreen_key(9), "off");
    EXPECT_STREQ(config_widescreen_name(3), "Auto Wide");
    EXPECT_STREQ(config_widescreen_name(-2), "Off (4:3)");
    EXPECT_STREQ(config_action_name(4), "Key Jump");
    EXPECT_STREQ(config_action_name(7), "Unknown");
    EXPECT_STREQ(config_pad_action_name(2), "Pad Pause");
    EXPECT_STREQ(config_pad_action_name(3), "Unknown");
    EXPECT_STREQ(config_pad_button_name(9), "LB");
    EXPECT_STREQ(config_pad_button_name(14), "D-Right");
    EXPECT_STREQ(config_pad_button_name(21), "Unbound");
    EXPECT_STREQ(config_pad_button_name(-1), "Unbound");
    EXPECT_STRNE(config_pad_button_name(15), "");
    EXPECT_STREQ(config_scancode_name(0), "Unbound");
    EXPECT_STREQ(config_scancode_name(512), "Unbound");
    EXPECT_STREQ(config_scancode_name(SDL_SCANCODE_SPACE), "Space");
    EXPECT_STREQ(config_scancode_name(300), "Unknown");

    int32_t v = -9;
    EXPECT_EQ(config_parse_widescreen("", &v), 0);
    EXPECT_EQ(config_parse_widescreen(nullptr, &v), 0);
    EXPECT_EQ(config_parse_filter("xbrz ", &v), 0);
    EXPECT_EQ(v, -9);  // untouched on failure
    EXPECT_EQ(config_parse_aspect("crop-1-1", &v), 1);
    EXPECT_EQ(v, 2);

    struct {
        const char* text;
        int ok;
        int32_t value;
    } bools[] = {{"true", 1, 1}, {"ON", 1, 1}, {"Yes", 1, 1}, {"false", 1, 0}, {"off", 1, 0}, {"NO", 1, 0},
                 {"+12", 1, 12}, {"-3", 1, -3}, {"12a", 0, 0},  {"", 0, 0},     {" 1", 0, 0},  {"0x10", 0, 0}};
    for (auto& b : bools) {
        int32_t out = 777;
        EXPECT_EQ(parse_bool_or_int(b.text, &out), b.ok) << b.text;
        EXPECT_EQ(out, b.ok ? b.value : 777) << b.text;
    }
    EXPECT_EQ(str_ieq("VIDEO", "video"), 1);
    EXPECT_EQ(str_ieq("video", "vide"), 0);
    EXPECT_EQ(str_ieq(nullptr, "x"), 0);
    char text[] = "  \t hello world \r\n";
    EXPECT_STREQ(trim_ws(text), "hello world");
}


// ---- the file on disk: what the writer may and may not replace ---------------------------

namespace fs = std::filesystem;

// A fresh folder per test, removed afterwards.
struct config_files : ::testing::Test {
    fs::path dir;
    void SetUp() override
    {
        dir = fs::absolute(fs::path("_config_files") / ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    std::string at(const char* name) const { return (dir / name).string(); }
    std::vector<std::string> names() const
    {
        std::vector<std::string> out;
        for (auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }
    static app_config changed_record(void)
    {
        app_config c;
        config_set_defaults(&c);
        c.scale = 6;
        return c;
    }
    // config_save with its stderr.
    static int save(const app_config& c, const std::string& path, std::string* err)
    {
        testing::internal::CaptureStderr();
        const int r = config_save(&c, path.c_str());
        *err = testing::internal::GetCapturedStderr();
        return r;
    }
};

TEST_F(config_files, a_symlink_keeps_pointing_at_its_target_which_gets_the_new_text)
{
    fs::create_directories(dir / "real");
    write_file(at("real/settings.ini").c_str(), "[video]\nscale = 2\n");
    fs::create_symlink("real/settings.ini", dir / "jadekite.ini");        // relative
    fs::create_symlink(dir / "jadekite.ini", dir / "outer.ini");          // a link to the link
    const app_config c = changed_record();
    std::string err;
    for (const char* name : {"jadekite.ini", "outer.ini"}) {
        SCOPED_TRACE(name);
        ASSERT_EQ(save(c, at(name), &err), 1) << err;
        EXPECT_EQ(err, "");
        EXPECT_TRUE(fs::is_symlink(dir / "jadekite.ini"));
        EXPECT_TRUE(fs::is_symlink(dir / "outer.ini"));
        EXPECT_NE(read_file(at("real/settings.ini").c_str()).find("scale = 6\n"), std::string::npos);
    }
    EXPECT_EQ(names(), (std::vector<std::string>{"jadekite.ini", "outer.ini", "real"}));
    // A link to a file that does not exist yet creates that file.
    fs::create_symlink("real/new.ini", dir / "dangling.ini");
    ASSERT_EQ(save(c, at("dangling.ini"), &err), 1) << err;
    EXPECT_TRUE(fs::is_symlink(dir / "dangling.ini"));
    EXPECT_TRUE(fs::is_regular_file(dir / "real" / "new.ini"));
}

TEST_F(config_files, permission_bits_of_the_file_are_kept)
{
    const app_config c = changed_record();
    std::string err;
    for (mode_t mode : {0600, 0640, 0664, 0755}) {
        SCOPED_TRACE(mode);
        write_file(at("jadekite.ini").c_str(), "[video]\nscale = 2\n");
        ASSERT_EQ(chmod(at("jadekite.ini").c_str(), mode), 0);
        ASSERT_EQ(save(c, at("jadekite.ini"), &err), 1) << err;
        struct stat st;
        ASSERT_EQ(stat(at("jadekite.ini").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, mode);
        EXPECT_NE(read_file(at("jadekite.ini").c_str()).find("scale = 6\n"), std::string::npos);
    }
}

TEST_F(config_files, a_read_only_file_is_not_written)
{
    const std::string before = "[video]\nscale = 2\n";
    write_file(at("jadekite.ini").c_str(), before);
    ASSERT_EQ(chmod(at("jadekite.ini").c_str(), 0444), 0);
    std::string err;
    EXPECT_EQ(save(changed_record(), at("jadekite.ini"), &err), 0);
    EXPECT_EQ(err, "Configuration file " + at("jadekite.ini") + " is read-only: settings not saved\n");
    EXPECT_STREQ(config_save_error(), "Read-Only");
    EXPECT_EQ(read_file(at("jadekite.ini").c_str()), before);
    EXPECT_EQ(names(), std::vector<std::string>{"jadekite.ini"});  // no temporary left either
    // Through a symlink, the target's bits count.
    fs::create_symlink("jadekite.ini", dir / "link.ini");
    EXPECT_EQ(save(changed_record(), at("link.ini"), &err), 0);
    EXPECT_STREQ(config_save_error(), "Read-Only");
    EXPECT_EQ(read_file(at("jadekite.ini").c_str()), before);
    // Loading it is fine.
    app_config c;
    config_set_defaults(&c);
    EXPECT_EQ(config_load(&c, at("jadekite.ini").c_str()), 1);
    EXPECT_EQ(c.scale, 2);
    // And a success clears the reason.
    ASSERT_EQ(save(changed_record(), at("other.ini"), &err), 1);
    EXPECT_STREQ(config_save_error(), "");
}

TEST_F(config_files, a_path_over_the_limit_is_refused_whole)
{
    // Short directories so that the whole path passes the limit only by its
    // last component's length; cutting it would leave a stray shorter name.
    std::string path = at("");
    path += std::string(CONFIG_PATH_MAX - path.size() - 4, 'd') + "/jadekite.ini";
    ASSERT_GE(path.size(), (size_t)CONFIG_PATH_MAX);
    EXPECT_EQ(config_path_check(path.c_str()), CONFIG_PATH_TOO_LONG);
    std::string err;
    EXPECT_EQ(save(changed_record(), path, &err), 0);
    EXPECT_EQ(err, "Configuration path is longer than " + std::to_string(CONFIG_PATH_MAX - 1) +
                       " characters: settings not saved\n");
    EXPECT_STREQ(config_save_error(), "Path Too Long");
    EXPECT_TRUE(names().empty());
    app_config c;
    config_set_defaults(&c);
    EXPECT_EQ(config_load(&c, path.c_str()), 0);
    // One character less is the longest accepted.
    std::string fits = at("") + std::string(CONFIG_PATH_MAX - 1 - at("").size(), 'f');
    ASSERT_EQ(fits.size(), (size_t)CONFIG_PATH_MAX - 1);
    EXPECT_NE(config_path_check(fits.c_str()), CONFIG_PATH_TOO_LONG);
}

TEST_F(config_files, directories_devices_fifos_and_loops_are_never_opened_or_replaced)
{
    fs::create_directories(dir / "folder.ini");
    ASSERT_EQ(mkfifo(at("fifo.ini").c_str(), 0644), 0);
    fs::create_symlink("loop_b.ini", dir / "loop_a.ini");
    fs::create_symlink("loop_a.ini", dir / "loop_b.ini");
    fs::create_symlink("fifo.ini", dir / "to_fifo.ini");
    struct {
        std::string path;
        int kind;
        const char* reason;
    } cases[] = {
        {at("folder.ini"), CONFIG_PATH_NOT_FILE, "Not A File"},
        {at("fifo.ini"), CONFIG_PATH_NOT_FILE, "Not A File"},  // opening it would wait for a writer
        {at("to_fifo.ini"), CONFIG_PATH_NOT_FILE, "Not A File"},
        {"/dev/null", CONFIG_PATH_NOT_FILE, "Not A File"},
        {at("loop_a.ini"), CONFIG_PATH_UNREACHABLE, "Cannot Reach File"},
        {at("missing.ini"), CONFIG_PATH_MISSING, nullptr},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(config_path_check(c.path.c_str()), c.kind);
        app_config rec;
        config_set_defaults(&rec);
        EXPECT_EQ(config_load(&rec, c.path.c_str()), 0);  // returns at once for the FIFO
        if (!c.reason) continue;
        std::string err;
        EXPECT_EQ(save(changed_record(), c.path, &err), 0);
        EXPECT_STREQ(config_save_error(), c.reason);
        EXPECT_NE(err.find(c.path), std::string::npos) << err;
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    }
    EXPECT_TRUE(fs::is_directory(dir / "folder.ini"));
    EXPECT_TRUE(fs::is_fifo(dir / "fifo.ini"));
    EXPECT_TRUE(fs::is_character_file("/dev/null"));
    EXPECT_TRUE(fs::is_symlink(dir / "loop_a.ini"));
    EXPECT_EQ(names(), (std::vector<std::string>{"fifo.ini", "folder.ini", "loop_a.ini", "loop_b.ini", "to_fifo.ini"}));
}

TEST_F(config_files, a_stale_temporary_link_is_not_followed)
{
    // A link where the temporary file goes must not carry the text elsewhere.
    write_file(at("victim.txt").c_str(), "keep");
    fs::create_symlink("victim.txt", dir / "jadekite.ini.tmp");
    std::string err;
    ASSERT_EQ(save(changed_record(), at("jadekite.ini"), &err), 1) << err;
    EXPECT_EQ(read_file(at("victim.txt").c_str()), "keep");
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir / "jadekite.ini")));
    EXPECT_EQ(names(), (std::vector<std::string>{"jadekite.ini", "victim.txt"}));
}

}  // namespace
