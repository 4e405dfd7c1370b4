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

// The design of one conversion (internal to the converters).
struct sinc_rates {
    uint32_t src_rate, out_rate;
    uint32_t half;  // source samples on each side the kernel reaches
    uint32_t taps;  // weights per frame
    uint64_t step;  // the rates' common divisor
    uint64_t period;  // phases of the rates' common period
    int by_phase;     // rows holds the weights of every phase, else of one frame
    double scale;     // source samples to samples of the lower rate
    float* rows;
};

// The same conversion on a stream, frame by frame: output frame j lies at
// source frame j * src_rate / out_rate since the first pushed, with zeros
// before it.  Push source frames while it wants them, then take a frame.
struct sinc_stream {
    sinc_rates rates;
    float* hist_l;
    float* hist_r;
    uint32_t cap;   // frames the history holds
    uint32_t held;  // frames in it (the kernel's reach of zeros first)
    uint32_t at;    // the next frame reads from hist[at + 1] on
    uint64_t rem;   // its position past hist[at + half], in 1/out_rate source frames
    uint64_t frame;  // source frame (since the first) at or before the next output frame
};

// 0 when memory is short (nothing to free then).
int sinc_stream_init(sinc_stream* s, uint32_t src_rate, uint32_t out_rate);
void sinc_stream_free(sinc_stream* s);
// 1 while the next output frame needs another source frame.
int sinc_stream_wants(const sinc_stream* s);
void sinc_stream_push(sinc_stream* s, float l, float r);
void sinc_stream_next(sinc_stream* s, float* l, float* r);
