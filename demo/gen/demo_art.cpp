// Demo game content, drawn procedurally.  Everything here is ours: simple
// shapes, dithers and tunes described in code.
#include "demo/gen/demo_art.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>

namespace {

// ---- palette ------------------------------------------------------------------------

void set_rgb(demo_content* c, int i, double r, double g, double b)
{
    auto q = [](double v) { return (uint8_t)std::lround(std::fmin(63.0, std::fmax(0.0, v * 63.0))); };
    c->palette[i][0] = q(r);
    c->palette[i][1] = q(g);
    c->palette[i][2] = q(b);
}

// A 15-colour sprite group at base+1..base+15: 1 outline, 2..8 main shades dark
// to light, 9..12 accent shades, 13 white, 14 near black, 15 highlight.
void set_group(demo_content* c, int base, double mr, double mg, double mb, double ar, double ag, double ab)
{
    set_rgb(c, base + 1, mr * 0.2, mg * 0.2, mb * 0.2);
    for (int k = 0; k < 7; k++) {
        double s = 0.35 + k * 0.11;
        set_rgb(c, base + 2 + k, mr * s, mg * s, mb * s);
    }
    for (int k = 0; k < 4; k++) {
        double s = 0.5 + k * 0.16;
        set_rgb(c, base + 9 + k, ar * s, ag * s, ab * s);
    }
    set_rgb(c, base + 13, 1, 1, 1);
    set_rgb(c, base + 14, 0.05, 0.05, 0.08);
    set_rgb(c, base + 15, 1, 1, 0.8);
}

void build_palette(demo_content* c)
{
    std::memset(c->palette, 0, sizeof c->palette);
    // 1..15: interface colours
    const double ui[15][3] = {{0.12, 0.12, 0.16}, {0.3, 0.3, 0.36}, {0.5, 0.5, 0.56}, {0.75, 0.75, 0.8},
                              {0.1, 0.15, 0.45}, {0.2, 0.3, 0.7}, {0.8, 0.15, 0.15}, {0.2, 0.75, 0.25},
                              {0.95, 0.8, 0.2}, {0.95, 0.5, 0.1}, {0.6, 0.2, 0.7}, {0.3, 0.8, 0.9},
                              {1.0, 0.95, 0.6}, {0.9, 0.9, 0.95}, {0.05, 0.08, 0.25}};
    for (int i = 0; i < 15; i++) set_rgb(c, 1 + i, ui[i][0], ui[i][1], ui[i][2]);
    // 16..47: sky bands, deep blue at the top to pale orange at the horizon
    for (int i = 0; i < 32; i++) {
        double t = i / 31.0;
        set_rgb(c, 16 + i, 0.08 + 0.9 * t * t, 0.15 + 0.55 * t, 0.45 + 0.2 * t);
    }
    // 48..79: ground tiles: 48..55 greens, 56..63 browns, 64..71 greys, 72..79 brick reds
    for (int i = 0; i < 8; i++) {
        double s = 0.3 + i * 0.1;
        set_rgb(c, 48 + i, 0.15 * s, 0.8 * s, 0.2 * s);
        set_rgb(c, 56 + i, 0.6 * s, 0.38 * s, 0.18 * s);
        set_rgb(c, 64 + i, 0.6 * s, 0.6 * s, 0.65 * s);
        set_rgb(c, 72 + i, 0.85 * s, 0.3 * s, 0.2 * s);
    }
    // 80..111: background: 80..95 sky gradient, 96..103 far hills, 104..111 near hills
    for (int i = 0; i < 16; i++) {
        double t = i / 15.0;
        set_rgb(c, 80 + i, 0.35 + 0.45 * t, 0.6 + 0.3 * t, 0.95);
    }
    for (int i = 0; i < 8; i++) {
        double s = 0.45 + i * 0.07;
        set_rgb(c, 96 + i, 0.3 * s, 0.5 * s, 0.65 * s);
        set_rgb(c, 104 + i, 0.25 * s, 0.6 * s, 0.35 * s);
    }
    // 112..127: the hero
    const double hero[16][3] = {{0, 0, 0}, {0.08, 0.06, 0.1}, {0.98, 0.78, 0.6}, {0.4, 0.22, 0.1},
                                {0.85, 0.2, 0.2}, {0.55, 0.1, 0.12}, {0.2, 0.3, 0.75}, {0.12, 0.16, 0.4},
                                {0.98, 0.85, 0.2}, {1, 1, 1}, {0.6, 0.6, 0.6}, {0.3, 0.85, 0.9},
                                {0.7, 0.5, 0.4}, {0.95, 0.6, 0.2}, {0.2, 0.6, 0.3}, {0.5, 0.4, 0.9}};
    for (int i = 1; i < 16; i++) set_rgb(c, 112 + i, hero[i][0], hero[i][1], hero[i][2]);
    set_group(c, 128, 0.3, 0.85, 0.3, 0.95, 0.9, 0.3);    // walker
    set_group(c, 144, 0.6, 0.3, 0.85, 0.95, 0.5, 0.6);    // flyer, birds
    set_group(c, 160, 0.9, 0.3, 0.25, 0.95, 0.85, 0.3);   // red walker
    set_group(c, 176, 1.0, 0.7, 0.2, 1.0, 1.0, 0.6);      // fire, bullets, gems
    set_group(c, 192, 0.3, 0.7, 1.0, 1.0, 0.4, 0.5);      // kite
    set_group(c, 208, 0.85, 0.88, 0.95, 0.7, 0.8, 1.0);   // clouds
    // 224..254: title and logo gradient, gold to red
    for (int i = 0; i < 31; i++) {
        double t = i / 30.0;
        set_rgb(c, 224 + i, 1.0, 0.9 - 0.6 * t, 0.3 - 0.2 * t);
    }
    set_rgb(c, 255, 1, 1, 1);
}

// ---- drawing helpers ---------------------------------------------------------------

demo_image blank(int w, int h, uint8_t format)
{
    demo_image im;
    im.w = w;
    im.h = h;
    im.format = format;
    im.px.assign((size_t)w * h, 0);
    return im;
}

void put(demo_image* im, int x, int y, uint8_t v)
{
    if (x >= 0 && y >= 0 && x < im->w && y < im->h) im->px[(size_t)y * im->w + x] = v;
}

void rect(demo_image* im, int x0, int y0, int x1, int y1, uint8_t v)
{
    for (int y = y0; y <= y1; y++)
        for (int x = x0; x <= x1; x++) put(im, x, y, v);
}

void ellipse(demo_image* im, double cx, double cy, double rx, double ry, uint8_t v)
{
    for (int y = 0; y < im->h; y++)
        for (int x = 0; x < im->w; x++) {
            double dx = (x + 0.5 - cx) / rx, dy = (y + 0.5 - cy) / ry;
            if (dx * dx + dy * dy <= 1.0) put(im, x, y, v);
        }
}

// Outlines every filled area with colour v (pixels next to a filled pixel).
void outline(demo_image* im, uint8_t v)
{
    std::vector<uint8_t> src = im->px;
    for (int y = 0; y < im->h; y++)
        for (int x = 0; x < im->w; x++) {
            if (src[(size_t)y * im->w + x]) continue;
            bool near = false;
            for (int d = 0; d < 4 && !near; d++) {
                int nx = x + (d == 0) - (d == 1), ny = y + (d == 2) - (d == 3);
                if (nx >= 0 && ny >= 0 && nx < im->w && ny < im->h && src[(size_t)ny * im->w + nx]) near = true;
            }
            if (near) im->px[(size_t)y * im->w + x] = v;
        }
}

// ---- the hero (run-length format, absolute colours 113..127) --------------------------

demo_image hero_frame(int pose)
{
    demo_image im = blank(24, 32, 9);
    // pose: 0 stand, 1..4 run, 5 jump, 6 hurt, 7 fire, 8 fly
    double lean = (pose >= 1 && pose <= 4) ? 1.0 : 0.0;
    // legs
    int lx[2] = {9, 13}, ly = 24;
    int swing = 0;
    if (pose >= 1 && pose <= 4) swing = (pose == 1 || pose == 3) ? 0 : (pose == 2 ? 3 : -3);
    if (pose == 5 || pose == 8) {
        rect(&im, 8, 22, 11, 27, 118);
        rect(&im, 13, 21, 16, 25, 118);
        rect(&im, 7, 27, 11, 28, 119);
        rect(&im, 13, 25, 17, 26, 119);
    } else {
        rect(&im, lx[0] - swing / 2, ly, lx[0] + 2 - swing / 2, 29, 118);
        rect(&im, lx[1] + swing / 2, ly, lx[1] + 2 + swing / 2, 29, 117);
        rect(&im, lx[0] - 1 - swing / 2, 30, lx[0] + 3 - swing / 2, 31, 119);
        rect(&im, lx[1] - 1 + swing / 2, 30, lx[1] + 4 + swing / 2, 31, 119);
    }
    // body
    rect(&im, 8 + (int)lean, 13, 16 + (int)lean, 24, 116);
    rect(&im, 9 + (int)lean, 14, 15 + (int)lean, 22, 117);
    // scarf
    rect(&im, 7, 12, 17, 13, 120);
    if (pose != 6) rect(&im, 3, 13 + (pose % 2), 7, 14 + (pose % 2), 120);
    // arm
    if (pose == 7) rect(&im, 15, 15, 23, 17, 114);
    else if (pose == 5 || pose == 8) rect(&im, 15, 10, 17, 15, 114);
    else rect(&im, 13 + (int)lean, 15, 15 + (int)lean, 21, 114);
    // head
    ellipse(&im, 12.5 + lean, 7.5, 5.5, 5.5, 114);
    rect(&im, 8 + (int)lean, 2, 17 + (int)lean, 4, 115);
    put(&im, 15 + (int)lean, 7, pose == 6 ? 126 : 113);
    put(&im, 16 + (int)lean, 7, 121);
    if (pose == 6) rect(&im, 13, 10, 15, 10, 113);
    outline(&im, 113);
    return im;
}

// ---- objects (four-bit rows, nibble semantics of set_group) ---------------------------

demo_image walker(int step)
{
    demo_image im = blank(16, 16, 12);
    ellipse(&im, 8, 7.5, 7, 6.5, 5);
    ellipse(&im, 7, 6, 5, 4, 7);
    ellipse(&im, 6, 4.5, 2, 1.5, 8);
    rect(&im, 9, 5, 10, 7, 13);
    rect(&im, 12, 5, 13, 7, 13);
    put(&im, 10, 6, 14);
    put(&im, 13, 6, 14);
    int a = step ? 1 : 0;
    rect(&im, 3 + a, 13, 6 + a, 15, 10);
    rect(&im, 10 - a, 13, 13 - a, 15, 10);
    outline(&im, 1);
    return im;
}

demo_image flyer(int step)
{
    demo_image im = blank(16, 12, 12);
    ellipse(&im, 8, 6, 3.5, 3.5, 6);
    put(&im, 9, 5, 13);
    put(&im, 10, 5, 14);
    if (step) {
        rect(&im, 0, 2, 4, 4, 4);
        rect(&im, 12, 2, 15, 4, 4);
    } else {
        rect(&im, 0, 6, 4, 8, 4);
        rect(&im, 12, 6, 15, 8, 4);
    }
    outline(&im, 1);
    return im;
}

demo_image bullet()
{
    demo_image im = blank(8, 4, 12);
    ellipse(&im, 4, 2, 4, 2, 9);
    ellipse(&im, 5, 2, 2, 1, 13);
    return im;
}

demo_image explosion(int k)
{
    demo_image im = blank(16, 16, 12);
    double r = 3 + k * 2.5;
    ellipse(&im, 8, 8, r, r, (uint8_t)(k == 2 ? 3 : 8));
    ellipse(&im, 8, 8, r * 0.7, r * 0.7, 11);
    ellipse(&im, 8, 8, r * 0.35, r * 0.35, 13);
    return im;
}

demo_image gem()
{
    demo_image im = blank(10, 10, 12);
    for (int y = 0; y < 10; y++)
        for (int x = 0; x < 10; x++)
            if (std::abs(x - 4.5) + std::abs(y - 4.5) <= 5) put(&im, x, y, (uint8_t)(x < 5 ? 7 : 4));
    put(&im, 3, 3, 13);
    outline(&im, 1);
    return im;
}

demo_image kite_body()
{
    demo_image im = blank(16, 16, 12);
    for (int y = 0; y < 16; y++)
        for (int x = 0; x < 16; x++) {
            double d = std::abs(x - 7.5) / 7.5 + std::abs(y - 7.5) / 7.5;
            if (d <= 1.0) put(&im, x, y, (uint8_t)((x < 8) == (y < 8) ? 7 : 10));
        }
    rect(&im, 7, 1, 8, 14, 1);
    rect(&im, 1, 7, 14, 8, 1);
    return im;
}

demo_image kite_tail()
{
    demo_image im = blank(8, 12, 12);
    for (int y = 0; y < 12; y++) put(&im, 3 + (y / 3) % 2, y, 2);
    rect(&im, 1, 3, 5, 4, 11);
    rect(&im, 2, 9, 6, 10, 12);
    return im;
}

demo_image bird(int step)
{
    demo_image im = blank(16, 8, 12);
    ellipse(&im, 8, 4.5, 3, 2, 5);
    if (step) {
        rect(&im, 1, 1, 6, 2, 3);
        rect(&im, 10, 1, 15, 2, 3);
    } else {
        rect(&im, 1, 5, 6, 6, 3);
        rect(&im, 10, 5, 15, 6, 3);
    }
    put(&im, 11, 4, 9);
    return im;
}

demo_image cloud()
{
    demo_image im = blank(32, 12, 12);
    ellipse(&im, 10, 7, 8, 5, 6);
    ellipse(&im, 19, 5, 8, 5, 7);
    ellipse(&im, 25, 8, 6, 4, 6);
    ellipse(&im, 17, 4, 5, 3, 13);
    return im;
}

// ---- foreground tiles -------------------------------------------------------------------

using tile = demo_content::tile;

tile new_tile(int16_t kind)
{
    tile t{};
    t.kind = kind;
    return t;
}

// Opaque tile whose flagged rows are two-colour patterns.
tile tile_grass()
{
    tile t = new_tile(0);
    for (int y = 0; y < 16; y++)
        for (int x = 0; x < 16; x++) {
            uint8_t v;
            if (y < 4) v = (uint8_t)(50 + ((x * 7 + y * 3) % 5));
            else v = (uint8_t)(((x + y) & 1) ? 58 : 60);
            t.px[y][x] = v;
        }
    for (int y = 4; y < 16; y++) {
        t.row_flags |= (uint16_t)(0x8000u >> y);
        t.px[y][0] = (uint8_t)(y & 1 ? 58 : 61);
        t.px[y][1] = (uint8_t)(y & 1 ? 61 : 58);
        for (int x = 2; x < 16; x++) t.px[y][x] = t.px[y][x & 1];
    }
    return t;
}

tile tile_dirt()
{
    tile t = new_tile(-1);
    t.row_flags = 0xFFFF;
    for (int y = 0; y < 16; y++) {
        uint8_t c0 = (uint8_t)(56 + (y % 3)), c1 = (uint8_t)(59 + (y % 2));
        for (int x = 0; x < 16; x++) t.px[y][x] = (x & 1) ? c1 : c0;
    }
    return t;
}

tile tile_brick()
{
    tile t = new_tile(0);
    for (int y = 0; y < 16; y++)
        for (int x = 0; x < 16; x++) {
            int off = (y / 4) % 2 ? 4 : 0;
            bool mortar = (y % 4 == 3) || ((x + off) % 8 == 7);
            t.px[y][x] = (uint8_t)(mortar ? 66 : 74 + ((x + y) % 3));
        }
    return t;
}

tile tile_block()
{
    tile t = new_tile(0);
    for (int y = 0; y < 16; y++)
        for (int x = 0; x < 16; x++) {
            bool edge = x == 0 || y == 0 || x == 15 || y == 15;
            t.px[y][x] = (uint8_t)(edge ? 65 : (x + y < 10 ? 70 : 68));
        }
    return t;
}

// Masked tile: solid top rows (row flag: all drawn), tapered supports (masks).
tile tile_platform()
{
    tile t = new_tile(1);
    for (int y = 0; y < 16; y++)
        for (int x = 0; x < 16; x++) {
            t.px[y][x] = 0;
            if (y < 4) t.px[y][x] = (uint8_t)(y == 0 ? 71 : 68 - (x & 1));
            else if (y < 10 && (x >= 2 + (y - 4) && x <= 13 - (y - 4))) t.px[y][x] = 66;
        }
    for (int y = 0; y < 4; y++) t.row_flags |= (uint16_t)(0x8000u >> y);
    return t;
}

tile tile_masked_shape(int which)
{
    tile t = new_tile(1);
    for (int y = 0; y < 16; y++)
        for (int x = 0; x < 16; x++) {
            uint8_t v = 0;
            double dx = x - 7.5, dy = y - 9.0;
            switch (which) {
            case 0:  // bush
                if (dx * dx / 64.0 + dy * dy / 49.0 <= 1.0) v = (uint8_t)(49 + ((x * 3 + y) % 4));
                if (y >= 14 && v == 0 && x > 2 && x < 13) v = 49;
                break;
            case 1:  // sign post, drawn mirrored on the right-facing side
                if (x >= 3 && x <= 4) v = 57;
                if (y >= 2 && y <= 7 && x >= 3 && x <= 14) v = (uint8_t)(y == 2 || y == 7 ? 56 : 62);
                if (y >= 3 && y <= 6 && x == 12) v = 2;
                break;
            case 2:  // spike pointing up; drawn mirrored vertically as a hanging one
                if (std::abs(dx) * 2.2 <= (15 - y)) v = (uint8_t)(x < 8 ? 67 : 70);
                break;
            default:  // flower
                if (x == 7 && y >= 8) v = 50;
                if (dx * dx + (y - 6) * (y - 6) <= 6) v = 9;
                if (dx * dx + (y - 6) * (y - 6) <= 1.5) v = 13;
                break;
            }
            t.px[y][x] = v;
        }
    // a full row drawn whole (row flag set) where every pixel is filled
    for (int y = 0; y < 16; y++) {
        bool full = true;
        for (int x = 0; x < 16; x++) full = full && t.px[y][x] != 0;
        if (full) t.row_flags |= (uint16_t)(0x8000u >> y);
    }
    return t;
}

void finish_masks(tile* t)
{
    for (int y = 0; y < 16; y++) {
        uint16_t m = 0;
        for (int x = 0; x < 16; x++)
            if (t->px[y][x]) m |= (uint16_t)(0x8000u >> x);
        t->mask[y] = m;
    }
}

// ---- sound effects: 8-bit unsigned samples at 1000000 / (256 - 0xA6) Hz -------------------

constexpr double kSfxRate = 1000000.0 / (256 - 0xA6);

std::vector<uint8_t> synth(double seconds, double (*f)(double t, uint32_t* rng))
{
    std::vector<uint8_t> s;
    uint32_t rng = 12345;
    int n = (int)(seconds * kSfxRate);
    for (int i = 0; i < n; i++) {
        double v = f(i / kSfxRate, &rng);
        int q = (int)std::lround(128 + 110 * std::fmax(-1.0, std::fmin(1.0, v)));
        s.push_back((uint8_t)q);
    }
    return s;
}

double noise(uint32_t* rng)
{
    *rng = *rng * 1664525u + 1013904223u;
    return ((*rng >> 9) & 0xFFFF) / 32768.0 - 1.0;
}

double sq(double phase) { return std::fmod(phase, 1.0) < 0.5 ? 1.0 : -1.0; }

// ---- music ------------------------------------------------------------------------------

// Note names to MIDI numbers: "C4" = 60; "-" holds, "." keys off.
int note_number(const std::string& s)
{
    static const int base[7] = {9, 11, 0, 2, 4, 5, 7};  // A B C D E F G
    int n = base[s[0] - 'A'];
    size_t i = 1;
    if (i < s.size() && s[i] == '#') { n++; i++; }
    int oct = s[i] - '0';
    return 12 * (oct + 1) + n;
}

struct track_src {
    int id;
    bool loop;
    int ticks_per_step;
    uint8_t instrument[5];
    const char* voices[5];  // space-separated steps per channel 1..5; nullptr = silent
};

std::vector<std::string> split(const char* s)
{
    std::vector<std::string> out;
    std::string cur;
    for (const char* p = s; *p; p++) {
        if (*p == ' ') {
            if (!cur.empty()) out.push_back(cur);
            cur.clear();
        } else {
            cur += *p;
        }
    }
    if (!cur.empty()) out.push_back(cur);
    return out;
}

const track_src kTracks[] = {
    // 0: title, loops
    {0, true, 9, {0, 1, 2, 2, 3},
     {"E5 - G5 - C6 - B5 A5 G5 - E5 - D5 - C5 - D5 - E5 - G5 - A5 - G5 - E5 - D5 - - - "
      "E5 - G5 - C6 - D6 C6 B5 - G5 - A5 - B5 - C6 - - - G5 - E5 - C5 - - - . - ",
      "C3 - C4 - G2 - G3 - A2 - A3 - E2 - E3 - F2 - F3 - C3 - C4 - G2 - G3 - G2 - G3 - "
      "C3 - C4 - G2 - G3 - A2 - A3 - E2 - E3 - F2 - F3 - G2 - G3 - C3 - C4 - C3 - . - ",
      "E4 - - - D4 - - - C4 - - - B3 - - - A3 - - - C4 - - - D4 - - - B3 - - - "
      "E4 - - - D4 - - - C4 - - - B3 - - - A3 - - - B3 - - - C4 - - - - - . - ",
      "G4 - - - G4 - - - E4 - - - G4 - - - C4 - - - E4 - - - G4 - - - D4 - - - "
      "G4 - - - G4 - - - E4 - - - G4 - - - C4 - - - D4 - - - E4 - - - - - . - ",
      nullptr}},
    // 1: banded screen, loops
    {1, true, 12, {4, 1, 2, 0, 0},
     {"A4 - C5 - E5 - - - D5 - C5 - B4 - - - A4 - C5 - E5 - A5 - G5 - - - - - - - ",
      "A2 - - - A2 - - - G2 - - - G2 - - - F2 - - - F2 - - - E2 - - - E2 - - - ",
      "C4 - - - - - - - B3 - - - - - - - A3 - - - - - - - G#3 - - - - - - - ", nullptr, nullptr}},
    // 3: level start fanfare, once
    {3, false, 6, {0, 1, 2, 2, 0},
     {"C5 E5 G5 C6 - - G5 C6 - - - - . ", "C3 - G3 C4 - - G3 C4 - - - - . ", "E4 G4 C5 E5 - - C5 E5 - - - - . ",
      "G4 C5 E5 G5 - - E5 G5 - - - - . ", nullptr}},
    // 4: life lost, once
    {4, false, 8, {0, 1, 0, 0, 0},
     {"G5 F#5 F5 E5 D#5 D5 C#5 C5 - - - . ", "G3 F#3 F3 E3 D#3 D3 C#3 C3 - - - . ", nullptr, nullptr, nullptr}},
    // 5: level complete, once (over the well-done text)
    {5, false, 7, {0, 1, 2, 3, 0},
     {"G4 C5 E5 G5 - E5 G5 - C6 - - - B5 C6 D6 - C6 - - - - - . ",
      "C3 - C3 - G2 - C3 - C3 - G2 - G2 - G2 - C3 - - - - - . ",
      "E4 - G4 - E4 - G4 - E4 - - - D4 - F4 - E4 - - - - - . ",
      "C4 - - - C4 - - - G4 - - - G4 - B4 - C5 - - - - - . ", nullptr}},
    // 10: level, loops
    {10, true, 7, {0, 1, 2, 3, 5},
     {"C5 - E5 G5 - E5 A5 - G5 E5 - C5 D5 - E5 - C5 - E5 G5 - E5 C6 - B5 G5 - E5 D5 - - - "
      "F5 - A5 C6 - A5 G5 - E5 C5 - E5 D5 - B4 - C5 - E5 G5 - C6 B5 - G5 A5 - F5 G5 - - - ",
      "C3 C4 C3 C4 A2 A3 A2 A3 F2 F3 F2 F3 G2 G3 G2 G3 C3 C4 C3 C4 A2 A3 A2 A3 F2 F3 G2 G3 C3 G2 C3 - "
      "F2 F3 F2 F3 C3 C4 C3 C4 G2 G3 G2 G3 C3 C4 C3 C4 A2 A3 A2 A3 F2 F3 F2 F3 G2 G3 G2 G3 C3 - - - ",
      "E4 - - - C4 - - - A3 - - - B3 - - - E4 - - - C4 - - - A3 - B3 - C4 - - - "
      "A3 - - - G3 - - - B3 - - - C4 - - - E4 - - - C4 - - - D4 - - - E4 - - - ",
      "G4 - - - E4 - - - C4 - - - D4 - - - G4 - - - E4 - - - C4 - D4 - G4 - - - "
      "C5 - - - E4 - - - D4 - - - E4 - - - G4 - - - E4 - - - F4 - - - G4 - - - ",
      "C6 . C6 . C6 . C6 . C6 . C6 . C6 . C6 . C6 . C6 . C6 . C6 . C6 . C6 . C6 . C6 . "
      "C6 . C6 . C6 . C6 . C6 . C6 . C6 . C6 . C6 . C6 . C6 . C6 . C6 . C6 . C6 . C6 . "}},
};

// OPL2 instruments: 20h mod, 23h car, 40h mod, 43h car, 60h, 63h, 80h, 83h, E0h, E3h, C0h
const uint8_t kInstruments[6][11] = {
    {0x01, 0x01, 0x1A, 0x00, 0xF2, 0xF3, 0x54, 0x46, 0x01, 0x00, 0x06},  // 0 lead (square-ish)
    {0x01, 0x01, 0x11, 0x00, 0xF4, 0xF4, 0x34, 0x56, 0x00, 0x00, 0x08},  // 1 bass
    {0x21, 0x21, 0x25, 0x04, 0x83, 0x83, 0x13, 0x23, 0x00, 0x00, 0x0A},  // 2 pad
    {0x02, 0x01, 0x20, 0x08, 0xF1, 0xF2, 0x43, 0x75, 0x00, 0x00, 0x0C},  // 3 chord pluck
    {0x22, 0x21, 0x1C, 0x00, 0x61, 0x72, 0x22, 0x35, 0x02, 0x00, 0x0E},  // 4 soft lead
    {0x0F, 0x01, 0x00, 0x06, 0xF8, 0xF8, 0xF6, 0xF8, 0x00, 0x00, 0x0E},  // 5 hat (noise-like)
};

std::string hex(int v) { char b[16]; std::snprintf(b, sizeof b, "0x%02X", v & 0xFF); return b; }

}  // namespace

