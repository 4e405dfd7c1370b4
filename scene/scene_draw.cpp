// Viewport renderer: background, foreground tiles, sprites and the player,
// every pixel read from guest memory in the game's own formats, positions
// blended between two snapshots.
#include "scene/scene_draw.h"

#include <cmath>
#include <cstring>

// ---- small arithmetic ------------------------------------------------------------

int scene_round(double v) { return v >= 0.0 ? (int)std::floor(v + 0.5) : -(int)std::floor(-v + 0.5); }

// Floor division for any signs, with b nonzero. C truncates -7 / 2 to -3; the nonzero remainder
// with opposite signs then moves it to -4.
int scene_floor_div(int a, int b)
{
    int q = a / b;
    if ((a % b) != 0 && ((a < 0) != (b < 0))) q--;
    return q;
}

// Gives a remainder in 0..m - 1 for positive m, e.g. scene_mod(-3, 16) gives 13. The tile and wrap
// lookups rely on this.
int scene_mod(int a, int m)
{
    int r = a % m;
    return r < 0 ? r + m : r;
}

static inline int iabs(int v) { return v < 0 ? -v : v; }

// Segment:offset with 16-bit offset arithmetic, masked to 20 bits.
static inline uint32_t lin(uint32_t seg, uint32_t off) { return guest_linear(seg, off); }
static inline uint8_t rd8(const uint8_t* ram, uint32_t seg, uint32_t off) { return ram[lin(seg, off)]; }
static inline uint16_t rd16(const uint8_t* ram, uint32_t seg, uint32_t off) { return ram_rd16(ram, lin(seg, off)); }

// Equal ends return the end exactly. Otherwise the result is rounded half away from zero, e.g. 10
// to 20 at t = 0.25 gives 12.5, rounded to 13.
static inline int blend_coord(int from, int to, double t)
{
    if (from == to) return to;
    return scene_round(from + (double)(to - from) * t);
}

// ---- interpolation ---------------------------------------------------------------------

int wrap_lerp_i16(int16_t from, int16_t to, int period, double t)
{
    // An unchanged value or a non-positive period skips blending and returns the target as given.
    if ((uint16_t)from == (uint16_t)to || period <= 0) return to;
    const int a = (int)((uint16_t)from % (uint32_t)period);
    const int b = (int)((uint16_t)to % (uint32_t)period);
    // Takes the shorter way round the period. With period 256, going from 250 to 6 gives d = -244,
    // corrected to +12; t = 0.5 then lands on 256, which wraps to 0.
    int d = b - a;
    if (d > period / 2) d -= period;
    if (d < -(period / 2)) d += period;
    // A step larger than 64 after that correction counts as a jump and is not blended.
    if (iabs(d) > 64) return to;
    return scene_mod(scene_round(a + d * t), period);
}

// Matches on key and type, and examines only the first match. That match is returned when it is
// within max_dist on both axes; otherwise the result is null with *found still set. This lets
// callers tell a sprite that moved too far from one that is absent. The count is clamped to
// 0..SCENE_MAX_SPRITES.
const scene_sprite* find_sprite_in(const scene_snapshot* snap, const scene_sprite* sprite, int max_dist, int* found)
{
    if (found) *found = 0;
    if (!snap || !sprite) return nullptr;
    int n = snap->sprite_count;
    if (n < 0) n = 0;
    if (n > (int)SCENE_MAX_SPRITES) n = SCENE_MAX_SPRITES;
    for (int i = 0; i < n; i++) {
        const scene_sprite* e = &snap->sprites[i];
        if (e->key != sprite->key || e->type != sprite->type) continue;
        if (found) *found = 1;
        if (iabs(e->x - sprite->x) <= max_dist && iabs(e->y - sprite->y) <= max_dist) return e;
        return nullptr;
    }
    return nullptr;
}

