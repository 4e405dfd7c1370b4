// The picture the VGA guest (guests/vga_mode13.asm) must show, computed from
// its description rather than from guest memory.
#pragma once

#include <cstdint>

// 6-bit DAC value as the adapter shows it: top two bits repeated below.
static inline uint8_t vga_expect_expand(uint32_t v) { return (uint8_t)((v << 2) | (v >> 4)); }

// 320 x 200 RGBA: source row y + 8 (start address 2560); pixel index x/5 + row,
// entry 63 on the frame (rows 8 and 207, columns 0 and 319); entry n shows
// R = n & 63, G = (n >> 2) & 63, B = 63 - (n & 63).
static inline void vga_expect_mode13_frame(uint8_t* rgba)
{
    for (uint32_t y = 0; y < 200; y++)
        for (uint32_t x = 0; x < 320; x++) {
            const uint32_t row = y + 8;
            const uint32_t n = (row == 8 || row == 207 || x == 0 || x == 319) ? 63u : ((x / 5 + row) & 0xFFu);
            uint8_t* p = rgba + (y * 320 + x) * 4;
            p[0] = vga_expect_expand(n & 63);
            p[1] = vga_expect_expand((n >> 2) & 63);
            p[2] = vga_expect_expand(63 - (n & 63));
            p[3] = 255;
        }
}