// ---- encoders -------------------------------------------------------------------------------

std::vector<uint8_t> demo_encode_rle9(const demo_image& img, uint8_t long_mask)
{
    // The pixels in column order: column 0 top to bottom, then column 1 ...
    std::vector<uint8_t> seq;
    for (int x = 0; x < img.w; x++)
        for (int y = 0; y < img.h; y++) seq.push_back(img.px[(size_t)y * img.w + x]);
    std::vector<uint8_t> out;
    out.push_back(long_mask);
    const size_t n = seq.size();
    // The largest short-run code: below bit 7 and clear of the long-run mask.
    int short_max = 0;
    for (int q = 0; q < 0x80; q++)
        if ((q & long_mask) == 0) short_max = q;
    size_t i = 0;
    auto run_len = [&](size_t at) {
        size_t k = at;
        while (k < n && seq[k] == seq[at]) k++;
        return k - at;
    };
    while (i < n) {
        size_t r = run_len(i);
        if (r >= 3 || (seq[i] == 0 && r >= 2)) {
            size_t cnt = std::min<size_t>(r, 0x4000);
            if (cnt <= (size_t)short_max + 1 && (((cnt - 1) & long_mask) == 0)) {
                out.push_back((uint8_t)(cnt - 1));
            } else {
                // long run: ((q << 8) | next) & 0x3FFF holds count - 1; q needs a mask bit
                uint16_t v = (uint16_t)(cnt - 1);
                uint8_t hi = (uint8_t)((v >> 8) & 0x3F);
                if ((hi & long_mask) == 0) {
                    // the mask bit must be in q; it lies above the 14 count bits
                    // only when the mask is 0x40, which the game uses
                    hi |= long_mask;
                }
                out.push_back(hi);
                out.push_back((uint8_t)v);
            }
            out.push_back(seq[i]);
            i += cnt;
            continue;
        }
        // literal run up to the next worthwhile run, at most 128 bytes
        size_t start = i;
        while (i < n && i - start < 128) {
            size_t rr = run_len(i);
            if (rr >= 3 || (seq[i] == 0 && rr >= 2)) break;
            i++;
        }
        out.push_back((uint8_t)(0x80 | (i - start - 1)));
        for (size_t k = start; k < i; k++) out.push_back(seq[k]);
    }
    return out;
}

