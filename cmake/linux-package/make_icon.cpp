// Build tool: draws the program's icon, a jade kite with its tail, as a square RGBA PNG.
//   jk-icon <out.png> [size]
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wsign-compare"
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>
#pragma GCC diagnostic pop

namespace {

struct vec2 {
    double x, y;
};

struct rgba {
    double r, g, b, a;
};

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
    if (!stbi_write_png(argv[1], size, size, 4, px.data(), size * 4)) {
        fprintf(stderr, "Cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
