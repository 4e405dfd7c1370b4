// Display output: the window, the composition of every host frame (native
// scene or VGA picture), frame-rate measurement, viewport and crop rules,
// presentation through OpenGL or the SDL 2D renderer, fullscreen,
// screenshots (the picture as seen in PNG, or the raw frame in BMP) and
// frame dumps.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <ctime>

// PNG writing: stb_image_write, compiled here for this file alone, writing
// through our own checked stream.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBI_WRITE_NO_STDIO
#include <stb/stb_image_write.h>
#pragma GCC diagnostic pop

#include "core/bmp.h"
#include "core/replay_value.h"
#include "platform/platform.h"
#include "scene/scene.h"
#include "video/frame_graph.h"
#include "video/gl_renderer.h"
#include "video/osd.h"
#include "video/vga.h"
#include "video/video_internal.h"

alignas(4) uint8_t g_rgba[VIDEO_FB_MAX_W * VIDEO_FB_H * 4];
int g_fb_w = VIDEO_VGA_W;
int g_fb_h = VIDEO_VGA_H;
int g_frame_is_wide = 0;

static app_config g_default_cfg = {};

// The frame as 32-bit pixels (bytes R, G, B, A in memory), as the scene
// renderer writes and reads it.
static uint32_t* frame_words(void) { return reinterpret_cast<uint32_t*>(g_rgba); }

static struct {
    app_config* cfg = nullptr;
    SDL_Window* win = nullptr;
    int use_gl = 0;
    SDL_Renderer* ren = nullptr;
    SDL_Texture* tex = nullptr;
    int tex_w = 0, tex_h = 0;
    int sdl_tex_filter = -1;
    SDL_Texture* osd_tex = nullptr;
    int fullscreen = 0;
    const char* dump_prefix = nullptr;
    int smoke = 0;
    int video_started = 0;
    double fps = 70.0;
    double fps_accum_sec = 0.0;
    int fps_accum_frames = 0;
    uint64_t last_present_tick = 0;
    video_rect last_src = {};
    video_rect last_dst = {};
} g_disp;

app_config* video_config(void)
{
    if (!g_disp.cfg) {
        config_set_defaults(&g_default_cfg);
        g_disp.cfg = &g_default_cfg;
    }
    return g_disp.cfg;
}

SDL_Window* video_get_window(void) { return g_disp.win; }
int video_uses_gl(void) { return g_disp.use_gl; }
int video_is_fullscreen(void) { return g_disp.fullscreen; }
double video_get_fps(void) { return g_disp.fps; }
int video_get_sdl_tex_filter(void) { return g_disp.sdl_tex_filter; }

void video_get_last_rects(video_rect* src, video_rect* dst)
{
    if (src) *src = g_disp.last_src;
    if (dst) *dst = g_disp.last_dst;
}

int video_should_skip_intro(void)
{
    const int skip = g_disp.cfg ? (g_disp.cfg->skip_intro != 0) : 0;
    return (int)replay_value(REPLAY_STREAM_SKIP_INTRO, (uint32_t)skip) != 0;
}

void video_get_drawable_size(int* w, int* h)
{
    int dw = 0;
    int dh = 0;
    if (g_disp.win && g_disp.use_gl) {
        SDL_GL_GetDrawableSize(g_disp.win, &dw, &dh);
    } else if (g_disp.ren) {
        if (SDL_GetRendererOutputSize(g_disp.ren, &dw, &dh) != 0) dw = dh = 0;
    }
    *w = dw;
    *h = dh;
}

void display_refresh_widescreen_width(void)
{
    int dw, dh;
    video_get_drawable_size(&dw, &dh);
    scene_set_widescreen_width(compute_target_widescreen_width(dw, dh));
}

void display_set_vsync(int on)
{
    if (g_disp.use_gl) {
        gl_renderer_set_vsync(on);
    } else if (g_disp.ren) {
        SDL_RenderSetVSync(g_disp.ren, on ? 1 : 0);
    }
}

int display_query_monitor_hz(void)
{
    if (!SDL_WasInit(SDL_INIT_VIDEO)) return 0;
    SDL_DisplayMode mode;
    if (g_disp.win) {
        const int idx = SDL_GetWindowDisplayIndex(g_disp.win);
        if (idx >= 0 && SDL_GetCurrentDisplayMode(idx, &mode) == 0 && mode.refresh_rate > 0) return mode.refresh_rate;
    }
    if (SDL_GetCurrentDisplayMode(0, &mode) == 0 && mode.refresh_rate > 0) return mode.refresh_rate;
    return 0;
}