std::vector<uint8_t> demo_encode_nibble_rows(const demo_image& img)
{
    const int row_bytes = ((img.w + 3) >> 1) & 0x7FFE;
    std::vector<uint8_t> out((size_t)row_bytes * img.h, 0);
    for (int y = 0; y < img.h; y++)
        for (int x = 0; x < img.w; x++) {
            uint8_t v = img.px[(size_t)y * img.w + x] & 0x0F;
            uint8_t& b = out[(size_t)y * row_bytes + x / 2];
            b = (uint8_t)((x & 1) ? ((b & 0xF0) | v) : ((b & 0x0F) | (v << 4)));
        }
    return out;
}

std::vector<uint8_t> demo_encode_tile(const demo_content::tile& t)
{
    std::vector<uint8_t> out;
    for (int y = 0; y < 16; y++) {
        bool flag = (t.row_flags >> (15 - y)) & 1;
        if (t.kind <= 0) {
            if (flag) {
                out.push_back(t.px[y][0]);
                out.push_back(t.px[y][1]);
            } else {
                for (int x = 0; x < 16; x++) out.push_back(t.px[y][x]);
            }
        } else if (flag) {
            for (int x = 0; x < 16; x++) out.push_back(t.px[y][x]);
        } else {
            out.push_back((uint8_t)(t.mask[y] & 0xFF));
            out.push_back((uint8_t)(t.mask[y] >> 8));
            for (int x = 0; x < 16; x++)
                if (t.mask[y] & (0x8000u >> x)) out.push_back(t.px[y][x]);
        }
    }
    return out;
}

