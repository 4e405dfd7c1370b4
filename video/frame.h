// The composed frame shared by the display output, the BMP writer and the
// tests: bytes R, G, B, A; rows packed at g_fb_w pixels.
#pragma once

#include <cstdint>

#include "video/video.h"

alignas(4) extern uint8_t g_rgba[VIDEO_FB_MAX_W * VIDEO_FB_H * 4];
extern int g_fb_w;
extern int g_fb_h;
extern int g_frame_is_wide;  // the scene renderer reported a widescreen frame
