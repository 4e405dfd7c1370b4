// Demo game content: palette, font, sprites, tiles, maps, tables, effects and
// music, generated from the descriptions in demo_art.cpp, and the encoders of
// the game's data formats.  The generator tool writes the results as the
// game's data files and as NASM include files; the tests decode the files
// back and compare them with what is built here.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct demo_image {
    int w = 0, h = 0;
    std::vector<uint8_t> px;  // w * h bytes, row-major, 0 = transparent
    uint8_t format = 9;       // 9 run-length columns, 12 four-bit rows
};

struct demo_part { uint16_t image; int16_t x, y; };

struct demo_content {
    uint8_t palette[256][3];                 // 6-bit DAC values
    std::vector<demo_image> images;          // sprite directory, index = image number
    int image_count = 0;
    std::vector<std::vector<demo_part>> frames;  // animation frames -> parts (part image numbers are relative to 342)
    std::vector<uint8_t> colour_base;        // per animation frame
    std::vector<int16_t> player_ox;          // per player frame
    std::vector<uint16_t> player_oy1;
    int player_frames = 0;
    // foreground tile set
    struct tile { int16_t kind; uint16_t row_flags; uint8_t px[16][16]; uint16_t mask[16]; };
    std::vector<tile> tiles;                 // index = tile number (0 unused)
    int fg_cols = 0, fg_rows = 0;
    std::vector<uint16_t> fg_map;            // fg_rows * fg_cols cells
    int bg_stride = 0, bg_rows = 0;          // bytes per row, rows stored
    std::vector<uint8_t> bg_tiles;           // 256 bytes per tile
    std::vector<uint16_t> bg_map;            // (bg_stride / 2) * bg_rows cells (tile byte offsets)
    uint8_t fade_pattern[64];
    struct spawn { uint16_t col; int16_t y; uint16_t kind; };
    std::vector<spawn> spawns;
    struct sfx { std::string name; std::vector<uint8_t> samples; };
    std::vector<sfx> effects;
};

// Builds everything.
void demo_build_content(demo_content* c);

// Encoders of the game's formats.
std::vector<uint8_t> demo_encode_rle9(const demo_image& img, uint8_t long_mask);
std::vector<uint8_t> demo_encode_nibble_rows(const demo_image& img);
std::vector<uint8_t> demo_encode_tile(const demo_content::tile& t);

// Whole files, as the game loads them.
struct demo_file { std::string name; std::vector<uint8_t> bytes; };
struct demo_files {
    std::vector<demo_file> files;
    // section offsets (bytes, paragraph aligned) the game needs
    uint32_t back_tiles_off = 0;
    uint32_t tab_frames_off = 0, tab_player_off = 0, tab_cbase_off = 0, tab_fade_off = 0;
    uint16_t fade_pattern_offset = 0;  // offset of the 8x8 pattern inside its segment
};
void demo_build_files(const demo_content& c, demo_files* out);

// NASM include texts.
// data_part 0: equates (included at the top); 1: tables (included where they are placed)
std::string demo_zx_include(const demo_content& c, const demo_files& f, int data_part);
std::string demo_mus_include();

// Constants shared with the game source.
enum : int {
    DEMO_OBJ_IMAGE_BASE = 342,  // object part image numbers are drawn as n + 342
    DEMO_PLAYER_IMAGE_BASE = 9, // player frame f is image f + 9
    DEMO_IMAGE_DATA_BIAS = 0x1B80,
    DEMO_RLE_LONG_MASK = 0x40,
};