// ---- content -----------------------------------------------------------------------------

void demo_build_content(demo_content* c)
{
    build_palette(c);

    // Sprite directory: images 0..8 empty, player frames from 9, objects from 342.
    const int kPlayerFrames = 9;
    std::vector<demo_image> objs = {walker(0), walker(1), flyer(0),     flyer(1),     bullet(),
                                    explosion(0), explosion(1), explosion(2), gem(), kite_body(),
                                    kite_tail(), bird(0), bird(1), cloud()};
    c->image_count = DEMO_OBJ_IMAGE_BASE + (int)objs.size();
    c->images.assign(c->image_count, demo_image{});
    for (int f = 0; f < kPlayerFrames; f++) c->images[DEMO_PLAYER_IMAGE_BASE + f] = hero_frame(f);
    for (size_t k = 0; k < objs.size(); k++) c->images[DEMO_OBJ_IMAGE_BASE + k] = objs[k];
    c->player_frames = kPlayerFrames;
    c->player_ox.assign(kPlayerFrames, -12);
    c->player_oy1.assign(kPlayerFrames, (uint16_t)(-32 - 1));

    // Animation frames (see the FRAME_ equates of the include).
    auto one = [](uint16_t img, int16_t x, int16_t y) { return std::vector<demo_part>{{img, x, y}}; };
    c->frames = {one(0, -8, -16), one(1, -8, -16), one(2, -8, -12), one(3, -8, -12), one(4, -4, -2),
                 one(5, -8, -8),  one(6, -8, -8),  one(7, -8, -8),  one(8, -5, -10),
                 {{9, -8, -16}, {10, -4, 0}},      // kite: body and tail, two parts
                 one(11, -8, -4), one(12, -8, -4), one(13, -16, -6),
                 one(0, -8, -16), one(1, -8, -16)};  // red walkers: same images, other colours
    c->colour_base = {128, 128, 144, 144, 176, 176, 176, 176, 176, 192, 144, 144, 208, 160, 160};

    // Foreground tiles: 1 grass, 2 dirt, 3 brick, 4 platform, 5 bush, 6 sign, 7 spike, 8 flower, 9 block
    c->tiles.resize(10);
    c->tiles[1] = tile_grass();
    c->tiles[2] = tile_dirt();
    c->tiles[3] = tile_brick();
    c->tiles[4] = tile_platform();
    c->tiles[5] = tile_masked_shape(0);
    c->tiles[6] = tile_masked_shape(1);
    c->tiles[7] = tile_masked_shape(2);
    c->tiles[8] = tile_masked_shape(3);
    c->tiles[9] = tile_block();
    for (auto& t : c->tiles) finish_masks(&t);

    // Foreground map: 160 columns by 10 rows.
    const uint16_t BACK = 0x8000, FRONT = 0x4000, MIRH = 0x2000, MIRV = 0x1000;
    c->fg_cols = 160;
    c->fg_rows = 10;
    c->fg_map.assign((size_t)c->fg_cols * c->fg_rows, 0);
    auto cell = [&](int col, int row) -> uint16_t& { return c->fg_map[(size_t)row * c->fg_cols + col]; };
    for (int x = 0; x < c->fg_cols; x++) {
        cell(x, 8) = BACK | 1;
        cell(x, 9) = BACK | 2;
    }
    for (int x = 6; x < c->fg_cols - 4; x += 11) {
        int len = 3 + (x % 3);
        int row = 5 - (x / 11) % 2;
        for (int k = 0; k < len; k++) cell(x + k, row) = BACK | 4;
    }
    for (int x = 3; x < c->fg_cols; x += 7) cell(x, 7) = FRONT | 5;
    for (int x = 10; x < c->fg_cols; x += 13) cell(x, 7) = BACK | FRONT | 8;
    for (int x = 17; x < c->fg_cols; x += 19) {
        cell(x, 7) = BACK | 9;
        cell(x, 6) = BACK | 3;
        cell(x + 1, 7) = BACK | 3;
    }
    for (int x = 24; x < c->fg_cols; x += 29) cell(x, 7) = BACK | 6 | ((x / 29) % 2 ? MIRH : 0);
    for (int x = 8; x < c->fg_cols; x += 9) cell(x, 0) = BACK | MIRV | 7;
    cell(c->fg_cols - 3, 7) = BACK | 6 | MIRH;  // the goal sign

    // Background: 16 x 10 tiles used (stride 64 bytes = 32 cells, 20 rows stored).
    c->bg_stride = 64;
    c->bg_rows = 20;
    const int kBgTiles = 7;
    c->bg_tiles.assign((size_t)kBgTiles * 256, 0);
    for (int t = 0; t < kBgTiles; t++)
        for (int y = 0; y < 16; y++)
            for (int x = 0; x < 16; x++) {
                uint8_t v;
                switch (t) {
                case 0: v = (uint8_t)(80 + y / 4); break;             // high sky
                case 1: v = (uint8_t)(84 + y / 4); break;             // mid sky
                case 2: v = (uint8_t)(88 + y / 4); break;             // low sky
                // far hill top, its sky the same as the low sky beside it
                case 3: v = (uint8_t)(y * 16 > (int)(std::abs(x - 8) * 24) ? 98 + (x + y) % 3 : 88 + y / 4); break;
                case 4: v = (uint8_t)(99 + (x * 5 + y * 3) % 4); break;  // far hill
                case 5: v = (uint8_t)(y > 6 - (int)(4 * std::sin(x / 16.0 * 3.14159)) ? 106 + (x + y) % 3 : 100); break;
                default: v = (uint8_t)(105 + ((x ^ y) & 3)); break;   // near hill
                }
                c->bg_tiles[(size_t)t * 256 + (size_t)y * 16 + x] = v;
            }
    c->bg_map.assign((size_t)(c->bg_stride / 2) * c->bg_rows, 0);
    for (int r = 0; r < c->bg_rows; r++)
        for (int col = 0; col < c->bg_stride / 2; col++) {
            int rr = r % 10, cc = col % 16;
            int t;
            if (rr < 2) t = 0;
            else if (rr < 4) t = 1;
            else if (rr < 5) t = (cc % 8 >= 2 && cc % 8 <= 4) ? 3 : 2;
            else if (rr < 6) t = (cc % 8 >= 1 && cc % 8 <= 5) ? 4 : 2;
            else if (rr < 7) t = 4;
            else if (rr < 8) t = 5;
            else t = 6;
            c->bg_map[(size_t)r * (c->bg_stride / 2) + col] = (uint16_t)(t * 256);
        }

    // Fade pattern: the 8x8 ordered-dither (Bayer) matrix, values 0..63.
    for (int y = 0; y < 8; y++)
        for (int x = 0; x < 8; x++) {
            int v = 0, xx = x, yy = y ^ x;
            for (int b = 0; b < 3; b++) {
                v = (v << 2) | (((yy >> b) & 1) << 1) | ((xx >> b) & 1);
            }
            c->fade_pattern[y * 8 + x] = (uint8_t)v;
        }

    // Objects of level 1: kinds 0 walker, 1 flyer, 5 gem, 8 red walker.
    for (int col = 12; col < c->fg_cols - 6; col += 6) {
        int k = (col / 6) % 4;
        uint16_t kind = k == 0 ? 0 : k == 1 ? 5 : k == 2 ? 1 : 8;
        int16_t y = kind == 1 ? 72 : kind == 5 ? 100 : 128;
        c->spawns.push_back({(uint16_t)col, y, kind});
    }

    // Effects.
    c->effects.push_back({"jump", synth(0.16, [](double t, uint32_t*) { return 0.6 * sq(t * (300 + 2500 * t)) * (1 - t / 0.16); })});
    c->effects.push_back({"xplosion", synth(0.7, [](double t, uint32_t* r) { return noise(r) * std::exp(-t * 5) + 0.3 * sq(t * 60) * std::exp(-t * 8); })});
    c->effects.push_back({"nmeexpl", synth(0.3, [](double t, uint32_t* r) { return noise(r) * std::exp(-t * 10) * (0.6 + 0.4 * sq(t * 180)); })});
    c->effects.push_back({"kiteuhoh", synth(0.4, [](double t, uint32_t*) {
        double f = t < 0.18 ? 520 : 390;
        double env = std::fmin(1.0, std::fmin(t, std::fabs(t - 0.19)) * 60) * (1 - t / 0.4);
        return 0.7 * std::sin(2 * 3.14159265 * f * t) * env;
    })});
    c->effects.push_back({"pickup", synth(0.22, [](double t, uint32_t*) {
        double f = t < 0.07 ? 880 : t < 0.14 ? 1175 : 1568;
        return 0.5 * sq(f * t) * (1 - t / 0.22);
    })});
}

