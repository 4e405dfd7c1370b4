// Build tool: draws the program's icon, a jade kite with its tail, as a square RGBA PNG.
//   jk-icon <out.png> [size]
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

struct vec2 {
    double x, y;
};

struct rgba {
    double r, g, b, a;
};

// ---- PNG (8-bit RGBA, stored deflate blocks: no library needed) ----

uint32_t crc32_of(const uint8_t* p, size_t n)
{
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; i++) {
        crc ^= p[i];
        for (int k = 0; k < 8; k++) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

void put_be32(std::vector<uint8_t>* v, uint32_t x)
{
    for (int s = 24; s >= 0; s -= 8) v->push_back((uint8_t)(x >> s));
}

void put_chunk(std::vector<uint8_t>* out, const char* type, const std::vector<uint8_t>& data)
{
    put_be32(out, (uint32_t)data.size());
    const size_t start = out->size();
    out->insert(out->end(), type, type + 4);
    out->insert(out->end(), data.begin(), data.end());
    put_be32(out, crc32_of(out->data() + start, out->size() - start));
}

int write_png_rgba(const char* path, const std::vector<uint8_t>& px, int w, int h)
{
    std::vector<uint8_t> raw;
    for (int y = 0; y < h; y++) {
        raw.push_back(0);
        raw.insert(raw.end(), px.begin() + (long)y * w * 4, px.begin() + (long)(y + 1) * w * 4);
    }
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
    uint32_t a = 1, b = 0;
    for (uint8_t c : raw) {
        a = (a + c) % 65521u;
        b = (b + a) % 65521u;
    }
    put_be32(&z, (b << 16) | a);
    std::vector<uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<uint8_t> ihdr;
    put_be32(&ihdr, (uint32_t)w);
    put_be32(&ihdr, (uint32_t)h);
    ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});
    put_chunk(&out, "IHDR", ihdr);
    put_chunk(&out, "IDAT", z);
    put_chunk(&out, "IEND", {});
    FILE* f = fopen(path, "wb");
    if (!f) return 0;
    const size_t wrote = fwrite(out.data(), 1, out.size(), f);
    return fclose(f) == 0 && wrote == out.size();
}

// ---- the drawing, on a 256-unit square ----

double cross(vec2 a, vec2 b, vec2 p) { return (b.x - a.x) * (p.y - a.y) - (b.y - a.y) * (p.x - a.x); }

int in_triangle(vec2 a, vec2 b, vec2 c, vec2 p)
{
    const double d1 = cross(a, b, p), d2 = cross(b, c, p), d3 = cross(c, a, p);
    return (d1 >= 0 && d2 >= 0 && d3 >= 0) || (d1 <= 0 && d2 <= 0 && d3 <= 0);
}

double segment_distance(vec2 a, vec2 b, vec2 p)
{
    const double dx = b.x - a.x, dy = b.y - a.y;
    double t = ((p.x - a.x) * dx + (p.y - a.y) * dy) / (dx * dx + dy * dy);
    t = t < 0 ? 0 : t > 1 ? 1 : t;
    const double ex = a.x + t * dx - p.x, ey = a.y + t * dy - p.y;
    return std::sqrt(ex * ex + ey * ey);
}

// The kite upright around (0, 0), then turned and moved into place.
const double k_turn = -0.38;  // radians: the kite leans into the wind
const vec2 k_place = {152, 82};

vec2 place(vec2 p)
{
    const double c = std::cos(k_turn), s = std::sin(k_turn);
    return {k_place.x + p.x * c - p.y * s, k_place.y + p.x * s + p.y * c};
}

// The tail: a curve from the kite's foot down to the lower left.
vec2 tail_point(double t)
{
    const vec2 foot = place({0, 88});
    const double x = foot.x - 124 * t + 14 * std::sin(t * 9.0);
    const double y = foot.y + 80 * t;
    return {x, y};
}