double scene_view_left(double cam_x, int art_left, int art_right, int width)
{
    // Narrow views follow the camera. Wider views centre the camera's 4:3 window and hold it at
    // the art's edges.
    if (width <= (int)SCENE_VIEW_W) return cam_x;
    const int margin = (width - (int)SCENE_VIEW_W) >> 1;
    const int right = art_right + (int)SCENE_VIEW_W;
    // When the art is narrower than the view, it is centred with equal space on both sides,
    // whatever the camera does.
    if (art_left > right - width) return art_left - (width - (right - art_left)) * 0.5;
    // Otherwise the extra margin is added on the camera's left and clamped into the art. With
    // width 80 beyond the view, art_left 0 and art_right 1000, the limits are 0 and 920, so cam_x
    // 20 gives -20, held at 0.
    double v = cam_x - margin;
    if (v < art_left) v = art_left;
    if (v > right - width) v = right - width;
    return v;
}

void scene_place_view(const scene_snapshot* prev, const scene_snapshot* curr, double t, int width, scene_view* v)
{
    if (!(t >= 0.0)) t = 0.0;  // also catches NaN
    if (t > 1.0) t = 1.0;
    v->t = t;
    // Blending happens only across continuous snapshots; otherwise the current snapshot's camera
    // is used as is. blend_old is cleared here and set afterwards by scene_draw_viewport.
    v->blend = snapshots_continuous(prev, curr);
    v->blend_old = 0;
    if (v->blend) {
        // cam_x stays fractional until scene_view_left has used it, while cam_y is rounded at
        // once.
        v->cam_x = prev->cam_x + (double)(curr->cam_x - prev->cam_x) * t;
        v->cam_y = blend_coord(prev->cam_y, curr->cam_y, t);
    } else {
        v->cam_x = curr->cam_x;
        v->cam_y = curr->cam_y;
    }
    v->cam_xi = scene_round(v->cam_x);
    v->margin = width > (int)SCENE_VIEW_W ? (width - (int)SCENE_VIEW_W) >> 1 : 0;
    // Banded scenes take the camera minus the margin, with no edge hold. Other scenes go through
    // scene_view_left and round its result.
    if (curr->wait_kind == SCENE_WAIT_BANDED) {
        v->view_x = v->cam_xi - v->margin;
        v->view_left = v->view_x;
    } else {
        v->view_left = scene_view_left(v->cam_x, curr->art_left, curr->art_right, width);
        v->view_x = scene_round(v->view_left);
    }
}

// Starts from the current position and keeps it when blending is off. A match in prev within 48
// pixels blends from there. A match that moved further, or no usable older snapshot, keeps the
// current position. Otherwise a match in prev2 within 96 pixels gives a start halfway between it
// and now: prev2 x 100 and current 140 start at 120, so t = 0.5 draws 130.
void scene_blend_sprite(const scene_view* v, const scene_snapshot* prev, const scene_snapshot* prev2,
                        const scene_sprite* s, int* x, int* y)
{
    *x = s->x;
    *y = s->y;
    if (!v->blend) return;
    int found = 0;
    int x0, y0;
    const scene_sprite* m = find_sprite_in(prev, s, 48, &found);
    if (m) {
        x0 = m->x;
        y0 = m->y;
    } else if (found || !v->blend_old) {
        return;
    } else {
        const scene_sprite* m2 = find_sprite_in(prev2, s, 96, &found);
        if (!m2) return;
        x0 = (m2->x + s->x) / 2;  // C division truncates toward zero
        y0 = (m2->y + s->y) / 2;
    }
    *x = blend_coord(x0, s->x, v->t);
    *y = blend_coord(y0, s->y, v->t);
}

void scene_blend_player(const scene_view* v, const scene_snapshot* prev, const scene_snapshot* curr, int* x, int* y)
{
    *x = curr->player_x;
    *y = curr->player_y;
    // The player is blended only from a valid previous position that moved at most 48 pixels on
    // each axis. Larger moves show the current position.
    if (!v->blend || !prev->player_valid) return;
    if (iabs(curr->player_x - prev->player_x) > 48 || iabs(curr->player_y - prev->player_y) > 48) return;
    *x = blend_coord(prev->player_x, curr->player_x, v->t);
    *y = blend_coord(prev->player_y, curr->player_y, v->t);
}