// ---- files ---------------------------------------------------------------------------------

namespace {
void put16(std::vector<uint8_t>* v, size_t at, uint16_t x)
{
    if (v->size() < at + 2) v->resize(at + 2, 0);
    (*v)[at] = (uint8_t)x;
    (*v)[at + 1] = (uint8_t)(x >> 8);
}
void align16(std::vector<uint8_t>* v)
{
    while (v->size() % 16) v->push_back(0);
}
}  // namespace

void demo_build_files(const demo_content& c, demo_files* out)
{
    out->files.clear();

    // SPRITES.DAT: directory of 10-byte entries, pixel data from 0x1B80 on, so
    // that every entry's data lies at (directory segment + delta):(d + 0x1B80).
    {
        std::vector<uint8_t> f((size_t)DEMO_IMAGE_DATA_BIAS, 0);
        for (int n = 0; n < c.image_count; n++) {
            const demo_image& im = c.images[n];
            if (im.w == 0) continue;
            align16(&f);
            size_t at = f.size();
            std::vector<uint8_t> data = im.format == 9 ? demo_encode_rle9(im, DEMO_RLE_LONG_MASK) : demo_encode_nibble_rows(im);
            f.insert(f.end(), data.begin(), data.end());
            uint16_t delta = (uint16_t)((at - DEMO_IMAGE_DATA_BIAS) >> 4);
            uint16_t d = (uint16_t)(at - DEMO_IMAGE_DATA_BIAS - (size_t)delta * 16);
            size_t e = (size_t)n * 10;
            put16(&f, e + 0, (uint16_t)im.w);
            put16(&f, e + 2, (uint16_t)im.h);
            put16(&f, e + 4, delta);
            put16(&f, e + 6, d);
            f[e + 8] = im.format;
        }
        out->files.push_back({"SPRITES.DAT", f});
    }
    // TILES.DAT: 8-byte descriptors, then tile rows; data segment delta 0.
    {
        std::vector<uint8_t> f(c.tiles.size() * 8, 0);
        for (size_t t = 1; t < c.tiles.size(); t++) {
            size_t at = f.size();
            std::vector<uint8_t> data = demo_encode_tile(c.tiles[t]);
            f.insert(f.end(), data.begin(), data.end());
            put16(&f, t * 8 + 0, (uint16_t)c.tiles[t].kind);
            put16(&f, t * 8 + 2, (uint16_t)at);
            put16(&f, t * 8 + 4, 0);
            put16(&f, t * 8 + 6, c.tiles[t].row_flags);
        }
        out->files.push_back({"TILES.DAT", f});
    }
    // LEVEL1.MAP: little-endian cells, row after row.
    {
        std::vector<uint8_t> f;
        for (uint16_t cell : c.fg_map) {
            f.push_back((uint8_t)cell);
            f.push_back((uint8_t)(cell >> 8));
        }
        out->files.push_back({"LEVEL1.MAP", f});
    }
    // BACK.DAT: big-endian background map, then (paragraph aligned) the tiles.
    {
        std::vector<uint8_t> f;
        for (uint16_t cell : c.bg_map) {
            f.push_back((uint8_t)(cell >> 8));
            f.push_back((uint8_t)cell);
        }
        align16(&f);
        out->back_tiles_off = (uint32_t)f.size();
        f.insert(f.end(), c.bg_tiles.begin(), c.bg_tiles.end());
        out->files.push_back({"BACK.DAT", f});
    }
    // TABLES.DAT: animation frames (4-byte entries, then part lists), player
    // frame offsets, colour bases, fade pattern; each section paragraph aligned.
    {
        std::vector<uint8_t> f(c.frames.size() * 4, 0);
        for (size_t k = 0; k < c.frames.size(); k++) {
            put16(&f, k * 4, (uint16_t)f.size());
            for (const demo_part& p : c.frames[k]) {
                size_t at = f.size();
                put16(&f, at, p.image);
                put16(&f, at + 2, (uint16_t)p.x);
                put16(&f, at + 4, (uint16_t)p.y);
            }
            put16(&f, f.size(), 0xFFFF);
        }
        align16(&f);
        out->tab_frames_off = 0;
        out->tab_player_off = (uint32_t)f.size();
        for (int k = 0; k < c.player_frames; k++) {
            size_t at = f.size();
            put16(&f, at, (uint16_t)c.player_ox[k]);
            put16(&f, at + 2, c.player_oy1[k]);
        }
        align16(&f);
        out->tab_cbase_off = (uint32_t)f.size();
        f.insert(f.end(), c.colour_base.begin(), c.colour_base.end());
        align16(&f);
        out->tab_fade_off = (uint32_t)f.size();
        out->fade_pattern_offset = 0x10;
        f.resize(f.size() + 0x10, 0);
        f.insert(f.end(), c.fade_pattern, c.fade_pattern + 64);
        out->files.push_back({"TABLES.DAT", f});
    }
    // One effect per XED file: a VOC sound-data block (type 1), then a terminator.
    for (const auto& e : c.effects) {
        std::vector<uint8_t> f;
        uint32_t n = (uint32_t)e.samples.size() + 2;
        f.push_back(1);
        f.push_back((uint8_t)n);
        f.push_back((uint8_t)(n >> 8));
        f.push_back((uint8_t)(n >> 16));
        f.push_back(0xA6);
        f.push_back(0);
        f.insert(f.end(), e.samples.begin(), e.samples.end());
        f.push_back(0);
        std::string up;
        for (char ch : e.name) up += (char)std::toupper((unsigned char)ch);
        out->files.push_back({up + ".XED", f});
    }
}