// ---- geometry ---------------------------------------------------------------------------------

static int round_half_up(double v) { return (int)floor(v + 0.5); }

void video_compute_window_size(int scale, int widescreen, int usable_w, int usable_h, int* out_w, int* out_h)
{
    int s = scale;
    if (s < 1) s = 1;
    if (s > 8) s = 8;
    int h = 240 * s;
    int w = 320 * s;
    if (widescreen == WIDESCREEN_16_9) w = round_half_up(h * 16.0 / 9.0);
    if (widescreen == WIDESCREEN_21_9) w = round_half_up(h * 21.0 / 9.0);
    if (usable_w > 0 && usable_h > 0) {
        if (w > usable_w - 40) {
            w = usable_w - 40;
            if (widescreen == WIDESCREEN_16_9) {
                h = round_half_up(w * 9.0 / 16.0);
            } else if (widescreen == WIDESCREEN_21_9) {
                h = round_half_up(w * 9.0 / 21.0);
            } else {
                h = round_half_up(w * 3.0 / 4.0);
            }
        }
        if (h > usable_h - 60) {
            h = usable_h - 60;
            if (widescreen == WIDESCREEN_16_9) {
                w = round_half_up(h * 16.0 / 9.0);
            } else if (widescreen == WIDESCREEN_21_9) {
                w = round_half_up(h * 21.0 / 9.0);
            } else {
                w = round_half_up(h * 4.0 / 3.0);
            }
        }
    }
    *out_w = w;
    *out_h = h;
}

static int pixel_is_black(const uint8_t* p) { return p[0] == 0 && p[1] == 0 && p[2] == 0; }

video_rect detect_crop_rect(void)
{
    video_rect r = {0, 0, VIDEO_VGA_W, VIDEO_VGA_H};
    int margins_black = 1;
    for (int row = 0; row < VIDEO_VGA_H && margins_black; row++) {
        const uint8_t* line = g_rgba + (size_t)row * VIDEO_VGA_W * 4;
        for (int c = 0; c < 16 && margins_black; c++) {
            if (!pixel_is_black(line + c * 4) || !pixel_is_black(line + (304 + c) * 4)) margins_black = 0;
        }
    }
    if (margins_black) {
        r.x = 16;
        r.w = 288;
    }
    int bottom_black = 1;
    for (int row = 192; row < VIDEO_VGA_H && bottom_black; row++) {
        const uint8_t* line = g_rgba + (size_t)row * VIDEO_VGA_W * 4;
        for (int c = 0; c < VIDEO_VGA_W; c++) {
            if (!pixel_is_black(line + c * 4)) {
                bottom_black = 0;
                break;
            }
        }
    }
    if (bottom_black) r.h = 192;
    return r;
}

video_rect compute_viewport_with_aspect(int out_w, int out_h, int src_w, int src_h, double aspect, int integer_scale,
                                        int stretch)
{
    const int W = out_w > 0 ? out_w : 1;
    const int H = out_h > 0 ? out_h : 1;
    video_rect r = {0, 0, W, H};
    if (stretch) return r;
    // Integer scaling: the picture's width is src_w times the largest whole
    // factor k for which the picture, at its display aspect, fits; its height
    // follows from that aspect (src_h * k exactly for square pixels, the
    // 5:6 pixels of a 4:3 picture made as tall as every other mode makes
    // them).  The aspect is never traded for a second factor.
    if (integer_scale && src_w > 0 && src_h > 0 && aspect > 0.0) {
        int k = W / src_w;
        while (k >= 1 && round_half_up(src_w * k / aspect) > H) k--;
        if (k >= 1) {
            const int w = src_w * k;
            const int h = round_half_up(w / aspect);
            r.x = (W - w) / 2;
            r.y = (H - h) / 2;
            r.w = w;
            r.h = h;
            return r;
        }
    }
    int w, h;
    if ((double)W / (double)H > aspect) {
        h = H;
        w = round_half_up(H * aspect);
        if (w > W) w = W;
    } else {
        w = W;
        h = round_half_up(W / aspect);
        if (h > H) h = H;
    }
    if (w < 1) w = 1;
    if (h < 1) h = 1;
    r.x = (W - w) / 2;
    r.y = (H - h) / 2;
    r.w = w;
    r.h = h;
    return r;
}

// ---- BMP ----------------------------------------------------------------------------------------

