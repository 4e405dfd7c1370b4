// On-screen display layer: toasts, the frame-rate readout, drawing
// primitives for the menu, and dirty tracking for the presenters.
#include "video/osd.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "settings/chooser.h"
#include "settings/menu.h"
#include "video/frame_graph.h"

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "osd_rgba packs R in the lowest byte");

// 8x8 glyphs for 0x20..0x7E, one byte per row from the top, bit 7 leftmost.
static const uint8_t g_font8x8[95][8] = {
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},  // 0x20 space
    {0x18, 0x18, 0x18, 0x18, 0x18, 0x00, 0x18, 0x00},  // 0x21 !
    {0x6C, 0x6C, 0x24, 0x00, 0x00, 0x00, 0x00, 0x00},  // 0x22 "
    {0x24, 0x7E, 0x24, 0x24, 0x7E, 0x24, 0x00, 0x00},  // 0x23 #
    {0x18, 0x3E, 0x58, 0x3C, 0x1A, 0x7C, 0x18, 0x00},  // 0x24 $
    {0x62, 0x64, 0x08, 0x10, 0x26, 0x46, 0x00, 0x00},  // 0x25 %
    {0x38, 0x44, 0x38, 0x54, 0x48, 0x34, 0x00, 0x00},  // 0x26 &
    {0x18, 0x18, 0x10, 0x00, 0x00, 0x00, 0x00, 0x00},  // 0x27 quote
    {0x0C, 0x18, 0x30, 0x30, 0x30, 0x18, 0x0C, 0x00},  // 0x28 (
    {0x30, 0x18, 0x0C, 0x0C, 0x0C, 0x18, 0x30, 0x00},  // 0x29 )
    {0x00, 0x24, 0x18, 0x7E, 0x18, 0x24, 0x00, 0x00},  // 0x2A *
    {0x00, 0x18, 0x18, 0x7E, 0x18, 0x18, 0x00, 0x00},  // 0x2B +
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x18, 0x18, 0x30},  // 0x2C ,
    {0x00, 0x00, 0x00, 0x7E, 0x00, 0x00, 0x00, 0x00},  // 0x2D -
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x18, 0x18, 0x00},  // 0x2E .
    {0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x00, 0x00},  // 0x2F /
    {0x3C, 0x66, 0x6E, 0x76, 0x66, 0x66, 0x3C, 0x00},  // 0x30 0
    {0x18, 0x38, 0x18, 0x18, 0x18, 0x18, 0x7E, 0x00},  // 0x31 1
    {0x3C, 0x66, 0x06, 0x1C, 0x30, 0x60, 0x7E, 0x00},  // 0x32 2
    {0x3C, 0x66, 0x06, 0x1C, 0x06, 0x66, 0x3C, 0x00},  // 0x33 3
    {0x0C, 0x1C, 0x3C, 0x6C, 0x7E, 0x0C, 0x0C, 0x00},  // 0x34 4
    {0x7E, 0x60, 0x7C, 0x06, 0x06, 0x66, 0x3C, 0x00},  // 0x35 5
    {0x1C, 0x30, 0x60, 0x7C, 0x66, 0x66, 0x3C, 0x00},  // 0x36 6
    {0x7E, 0x66, 0x0C, 0x18, 0x18, 0x18, 0x18, 0x00},  // 0x37 7
    {0x3C, 0x66, 0x66, 0x3C, 0x66, 0x66, 0x3C, 0x00},  // 0x38 8
    {0x3C, 0x66, 0x66, 0x3E, 0x06, 0x0C, 0x38, 0x00},  // 0x39 9
    {0x00, 0x18, 0x18, 0x00, 0x18, 0x18, 0x00, 0x00},  // 0x3A :
    {0x00, 0x18, 0x18, 0x00, 0x18, 0x18, 0x30, 0x00},  // 0x3B ;
    {0x0C, 0x18, 0x30, 0x60, 0x30, 0x18, 0x0C, 0x00},  // 0x3C <
    {0x00, 0x00, 0x7E, 0x00, 0x7E, 0x00, 0x00, 0x00},  // 0x3D =
    {0x30, 0x18, 0x0C, 0x06, 0x0C, 0x18, 0x30, 0x00},  // 0x3E >
    {0x3C, 0x66, 0x06, 0x1C, 0x18, 0x00, 0x18, 0x00},  // 0x3F ?
    {0x3C, 0x66, 0x6E, 0x6A, 0x6E, 0x60, 0x3C, 0x00},  // 0x40 @
    {0x18, 0x3C, 0x66, 0x7E, 0x66, 0x66, 0x66, 0x00},  // 0x41 A
    {0x7C, 0x66, 0x66, 0x7C, 0x66, 0x66, 0x7C, 0x00},  // 0x42 B
    {0x3C, 0x66, 0x60, 0x60, 0x60, 0x66, 0x3C, 0x00},  // 0x43 C
    {0x78, 0x6C, 0x66, 0x66, 0x66, 0x6C, 0x78, 0x00},  // 0x44 D
    {0x7E, 0x60, 0x60, 0x78, 0x60, 0x60, 0x7E, 0x00},  // 0x45 E
    {0x7E, 0x60, 0x60, 0x78, 0x60, 0x60, 0x60, 0x00},  // 0x46 F
    {0x3C, 0x66, 0x60, 0x6E, 0x66, 0x66, 0x3E, 0x00},  // 0x47 G
    {0x66, 0x66, 0x66, 0x7E, 0x66, 0x66, 0x66, 0x00},  // 0x48 H
    {0x3C, 0x18, 0x18, 0x18, 0x18, 0x18, 0x3C, 0x00},  // 0x49 I
    {0x1E, 0x0C, 0x0C, 0x0C, 0x6C, 0x6C, 0x38, 0x00},  // 0x4A J
    {0x66, 0x6C, 0x78, 0x70, 0x78, 0x6C, 0x66, 0x00},  // 0x4B K
    {0x60, 0x60, 0x60, 0x60, 0x60, 0x60, 0x7E, 0x00},  // 0x4C L
    {0x63, 0x77, 0x7F, 0x6B, 0x63, 0x63, 0x63, 0x00},  // 0x4D M
    {0x66, 0x76, 0x7E, 0x7E, 0x6E, 0x66, 0x66, 0x00},  // 0x4E N
    {0x3C, 0x66, 0x66, 0x66, 0x66, 0x66, 0x3C, 0x00},  // 0x4F O
    {0x7C, 0x66, 0x66, 0x7C, 0x60, 0x60, 0x60, 0x00},  // 0x50 P
    {0x3C, 0x66, 0x66, 0x66, 0x6A, 0x6C, 0x36, 0x00},  // 0x51 Q
    {0x7C, 0x66, 0x66, 0x7C, 0x6C, 0x66, 0x66, 0x00},  // 0x52 R
    {0x3C, 0x66, 0x60, 0x3C, 0x06, 0x66, 0x3C, 0x00},  // 0x53 S
    {0x7E, 0x18, 0x18, 0x18, 0x18, 0x18, 0x18, 0x00},  // 0x54 T
    {0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x3C, 0x00},  // 0x55 U
    {0x66, 0x66, 0x66, 0x66, 0x66, 0x3C, 0x18, 0x00},  // 0x56 V
    {0x63, 0x63, 0x63, 0x6B, 0x7F, 0x77, 0x63, 0x00},  // 0x57 W
    {0x66, 0x66, 0x3C, 0x18, 0x3C, 0x66, 0x66, 0x00},  // 0x58 X
    {0x66, 0x66, 0x66, 0x3C, 0x18, 0x18, 0x18, 0x00},  // 0x59 Y
    {0x7E, 0x06, 0x0C, 0x18, 0x30, 0x60, 0x7E, 0x00},  // 0x5A Z
    {0x3C, 0x30, 0x30, 0x30, 0x30, 0x30, 0x3C, 0x00},  // 0x5B [
    {0x40, 0x20, 0x10, 0x08, 0x04, 0x02, 0x00, 0x00},  // 0x5C backslash
    {0x3C, 0x0C, 0x0C, 0x0C, 0x0C, 0x0C, 0x3C, 0x00},  // 0x5D ]
    {0x18, 0x3C, 0x66, 0x00, 0x00, 0x00, 0x00, 0x00},  // 0x5E ^
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x7E, 0x00},  // 0x5F _
    {0x30, 0x18, 0x0C, 0x00, 0x00, 0x00, 0x00, 0x00},  // 0x60 `
    {0x00, 0x00, 0x3C, 0x06, 0x3E, 0x66, 0x3E, 0x00},  // 0x61 a
    {0x60, 0x60, 0x7C, 0x66, 0x66, 0x66, 0x7C, 0x00},  // 0x62 b
    {0x00, 0x00, 0x3C, 0x66, 0x60, 0x66, 0x3C, 0x00},  // 0x63 c
    {0x06, 0x06, 0x3E, 0x66, 0x66, 0x66, 0x3E, 0x00},  // 0x64 d
    {0x00, 0x00, 0x3C, 0x66, 0x7E, 0x60, 0x3C, 0x00},  // 0x65 e
    {0x1C, 0x30, 0x7C, 0x30, 0x30, 0x30, 0x30, 0x00},  // 0x66 f
    {0x00, 0x00, 0x3E, 0x66, 0x66, 0x3E, 0x06, 0x3C},  // 0x67 g
    {0x60, 0x60, 0x7C, 0x66, 0x66, 0x66, 0x66, 0x00},  // 0x68 h
    {0x18, 0x00, 0x38, 0x18, 0x18, 0x18, 0x3C, 0x00},  // 0x69 i
    {0x0C, 0x00, 0x1C, 0x0C, 0x0C, 0x6C, 0x38, 0x00},  // 0x6A j
    {0x60, 0x60, 0x66, 0x6C, 0x78, 0x6C, 0x66, 0x00},  // 0x6B k
    {0x38, 0x18, 0x18, 0x18, 0x18, 0x18, 0x3C, 0x00},  // 0x6C l
    {0x00, 0x00, 0x6C, 0x7E, 0x6B, 0x6B, 0x63, 0x00},  // 0x6D m
    {0x00, 0x00, 0x7C, 0x66, 0x66, 0x66, 0x66, 0x00},  // 0x6E n
    {0x00, 0x00, 0x3C, 0x66, 0x66, 0x66, 0x3C, 0x00},  // 0x6F o
    {0x00, 0x00, 0x7C, 0x66, 0x66, 0x7C, 0x60, 0x60},  // 0x70 p
    {0x00, 0x00, 0x3E, 0x66, 0x66, 0x3E, 0x06, 0x06},  // 0x71 q
    {0x00, 0x00, 0x7C, 0x66, 0x60, 0x60, 0x60, 0x00},  // 0x72 r
    {0x00, 0x00, 0x3E, 0x60, 0x3C, 0x06, 0x7C, 0x00},  // 0x73 s
    {0x30, 0x30, 0x7C, 0x30, 0x30, 0x36, 0x1C, 0x00},  // 0x74 t
    {0x00, 0x00, 0x66, 0x66, 0x66, 0x66, 0x3E, 0x00},  // 0x75 u
    {0x00, 0x00, 0x66, 0x66, 0x66, 0x3C, 0x18, 0x00},  // 0x76 v
    {0x00, 0x00, 0x63, 0x6B, 0x6B, 0x7F, 0x36, 0x00},  // 0x77 w
    {0x00, 0x00, 0x66, 0x3C, 0x18, 0x3C, 0x66, 0x00},  // 0x78 x
    {0x00, 0x00, 0x66, 0x66, 0x3E, 0x06, 0x3C, 0x00},  // 0x79 y
    {0x00, 0x00, 0x7E, 0x0C, 0x18, 0x30, 0x7E, 0x00},  // 0x7A z
    {0x0E, 0x18, 0x18, 0x70, 0x18, 0x18, 0x0E, 0x00},  // 0x7B {
    {0x18, 0x18, 0x18, 0x18, 0x18, 0x18, 0x18, 0x00},  // 0x7C |
    {0x70, 0x18, 0x18, 0x0E, 0x18, 0x18, 0x70, 0x00},  // 0x7D }
    {0x00, 0x32, 0x4C, 0x00, 0x00, 0x00, 0x00, 0x00},  // 0x7E ~
};

