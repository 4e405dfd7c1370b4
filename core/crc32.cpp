// CRC-32 with eight lookup tables: reflected polynomial 0xEDB88320, initial value and final complement 0xFFFFFFFF.
//
// Table 0 is the classic byte table; table k is table k-1 advanced over one
// more zero byte, which lets the loop take eight bytes per step.
#include "core/crc32.h"

static struct {
    uint32_t table[8][256] = {};
    int ready = 0;
} g_crc;

static void crc_build_tables(void)
{
    for (uint32_t n = 0; n < 256; n++) {
        uint32_t c = n;
        for (int k = 0; k < 8; k++) c = (c & 1u) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        g_crc.table[0][n] = c;
    }
    for (uint32_t n = 0; n < 256; n++) {
        uint32_t c = g_crc.table[0][n];
        for (int t = 1; t < 8; t++) {
            c = g_crc.table[0][c & 0xFFu] ^ (c >> 8);
            g_crc.table[t][n] = c;
        }
    }
    g_crc.ready = 1;
}

uint32_t crc32_update(uint32_t crc, const void* data, size_t n)
{
    if (!g_crc.ready) crc_build_tables();
    const uint8_t* p = (const uint8_t*)data;
    uint32_t c = ~crc;
    if (!p) return crc;
    while (n >= 8) {
        const uint32_t lo = c ^ ((uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24);
        const uint32_t hi = (uint32_t)p[4] | (uint32_t)p[5] << 8 | (uint32_t)p[6] << 16 | (uint32_t)p[7] << 24;
        c = g_crc.table[7][lo & 0xFFu] ^ g_crc.table[6][(lo >> 8) & 0xFFu] ^ g_crc.table[5][(lo >> 16) & 0xFFu] ^
            g_crc.table[4][lo >> 24] ^ g_crc.table[3][hi & 0xFFu] ^ g_crc.table[2][(hi >> 8) & 0xFFu] ^
            g_crc.table[1][(hi >> 16) & 0xFFu] ^ g_crc.table[0][hi >> 24];
        p += 8;
        n -= 8;
    }
    while (n--) c = g_crc.table[0][(c ^ *p++) & 0xFFu] ^ (c >> 8);
    return ~c;
}