// Every write, the flush and the close are checked: a full disk must not be
// reported as a saved picture.
static int write_bmp_stream(FILE* f, int stride, int x, int y, int w, int h)
{
    const uint32_t row_bytes = bmp_row_bytes(w);
    uint8_t hdr[BMP_HEADER_BYTES];
    bmp_header24(hdr, w, h);
    int ok = fwrite(hdr, 1, sizeof hdr, f) == sizeof hdr;
    uint8_t row[VIDEO_FB_MAX_W * 3 + 4];
    for (int r = y + h - 1; r >= y && ok; r--) {
        memset(row, 0, row_bytes);
        const uint8_t* src = g_rgba + ((size_t)r * (size_t)stride + (size_t)x) * 4;
        for (int i = 0; i < w; i++) {
            row[3 * i + 0] = src[4 * i + 2];
            row[3 * i + 1] = src[4 * i + 1];
            row[3 * i + 2] = src[4 * i + 0];
        }
        ok = fwrite(row, 1, row_bytes, f) == row_bytes;
    }
    if (fflush(f) != 0) ok = 0;
    if (fclose(f) != 0) ok = 0;
    return ok;
}

static int bmp_rect_fits(int stride, int x, int y, int w, int h)
{
    if (w < 1 || w > VIDEO_FB_MAX_W || h < 1) return 0;
    return !(x < 0 || y < 0 || stride < x + w || (size_t)(y + h) * (size_t)stride > (size_t)VIDEO_FB_MAX_W * VIDEO_FB_H);
}

// Nothing is deleted on failure (the path may name something that is not
// ours to remove).
int write_bmp_rect(const char* path, int stride, int x, int y, int w, int h)
{
    if (!bmp_rect_fits(stride, x, y, w, h)) return 0;
    FILE* f = plat_fopen(path, "wb");
    if (!f) return 0;
    return write_bmp_stream(f, stride, x, y, w, h);
}

// ---- the picture as seen (PNG) -------------------------------------------------------------------

enum { SCREENSHOT_SUFFIX_MAX = 999, SCREENSHOT_MIN_H = 720, SCREENSHOT_MAX_SIDE = 8192 };

void video_screenshot_size(int src_w, int src_h, double aspect, int* out_w, int* out_h)
{
    *out_w = *out_h = 0;
    if (src_w < 1 || src_h < 1 || !(aspect > 0.0)) return;
    // The shape of one game pixel on screen, width over height (5:6 for the
    // 4:3 picture); a small whole pair a:b of that shape makes every pixel a
    // block of a x b, all alike.
    const double shape = aspect * src_h / src_w;
    for (int b = 1; b <= 6; b++) {
        const int a = (int)floor(shape * b + 0.5);
        if (a < 1 || fabs((double)a / b / shape - 1.0) > 0.003) continue;
        int m = 1;
        while (src_h * b * m < SCREENSHOT_MIN_H) m++;
        *out_w = src_w * a * m;
        *out_h = src_h * b * m;
        break;
    }
    if (*out_w == 0) {
        // no such pair (a stretched picture): whole rows, the width from the aspect
        int k = 1;
        while (src_h * k < SCREENSHOT_MIN_H) k++;
        *out_h = src_h * k;
        *out_w = round_half_up(*out_h * aspect);
    }
    while ((*out_w > SCREENSHOT_MAX_SIDE || *out_h > SCREENSHOT_MAX_SIDE) && *out_w > src_w && *out_h > src_h) {
        *out_w /= 2;
        *out_h /= 2;
    }
}

struct png_sink {
    FILE* f;
    int ok;
};

static void png_sink_write(void* context, void* data, int size)
{
    png_sink* sink = static_cast<png_sink*>(context);
    if (sink->ok && size > 0) sink->ok = fwrite(data, 1, (size_t)size, sink->f) == (size_t)size;
}