// Parallax factor of the background against the wide view's edge hold.
static double parallax_factor(const scene_snapshot* curr)
{
    // Theme 6 gives 0, so the edge hold does not move the background. Theme 1 scales by the ratio
    // of the two map widths less 18, e.g. bg_stride 116 and fg_stride 118 give 40 / 100 = 0.4.
    // Other themes, or a non-positive part, give 0.5.
    if (curr->theme == 6) return 0.0;
    if (curr->theme == 1) {
        const int a = curr->bg_stride / 2 - 18;
        const int b = curr->fg_stride - 18;
        if (a > 0 && b > 0) return (double)a / (double)b;
    }
    return 0.5;
}

void scene_blend_background(const scene_view* v, const scene_snapshot* prev, const scene_snapshot* curr, int width,
                            int* bx, int* by)
{
    int base_x = curr->bg_x;
    int base_y = curr->bg_y;
    // Theme 1 blends bg_x linearly, while other themes wrap it with period bg_stride * 4. bg_y
    // always wraps with period bg_rows * 8.
    if (v->blend) {
        if (curr->theme == 1) {
            base_x = blend_coord(prev->bg_x, curr->bg_x, v->t);
        } else {
            base_x = wrap_lerp_i16(prev->bg_x, curr->bg_x, curr->bg_stride * 4, v->t);
        }
        base_y = wrap_lerp_i16(prev->bg_y, curr->bg_y, curr->bg_rows * 8, v->t);
    }
    *by = base_y;
    if (width <= (int)SCENE_VIEW_W) {
        *bx = base_x;
        return;
    }
    // The view's offset from a centred camera is zero away from the art's edges. That offset moves
    // the background by factor f, and the margin then shifts it to buffer column 0. Held at
    // view_left 0 with cam_x 20 and margin 40, the offset is 60; with f = 0.5 the result is base_x
    // - 10.
    const double f = parallax_factor(curr);
    *bx = scene_round((v->view_left - v->cam_x + v->margin) * f + base_x - v->margin);
}

// ---- one sprite image ---------------------------------------------------------------------

namespace {
// Describes where one decoded image lands: the destination buffer and its size, the image's
// top-left in it, its width for mirroring, and the value added to each colour.
struct image_target {
    uint8_t* buf;
    int width, height;
    int x, y, w;
    int mirror;
    uint8_t colour_base;
};
}  // namespace

static inline void image_put(const image_target* d, int j, int i, uint8_t value)
{
    // Mirrored images write column j at x + w - 1 - j. The unsigned compare also rejects negative
    // positions, and adding colour_base wraps modulo 256.
    const int col = d->mirror ? d->x + d->w - 1 - j : d->x + j;
    const int row = d->y + i;
    if ((unsigned)col < (unsigned)d->width && (unsigned)row < (unsigned)d->height)
        d->buf[row * d->width + col] = (uint8_t)(value + d->colour_base);
}

// Number of source columns worth decoding: beyond it every column falls to
// the right of the buffer (or, mirrored, to its left).
static inline int column_stop(const image_target* d, int w)
{
    // Non-mirrored, columns from width - x onward fall right of the buffer. Mirrored, column j
    // lands at x + w - 1 - j, which is negative from j = x + w onward; e.g. mirrored x = -5, w =
    // 20 stops at 15. A negative result decodes nothing.
    const int stop = d->mirror ? d->x + w : d->width - d->x;
    return stop < w ? stop : w;
}

// Run-length columns: a long-run mask byte, then code bytes walking the image
// column by column, a run crossing the bottom continuing at the next top.
static void decode_rle_columns(const uint8_t* ram, uint16_t seg, uint16_t p, int w, int h, const image_target* d)
{
    // A code with the high bit set is a literal run of (q & 0x7F) + 1 bytes. Otherwise it is a
    // repeat run followed by one colour byte, whose count is 14 bits wide when q shares a bit with
    // this mask. Decoding stops once column stop is reached, leaving later bytes unread.
    const uint8_t long_mask = rd8(ram, seg, p++);
    // Columns past this one can no longer land in the buffer: stop there.
    const int stop = column_stop(d, w);
    int col = 0, row = 0;
    while (col < stop) {
        const uint8_t q = rd8(ram, seg, p++);
        if (q & 0x80) {
            for (int n = (q & 0x7F) + 1; n > 0 && col < stop; n--) {
                const uint8_t v = rd8(ram, seg, p++);
                // Zero literal bytes are transparent but still advance the position.
                if (v) image_put(d, col, row, v);
                if (++row == h) row = 0, col++;
            }
            continue;
        }
        int count;
        if (q & long_mask) {
            // E.g. mask 0x40, q 0x41 and next byte 0x02 give (0x4102 & 0x3FFF) + 1 = 259.
            count = ((((int)q << 8) | rd8(ram, seg, p++)) & 0x3FFF) + 1;
        } else {
            count = q + 1;
        }
        const uint8_t v = rd8(ram, seg, p++);
        if (v == 0) {
            // Transparent: skip whole positions at once.
            int pos = row + count;
            // Row 10 with count 30 and h 16 gives pos 40, which moves two columns on to row 8.
            col += pos / h;
            row = pos % h;
            continue;
        }
        for (; count > 0 && col < stop; count--) {
            image_put(d, col, row, v);
            if (++row == h) row = 0, col++;
        }
    }
}

