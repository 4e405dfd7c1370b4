// Frame scheduler, hotkeys and display output.
//
// The scheduler paces the guest to a 70 Hz emulated display against the host
// clock and decides when host frames are presented; the display output owns
// the window, composes every host frame (native scene or VGA picture) and
// hands it to the OpenGL presenter or the SDL 2D renderer.
#pragma once

#include <SDL.h>

#include <cstdint>

#include "core/zx_contract.h"
#include "settings/config.h"

// ---- scheduler constants (nanoseconds) ------------------------------------------------

static constexpr double VIDEO_REFRESH_NS = 14285714.285714285;      // 1e9 / 70
static constexpr double VIDEO_LOGIC_NS = 42857142.85714286;         // three refreshes
static constexpr double VIDEO_RESYNC_NS = 57142857.14285714;        // four refreshes: a larger backlog is dropped
static constexpr double VIDEO_INTERP_HOLD_NS = 47857142.85714286;   // 3.35 refreshes after the wait exit
static constexpr double VIDEO_SLEEP_THRESHOLD_NS = 2000000.0;       // sleep only if the next event is further
static constexpr double VIDEO_FALLBACK_PRESENT_NS = 16666666.666666666;  // 60 Hz
enum : int {
    VIDEO_CATCHUP_TICKS = 4,   // most refresh ticks run back to back
};

// Guest memory the scheduler reads (linear addresses).
enum : uint32_t {
    VIDEO_TIMER_ENABLE_LINEAR = 0x6244u,   // byte: deliver the timer interrupt while non-zero
    VIDEO_REFRESH_COUNT_LINEAR = 0x63B6u,  // word: the game's refresh counter
    VIDEO_LOGIC_START_LINEAR = 0x63B8u,    // word: counter value at the start of the logic frame
};

// ---- frame constants ------------------------------------------------------------------

enum : int {
    VIDEO_FB_MAX_W = 576,
    VIDEO_FB_H = 200,
    VIDEO_VGA_W = 320,
    VIDEO_VGA_H = 200,
};

// The composed frame itself is declared in video/frame.h.

// ---- scheduler state --------------------------------------------------------------------

struct video_sched_state {
    uint64_t perf_freq;
    uint64_t start_perf;
    double sim_clock_ns;
    double next_sim_ns;
    double last_present_ns;
    double next_present_ns;
    double present_period_ns;
    double logic_tick_start_ns;
    double logic_tick_period_ns;
    double wait_exit_ns;
    int wait_exit_interp;
    int monitor_hz;
    int applied_vsync;
    int effective_vsync;
    int vsync_limiting;  // vsync in force and its swap not seen returning early
    uint64_t frame_count;
    int smoke_frames;
};

// Counters of what the scheduler did (for the tests and the benchmarks).
struct video_sched_stats {
    uint64_t ticks;           // run_one_sim_tick calls
    uint64_t retrace_steps;   // step_frame calls from the retrace model
    uint64_t presents;        // render_frame calls
    uint64_t sleeps;          // 1 ms (or menu) sleeps
    uint64_t keys_to_input;   // key events handed to input
    int32_t last_input_key;   // key code of the last of them (0 = none)
    int32_t last_input_type;  // its event type (SDL_KEYDOWN or SDL_KEYUP)
};

// What the scheduler asks of the outside world.  A null member uses the
// real thing: the performance counter, SDL_Delay, the scene renderer's
// answers and the window's display mode.
struct video_hooks {
    double (*now_ns)(void);
    void (*sleep_ms)(uint32_t ms);
    int (*in_gameplay_wait)(void);
    int (*overlay_active)(guest_cpu* cpu);
    int (*monitor_hz)(void);  // 0 = unknown
    void (*presented)(guest_cpu* cpu);  // after every presented frame (none by default)
};
void video_set_hooks(const video_hooks* hooks);  // null restores every default

const video_sched_state* video_get_sched_state(void);
video_sched_stats video_get_sched_stats(void);

// ---- scheduler ----------------------------------------------------------------------------

void step_frame(guest_cpu* cpu, int at_retrace);
void run_one_sim_tick(guest_cpu* cpu);
void run_menu_loop(guest_cpu* cpu);
void apply_display_pacing(void);
void video_on_logic_tick(int ticks_ago);
void video_on_logic_wait_exit(int allow_interp);
// Re-bases the scheduler's clocks to now (after a save-state load), so no
// backlog of refreshes is run for the time the load took.
void video_rebase_clocks(void);
uint64_t video_get_frame_count(void);
// Fills the session's record of host functions (session/session.h): the
// clock, the frame count, the waits of a rewind step and of a played-back
// refresh tick, the timer handler, messages, audio pause, the last frame and
// the display adapter's save-state block.  Called by video_init.
void video_connect_session(void);
// Scheduler time now, in nanoseconds since video initialisation.
double video_now_ns(void);

