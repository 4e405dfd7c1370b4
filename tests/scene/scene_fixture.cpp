// Scene test fixture: game data built in a zeroed guest memory, a reference drawing and PNG artefacts.
#include "tests/scene/scene_fixture.h"

#include <cmath>
#include <cstring>

#include "tests/common/png_write.h"

// Segment times 16 plus offset, masked by GUEST_ADDR_MASK so that addresses past the top wrap
// instead of indexing past ram.
static uint32_t fx_lin(uint16_t seg, uint32_t off) { return ((uint32_t)seg * 16u + off) & GUEST_ADDR_MASK; }

void fx_w8(scene_fixture* f, uint16_t seg, uint32_t off, uint8_t v) { f->ram[fx_lin(seg, off)] = v; }
// Little-endian. Each byte's address is masked on its own, so a word at the top of memory wraps
// its high byte to the bottom.
void fx_w16(scene_fixture* f, uint16_t seg, uint32_t off, uint16_t v)
{
    f->ram[fx_lin(seg, off)] = (uint8_t)v;
    f->ram[fx_lin(seg, off + 1)] = (uint8_t)(v >> 8);
}
static uint16_t fx_r16(const scene_fixture* f, uint16_t seg, uint32_t off)
{
    return (uint16_t)(f->ram[fx_lin(seg, off)] | (f->ram[fx_lin(seg, off + 1)] << 8));
}
static uint8_t fx_r8(const scene_fixture* f, uint16_t seg, uint32_t off) { return f->ram[fx_lin(seg, off)]; }
// Variables are words at offset ds_off in segment 0x0610, and fx_var_get reads them back the same
// way.
void fx_var(scene_fixture* f, uint16_t ds_off, uint16_t v) { fx_w16(f, 0x0610, ds_off, v); }
uint16_t fx_var_get(const scene_fixture* f, uint16_t ds_off) { return fx_r16(f, 0x0610, ds_off); }

// Must run before any other fx_ call. cpu.ram points into ram, so resizing f->ram afterwards would
// leave that pointer dangling.
void fx_init(scene_fixture* f)
{
    f->ram.assign(GUEST_RAM_SIZE, 0);
    memset(&f->cpu, 0, sizeof f->cpu);
    f->cpu.ram = f->ram.data();
    f->fg_data_next = 0;
    // Tile numbers start at 1 because ref_fg_pixel treats a cell whose low 10 bits are 0 as empty.
    f->fg_tile_next = 1;
    f->bg_next = 0;
    f->img_next = 0;
    // Images added with index -1 are numbered from 400 upwards.
    f->img_index_next = 400;
    // Part lists start at 0x8000 in the frame segment, above the table. Its highest entry is
    // (0x1FFF * 4) = 0x7FFC, so lists and table never overlap.
    f->frame_list_next = 0x8000;
    // A palette where only entry 0 is black: hues going round three times,
    // brightness in steps of 8 entries, so neighbouring values look alike
    // and every drawn value shows.
    for (int i = 0; i < 256; i++) {
        // Hue sector 0..6: i = 1 gives 4.22 degrees, about 0.07. ((i >> 3) & 1) switches
        // brightness between 0.55 and 0.95 every 8 entries.
        const double h = std::fmod(i * 3.0 * 360.0 / 256.0, 360.0) / 60.0;
        const double v = 0.55 + 0.4 * ((i >> 3) & 1), s = 0.6;
        // The usual HSV-to-RGB conversion: chroma c, second component x, and m added to every
        // channel.
        const double c = v * s, x = c * (1.0 - std::fabs(std::fmod(h, 2.0) - 1.0)), m = v - c;
        double r = 0, g = 0, b = 0;
        if (h < 1) r = c, g = x;
        else if (h < 2) r = x, g = c;
        else if (h < 3) g = c, b = x;
        else if (h < 4) g = x, b = c;
        else if (h < 5) r = x, b = c;
        else r = c, b = x;
        // Entry 0 is forced to black whatever its hue would give.
        f->palette[i * 3 + 0] = (uint8_t)(i ? (r + m) * 255.0 : 0);
        f->palette[i * 3 + 1] = (uint8_t)(i ? (g + m) * 255.0 : 0);
        f->palette[i * 3 + 2] = (uint8_t)(i ? (b + m) * 255.0 : 0);
    }
    fx_var(f, SV_SPRITE_DIR_SEG, FX_DIR);
    fx_var(f, SV_IMAGE_BASE, 0);
    // ref_image draws nothing for image numbers of 1000 or more.
    fx_var(f, SV_IMAGE_LIMIT, 1000);
    fx_var(f, SV_FRAME_TABLE_SEG, FX_FRAMES);
    fx_var(f, SV_PLAYER_OFFSETS_SEG, FX_PLAYER_OFFS);
    fx_var(f, SV_COLOUR_BASE_SEG, FX_COLOUR_BASE);
    fx_var(f, SV_FADE_PATTERN_SEG, FX_FADE);
    // The pattern offset 0x10 is where fx_build_level writes its 64 fade bytes.
    fx_var(f, SV_FADE_PATTERN_OFF, 0x10);
    fx_var(f, SV_PLAYFIELD_SEG, FX_PLAYFIELD);
    fx_var(f, SV_VIEW_X, 16);
    fx_var(f, SV_VIEW_Y, 32);
}

// ---- foreground ------------------------------------------------------------------------------