// 4-bit rows: ((w + 3) >> 1) & ~1 bytes per row, high nibble first, 0 clear.
static void decode_nibble_rows(const uint8_t* ram, uint16_t seg, uint16_t p, int w, int h, const image_target* d)
{
    // Each row holds an even byte count: w = 4 gives 2 bytes, while w = 5 and w = 6 give 4.
    const int row_bytes = ((w + 3) >> 1) & 0x7FFE;
    const int stop = column_stop(d, w);
    for (int i = 0; i < h; i++) {
        const int row = d->y + i;
        // Rows outside the buffer are skipped unread, since each row's start is computed directly.
        if ((unsigned)row >= (unsigned)d->height) continue;
        // The row start wraps inside the 16-bit segment offset.
        const uint16_t r = (uint16_t)(p + (uint32_t)i * (uint32_t)row_bytes);
        for (int j = 0; j < stop; j++) {
            const uint8_t b = rd8(ram, seg, (uint16_t)(r + (j >> 1)));
            const uint8_t v = (j & 1) ? (b & 0x0F) : (b >> 4);
            if (v) image_put(d, j, i, v);
        }
    }
}

// Looks the image up in a directory of 10-byte entries: width, height, segment relative to the
// directory, data offset, and the format in the low nibble of byte 8. Returns 0 for an index
// outside 0..limit - 1 or with bit 15 set, an empty size, or a format of 8 or less. Format 9
// decodes as run-length columns and higher formats as nibble rows. Returns 1 for an accepted image
// even when none of it is visible.
int draw_sprite_clipped(const uint8_t* ram, uint16_t requested, int x, int y, int x_off, int mirror, uint8_t colour_base,
                     uint8_t* buf, int width, int height)
{
    const uint16_t dir = scene_var16(ram, SV_SPRITE_DIR_SEG);
    const uint16_t n = (uint16_t)(requested + scene_var16(ram, SV_IMAGE_BASE));
    if (n >= scene_var16(ram, SV_IMAGE_LIMIT) || (int16_t)n < 0) return 0;
    // The entry offset wraps at 16 bits.
    const uint16_t e = (uint16_t)(n * 10u);
    const int w = rd16(ram, dir, e);
    const int h = rd16(ram, dir, (uint16_t)(e + 2));
    const uint16_t seg = (uint16_t)(dir + rd16(ram, dir, (uint16_t)(e + 4)));
    const uint16_t data = (uint16_t)(rd16(ram, dir, (uint16_t)(e + 6)) + SCENE_IMAGE_DATA_OFF);
    const int format = rd8(ram, dir, (uint16_t)(e + 8)) & 0x0F;
    if (w == 0 || h == 0 || format <= 8) return 0;
    // x_off moves the image right; when mirrored, it puts the image's right edge at x - x_off.
    // E.g. x 100, w 20 and x_off 4 give columns 104..123 plain and 77..96 mirrored.
    if (x_off != 0) x = mirror ? x + 1 - w - x_off : x + x_off;
    // Nothing of the image can land in the buffer: skip the decoding.
    if (x >= width || x + w <= 0 || y >= height || y + h <= 0) return 1;
    const image_target d = {buf, width, height, x, y, w, mirror ? 1 : 0, colour_base};
    if (format == 9) {
        decode_rle_columns(ram, seg, data, w, h, &d);
    } else {
        decode_nibble_rows(ram, seg, data, w, h, &d);
    }
    return 1;
}

