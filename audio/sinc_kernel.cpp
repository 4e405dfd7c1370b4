// Kaiser-windowed sinc kernels and the whole-buffer conversion of loaded
// effects.
//
// The conversion works in source samples: output frame j lies at
// t = j * src_rate / out_rate, and its value is the weighted sum of the
// 2H source samples around t (H = SINC_WHOLE_HALF_WIDTH samples of the lower
// rate, in source samples), each weighed by the kernel at its distance from
// t measured in samples of the lower rate.  That puts the cut-off below the
// lower Nyquist frequency whichever way the conversion goes: going down,
// what the output cannot carry is removed instead of folding back; going
// up, the images of the source's spectrum are removed.  The kernel comes
// from a table of SINC_WHOLE_TABLE_STEPS points per sample (linear
// interpolation between points), the weights of each frame are scaled to
// sum to 1, and when the two rates have a small common period the weights
// of each of its phases are worked out once.
#include "audio/sinc_kernel.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

enum : uint32_t {
    SINC_WHOLE_TABLE_STEPS = 1024u,  // kernel points per sample of the lower rate
    SINC_WHOLE_TABLE_SIZE = (uint32_t)SINC_WHOLE_HALF_WIDTH * SINC_WHOLE_TABLE_STEPS + 2u,
    SINC_WHOLE_LANES = 8u,               // the sums run in this many lanes
    SINC_WHOLE_ROWS_MAX = 1u << 21,      // weights kept for the phases of one period, at most
};

static struct {
    float table[SINC_WHOLE_TABLE_SIZE];  // kernel at k / SINC_WHOLE_TABLE_STEPS samples
} g_whole = {};

double sinc_kernel_bessel_i0(double x)
{
    double sum = 1.0, term = 1.0;
    for (int k = 1; k < 60; k++) {
        term *= (x / 2.0) / k;
        sum += term * term;
    }
    return sum;
}

double sinc_kernel_value(double u, double half_width, double a, double beta)
{
    if (fabs(u) >= half_width) return 0.0;
    const double z = M_PI * a * u;
    const double s = z == 0.0 ? 1.0 : sin(z) / z;
    const double r = u / half_width;
    return a * s * sinc_kernel_bessel_i0(beta * sqrt(1.0 - r * r)) / sinc_kernel_bessel_i0(beta);
}

static int whole_build(void)
{
    for (uint32_t k = 0; k < SINC_WHOLE_TABLE_SIZE; k++)
        g_whole.table[k] = (float)sinc_kernel_value((double)k / (double)SINC_WHOLE_TABLE_STEPS, SINC_WHOLE_HALF_WIDTH,
                                                    SINC_WHOLE_CUTOFF, SINC_WHOLE_KAISER_BETA);
    return 1;
}

// Built on first use by whichever thread converts first.
static void whole_ensure_table(void)
{
    static const int built = whole_build();
    (void)built;
}

// The weights of taps 0..taps-1 (source samples t - frac - (half - 1) on)
// for a frame frac source samples past a source sample; scale turns source
// samples into samples of the lower rate.
static void whole_weights(float* w, uint32_t taps, uint32_t half, double frac, double scale)
{
    double sum = 0.0;
    for (uint32_t k = 0; k < taps; k++) {
        const double v = fabs((frac + (double)half - 1.0 - (double)k) * scale) * (double)SINC_WHOLE_TABLE_STEPS;
        double x = 0.0;
        if (v < (double)(SINC_WHOLE_TABLE_SIZE - 2u)) {
            const uint32_t i = (uint32_t)v;
            const double f = v - (double)i;
            x = (double)g_whole.table[i] + ((double)g_whole.table[i + 1] - (double)g_whole.table[i]) * f;
        }
        w[k] = (float)x;
        sum += x;
    }
    const float norm = sum != 0.0 ? (float)(1.0 / sum) : 0.0f;
    for (uint32_t k = 0; k < taps; k++) w[k] *= norm;
}

