// Windowed-sinc conversion of the chip's samples to the output rate.
//
// Output frame n lies at chip time t_n, which the same walk as the linear
// interpolator finds: a fraction x past the clock it calls prev.  Its value
// is the sum over the last OPL2_SINC_TAPS chip samples s[k] of
// s[k] * h(t_n - T/2 - k), T = OPL2_SINC_TAPS, with h a Kaiser-windowed
// sinc of cut-off OPL2_SINC_CUTOFF_HZ: everything the chip makes above the
// output's Nyquist frequency, and every image of what it makes below, is
// removed instead of folding back as a false tone.  The weights for x come
// from the nearest of OPL2_SINC_PHASES + 1 rows, each scaled to sum to 1.
// The kernel is symmetric, so the row for x read backwards is the row for
// 1 - x: only rows up to x = 1/2 are stored, and the others are read
// backwards (half the table to keep in the cache).
#include "audio/opl2_resample.h"

#include <cmath>
#include <cstring>

enum : uint32_t {
    SINC_HIST = OPL2_SINC_TAPS + 2u,  // chip samples kept from one batch to the next
    SINC_BATCH_FRAMES = 256u,
    SINC_HALF = OPL2_SINC_PHASES / 2u,
};

static_assert(OPL2_SINC_TAPS % 8 == 0, "the weighted sums run eight taps at a time");
static_assert(OPL2_SINC_PHASES % 2 == 0, "the middle row is stored");

// One batch of output frames: frame f weighs the T chip samples from
// hist[first[f]] on with the row for phase[f] (0..OPL2_SINC_PHASES).
typedef void (*sinc_convert_fn)(const float* hist_l, const float* hist_r, const int* first, const uint32_t* phase,
                                int n, int stereo, float* out_l, float* out_r);

static struct {
    int built;
    sinc_convert_fn convert;
    float rows[(SINC_HALF + 1) * OPL2_SINC_TAPS];
    float mirrored[OPL2_SINC_TAPS];  // opl2_sinc_row's answer for a mirrored row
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

static sinc_convert_fn sinc_pick_convert(void);
#if defined(__x86_64__) || defined(__i386__)
static void sinc_convert_sse(const float* hist_l, const float* hist_r, const int* first, const uint32_t* phase,
                             int n, int stereo, float* out_l, float* out_r);
#endif

static void sinc_build(void)
{
    if (g_sinc.built) return;
    const double half = (double)OPL2_SINC_TAPS / 2.0;
    for (uint32_t p = 0; p <= SINC_HALF; p++) {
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
    g_sinc.convert = sinc_pick_convert();
    g_sinc.built = 1;
}

const float* opl2_sinc_row(uint32_t phase)
{
    sinc_build();
    if (phase > OPL2_SINC_PHASES) phase = OPL2_SINC_PHASES;
    if (phase <= SINC_HALF) return &g_sinc.rows[phase * OPL2_SINC_TAPS];
    const float* row = &g_sinc.rows[(OPL2_SINC_PHASES - phase) * OPL2_SINC_TAPS];
    for (uint32_t m = 0; m < OPL2_SINC_TAPS; m++) g_sinc.mirrored[m] = row[OPL2_SINC_TAPS - 1 - m];
    return g_sinc.mirrored;
}

void opl2_sinc_use_widest(int on)
{
    sinc_build();
#if defined(__x86_64__) || defined(__i386__)
    g_sinc.convert = on ? sinc_pick_convert() : sinc_convert_sse;
#else
    (void)on;
#endif
}

void opl2_sinc_init(opl2_sinc_state* st)
{
    sinc_build();
    memset(st, 0, sizeof *st);
}

// The weighted sums of one batch: SSE2 everywhere on x86 and AVX2/FMA where
// the processor has them (chosen once); plain code elsewhere.
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

static inline float sinc_sum4(__m128 a)
{
    const __m128 t = _mm_add_ps(a, _mm_movehl_ps(a, a));
    return _mm_cvtss_f32(_mm_add_ss(t, _mm_shuffle_ps(t, t, 1)));
}

// Weights m..m+3 of the row for phase p: stored rows forwards, mirrored
// ones backwards from the end of their partner.
static inline __m128 sinc_w4(uint32_t p, uint32_t m)
{
    if (p <= SINC_HALF) return _mm_loadu_ps(&g_sinc.rows[p * OPL2_SINC_TAPS + m]);
    const __m128 v = _mm_loadu_ps(&g_sinc.rows[(OPL2_SINC_PHASES - p) * OPL2_SINC_TAPS + OPL2_SINC_TAPS - 4 - m]);
    return _mm_shuffle_ps(v, v, _MM_SHUFFLE(0, 1, 2, 3));
}

static void sinc_convert_sse(const float* hist_l, const float* hist_r, const int* first, const uint32_t* phase,
                             int n, int stereo, float* out_l, float* out_r)
{
    for (int f = 0; f < n; f++) {
        const uint32_t p = phase[f];
        const float* sl = hist_l + first[f];
        const float* sr = hist_r + first[f];
        __m128 l0 = _mm_setzero_ps(), l1 = _mm_setzero_ps(), r0 = _mm_setzero_ps(), r1 = _mm_setzero_ps();
        for (uint32_t m = 0; m < OPL2_SINC_TAPS; m += 8) {
            const __m128 w0 = sinc_w4(p, m), w1 = sinc_w4(p, m + 4);
            l0 = _mm_add_ps(l0, _mm_mul_ps(w0, _mm_loadu_ps(sl + m)));
            l1 = _mm_add_ps(l1, _mm_mul_ps(w1, _mm_loadu_ps(sl + m + 4)));
            if (stereo) {
                r0 = _mm_add_ps(r0, _mm_mul_ps(w0, _mm_loadu_ps(sr + m)));
                r1 = _mm_add_ps(r1, _mm_mul_ps(w1, _mm_loadu_ps(sr + m + 4)));
            }
        }
        const float l = sinc_sum4(_mm_add_ps(l0, l1));
        out_l[f] = l;
        out_r[f] = stereo ? sinc_sum4(_mm_add_ps(r0, r1)) : l;
    }
}

#if defined(__GNUC__) || defined(__clang__)
__attribute__((target("avx2,fma"))) static inline __m256 sinc_w8(uint32_t p, uint32_t m)
{
    if (p <= SINC_HALF) return _mm256_loadu_ps(&g_sinc.rows[p * OPL2_SINC_TAPS + m]);
    const __m256 v = _mm256_loadu_ps(&g_sinc.rows[(OPL2_SINC_PHASES - p) * OPL2_SINC_TAPS + OPL2_SINC_TAPS - 8 - m]);
    return _mm256_permutevar8x32_ps(v, _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0));
}

__attribute__((target("avx2,fma"))) static void sinc_convert_avx2(const float* hist_l, const float* hist_r,
                                                                   const int* first, const uint32_t* phase, int n,
                                                                   int stereo, float* out_l, float* out_r)
{
    for (int f = 0; f < n; f++) {
        const uint32_t p = phase[f];
        const float* sl = hist_l + first[f];
        const float* sr = hist_r + first[f];
        __m256 al = _mm256_setzero_ps(), ar = _mm256_setzero_ps();
        for (uint32_t m = 0; m < OPL2_SINC_TAPS; m += 8) {
            const __m256 wv = sinc_w8(p, m);
            al = _mm256_fmadd_ps(wv, _mm256_loadu_ps(sl + m), al);
            if (stereo) ar = _mm256_fmadd_ps(wv, _mm256_loadu_ps(sr + m), ar);
        }
        const __m256 h = _mm256_hadd_ps(al, ar);  // l01 l23 r01 r23 | l45 l67 r45 r67
        __m128 lr = _mm_add_ps(_mm256_castps256_ps128(h), _mm256_extractf128_ps(h, 1));
        lr = _mm_hadd_ps(lr, lr);  // l r l r
        const float l = _mm_cvtss_f32(lr);
        out_l[f] = l;
        out_r[f] = stereo ? _mm_cvtss_f32(_mm_shuffle_ps(lr, lr, 1)) : l;
    }
}

static sinc_convert_fn sinc_pick_convert(void)
{
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) return sinc_convert_avx2;
    return sinc_convert_sse;
}
#else
static sinc_convert_fn sinc_pick_convert(void) { return sinc_convert_sse; }
#endif

