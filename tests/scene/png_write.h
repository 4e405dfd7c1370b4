// Minimal PNG writer for test artefacts: 8-bit RGBA, stored (uncompressed)
// deflate blocks, so it needs no library.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

// Computes the CRC-32 that PNG chunks use, one bit at a time with no table. 0u - (crc & 1) is all
// ones or zero, so the polynomial is folded in only when the low bit is set. The caller applies
// the final inversion.
static inline uint32_t png_crc(const uint8_t* p, size_t n, uint32_t crc = 0xFFFFFFFFu)
{
    for (size_t i = 0; i < n; i++) {
        crc ^= p[i];
        for (int k = 0; k < 8; k++) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return crc;
}

// Appends x most significant byte first, the byte order PNG uses for lengths, dimensions and CRCs.
static inline void png_be32(std::vector<uint8_t>* v, uint32_t x)
{
    v->push_back((uint8_t)(x >> 24));
    v->push_back((uint8_t)(x >> 16));
    v->push_back((uint8_t)(x >> 8));
    v->push_back((uint8_t)x);
}

static inline void png_chunk(std::vector<uint8_t>* out, const char* type, const std::vector<uint8_t>& data)
{
    // The length counts only the data. The CRC covers the four type bytes plus the data, so both
    // are gathered in body first.
    png_be32(out, (uint32_t)data.size());
    std::vector<uint8_t> body(type, type + 4);
    body.insert(body.end(), data.begin(), data.end());
    out->insert(out->end(), body.begin(), body.end());
    png_be32(out, png_crc(body.data(), body.size()) ^ 0xFFFFFFFFu);
}

// pixels: 0xAABBGGRR values (bytes R, G, B, A in memory), rows of w.
static inline int png_write_rgba(const char* path, const uint32_t* pixels, int w, int h)
{
    std::vector<uint8_t> raw;
    for (int y = 0; y < h; y++) {
        // Each scanline starts with filter type 0, so the rows are stored as raw bytes.
        raw.push_back(0);
        for (int x = 0; x < w; x++) {
            const uint32_t p = pixels[(size_t)y * w + x];
            raw.push_back((uint8_t)p);
            raw.push_back((uint8_t)(p >> 8));
            raw.push_back((uint8_t)(p >> 16));
            // Alpha is always written as 0xFF, so the top byte of each input pixel never reaches
            // the file.
            raw.push_back(0xFF);
        }
    }
    // A zlib header followed by stored deflate blocks of at most 65535 bytes, each with a
    // final-block flag, a little-endian length and its ones' complement. An empty image still gets
    // one final block of length zero.
    std::vector<uint8_t> z = {0x78, 0x01};
    size_t pos = 0;
    do {
        const size_t n = raw.size() - pos > 65535 ? 65535 : raw.size() - pos;
        z.push_back(pos + n == raw.size() ? 1 : 0);
        z.push_back((uint8_t)n);
        z.push_back((uint8_t)(n >> 8));
        z.push_back((uint8_t)~n);
        z.push_back((uint8_t)(~n >> 8));
        z.insert(z.end(), raw.begin() + (long)pos, raw.begin() + (long)(pos + n));
        pos += n;
    } while (pos < raw.size());
    // Adler-32 of the uncompressed bytes, stored big-endian after the last block.
    uint32_t a = 1, b = 0;
    for (uint8_t c : raw) {
        a = (a + c) % 65521;
        b = (b + a) % 65521;
    }
    png_be32(&z, (b << 16) | a);
    std::vector<uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<uint8_t> ihdr;
    png_be32(&ihdr, (uint32_t)w);
    png_be32(&ihdr, (uint32_t)h);
    // Bit depth 8 and colour type 6 (RGBA), then compression, filter and interlace all 0.
    ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});
    png_chunk(&out, "IHDR", ihdr);
    png_chunk(&out, "IDAT", z);
    png_chunk(&out, "IEND", {});
    FILE* f = fopen(path, "wb");
    if (!f) return 0;
    // Returns 1 only if every byte was written and fclose succeeded, and 0 if the file could not
    // be opened.
    const int ok = fwrite(out.data(), 1, out.size(), f) == out.size();
    return fclose(f) == 0 && ok;
}
