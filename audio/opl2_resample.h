// Band-limited conversion of the chip's output from its own rate (49715.9 Hz)
// to the device rate, for the remaster modes.  The chip advances exactly as
// with the linear interpolation of opl2_generate_float (same clocks, same
// resample_pos, prev and cur), so the two can take turns on one chip; only
// the output filter differs: a windowed-sinc kernel of OPL2_SINC_TAPS chip
// samples, taken from a table of OPL2_SINC_PHASES fractional positions.  The
// output lies OPL2_SINC_TAPS / 2 chip samples (0.16 ms) behind the linear one.
#pragma once

#include <cstdint>

#include "audio/opl2.h"

enum : uint32_t {
    OPL2_SINC_TAPS = 16u,
    OPL2_SINC_PHASES = 4096u,
    OPL2_SINC_BATCH_CLOCKS = 256u,
};

// Kernel design: cut-off (half amplitude) and Kaiser window parameter.
#define OPL2_SINC_CUTOFF_HZ 22050.0
#define OPL2_SINC_KAISER_BETA 8.0

// The last chip samples the kernel reaches back to; not part of the chip
// image (a save state does not carry it: after a load it refills within
// 0.5 ms).
struct opl2_sinc_state {
    float hist_l[OPL2_SINC_TAPS + 2 + OPL2_SINC_BATCH_CLOCKS];
    float hist_r[OPL2_SINC_TAPS + 2 + OPL2_SINC_BATCH_CLOCKS];
};

// Builds the shared kernel table (once per process) and clears the history.
void opl2_sinc_init(opl2_sinc_state* st);
// As opl2_generate_float, through the band-limited kernel.
void opl2_generate_sinc(opl2_chip* chip, opl2_sinc_state* st, float* left, float* right, int frames, int stereo,
                        int mute_music, int keep_ch0);
// The same with the music channels at the fade's level (see opl2_music_fade).
void opl2_generate_sinc_faded(opl2_chip* chip, opl2_sinc_state* st, float* left, float* right, int frames,
                              int stereo, opl2_music_fade* fade);
// The code that works out the weighted sums: plain code, the vector code
// every processor of the family runs (SSE2 on x86; the plain code
// elsewhere), or the widest vector code this one has (the default).
enum opl2_sinc_path : int {
    OPL2_SINC_PATH_PLAIN = 0,
    OPL2_SINC_PATH_BASELINE = 1,
    OPL2_SINC_PATH_WIDEST = 2,
};
// Tests: converts with the given code from now on; 0 for an unknown path.
int opl2_sinc_use_path(int path);
// Kernel row for fractional position `phase` (0..OPL2_SINC_PHASES): the
// weights of the OPL2_SINC_TAPS chip samples, oldest first (tests).
const float* opl2_sinc_row(uint32_t phase);