// ---- backgrounds -------------------------------------------------------------------------------

// Big-endian map of byte offsets to 256-byte opaque tiles, repeating every
// stride / 4 columns and rows / 2 rows.
static void draw_tile_background(const uint8_t* ram, const scene_snapshot* c, int bx, int by, uint8_t* buf, int width,
                                 int height)
{
    // A stride of 3 or less disables horizontal repeat. Rows repeat every bg_rows / 2, or not at
    // all when that is 0.
    const int period_cols = c->bg_stride > 3 ? c->bg_stride / 4 : 0;
    const int period_rows = c->bg_rows / 2;
    // Floor division covers negative offsets: by = -5 with height 100 spans tile rows -1 to 5.
    const int r0 = scene_floor_div(by, 16), r1 = scene_floor_div(by + height - 1, 16);
    const int c0 = scene_floor_div(bx, 16), c1 = scene_floor_div(bx + width - 1, 16);
    // The map holds byte offsets from this linear base, which is the segment times 16.
    const uint32_t tiles = (uint32_t)c->bg_tiles_seg * 16u;
    for (int r = r0; r <= r1; r++) {
        const int rr = period_rows ? scene_mod(r, period_rows) : r;
        const int y0 = r * 16 - by;
        // ky0..ky1 and kx0..kx1 clip each tile's rows and columns to the buffer.
        const int ky0 = y0 < 0 ? -y0 : 0;
        const int ky1 = y0 + 16 > height ? height - y0 : 16;
        for (int col = c0; col <= c1; col++) {
            const int cc = period_cols ? scene_mod(col, period_cols) : col;
            const uint16_t off = (uint16_t)(rr * c->bg_stride + cc * 2);
            // Each map entry is read high byte first.
            const uint32_t cell = ((uint32_t)rd8(ram, c->bg_map_seg, off) << 8) | rd8(ram, c->bg_map_seg, (uint16_t)(off + 1));
            const int x0 = col * 16 - bx;
            const int kx0 = x0 < 0 ? -x0 : 0;
            const int kx1 = x0 + 16 > width ? width - x0 : 16;
            const uint32_t src = tiles + cell;
            for (int ky = ky0; ky < ky1; ky++) {
                uint8_t* dst = buf + (y0 + ky) * width;
                const uint32_t s = src + (uint32_t)ky * 16u;
                // A 16-byte tile row that stays inside the guest address range is copied with one
                // memcpy; a row that wraps past the mask is copied byte by byte.
                if (((s + 15u) & GUEST_ADDR_MASK) == ((s & GUEST_ADDR_MASK) + 15u)) {
                    memcpy(dst + x0 + kx0, ram + ((s & GUEST_ADDR_MASK) + (uint32_t)kx0), (size_t)(kx1 - kx0));
                } else {
                    for (int kx = kx0; kx < kx1; kx++) dst[x0 + kx] = ram[(s + (uint32_t)kx) & GUEST_ADDR_MASK];
                }
            }
        }
    }
}

// Banded sky: bands of h rows of colour k, one row k + 1, one row k, then k
// advances; h = 0 gives one colour per row.
static void draw_bands(const scene_snapshot* c, uint8_t* buf, int width, int height)
{
    // sky_mode 0xFFFF fills the whole buffer with the solid colour.
    if (c->sky_mode == 0xFFFF) {
        memset(buf, c->solid_colour, (size_t)width * (size_t)height);
        return;
    }
    // Each band spans h + 2 rows: with colour 10 and h 2, the rows run 10, 10, 11, 10, then 11,
    // 11, 12, 11. Colours wrap at 256.
    uint8_t k = (uint8_t)c->band_colour;
    const int h = c->band_height;
    int row = 0;
    while (row < height) {
        if (h == 0) {
            // With h 0, each row takes the next colour.
            memset(buf + row * width, k++, (size_t)width);
            row++;
            continue;
        }
        for (int i = 0; i < h && row < height; i++) memset(buf + (row++) * width, k, (size_t)width);
        if (row < height) memset(buf + (row++) * width, (uint8_t)(k + 1), (size_t)width);
        if (row < height) memset(buf + (row++) * width, k, (size_t)width);
        k++;
    }
}