static struct {
    uint32_t pixels[OSD_W * OSD_H] = {};
    char toast_msg[OSD_TEXT_MAX] = {};
    double toast_timer = 0.0;
    int last_toast_alpha = -1;
    char fps_line[OSD_TEXT_MAX] = {};
    osd_box picture = {0, 0, 0, 0};  // where the game's picture lies (w 0: the whole layer)
    int visible = 0;
    int dirty = 0;
    uint64_t redraws = 0;
} g_osd;

static const uint8_t* glyph_rows(char ch)
{
    const unsigned c = (unsigned char)ch;
    if (c < 0x20 || c > 0x7E) return g_font8x8['?' - 0x20];
    return g_font8x8[c - 0x20];
}

static inline void put_pixel(int x, int y, uint32_t colour)
{
    if (x < 0 || x >= OSD_W || y < 0 || y >= OSD_H) return;
    g_osd.pixels[y * OSD_W + x] = colour;
}

static void draw_char_1x(int x, int y, char ch, uint32_t colour)
{
    const uint8_t* rows = glyph_rows(ch);
    for (int r = 0; r < 8; r++) {
        for (int k = 0; k < 8; k++) {
            if (rows[r] & (0x80u >> k)) put_pixel(x + k, y + r, colour);
        }
    }
}