// ---- NASM includes --------------------------------------------------------------------------

namespace {

// 5x7 glyphs in 8x8 cells for ' ' .. '_' (ASCII 32..95).
struct glyph { char ch; const char* rows[7]; };
const glyph kFont[] = {
    {'0', {".###.", "#...#", "#..##", "#.#.#", "##..#", "#...#", ".###."}},
    {'1', {"..#..", ".##..", "..#..", "..#..", "..#..", "..#..", ".###."}},
    {'2', {".###.", "#...#", "....#", "...#.", "..#..", ".#...", "#####"}},
    {'3', {"####.", "....#", "....#", ".###.", "....#", "....#", "####."}},
    {'4', {"...#.", "..##.", ".#.#.", "#..#.", "#####", "...#.", "...#."}},
    {'5', {"#####", "#....", "####.", "....#", "....#", "#...#", ".###."}},
    {'6', {".###.", "#....", "#....", "####.", "#...#", "#...#", ".###."}},
    {'7', {"#####", "....#", "...#.", "..#..", ".#...", ".#...", ".#..."}},
    {'8', {".###.", "#...#", "#...#", ".###.", "#...#", "#...#", ".###."}},
    {'9', {".###.", "#...#", "#...#", ".####", "....#", "....#", ".###."}},
    {'A', {".###.", "#...#", "#...#", "#####", "#...#", "#...#", "#...#"}},
    {'B', {"####.", "#...#", "#...#", "####.", "#...#", "#...#", "####."}},
    {'C', {".###.", "#...#", "#....", "#....", "#....", "#...#", ".###."}},
    {'D', {"####.", "#...#", "#...#", "#...#", "#...#", "#...#", "####."}},
    {'E', {"#####", "#....", "#....", "####.", "#....", "#....", "#####"}},
    {'F', {"#####", "#....", "#....", "####.", "#....", "#....", "#...."}},
    {'G', {".###.", "#...#", "#....", "#.###", "#...#", "#...#", ".####"}},
    {'H', {"#...#", "#...#", "#...#", "#####", "#...#", "#...#", "#...#"}},
    {'I', {".###.", "..#..", "..#..", "..#..", "..#..", "..#..", ".###."}},
    {'J', {"..###", "...#.", "...#.", "...#.", "...#.", "#..#.", ".##.."}},
    {'K', {"#...#", "#..#.", "#.#..", "##...", "#.#..", "#..#.", "#...#"}},
    {'L', {"#....", "#....", "#....", "#....", "#....", "#....", "#####"}},
    {'M', {"#...#", "##.##", "#.#.#", "#.#.#", "#...#", "#...#", "#...#"}},
    {'N', {"#...#", "##..#", "#.#.#", "#..##", "#...#", "#...#", "#...#"}},
    {'O', {".###.", "#...#", "#...#", "#...#", "#...#", "#...#", ".###."}},
    {'P', {"####.", "#...#", "#...#", "####.", "#....", "#....", "#...."}},
    {'Q', {".###.", "#...#", "#...#", "#...#", "#.#.#", "#..#.", ".##.#"}},
    {'R', {"####.", "#...#", "#...#", "####.", "#.#..", "#..#.", "#...#"}},
    {'S', {".####", "#....", "#....", ".###.", "....#", "....#", "####."}},
    {'T', {"#####", "..#..", "..#..", "..#..", "..#..", "..#..", "..#.."}},
    {'U', {"#...#", "#...#", "#...#", "#...#", "#...#", "#...#", ".###."}},
    {'V', {"#...#", "#...#", "#...#", "#...#", "#...#", ".#.#.", "..#.."}},
    {'W', {"#...#", "#...#", "#...#", "#.#.#", "#.#.#", "##.##", "#...#"}},
    {'X', {"#...#", "#...#", ".#.#.", "..#..", ".#.#.", "#...#", "#...#"}},
    {'Y', {"#...#", "#...#", ".#.#.", "..#..", "..#..", "..#..", "..#.."}},
    {'Z', {"#####", "....#", "...#.", "..#..", ".#...", "#....", "#####"}},
    {'.', {".....", ".....", ".....", ".....", ".....", ".##..", ".##.."}},
    {',', {".....", ".....", ".....", ".....", ".##..", "..#..", ".#..."}},
    {'!', {"..#..", "..#..", "..#..", "..#..", "..#..", ".....", "..#.."}},
    {':', {".....", ".##..", ".##..", ".....", ".##..", ".##..", "....."}},
    {'-', {".....", ".....", ".....", "#####", ".....", ".....", "....."}},
    {'\'', {"..#..", "..#..", ".#...", ".....", ".....", ".....", "....."}},
    {'?', {".###.", "#...#", "....#", "...#.", "..#..", ".....", "..#.."}},
    {'/', {"....#", "...#.", "...#.", "..#..", ".#...", ".#...", "#...."}},
    {'>', {".#...", "..#..", "...#.", "....#", "...#.", "..#..", ".#..."}},
    {'(', {"...#.", "..#..", ".#...", ".#...", ".#...", "..#..", "...#."}},
    {')', {".#...", "..#..", "...#.", "...#.", "...#.", "..#..", ".#..."}},
};

void emit_bytes(std::string* s, const char* label, const uint8_t* p, size_t n)
{
    *s += label;
    *s += ":\n";
    for (size_t i = 0; i < n; i += 16) {
        *s += "    db ";
        for (size_t k = i; k < n && k < i + 16; k++) {
            if (k > i) *s += ",";
            *s += hex(p[k]);
        }
        *s += "\n";
    }
}

}  // namespace