// The rectangle src of the frame at the given display aspect in square
// pixels, each game pixel a block (no filter), written as PNG to f; every
// write, the flush and the close are checked.
static int write_png_stream(FILE* f, video_rect src, double aspect)
{
    int w = 0, h = 0;
    video_screenshot_size(src.w, src.h, aspect, &w, &h);
    int ok = w > 0 && h > 0 && bmp_rect_fits(g_fb_w, src.x, src.y, src.w, src.h);
    uint8_t* px = ok ? static_cast<uint8_t*>(malloc((size_t)w * (size_t)h * 3)) : nullptr;
    if (ok && px) {
        for (int y = 0; y < h; y++) {
            const int sy = src.y + (int)((int64_t)y * src.h / h);
            const uint8_t* line = g_rgba + (size_t)sy * (size_t)g_fb_w * 4;
            uint8_t* out = px + (size_t)y * (size_t)w * 3;
            for (int x = 0; x < w; x++) {
                const uint8_t* p = line + (size_t)(src.x + (int)((int64_t)x * src.w / w)) * 4;
                out[3 * x + 0] = p[0];
                out[3 * x + 1] = p[1];
                out[3 * x + 2] = p[2];
            }
        }
        png_sink sink = {f, 1};
        ok = stbi_write_png_to_func(png_sink_write, &sink, w, h, 3, px, w * 3) != 0 && sink.ok;
    } else {
        ok = 0;
    }
    free(px);
    if (fflush(f) != 0) ok = 0;
    if (fclose(f) != 0) ok = 0;
    return ok;
}

int video_write_png_as_seen(const char* path, video_rect src, double aspect)
{
    FILE* f = plat_fopen(path, "wb");
    if (!f) return 0;
    return write_png_stream(f, src, aspect);
}

// ---- screenshots ----------------------------------------------------------------------------------

// The display aspect a frame is shown at, and the rectangle of it shown.
static double frame_target_aspect(video_rect* src);

static video_rect screenshot_rect(void)
{
    if (g_frame_is_wide) return {0, 0, g_fb_w, g_fb_h};
    if (video_config()->aspect == ASPECT_4_3) return {0, 0, VIDEO_VGA_W, VIDEO_VGA_H};
    return detect_crop_rect();
}

// What a PNG screenshot shows: the rectangle of the frame presented last and
// the aspect it was presented at (stretched, integer-scaled or not); without
// a window, as the settings would present it.
static void screenshot_as_seen(video_rect* src, double* aspect)
{
    if (g_disp.last_dst.w > 0 && g_disp.last_dst.h > 0 && g_disp.last_src.w > 0 &&
        g_disp.last_src.x + g_disp.last_src.w <= g_fb_w && g_disp.last_src.y + g_disp.last_src.h <= g_fb_h) {
        *src = g_disp.last_src;
        *aspect = (double)g_disp.last_dst.w / (double)g_disp.last_dst.h;
        return;
    }
    *aspect = frame_target_aspect(src);
}

void save_screenshot(void)
{
    const int bmp = video_config()->screenshot_bmp != 0;
    video_rect r = screenshot_rect();
    double aspect = 4.0 / 3.0;
    if (!bmp) screenshot_as_seen(&r, &aspect);
    const char* ext = bmp ? ".bmp" : ".png";
    if (!plat_make_dir("screenshots")) {
        osd_notify("Screenshot failed");
        return;
    }
    char name[256];
    const time_t now = time(nullptr);
    struct tm lt;
    if (plat_local_time(now, &lt)) {
        snprintf(name, sizeof name, "screenshots/jadekite_%04d%02d%02d_%02d%02d%02d%s", lt.tm_year + 1900,
                 lt.tm_mon + 1, lt.tm_mday, lt.tm_hour, lt.tm_min, lt.tm_sec, ext);
    } else {
        snprintf(name, sizeof name, "screenshots/jadekite_%llu%s", (unsigned long long)video_get_frame_count(), ext);
    }
    if (!bmp_rect_fits(g_fb_w, r.x, r.y, r.w, r.h)) {
        osd_notify("Screenshot failed");
        return;
    }
    // A name already taken (a second shot within the same second) gets the
    // next free suffix: "_2", "_3", ...  An existing file is never replaced.
    const size_t stem = strlen(name) - 4;  // before the extension
    char path[sizeof name + 16];
    FILE* f = nullptr;
    for (int n = 1; n <= SCREENSHOT_SUFFIX_MAX && !f; n++) {
        if (n == 1) snprintf(path, sizeof path, "%s", name);
        else snprintf(path, sizeof path, "%.*s_%d%s", (int)stem, name, n, ext);
        f = plat_fopen_new(path);
        if (!f && errno != EEXIST) break;
    }
    if (f && (bmp ? write_bmp_stream(f, g_fb_w, r.x, r.y, r.w, r.h) : write_png_stream(f, r, aspect))) {
        osd_notify("Screenshot saved");
        return;
    }
    if (f) plat_remove(path);  // made just now by us: a partial picture is not kept
    osd_notify("Screenshot failed");
}