// Each glyph bit fills a 2x2 block; blocks that would cross the layer edge
// are left out whole.
static void draw_char_2x(int x, int y, char ch, uint32_t colour)
{
    const uint8_t* rows = glyph_rows(ch);
    for (int r = 0; r < 8; r++) {
        for (int k = 0; k < 8; k++) {
            if (!(rows[r] & (0x80u >> k))) continue;
            const int bx = x + 2 * k;
            const int by = y + 2 * r;
            if (bx < 0 || bx > OSD_W - 2 || by < 0 || by > OSD_H - 2) continue;
            uint32_t* p = &g_osd.pixels[by * OSD_W + bx];
            p[0] = p[1] = p[OSD_W] = p[OSD_W + 1] = colour;
        }
    }
}

static void fill_span(int x0, int x1, int y0, int y1, uint32_t colour)
{
    if (x0 < 0) x0 = 0;
    if (y0 < 0) y0 = 0;
    if (x1 > OSD_W) x1 = OSD_W;
    if (y1 > OSD_H) y1 = OSD_H;
    for (int r = y0; r < y1; r++) {
        for (int c = x0; c < x1; c++) g_osd.pixels[r * OSD_W + c] = colour;
    }
}

// A framed backdrop of a toast or the readout (h >= 3).
static void draw_pill(int x, int y, int w, int h, int alpha)
{
    const uint32_t fill = osd_rgba(0x0C, 0x10, 0x1A, (uint32_t)(alpha * 205 + 127) / 255u);
    const uint32_t frame = osd_rgba(0xE1, 0x2D, 0x2D, (uint32_t)(alpha * 220 + 127) / 255u);
    fill_span(x + 1, x + w - 1, y + 1, y + h - 1, fill);
    fill_span(x, x + w, y, y + 1, frame);
    fill_span(x, x + w, y + h - 1, y + h, frame);
    fill_span(x, x + 1, y + 1, y + h - 1, frame);
    fill_span(x + w - 1, x + w, y + 1, y + h - 1, frame);
}

