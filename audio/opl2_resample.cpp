// Windowed-sinc conversion of the chip's samples to the output rate.
//
// Output frame n lies at chip time t_n, which the same walk as the linear
// interpolator finds: a fraction x past the clock it calls prev.  Its value
// is the sum over the last OPL2_SINC_TAPS chip samples s[k] of
// s[k] * h(t_n - T/2 - k), T = OPL2_SINC_TAPS, with h a Kaiser-windowed
// sinc of cut-off OPL2_SINC_CUTOFF_HZ: everything the chip makes above the
// output's Nyquist frequency, and every image of what it makes below, is
// removed instead of folding back as a false tone.  The weights for x come
// from the nearest of OPL2_SINC_PHASES + 1 precomputed rows, each scaled to
// sum to 1.
#include "audio/opl2_resample.h"

#include <cmath>
#include <cstring>

enum : uint32_t {
    SINC_HIST = OPL2_SINC_TAPS + 2u,  // chip samples kept from one batch to the next
    SINC_BATCH_FRAMES = 256u,
};

static_assert(OPL2_SINC_TAPS % 8 == 0, "the dot product runs eight taps at a time");

static struct {
    int built;
    float rows[(OPL2_SINC_PHASES + 1) * OPL2_SINC_TAPS];
} g_sinc = {};

static double sinc_bessel_i0(double x)
{
    double sum = 1.0, term = 1.0;
    for (int k = 1; k < 60; k++) {
        term *= (x / 2.0) / k;
        sum += term * term;
    }
    return sum;
}

// Kernel at offset u chip samples from the output instant.
static double sinc_kernel(double u)
{
    const double half = (double)OPL2_SINC_TAPS / 2.0;
    if (fabs(u) >= half) return 0.0;
    const double a = 2.0 * OPL2_SINC_CUTOFF_HZ / OPL2_CHIP_RATE_HZ;
    const double z = M_PI * a * u;
    const double s = z == 0.0 ? 1.0 : sin(z) / z;
    const double r = u / half;
    return a * s * sinc_bessel_i0(OPL2_SINC_KAISER_BETA * sqrt(1.0 - r * r)) /
           sinc_bessel_i0(OPL2_SINC_KAISER_BETA);
}

static void sinc_build(void)
{
    if (g_sinc.built) return;
    const double half = (double)OPL2_SINC_TAPS / 2.0;
    for (uint32_t p = 0; p <= OPL2_SINC_PHASES; p++) {
        const double x = (double)p / (double)OPL2_SINC_PHASES;
        float* row = &g_sinc.rows[p * OPL2_SINC_TAPS];
        double w[OPL2_SINC_TAPS], sum = 0.0;
        // Weight m belongs to chip sample prev - (T - 1 - m): oldest first.
        for (uint32_t m = 0; m < OPL2_SINC_TAPS; m++) {
            const double back = (double)(OPL2_SINC_TAPS - 1 - m);
            w[m] = sinc_kernel(x + back - half);
            sum += w[m];
        }
        for (uint32_t m = 0; m < OPL2_SINC_TAPS; m++) row[m] = (float)(w[m] / sum);
    }
    g_sinc.built = 1;
}

const float* opl2_sinc_row(uint32_t phase)
{
    sinc_build();
    if (phase > OPL2_SINC_PHASES) phase = OPL2_SINC_PHASES;
    return &g_sinc.rows[phase * OPL2_SINC_TAPS];
}

void opl2_sinc_init(opl2_sinc_state* st)
{
    sinc_build();
    memset(st, 0, sizeof *st);
}

typedef float sinc_v4 __attribute__((vector_size(16)));

static inline sinc_v4 sinc_load(const float* p)
{
    sinc_v4 v;
    memcpy(&v, p, sizeof v);
    return v;
}

static inline float sinc_dot(const float* w, const float* s)
{
    sinc_v4 a0 = {0, 0, 0, 0}, a1 = {0, 0, 0, 0};
    for (uint32_t m = 0; m < OPL2_SINC_TAPS; m += 8) {
        a0 += sinc_load(w + m) * sinc_load(s + m);
        a1 += sinc_load(w + m + 4) * sinc_load(s + m + 4);
    }
    const sinc_v4 a = a0 + a1;
    return (a[0] + a[1]) + (a[2] + a[3]);
}

void opl2_generate_sinc(opl2_chip* chip, opl2_sinc_state* st, float* left, float* right, int frames, int stereo,
                        int mute_music, int keep_ch0)
{
    if (frames < 1) return;
    const double step = OPL2_CHIP_RATE_HZ / (double)(chip->out_rate ? chip->out_rate : 44100);
    int frame_clocks[SINC_BATCH_FRAMES];
    uint32_t frame_phase[SINC_BATCH_FRAMES];
    double pos = chip->resample_pos;
    int done = 0;
    while (done < frames) {
        // The same walk as the linear interpolator: clocks to run before
        // each frame, and the frame's place between prev and cur.
        int clocks = 0, n = 0;
        while (done + n < frames && n < (int)SINC_BATCH_FRAMES) {
            while (pos >= 1.0 && clocks < (int)OPL2_SINC_BATCH_CLOCKS) {
                pos -= 1.0;
                clocks++;
            }
            if (pos >= 1.0) break;
            frame_clocks[n] = clocks;
            frame_phase[n] = (uint32_t)((float)pos * (float)OPL2_SINC_PHASES + 0.5f);
            n++;
            pos += step;
        }
        // hist[SINC_HIST - 1] is cur and hist[SINC_HIST - 2] prev before
        // the batch; its clocks follow.
        opl2_render_clocks(chip, st->hist_l + SINC_HIST, st->hist_r + SINC_HIST, clocks, stereo, mute_music,
                           keep_ch0);
        for (int f = 0; f < n; f++) {
            const uint32_t ph = frame_phase[f] > OPL2_SINC_PHASES ? OPL2_SINC_PHASES : frame_phase[f];
            const float* w = &g_sinc.rows[ph * OPL2_SINC_TAPS];
            // prev of this frame is hist[SINC_HIST - 2 + clocks run before it].
            const int first = (int)SINC_HIST - 2 + frame_clocks[f] - (int)OPL2_SINC_TAPS + 1;
            const float l = sinc_dot(w, st->hist_l + first);
            left[done + f] = l;
            right[done + f] = stereo ? sinc_dot(w, st->hist_r + first) : l;
        }
        memmove(st->hist_l, st->hist_l + clocks, SINC_HIST * sizeof(float));
        memmove(st->hist_r, st->hist_r + clocks, SINC_HIST * sizeof(float));
        done += n;
    }
    chip->resample_pos = pos;
}
