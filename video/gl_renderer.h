// OpenGL 3.3 presenter: draws the composed frame into the window through one
// of four fragment-shader filters and blends the on-screen-display layer over
// the whole window.  The window, its GL attributes and the buffer swap belong
// to the display output; this module owns the context, the loaded entry
// points, the programs, the quad and the two textures.
#pragma once

#include <SDL.h>

#include <cstdint>

enum : int {
    GL_RENDERER_FILTER_COUNT = 4,  // nearest, sharp bilinear, xBRZ, CRT
    GL_RENDERER_ENTRY_COUNT = 27,  // entry points loaded at run time
};

// Counters for the tests: how often texture storage was (re)defined and how
// often contents were replaced in place.
struct gl_renderer_stats {
    uint64_t frame_tex_defines;
    uint64_t frame_tex_updates;
    uint64_t osd_tex_defines;
    uint64_t osd_tex_updates;
    uint64_t osd_draws;
    uint64_t presents;
};

int gl_renderer_init(SDL_Window* window, int vsync);
void gl_renderer_set_vsync(int on);
void gl_renderer_present(const uint8_t* rgba, int w, int h, int crop_x, int crop_y, int crop_w, int crop_h,
                         int drawable_w, int drawable_h, int vp_x, int vp_y, int vp_w, int vp_h, int filter,
                         const uint32_t* osd_pixels, int osd_w, int osd_h, int osd_dirty, int osd_visible);
void gl_renderer_shutdown(void);
// Waits until every command given so far, the swap among them, has been
// carried out: after a swap, no frame is left queued in the driver.
void gl_renderer_finish(void);
int gl_renderer_is_ready(void);
gl_renderer_stats gl_renderer_get_stats(void);
// Texture filtering the frame texture has now (GL_NEAREST or GL_LINEAR), 0
// without a context.
int gl_renderer_frame_tex_filter(void);

// The --test-shaders mode: 0 pass, 1 fail (a process exit status).
int gl_renderer_selftest(void);