// `text` limited to max_chars characters: longer text is cut and ends in
// "..", so that nothing is ever drawn past its backdrop.
static void fit_text(const char* text, size_t max_chars, char* out, size_t size)
{
    if (strlen(text) <= max_chars) {
        snprintf(out, size, "%s", text);
        return;
    }
    const size_t keep = max_chars >= 2 ? max_chars - 2 : 0;
    snprintf(out, size, "%.*s%s", (int)keep, text, max_chars >= 2 ? ".." : "");
}

enum {
    TOAST_X = 14, TOAST_Y = 314, TOAST_H = 32, TOAST_MAX_W = 616, TOAST_LINE_H = 18,
    STATUS_ROWS = 32, SCREEN_ROWS = 200,  // the game's status bar: its top 32 of 200 rows
};

static int toast_width(size_t len)
{
    const int w = (int)(16 * len + 24);
    return w > TOAST_MAX_W ? TOAST_MAX_W : w;
}

int osd_wrap_toast(const char* text, char lines[OSD_TOAST_LINES][OSD_TOAST_CHARS + 1])
{
    int count = 0;
    const char* p = text;
    while (*p == ' ') p++;
    while (*p && count < OSD_TOAST_LINES) {
        size_t rest = strlen(p);
        size_t take = rest;
        if (rest > OSD_TOAST_CHARS) {
            // The last space that keeps the line within its width (a space
            // just past it ends the line too).
            take = OSD_TOAST_CHARS;
            size_t space = OSD_TOAST_CHARS;
            while (space > 0 && p[space] != ' ') space--;
            if (space > 0) take = space;
        }
        const int last = count == OSD_TOAST_LINES - 1;
        if (last && rest > OSD_TOAST_CHARS) {
            fit_text(p, OSD_TOAST_CHARS, lines[count], OSD_TOAST_CHARS + 1);
            return count + 1;
        }
        snprintf(lines[count], OSD_TOAST_CHARS + 1, "%.*s", (int)take, p);
        // Spaces at the end of a line are not drawn.
        for (size_t n = strlen(lines[count]); n > 0 && lines[count][n - 1] == ' '; n--) lines[count][n - 1] = '\0';
        count++;
        p += take;
        while (*p == ' ') p++;
    }
    return count;
}

