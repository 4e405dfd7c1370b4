// Kaiser-windowed sinc kernels, shared by the band-limited converters (the
// chip's real-time one and the whole-buffer one for loaded effects), and the
// whole-buffer conversion itself.
#pragma once

#include <cstdint>

// Modified Bessel function of the first kind, order 0 (power series).
double sinc_kernel_bessel_i0(double x);
// Kaiser-windowed sinc at offset u samples: cut-off a (the half-amplitude
// frequency as a fraction of half the sample rate, so a * sinc(a u) has unit
// area), window of half-width half_width samples and parameter beta; 0 from
// half_width on.
double sinc_kernel_value(double u, double half_width, double a, double beta);

// Design of the whole-buffer conversion: the half-amplitude point lies at
// SINC_WHOLE_CUTOFF of the lower of the two Nyquist frequencies and the
// transition band ends at that Nyquist frequency; the window (Kaiser, beta
// 9: about 90 dB down) spans SINC_WHOLE_HALF_WIDTH samples of the lower rate
// on each side.
#define SINC_WHOLE_CUTOFF 0.95
#define SINC_WHOLE_KAISER_BETA 9.0
#define SINC_WHOLE_HALF_WIDTH 60.0

// Converts `frames` frames of src_rate Hz (left and right, 0 before the
// first frame and after the last) to out_frames frames of out_rate Hz:
// output frame j lies at source time j * src_rate / out_rate.  mono: right
// is taken to equal left (out_r still filled).  Same rates copy.  0 when a
// work buffer cannot be had.
int sinc_kernel_convert(const float* src_l, const float* src_r, uint64_t frames, uint32_t src_rate, int mono,
                        float* out_l, float* out_r, uint64_t out_frames, uint32_t out_rate);