int fx_add_fg_tile(scene_fixture* f, int kind, const int px[16][16], uint16_t row_flags)
{
    // Each tile record is 8 bytes: kind (signed), data offset, data segment delta and row flags.
    // The pixel data is appended at fg_data_next in segment FX_FG_TILES + FX_FG_DATA_DELTA.
    const int tile = f->fg_tile_next++;
    const uint16_t data_seg = (uint16_t)(FX_FG_TILES + FX_FG_DATA_DELTA);
    fx_w16(f, FX_FG_TILES, tile * 8u, (uint16_t)(int16_t)kind);
    fx_w16(f, FX_FG_TILES, tile * 8u + 2, (uint16_t)f->fg_data_next);
    fx_w16(f, FX_FG_TILES, tile * 8u + 4, FX_FG_DATA_DELTA);
    fx_w16(f, FX_FG_TILES, tile * 8u + 6, row_flags);
    uint32_t p = f->fg_data_next;
    for (int k = 0; k < 16; k++) {
        // Row k is governed by bit 15 - k of row_flags, the order ref_tile_pixel reads.
        const int flag = (row_flags >> (15 - k)) & 1;
        // For kind <= 0, a flagged row stores just two bytes, which the reader repeats across the
        // row by column parity.
        if (kind <= 0 && flag) {
            fx_w8(f, data_seg, p++, (uint8_t)px[k][0]);
            fx_w8(f, data_seg, p++, (uint8_t)px[k][1]);
        } else if (kind <= 0 || flag) {
            // Full 16-byte rows store every value. A -1 becomes byte 255 here, since only masked
            // rows have transparency.
            for (int j = 0; j < 16; j++) fx_w8(f, data_seg, p++, (uint8_t)px[k][j]);
        } else {
            // For kind > 0, an unflagged row is a mask with bit 15 for column 0, followed only by
            // the opaque pixels. Columns 0 and 3 opaque give mask 0x9000 and a 4-byte row.
            uint16_t mask = 0;
            for (int j = 0; j < 16; j++)
                if (px[k][j] >= 0) mask |= (uint16_t)(0x8000u >> j);
            fx_w16(f, data_seg, p, mask);
            p += 2;
            for (int j = 0; j < 16; j++)
                if (px[k][j] >= 0) fx_w8(f, data_seg, p++, (uint8_t)px[k][j]);
        }
    }
    f->fg_data_next = p;
    return tile;
}

// The stride is in bytes and cells are 2 bytes, so the map is stride / 2 columns wide.
void fx_set_fg_map(scene_fixture* f, uint16_t stride, uint16_t rows)
{
    fx_var(f, SV_FG_MAP_SEG, FX_FG_MAP);
    fx_var(f, SV_FG_TILES_SEG, FX_FG_TILES);
    fx_var(f, SV_FG_STRIDE, stride);
    fx_var(f, SV_FG_ROWS, rows);
}

void fx_fg_cell(scene_fixture* f, int row, int col, uint16_t cell)
{
    // Reads SV_FG_STRIDE, so fx_set_fg_map must come first. Cells are little-endian, unlike the
    // background map.
    fx_w16(f, FX_FG_MAP, (uint32_t)(row * fx_var_get(f, SV_FG_STRIDE) + col * 2), cell);
}

// ---- background --------------------------------------------------------------------------------

uint16_t fx_add_bg_tile(scene_fixture* f, const uint8_t px[16][16])
{
    // The cell value is the tile's byte offset in FX_BG_TILES, 256 bytes per tile: 0, 256, 512 and
    // so on. ref_bg_pixel adds it to the tile segment base directly. It stays distinct only for
    // the first 256 tiles, after which the 16-bit value wraps.
    const uint16_t cell = (uint16_t)f->bg_next;
    for (int y = 0; y < 16; y++)
        for (int x = 0; x < 16; x++) fx_w8(f, FX_BG_TILES, f->bg_next + y * 16u + x, px[y][x]);
    f->bg_next += 256;
    return cell;
}

void fx_set_bg_map(scene_fixture* f, uint16_t stride, uint16_t rows)
{
    fx_var(f, SV_BG_MAP_SEG, FX_BG_MAP);
    fx_var(f, SV_BG_TILES_SEG, FX_BG_TILES);
    fx_var(f, SV_BG_STRIDE, stride);
    fx_var(f, SV_BG_ROWS, rows);
}

void fx_bg_cell(scene_fixture* f, int row, int col, uint16_t cell)
{
    const uint32_t off = (uint32_t)(row * fx_var_get(f, SV_BG_STRIDE) + col * 2);
    // The high byte must come first because ref_bg_pixel assembles the cell from two bytes in that
    // order.
    fx_w8(f, FX_BG_MAP, off, (uint8_t)(cell >> 8));  // big-endian
    fx_w8(f, FX_BG_MAP, off + 1, (uint8_t)cell);
}

// ---- images -------------------------------------------------------------------------------------

static int fx_dir_entry(scene_fixture* f, int index, int format, int w, int h, uint32_t data_bytes)
{
    // Directory entries are 10 bytes: width, height, segment delta, data offset and format byte.
    // The stored offset is img_next before this image.
    if (index < 0) index = f->img_index_next++;
    fx_w16(f, FX_DIR, index * 10u, (uint16_t)w);
    fx_w16(f, FX_DIR, index * 10u + 2, (uint16_t)h);
    fx_w16(f, FX_DIR, index * 10u + 4, FX_IMG_DELTA);
    fx_w16(f, FX_DIR, index * 10u + 6, (uint16_t)f->img_next);
    fx_w8(f, FX_DIR, index * 10u + 8, (uint8_t)format);
    // Callers write their data first and call this last, because it advances img_next past the
    // data plus a 4-byte gap. ref_decode_image adds 0x1B80 to the stored offset, so it finds the
    // data only if that equals FX_IMAGE_DATA_OFF.
    f->img_next += data_bytes + 4;
    return index;
}

