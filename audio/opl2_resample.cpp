// Windowed-sinc conversion of the chip's samples to the output rate.
//
// Output frame n lies at chip time t_n, which the same walk as the linear
// interpolator finds: a fraction x past the clock it calls prev.  Its value
// is the sum over the last OPL2_SINC_TAPS chip samples s[k] of
// s[k] * h(t_n - T/2 - k), T = OPL2_SINC_TAPS, with h a Kaiser-windowed
// sinc of cut-off OPL2_SINC_CUTOFF_HZ: everything the chip makes above the
// output's Nyquist frequency, and every image of what it makes below, is
// removed instead of folding back as a false tone.  The weights for x come
// from the nearest of OPL2_SINC_PHASES + 1 rows, each scaled to sum to 1
// and stored whole on its own cache line: one line read per frame.
//
// Cost: a batch of frames is planned first (the clocks each needs and its
// row), the chip renders the batch's clocks, then the weighted sums run a
// few frames at a time so that one shuffle network reduces several sums at
// once.  At the usual rates the planning walks the position in whole units
// of 2^-52 clock, the numbers the floating-point walk of the linear
// interpolator reaches, without its rounding steps and unpredictable
// branches.
#include "audio/opl2_resample.h"

#include <cmath>
#include <cstring>

#include "audio/sinc_kernel.h"

enum : uint32_t {
    SINC_HIST = OPL2_SINC_TAPS + 2u,  // chip samples kept from one batch to the next
    SINC_BATCH_FRAMES = 256u,
    SINC_GROUP = 8u,  // the most frames one reduction handles
    SINC_ROWS = OPL2_SINC_PHASES + 1u,
};

static_assert(OPL2_SINC_TAPS == 16, "the weighted sums are written for sixteen taps");
enum : uint32_t { SINC_PHASE_BITS = 12u };
static_assert(OPL2_SINC_PHASES == 1u << SINC_PHASE_BITS, "a row is the position's top bits, rounded");

// One planned batch: frame f weighs the T chip samples from hist[first[f]]
// on with the weights at rows[row[f]].  Entries from n up to the next
// multiple of SINC_GROUP name valid memory (their sums are dropped).
struct sinc_plan {
    int n;
    int clocks;
    int32_t first[SINC_BATCH_FRAMES + SINC_GROUP];
    uint32_t row[SINC_BATCH_FRAMES + SINC_GROUP];
};

typedef void (*sinc_convert_fn)(const float* hist_l, const float* hist_r, const sinc_plan* plan, int stereo,
                                float* out_l, float* out_r);

static struct {
    alignas(64) float rows[(size_t)SINC_ROWS * OPL2_SINC_TAPS] = {};  // one 64-byte line per row, 256 KiB
    int built = 0;
    sinc_convert_fn convert = nullptr;
} g_sinc;

// Kernel at offset u chip samples from the output instant.
static double sinc_kernel(double u)
{
    return sinc_kernel_value(u, (double)OPL2_SINC_TAPS / 2.0, 2.0 * OPL2_SINC_CUTOFF_HZ / OPL2_CHIP_RATE_HZ,
                             OPL2_SINC_KAISER_BETA);
}

static sinc_convert_fn sinc_pick(int path);

