// 24-bit bottom-up BMP files: the header and row layout shared by screenshots and save-slot pictures.
#pragma once

#include <cstdint>

// The 54-byte file and info header of a w x h picture (image size field left
// 0), and the bytes of one row padded to 4.
enum { BMP_HEADER_BYTES = 54 };
void bmp_header24(uint8_t hdr[BMP_HEADER_BYTES], int w, int h);
inline uint32_t bmp_row_bytes(int w) { return ((uint32_t)w * 3u + 3u) & ~3u; }
