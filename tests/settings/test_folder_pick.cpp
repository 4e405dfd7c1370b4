// The game-folder chooser's model on a temporary folder tree: paths, listing, marks, cursor and view, parent and enter, the demo row and drops.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "settings/folder_pick.h"

namespace fs = std::filesystem;

namespace {

// ---- paths ------------------------------------------------------------------------------------

TEST(folder_pick_paths, parent_of_a_path_in_both_styles)
{
    struct {
        const char* path;
        int windows;
        int has_parent;
        const char* parent;
    } cases[] = {
        {"/a/b", 0, 1, "/a"},
        {"/a/b/", 0, 1, "/a"},
        {"/a", 0, 1, "/"},
        {"/", 0, 0, ""},
        {"", 0, 0, ""},
        {"name", 0, 1, ".."},
        {"/a//b", 0, 1, "/a"},
        {"C:\\Games\\Kite", 1, 1, "C:\\Games"},
        {"C:\\Games", 1, 1, "C:\\"},
        {"C:/Games", 1, 1, "C:/"},
        {"C:\\", 1, 1, ""},  // a drive's root: the drive list above it
        {"C:", 1, 1, ""},
        {"", 1, 0, ""},      // the drive list has nothing above it
        {"C:\\a\\", 1, 1, "C:\\"},
    };
    for (const auto& c : cases) {
        char out[FOLDER_PICK_PATH_MAX] = "unchanged";
        const int r = folder_pick_parent_path(c.path, c.windows, out, sizeof out);
        EXPECT_EQ(r, c.has_parent) << c.path;
        if (c.has_parent) {
            EXPECT_STREQ(out, c.parent) << c.path;
        }
    }
}

TEST(folder_pick_paths, join_and_the_names_shown)
{
    char out[64];
    struct {
        const char* dir;
        const char* name;
        int windows;
        const char* joined;
    } joins[] = {
        {"/", "x", 0, "/x"}, {"/a", "x", 0, "/a/x"}, {"/a/", "x", 0, "/a/x"},
        {"C:\\", "x", 1, "C:\\x"}, {"C:\\a", "x", 1, "C:\\a\\x"}, {"C:/a/", "x", 1, "C:/a/x"},
    };
    for (const auto& j : joins) {
        ASSERT_EQ(folder_pick_join(j.dir, j.name, j.windows, out, sizeof out), 1);
        EXPECT_STREQ(out, j.joined);
    }
    EXPECT_EQ(folder_pick_join("/a", std::string(70, 'n').c_str(), 0, out, sizeof out), 0);  // never cut

    struct {
        const char* text;
        size_t max;
        const char* name;  // folder_pick_display_name
        const char* path;  // folder_pick_display_path
    } shown[] = {
        {"abc", 10, "abc", "abc"},
        {"abcdefghij", 5, "abc..", "..hij"},
        {"\xC3\x84rger", 10, "?rger", "?rger"},                       // one '?' per character, not per byte
        {"\xE6\x97\xA5\xE6\x9C\xAC", 8, "??", "??"},
        {"/home/user/games/kite", 12, "/home/user..", "..games/kite"},
        {"/x/\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", 6, "/x/?..", "..????"},
        {"tab\there", 10, "tab?here", "tab?here"},                  // control characters never reach the font
    };
    for (const auto& s : shown) {
        char name[64], path[64];
        folder_pick_display_name(s.text, s.max, name, sizeof name);
        folder_pick_display_path(s.text, s.max, path, sizeof path);
        EXPECT_STREQ(name, s.name) << s.text;
        EXPECT_STREQ(path, s.path) << s.text;
        EXPECT_LE(strlen(name), s.max);
        EXPECT_LE(strlen(path), s.max);
    }
}

// ---- a folder tree ----------------------------------------------------------------------------

void touch(const fs::path& p) { std::ofstream(p) << "MZ"; }

struct tree : ::testing::Test {
    fs::path root;
    void SetUp() override
    {
        root = fs::temp_directory_path() / ("jk_folder_pick_" + std::to_string(getpid()));
        fs::remove_all(root);
        fs::create_directories(root);
        root = fs::canonical(root);
        // Folders that hold the game in either letter case, half of it,
        // the file's name taken by a folder, and folders without it.
        fs::create_directories(root / "game_upper");
        touch(root / "game_upper" / "ZX.BUM");
        touch(root / "game_upper" / "MUS.BUM");
        fs::create_directories(root / "game_lower");
        touch(root / "game_lower" / "zx.bum");
        touch(root / "game_lower" / "Mus.Bum");
        fs::create_directories(root / "only_zx");
        touch(root / "only_zx" / "ZX.BUM");
        fs::create_directories(root / "zx_is_a_folder" / "ZX.BUM");
        touch(root / "zx_is_a_folder" / "MUS.BUM");
        fs::create_directories(root / "beta");
        fs::create_directories(root / "Alpha");
        fs::create_directories(root / "\xC3\x84rger");
        fs::create_directories(root / ".hidden");
        fs::create_directories(root / "locked" / "inner");
        touch(root / "file.txt");
    }
    void TearDown() override
    {
        std::error_code ec;
        fs::permissions(root / "locked", fs::perms::owner_all, ec);
        fs::remove_all(root, ec);
    }
    std::string at(const char* name) const { return (root / name).string(); }
};

std::vector<std::string> row_names()
{
    std::vector<std::string> v;
    for (int i = 0; i < folder_pick_count(); i++) v.push_back(folder_pick_entry_at(i)->name);
    return v;
}

int row_of(const char* name)
{
    for (int i = 0; i < folder_pick_count(); i++)
        if (strcmp(folder_pick_entry_at(i)->name, name) == 0) return i;
    return -1;
}

TEST_F(tree, holds_game_needs_both_files_in_any_case_and_as_files)
{
    struct {
        const char* dir;
        int game;
    } cases[] = {
        {"game_upper", 1}, {"game_lower", 1}, {"only_zx", 0}, {"zx_is_a_folder", 0}, {"beta", 0}, {"missing", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(folder_pick_holds_game(at(c.dir).c_str()), c.game) << c.dir;
    EXPECT_EQ(folder_pick_holds_game(""), 0);
    EXPECT_EQ(folder_pick_holds_game(nullptr), 0);
}

TEST_F(tree, listing_is_folders_only_sorted_without_hidden_ones_and_marked)
{
    folder_pick_init(root.c_str(), nullptr);
    EXPECT_STREQ(folder_pick_dir(), root.c_str());
    // The expected order, from the file system itself: every folder not
    // starting with a dot, ASCII letter case ignored.
    std::vector<std::string> expected;
    for (const auto& e : fs::directory_iterator(root))
        if (e.is_directory() && e.path().filename().string()[0] != '.') expected.push_back(e.path().filename().string());
    std::sort(expected.begin(), expected.end(), [](const std::string& a, const std::string& b) {
        std::string x = a, y = b;
        for (char& c : x) c = (char)tolower((unsigned char)c);
        for (char& c : y) c = (char)tolower((unsigned char)c);
        return x < y;
    });
    expected.insert(expected.begin(), "..");
    EXPECT_EQ(row_names(), expected);
    EXPECT_EQ(folder_pick_entry_at(0)->kind, FOLDER_PICK_PARENT);
    EXPECT_EQ(folder_pick_cursor(), 1) << "the cursor starts on the first folder";
    for (int i = 1; i < folder_pick_count(); i++) {
        const folder_pick_entry* e = folder_pick_entry_at(i);
        EXPECT_EQ(e->kind, FOLDER_PICK_DIR);
        EXPECT_EQ(e->game, folder_pick_holds_game(at(e->name).c_str())) << e->name;
    }
    EXPECT_EQ(folder_pick_entry_at(row_of("game_lower"))->game, 1);
    EXPECT_EQ(folder_pick_entry_at(row_of("only_zx"))->game, 0);
    EXPECT_EQ(folder_pick_entry_at(-1), nullptr);
    EXPECT_EQ(folder_pick_entry_at(folder_pick_count()), nullptr);
    EXPECT_STREQ(folder_pick_message(), "");
}

TEST_F(tree, enter_choose_and_go_up)
{
    folder_pick_init(root.c_str(), nullptr);
    // A plain folder is entered; going up puts the cursor back on it.
    folder_pick_set_cursor(row_of("beta"));
    EXPECT_EQ(folder_pick_activate(), FOLDER_PICK_STAY);
    EXPECT_STREQ(folder_pick_dir(), at("beta").c_str());
    EXPECT_EQ(row_names(), std::vector<std::string>{".."});
    EXPECT_EQ(folder_pick_up(), 1);
    EXPECT_STREQ(folder_pick_dir(), root.c_str());
    EXPECT_EQ(folder_pick_cursor(), row_of("beta"));
    // The parent row goes up too.
    folder_pick_set_cursor(0);
    EXPECT_EQ(folder_pick_activate(), FOLDER_PICK_STAY);
    EXPECT_STREQ(folder_pick_dir(), root.parent_path().c_str());
    EXPECT_STREQ(folder_pick_entry_at(folder_pick_cursor())->name, root.filename().c_str());
    // A marked folder is chosen at once.
    folder_pick_open(root.c_str());
    folder_pick_set_cursor(row_of("game_lower"));
    EXPECT_EQ(folder_pick_activate(), FOLDER_PICK_CHOSEN);
    EXPECT_STREQ(folder_pick_chosen(), at("game_lower").c_str());
    // Inside a folder that holds the game, "play this folder" comes first
    // and has the cursor.
    ASSERT_EQ(folder_pick_open(at("game_upper").c_str()), 1);
    EXPECT_EQ(folder_pick_entry_at(0)->kind, FOLDER_PICK_PLAY);
    EXPECT_EQ(folder_pick_cursor(), 0);
    EXPECT_EQ(folder_pick_activate(), FOLDER_PICK_CHOSEN);
    EXPECT_STREQ(folder_pick_chosen(), at("game_upper").c_str());
    // A folder whose name is not ASCII is entered like any other.
    folder_pick_open(root.c_str());
    folder_pick_set_cursor(row_of("\xC3\x84rger"));
    EXPECT_EQ(folder_pick_activate(), FOLDER_PICK_STAY);
    EXPECT_STREQ(folder_pick_dir(), at("\xC3\x84rger").c_str());
    // At the top there is nothing above.
    folder_pick_open("/");
    EXPECT_NE(folder_pick_entry_at(0)->kind, FOLDER_PICK_PARENT);
    EXPECT_EQ(folder_pick_up(), 0);
    EXPECT_STREQ(folder_pick_dir(), "/");
}

TEST_F(tree, a_folder_that_cannot_be_listed_keeps_the_listing_and_says_so)
{
    // One gone since it was listed...
    folder_pick_init(root.c_str(), nullptr);
    const std::vector<std::string> listed = row_names();
    folder_pick_set_cursor(row_of("beta"));
    fs::remove(root / "beta");
    EXPECT_EQ(folder_pick_activate(), FOLDER_PICK_STAY);
    EXPECT_STREQ(folder_pick_dir(), root.c_str());
    EXPECT_EQ(row_names(), listed);
    EXPECT_EQ(std::string(folder_pick_message()), "Cannot open the folder " + at("beta"));
    // ... and one without the right to list it.
    if (geteuid() == 0) GTEST_SKIP() << "root lists every folder";
    fs::permissions(root / "locked", fs::perms::none);
    folder_pick_init(root.c_str(), nullptr);
    const std::vector<std::string> before = row_names();
    folder_pick_set_cursor(row_of("locked"));
    EXPECT_EQ(folder_pick_activate(), FOLDER_PICK_STAY);
    EXPECT_STREQ(folder_pick_dir(), root.c_str());
    EXPECT_EQ(row_names(), before);
    EXPECT_EQ(std::string(folder_pick_message()), "Cannot open the folder " + at("locked"));
    // Started inside it, the chooser shows the nearest folder it can list.
    folder_pick_init(at("locked/inner").c_str(), nullptr);
    EXPECT_STREQ(folder_pick_dir(), root.c_str());
}

TEST_F(tree, the_start_folder_falls_back_to_the_nearest_existing_one)
{
    folder_pick_init(at("beta/gone/deeper").c_str(), nullptr);
    EXPECT_STREQ(folder_pick_dir(), at("beta").c_str());
    folder_pick_init(at("game_upper/../beta/.").c_str(), nullptr);
    EXPECT_STREQ(folder_pick_dir(), at("beta").c_str()) << "the path is tidied";
}

TEST_F(tree, the_demo_row_is_first_when_the_demo_is_there)
{
    struct {
        const char* demo;  // under root, or null
        int listed;
    } cases[] = {{"game_lower", 1}, {"only_zx", 0}, {"missing", 0}, {nullptr, 0}};
    for (const auto& c : cases) {
        const std::string demo = c.demo ? at(c.demo) : "";
        folder_pick_init(at("beta").c_str(), c.demo ? demo.c_str() : nullptr);
        const folder_pick_entry* first = folder_pick_entry_at(0);
        ASSERT_NE(first, nullptr);
        EXPECT_EQ(first->kind == FOLDER_PICK_DEMO, c.listed == 1) << demo;
        if (!c.listed) continue;
        EXPECT_EQ(folder_pick_cursor(), 0) << "the demo has the cursor at the start";
        // Started in a folder that holds the game, that folder has it.
        folder_pick_init(at("game_upper").c_str(), demo.c_str());
        EXPECT_EQ(folder_pick_entry_at(folder_pick_cursor())->kind, FOLDER_PICK_PLAY);
        folder_pick_init(at("beta").c_str(), demo.c_str());
        // It stays at the top of every listing.
        folder_pick_up();
        EXPECT_EQ(folder_pick_entry_at(0)->kind, FOLDER_PICK_DEMO);
        EXPECT_EQ(folder_pick_entry_at(1)->kind, FOLDER_PICK_PARENT);
        folder_pick_set_cursor(0);
        EXPECT_EQ(folder_pick_activate(), FOLDER_PICK_CHOSEN);
        EXPECT_STREQ(folder_pick_chosen(), demo.c_str());
    }
}

TEST_F(tree, drops_choose_a_game_folder_and_name_one_without)
{
    struct {
        const char* dropped;  // under root
        int result;
        const char* chosen;   // under root, when chosen
        const char* shown;    // the folder listed after a drop that chose nothing
        const char* message;  // its start
    } cases[] = {
        {"game_upper", FOLDER_PICK_CHOSEN, "game_upper", nullptr, ""},
        {"game_lower/zx.bum", FOLDER_PICK_CHOSEN, "game_lower", nullptr, ""},  // a file: its folder
        {"only_zx", FOLDER_PICK_STAY, nullptr, "only_zx", "No ZX.BUM and MUS.BUM in "},
        {"file.txt", FOLDER_PICK_STAY, nullptr, "", "No ZX.BUM and MUS.BUM in "},
        {"missing/x", FOLDER_PICK_STAY, nullptr, "beta", "Cannot open the folder "},
    };
    for (const auto& c : cases) {
        folder_pick_init(at("beta").c_str(), nullptr);
        EXPECT_EQ(folder_pick_drop(at(c.dropped).c_str()), c.result) << c.dropped;
        if (c.chosen) {
            EXPECT_STREQ(folder_pick_chosen(), at(c.chosen).c_str());
            continue;
        }
        const std::string shown = *c.shown ? at(c.shown) : root.string();
        EXPECT_STREQ(folder_pick_dir(), shown.c_str()) << c.dropped;
        const std::string message = folder_pick_message();
        EXPECT_EQ(message.rfind(c.message, 0), 0u) << message;
        if (strstr(c.message, "No ZX")) {
            EXPECT_EQ(message, c.message + shown);
        }
    }
}

// ---- a long list ------------------------------------------------------------------------------

TEST(folder_pick_view, cursor_and_view_follow_each_other_in_a_long_list)
{
    const fs::path root = fs::temp_directory_path() / ("jk_folder_pick_long_" + std::to_string(getpid()));
    fs::remove_all(root);
    for (int i = 0; i < 100; i++) {
        char name[16];
        snprintf(name, sizeof name, "d%03d", i);
        fs::create_directories(root / name);
    }
    folder_pick_init(root.c_str(), nullptr);
    folder_pick_set_rows(16);
    const int count = folder_pick_count();
    ASSERT_EQ(count, 101);  // the parent row and 100 folders
    ASSERT_EQ(folder_pick_cursor(), 1);
    struct {
        char op;  // 'm' move, 's' scroll, 'c' set cursor
        int by;
        int cursor, top;
    } steps[] = {
        {'m', 14, 15, 0},    // still in view
        {'m', 1, 16, 1},     // one past the last row: the view follows
        {'m', 20, 36, 21},
        {'m', -30, 6, 6},    // back above the view
        {'s', 3, 9, 9},      // scrolled down: the cursor is taken along
        {'s', -9, 9, 0},     // scrolled up: the cursor stays in view where it is
        {'s', 1000, 85, 85}, // to the end
        {'m', 1000, 100, 85},
        {'m', -1000, 0, 0},
        {'c', 50, 50, 35},
        {'s', -1000, 15, 0},
    };
    for (const auto& s : steps) {
        if (s.op == 'm') folder_pick_move(s.by);
        else if (s.op == 's') folder_pick_scroll(s.by);
        else folder_pick_set_cursor(s.by);
        EXPECT_EQ(folder_pick_cursor(), s.cursor) << s.op << s.by;
        EXPECT_EQ(folder_pick_top(), s.top) << s.op << s.by;
        // Whatever happened, the cursor is in the view and the view in the list.
        EXPECT_GE(folder_pick_cursor(), folder_pick_top());
        EXPECT_LT(folder_pick_cursor(), folder_pick_top() + folder_pick_rows());
        EXPECT_LE(folder_pick_top(), count - folder_pick_rows());
    }
    // A narrower view keeps the cursor in it.
    folder_pick_set_cursor(40);
    folder_pick_set_rows(4);
    EXPECT_EQ(folder_pick_top(), 37);
    fs::remove_all(root);
}

}  // namespace