// The kernel is symmetric: the row for a fraction x read backwards is the
// row for 1 - x, so only the first half is worked out.
static void sinc_build(void)
{
    if (g_sinc.built) return;
    const double half = (double)OPL2_SINC_TAPS / 2.0;
    for (uint32_t p = 0; p <= OPL2_SINC_PHASES / 2u; p++) {
        const double x = (double)p / (double)OPL2_SINC_PHASES;
        float* row = &g_sinc.rows[p * OPL2_SINC_TAPS];
        float* mirror = &g_sinc.rows[(OPL2_SINC_PHASES - p) * OPL2_SINC_TAPS];
        double w[OPL2_SINC_TAPS], sum = 0.0;
        // Weight m belongs to chip sample prev - (T - 1 - m): oldest first.
        for (uint32_t m = 0; m < OPL2_SINC_TAPS; m++) {
            const double back = (double)(OPL2_SINC_TAPS - 1 - m);
            w[m] = sinc_kernel(x + back - half);
            sum += w[m];
        }
        for (uint32_t m = 0; m < OPL2_SINC_TAPS; m++) row[m] = (float)(w[m] / sum);
        for (uint32_t m = 0; m < OPL2_SINC_TAPS; m++) mirror[m] = row[OPL2_SINC_TAPS - 1 - m];
    }
    g_sinc.convert = sinc_pick(OPL2_SINC_PATH_WIDEST);
    g_sinc.built = 1;
}

const float* opl2_sinc_row(uint32_t phase)
{
    sinc_build();
    if (phase > OPL2_SINC_PHASES) phase = OPL2_SINC_PHASES;
    return &g_sinc.rows[phase * OPL2_SINC_TAPS];
}

int opl2_sinc_use_path(int path)
{
    sinc_build();
    const sinc_convert_fn fn = sinc_pick(path);
    if (!fn) return 0;
    g_sinc.convert = fn;
    return 1;
}

void opl2_sinc_init(opl2_sinc_state* st)
{
    sinc_build();
    memset(st, 0, sizeof *st);
}

// ---- the weighted sums ---------------------------------------------------------------------

// Plain code, for every processor (and the reference of the tests).
static void sinc_convert_plain(const float* hist_l, const float* hist_r, const sinc_plan* plan, int stereo,
                               float* out_l, float* out_r)
{
    for (int f = 0; f < plan->n; f++) {
        const float* w = &g_sinc.rows[plan->row[f]];
        const float* sl = hist_l + plan->first[f];
        const float* sr = hist_r + plan->first[f];
        float l = 0.0f, r = 0.0f;
        for (uint32_t m = 0; m < OPL2_SINC_TAPS; m++) {
            l += w[m] * sl[m];
            r += w[m] * sr[m];
        }
        out_l[f] = l;
        out_r[f] = stereo ? r : l;
    }
}

// SSE2 everywhere on x86 and AVX2/FMA where the processor has them (chosen
// once).  Both take the frames in groups: each frame's products are summed
// into one vector, and a transposing network adds up the vectors of the
// whole group at once, leaving the group's results side by side.  The last
// group of a batch goes through a scratch buffer.
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

// Four vectors to their four sums, in order.
static inline __m128 sinc_sum4x4(__m128 a, __m128 b, __m128 c, __m128 d)
{
    const __m128 ab = _mm_add_ps(_mm_unpacklo_ps(a, b), _mm_unpackhi_ps(a, b));  // a02 b02 a13 b13
    const __m128 cd = _mm_add_ps(_mm_unpacklo_ps(c, d), _mm_unpackhi_ps(c, d));
    return _mm_add_ps(_mm_movelh_ps(ab, cd), _mm_movehl_ps(cd, ab));
}

// The sixteen products of one frame, summed to four lanes.
static inline __m128 sinc_dot16_sse(const float* w, const float* s)
{
    const __m128 p0 = _mm_add_ps(_mm_mul_ps(_mm_load_ps(w), _mm_loadu_ps(s)),
                                 _mm_mul_ps(_mm_load_ps(w + 4), _mm_loadu_ps(s + 4)));
    const __m128 p1 = _mm_add_ps(_mm_mul_ps(_mm_load_ps(w + 8), _mm_loadu_ps(s + 8)),
                                 _mm_mul_ps(_mm_load_ps(w + 12), _mm_loadu_ps(s + 12)));
    return _mm_add_ps(p0, p1);
}