// The frame delay: under vsync, when the swap waits for the display, each
// frame of the game loop starts as late as the next refresh allows (on by
// default; off presents as soon as the previous swap allows).  The count of
// refreshes it missed (for the tests and the benchmarks).
void video_set_frame_delay(int on);
uint64_t video_frame_delay_misses(void);

// The pacing decision: vsync in force and the present period (0 = unpaced).
struct video_pacing {
    int vsync;
    double present_period_ns;
};
video_pacing video_decide_pacing(int vsync_setting, int target_fps, int monitor_hz, int use_gl);

// The smoke-test key script: 1 and the key for frame f, else 0.
int video_smoke_script_key(uint64_t f, int* scancode, int* down);

// ---- hotkeys ---------------------------------------------------------------------------------

// Handles one host key event; 1 when it was a hotkey (the game never sees it).
int hotkey_filter(guest_cpu* cpu, const SDL_Event* event);
// The hotkeys that act on the window alone (fullscreen: F11 or Alt+Enter;
// screenshot: F12), for the loops where the game stands still (menu,
// rewind): 1 when the event was one of them, pressed, and acted on.
int hotkey_window_filter(const SDL_Event* event);
// While a recording plays: every hotkey but the menu and the save states
// (F1, F5, F9), which the playback does not let through.  1 when the event
// was a hotkey.
int hotkey_playback_filter(guest_cpu* cpu, const SDL_Event* event);
// 1 when a key with this key code and modifiers is a hotkey: F1 .. F12,
// backslash, the brackets, minus and equals always; Return and W with Alt.
int hotkey_is_hotkey(SDL_Keycode sym, uint16_t mod);
// Next frame-rate limit preset: 0 -> 60 -> 120 -> 144 -> 240 -> 0; others -> 60.
int hotkey_next_fps_preset(int target_fps);
// Next quick-save slot: 1 .. 5 -> 1; above 5 -> 1.
int hotkey_next_save_slot(int slot);
// Next audio mode on (remaster_audio, opl_stereo).
void hotkey_next_audio_mode(int32_t* remaster_audio, int32_t* opl_stereo);

// ---- display output --------------------------------------------------------------------------

struct video_rect {
    int x, y, w, h;
};

// Opens the window (none when headless) and resets the display's state.  A
// window still open from an earlier call (the folder chooser before the game)
// is kept as it is.
int video_init(app_config* cfg, int smoke_frames, const char* dump_prefix);
// Called before video_init: 1 opens no window (a recording played back
// headless), as in the smoke test.
void video_set_headless(int on);
// 1 without a window (the smoke test or a headless playback).
int video_is_headless(void);
void video_shutdown(void);
// A black picture with the on-screen layer over it, presented now (the
// folder chooser before any game runs); the `presented` hook is called
// with no machine.
void video_present_blank(void);
void render_frame(guest_cpu* cpu, double alpha, int allow_scene);
void toggle_fullscreen(void);
void video_apply_config_from_menu(void);
// F12: the picture as seen in PNG (the part of the frame presented last, at
// the aspect it was presented at, in square pixels, each game pixel a block
// of whole pixels where its shape allows, no filter), or with
// screenshot_bmp set the raw frame in BMP; in screenshots/, never replacing
// a file.
void save_screenshot(void);
int write_bmp_rect(const char* path, int stride, int x, int y, int w, int h);
// Size of a PNG screenshot of a src_w x src_h picture shown at `aspect`:
// each game pixel a x b pixels for the smallest whole pair of its shape
// (5 x 6 for the 4:3 picture) repeated until the picture is at least 720
// rows; a shape with no such pair: whole rows, the width from the aspect.
void video_screenshot_size(int src_w, int src_h, double aspect, int* out_w, int* out_h);
// Writes that picture of rectangle src of the frame to path (tests).
int video_write_png_as_seen(const char* path, video_rect src, double aspect);
video_rect detect_crop_rect(void);
video_rect compute_viewport_with_aspect(int out_w, int out_h, int src_w, int src_h, double aspect, int integer_scale,
                                        int stretch);
// Initial window size for a scale and widescreen mode, fitted to the usable
// display bounds (0 x 0 = unknown).
void video_compute_window_size(int scale, int widescreen, int usable_w, int usable_h, int* w, int* h);

SDL_Window* video_get_window(void);
int video_uses_gl(void);
int video_is_fullscreen(void);
double video_get_fps(void);
// Drawable size of the window (0 x 0 without one).
void video_get_drawable_size(int* w, int* h);
// Where the last presented frame went: source and destination rectangles.
void video_get_last_rects(video_rect* src, video_rect* dst);
// Scale mode of the SDL frame texture: -1 unknown, 0 nearest, 1 linear.
int video_get_sdl_tex_filter(void);
app_config* video_config(void);