osd_box osd_place_readout(int w, int stack_w, int stack_h, osd_box pic, int menu, int toast_w)
{
    const int h = OSD_READOUT_H, e = OSD_EDGE_MARGIN, gap = 4;
    if (menu) return {OSD_W - e - w, 0, w, h};
    if (pic.w <= 0 || pic.h <= 0) pic = {0, 0, OSD_W, OSD_H};
    const int left = pic.x, right = OSD_W - (pic.x + pic.w), above = pic.y;
    // a side margin: the one line, else the stack, centred in it
    const int right_x = pic.x + pic.w;
    if (right >= w + 2 * gap) return {right_x + (right - w) / 2, e, w, h};
    if (left >= w + 2 * gap) return {(left - w) / 2, e, w, h};
    if (right >= stack_w + 2 * gap) return {right_x + (right - stack_w) / 2, e, stack_w, stack_h};
    if (left >= stack_w + 2 * gap) return {(left - stack_w) / 2, e, stack_w, stack_h};
    // a letterbox bar above the picture
    if (above >= h + 2 * gap) return {OSD_W - e - w, (above - h) / 2, w, h};
    // the picture's top-right corner just below the status bar: the sky of
    // a side-scroller, clear of the toast and the message line at the bottom
    const int bar_bottom = pic.y + (pic.h * STATUS_ROWS + SCREEN_ROWS - 1) / SCREEN_ROWS;
    osd_box b = {OSD_W - e - w, bar_bottom + gap, w, h};
    if (b.y + h > OSD_H) b.y = OSD_H - h;
    (void)toast_w;  // the toast is at the bottom left, never under it
    return b;
}

