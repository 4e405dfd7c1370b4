// Save-slot pictures: the presented frame reduced, written and read back as small BMP files.
#include "session/thumbnail.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"
#include "core/bmp.h"
#include "session/session.h"

// The pixel rows start right after the BMP header written by bmp_header24; 40 is the info-header
// length that thumb_decode_bmp requires at offset 14.
enum : uint32_t { BMP_INFO_HEADER = 40, BMP_DATA_OFFSET = BMP_HEADER_BYTES };

// Width is capped at THUMB_MAX_W and the height follows the aspect ratio, rounded: for example a
// 320×200 frame with tw 160 gives th = (200·160 + 160) / 320 = 100. The height is then clamped to
// 1..THUMB_MAX_H, which can squash very tall frames.
int thumb_reduce(const uint8_t* rgba, int w, int h, int stride, uint8_t* out, int* out_w, int* out_h)
{
    // stride is counted in pixels, not bytes, and must cover a whole row.
    if (!rgba || !out || w <= 0 || h <= 0 || stride < w) return 0;
    const int tw = w < THUMB_MAX_W ? w : THUMB_MAX_W;
    int th = (int)(((int64_t)h * tw + w / 2) / w);
    if (th < 1) th = 1;
    if (th > THUMB_MAX_H) th = THUMB_MAX_H;
    // Each output pixel averages the source area it covers; edges shared
    // between two output pixels count for both by the covered fraction
    // (fixed point, 1/256 of a source pixel).
    for (int ty = 0; ty < th; ty++) {
        // The source span of output row ty, in 1/256 source rows: with h 200 and th 100, row 0
        // spans 0..512, source rows 0 and 1.
        const int64_t y0 = (int64_t)ty * h * 256 / th, y1 = (int64_t)(ty + 1) * h * 256 / th;
        for (int tx = 0; tx < tw; tx++) {
            const int64_t x0 = (int64_t)tx * w * 256 / tw, x1 = (int64_t)(tx + 1) * w * 256 / tw;
            uint64_t sum[4] = {0, 0, 0, 0};
            uint64_t area = 0;
            // Source rows run from the one holding y0 to the one holding y1 rounded up; sy < h
            // keeps the last row inside the frame.
            for (int64_t sy = y0 >> 8; sy < (y1 + 255) >> 8 && sy < h; sy++) {
                // The overlap of source row sy with the span: with h 3 and th 2, output row 0
                // spans 0..384, so source row 1 gets min(512, 384) − max(256, 0) = 128, half a
                // row's weight.
                const int64_t cy = (sy * 256 + 256 < y1 ? sy * 256 + 256 : y1) - (sy * 256 > y0 ? sy * 256 : y0);
                for (int64_t sx = x0 >> 8; sx < (x1 + 255) >> 8 && sx < w; sx++) {
                    const int64_t cx = (sx * 256 + 256 < x1 ? sx * 256 + 256 : x1) - (sx * 256 > x0 ? sx * 256 : x0);
                    // A whole source pixel weighs 256·256.
                    const uint64_t a = (uint64_t)(cx * cy);
                    const uint8_t* p = rgba + ((size_t)sy * stride + (size_t)sx) * 4;
                    for (int c = 0; c < 4; c++) sum[c] += a * p[c];
                    area += a;
                }
            }
            uint8_t* o = out + ((size_t)ty * tw + tx) * 4;
            // A rounded weighted average per channel.
            for (int c = 0; c < 4; c++) o[c] = area ? (uint8_t)((sum[c] + area / 2) / area) : 0;
            // Alpha is forced opaque, whatever the source held.
            o[3] = 255;
        }
    }
    *out_w = tw;
    *out_h = th;
    return 1;
}

int thumb_slot_path(int slot, char* out, size_t size)
{
    // Only slots 1..5 have pictures; slot 0 gets none. A path that would not fit in out also
    // returns 0.
    if (!out || size == 0 || slot < 1 || slot > 5) return 0;
    const int n = snprintf(out, size, "saves/slot_%d.bmp", slot);
    return n > 0 && (size_t)n < size;
}

static void put32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; i++) p[i] = (uint8_t)(v >> (8 * i));
}

static uint32_t get16(const uint8_t* p) { return (uint32_t)(p[0] | (p[1] << 8)); }