rgba sample(vec2 p)
{
    const rgba outline = {0.06, 0.22, 0.16, 1};
    const rgba panel[4] = {
        {0.42, 0.85, 0.64, 1},  // upper left: lit
        {0.20, 0.66, 0.46, 1},  // upper right
        {0.13, 0.50, 0.35, 1},  // lower left
        {0.09, 0.40, 0.28, 1},  // lower right: shade
    };
    const rgba bow = {0.86, 0.22, 0.20, 1};
    const rgba spar = {0.93, 0.84, 0.55, 1};
    const vec2 top = place({0, -62}), left = place({-54, -12}), right = place({54, -12}), foot = place({0, 88});
    const vec2 mid = place({0, -12});

    // Bows on the tail (behind the kite).
    for (int i = 1; i <= 3; i++) {
        const double t = 0.25 * i;
        const vec2 c = tail_point(t);
        const vec2 l = {c.x - 13, c.y - 7}, l2 = {c.x - 13, c.y + 7}, r = {c.x + 13, c.y - 7}, r2 = {c.x + 13, c.y + 7};
        if (in_triangle(c, l, l2, p) || in_triangle(c, r, r2, p)) return bow;
    }
    // The tail's string, where it can be (it hangs below the kite's foot).
    static vec2 tail[65];
    static int tail_ready = 0;
    if (!tail_ready) {
        for (int i = 0; i <= 64; i++) tail[i] = tail_point(i / 64.0);
        tail_ready = 1;
    }
    if (p.y > tail[0].y - 4 && p.x < tail[0].x + 20) {
        for (int i = 1; i <= 64; i++)
            if (segment_distance(tail[i - 1], tail[i], p) < 2.6) return outline;
    }
    // The sail, its outline and the spars.
    const int inside = in_triangle(top, left, foot, p) || in_triangle(top, right, foot, p);
    if (!inside) return {0, 0, 0, 0};
    const vec2 edges[4][2] = {{top, left}, {left, foot}, {foot, right}, {right, top}};
    for (const auto& e : edges)
        if (segment_distance(e[0], e[1], p) < 5.0) return outline;
    if (segment_distance(top, foot, p) < 2.4 || segment_distance(left, right, p) < 2.4) return spar;
    const int is_left = cross(top, foot, p) > 0;
    const int is_upper = in_triangle(top, left, mid, p) || in_triangle(top, right, mid, p);
    return panel[(is_upper ? 0 : 2) + (is_left ? 0 : 1)];
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: %s <out.png> [size]\n", argv[0]);
        return 2;
    }
    const int size = argc > 2 ? atoi(argv[2]) : 256;
    if (size < 16 || size > 1024) {
        fprintf(stderr, "size must be 16..1024\n");
        return 2;
    }
    // Each pixel is the mean of 4 x 4 samples (colour weighted by coverage).
    const int SUB = 4;
    std::vector<uint8_t> px((size_t)size * size * 4);
    const double unit = 256.0 / size;
    for (int y = 0; y < size; y++) {
        for (int x = 0; x < size; x++) {
            double r = 0, g = 0, b = 0, a = 0;
            for (int sy = 0; sy < SUB; sy++) {
                for (int sx = 0; sx < SUB; sx++) {
                    const rgba c = sample({(x + (sx + 0.5) / SUB) * unit, (y + (sy + 0.5) / SUB) * unit});
                    r += c.r * c.a;
                    g += c.g * c.a;
                    b += c.b * c.a;
                    a += c.a;
                }
            }
            uint8_t* o = &px[((size_t)y * size + x) * 4];
            o[0] = (uint8_t)(a > 0 ? r / a * 255 + 0.5 : 0);
            o[1] = (uint8_t)(a > 0 ? g / a * 255 + 0.5 : 0);
            o[2] = (uint8_t)(a > 0 ? b / a * 255 + 0.5 : 0);
            o[3] = (uint8_t)(a / (SUB * SUB) * 255 + 0.5);
        }
    }
    if (!write_png_rgba(argv[1], px, size, size)) {
        fprintf(stderr, "Cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
