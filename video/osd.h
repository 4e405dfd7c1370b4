// On-screen display: a 640 x 360 RGBA layer stretched over the window and
// blended over the game picture.  It carries toasts that fade out, the
// frame-rate readout and the settings menu, which draws itself here.
//
// Pixels are 32-bit values whose bytes in memory are R, G, B, A.  Drawing
// replaces pixels (no blending inside the layer); everything is clipped to
// the layer.  The layer is redrawn only when its content changes and the
// presenters upload it only when it is marked dirty.
#pragma once

#include <cstdint>

enum : int {
    OSD_W = 640,
    OSD_H = 360,
    OSD_TEXT_MAX = 128,  // toast and readout buffers, terminator included
    OSD_TOAST_CHARS = 37,  // the characters a toast line outside the menu shows (16 px each)
    OSD_TOAST_LINES = 3,   // a longer toast is wrapped onto this many lines at most
    // The readout (top right) and toasts shown over the settings menu: 8x8
    // text on a backdrop OSD_READOUT_H high with OSD_READOUT_PAD_X on each side.
    OSD_EDGE_MARGIN = 14,
    OSD_READOUT_H = 18,  // fits above the settings menu's panel (y 18)
    OSD_READOUT_PAD_X = 8,
    // Over the menu a toast sits just above the footer bar, below the last
    // row, no wider than the panel's inside.
    OSD_MENU_TOAST_GAP = 2,
    OSD_MENU_TOAST_MAX_W = 564,
};

// Seconds a toast stays up, and the length of its fade at the end.
static constexpr double OSD_TOAST_SECONDS = 2.2;
static constexpr double OSD_FADE_SECONDS = 0.35;

// A rectangle of the layer.
struct osd_box {
    int x, y, w, h;
};

// Where the readout of width w goes (OSD_READOUT_H high), clear of the
// game's status bar (the top 32 of its 200 rows): with the settings menu
// open, in the strip above its panel; else at the top of a side margin the
// picture leaves wide enough (centred in it), else in a letterbox bar above
// the picture, else at the picture's right edge just below its status bar
// (clear of the toast and the game's message line at the bottom).  picture
// is where the game's picture lies on the layer (w 0: the whole layer).
osd_box osd_place_readout(int w, int stack_w, int stack_h, osd_box picture, int menu, int toast_w);
// Where the game's picture lies on the layer, told before each update.
void osd_set_picture(osd_box picture);

void osd_init(void);
void osd_notify(const char* format, ...) __attribute__((format(printf, 1, 2)));
void osd_update(double dt, double fps, int show_fps, const char* filter_name, const char* mode_name, int integer_scale,
                int interpolating);

int osd_is_visible(void);
int osd_consume_dirty(void);
void osd_mark_dirty(void);
// The layer, OSD_W x OSD_H pixels; either size pointer may be null.
const uint32_t* osd_get_pixels(int* w, int* h);

// Drawing primitives for the settings menu.
static inline uint32_t osd_rgba(uint32_t r, uint32_t g, uint32_t b, uint32_t a)
{
    return (r & 0xFFu) | ((g & 0xFFu) << 8) | ((b & 0xFFu) << 16) | ((a & 0xFFu) << 24);
}
void osd_draw_rect(int x, int y, int w, int h, uint32_t colour);
void osd_draw_box(int x, int y, int w, int h, uint32_t fill, uint32_t border);
void osd_draw_text_1x(int x, int y, const char* text, uint32_t colour, uint32_t shadow);
// Copies a w x h picture (bytes R, G, B, A, rows packed) with its top left
// at (x, y); what falls outside the layer is cut.
void osd_draw_pixels(int x, int y, int w, int h, const uint8_t* rgba);

// A toast's text as it is drawn outside the menu: cut into lines of at most
// OSD_TOAST_CHARS characters, at spaces where a line has one (a longer word
// is cut where the line ends), at most OSD_TOAST_LINES of them; text that
// does not fit ends the last line in "..".  Returns the number of lines.
int osd_wrap_toast(const char* text, char lines[OSD_TOAST_LINES][OSD_TOAST_CHARS + 1]);

// What is on the layer now (for the tests and the menu self-test).
const char* osd_get_toast(void);
double osd_get_toast_timer(void);
int osd_get_toast_alpha(void);  // opacity of the last redraw, -1 before any
const char* osd_get_fps_line(void);
uint64_t osd_get_redraw_count(void);