int fx_add_image_nibbles(scene_fixture* f, int index, int format, int w, int h, const uint8_t* px)
{
    const uint16_t seg = (uint16_t)(FX_DIR + FX_IMG_DELTA);
    const uint32_t base = f->img_next + FX_IMAGE_DATA_OFF;
    // Rows are padded to an even byte count: 15 wide gives 8 bytes, 16 gives 8, and 17 gives 10.
    const int row_bytes = ((w + 3) >> 1) & 0x7FFE;
    for (int i = 0; i < h; i++)
        for (int j = 0; j < w; j++) {
            const uint32_t a = base + (uint32_t)(i * row_bytes + j / 2);
            uint8_t b = fx_r8(f, seg, a);
            // Even columns go in the high nibble and odd ones in the low nibble. The byte is read
            // first so the other nibble survives, and padding stays 0 in zeroed memory.
            b = (j & 1) ? (uint8_t)((b & 0xF0) | (px[i * w + j] & 15)) : (uint8_t)((b & 0x0F) | (px[i * w + j] << 4));
            fx_w8(f, seg, a, b);
        }
    return fx_dir_entry(f, index, format, w, h, (uint32_t)(row_bytes * h));
}

int fx_add_image_raw(scene_fixture* f, int index, int format, int w, int h, const std::vector<uint8_t>& bytes)
{
    const uint16_t seg = (uint16_t)(FX_DIR + FX_IMG_DELTA);
    for (size_t i = 0; i < bytes.size(); i++) fx_w8(f, seg, f->img_next + FX_IMAGE_DATA_OFF + (uint32_t)i, bytes[i]);
    return fx_dir_entry(f, index, format, w, h, (uint32_t)bytes.size());
}

int fx_add_image_rle(scene_fixture* f, int index, uint8_t k, int w, int h, const uint8_t* px)
{
    // Column-major stream; runs of 3 or more (and every transparent run) as
    // run codes, short when the count allows, else long; the rest literal.
    std::vector<uint8_t> col;
    for (int j = 0; j < w; j++)
        for (int i = 0; i < h; i++) col.push_back(px[i * w + j]);
    // The first byte is the long-run mask k, which the decoder tests against each run code.
    std::vector<uint8_t> out = {k};
    size_t i = 0;
    auto run_len = [&](size_t at) {
        size_t r = 1;
        while (at + r < col.size() && col[at + r] == col[at] && r < 0x4000) r++;
        return r;
    };
    while (i < col.size()) {
        size_t r = run_len(i);
        // A zero is always coded as a run, even of length 1, so literals never contain one and a
        // literal never starts with a zero.
        if (r >= 3 || col[i] == 0) {
            const uint32_t n1 = (uint32_t)r - 1;
            // Example with k = 0x40: a run of 10 gives n1 = 9, a short code. A run of 70 gives n1
            // = 0x45, which shares bit 0x40 with k, so it is written as 0x40, 0x45 and the value.
            // The decoder masks (0x40 << 8 | 0x45) with 0x3FFF to get 0x45 + 1 = 70.
            if (n1 < 0x80 && (n1 & k) == 0) {
                out.push_back((uint8_t)n1);
            } else {
                out.push_back((uint8_t)(0x40 | (n1 >> 8)));  // the fixture's long-run mask is 0x40
                out.push_back((uint8_t)n1);
            }
            out.push_back(col[i]);
            i += r;
            continue;
        }
        size_t n = 0;
        while (i + n < col.size() && n < 128 && !(run_len(i + n) >= 3 || col[i + n] == 0)) n++;
        out.push_back((uint8_t)(0x80 | (n - 1)));
        for (size_t m = 0; m < n; m++) out.push_back(col[i + m]);
        i += n;
    }
    // Format 9 is the one ref_decode_image reads as run-length data.
    return fx_add_image_raw(f, index, 9, w, h, out);
}

void fx_set_frame(scene_fixture* f, uint16_t frame, const std::vector<fx_part>& parts)
{
    // The table slot ignores bits above 0x1FFF, so mirrored frame 0x8006 shares slot 6. Redefining
    // a frame appends a new list and leaves the old one in place.
    fx_w16(f, FX_FRAMES, (frame & 0x1FFFu) * 4u, (uint16_t)f->frame_list_next);
    uint32_t p = f->frame_list_next;
    for (const fx_part& part : parts) {
        // Each part is 6 bytes: image - 342, x offset, y offset. ref_frame adds the 342 back, and
        // the list ends with 0xFFFF.
        fx_w16(f, FX_FRAMES, p, (uint16_t)(part.image - 342));
        fx_w16(f, FX_FRAMES, p + 2, (uint16_t)(int16_t)part.x_off);
        fx_w16(f, FX_FRAMES, p + 4, (uint16_t)(int16_t)part.y_off);
        p += 6;
    }
    fx_w16(f, FX_FRAMES, p, 0xFFFF);
    f->frame_list_next = p + 2;
}

void fx_set_player(scene_fixture* f, int16_t x, int16_t y_base, int16_t y_part, int hidden, uint16_t frame_word)
{
    fx_var(f, SV_PLAYER_SEG, FX_PLAYER);
    fx_var(f, SV_PLAYER_OFF, FX_PLAYER_OFF);
    fx_w16(f, FX_PLAYER, FX_PLAYER_OFF + 0x0E, (uint16_t)x);
    fx_w16(f, FX_PLAYER, FX_PLAYER_OFF + 0x10, (uint16_t)y_base);
    fx_w16(f, FX_PLAYER, FX_PLAYER_OFF + 0x1C, (uint16_t)y_part);
    // The byte at 0x46 gets 0x03 for hidden and 0x02 otherwise.
    fx_w8(f, FX_PLAYER, FX_PLAYER_OFF + 0x46, hidden ? 0x03 : 0x02);
    fx_var(f, SV_PLAYER_FRAME, frame_word);
}

void fx_set_player_offsets(scene_fixture* f, uint16_t frame, int16_t ox, int16_t oy)
{
    fx_w16(f, FX_PLAYER_OFFS, frame * 4u, (uint16_t)ox);
    // oy is stored minus one. ref_draw adds the one back, so -24 is stored as 0xFFE7 and read as
    // -24.
    fx_w16(f, FX_PLAYER_OFFS, frame * 4u + 2, (uint16_t)(oy - 1));
}