static void sinc_convert_sse(const float* hist_l, const float* hist_r, const sinc_plan* plan, int stereo,
                             float* out_l, float* out_r)
{
    const float* rows = g_sinc.rows;
    alignas(16) float tail_l[4], tail_r[4];
    for (int f = 0; f < plan->n; f += 4) {
        __m128 l[4], r[4];
        for (int k = 0; k < 4; k++) {
            const float* w = rows + plan->row[f + k];
            l[k] = sinc_dot16_sse(w, hist_l + plan->first[f + k]);
            if (stereo) r[k] = sinc_dot16_sse(w, hist_r + plan->first[f + k]);
        }
        const __m128 sl = sinc_sum4x4(l[0], l[1], l[2], l[3]);
        const __m128 sr = stereo ? sinc_sum4x4(r[0], r[1], r[2], r[3]) : sl;
        if (f + 4 <= plan->n) {
            _mm_storeu_ps(out_l + f, sl);
            _mm_storeu_ps(out_r + f, sr);
            continue;
        }
        _mm_store_ps(tail_l, sl);
        _mm_store_ps(tail_r, sr);
        for (int k = 0; f + k < plan->n; k++) {
            out_l[f + k] = tail_l[k];
            out_r[f + k] = tail_r[k];
        }
    }
}

#if defined(__GNUC__) || defined(__clang__)
#define SINC_AVX2 __attribute__((target("avx2,fma")))

// Eight vectors to their eight sums, in order: halves, then pairs, then
// neighbours are added.
SINC_AVX2 static inline __m256 sinc_sum8x8(const __m256* v)
{
    __m256 u[4];
    for (int i = 0; i < 4; i++)  // low half from v[i], high half from v[i + 4]
        u[i] = _mm256_add_ps(_mm256_blend_ps(v[i], v[i + 4], 0xF0), _mm256_permute2f128_ps(v[i], v[i + 4], 0x21));
    // u0: a0 a1 a2 a3 | e.., u1: b0 b1 b2 b3 | f..: a0+a2 a1+a3 b0+b2 b1+b3
    const __m256 ab = _mm256_add_ps(_mm256_shuffle_ps(u[0], u[1], _MM_SHUFFLE(1, 0, 1, 0)),
                                    _mm256_shuffle_ps(u[0], u[1], _MM_SHUFFLE(3, 2, 3, 2)));
    const __m256 cd = _mm256_add_ps(_mm256_shuffle_ps(u[2], u[3], _MM_SHUFFLE(1, 0, 1, 0)),
                                    _mm256_shuffle_ps(u[2], u[3], _MM_SHUFFLE(3, 2, 3, 2)));
    return _mm256_hadd_ps(ab, cd);
}

SINC_AVX2 static inline __m256 sinc_dot16_avx2(__m256 w0, __m256 w1, const float* s)
{
    return _mm256_fmadd_ps(w1, _mm256_loadu_ps(s + 8), _mm256_mul_ps(w0, _mm256_loadu_ps(s)));
}

SINC_AVX2 static void sinc_convert_avx2(const float* hist_l, const float* hist_r, const sinc_plan* plan,
                                        int stereo, float* out_l, float* out_r)
{
    const float* rows = g_sinc.rows;
    alignas(32) float tail[8];
    // Mono: eight frames per group; stereo: four, left in the low half of
    // the result and right in the high half.
    const int group = stereo ? 4 : 8;
    for (int f = 0; f < plan->n; f += group) {
        __m256 v[8];
        if (stereo) {
            for (int k = 0; k < 4; k++) {
                const float* w = rows + plan->row[f + k];
                const __m256 w0 = _mm256_load_ps(w), w1 = _mm256_load_ps(w + 8);
                v[k] = sinc_dot16_avx2(w0, w1, hist_l + plan->first[f + k]);
                v[k + 4] = sinc_dot16_avx2(w0, w1, hist_r + plan->first[f + k]);
            }
        } else {
            for (int k = 0; k < 8; k++) {
                const float* w = rows + plan->row[f + k];
                v[k] = sinc_dot16_avx2(_mm256_load_ps(w), _mm256_load_ps(w + 8), hist_l + plan->first[f + k]);
            }
        }
        const __m256 s = sinc_sum8x8(v);
        if (f + group <= plan->n) {
            if (stereo) {
                _mm_storeu_ps(out_l + f, _mm256_castps256_ps128(s));
                _mm_storeu_ps(out_r + f, _mm256_extractf128_ps(s, 1));
            } else {
                _mm256_storeu_ps(out_l + f, s);
                _mm256_storeu_ps(out_r + f, s);
            }
            continue;
        }
        _mm256_store_ps(tail, s);
        for (int k = 0; f + k < plan->n; k++) {
            out_l[f + k] = tail[k];
            out_r[f + k] = tail[stereo ? k + 4 : k];
        }
    }
}