#else
static void sinc_convert_plain(const float* hist_l, const float* hist_r, const int* first, const uint32_t* phase,
                               int n, int stereo, float* out_l, float* out_r)
{
    for (int f = 0; f < n; f++) {
        const uint32_t p = phase[f];
        const int mirror = p > SINC_HALF;
        const float* row = &g_sinc.rows[(mirror ? OPL2_SINC_PHASES - p : p) * OPL2_SINC_TAPS];
        float l = 0.0f, r = 0.0f;
        for (uint32_t m = 0; m < OPL2_SINC_TAPS; m++) {
            const float w = row[mirror ? OPL2_SINC_TAPS - 1 - m : m];
            l += w * hist_l[first[f] + (int)m];
            r += w * hist_r[first[f] + (int)m];
        }
        out_l[f] = l;
        out_r[f] = stereo ? r : l;
    }
}

static sinc_convert_fn sinc_pick_convert(void) { return sinc_convert_plain; }
#endif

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
        int first[SINC_BATCH_FRAMES];
        for (int f = 0; f < n; f++) {
            // The T samples ending at this frame's prev,
            // hist[SINC_HIST - 2 + clocks run before it].
            first[f] = (int)SINC_HIST - 2 + frame_clocks[f] - (int)OPL2_SINC_TAPS + 1;
            if (frame_phase[f] > OPL2_SINC_PHASES) frame_phase[f] = OPL2_SINC_PHASES;
        }
        g_sinc.convert(st->hist_l, st->hist_r, first, frame_phase, n, stereo, left + done, right + done);
        memmove(st->hist_l, st->hist_l + clocks, SINC_HIST * sizeof(float));
        memmove(st->hist_r, st->hist_r + clocks, SINC_HIST * sizeof(float));
        done += n;
    }
    chip->resample_pos = pos;
}
