// Builds, in a zeroed guest memory, everything the scene renderer reads: game
// variables, foreground and background maps and tile sets, a sprite directory
// with run-length and 4-bit images, frame tables, the player, a colour-base
// table, a fade pattern and a VGA screen.  Also a deliberately simple
// reference drawing of a snapshot, pixel by pixel, for comparisons.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "scene/scene.h"

enum : uint16_t {
    FX_FG_MAP = 0x2000,
    FX_FG_TILES = 0x3000,
    FX_FG_DATA_DELTA = 0x0100,  // tile rows live in segment FX_FG_TILES + this
    FX_BG_MAP = 0x4000,
    FX_BG_TILES = 0x5000,
    FX_DIR = 0x6000,
    FX_IMG_DELTA = 0x0200,      // image pixels live in segment FX_DIR + this
    FX_FRAMES = 0x7000,
    FX_PLAYER = 0x7A00,        // frame part lists use 0x78000..0x79FFF
    FX_PLAYER_OFF = 0x0040,
    FX_PLAYER_OFFS = 0x7C00,
    FX_COLOUR_BASE = 0x8000,
    FX_FADE = 0x8400,
    FX_PLAYFIELD = 0x9400,     // 46080 bytes, clear of the object records
    FX_OBJECTS = 0x9000,
    FX_IMAGE_DATA_OFF = 0x1B80,
};

struct fx_part {
    int image;  // directory index of the image
    int x_off;
    int y_off;
};

struct scene_fixture {
    std::vector<uint8_t> ram;
    guest_cpu cpu;
    uint32_t fg_data_next;  // offset in the foreground data segment
    int fg_tile_next;
    uint32_t bg_next;       // offset in the background tile segment
    uint32_t img_next;      // data offset d of the next image
    int img_index_next;
    uint32_t frame_list_next;
    uint8_t palette[768];
};

void fx_init(scene_fixture* f);
void fx_w8(scene_fixture* f, uint16_t seg, uint32_t off, uint8_t v);
void fx_w16(scene_fixture* f, uint16_t seg, uint32_t off, uint16_t v);
void fx_var(scene_fixture* f, uint16_t ds_off, uint16_t v);
uint16_t fx_var_get(const scene_fixture* f, uint16_t ds_off);

// Foreground.  px = 16x16 values, -1 transparent (masked tiles only).  For
// opaque tiles a row with its flag set must alternate two values.
int fx_add_fg_tile(scene_fixture* f, int masked, const int px[16][16], uint16_t row_flags);
void fx_set_fg_map(scene_fixture* f, uint16_t stride, uint16_t rows);
void fx_fg_cell(scene_fixture* f, int row, int col, uint16_t cell);

// Background: returns the cell value (byte offset) of a new 16x16 tile.
uint16_t fx_add_bg_tile(scene_fixture* f, const uint8_t px[16][16]);
void fx_set_bg_map(scene_fixture* f, uint16_t stride, uint16_t rows);
void fx_bg_cell(scene_fixture* f, int row, int col, uint16_t cell);

// Sprite images (px = w*h values, row-major, 0 transparent); returns the
// directory index.  index < 0 takes the next free one.
int fx_add_image_nibbles(scene_fixture* f, int index, int format, int w, int h, const uint8_t* px);
// Run-length columns with long-run mask k; short runs, long runs and literals
// are all used for the given pixels.
int fx_add_image_rle(scene_fixture* f, int index, uint8_t k, int w, int h, const uint8_t* px);
// Raw format-9 stream (the mask byte first) for hand-made edge cases.
int fx_add_image_raw(scene_fixture* f, int index, int format, int w, int h, const std::vector<uint8_t>& bytes);
void fx_set_frame(scene_fixture* f, uint16_t frame, const std::vector<fx_part>& parts);

// Player record and frame-offset table entry.
void fx_set_player(scene_fixture* f, int16_t x, int16_t y_base, int16_t y_part, int hidden, uint16_t frame_word);
void fx_set_player_offsets(scene_fixture* f, uint16_t frame, int16_t ox, int16_t oy);

// Stages one sprite through the hook, as the game's drawing routine would.
void fx_push_sprite(scene_fixture* f, int layer, uint16_t bp, uint16_t type, uint16_t frame, int16_t x, int16_t y,
                    uint8_t colour_base);

// VGA screen pixel (x, y) at display start 0.
void fx_vga(scene_fixture* f, int x, int y, uint8_t v);
uint8_t fx_vga_get(const scene_fixture* f, int x, int y);

// A populated level: foreground (40 x 12 cells) with opaque, flagged, masked
// and mirrored tiles in both passes, a repeating background, images, frames,
// the player and the VGA screen with a status bar.
void fx_build_level(scene_fixture* f, uint16_t theme);
// Stages the level's sprites (sprite clear first), as one game frame draws them.
void fx_push_level_sprites(scene_fixture* f);
// The banded-mode variables.
void fx_build_banded(scene_fixture* f, uint8_t band_colour, uint16_t band_height);

// ---- reference drawing ------------------------------------------------------------

// Where things are, as the reference is told them (no blending inside).
struct ref_view {
    int view_x;   // left edge of the view (foreground, ordinary sprites, player)
    int cam_y;
    int bx, by;   // background origin
    int cam_xi;   // camera for sprites held to the 288-pixel window
    int margin;
};
// Sprite position overrides, index-aligned with the snapshot's sprites.
struct ref_pos {
    int x, y;
};
// Draws snapshot c per pixel into out (width x height).  pos may be null
// (the snapshot's own positions); player_x/y override when non-null.
void ref_draw(const scene_fixture* f, const scene_snapshot* c, const ref_view* v, const ref_pos* pos,
              const ref_pos* player, uint8_t* out, int width, int height);
// The view the renderer should use for an unblended snapshot.
ref_view ref_view_of(const scene_snapshot* c, int width);

// Decoded image, row-major, -1 transparent; empty when not drawable.
std::vector<int> ref_decode_image(const scene_fixture* f, int index, int* w, int* h);

// ---- artefacts -----------------------------------------------------------------------

// Writes an 8-bit buffer through the fixture palette, scaled by `scale`.
void fx_write_png8(const scene_fixture* f, const std::string& name, const uint8_t* buf, int w, int h, int scale = 2);
void fx_write_png32(const std::string& name, const uint32_t* px, int w, int h, int scale = 2);
// Side by side: renderer | reference | difference (white where they differ).
void fx_write_comparison(const scene_fixture* f, const std::string& name, const uint8_t* got, const uint8_t* want,
                         int w, int h);