// Sum of w[k] * s[k], taps a multiple of the lanes.
static inline float whole_dot(const float* w, const float* s, uint32_t taps)
{
    float acc[SINC_WHOLE_LANES] = {};
    for (uint32_t k = 0; k < taps; k += SINC_WHOLE_LANES)
        for (uint32_t q = 0; q < SINC_WHOLE_LANES; q++) acc[q] += w[k + q] * s[k + q];
    return ((acc[0] + acc[4]) + (acc[1] + acc[5])) + ((acc[2] + acc[6]) + (acc[3] + acc[7]));
}

static uint64_t whole_gcd(uint64_t a, uint64_t b)
{
    while (b) {
        const uint64_t t = a % b;
        a = b;
        b = t;
    }
    return a;
}

int sinc_kernel_convert(const float* src_l, const float* src_r, uint64_t frames, uint32_t src_rate, int mono,
                        float* out_l, float* out_r, uint64_t out_frames, uint32_t out_rate)
{
    if (out_frames == 0) return 1;
    if (src_rate == 0 || out_rate == 0) return 0;
    if (src_rate == out_rate) {
        for (uint64_t j = 0; j < out_frames; j++) {
            out_l[j] = j < frames ? src_l[j] : 0.0f;
            out_r[j] = j < frames ? (mono ? src_l[j] : src_r[j]) : 0.0f;
        }
        return 1;
    }
    whole_ensure_table();
    const uint32_t low = src_rate < out_rate ? src_rate : out_rate;
    const double scale = (double)low / (double)src_rate;
    // Taps on each side of the frame, in source samples, and in all (padded
    // to whole lanes with zero weights).
    const uint32_t half = (uint32_t)ceil(SINC_WHOLE_HALF_WIDTH / scale);
    const uint32_t taps = (2u * half + SINC_WHOLE_LANES - 1u) / SINC_WHOLE_LANES * SINC_WHOLE_LANES;
    // Source padded with zeros: source sample i at i + half; the frame whose
    // source position is i + frac reads padded i + 1 on.
    const uint64_t last_i = (out_frames - 1u) * (uint64_t)src_rate / out_rate;
    const uint64_t span = (last_i + 1u > frames ? last_i + 1u : frames) + (uint64_t)taps + half + 1u;
    const int channels = mono ? 1 : 2;
    float* pad = (float*)calloc((size_t)(span * channels), sizeof(float));
    // The weights of every phase of the rates' common period when that is
    // short, else of one frame at a time.
    const uint64_t period = out_rate / whole_gcd(src_rate, out_rate);
    const int by_phase = period * taps <= SINC_WHOLE_ROWS_MAX;
    float* rows = (float*)malloc((size_t)(by_phase ? period * taps : taps) * sizeof(float));
    if (!pad || !rows) {
        free(pad);
        free(rows);
        return 0;
    }
    float* pad_l = pad;
    float* pad_r = mono ? pad : pad + span;
    memcpy(pad_l + half, src_l, (size_t)frames * sizeof(float));
    if (!mono) memcpy(pad_r + half, src_r, (size_t)frames * sizeof(float));
    if (by_phase)
        for (uint64_t p = 0; p < period; p++) whole_weights(rows + p * taps, taps, half, (double)p / period, scale);
    const uint64_t step = out_rate / period;  // the rates' common divisor
    for (uint64_t j = 0; j < out_frames; j++) {
        const uint64_t pos = j * (uint64_t)src_rate;
        const uint64_t i = pos / out_rate, rem = pos % out_rate;
        const float* w = rows;
        if (by_phase)
            w = rows + rem / step * taps;
        else
            whole_weights(rows, taps, half, (double)rem / out_rate, scale);
        const float l = whole_dot(w, pad_l + i + 1, taps);
        out_l[j] = l;
        out_r[j] = mono ? l : whole_dot(w, pad_r + i + 1, taps);
    }
    free(pad);
    free(rows);
    return 1;
}