static uint32_t get32(const uint8_t* p)
{
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

// Writes an uncompressed 24-bit bottom-up BMP. calloc leaves the row padding zero.
int thumb_write_bmp(const char* path, const uint8_t* rgba, int w, int h)
{
    if (!path || !rgba || w < 1 || w > THUMB_MAX_W || h < 1 || h > THUMB_MAX_H) return 0;
    const uint32_t stride = bmp_row_bytes(w);
    const uint32_t size = BMP_DATA_OFFSET + stride * (uint32_t)h;
    uint8_t* file = (uint8_t*)calloc(size, 1);
    if (!file) return 0;
    bmp_header24(file, w, h);
    // Offset 34 holds the length of the pixel data.
    put32(file + 34, stride * (uint32_t)h);
    for (int y = 0; y < h; y++) {
        // BMP rows are stored bottom-up, so the top row of rgba goes last. Each pixel is stored in
        // B, G, R order.
        uint8_t* row = file + BMP_DATA_OFFSET + (size_t)(h - 1 - y) * stride;
        for (int x = 0; x < w; x++) {
            const uint8_t* p = rgba + ((size_t)y * w + x) * 4;
            row[3 * x] = p[2];
            row[3 * x + 1] = p[1];
            row[3 * x + 2] = p[0];
        }
    }
    // The picture is written under path.tmp, then moved over path, so a failed write never
    // replaces the old picture. The leftover temporary is removed.
    char tmp[512];
    const int n = snprintf(tmp, sizeof tmp, "%s.tmp", path);
    int ok = n > 0 && n < (int)sizeof tmp;
    FILE* f = ok ? plat_fopen(tmp, "wb") : nullptr;
    if (f) {
        ok = fwrite(file, 1, size, f) == size;
        // Flushing and closing still happen after a failed write; ok collects every failure.
        ok = plat_flush_file(f) && ok;
        ok = fclose(f) == 0 && ok;
        if (ok) ok = plat_replace_file(tmp, path);
        if (!ok) plat_remove(tmp);
    } else {
        ok = 0;
    }
    free(file);
    return ok;
}

// Accepts only the layout thumb_write_bmp produces: size field equal to the data length, the fixed
// data offset, a 40-byte info header, one plane, 24 bits, no compression, and no trailing bytes.
// out needs width·height·4 bytes.
int thumb_decode_bmp(const uint8_t* data, size_t size, uint8_t* out, int* w, int* h)
{
    if (!data || !out || size < BMP_DATA_OFFSET || data[0] != 'B' || data[1] != 'M') return 0;
    const uint32_t width = get32(data + 18);
    const uint32_t height = get32(data + 22);
    if (get32(data + 2) != size || get32(data + 10) != BMP_DATA_OFFSET || get32(data + 14) != BMP_INFO_HEADER)
        return 0;
    if (width < 1 || width > THUMB_MAX_W || height < 1 || height > THUMB_MAX_H) return 0;
    if (get16(data + 26) != 1 || get16(data + 28) != 24 || get32(data + 30) != 0) return 0;
    const uint32_t stride = bmp_row_bytes((int)width);
    if (size != BMP_DATA_OFFSET + (size_t)stride * height) return 0;
    for (uint32_t y = 0; y < height; y++) {
        const uint8_t* row = data + BMP_DATA_OFFSET + (size_t)(height - 1 - y) * stride;
        for (uint32_t x = 0; x < width; x++) {
            uint8_t* p = out + ((size_t)y * width + x) * 4;
            p[0] = row[3 * x + 2];
            p[1] = row[3 * x + 1];
            p[2] = row[3 * x];
            p[3] = 255;
        }
    }
    *w = (int)width;
    *h = (int)height;
    return 1;
}

int thumb_read_bmp(const char* path, uint8_t* out, int* w, int* h)
{
    // The largest picture's length, with each row padded to a multiple of 4 bytes.
    enum : size_t { MAX_FILE = BMP_DATA_OFFSET + ((THUMB_MAX_W * 3 + 3) & ~3) * THUMB_MAX_H };
    // A regular file of at most the largest picture's size: a FIFO or a
    // device in its place is never opened.
    size_t got = 0;
    uint8_t* data = path ? (uint8_t*)plat_read_file(path, MAX_FILE, &got, nullptr) : nullptr;
    const int ok = data && thumb_decode_bmp(data, got, out, w, h);
    free(data);
    return ok;
}

int thumb_save_for_slot(int slot)
{
    char path[64];
    if (!thumb_slot_path(slot, path, sizeof path)) return 0;
    // Static, so one buffer serves every call.
    static uint8_t small[THUMB_MAX_W * THUMB_MAX_H * 4];
    int w = 0, h = 0;
    session_frame frame;
    // Without a presented frame no picture is written and 0 is returned.
    if (!session_get_host()->last_frame(&frame)) return 0;
    if (!thumb_reduce(frame.rgba, frame.w, frame.h, frame.stride, small, &w, &h)) return 0;
    return thumb_write_bmp(path, small, w, h);
}

void thumb_delete_for_slot(int slot)
{
    char path[64];
    // Slots outside 1..5 do nothing; a missing file is not reported.
    if (thumb_slot_path(slot, path, sizeof path)) plat_remove(path);
}
