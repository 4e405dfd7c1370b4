// The BMP header writer.
#include "core/bmp.h"

#include <cstring>

static void put_le16(uint8_t* p, uint32_t v)
{
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
}

static void put_le32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; i++) p[i] = (uint8_t)(v >> (8 * i));
}

void bmp_header24(uint8_t hdr[BMP_HEADER_BYTES], int w, int h)
{
    memset(hdr, 0, BMP_HEADER_BYTES);
    hdr[0] = 'B';
    hdr[1] = 'M';
    // File size is the header plus padded rows: a 3 x 2 picture has 9-byte rows padded to 12, so
    // 54 + 24 = 78.
    put_le32(hdr + 2, BMP_HEADER_BYTES + bmp_row_bytes(w) * (uint32_t)h);
    put_le32(hdr + 10, BMP_HEADER_BYTES);
    // 40 is the info header's own size, right after the 14-byte file header.
    put_le32(hdr + 14, 40);
    put_le32(hdr + 18, (uint32_t)w);
    // A positive height marks the rows as stored bottom-up.
    put_le32(hdr + 22, (uint32_t)h);
    put_le16(hdr + 26, 1);
    put_le16(hdr + 28, 24);
}
