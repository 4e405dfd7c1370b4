// The previous clock-at-a-time chip renderer, for side-by-side measurement.
#pragma once

#include "audio/opl2.h"

void opl2_prev_generate_float(opl2_chip* chip, float* left, float* right, int frames, int stereo, int mute_music,
                              int keep_ch0);