// ---- window -------------------------------------------------------------------------------------

static void set_window_fullscreen(int on)
{
    SDL_SetWindowFullscreen(g_disp.win, on ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
}

void toggle_fullscreen(void)
{
    if (!g_disp.win) return;
    app_config* cfg = video_config();
    g_disp.fullscreen = !g_disp.fullscreen;
    cfg->fullscreen = g_disp.fullscreen;
    cfg->dirty = 1;
    set_window_fullscreen(g_disp.fullscreen);
    osd_notify("Fullscreen: %s", g_disp.fullscreen ? "ON" : "OFF");
}

void video_apply_config_from_menu(void)
{
    app_config* cfg = video_config();
    const int want = cfg->fullscreen != 0;
    if (g_disp.win && want != g_disp.fullscreen) {
        g_disp.fullscreen = want;
        set_window_fullscreen(want);
    }
    apply_display_pacing();
    display_refresh_widescreen_width();
}

// SDL falls back to its offscreen driver when no display server answers
// (none is running, or an X server is just resetting after its last client
// left): a window there is never seen and the game would run on unseen.
// Unless a driver was asked for by name (SDL_VIDEODRIVER, as tests ask for
// "dummy"), the display is tried again for about a second, then the start
// fails with a message.
static const int k_display_attempts = 6;
static const uint32_t k_display_retry_ms = 200;

static int video_driver_unseen(const char* driver)
{
    return driver && (!strcmp(driver, "offscreen") || !strcmp(driver, "dummy"));
}

static int start_video_driver(void)
{
    const char* asked = SDL_GetHint(SDL_HINT_VIDEODRIVER);
    for (int attempt = 1;; attempt++) {
        if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
            fprintf(stderr, "SDL video init failed: %s\n", SDL_GetError());
            return 0;
        }
        const char* driver = SDL_GetCurrentVideoDriver();
        if (!video_driver_unseen(driver) || (asked && *asked)) return 1;
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        if (attempt == k_display_attempts) {
            fprintf(stderr, "No display to open the window on (SDL found only its %s driver): start the program "
                            "from a desktop session\n", driver);
            return 0;
        }
        SDL_Delay(k_display_retry_ms);
    }
}

// Every host input event is seen as SDL reads it from the system (before
// the program takes it from the queue): the first since a present starts
// that frame's input-to-present time in the frame-time graph.
static int SDLCALL note_input_event(void*, SDL_Event* ev)
{
    const int key = (ev->type == SDL_KEYDOWN || ev->type == SDL_KEYUP) && !ev->key.repeat;
    const int button = ev->type == SDL_CONTROLLERBUTTONDOWN || ev->type == SDL_CONTROLLERBUTTONUP;
    if (key || button) fgraph_note_input(video_now_ns());
    return 1;
}

// Asked for before video_init: no window even outside the smoke test.
static int g_headless_request = 0;

void video_set_headless(int on) { g_headless_request = on != 0; }
int video_is_headless(void) { return g_disp.smoke; }

