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
    SINC_STREAM_SLACK = 2048u,           // source frames a stream takes between two moves of its history
};

static struct {
    float table[SINC_WHOLE_TABLE_SIZE] = {};  // kernel at k / SINC_WHOLE_TABLE_STEPS samples
} g_whole;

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

// Sum of w[k] * s[k], taps a multiple of the lanes: lane q sums the
// products k = q mod 8, then the lanes are added in pairs (the vector code
// adds in the same order, so both give the same sums).
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

static inline float whole_dot(const float* w, const float* s, uint32_t taps)
{
    __m128 lo = _mm_setzero_ps(), hi = _mm_setzero_ps();
    for (uint32_t k = 0; k < taps; k += SINC_WHOLE_LANES) {
        lo = _mm_add_ps(lo, _mm_mul_ps(_mm_loadu_ps(w + k), _mm_loadu_ps(s + k)));
        hi = _mm_add_ps(hi, _mm_mul_ps(_mm_loadu_ps(w + k + 4), _mm_loadu_ps(s + k + 4)));
    }
    alignas(16) float v[4];
    _mm_store_ps(v, _mm_add_ps(lo, hi));
    return (v[0] + v[1]) + (v[2] + v[3]);
}
#else
static inline float whole_dot(const float* w, const float* s, uint32_t taps)
{
    float acc[SINC_WHOLE_LANES] = {};
    for (uint32_t k = 0; k < taps; k += SINC_WHOLE_LANES)
        for (uint32_t q = 0; q < SINC_WHOLE_LANES; q++) acc[q] += w[k + q] * s[k + q];
    return ((acc[0] + acc[4]) + (acc[1] + acc[5])) + ((acc[2] + acc[6]) + (acc[3] + acc[7]));
}
#endif

static uint64_t whole_gcd(uint64_t a, uint64_t b)
{
    while (b) {
        const uint64_t t = a % b;
        a = b;
        b = t;
    }
    return a;
}

// What a conversion between two rates needs: taps on each side of a frame
// in source samples and in all (padded to whole lanes with zero weights),
// and the weights of every phase of the rates' common period when that is
// short, else room for the weights of one frame.
static int whole_rates_init(sinc_rates* d, uint32_t src_rate, uint32_t out_rate)
{
    whole_ensure_table();
    memset(d, 0, sizeof *d);
    const uint32_t low = src_rate < out_rate ? src_rate : out_rate;
    d->src_rate = src_rate;
    d->out_rate = out_rate;
    d->scale = (double)low / (double)src_rate;
    d->half = (uint32_t)ceil(SINC_WHOLE_HALF_WIDTH / d->scale);
    d->taps = (2u * d->half + SINC_WHOLE_LANES - 1u) / SINC_WHOLE_LANES * SINC_WHOLE_LANES;
    d->step = whole_gcd(src_rate, out_rate);
    d->period = out_rate / d->step;
    d->by_phase = d->period * d->taps <= SINC_WHOLE_ROWS_MAX;
    d->rows = (float*)malloc((size_t)(d->by_phase ? d->period * d->taps : d->taps) * sizeof(float));
    if (!d->rows) return 0;
    if (d->by_phase)
        for (uint64_t p = 0; p < d->period; p++)
            whole_weights(d->rows + p * d->taps, d->taps, d->half, (double)p / d->period, d->scale);
    return 1;
}

// The weights of a frame rem / out_rate source samples past a source sample.
static inline const float* whole_rates_weights(sinc_rates* d, uint64_t rem)
{
    if (d->by_phase) return d->rows + rem / d->step * d->taps;
    whole_weights(d->rows, d->taps, d->half, (double)rem / d->out_rate, d->scale);
    return d->rows;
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
    sinc_rates d;
    if (!whole_rates_init(&d, src_rate, out_rate)) return 0;
    // Source padded with zeros: source sample i at i + half; the frame whose
    // source position is i + frac reads padded i + 1 on.
    const uint64_t last_i = (out_frames - 1u) * (uint64_t)src_rate / out_rate;
    const uint64_t span = (last_i + 1u > frames ? last_i + 1u : frames) + (uint64_t)d.taps + d.half + 1u;
    const int channels = mono ? 1 : 2;
    float* pad = (float*)calloc((size_t)(span * channels), sizeof(float));
    if (!pad) {
        free(d.rows);
        return 0;
    }
    float* pad_l = pad;
    float* pad_r = mono ? pad : pad + span;
    memcpy(pad_l + d.half, src_l, (size_t)frames * sizeof(float));
    if (!mono) memcpy(pad_r + d.half, src_r, (size_t)frames * sizeof(float));
    const uint32_t taps = d.taps;  // kept out of memory the stores could reach
    for (uint64_t j = 0; j < out_frames; j++) {
        const uint64_t pos = j * (uint64_t)src_rate;
        const uint64_t i = pos / out_rate;
        const float* w = whole_rates_weights(&d, pos % out_rate);
        const float l = whole_dot(w, pad_l + i + 1, taps);
        out_l[j] = l;
        out_r[j] = mono ? l : whole_dot(w, pad_r + i + 1, taps);
    }
    free(pad);
    free(d.rows);
    return 1;
}

// ---- streams -------------------------------------------------------------------------------

int sinc_stream_init(sinc_stream* s, uint32_t src_rate, uint32_t out_rate)
{
    memset(s, 0, sizeof *s);
    if (src_rate == 0 || out_rate == 0 || !whole_rates_init(&s->rates, src_rate, out_rate)) return 0;
    s->cap = s->rates.taps + 1u + SINC_STREAM_SLACK;
    s->hist_l = (float*)calloc((size_t)s->cap * 2u, sizeof(float));
    if (!s->hist_l) {
        sinc_stream_free(s);
        return 0;
    }
    s->hist_r = s->hist_l + s->cap;
    s->held = s->rates.half;  // zeros before the first frame
    return 1;
}

void sinc_stream_free(sinc_stream* s)
{
    free(s->rates.rows);
    free(s->hist_l);
    memset(s, 0, sizeof *s);
}

int sinc_stream_wants(const sinc_stream* s) { return s->held < s->at + 1u + s->rates.taps; }

void sinc_stream_push(sinc_stream* s, float l, float r)
{
    if (s->held == s->cap) {
        const uint32_t keep = s->held - s->at;
        memmove(s->hist_l, s->hist_l + s->at, keep * sizeof(float));
        memmove(s->hist_r, s->hist_r + s->at, keep * sizeof(float));
        s->held = keep;
        s->at = 0;
    }
    s->hist_l[s->held] = l;
    s->hist_r[s->held] = r;
    s->held++;
}

void sinc_stream_next(sinc_stream* s, float* l, float* r)
{
    const float* w = whole_rates_weights(&s->rates, s->rem);
    *l = whole_dot(w, s->hist_l + s->at + 1, s->rates.taps);
    *r = whole_dot(w, s->hist_r + s->at + 1, s->rates.taps);
    s->rem += s->rates.src_rate;
    const uint64_t whole = s->rem / s->rates.out_rate;
    s->rem -= whole * s->rates.out_rate;
    s->at += (uint32_t)whole;
    s->frame += whole;
}