// ---- foreground tiles ---------------------------------------------------------------------------

static void draw_foreground_pass(const uint8_t* ram, const scene_snapshot* c, const scene_view* v, uint16_t pass_mask,
                                 uint8_t* buf, int width, int height)
{
    // Tiles are placed in view space. The tile row and column ranges covering the buffer are
    // clamped below at 0 and above by the map's rows and by its stride in 2-byte entries.
    const int cy = v->cam_y, vx = v->view_x;
    const int r0 = scene_floor_div(cy, 16), r1 = scene_floor_div(cy + height - 1, 16);
    const int c0 = scene_floor_div(vx, 16), c1 = scene_floor_div(vx + width - 1, 16);
    for (int r = r0 < 0 ? 0 : r0; r <= r1 && r < (int)c->fg_rows; r++) {
        for (int col = c0 < 0 ? 0 : c0; col <= c1 && col * 2 < (int)c->fg_stride; col++) {
            const uint16_t cell = rd16(ram, c->fg_map_seg, (uint16_t)(r * c->fg_stride + col * 2));
            // pass_mask picks one of two priority bits, so a cell is drawn either before the
            // sprites or after them. The low 10 bits are the tile number, with 0 meaning empty.
            if (!(cell & pass_mask) || !(cell & 0x3FF)) continue;
            // Descriptors are 8 bytes: kind, data offset, segment relative to the tile segment,
            // and sixteen row flags with bit 15 for row 0.
            const uint16_t desc = (uint16_t)((cell & 0x3FF) * 8);
            const int16_t kind = (int16_t)rd16(ram, c->fg_tiles_seg, desc);
            uint16_t p = rd16(ram, c->fg_tiles_seg, (uint16_t)(desc + 2));
            const uint16_t seg = (uint16_t)(c->fg_tiles_seg + rd16(ram, c->fg_tiles_seg, (uint16_t)(desc + 4)));
            const uint16_t row_flags = rd16(ram, c->fg_tiles_seg, (uint16_t)(desc + 6));
            // Bit 12 flips rows and bit 13 flips columns. Flips move only the destination
            // positions; source data is read in stored order.
            const int vflip = (cell >> 12) & 1, hflip = (cell >> 13) & 1;
            const int x0 = col * 16 - vx, y0 = r * 16 - cy;
            const int whole_x = x0 >= 0 && x0 + 16 <= width;
            // Each row's format comes from kind and its flag. Kind 0 or less with the flag set is
            // a 2-byte row of alternating pixels. Kind 0 or less without the flag, or kind above 0
            // with it, is 16 raw bytes. Kind above 0 without the flag is a masked row.
            for (int k = 0; k < 16; k++) {
                const int dy = y0 + (vflip ? 15 - k : k);
                const int flag = (row_flags >> (15 - k)) & 1;
                const int row_in = (unsigned)dy < (unsigned)height;
                uint8_t* dst = row_in ? buf + dy * width : nullptr;
                if (kind <= 0 && flag) {
                    const uint8_t p0 = rd8(ram, seg, p), p1 = rd8(ram, seg, (uint16_t)(p + 1));
                    // The data pointer advances before any clipping skip, because rows are packed
                    // back to back and later rows depend on it.
                    p = (uint16_t)(p + 2);
                    if (!row_in) continue;
                    for (int j = 0; j < 16; j++) {
                        const int dx = x0 + (hflip ? 15 - j : j);
                        if ((unsigned)dx < (unsigned)width) dst[dx] = (j & 1) ? p1 : p0;
                    }
                } else if (kind <= 0 || flag) {
                    // 16 pixel bytes, all drawn.
                    if (row_in) {
                        const uint32_t s = lin(seg, p);
                        // memcpy needs the 16 bytes to be contiguous in both the 16-bit offset and
                        // the guest address range, the tile to be fully inside horizontally, and
                        // no mirroring.
                        const int contiguous = (uint16_t)(p + 15) > p && s + 15u <= GUEST_ADDR_MASK;
                        if (whole_x && !hflip && contiguous) {
                            memcpy(dst + x0, ram + s, 16);
                        } else {
                            for (int j = 0; j < 16; j++) {
                                const int dx = x0 + (hflip ? 15 - j : j);
                                if ((unsigned)dx < (unsigned)width) dst[dx] = rd8(ram, seg, (uint16_t)(p + j));
                            }
                        }
                    }
                    // Advances even when the row was off-buffer.
                    p = (uint16_t)(p + 16);
                } else {
                    // Masked row: a mask word (bit 15 = column 0), one byte per set bit.
                    const uint16_t mask = rd16(ram, seg, p);
                    p = (uint16_t)(p + 2);
                    for (int j = 0; j < 16; j++) {
                        // E.g. mask 0xC001 draws columns 0, 1 and 15 from the three following
                        // bytes.
                        if (!(mask & (0x8000u >> j))) continue;
                        const uint8_t px = rd8(ram, seg, p);
                        // Bytes are consumed for clipped columns too, keeping the pointer in step.
                        p = (uint16_t)(p + 1);
                        const int dx = x0 + (hflip ? 15 - j : j);
                        if (row_in && (unsigned)dx < (unsigned)width) dst[dx] = px;
                    }
                }
            }
        }
    }
}

