// Compares a 24-bit BMP frame dump of the VGA guest with the picture it must
// show; writes the expected picture beside it as a BMP for inspection.
//   dos_vga_bmp_check <dump.bmp> <expected-out.bmp>   exit 0 when equal
#include <cstdio>
#include <cstring>
#include <vector>

#include "tests/dos/vga_expect.h"

// Assembles a little-endian 32-bit value; the top byte is widened first so shifting it by 24 does
// not go through a signed int.
static uint32_t le32(const uint8_t* p) { return (uint32_t)(p[0] | (p[1] << 8) | (p[2] << 16) | ((uint32_t)p[3] << 24)); }

// Writes RGBA rows as a bottom-up 24-bit BMP and drops alpha; returns 0 if the file cannot be
// opened, else whether fclose succeeded. Rows get no padding, so w * 3 must be a multiple of 4, as
// 320 * 3 = 960 is.
static int write_bmp(const char* path, const std::vector<uint8_t>& rgba, uint32_t w, uint32_t h)
{
    const uint32_t row = w * 3, size = 54 + row * h;
    uint8_t hdr[54] = {'B', 'M'};
    auto put32 = [&](int at, uint32_t v) { for (int i = 0; i < 4; i++) hdr[at + i] = (uint8_t)(v >> (8 * i)); };
    // Header fields: file size, pixel offset 54, 40-byte info header, width, height, one plane, 24
    // bits, image size.
    put32(2, size);
    put32(10, 54);
    put32(14, 40);
    put32(18, w);
    put32(22, h);
    hdr[26] = 1;
    hdr[28] = 24;
    put32(34, row * h);
    FILE* f = fopen(path, "wb");
    if (!f) return 0;
    fwrite(hdr, 1, 54, f);
    // Unsigned countdown: y runs from h - 1 down to 0, so the picture's last row is written first.
    for (uint32_t y = h; y-- > 0;)
        for (uint32_t x = 0; x < w; x++) {
            const uint8_t* p = &rgba[(y * w + x) * 4];
            const uint8_t bgr[3] = {p[2], p[1], p[0]};
            fwrite(bgr, 1, 3, f);
        }
    return fclose(f) == 0;
}

int main(int argc, char** argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: %s <dump.bmp> <expected-out.bmp>\n", argv[0]);
        return 2;
    }
    std::vector<uint8_t> want(320 * 200 * 4);
    vga_expect_mode13_frame(want.data());
    // The expected picture is written before the dump is opened, so it exists for inspection
    // whatever the outcome.
    write_bmp(argv[2], want, 320, 200);

    FILE* f = fopen(argv[1], "rb");
    if (!f) {
        fprintf(stderr, "cannot open %s\n", argv[1]);
        return 1;
    }
    std::vector<uint8_t> bmp;
    uint8_t buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) bmp.insert(bmp.end(), buf, buf + n);
    fclose(f);
    if (bmp.size() < 54 || bmp[0] != 'B' || bmp[1] != 'M') {
        fprintf(stderr, "not a BMP file\n");
        return 1;
    }
    const uint32_t offset = le32(&bmp[10]), w = le32(&bmp[18]), h = le32(&bmp[22]);
    const uint32_t bpp = (uint32_t)(bmp[28] | (bmp[29] << 8));
    if (w != 320 || h != 200 || bpp != 24) {
        fprintf(stderr, "frame is %ux%u at %u bits, expected 320x200 at 24\n", w, h, bpp);
        return 1;
    }
    // Reader rows are padded to 4 bytes; the length check after it keeps every pixel read inside
    // the buffer.
    const uint32_t row = (w * 3 + 3) & ~3u;
    if (bmp.size() < (size_t)offset + (size_t)row * h) {
        fprintf(stderr, "BMP file is short\n");
        return 1;
    }
    uint32_t bad = 0;
    for (uint32_t y = 0; y < h; y++)
        for (uint32_t x = 0; x < w; x++) {
            const uint8_t* b = &bmp[offset + (h - 1 - y) * row + x * 3];  // bottom-up, B G R
            const uint8_t* e = &want[(y * w + x) * 4];
            if (b[2] != e[0] || b[1] != e[1] || b[0] != e[2]) {
                // Every difference is counted, but only the first five are printed.
                if (bad < 5) fprintf(stderr, "pixel (%u,%u): %02X%02X%02X, expected %02X%02X%02X\n", x, y, b[2], b[1], b[0], e[0], e[1], e[2]);
                bad++;
            }
        }
    if (bad) {
        fprintf(stderr, "%u pixels differ\n", bad);
        return 1;
    }
    printf("frame matches\n");
    return 0;
}
