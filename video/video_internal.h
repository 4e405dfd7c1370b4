// Shared between the files of the video module only.
#pragma once

#include "video/frame.h"
#include "video/video.h"

// Scheduler: every variable back to its initial value, the time origin read.
void sched_reset(int smoke_frames);
// Hands a vsync change to the presenter in use (display output).
void display_set_vsync(int on);
// Refresh rate of the window's display, else display 0's, else 0.
int display_query_monitor_hz(void);
// Recomputes the widescreen width from the drawable and gives it to the scene.
void display_refresh_widescreen_width(void);
// Presents the frame already composed in g_rgba (g_fb_w x g_fb_h): frame
// rate, OSD update, placement and the presenter in use.  No-op without one.
void display_present_frame(int interpolating);
// The presenter is about to swap (or present) the frame: the end of the
// frame's own work, for the frame delay.
void video_note_swap_call(double now_ns);
