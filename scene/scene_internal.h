// What scene.cpp shares with the frame composer (scene_compose.cpp): the
// screen layout of the game and the VGA screen as it is displayed.  Not for
// other modules.
#pragma once

#include <cstdint>

#include "scene/scene.h"
#include "video/vga.h"

enum : uint32_t {
    SCENE_STATUS_ROWS = 32,          // status bar rows of the usual layout
    SCENE_MESSAGE_ROW_FIRST = 192,   // message line rows of the VGA screen
    SCENE_MESSAGE_ROW_COUNT = 8,
};

// Pixel (x, y) of the displayed 320x200 screen that starts at `start`.
static inline uint8_t scene_vga_px(const uint8_t* ram, uint16_t start, int x, int y)
{
    return ram[VGA_WINDOW_LINEAR + ((start + (uint32_t)(y * (int)SCENE_SCREEN_W + x)) & 0xFFFFu)];
}

// The game left its banded wait longer ago than a banded frame takes.
int scene_banded_snapshot_stale(const uint8_t* ram);

// Rows 0 .. 31 of the screen hold the game's status-bar frame: columns
// left + 72 and left + 73 of rows 2 .. 29 patterned in one colour each
// (where a wide frame stretches the bar).
static inline int scene_bar_is_hud_frame(const uint8_t* ram, uint16_t start, int left)
{
    const uint8_t p = scene_vga_px(ram, start, left + 72, 2);
    if (p == 0) return 0;
    for (int y = 2; y <= 29; y++)
        if (scene_vga_px(ram, start, left + 72, y) != p || scene_vga_px(ram, start, left + 73, y) != p) return 0;
    return 1;
}