void fx_push_sprite(scene_fixture* f, int layer, uint16_t bp, uint16_t type, uint16_t frame, int16_t x, int16_t y,
                    uint8_t colour_base)
{
    // The type goes at bp + 6 in FX_OBJECTS, where the push handler is given es:bp.
    fx_w16(f, FX_OBJECTS, bp + 6u, type);
    fx_var(f, SV_SPRITE_X, (uint16_t)x);
    // The y position is stored minus one.
    fx_var(f, SV_SPRITE_Y_M1, (uint16_t)(y - 1));
    // The colour base table is indexed by the low 11 bits of the frame, so a later push with the
    // same bits rewrites the entry.
    fx_w8(f, FX_COLOUR_BASE, frame & 0x7FFu, colour_base);
    // The high half of eax holds 0xABCD and the low half the frame word, with its mirror bit.
    f->cpu.eax = 0xABCD0000u | frame;
    f->cpu.ebp = bp;
    f->cpu.es = FX_OBJECTS;
    scene_on_sprite_push(&f->cpu, layer);
}

// A 320-wide byte screen at linear 0xA0000, with no bounds check and no address mask.
void fx_vga(scene_fixture* f, int x, int y, uint8_t v) { f->ram[0xA0000 + (uint32_t)(y * 320 + x)] = v; }
uint8_t fx_vga_get(const scene_fixture* f, int x, int y) { return f->ram[0xA0000 + (uint32_t)(y * 320 + x)]; }

// ---- a whole level -----------------------------------------------------------------------------

void fx_build_level(scene_fixture* f, uint16_t theme)
{
    // Expects a freshly initialised fixture. The map is 40 columns (stride 80) by 12 rows.
    fx_var(f, SV_LEVEL, 3);
    fx_var(f, SV_THEME, theme);
    fx_var(f, SV_CAM_LIMIT_LEFT, 0);
    fx_var(f, SV_CAM_LIMIT_RIGHT, 0);
    fx_set_fg_map(f, 80, 12);

    int t1[16][16], t2[16][16], t3[16][16], t4[16][16];
    // t2_flags gives 2-byte rows to the kind -3 tile. t3_flags 0x0810 sets bits 11 and 4, so rows
    // 4 and 11 of the kind 2 tile are full and the rest are masked triangles.
    const uint16_t t2_flags = 0xA5A5, t3_flags = 0x0810;
    for (int k = 0; k < 16; k++)
        for (int j = 0; j < 16; j++) {
            t1[k][j] = 16 + (k * 16 + j) % 48;
            t2[k][j] = ((t2_flags >> (15 - k)) & 1) ? ((j & 1) ? 140 + k : 100 + k) : 60 + j + k;
            t3[k][j] = ((t3_flags >> (15 - k)) & 1) ? 200 + j : (j <= k ? 180 + (k + j) % 20 : -1);
            // The kind 1 tile is masked on every row, opaque only in columns 0..3 and rows 12..15.
            t4[k][j] = (j < 4 || k > 11) ? 220 + (j + k) % 8 : -1;
        }
    const int a = fx_add_fg_tile(f, 0, t1, 0);
    const int b = fx_add_fg_tile(f, -3, t2, t2_flags);
    const int c = fx_add_fg_tile(f, 2, t3, t3_flags);
    const int d = fx_add_fg_tile(f, 1, t4, 0);
    // 0x2000 flips columns and 0x1000 flips rows. Bit 0x8000 draws a cell before the sprites and
    // bit 0x4000 after the player, so 0xC000 cells are drawn in both passes.
    const uint16_t mirrors[4] = {0, 0x2000, 0x1000, 0x3000};
    for (int col = 2; col < 38; col++) {
        fx_fg_cell(f, 11, col, (uint16_t)(a | 0x8000 | mirrors[col % 4]));
        fx_fg_cell(f, 10, col, (uint16_t)(b | 0x8000 | mirrors[(col / 2) % 4]));
        if (col % 3 == 0) fx_fg_cell(f, 9, col, (uint16_t)(c | 0x4000 | mirrors[(col / 3) % 4]));
        for (int r = 1; r < 9; r++) {
            if ((r * 7 + col * 3) % 5 == 0) fx_fg_cell(f, r, col, (uint16_t)(d | 0x8000 | mirrors[(r + col) % 4]));
            else if ((r + col) % 7 == 0) fx_fg_cell(f, r, col, (uint16_t)(c | 0x4000 | mirrors[col % 4]));
            else if ((r + col) % 11 == 0) fx_fg_cell(f, r, col, (uint16_t)(d | 0xC000 | mirrors[r % 4]));
        }
    }
    fx_fg_cell(f, 5, 5, (uint16_t)a);          // no pass bit: never drawn
    fx_fg_cell(f, 3, 6, 0x8000);               // pass bit, no tile: skipped

    uint8_t bgt[4][16][16];
    for (int y = 0; y < 16; y++)
        for (int x = 0; x < 16; x++) {
            bgt[0][y][x] = (uint8_t)(((x / 4 + y / 4) & 1) ? 70 : 75);
            bgt[1][y][x] = (uint8_t)(80 + y);
            bgt[2][y][x] = (uint8_t)(96 + x);
            bgt[3][y][x] = (uint8_t)((x == y || x == 15 - y) ? 120 : 112);
        }
    uint16_t cells[4];
    // The four tiles sit at offsets 0, 256, 512 and 768, and the all-255 tile at 1024.
    for (int i = 0; i < 4; i++) cells[i] = fx_add_bg_tile(f, bgt[i]);
    uint8_t garish[16][16];
    memset(garish, 255, sizeof garish);
    const uint16_t unused = fx_add_bg_tile(f, garish);
    fx_set_bg_map(f, 32, 8);  // 16 stored columns, 8 repeat; 8 stored rows, 4 repeat
    for (int r = 0; r < 8; r++)
        for (int col = 0; col < 16; col++)
            fx_bg_cell(f, r, col, (r < 4 && col < 8) ? cells[(r * 3 + col) % 4] : unused);

    fx_var(f, SV_CAM_X, 150);
    fx_var(f, SV_CAM_Y, 20);
    fx_var(f, SV_BG_X, 37);
    fx_var(f, SV_BG_Y, 5);

    // Images: a run-length ball with empty leading columns, 4-bit ones of
    // 15 and 17 pixels, the player.
    uint8_t ball[24 * 20];
    for (int i = 0; i < 24; i++)
        for (int j = 0; j < 20; j++) {
            const double dx = j - 11.5, dy = i - 12.0;
            const double r = std::sqrt(dx * dx + dy * dy);
            // Columns 0..2 are zero, so the column-major stream opens with a zero run of at least
            // 72. n1 is then at least 71, which has bit 0x40 set and takes the long form.
            ball[i * 20 + j] = (uint8_t)(j < 3 ? 0 : r < 6 ? 30 : r < 8.5 ? 31 + (i + j) % 3 : 0);
        }
    const int img_a = fx_add_image_rle(f, -1, 0x40, 20, 24, ball);
    uint8_t nib15[10 * 15], nib17[9 * 17], player[24 * 16];
    for (int i = 0; i < 10; i++)
        for (int j = 0; j < 15; j++) nib15[i * 15 + j] = (uint8_t)((i + j) % 4 == 0 ? 0 : 1 + (j % 15));
    for (int i = 0; i < 9; i++)
        for (int j = 0; j < 17; j++) nib17[i * 17 + j] = (uint8_t)(j == 16 ? 15 : (j * i) % 5 == 1 ? 0 : 2 + (i % 9));
    for (int i = 0; i < 24; i++)
        for (int j = 0; j < 16; j++) player[i * 16 + j] = (uint8_t)((j < 3 && i < 8) ? 0 : (j >= 12 ? 9 : 1 + (i / 3)));
    const int img_b = fx_add_image_nibbles(f, -1, 12, 15, 10, nib15);
    const int img_c = fx_add_image_nibbles(f, -1, 10, 17, 9, nib17);
    // Index 12 is what ref_draw looks up (player_frame + 9) for a player frame of 3, the frame
    // word fx_set_player receives below.
    fx_add_image_nibbles(f, 3 + 9, 11, 16, 24, player);
    fx_set_frame(f, 5, {{img_a, 0, 0}});
    // Frame 6 has two parts with opposite offsets, and with the mirror bit set (0x8006) it also
    // tests mirrored offsets.
    fx_set_frame(f, 6, {{img_b, -4, 2}, {img_c, 6, -3}});
    fx_set_frame(f, 7, {{img_a, 5, 0}});

    fx_var(f, SV_PLAYER_Y_ADJUST, 10);
    fx_set_player(f, 230, 0, 100, 0, 3);
    fx_set_player_offsets(f, 3, 2, -24);

    // Status bar at the usual place, stretchable: columns 88 and 89 (left 16
    // + 72, + 73) hold one colour on rows 2..29.
    for (int y = 0; y < 32; y++)
        for (int x = 16; x < 304; x++) {
            uint8_t v = (uint8_t)((y == 0 || y == 31 || x == 16 || x == 303) ? 40 : 44 + (x / 24) % 6);
            if ((x == 88 || x == 89) && y >= 2 && y <= 29) v = 77;
            fx_vga(f, x, y, v);
        }
    static const uint8_t bayer[8][8] = {{0, 32, 8, 40, 2, 34, 10, 42},  {48, 16, 56, 24, 50, 18, 58, 26},
                                        {12, 44, 4, 36, 14, 46, 6, 38}, {60, 28, 52, 20, 62, 30, 54, 22},
                                        {3, 35, 11, 43, 1, 33, 9, 41},  {51, 19, 59, 27, 49, 17, 57, 25},
                                        {15, 47, 7, 39, 13, 45, 5, 37}, {63, 31, 55, 23, 61, 29, 53, 21}};
    // The entries run 0..63, so times 4 they stay within 0..252. They are written at the offset
    // fx_init put in SV_FADE_PATTERN_OFF.
    for (int y = 0; y < 8; y++)
        for (int x = 0; x < 8; x++) fx_w8(f, FX_FADE, 0x10u + (uint32_t)(y * 8 + x), (uint8_t)(bayer[y][x] * 4));
}