int video_init(app_config* cfg, int smoke_frames, const char* dump_prefix)
{
    g_disp.cfg = cfg;
    cfg = video_config();
    g_disp.dump_prefix = dump_prefix;
    g_disp.smoke = smoke_frames > 0 || g_headless_request;
    g_disp.fullscreen = cfg->fullscreen != 0;
    sched_reset(smoke_frames);
    video_connect_session();
    vga_clear_palette_and_crtc();
    g_fb_w = VIDEO_VGA_W;
    g_fb_h = VIDEO_VGA_H;
    g_frame_is_wide = 0;
    if (!g_disp.win) {
        g_disp.use_gl = 0;
        g_disp.sdl_tex_filter = -1;
        g_disp.tex_w = g_disp.tex_h = 0;
    }
    g_disp.fps = 70.0;
    g_disp.fps_accum_sec = 0.0;
    g_disp.fps_accum_frames = 0;
    g_disp.last_present_tick = 0;
    osd_init();
    if (g_disp.smoke) scene_set_smoke_mode();
    scene_set_widescreen_width(compute_target_widescreen_width(0, 0));
    if (g_disp.smoke) return 1;
    if (g_disp.win) {
        // Opened before for the folder chooser: the game plays in it.
        int dw, dh;
        video_get_drawable_size(&dw, &dh);
        scene_set_widescreen_width(compute_target_widescreen_width(dw, dh));
        apply_display_pacing();
        return 1;
    }

    if (!start_video_driver()) return 0;
    g_disp.video_started = 1;
    SDL_AddEventWatch(note_input_event, nullptr);

    SDL_Rect usable = {0, 0, 0, 0};
    if (SDL_GetDisplayUsableBounds(0, &usable) != 0) usable.w = usable.h = 0;
    int width, height;
    video_compute_window_size(cfg->scale, cfg->widescreen, usable.w, usable.h, &width, &height);
    scene_set_widescreen_width(compute_target_widescreen_width(width, height));

    const Uint32 fs_flag = cfg->fullscreen ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0;
    if (cfg->use_opengl) {
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
        SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
        g_disp.win = SDL_CreateWindow("Jade Kite", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width, height,
                                      SDL_WINDOW_RESIZABLE | SDL_WINDOW_OPENGL | fs_flag);
        if (g_disp.win && gl_renderer_init(g_disp.win, cfg->vsync)) {
            g_disp.use_gl = 1;
            apply_display_pacing();
            return 1;
        }
        fprintf(stderr, "OpenGL 3.3 unavailable, falling back to SDL2 renderer\n");
        if (g_disp.win) SDL_DestroyWindow(g_disp.win);
        g_disp.win = nullptr;
    }
    g_disp.win = SDL_CreateWindow("Jade Kite", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width, height,
                                  SDL_WINDOW_RESIZABLE | fs_flag);
    if (!g_disp.win) {
        fprintf(stderr, "SDL_CreateWindow failed: %s\n", SDL_GetError());
        return 0;
    }
    g_disp.ren = SDL_CreateRenderer(g_disp.win, -1,
                                    SDL_RENDERER_ACCELERATED | (cfg->vsync ? SDL_RENDERER_PRESENTVSYNC : 0));
    if (!g_disp.ren) g_disp.ren = SDL_CreateRenderer(g_disp.win, -1, SDL_RENDERER_SOFTWARE);
    if (!g_disp.ren) {
        apply_display_pacing();
        return 1;
    }
    g_disp.tex = SDL_CreateTexture(g_disp.ren, SDL_PIXELFORMAT_RGBA32, SDL_TEXTUREACCESS_STREAMING, VIDEO_VGA_W,
                                   VIDEO_VGA_H);
    if (g_disp.tex) {
        g_disp.tex_w = VIDEO_VGA_W;
        g_disp.tex_h = VIDEO_VGA_H;
    }
    g_disp.osd_tex = SDL_CreateTexture(g_disp.ren, SDL_PIXELFORMAT_RGBA32, SDL_TEXTUREACCESS_STREAMING, OSD_W, OSD_H);
    if (g_disp.osd_tex) SDL_SetTextureBlendMode(g_disp.osd_tex, SDL_BLENDMODE_BLEND);
    apply_display_pacing();
    return 1;
}

void video_shutdown(void)
{
    gl_renderer_shutdown();
    if (g_disp.tex) SDL_DestroyTexture(g_disp.tex);
    if (g_disp.osd_tex) SDL_DestroyTexture(g_disp.osd_tex);
    if (g_disp.ren) SDL_DestroyRenderer(g_disp.ren);
    if (g_disp.win) SDL_DestroyWindow(g_disp.win);
    g_disp.tex = g_disp.osd_tex = nullptr;
    g_disp.ren = nullptr;
    g_disp.win = nullptr;
    g_disp.use_gl = 0;
    g_disp.tex_w = g_disp.tex_h = 0;
    g_disp.sdl_tex_filter = -1;
    if (g_disp.video_started) {
        SDL_DelEventWatch(note_input_event, nullptr);
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }
    g_disp.video_started = 0;
}

// ---- one host frame ------------------------------------------------------------------------------

// The readout's presents per second, renewed every quarter second from the
// frame-time graph's record of presents (the last second of them), so the
// two count the same presents on the same clock; returns the time since the
// previous present in seconds (the toasts' clock).
static double measure_fps(void)
{
    const uint64_t t = SDL_GetPerformanceCounter();
    const int first = g_disp.last_present_tick == 0;
    const double dt =
        first ? 1.0 / 70.0 : (double)(t - g_disp.last_present_tick) / (double)SDL_GetPerformanceFrequency();
    g_disp.last_present_tick = t;
    if (first || (dt > 0.0001 && dt < 0.5)) {
        g_disp.fps_accum_frames++;
        g_disp.fps_accum_sec += dt;
        if (g_disp.fps_accum_sec >= 0.25) {
            const double graph_fps = fgraph_fps(1000.0);
            g_disp.fps = graph_fps > 0.0 ? graph_fps : g_disp.fps_accum_frames / g_disp.fps_accum_sec;
            g_disp.fps_accum_frames = 0;
            g_disp.fps_accum_sec = 0.0;
        }
    }
    return dt;
}