void osd_set_picture(osd_box picture)
{
    if (picture.x == g_osd.picture.x && picture.y == g_osd.picture.y && picture.w == g_osd.picture.w &&
        picture.h == g_osd.picture.h)
        return;
    g_osd.picture = picture;
    g_osd.dirty = 1;
    g_osd.last_toast_alpha = -1;  // redraw: the readout may move
}

// The stacked readout: up to three lines, 10 rows apart, 4 pixels of
// backdrop on each side (a margin is narrow).
enum { READOUT_STACK_MAX = 3, READOUT_LINE_PITCH = 10, READOUT_STACK_PAD_X = 4 };

// The readout: 8x8 text on a backdrop sized to it, placed by
// osd_place_readout: one line, or in a side margin its parts (between
// " | ") one a line.
static void draw_readout(int menu, int toast_w)
{
    char text[OSD_TEXT_MAX];
    fit_text(g_osd.fps_line, (size_t)((OSD_W - 2 * OSD_EDGE_MARGIN - 2 * OSD_READOUT_PAD_X) / 8), text, sizeof text);
    const int w = 8 * (int)strlen(text) + 2 * OSD_READOUT_PAD_X;
    char parts[READOUT_STACK_MAX][OSD_TEXT_MAX] = {};
    int n = 0, longest = 0;
    for (const char* p = g_osd.fps_line; n < READOUT_STACK_MAX;) {
        const char* bar = strstr(p, " | ");
        const int len = bar && n < READOUT_STACK_MAX - 1 ? (int)(bar - p) : (int)strlen(p);
        snprintf(parts[n], sizeof parts[n], "%.*s", len, p);
        if (len > longest) longest = len;
        n++;
        if (!bar || n == READOUT_STACK_MAX) break;
        p = bar + 3;
    }
    const int stack_w = 8 * longest + 2 * READOUT_STACK_PAD_X;
    const int stack_h = READOUT_LINE_PITCH * n + 8;
    const osd_box b = osd_place_readout(w, stack_w, stack_h, g_osd.picture, menu, toast_w);
    draw_pill(b.x, b.y, b.w, b.h, 255);
    const uint32_t white = osd_rgba(255, 255, 255, 255), shadow = osd_rgba(0, 0, 0, 220);
    if (b.h == OSD_READOUT_H) {
        osd_draw_text_1x(b.x + OSD_READOUT_PAD_X, b.y + (OSD_READOUT_H - 8) / 2, text, white, shadow);
        return;
    }
    for (int i = 0; i < n; i++)
        osd_draw_text_1x(b.x + READOUT_STACK_PAD_X, b.y + 5 + READOUT_LINE_PITCH * i, parts[i], white, shadow);
}

// A toast while the settings menu is open: 8x8 text on a backdrop centred in
// the panel's free strip above its footer, so it never covers the footer's
// key help or a row.
static void draw_menu_toast(int a)
{
    const int menu_toast_y = (int)MENU_FOOTER_Y - OSD_MENU_TOAST_GAP - OSD_READOUT_H;
    char text[OSD_TEXT_MAX];
    fit_text(g_osd.toast_msg, (size_t)((OSD_MENU_TOAST_MAX_W - 2 * OSD_READOUT_PAD_X) / 8), text, sizeof text);
    const int w = 8 * (int)strlen(text) + 2 * OSD_READOUT_PAD_X;
    const int x = (OSD_W - w) / 2;
    draw_pill(x, menu_toast_y, w, OSD_READOUT_H, a);
    osd_draw_text_1x(x + OSD_READOUT_PAD_X, menu_toast_y + (OSD_READOUT_H - 8) / 2, text,
                     osd_rgba(255, 255, 255, (uint32_t)(a * 255 + 127) / 255u),
                     osd_rgba(0, 0, 0, (uint32_t)(a * 220 + 127) / 255u));
}