std::string demo_zx_include(const demo_content& c, const demo_files& f, int data_part)
{
    std::string s = "; generated by demo-gen: do not edit\n";
    char b[256];
    auto eq = [&](const char* name, long v) {
        std::snprintf(b, sizeof b, "%s equ %ld\n", name, v);
        s += b;
    };
    for (const auto& file : f.files) {
        std::string n = "FILESIZE_" + file.name;
        for (char& ch : n)
            if (ch == '.') ch = '_';
        eq(n.c_str(), (long)file.bytes.size());
    }
    eq("IMAGE_COUNT", c.image_count);
    eq("FG_COLS", c.fg_cols);
    eq("FG_ROWS", c.fg_rows);
    eq("FG_STRIDE", c.fg_cols * 2);
    eq("BG_STRIDE", c.bg_stride);
    eq("BG_ROWS", c.bg_rows);
    eq("BG_PERIOD_PX", c.bg_stride * 4);
    eq("BACK_TILES_PARA", f.back_tiles_off / 16);
    eq("TAB_FRAMES_PARA", f.tab_frames_off / 16);
    eq("TAB_PLAYER_PARA", f.tab_player_off / 16);
    eq("TAB_CBASE_PARA", f.tab_cbase_off / 16);
    eq("TAB_FADE_PARA", f.tab_fade_off / 16);
    eq("FADE_PATTERN_OFS", f.fade_pattern_offset);
    eq("SPAWN_COUNT", (long)c.spawns.size());
    eq("EFFECT_COUNT", (long)c.effects.size());
    if (!data_part) return s;
    s = "; generated by demo-gen: do not edit\n";
    // palette
    uint8_t pal[768];
    for (int i = 0; i < 256; i++)
        for (int k = 0; k < 3; k++) pal[i * 3 + k] = c.palette[i][k];
    emit_bytes(&s, "palette_data", pal, 768);
    // font, 8 bytes per glyph for ASCII 32..95, bit 7 = leftmost column
    uint8_t font[64 * 8] = {};
    for (const glyph& g : kFont) {
        int idx = g.ch - 32;
        for (int r = 0; r < 7; r++) {
            uint8_t bits = 0;
            for (int x = 0; x < 5; x++)
                if (g.rows[r][x] == '#') bits |= (uint8_t)(0x80 >> x);
            font[idx * 8 + r] = bits;
        }
    }
    emit_bytes(&s, "font_data", font, sizeof font);
    // level spawn list: col, y, kind (3 words each)
    s += "spawn_list:\n";
    for (const auto& sp : c.spawns) {
        std::snprintf(b, sizeof b, "    dw %u, %d, %u\n", sp.col, sp.y, sp.kind);
        s += b;
    }
    // solid-tile table: 0 air, 1 solid, 2 platform (top only)
    uint8_t solid[16] = {0, 1, 1, 1, 2, 0, 0, 0, 0, 1};
    emit_bytes(&s, "tile_solid", solid, 16);
    // effect file names, NUL-terminated, lower case (the files are upper case)
    s += "effect_names:\n";
    for (const auto& e : c.effects) {
        std::snprintf(b, sizeof b, "    db '%s.xed', 0\n", e.name.c_str());
        s += b;
    }
    return s;
}