static double frame_target_aspect(video_rect* src)
{
    const app_config* cfg = video_config();
    if (g_frame_is_wide) {
        *src = {0, 0, g_fb_w, g_fb_h};
        if (cfg->aspect == ASPECT_CROP_1_1) return (double)g_fb_w / g_fb_h;
        if (cfg->widescreen == WIDESCREEN_16_9) return 16.0 / 9.0;
        if (cfg->widescreen == WIDESCREEN_21_9) return 21.0 / 9.0;
        return (double)g_fb_w / (g_fb_h * 1.2);
    }
    if (cfg->aspect == ASPECT_4_3) {
        *src = {0, 0, VIDEO_VGA_W, VIDEO_VGA_H};
        return 4.0 / 3.0;
    }
    *src = detect_crop_rect();
    if (cfg->aspect == ASPECT_CROP_4_3) return (double)src->w / (src->h * 1.2);
    if (cfg->aspect == ASPECT_CROP_1_1) return (double)src->w / src->h;
    return 4.0 / 3.0;
}

static void place_frame(int dw, int dh, video_rect* src, video_rect* dst)
{
    const app_config* cfg = video_config();
    const double target = frame_target_aspect(src);
    *dst = compute_viewport_with_aspect(dw, dh, src->w, src->h, target, cfg->integer_scale,
                                        cfg->aspect == ASPECT_STRETCH);
}

static void present_sdl(const video_rect& src, const video_rect& dst, const uint32_t* osd, int osd_visible,
                        int osd_dirty)
{
    const app_config* cfg = video_config();
    const int want_filter = cfg->filter == FILTER_NEAREST ? 0 : 1;
    if (!g_disp.tex || g_disp.tex_w != g_fb_w || g_disp.tex_h != g_fb_h) {
        if (g_disp.tex) SDL_DestroyTexture(g_disp.tex);
        g_disp.tex = SDL_CreateTexture(g_disp.ren, SDL_PIXELFORMAT_RGBA32, SDL_TEXTUREACCESS_STREAMING, g_fb_w, g_fb_h);
        g_disp.sdl_tex_filter = -1;
        g_disp.tex_w = g_disp.tex_h = 0;
        if (!g_disp.tex) return;
        g_disp.tex_w = g_fb_w;
        g_disp.tex_h = g_fb_h;
    }
    if (want_filter != g_disp.sdl_tex_filter) {
        SDL_SetTextureScaleMode(g_disp.tex, want_filter ? SDL_ScaleModeLinear : SDL_ScaleModeNearest);
        g_disp.sdl_tex_filter = want_filter;
    }
    SDL_UpdateTexture(g_disp.tex, nullptr, g_rgba, g_fb_w * 4);
    SDL_SetRenderDrawColor(g_disp.ren, 0, 0, 0, 255);
    SDL_RenderClear(g_disp.ren);
    const SDL_Rect s = {src.x, src.y, src.w, src.h};
    const SDL_Rect d = {dst.x, dst.y, dst.w, dst.h};
    SDL_RenderCopy(g_disp.ren, g_disp.tex, &s, &d);
    if (osd_visible && g_disp.osd_tex) {
        if (osd_dirty) SDL_UpdateTexture(g_disp.osd_tex, nullptr, osd, OSD_W * 4);
        SDL_RenderCopy(g_disp.ren, g_disp.osd_tex, nullptr, nullptr);
    }
    video_note_swap_call(video_now_ns());
    SDL_RenderPresent(g_disp.ren);
}

// Frame numbers of a smoke run whose picture is dumped.
static const uint64_t k_dump_frames[] = {20, 180, 360, 500, 1100, 2500, 2800, 3100};

static void dump_frame(void)
{
    const uint64_t f = video_get_frame_count();
    const int smoke_frames = video_get_sched_state()->smoke_frames;
    int wanted = smoke_frames > 0 && f == (uint64_t)smoke_frames - 1;
    for (uint64_t d : k_dump_frames) wanted |= f == d;
    if (!wanted) return;
    char path[1024];
    const int n = snprintf(path, sizeof path, "%s_%04llu.bmp", g_disp.dump_prefix, (unsigned long long)f);
    if (n < 0 || n >= (int)sizeof path) return;
    write_bmp_rect(path, g_fb_w, 0, 0, g_fb_w, g_fb_h);
}

