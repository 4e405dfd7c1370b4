// Viewport drawing of the scene module: pure functions over guest memory and
// snapshots, no module state.  scene.cpp wraps them with the module's
// snapshots; tests and benchmarks call them directly.
#pragma once

#include <cstdint>

#include "scene/scene.h"

enum : uint16_t {
    SCENE_TYPE_HUD_HELD = 0x99E7,  // drawn relative to the centred 288-pixel window
    SCENE_TYPE_WRAPPING = 0x4A07,  // wraps every 512 pixels in the wide banded view
    SCENE_PART_IMAGE_BASE = 342,   // part image numbers are offset by this
    SCENE_PLAYER_IMAGE_BASE = 9,   // player image = player_frame + this
    SCENE_IMAGE_DATA_OFF = 0x1B80, // pixel data offset inside an image's segment
};

// Camera and view placement of one rendering.
struct scene_view {
    int blend;         // prev is continuous with curr
    int blend_old;     // prev2 takes part in sprite matching
    double t;          // clamped blend factor
    double cam_x;      // blended camera x, real
    int cam_xi;        // rounded
    int cam_y;         // blended camera y
    int margin;        // (width - 288) / 2 for wide views, else 0
    double view_left;  // left edge of the view in world pixels
    int view_x;        // rounded view_left
};

// Rounds to the nearest integer, halves away from zero.
int scene_round(double v);
// Floor division and non-negative remainder for a positive divisor.
int scene_floor_div(int a, int b);
int scene_mod(int a, int m);

// Left edge of a view of `width` pixels for a camera at cam_x, held inside the
// art extent [art_left, art_right + 288) and centred when the art is narrower.
double scene_view_left(double cam_x, int art_left, int art_right, int width);
void scene_place_view(const scene_snapshot* prev, const scene_snapshot* curr, double t, int width, scene_view* v);

// Blended position of sprite s of curr (prev2 may be null).
void scene_blend_sprite(const scene_view* v, const scene_snapshot* prev, const scene_snapshot* prev2,
                        const scene_sprite* s, int* x, int* y);
void scene_blend_player(const scene_view* v, const scene_snapshot* prev, const scene_snapshot* curr, int* x, int* y);
// Background scroll (tilemap mode): blended base x and y, then the drawn bx.
void scene_blend_background(const scene_view* v, const scene_snapshot* prev, const scene_snapshot* curr, int width,
                            int* bx, int* by);

// Draws one sprite image (directory number `requested` before the base of
// DS:0x0316).  Returns 1 when the image was drawable.
int draw_sprite_clipped(const uint8_t* ram, uint16_t requested, int x, int y, int x_off, int mirror, uint8_t colour_base,
                     uint8_t* buf, int width, int height);

// The whole viewport; prev and prev2 may be null or invalid.
void scene_draw_viewport(const uint8_t* ram, const scene_snapshot* prev, const scene_snapshot* prev2,
                         const scene_snapshot* curr, double t, uint8_t* buf, int width, int height);