void fx_push_level_sprites(scene_fixture* f)
{
    // Pushes six sprites. Layer 1 is drawn before layer 0 in ref_draw, so layer 0 lies on top, and
    // 0x8006 and 0x8007 carry the mirror bit.
    scene_on_sprite_clear();
    fx_push_sprite(f, 0, 0x100, 0x1234, 5, 200, 100, 0);
    fx_push_sprite(f, 1, 0x140, 0x2222, 0x8006, 260, 90, 16);
    // This reuses bp 0x100, rewriting the same type word at bp + 6.
    fx_push_sprite(f, 0, 0x100, 0x1234, 0x8007, 320, 120, 0);
    fx_push_sprite(f, 0, 0x180, 0x99E7, 6, 180, 60, 0);
    fx_push_sprite(f, 1, 0x1C0, 0x3333, 5, 140, 150, 32);
    fx_push_sprite(f, 0, 0x200, 0x4A07, 6, 420, 40, 0);
}

void fx_build_banded(scene_fixture* f, uint8_t band_colour, uint16_t band_height)
{
    // The high byte 0x55 is ignored by ref_band_colour, which keeps only the low byte.
    fx_var(f, SV_BAND_COLOUR, (uint16_t)(0x5500 | band_colour));
    fx_var(f, SV_BAND_HEIGHT, band_height);
    // Mode 0, because ref_band_colour uses the solid colour only when the mode is 0xFFFF.
    fx_var(f, SV_SKY_MODE, 0);
    fx_var(f, SV_SOLID_COLOUR, 9);
}