std::string demo_mus_include()
{
    std::string s = "; generated by demo-gen: do not edit\n";
    char b[256];
    // Note table: for MIDI notes 0..127, the OPL2 block and F-number with
    // fnum = f * 2^(20 - block) / 49716, block the smallest giving fnum < 1024.
    s += "note_table:\n";
    for (int n = 0; n < 128; n++) {
        double f = 440.0 * std::pow(2.0, (n - 69) / 12.0);
        int block = 0;
        int fnum = 0;
        for (block = 0; block < 8; block++) {
            fnum = (int)std::lround(f * std::pow(2.0, 20 - block) / 49716.0);
            if (fnum < 1024) break;
        }
        if (block > 7) { block = 7; fnum = 1023; }
        std::snprintf(b, sizeof b, "    dw 0x%04X\n", (block << 10) | fnum);
        s += b;
    }
    s += "instruments:\n";
    for (const auto& ins : kInstruments) {
        s += "    db ";
        for (int k = 0; k < 11; k++) {
            if (k) s += ",";
            s += hex(ins[k]);
        }
        s += "\n";
    }
    // Tracks: header (loop flag, 5 instruments), then rows of 6 bytes: ticks to
    // the next row, then per channel 1..5: 0 hold, 1 key off, else note number.
    // A row with 0 ticks ends the track.
    std::map<int, std::string> labels;
    std::string data;
    for (const auto& t : kTracks) {
        std::snprintf(b, sizeof b, "track_%d", t.id);
        labels[t.id] = b;
        data += std::string(b) + ":\n";
        std::snprintf(b, sizeof b, "    db %d, %d, %d, %d, %d, %d\n", t.loop ? 1 : 0, t.instrument[0], t.instrument[1],
                      t.instrument[2], t.instrument[3], t.instrument[4]);
        data += b;
        std::vector<std::vector<std::string>> v(5);
        size_t steps = 0;
        for (int ch = 0; ch < 5; ch++)
            if (t.voices[ch]) {
                v[ch] = split(t.voices[ch]);
                steps = std::max(steps, v[ch].size());
            }
        for (size_t i = 0; i < steps; i++) {
            std::snprintf(b, sizeof b, "    db %d", t.ticks_per_step);
            data += b;
            for (int ch = 0; ch < 5; ch++) {
                int code = 0;
                if (i < v[ch].size()) {
                    const std::string& w = v[ch][i];
                    if (w == "-") code = 0;
                    else if (w == ".") code = 1;
                    else code = note_number(w);
                }
                std::snprintf(b, sizeof b, ", %d", code);
                data += b;
            }
            data += "\n";
        }
        data += "    db 0, 1, 1, 1, 1, 1\n";
    }
    s += "track_table:\n";
    for (int id = 0; id < 16; id++) {
        auto it = labels.find(id);
        s += "    dw " + (it == labels.end() ? std::string("0") : it->second) + "\n";
    }
    s += data;
    return s;
}