static int sinc_has_avx2(void)
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
}
#else
static int sinc_has_avx2(void) { return 0; }
#endif

static sinc_convert_fn sinc_pick(int path)
{
    switch (path) {
    case OPL2_SINC_PATH_PLAIN:
        return sinc_convert_plain;
    case OPL2_SINC_PATH_BASELINE:
        return sinc_convert_sse;
    case OPL2_SINC_PATH_WIDEST:
#if defined(__GNUC__) || defined(__clang__)
        if (sinc_has_avx2()) return sinc_convert_avx2;
#endif
        return sinc_convert_sse;
    default:
        return nullptr;
    }
}
#else
static sinc_convert_fn sinc_pick(int path)
{
    return path >= OPL2_SINC_PATH_PLAIN && path <= OPL2_SINC_PATH_WIDEST ? sinc_convert_plain : nullptr;
}
#endif

// ---- planning ------------------------------------------------------------------------------

// The frame's row: its fraction past prev, to the nearest 1/OPL2_SINC_PHASES.
static inline uint32_t sinc_row_of(uint64_t frac_q52)
{
    const uint32_t shift = 52u - SINC_PHASE_BITS;
    return (uint32_t)((frac_q52 + (1ull << (shift - 1))) >> shift) * OPL2_SINC_TAPS;
}

// Where a frame's T samples start: they end at its prev, which is
// hist[SINC_HIST - 2 + the clocks run before it].
static inline int32_t sinc_first_of(int clocks)
{
    return (int32_t)SINC_HIST - 2 + clocks - (int32_t)OPL2_SINC_TAPS + 1;
}

static void sinc_plan_pad(sinc_plan* plan)
{
    for (uint32_t f = (uint32_t)plan->n; f < (uint32_t)plan->n + SINC_GROUP; f++) {
        plan->first[f] = 0;
        plan->row[f] = 0;
    }
}

// The linear interpolator's walk (opl2_generate_float): before each frame
// the clocks that take the position below 1, at most
// OPL2_SINC_BATCH_CLOCKS in a batch; the frame lies at the position; the
// position then advances by step.
static void sinc_plan_walk(double* pos_io, double step, int want, sinc_plan* plan)
{
    double pos = *pos_io;
    int clocks = 0, n = 0;
    while (n < want && n < (int)SINC_BATCH_FRAMES) {
        while (pos >= 1.0 && clocks < (int)OPL2_SINC_BATCH_CLOCKS) {
            pos -= 1.0;
            clocks++;
        }
        if (pos >= 1.0) break;
        plan->first[n] = sinc_first_of(clocks);
        plan->row[n] = sinc_row_of((uint64_t)(pos * 0x1p52));
        n++;
        pos += step;
    }
    plan->n = n;
    plan->clocks = clocks;
    sinc_plan_pad(plan);
    *pos_io = pos;
}