// ---- reference drawing -----------------------------------------------------------------------

// Source pixel (row k, column j) of foreground tile `tile`: walk the rows
// before k to find where row k starts.  -1 = transparent.
static int ref_tile_pixel(const scene_fixture* f, uint16_t tiles_seg, int tile, int k, int j)
{
    // Row offsets depend on the encoding of every earlier row, so the data is walked from row 0.
    // The loop always returns because k is below 16.
    const int kind = (int16_t)fx_r16(f, tiles_seg, (uint32_t)tile * 8);
    uint32_t off = fx_r16(f, tiles_seg, (uint32_t)tile * 8 + 2);
    const uint16_t seg = (uint16_t)(tiles_seg + fx_r16(f, tiles_seg, (uint32_t)tile * 8 + 4));
    const uint16_t flags = fx_r16(f, tiles_seg, (uint32_t)tile * 8 + 6);
    for (int row = 0;; row++) {
        const bool flag = (flags >> (15 - row)) & 1;
        if (kind <= 0) {
            // With kind <= 0, a flagged row repeats its two stored bytes by column parity.
            if (row == k) return flag ? fx_r8(f, seg, off + (uint32_t)(j & 1)) : fx_r8(f, seg, off + (uint32_t)j);
            off += flag ? 2 : 16;
            continue;
        }
        if (flag) {
            if (row == k) return fx_r8(f, seg, off + (uint32_t)j);
            off += 16;
            continue;
        }
        const uint16_t mask = fx_r16(f, seg, off);
        const int bits = __builtin_popcount(mask);
        if (row == k) {
            if (!(mask & (0x8000 >> j))) return -1;
            // Counts opaque columns left of j. With mask 0x9000 and j = 3, mask >> 13 is 0b100, so
            // one byte is skipped.
            const int before = j == 0 ? 0 : __builtin_popcount(mask >> (16 - j));
            return fx_r8(f, seg, off + 2 + (uint32_t)before);
        }
        off += 2 + (uint32_t)bits;
    }
}

static int ref_fg_pixel(const scene_fixture* f, const scene_snapshot* c, int wx, int wy, uint16_t pass)
{
    if (wx < 0 || wy < 0) return -1;
    const int r = wy / 16, col = wx / 16;
    // Outside the map, including negative coordinates, is transparent. col * 2 is compared against
    // the stride because cells are 2 bytes.
    if (r >= c->fg_rows || col * 2 >= c->fg_stride) return -1;
    const uint16_t cell = fx_r16(f, c->fg_map_seg, (uint32_t)(r * c->fg_stride + col * 2));
    // A cell is drawn only in the pass whose bit it carries and only with a nonzero tile number.
    if (!(cell & pass) || !(cell & 0x3FF)) return -1;
    int k = wy % 16, j = wx % 16;
    if (cell & 0x1000) k = 15 - k;
    if (cell & 0x2000) j = 15 - j;
    return ref_tile_pixel(f, c->fg_tiles_seg, cell & 0x3FF, k, j);
}

static int ref_bg_pixel(const scene_fixture* f, const scene_snapshot* c, int wx, int wy)
{
    // floor and the double modulo keep negative positions in range: -20 gives column -2, which
    // wraps to 6 when the period is 8.
    int col = (int)std::floor(wx / 16.0), row = (int)std::floor(wy / 16.0);
    // The map repeats every stride / 4 columns and rows / 2 rows. A stride of 32 and 8 rows repeat
    // after 8 columns and 4 rows, and a stride below 4 or fewer than 2 rows disables wrapping on
    // that axis.
    const int pc = c->bg_stride > 3 ? c->bg_stride / 4 : 0, pr = c->bg_rows / 2;
    if (pc) col = ((col % pc) + pc) % pc;
    if (pr) row = ((row % pr) + pr) % pr;
    const uint32_t off = (uint32_t)(row * c->bg_stride + col * 2);
    const uint32_t cell = (uint32_t)(fx_r8(f, c->bg_map_seg, off) << 8) | fx_r8(f, c->bg_map_seg, off + 1);
    const int x = ((wx % 16) + 16) % 16, y = ((wy % 16) + 16) % 16;
    // The big-endian cell is a byte offset added to the tile segment base. The whole address is
    // masked like any guest access.
    return f->ram[((uint32_t)c->bg_tiles_seg * 16 + cell + (uint32_t)(y * 16 + x)) & GUEST_ADDR_MASK];
}

static int ref_band_colour(const scene_snapshot* c, int row)
{
    if (c->sky_mode == 0xFFFF) return c->solid_colour;
    const int k = c->band_colour & 0xFF, h = c->band_height;
    // With height 0 the colour steps every row.
    if (h == 0) return (k + row) & 0xFF;
    // Bands are h + 2 rows tall, and their row h is one colour higher. With h = 3 and k = 10, rows
    // 0..2 are 10, row 3 is 11, row 4 is 10, rows 5..7 are 11, row 8 is 12 and row 9 is 11.
    const int band = row / (h + 2), in = row % (h + 2);
    return (k + band + (in == h ? 1 : 0)) & 0xFF;
}