void osd_init(void)
{
    memset(g_osd.pixels, 0, sizeof g_osd.pixels);
    g_osd.toast_msg[0] = '\0';
    g_osd.toast_timer = 0.0;
    g_osd.last_toast_alpha = -1;
    g_osd.fps_line[0] = '\0';
    g_osd.picture = {0, 0, 0, 0};
    g_osd.visible = 0;
    g_osd.dirty = 0;
    g_osd.redraws = 0;
}

void osd_notify(const char* format, ...)
{
    va_list ap;
    va_start(ap, format);
    vsnprintf(g_osd.toast_msg, sizeof g_osd.toast_msg, format, ap);
    va_end(ap);
    g_osd.toast_timer = OSD_TOAST_SECONDS;
    g_osd.last_toast_alpha = -1;
    g_osd.dirty = 1;
}

static int toast_alpha(void)
{
    if (g_osd.toast_timer <= 0.0 || g_osd.toast_msg[0] == '\0') return 0;
    if (g_osd.toast_timer >= OSD_FADE_SECONDS) return 255;
    int a = (int)(g_osd.toast_timer / OSD_FADE_SECONDS * 255.0 + 0.5);
    if (a < 0) a = 0;
    if (a > 255) a = 255;
    return a;
}

void osd_update(double dt, double fps, int show_fps, const char* filter_name, const char* mode_name, int integer_scale,
                int interpolating)
{
    double d = dt;
    if (!(d > 0.0)) d = 0.0;
    if (d > 0.25) d = 0.25;
    // The folder chooser is drawn as the menu is (it may be open from it).
    const int chooser = chooser_is_open();
    const int menu = menu_is_open() || chooser;
    const int menu_dirty = menu_consume_dirty() | chooser_consume_dirty();

    if (g_osd.toast_timer > 0.0) {
        g_osd.toast_timer -= d;
        if (g_osd.toast_timer < 0.0) g_osd.toast_timer = 0.0;
    }
    const int a = toast_alpha();
    const int graph = fgraph_is_shown();
    const int need = menu || a > 0 || graph;

    int force = 0;
    if (a != g_osd.last_toast_alpha) {
        g_osd.last_toast_alpha = a;
        force = 1;
    } else if (menu_dirty || g_osd.dirty || graph) {
        force = 1;
    }

    char line[OSD_TEXT_MAX];
    line[0] = '\0';
    if (show_fps) {
        // with the frame-time graph's median input-to-present time once a
        // key or button has been read
        char lag[32] = "";
        const fgraph_input_stats in = fgraph_get_input_stats();
        if (in.count > 0) snprintf(lag, sizeof lag, " IN %d MS", (int)(in.median_ms + 0.5));
        snprintf(line, sizeof line, "%d FPS%s%s | %s | %s%s", (int)(fps + 0.5), interpolating ? " [INTERP]" : "", lag,
                 filter_name ? filter_name : "", mode_name ? mode_name : "", integer_scale ? " [INT]" : "");
    }

    if (strcmp(line, g_osd.fps_line) != 0) {
        memcpy(g_osd.fps_line, line, sizeof line);
        force = 1;
    } else if (need) {
        if (g_osd.visible && !force) return;
    } else {
        const int vis = line[0] != '\0';
        const int same = vis == g_osd.visible;
        g_osd.visible = vis;
        if (same && !force) return;
    }

    g_osd.visible = need ? 1 : (g_osd.fps_line[0] != '\0');
    memset(g_osd.pixels, 0, sizeof g_osd.pixels);
    g_osd.redraws++;
    if (chooser) chooser_render();
    else if (menu) menu_render();
    if (graph) fgraph_draw();

    const size_t toast_len = strlen(g_osd.toast_msg);
    int toast_w = 0;
    if (a > 0 && toast_len > 0) {
        if (menu) {
            draw_menu_toast(a);
        } else {
            // A toast too long for one line is wrapped; the backdrop grows
            // upwards, 18 pixels a line, its bottom where one line's is.
            char lines[OSD_TOAST_LINES][OSD_TOAST_CHARS + 1];
            const int count = osd_wrap_toast(g_osd.toast_msg, lines);
            size_t widest = 0;
            for (int l = 0; l < count; l++) widest = std::max(widest, strlen(lines[l]));
            const int w = toast_width(widest);
            const int extra = TOAST_LINE_H * (count > 0 ? count - 1 : 0);
            toast_w = w;
            draw_pill(TOAST_X, TOAST_Y - extra, w, TOAST_H + extra, a);
            const uint32_t shadow = osd_rgba(0, 0, 0, (uint32_t)(a * 220 + 127) / 255u);
            const uint32_t white = osd_rgba(255, 255, 255, (uint32_t)(a * 255 + 127) / 255u);
            for (int l = 0; l < count; l++) {
                const int y = 322 - extra + TOAST_LINE_H * l;
                for (size_t i = 0; lines[l][i]; i++) {
                    const int x = 26 + 16 * (int)i;
                    draw_char_2x(x + 1, y + 1, lines[l][i], shadow);
                    draw_char_2x(x, y, lines[l][i], white);
                }
            }
        }
    }

    if (g_osd.fps_line[0] != '\0') draw_readout(menu, toast_w);
    g_osd.dirty = 1;
}