// The same walk in units of 2^-52 clock, for a step in [1, 2) and a
// position that is a whole number of units (which every position is after
// one step): the clocks due before the next frame and the fraction past
// them.  Taking whole clocks off is exact in floating point, and so is the
// step from a fraction as long as the sum stays below 2.  From 2 on (a frame
// that needs two clocks) a double keeps only even numbers of units, and an
// odd sum goes to the neighbour that is a multiple of 4 (round half to
// even): the same numbers as the floating-point walk, bit for bit.
struct sinc_fixed_walk {
    uint64_t frac;      // 0 .. 2^52 - 1
    uint64_t step_frac;  // the step less one clock
    int due;            // clocks before the next frame
};

static void sinc_plan_fixed(sinc_fixed_walk* walk, int want, sinc_plan* plan)
{
    const uint64_t frac_mask = (1ull << 52) - 1u;
    uint64_t frac = walk->frac;
    const uint64_t step_frac = walk->step_frac;
    int due = walk->due, clocks = 0, n = 0;
    if (want > (int)SINC_BATCH_FRAMES) want = (int)SINC_BATCH_FRAMES;
    while (n < want) {
        if (clocks + due > (int)OPL2_SINC_BATCH_CLOCKS) {
            due -= (int)OPL2_SINC_BATCH_CLOCKS - clocks;
            clocks = (int)OPL2_SINC_BATCH_CLOCKS;
            break;
        }
        clocks += due;
        plan->first[n] = sinc_first_of(clocks);
        plan->row[n] = sinc_row_of(frac);
        n++;
        // One clock more when the fraction passes 1; then the rounding.
        const uint64_t sum = frac + step_frac;
        const uint64_t two = sum >> 52;
        frac = (sum + (two & (sum >> 1))) & (frac_mask ^ two);
        due = 1 + (int)two;
    }
    plan->n = n;
    plan->clocks = clocks;
    sinc_plan_pad(plan);
    walk->frac = frac;
    walk->due = due;
}

void opl2_generate_sinc(opl2_chip* chip, opl2_sinc_state* st, float* left, float* right, int frames, int stereo,
                        int mute_music, int keep_ch0)
{
    opl2_music_fade fade = opl2_music_fade_fixed(mute_music, keep_ch0);
    opl2_generate_sinc_faded(chip, st, left, right, frames, stereo, &fade);
}

void opl2_generate_sinc_faded(opl2_chip* chip, opl2_sinc_state* st, float* left, float* right, int frames,
                              int stereo, opl2_music_fade* fade)
{
    if (frames < 1) return;
    const double step = OPL2_CHIP_RATE_HZ / (double)(chip->out_rate ? chip->out_rate : 44100);
    double pos = chip->resample_pos;
    const double pos_q = pos * 0x1p52;
    const int fixed = step >= 1.0 && step < 2.0 && pos >= 0.0 && pos < 64.0 && pos_q == floor(pos_q);
    sinc_fixed_walk walk = {};
    if (fixed) {
        walk.frac = (uint64_t)pos_q & ((1ull << 52) - 1u);
        walk.due = (int)(pos_q * 0x1p-52);
        walk.step_frac = (uint64_t)(step * 0x1p52) - (1ull << 52);
    }
    sinc_plan plan;
    int done = 0;
    while (done < frames) {
        if (fixed)
            sinc_plan_fixed(&walk, frames - done, &plan);
        else
            sinc_plan_walk(&pos, step, frames - done, &plan);
        // hist[SINC_HIST - 1] is cur and hist[SINC_HIST - 2] prev before
        // the batch; its clocks follow.
        opl2_render_clocks_faded(chip, st->hist_l + SINC_HIST, st->hist_r + SINC_HIST, plan.clocks, stereo, fade);
        g_sinc.convert(st->hist_l, st->hist_r, &plan, stereo, left + done, right + done);
        memmove(st->hist_l, st->hist_l + plan.clocks, SINC_HIST * sizeof(float));
        memmove(st->hist_r, st->hist_r + plan.clocks, SINC_HIST * sizeof(float));
        done += plan.n;
    }
    chip->resample_pos = fixed ? (double)walk.due + (double)walk.frac * 0x1p-52 : pos;
}