std::vector<int> ref_decode_image(const scene_fixture* f, int n, int* w, int* h)
{
    *w = fx_r16(f, FX_DIR, (uint32_t)n * 10);
    *h = fx_r16(f, FX_DIR, (uint32_t)n * 10 + 2);
    const uint16_t seg = (uint16_t)(FX_DIR + fx_r16(f, FX_DIR, (uint32_t)n * 10 + 4));
    const uint32_t start = fx_r16(f, FX_DIR, (uint32_t)n * 10 + 6) + 0x1B80u;
    const int format = fx_r8(f, FX_DIR, (uint32_t)n * 10 + 8) & 15;
    // An empty result means nothing is drawn: a zero size, or a format of 8 or below after masking
    // with 15.
    if (*w == 0 || *h == 0 || format <= 8) return {};
    // -1 marks transparency. Value 0 is never stored in either format, so 0 is transparent.
    std::vector<int> img((size_t)(*w * *h), -1);
    if (format >= 10) {
        const int row_bytes = ((*w + 3) >> 1) & 0x7FFE;
        for (int i = 0; i < *h; i++)
            for (int j = 0; j < *w; j++) {
                const uint8_t b = fx_r8(f, seg, start + (uint32_t)(i * row_bytes + j / 2));
                const int v = (j % 2 == 0) ? b >> 4 : b & 15;
                if (v) img[(size_t)(i * *w + j)] = v;
            }
        return img;
    }
    // Run-length columns into a column-major position counter.
    const uint8_t mask = fx_r8(f, seg, start);
    uint32_t p = start + 1;
    const int total = *w * *h;
    int pos = 0;
    auto put = [&](int v) {
        // pos runs down each column first: with h = 24, pos 30 is row 6 of column 1. Writes past
        // the image are dropped, but the input is still consumed.
        if (pos < total && v) img[(size_t)((pos % *h) * *w + pos / *h)] = v;
        pos++;
    };
    while (pos < total) {
        const uint8_t q = fx_r8(f, seg, p++);
        // Codes from 0x80 are literals of (q & 0x7F) + 1 bytes. Below that a run follows, long if
        // q shares a bit with the mask, and then one value byte.
        if (q >= 0x80) {
            for (int i = 0; i <= (q & 0x7F); i++) put(fx_r8(f, seg, p++));
        } else {
            int count = q + 1;
            if (q & mask) count = (((q << 8) | fx_r8(f, seg, p++)) & 0x3FFF) + 1;
            const int v = fx_r8(f, seg, p++);
            for (int i = 0; i < count; i++) put(v);
        }
    }
    return img;
}

static void ref_image(const scene_fixture* f, int requested, int x, int y, int xo, bool mirror, int cb, uint8_t* out,
                      int width, int height)
{
    const uint16_t n = (uint16_t)(requested + fx_var_get(f, SV_IMAGE_BASE));
    // The directory index is the requested number plus SV_IMAGE_BASE. It must be below
    // SV_IMAGE_LIMIT and below 0x8000.
    if (n >= fx_var_get(f, SV_IMAGE_LIMIT) || n >= 0x8000) return;
    int w, h;
    std::vector<int> img = ref_decode_image(f, n, &w, &h);
    if (img.empty()) return;
    // A nonzero x offset is mirrored about x. With w = 10, x = 100 and xo = 5, the image spans
    // 86..95 mirrored and 105..114 otherwise. A zero offset leaves x alone, so mirroring only
    // flips the pixels in place.
    if (xo) x = mirror ? x + 1 - w - xo : x + xo;
    for (int i = 0; i < h; i++)
        for (int j = 0; j < w; j++) {
            const int v = img[(size_t)(i * w + j)];
            if (v < 0) continue;
            const int cx = mirror ? x + w - 1 - j : x + j, cy = y + i;
            // Pixels off the buffer are clipped, and the colour base is added modulo 256.
            if (cx >= 0 && cx < width && cy >= 0 && cy < height) out[cy * width + cx] = (uint8_t)((v + cb) & 255);
        }
}

static void ref_frame(const scene_fixture* f, uint16_t frame, int x, int y, int cb, uint8_t* out, int width, int height)
{
    const uint16_t table = fx_var_get(f, SV_FRAME_TABLE_SEG);
    // With no frame table set, no sprite is drawn.
    if (!table) return;
    const uint32_t list = fx_r16(f, table, (frame & 0x1FFFu) * 4);
    // At most 64 parts are read, even if the 0xFFFF end marker is missing.
    for (int part = 0; part < 64; part++) {
        const uint16_t num = fx_r16(f, table, list + (uint32_t)part * 6);
        if (num == 0xFFFF) break;
        ref_image(f, num + 342, x, y + (int16_t)fx_r16(f, table, list + (uint32_t)part * 6 + 4),
                  (int16_t)fx_r16(f, table, list + (uint32_t)part * 6 + 2), frame & 0x8000, cb, out, width, height);
    }
}

ref_view ref_view_of(const scene_snapshot* c, int width)
{
    ref_view v = {};
    // The margin is half the width beyond 288: 16 for a width of 320.
    v.margin = width > 288 ? (width - 288) / 2 : 0;
    v.cam_xi = c->cam_x;
    v.cam_y = c->cam_y;
    v.by = c->bg_y;
    // Banded views just follow the camera. bx is left at 0 because backgrounds are not drawn in
    // this mode.
    if (c->wait_kind == 2) {
        v.view_x = c->cam_x - v.margin;
        return v;
    }
    double left = c->cam_x;
    if (width > 288) {
        const double art_w = c->art_right + 288 - c->art_left;
        // Art width is art_right + 288 - art_left. For art_left = art_right = 0 and width 320 it
        // is 288, so left is 0 - 16 = -16. Otherwise the camera-centred left edge is clamped to
        // the art.
        if (art_w < width) {
            left = c->art_left - (width - art_w) / 2.0;  // narrower art: centred
        } else {
            left = c->cam_x - v.margin;
            if (left < c->art_left) left = c->art_left;
            if (left + width > c->art_right + 288) left = c->art_right + 288 - width;
        }
    }
    v.view_x = (int)std::lround(left);
    double fpar = 0.5;
    if (c->theme == 6) fpar = 0.0;
    // On theme 1 the factor is how far the background map reaches past 18 columns compared with
    // the foreground.
    if (c->theme == 1 && c->bg_stride / 2 > 18 && c->fg_stride > 18) fpar = (c->bg_stride / 2 - 18.0) / (c->fg_stride - 18.0);
    // The background moves with the view by the factor f of how far the view
    // is held away from the camera.
    v.bx = width > 288 ? (int)std::lround((left - (c->cam_x - v.margin)) * fpar + c->bg_x - v.margin) : c->bg_x;
    return v;
}

