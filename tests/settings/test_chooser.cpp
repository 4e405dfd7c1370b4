// The game-folder chooser's events and drawing on the on-screen layer, alone and opened from the settings menu; its pictures are written as PNG beside the test.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "settings/chooser.h"
#include "settings/config.h"
#include "settings/folder_pick.h"
#include "settings/menu.h"
#include "tests/common/png_write.h"
#include "video/osd.h"

namespace fs = std::filesystem;

namespace {

void touch(const fs::path& p) { std::ofstream(p) << "MZ"; }

SDL_Event key(SDL_Keycode k, int repeat = 0)
{
    SDL_Event e = {};
    e.type = SDL_KEYDOWN;
    e.key.state = SDL_PRESSED;
    e.key.repeat = (uint8_t)repeat;
    e.key.keysym.sym = k;
    e.key.keysym.scancode = SDL_GetScancodeFromKey(k);
    return e;
}

SDL_Event click(int x, int y, int button = SDL_BUTTON_LEFT, int clicks = 1)
{
    SDL_Event e = {};
    e.type = SDL_MOUSEBUTTONDOWN;
    e.button.button = (uint8_t)button;
    e.button.clicks = (uint8_t)clicks;
    e.button.x = x;  // no window: points of the layer itself
    e.button.y = y;
    return e;
}

SDL_Event wheel(int y)
{
    SDL_Event e = {};
    e.type = SDL_MOUSEWHEEL;
    e.wheel.y = y;
    return e;
}

SDL_Event pad_button(int b, int down)
{
    SDL_Event e = {};
    e.type = down ? SDL_CONTROLLERBUTTONDOWN : SDL_CONTROLLERBUTTONUP;
    e.cbutton.button = (uint8_t)b;
    return e;
}

SDL_Event stick_y(int v)
{
    SDL_Event e = {};
    e.type = SDL_CONTROLLERAXISMOTION;
    e.caxis.axis = SDL_CONTROLLER_AXIS_LEFTY;
    e.caxis.value = (Sint16)v;
    return e;
}

SDL_Event drop(const fs::path& p)
{
    SDL_Event e = {};
    e.type = SDL_DROPFILE;
    e.drop.file = SDL_strdup(p.string().c_str());
    return e;
}

void send(SDL_Event e)
{
    chooser_handle_event(&e);
    if (e.type == SDL_DROPFILE) SDL_free(e.drop.file);
}

int row_of(const char* name)
{
    for (int i = 0; i < folder_pick_count(); i++)
        if (strcmp(folder_pick_entry_at(i)->name, name) == 0) return i;
    return -1;
}

// The middle of row i of the list as the layer shows it now.
int row_y(int i) { return CHOOSER_ROW_Y + (i - folder_pick_top()) * CHOOSER_ROW_PITCH + CHOOSER_ROW_PITCH / 2; }

struct layer_pixel {
    uint8_t r, g, b, a;
};

layer_pixel pixel(int x, int y)
{
    const uint32_t v = osd_get_pixels(nullptr, nullptr)[y * OSD_W + x];
    return {(uint8_t)v, (uint8_t)(v >> 8), (uint8_t)(v >> 16), (uint8_t)(v >> 24)};
}

// Pixels of the given colour in a strip of the layer.
int count_colour(int x0, int y0, int x1, int y1, uint8_t r, uint8_t g, uint8_t b)
{
    int n = 0;
    for (int y = y0; y < y1; y++)
        for (int x = x0; x < x1; x++) {
            const layer_pixel p = pixel(x, y);
            n += p.r == r && p.g == g && p.b == b;
        }
    return n;
}

// The layer over a grey picture (what a window shows), twice the size.
void write_layer_png(const char* path)
{
    std::vector<uint8_t> rgba((size_t)OSD_W * 2 * OSD_H * 2 * 4);
    for (int y = 0; y < OSD_H * 2; y++)
        for (int x = 0; x < OSD_W * 2; x++) {
            const layer_pixel p = pixel(x / 2, y / 2);
            uint8_t* o = &rgba[((size_t)y * OSD_W * 2 + x) * 4];
            const uint8_t under[3] = {90, 110, 90};
            const uint8_t c[3] = {p.r, p.g, p.b};
            for (int k = 0; k < 3; k++) o[k] = (uint8_t)((c[k] * p.a + under[k] * (255 - p.a)) / 255);
            o[3] = 255;
        }
    png_write_rgba(path, rgba.data(), OSD_W * 2, OSD_H * 2);
}

void draw(void)
{
    osd_mark_dirty();
    osd_update(0.016, 60, 0, "", "", 0, 0);
}

struct chooser_tree : ::testing::Test {
    fs::path root;
    void SetUp() override
    {
        root = fs::temp_directory_path() / ("jk_chooser_" + std::to_string(getpid()));
        fs::remove_all(root);
        for (const char* d : {"Kite Game", "other game", "empty", "\xC3\x84rger Spiele", "docs", "music"})
            fs::create_directories(root / d);
        for (const char* d : {"Kite Game", "other game"}) {
            touch(root / d / "ZX.BUM");
            touch(root / d / "mus.bum");
        }
        fs::create_directories(root / "bundled" / "demo");
        touch(root / "bundled" / "demo" / "ZX.BUM");
        touch(root / "bundled" / "demo" / "MUS.BUM");
        for (int i = 0; i < 30; i++) fs::create_directories(root / "many" / ("folder " + std::to_string(100 + i)));
        osd_init();
    }
    void TearDown() override
    {
        chooser_close();
        fs::remove_all(root);
    }
    std::string at(const char* name) const { return (root / name).string(); }
};

TEST_F(chooser_tree, the_start_picture_shows_the_demo_the_folders_their_marks_and_the_line)
{
    chooser_open(root.c_str(), at("bundled/demo").c_str(), 1);
    chooser_set_message("The remembered folder /old/kite no longer holds ZX.BUM and MUS.BUM");
    draw();
    write_layer_png("chooser_start.png");
    EXPECT_TRUE(osd_is_visible());
    // At the start the layer hides everything behind it.
    EXPECT_EQ(pixel(4, 4).a, 255);
    // The demo row first, with the cursor; the folders after "..".
    ASSERT_EQ(folder_pick_entry_at(0)->kind, FOLDER_PICK_DEMO);
    EXPECT_EQ(folder_pick_cursor(), 0);
    // The selected row's frame, and the GAME marks in green on exactly the
    // rows of the folders that hold the game.
    EXPECT_GT(count_colour(CHOOSER_ROW_X, row_y(0) - 6, CHOOSER_ROW_X + CHOOSER_ROW_W, row_y(0) + 6, 235, 70, 70), 100);
    for (int i = 0; i < folder_pick_count() && i < CHOOSER_ROWS; i++) {
        const folder_pick_entry* e = folder_pick_entry_at(i);
        const int tag = count_colour(500, row_y(i) - 6, 592, row_y(i) + 6, 120, 235, 120);
        EXPECT_EQ(tag > 0, e->kind == FOLDER_PICK_DIR && e->game == 1) << e->name;
    }
    EXPECT_EQ(folder_pick_entry_at(row_of("Kite Game"))->game, 1);
    // The message line in its colour.
    EXPECT_GT(count_colour(40, CHOOSER_MESSAGE_Y, 600, CHOOSER_MESSAGE_Y + 9, 255, 150, 90), 100);
    // Enter plays the demo.
    send(key(SDLK_RETURN));
    EXPECT_EQ(chooser_status(), CHOOSER_CHOSEN);
    EXPECT_EQ(chooser_folder(), at("bundled/demo"));
}

TEST_F(chooser_tree, keys_move_open_go_up_and_quit)
{
    chooser_open(root.c_str(), nullptr, 1);
    struct {
        SDL_Keycode key;
        int repeat;
        const char* dir;     // under root, "" for root itself
        const char* cursor;  // the row's name
        int status;
    } steps[] = {
        {SDLK_END, 0, "", "\xC3\x84rger Spiele", CHOOSER_OPEN},  // names outside ASCII sort last
        {SDLK_HOME, 0, "", "..", CHOOSER_OPEN},
        {SDLK_DOWN, 0, "", "bundled", CHOOSER_OPEN},
        {SDLK_DOWN, 1, "", "docs", CHOOSER_OPEN},  // a held key's repeats move on
        {SDLK_RETURN, 0, "docs", "..", CHOOSER_OPEN},
        {SDLK_RETURN, 1, "docs", "..", CHOOSER_OPEN},  // a repeat never opens
        {SDLK_BACKSPACE, 0, "", "docs", CHOOSER_OPEN},
        {SDLK_PAGEDOWN, 0, "", "\xC3\x84rger Spiele", CHOOSER_OPEN},
        {SDLK_UP, 0, "", "other game", CHOOSER_OPEN},
        {SDLK_UP, 0, "", "music", CHOOSER_OPEN},
        {SDLK_RIGHT, 0, "music", "..", CHOOSER_OPEN},
        {SDLK_LEFT, 0, "", "music", CHOOSER_OPEN},
        {SDLK_DOWN, 0, "", "other game", CHOOSER_OPEN},
        {SDLK_KP_ENTER, 0, "", "other game", CHOOSER_CHOSEN},
    };
    for (const auto& s : steps) {
        send(key(s.key, s.repeat));
        const std::string dir = *s.dir ? at(s.dir) : root.string();
        EXPECT_STREQ(folder_pick_dir(), dir.c_str()) << SDL_GetKeyName(s.key);
        EXPECT_STREQ(folder_pick_entry_at(folder_pick_cursor())->name, s.cursor) << SDL_GetKeyName(s.key);
        EXPECT_EQ(chooser_status(), s.status) << SDL_GetKeyName(s.key);
    }
    EXPECT_EQ(chooser_folder(), at("other game"));
    chooser_open(root.c_str(), nullptr, 1);
    send(key(SDLK_ESCAPE));
    EXPECT_EQ(chooser_status(), CHOOSER_CANCELLED);
    // Nothing acts on a chooser that is not open.
    send(key(SDLK_RETURN));
    EXPECT_EQ(chooser_status(), CHOOSER_CANCELLED);
}

TEST_F(chooser_tree, the_mouse_selects_opens_scrolls_and_goes_up)
{
    chooser_open(at("many").c_str(), nullptr, 1);
    ASSERT_EQ(folder_pick_count(), 31);
    const int x = CHOOSER_ROW_X + 40;
    // A click selects, a second click on it (or a double click) opens it.
    send(click(x, row_y(3)));
    EXPECT_EQ(folder_pick_cursor(), 3);
    EXPECT_STREQ(folder_pick_dir(), at("many").c_str());
    // The wheel scrolls three rows a notch, the cursor kept in view.
    send(wheel(-5));
    EXPECT_EQ(folder_pick_top(), 31 - CHOOSER_ROWS);
    EXPECT_EQ(folder_pick_cursor(), 31 - CHOOSER_ROWS);
    send(wheel(2));
    EXPECT_EQ(folder_pick_top(), 31 - CHOOSER_ROWS - 6);
    draw();
    write_layer_png("chooser_scrolled.png");
    // The scroll bar's thumb is below the top of its track.
    EXPECT_EQ(pixel(595, CHOOSER_ROW_Y + 1).r, 40);
    EXPECT_GT(count_colour(594, CHOOSER_ROW_Y, 598, CHOOSER_ROW_Y + CHOOSER_ROWS * CHOOSER_ROW_PITCH, 200, 206, 226), 20);
    const int target = folder_pick_top() + 2;
    const std::string name = folder_pick_entry_at(target)->name;
    send(click(x, row_y(target), SDL_BUTTON_LEFT, 2));
    EXPECT_EQ(std::string(folder_pick_dir()), at("many") + "/" + name);
    // The right button goes up, the cursor on the folder left.
    send(click(x, row_y(0), SDL_BUTTON_RIGHT));
    EXPECT_STREQ(folder_pick_dir(), at("many").c_str());
    EXPECT_EQ(std::string(folder_pick_entry_at(folder_pick_cursor())->name), name);
    // Clicks beside the list or below its last row do nothing.
    const int before = folder_pick_cursor();
    send(click(10, row_y(folder_pick_top() + 1)));
    send(click(x, CHOOSER_ROW_Y + CHOOSER_ROWS * CHOOSER_ROW_PITCH + 2));
    EXPECT_EQ(folder_pick_cursor(), before);
    EXPECT_EQ(chooser_status(), CHOOSER_OPEN);
}

TEST_F(chooser_tree, a_controller_moves_with_repeats_opens_goes_up_and_chooses)
{
    chooser_open(root.c_str(), nullptr, 1);
    send(key(SDLK_HOME));
    const uint64_t t0 = SDL_GetTicks64();
    // The stick pushed down moves one row at once, then repeats while held.
    send(stick_y(30000));
    EXPECT_EQ(folder_pick_cursor(), 1);
    chooser_poll(t0 + CHOOSER_REPEAT_DELAY_MS / 2);
    EXPECT_EQ(folder_pick_cursor(), 1);
    chooser_poll(t0 + CHOOSER_REPEAT_DELAY_MS + 1000);
    EXPECT_EQ(folder_pick_cursor(), 2);
    chooser_poll(t0 + CHOOSER_REPEAT_DELAY_MS + 1000 + CHOOSER_REPEAT_RATE_MS);
    EXPECT_EQ(folder_pick_cursor(), 3);
    // Inside the dead zone it is let go: no more repeats.
    send(stick_y(2000));
    chooser_poll(t0 + 100000);
    EXPECT_EQ(folder_pick_cursor(), 3);
    // The d-pad, the shoulders, A into a folder, B up again, A chooses.
    struct {
        int button;
        const char* dir;     // under root, "" for root
        const char* cursor;
    } presses[] = {
        {SDL_CONTROLLER_BUTTON_DPAD_UP, "", "docs"},
        {SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, "", "\xC3\x84rger Spiele"},
        {SDL_CONTROLLER_BUTTON_LEFTSHOULDER, "", ".."},
        {SDL_CONTROLLER_BUTTON_DPAD_DOWN, "", "bundled"},
        {SDL_CONTROLLER_BUTTON_A, "bundled", "demo"},
        {SDL_CONTROLLER_BUTTON_B, "", "bundled"},
    };
    for (const auto& p : presses) {
        send(pad_button(p.button, 1));
        send(pad_button(p.button, 0));
        const std::string dir = *p.dir ? at(p.dir) : root.string();
        EXPECT_STREQ(folder_pick_dir(), dir.c_str()) << p.button;
        EXPECT_STREQ(folder_pick_entry_at(folder_pick_cursor())->name, p.cursor) << p.button;
    }
    folder_pick_set_cursor(row_of("Kite Game"));
    send(pad_button(SDL_CONTROLLER_BUTTON_A, 1));
    EXPECT_EQ(chooser_status(), CHOOSER_CHOSEN);
    EXPECT_EQ(chooser_folder(), at("Kite Game"));
    // Back gives up; Start opens at the start, and over the game gives up too.
    struct {
        int button, at_start, status;
    } last[] = {
        {SDL_CONTROLLER_BUTTON_BACK, 1, CHOOSER_CANCELLED},
        {SDL_CONTROLLER_BUTTON_START, 1, CHOOSER_CHOSEN},
        {SDL_CONTROLLER_BUTTON_START, 0, CHOOSER_CANCELLED},
    };
    for (const auto& l : last) {
        chooser_open(at("other game").c_str(), nullptr, l.at_start);
        send(pad_button(l.button, 1));
        EXPECT_EQ(chooser_status(), l.status) << l.button << " " << l.at_start;
    }
}

TEST_F(chooser_tree, a_dropped_folder_without_the_game_is_named_in_the_window)
{
    chooser_open(root.c_str(), nullptr, 1);
    send(drop(root / "empty"));
    EXPECT_EQ(chooser_status(), CHOOSER_OPEN);
    EXPECT_EQ(std::string(folder_pick_message()), "No ZX.BUM and MUS.BUM in " + at("empty"));
    draw();
    write_layer_png("chooser_dropped_without_game.png");
    EXPECT_GT(count_colour(40, CHOOSER_MESSAGE_Y, 600, CHOOSER_MESSAGE_Y + 9, 255, 150, 90), 100);
    send(drop(root / "other game"));
    EXPECT_EQ(chooser_status(), CHOOSER_CHOSEN);
    EXPECT_EQ(chooser_folder(), at("other game"));
}

// From the settings menu: the GAME tab's row opens the chooser over the
// game; a folder chosen is kept in the settings file for the next start.
TEST_F(chooser_tree, the_settings_menu_changes_the_folder_for_the_next_start)
{
    const std::string ini = (root / "settings.ini").string();
    app_config cfg;
    config_set_defaults(&cfg);
    config_begin_session(nullptr, nullptr);
    menu_init(&cfg, ini.c_str());
    menu_set_folders(at("Kite Game").c_str(), at("bundled/demo").c_str());
    menu_open();
    menu_set_tab_row(MENU_TAB_GAME, MENU_GAME_ROW_FOLDER);
    char label[MENU_TEXT_MAX], value[MENU_TEXT_MAX];
    menu_row_label(MENU_TAB_GAME, MENU_GAME_ROW_FOLDER, label, sizeof label);
    menu_row_value(MENU_TAB_GAME, MENU_GAME_ROW_FOLDER, value, sizeof value);
    EXPECT_STREQ(label, "Game Folder");
    EXPECT_EQ(std::string(value).back(), ']');
    EXPECT_NE(std::string(value).find("Kite Game"), std::string::npos) << value;
    SDL_Event e = key(SDLK_RETURN);
    menu_handle_event(nullptr, &e);
    ASSERT_TRUE(chooser_is_open());
    EXPECT_STREQ(folder_pick_dir(), at("Kite Game").c_str()) << "it opens where the game is";
    EXPECT_EQ(folder_pick_entry_at(folder_pick_cursor())->kind, FOLDER_PICK_PLAY) << "on the folder in use";
    draw();
    write_layer_png("chooser_from_menu.png");
    EXPECT_LT(pixel(4, 4).a, 255) << "the game shows around the panel";
    // Esc goes back to the menu, which stays open.
    e = key(SDLK_ESCAPE);
    menu_handle_event(nullptr, &e);
    EXPECT_FALSE(chooser_is_open());
    EXPECT_TRUE(menu_is_open());
    // Again, up one level and onto "other game": chosen, kept, told.
    e = key(SDLK_RETURN);
    menu_handle_event(nullptr, &e);
    ASSERT_TRUE(chooser_is_open());
    e = key(SDLK_BACKSPACE);
    menu_handle_event(nullptr, &e);
    folder_pick_set_cursor(row_of("other game"));
    e = key(SDLK_RETURN);
    menu_handle_event(nullptr, &e);
    EXPECT_FALSE(chooser_is_open());
    EXPECT_TRUE(menu_is_open());
    std::stringstream text;
    text << std::ifstream(ini).rdbuf();
    EXPECT_NE(text.str().find("[paths]\ndata = " + at("other game") + "\n"), std::string::npos) << text.str();
    EXPECT_NE(std::string(menu_last_toast()).find("Used From Next Start"), std::string::npos) << menu_last_toast();
    // Closing the menu closes a chooser open in it.
    e = key(SDLK_RETURN);
    menu_handle_event(nullptr, &e);
    ASSERT_TRUE(chooser_is_open());
    menu_close();
    EXPECT_FALSE(chooser_is_open());
}

}  // namespace
