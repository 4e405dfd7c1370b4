// Minimal PNG writer for test artefacts: 8-bit RGBA, stored (uncompressed)
// deflate blocks, so it needs no library.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

// Bitwise CRC-32 with the reflected polynomial PNG uses. The mask 0u - (crc & 1) is all ones only
// when the low bit is set, so the XOR is applied without a branch. The crc argument lets one sum
// continue over several buffers.
static inline uint32_t png_crc32(const uint8_t* p, size_t n, uint32_t crc = 0)
{
    crc = ~crc;
    for (size_t i = 0; i < n; i++) {
        crc ^= p[i];
        for (int k = 0; k < 8; k++) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

static inline void png_put32(std::vector<uint8_t>& v, uint32_t x)
{
    // PNG stores integers big-endian.
    for (int s = 24; s >= 0; s -= 8) v.push_back((uint8_t)(x >> s));
}

static inline void png_chunk(std::vector<uint8_t>& out, const char* type, const std::vector<uint8_t>& data)
{
    png_put32(out, (uint32_t)data.size());
    // The CRC covers the type and the data, not the length.
    std::vector<uint8_t> td(type, type + 4);
    td.insert(td.end(), data.begin(), data.end());
    out.insert(out.end(), td.begin(), td.end());
    png_put32(out, png_crc32(td.data(), td.size()));
}

// Writes w x h RGBA pixels; returns 1 on success.
static inline int png_write_rgba(const char* path, const uint8_t* rgba, uint32_t w, uint32_t h)
{
    std::vector<uint8_t> raw;
    for (uint32_t y = 0; y < h; y++) {
        // Each row starts with filter byte 0.
        raw.push_back(0);  // filter: none
        raw.insert(raw.end(), rgba + (size_t)y * w * 4, rgba + (size_t)(y + 1) * w * 4);
    }
    // The zlib header 0x78 0x01 means deflate with a 32 KiB window; 0x7801 is 31 × 991, which the
    // header check needs.
    std::vector<uint8_t> z = {0x78, 0x01};
    size_t pos = 0;
    // A stored block holds at most 65535 bytes. For 300×200 pixels, raw is 240200 bytes: three
    // blocks of 65535, then a final block of 43595 with BFINAL set. The do-while still writes one
    // final block when raw is empty.
    do {
        size_t n = raw.size() - pos;
        if (n > 65535) n = 65535;
        z.push_back(pos + n == raw.size() ? 1 : 0);
        z.push_back((uint8_t)n);
        z.push_back((uint8_t)(n >> 8));
        z.push_back((uint8_t)~n);
        z.push_back((uint8_t)(~n >> 8));
        z.insert(z.end(), raw.begin() + (long)pos, raw.begin() + (long)(pos + n));
        pos += n;
    } while (pos < raw.size());
    // Adler-32 of the uncompressed bytes closes the zlib stream, with b in the high half.
    uint32_t a = 1, b = 0;
    for (uint8_t c : raw) {
        a = (a + c) % 65521;
        b = (b + a) % 65521;
    }
    png_put32(z, (b << 16) | a);

    std::vector<uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<uint8_t> ihdr;
    png_put32(ihdr, w);
    png_put32(ihdr, h);
    // Bit depth 8, colour type 6 (RGBA), then compression, filter and interlace all 0.
    ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});
    png_chunk(out, "IHDR", ihdr);
    png_chunk(out, "IDAT", z);
    png_chunk(out, "IEND", {});
    FILE* f = fopen(path, "wb");
    if (!f) return 0;
    const size_t wrote = fwrite(out.data(), 1, out.size(), f);
    // It succeeds only if every byte was written and the close also succeeded.
    return fclose(f) == 0 && wrote == out.size();
}