// Steps after composition: frame rate, OSD, placement and the presenter.
void display_present_frame(int interpolating)
{
    if (!g_disp.win || !(g_disp.use_gl || g_disp.ren)) return;
    const app_config* cfg = video_config();
    int dw, dh;
    video_get_drawable_size(&dw, &dh);
    const char* mode_name = g_frame_is_wide ? config_widescreen_name(cfg->widescreen) : config_aspect_name(cfg->aspect);
    const int hz = video_get_sched_state()->monitor_hz;
    fgraph_note_present(video_now_ns());
    const double dt = measure_fps();
    fgraph_set_lines(hz > 0 ? 1e9 / hz : 0.0, cfg->target_fps > 0 ? 1e9 / cfg->target_fps : 0.0);
    video_rect src, dst;
    place_frame(dw, dh, &src, &dst);
    g_disp.last_src = src;
    g_disp.last_dst = dst;
    // where the picture lies on the layer, for the readout's place
    if (dw > 0 && dh > 0)
        osd_set_picture({dst.x * OSD_W / dw, dst.y * OSD_H / dh, (dst.x + dst.w) * OSD_W / dw - dst.x * OSD_W / dw,
                         (dst.y + dst.h) * OSD_H / dh - dst.y * OSD_H / dh});
    osd_update(dt, g_disp.fps, cfg->show_fps, config_filter_name(cfg->filter), mode_name, cfg->integer_scale,
               interpolating);
    int ow, oh;
    const uint32_t* osd = osd_get_pixels(&ow, &oh);
    const int osd_visible = osd_is_visible();
    const int osd_dirty = osd_consume_dirty();
    if (g_disp.use_gl) {
        gl_renderer_present(g_rgba, g_fb_w, g_fb_h, src.x, src.y, src.w, src.h, dw, dh, dst.x, dst.y, dst.w, dst.h,
                            cfg->filter, osd, ow, oh, osd_dirty, osd_visible);
        video_note_swap_call(video_now_ns());
        SDL_GL_SwapWindow(g_disp.win);
        // Under vsync the driver may take the swap and let the program run
        // on while frames queue behind it, each one more refresh between the
        // game and the screen.  Waiting for the swap to be carried out keeps
        // that queue empty (and makes the swap's return the refresh the
        // frame delay counts from).
        if (video_get_sched_state()->vsync_limiting) gl_renderer_finish();
    } else {
        present_sdl(src, dst, osd, osd_visible, osd_dirty);
    }
    fgraph_note_swapped(video_now_ns());
}

void render_frame(guest_cpu* cpu, double alpha, int allow_scene)
{
    const app_config* cfg = video_config();
    int dw, dh;
    video_get_drawable_size(&dw, &dh);
    const int width = compute_target_widescreen_width(dw, dh);
    scene_set_widescreen_width(width);

    g_fb_w = VIDEO_VGA_W;
    g_fb_h = VIDEO_VGA_H;
    g_frame_is_wide = 0;
    int interpolating = 0;
    if (video_get_mode() != 0x13) {
        memset(g_rgba, 0, (size_t)VIDEO_VGA_W * VIDEO_VGA_H * 4);
    } else {
        int composed = 0;
        if (allow_scene) {
            int try_scene = 0;
            double a = alpha;
            if (cfg->interpolation) {
                try_scene = 1;
            } else if (scene_has_ahead() || (width > 288 && scene_can_widescreen(cpu))) {
                // Without blending, frames run ahead are shown whole.
                try_scene = 1;
                a = 1.0;
            }
            int w = 0, h = 0, wide = 0;
            if (try_scene && scene_compose_rgba(cpu, a, g_pal, frame_words(), VIDEO_FB_MAX_W, VIDEO_FB_H, width, &w, &h, &wide)) {
                g_fb_w = w;
                g_fb_h = h;
                g_frame_is_wide = wide;
                interpolating = cfg->interpolation && scene_can_interpolate();
                composed = 1;
            }
        }
        if (!composed) compose_vga_frame(cpu->ram, g_rgba);
    }
    scene_record_presented_frame(cpu, g_frame_is_wide, g_fb_w, g_fb_h, frame_words());
    display_present_frame(interpolating);
    if (g_disp.dump_prefix) dump_frame();
}