// ---- sprites and the player ------------------------------------------------------------------------

static void draw_frame_parts(const uint8_t* ram, uint16_t table, uint16_t frame, int x, int y, uint8_t colour_base,
                             uint8_t* buf, int width, int height)
{
    // The frame's low 13 bits index 4-byte table entries, whose first word locates the part list.
    // Bit 15 mirrors every part.
    uint16_t list = rd16(ram, table, (uint16_t)((frame & 0x1FFF) * 4));
    const int mirror = frame >> 15;
    // A frame has up to 64 parts of 6 bytes each (image, x offset, y offset), ending at image
    // 0xFFFF. Each part's x offset goes to draw_sprite_clipped, so mirroring flips it around the
    // anchor.
    for (int part = 0; part < 64; part++, list = (uint16_t)(list + 6)) {
        const uint16_t image = rd16(ram, table, list);
        if (image == 0xFFFF) break;
        const int16_t ox = (int16_t)rd16(ram, table, (uint16_t)(list + 2));
        const int16_t oy = (int16_t)rd16(ram, table, (uint16_t)(list + 4));
        draw_sprite_clipped(ram, (uint16_t)(image + SCENE_PART_IMAGE_BASE), x, y + oy, ox, mirror, colour_base, buf, width,
                         height);
    }
}

static void draw_sprite_layer(const uint8_t* ram, const scene_snapshot* prev, const scene_snapshot* prev2,
                              const scene_snapshot* c, const scene_view* v, int layer, uint8_t* buf, int width,
                              int height)
{
    const uint16_t table = scene_var16(ram, SV_FRAME_TABLE_SEG);
    // With no frame table, nothing in the layer is drawn.
    if (table == 0) return;
    int n = c->sprite_count;
    if (n < 0) n = 0;
    if (n > (int)SCENE_MAX_SPRITES) n = SCENE_MAX_SPRITES;
    const int banded_wide = c->wait_kind == SCENE_WAIT_BANDED && width > (int)SCENE_VIEW_W;
    for (int i = 0; i < n; i++) {
        const scene_sprite* s = &c->sprites[i];
        if (s->layer != layer) continue;
        int x, y;
        scene_blend_sprite(v, prev, prev2, s, &x, &y);
        const int sy = y - v->cam_y;
        // HUD-held sprites are placed from the rounded camera plus the margin, ignoring the wide
        // view's edge hold.
        if (s->type == SCENE_TYPE_HUD_HELD) {
            draw_frame_parts(ram, table, s->frame, x - v->cam_xi + v->margin, sy, s->colour_base, buf, width, height);
        } else if (banded_wide && s->type == SCENE_TYPE_WRAPPING) {
            // In wide banded scenes, wrapping sprites repeat every 512 columns. sx is brought into
            // -32..479, and a second copy is drawn 512 to the right when the buffer reaches past
            // sx + 480. E.g. sx 490 becomes -22, and a 600-wide buffer also gets the copy at 490.
            int sx = scene_mod(x - v->view_x, 512);
            if (sx > 479) sx -= 512;
            draw_frame_parts(ram, table, s->frame, sx, sy, s->colour_base, buf, width, height);
            if (sx + 480 < width) draw_frame_parts(ram, table, s->frame, sx + 512, sy, s->colour_base, buf, width, height);
        } else {
            draw_frame_parts(ram, table, s->frame, x - v->view_x, sy, s->colour_base, buf, width, height);
        }
    }
}

