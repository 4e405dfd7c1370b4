// A plain, clock-by-clock rendering of the YM3812 model, written literally
// from the chip's description (one internal sample at a time, every slot
// through its own phase, envelope and operator steps).  The tests compare the
// production renderer against it sample for sample and record for record;
// the benchmark measures the production renderer against it side by side.
#pragma once

#include "audio/opl2.h"

// Same contract as opl2_generate_float; register writes go through
// opl2_write_reg as usual.
void opl2_ref_generate_float(opl2_chip* chip, float* left, float* right, int frames, int stereo, int mute_music,
                             int keep_ch0);
