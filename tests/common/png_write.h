// PNG writer for test artefacts (frames, plots) that people open to look at:
// 8-bit RGB, stored (uncompressed) deflate blocks, so it needs no library.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

static inline uint32_t png_crc32(const uint8_t* p, size_t n)
{
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; i++) {
        crc ^= p[i];
        for (int k = 0; k < 8; k++) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

static inline void png_put_be32(std::vector<uint8_t>* v, uint32_t x)
{
    for (int s = 24; s >= 0; s -= 8) v->push_back((uint8_t)(x >> s));
}

static inline void png_put_chunk(std::vector<uint8_t>* out, const char* type, const std::vector<uint8_t>& data)
{
    png_put_be32(out, (uint32_t)data.size());
    const size_t start = out->size();
    out->insert(out->end(), type, type + 4);
    out->insert(out->end(), data.begin(), data.end());
    png_put_be32(out, png_crc32(out->data() + start, out->size() - start));
}

// Packed rows of w RGB pixels; returns 1 when the whole file was written.
static inline int png_write_rgb(const char* path, const uint8_t* rgb, int w, int h)
{
    std::vector<uint8_t> raw;
    raw.reserve((size_t)h * ((size_t)w * 3 + 1));
    for (int y = 0; y < h; y++) {
        raw.push_back(0);  // filter: none
        raw.insert(raw.end(), rgb + (size_t)y * w * 3, rgb + (size_t)(y + 1) * w * 3);
    }
    std::vector<uint8_t> z = {0x78, 0x01};  // zlib header; stored blocks follow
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
    uint32_t a = 1, b = 0;
    for (uint8_t c : raw) {
        a = (a + c) % 65521u;
        b = (b + a) % 65521u;
    }
    png_put_be32(&z, (b << 16) | a);

    std::vector<uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<uint8_t> ihdr;
    png_put_be32(&ihdr, (uint32_t)w);
    png_put_be32(&ihdr, (uint32_t)h);
    ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0});  // 8-bit RGB
    png_put_chunk(&out, "IHDR", ihdr);
    png_put_chunk(&out, "IDAT", z);
    png_put_chunk(&out, "IEND", {});
    FILE* f = fopen(path, "wb");
    if (!f) return 0;
    const size_t wrote = fwrite(out.data(), 1, out.size(), f);
    return (fclose(f) == 0) && wrote == out.size();
}

// Pixels as bytes R, G, B, A (alpha is dropped), rows stride_px pixels apart
// (0: w), optionally stored bottom-up.
static inline int png_write_rgba(const char* path, const uint8_t* rgba, int w, int h, int stride_px = 0,
                                 int bottom_up = 0)
{
    if (stride_px == 0) stride_px = w;
    std::vector<uint8_t> rgb;
    rgb.reserve((size_t)w * h * 3);
    for (int y = 0; y < h; y++) {
        const uint8_t* row = rgba + (size_t)(bottom_up ? h - 1 - y : y) * stride_px * 4;
        for (int x = 0; x < w; x++) rgb.insert(rgb.end(), row + x * 4, row + x * 4 + 3);
    }
    return png_write_rgb(path, rgb.data(), w, h);
}

// 32-bit pixels holding bytes R, G, B, A in memory order.
static inline int png_write_rgba(const char* path, const uint32_t* pixels, int w, int h)
{
    return png_write_rgba(path, (const uint8_t*)pixels, w, h);
}