static void draw_player(const uint8_t* ram, const scene_snapshot* prev, const scene_snapshot* c, const scene_view* v,
                        uint8_t* buf, int width, int height)
{
    if (!c->player_visible) return;
    int px, py;
    scene_blend_player(v, prev, c, &px, &py);
    // Per-frame 4-byte entries hold a signed x offset and a word whose value plus one is the
    // signed y offset, e.g. 0xFFF0 gives -15. Without the table, the offsets are 0 and 1.
    const uint16_t table = scene_var16(ram, SV_PLAYER_OFFSETS_SEG);
    int ox = 0;
    uint16_t oy1 = 0;
    if (table) {
        const uint16_t e = (uint16_t)(c->player_frame * 4u);
        ox = (int16_t)rd16(ram, table, e);
        oy1 = rd16(ram, table, (uint16_t)(e + 2));
    }
    const int y = py - v->cam_y + (int16_t)(uint16_t)(oy1 + 1);
    draw_sprite_clipped(ram, (uint16_t)(c->player_frame + SCENE_PLAYER_IMAGE_BASE), px - v->view_x, y, ox,
                     c->player_mirror, 0, buf, width, height);
}

// ---- the viewport ----------------------------------------------------------------------------------------

void scene_draw_viewport(const uint8_t* ram, const scene_snapshot* prev, const scene_snapshot* prev2,
                         const scene_snapshot* curr, double t, uint8_t* buf, int width, int height)
{
    // Draws nothing for null inputs, an invalid current snapshot or an empty buffer.
    if (!ram || !curr || !buf || !curr->valid || width <= 0 || height <= 0) return;
    static const scene_snapshot k_empty = {};
    // A null prev reads as an all-zero snapshot, so the helpers need no null checks.
    if (!prev) prev = &k_empty;
    scene_view v;
    scene_place_view(prev, curr, t, width, &v);
    // prev2 feeds the sprite fallback only when it is also continuous with curr.
    v.blend_old = v.blend && prev2 && snapshots_continuous(prev2, curr);
    // Banded scenes paint sky bands; other scenes choose a fill or the tile background.
    if (curr->wait_kind == SCENE_WAIT_BANDED) {
        draw_bands(curr, buf, width, height);
    } else {
        int bx, by;
        scene_blend_background(&v, prev, curr, width, &bx, &by);
        // Theme 7 and up, read as signed, fills with index 64; with no background map, the fill is
        // 0.
        if ((int16_t)curr->theme >= 7) {
            memset(buf, 64, (size_t)width * (size_t)height);
        } else if (curr->bg_map_seg == 0) {
            memset(buf, 0, (size_t)width * (size_t)height);
        } else {
            draw_tile_background(ram, curr, bx, by, buf, width, height);
        }
    }
    // Draw order is background, bit-15 tiles, sprite layer 1, layer 0, the player, then bit-14
    // tiles. Each later step overwrites earlier ones wherever it writes.
    const int tiles = curr->wait_kind != SCENE_WAIT_BANDED && curr->fg_map_seg && curr->fg_tiles_seg;
    if (tiles) draw_foreground_pass(ram, curr, &v, 0x8000, buf, width, height);
    draw_sprite_layer(ram, prev, v.blend_old ? prev2 : nullptr, curr, &v, 1, buf, width, height);
    draw_sprite_layer(ram, prev, v.blend_old ? prev2 : nullptr, curr, &v, 0, buf, width, height);
    draw_player(ram, prev, curr, &v, buf, width, height);
    if (tiles) draw_foreground_pass(ram, curr, &v, 0x4000, buf, width, height);
}