void ref_draw(const scene_fixture* f, const scene_snapshot* c, const ref_view* v, const ref_pos* pos,
              const ref_pos* player, uint8_t* out, int width, int height)
{
    const bool banded = c->wait_kind == 2;
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++) {
            int colour;
            // theme is tested as signed, so 0xFFFF counts as -1 and does not take colour 64.
            if (banded) colour = ref_band_colour(c, y);
            else if ((int16_t)c->theme >= 7) colour = 64;
            else if (!c->bg_map_seg) colour = 0;
            else colour = ref_bg_pixel(f, c, v->bx + x, v->by + y);
            out[y * width + x] = (uint8_t)colour;
        }
    // Tiles need both map and tile segments set, and none are drawn in banded mode.
    const bool tiles = !banded && c->fg_map_seg && c->fg_tiles_seg;
    auto pass = [&](uint16_t m) {
        if (!tiles) return;
        for (int y = 0; y < height; y++)
            for (int x = 0; x < width; x++) {
                const int p = ref_fg_pixel(f, c, v->view_x + x, v->cam_y + y, m);
                if (p >= 0) out[y * width + x] = (uint8_t)p;
            }
    };
    // Drawing order is back to front: background, then 0x8000 tiles, then sprites, the player, and
    // finally 0x4000 tiles.
    pass(0x8000);
    for (int layer = 1; layer >= 0; layer--)
        for (int i = 0; i < c->sprite_count; i++) {
            const scene_sprite* s = &c->sprites[i];
            if (s->layer != layer) continue;
            // pos, when given, replaces each sprite's position, index for index with c->sprites.
            const int sx = pos ? pos[i].x : s->x, sy = (pos ? pos[i].y : s->y) - v->cam_y;
            if (s->type == 0x99E7) {
                // Type 0x99E7 is placed from cam_xi plus the margin instead of view_x.
                ref_frame(f, s->frame, sx - v->cam_xi + v->margin, sy, s->colour_base, out, width, height);
            } else if (banded && width > 288 && s->type == 0x4A07) {
                // Wraps the position into -32..479 with a period of 512. When the first copy ends
                // before the right edge (w + 480 < width), it draws a second copy 512 pixels on.
                // For example, w = 100 at width 640 also draws at 612.
                int w = sx - v->view_x;
                while (w < -32) w += 512;
                while (w > 479) w -= 512;
                ref_frame(f, s->frame, w, sy, s->colour_base, out, width, height);
                if (w + 480 < width) ref_frame(f, s->frame, w + 512, sy, s->colour_base, out, width, height);
            } else {
                ref_frame(f, s->frame, sx - v->view_x, sy, s->colour_base, out, width, height);
            }
        }
    if (c->player_visible) {
        const int px = player ? player->x : c->player_x, py = player ? player->y : c->player_y;
        const uint16_t tab = fx_var_get(f, SV_PLAYER_OFFSETS_SEG);
        int ox = 0, oy = 1;
        if (tab) {
            ox = (int16_t)fx_r16(f, tab, c->player_frame * 4u);
            // The +1 undoes the -1 stored by fx_set_player_offsets. Without a table, offsets of 0
            // and 1 match an all-zero entry.
            oy = (int16_t)(uint16_t)(fx_r16(f, tab, c->player_frame * 4u + 2) + 1);
        }
        ref_image(f, c->player_frame + 9, px - v->view_x, py - v->cam_y + oy, ox, c->player_mirror, 0, out, width,
                  height);
    }
    pass(0x4000);
}

// ---- artefacts ------------------------------------------------------------------------------------

void fx_write_png32(const std::string& name, const uint32_t* px, int w, int h, int scale)
{
    // Nearest-neighbour enlargement: each source pixel fills a scale by scale block.
    std::vector<uint32_t> big((size_t)(w * scale) * (size_t)(h * scale));
    for (int y = 0; y < h * scale; y++)
        for (int x = 0; x < w * scale; x++) big[(size_t)y * (size_t)(w * scale) + (size_t)x] = px[(y / scale) * w + x / scale];
    png_write_rgba(name.c_str(), big.data(), w * scale, h * scale);
}

void fx_write_png8(const scene_fixture* f, const std::string& name, const uint8_t* buf, int w, int h, int scale)
{
    std::vector<uint32_t> px((size_t)(w * h));
    for (int i = 0; i < w * h; i++) {
        const uint8_t* p = f->palette + buf[i] * 3;
        // Packed with red in the lowest byte, the 0xAABBGGRR layout png_write_rgba expects.
        px[(size_t)i] = 0xFF000000u | ((uint32_t)p[2] << 16) | ((uint32_t)p[1] << 8) | p[0];
    }
    fx_write_png32(name, px.data(), w, h, scale);
}

void fx_write_comparison(const scene_fixture* f, const std::string& name, const uint8_t* got, const uint8_t* want,
                         int w, int h)
{
    // Three panels side by side: got, want and a difference map where black is equal and white
    // differs. They are separated by 4-pixel gaps in the grey background, and the whole image is
    // written at double size.
    const int cw = w * 3 + 8;
    std::vector<uint32_t> px((size_t)(cw * h), 0xFF404040u);
    auto rgb = [&](uint8_t c) {
        const uint8_t* p = f->palette + c * 3;
        return 0xFF000000u | ((uint32_t)p[2] << 16) | ((uint32_t)p[1] << 8) | p[0];
    };
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            const uint8_t g = got[y * w + x], r = want[y * w + x];
            px[(size_t)(y * cw + x)] = rgb(g);
            px[(size_t)(y * cw + w + 4 + x)] = rgb(r);
            px[(size_t)(y * cw + 2 * w + 8 + x)] = g == r ? 0xFF000000u : 0xFFFFFFFFu;
        }
    fx_write_png32(name, px.data(), cw, h, 2);
}