int osd_is_visible(void) { return g_osd.visible; }

int osd_consume_dirty(void)
{
    const int d = g_osd.dirty;
    g_osd.dirty = 0;
    return d;
}

void osd_mark_dirty(void) { g_osd.dirty = 1; }

const uint32_t* osd_get_pixels(int* w, int* h)
{
    if (w) *w = OSD_W;
    if (h) *h = OSD_H;
    return g_osd.pixels;
}

void osd_draw_rect(int x, int y, int w, int h, uint32_t colour) { fill_span(x, x + w, y, y + h, colour); }

void osd_draw_box(int x, int y, int w, int h, uint32_t fill, uint32_t border)
{
    if (w <= 1 || h <= 1) return;
    fill_span(x + 1, x + w - 1, y + 1, y + h - 1, fill);
    fill_span(x, x + w, y, y + 1, border);
    fill_span(x, x + w, y + h - 1, y + h, border);
    fill_span(x, x + 1, y + 1, y + h - 1, border);
    fill_span(x + w - 1, x + w, y + 1, y + h - 1, border);
}

void osd_draw_pixels(int x, int y, int w, int h, const uint8_t* rgba)
{
    if (!rgba) return;
    for (int r = 0; r < h; r++) {
        for (int c = 0; c < w; c++) {
            const uint8_t* p = rgba + ((size_t)r * w + c) * 4;
            put_pixel(x + c, y + r, osd_rgba(p[0], p[1], p[2], p[3]));
        }
    }
}

void osd_draw_text_1x(int x, int y, const char* text, uint32_t colour, uint32_t shadow)
{
    if (!text) return;
    for (size_t i = 0; text[i] != '\0'; i++, x += 8) {
        if (shadow >> 24) draw_char_1x(x + 1, y + 1, text[i], shadow);
        draw_char_1x(x, y, text[i], colour);
    }
}

const char* osd_get_toast(void) { return g_osd.toast_msg; }
double osd_get_toast_timer(void) { return g_osd.toast_timer; }
int osd_get_toast_alpha(void) { return g_osd.last_toast_alpha; }
const char* osd_get_fps_line(void) { return g_osd.fps_line; }
uint64_t osd_get_redraw_count(void) { return g_osd.redraws; }
