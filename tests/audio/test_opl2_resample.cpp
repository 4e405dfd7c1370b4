// Band-limited conversion of the chip's output: it advances the chip exactly
// as the linear interpolation does, matches a direct evaluation of the
// windowed-sinc sum, and keeps the false tones that linear interpolation
// folds back from the chip's images below -80 dB for notes up to 15 kHz.
// Plots: a sweep of notes through both converters, and the alias level by
// note.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <vector>

#include "audio/audio.h"
#include "audio/audio_internal.h"
#include "audio/opl2.h"
#include "audio/opl2_resample.h"
#include "audio_test_util.h"

namespace {

const double k_chip_hz = OPL2_CHIP_RATE_HZ;
const double k_out_hz = 44100.0;

void write_all(opl2_chip* c, std::initializer_list<std::pair<int, int>> regs)
{
    for (auto& r : regs) opl2_write_reg(c, (uint8_t)r.first, (uint8_t)r.second);
}

// The register values whose pitch lies closest to hz: phase step per clock
// ((fnum << block) * 2mult) >> 2 of a 2^19 cycle.
struct pitch {
    int fnum, block, mult;
    double hz;
};

pitch nearest_pitch(double hz)
{
    static const int mult2x[16] = {1, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 20, 24, 24, 30, 30};
    pitch best = {0, 0, 1, 0.0};
    double err = 1e30;
    for (int m = 1; m < 16; m++)
        for (int b = 0; b < 8; b++) {
            const double unit = (double)(mult2x[m] << b) / 4.0 * k_chip_hz / 524288.0;
            const int f = (int)std::lround(hz / unit);
            for (int fn = std::max(1, f - 1); fn <= std::min(1023, f + 1); fn++) {
                const uint32_t inc = (uint32_t)(((uint32_t)fn << b) * (uint32_t)mult2x[m]) >> 2;
                const double got = inc * k_chip_hz / 524288.0;
                if (std::fabs(got - hz) < err) {
                    err = std::fabs(got - hz);
                    best = {fn, b, m, got};
                }
            }
        }
    return best;
}

// Channel 0 as a plain full-level sine held at the given pitch (modulator
// silent: attack rate 0 keeps it at level 511).
void sine_note(opl2_chip* c, const pitch& p)
{
    write_all(c, {{0x20, 0x01}, {0x40, 0x3F}, {0x60, 0x00}, {0x80, 0x0F}, {0x23, 0x20 | p.mult}, {0x43, 0x00},
                  {0x63, 0xF0}, {0x83, 0x00}, {0xC0, 0x00}, {0xA0, p.fnum & 0xFF},
                  {0xB0, 0x20 | (p.block << 2) | (p.fnum >> 8)}});
}

void fft(std::vector<std::complex<double>>* a)
{
    const size_t n = a->size();
    for (size_t i = 1, j = 0; i < n; i++) {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap((*a)[i], (*a)[j]);
    }
    for (size_t len = 2; len <= n; len <<= 1) {
        const std::complex<double> wl = std::polar(1.0, -2.0 * M_PI / (double)len);
        for (size_t i = 0; i < n; i += len) {
            std::complex<double> w = 1.0;
            for (size_t k = 0; k < len / 2; k++) {
                const std::complex<double> u = (*a)[i + k], v = (*a)[i + k + len / 2] * w;
                (*a)[i + k] = u + v;
                (*a)[i + k + len / 2] = u - v;
                w *= wl;
            }
        }
    }
}

const int k_fft = 8192;

// Power spectrum in dB of full scale, 4-term Blackman-Harris window (side
// lobes at -92 dB).
std::vector<double> spectrum_db(const std::vector<float>& x)
{
    std::vector<std::complex<double>> a(k_fft);
    double wsum = 0;
    for (int n = 0; n < k_fft; n++) {
        const double t = 2 * M_PI * n / k_fft;
        const double w = 0.35875 - 0.48829 * std::cos(t) + 0.14128 * std::cos(2 * t) - 0.01168 * std::cos(3 * t);
        a[n] = w * x[n];
        wsum += w;
    }
    fft(&a);
    std::vector<double> db(k_fft / 2);
    for (int k = 0; k < k_fft / 2; k++) db[k] = 20 * std::log10(std::abs(a[k]) / (wsum / 2) + 1e-12);
    return db;
}

double peak_near(const std::vector<double>& db, double hz, double width_hz = 30.0, double rate = k_out_hz)
{
    const int k0 = std::max(0, (int)((hz - width_hz) / rate * k_fft));
    const int k1 = std::min((int)db.size() - 1, (int)((hz + width_hz) / rate * k_fft) + 1);
    double m = -300;
    for (int k = k0; k <= k1; k++) m = std::max(m, db[k]);
    return m;
}

// Amplitude in dB of a note near hz, from the energy of its whole main lobe
// (no loss wherever the note falls between bins): one-sided lobe energy
// = N/4 * A^2 * sum(w^2), the spectrum being scaled by sum(w) / 2.
double tone_amp_db(const std::vector<double>& db, double hz, double rate)
{
    double wsum = 0, w2sum = 0;
    for (int n = 0; n < k_fft; n++) {
        const double t = 2 * M_PI * n / k_fft;
        const double w = 0.35875 - 0.48829 * std::cos(t) + 0.14128 * std::cos(2 * t) - 0.01168 * std::cos(3 * t);
        wsum += w;
        w2sum += w * w;
    }
    const int kc = (int)std::lround(hz / rate * k_fft);
    double e = 0;
    for (int k = std::max(0, kc - 6); k <= std::min((int)db.size() - 1, kc + 6); k++) {
        const double mag = std::pow(10.0, db[k] / 20.0) * wsum / 2;
        e += mag * mag;
    }
    return 10 * std::log10(4 * e / (k_fft * w2sum));
}

// Where the chip's images of a note at hz (k * chip rate +- hz) land once
// sampled at the output rate, leaving out those too close to the note.
std::vector<double> alias_places(double hz)
{
    auto fold = [](double f, double rate) {
        f = std::fmod(std::fabs(f), rate);
        return f > rate / 2 ? rate - f : f;
    };
    std::vector<double> out;
    for (int k = 1; k <= 3; k++)
        for (int s : {-1, 1}) {
            const double a = fold(k * k_chip_hz + s * hz, k_out_hz);
            if (a > 60.0 && a < k_out_hz / 2 - 60.0 && std::fabs(a - hz) > 120.0) out.push_back(a);
        }
    return out;
}

// The chip's own samples of the same note, analysed at the chip's rate:
// what the chip makes itself near a frequency (its harmonics, folded at its
// own rate, are no fault of the converter), relative to the note.
struct chip_own {
    std::vector<double> db;
    double tone_db;
    double amp_db;
    double level_near(double hz) const { return peak_near(db, hz, 40.0, k_chip_hz) - tone_db; }
};

chip_own chip_own_spectrum(const pitch& p)
{
    opl2_chip c;
    opl2_init(&c, 44100);
    sine_note(&c, p);
    std::vector<float> l(512 + k_fft), r(512 + k_fft);
    opl2_render_clocks(&c, l.data(), r.data(), (int)l.size(), 0, 0, 0);
    chip_own o;
    o.db = spectrum_db(std::vector<float>(l.begin() + 512, l.end()));
    o.tone_db = peak_near(o.db, p.hz, 30.0, k_chip_hz);
    o.amp_db = tone_amp_db(o.db, p.hz, k_chip_hz);
    return o;
}

struct note_result {
    double hz;
    double tone_db;
    double alias_db;      // strongest false tone the chip does not make itself, relative to the note
    double alias_raw_db;  // strongest component at any image place, relative to the note
    double own_raw_db;    // the chip's own samples at the same places
    double amp_db;        // amplitude of the note
    double own_amp_db;    // amplitude of the note in the chip's own samples
    std::vector<double> spectrum;
};

// One held note through one converter: 512 frames to settle, then k_fft
// frames analysed.
note_result play_note(double want_hz, bool sinc)
{
    opl2_chip c;
    opl2_init(&c, 44100);
    opl2_sinc_state st;
    opl2_sinc_init(&st);
    const pitch p = nearest_pitch(want_hz);
    sine_note(&c, p);
    std::vector<float> l(512 + k_fft), r(512 + k_fft);
    if (sinc)
        opl2_generate_sinc(&c, &st, l.data(), r.data(), (int)l.size(), 0, 0, 0);
    else
        opl2_generate_float(&c, l.data(), r.data(), (int)l.size(), 0, 0, 0);
    note_result res;
    res.hz = p.hz;
    res.spectrum = spectrum_db(std::vector<float>(l.begin() + 512, l.end()));
    res.tone_db = peak_near(res.spectrum, p.hz);
    res.alias_db = -300;
    res.alias_raw_db = -300;
    res.own_raw_db = -300;
    const chip_own own = chip_own_spectrum(p);
    res.amp_db = tone_amp_db(res.spectrum, p.hz, k_out_hz);
    res.own_amp_db = own.amp_db;
    for (double a : alias_places(p.hz)) {
        const double level = peak_near(res.spectrum, a) - res.tone_db;
        res.alias_raw_db = std::max(res.alias_raw_db, level);
        res.own_raw_db = std::max(res.own_raw_db, own.level_near(a));
        // Only what the chip does not make itself counts as a false tone.
        if (own.level_near(a) < level - 6.0) res.alias_db = std::max(res.alias_db, level);
    }
    return res;
}

uint8_t clamp8(double v) { return (uint8_t)std::min(255.0, std::max(0.0, v)); }

// dB (-130..0) to a colour: black, blue, green, yellow, white.
void heat(double db, uint8_t* r, uint8_t* g, uint8_t* b)
{
    const double t = std::min(1.0, std::max(0.0, (db + 130.0) / 130.0));
    *r = clamp8(t < 0.5 ? 0 : (t - 0.5) * 2 * 255);
    *g = clamp8(t < 0.25 ? 0 : (t - 0.25) / 0.5 * 255);
    *b = clamp8(t < 0.25 ? t * 4 * 255 : t > 0.75 ? (t - 0.75) * 4 * 255 : 255 - (t - 0.25) * 2 * 255);
}

}  // namespace

TEST(Opl2Sinc, AdvancesTheChipExactlyAsLinearInterpolation)
{
    // Same clocks, same resample position and last two samples, in every
    // block size and both mixes: the two converters can take turns.
    for (int stereo : {0, 1}) {
        opl2_chip a, b;
        opl2_init(&a, 44100);
        sine_note(&a, nearest_pitch(3000));
        write_all(&a, {{0xBD, 0x20}, {0xA7, 0x40}, {0xB7, 0x2A}});
        b = a;
        opl2_sinc_state st;
        opl2_sinc_init(&st);
        std::vector<float> l(4096), r(4096);
        for (int n : {1, 2, 7, 255, 256, 257, 512, 1000, 3, 4096}) {
            opl2_generate_float(&a, l.data(), r.data(), n, stereo, 0, 0);
            opl2_generate_sinc(&b, &st, l.data(), r.data(), n, stereo, 0, 0);
            ASSERT_EQ(memcmp(&a, &b, sizeof a), 0) << "block of " << n << ", stereo " << stereo;
        }
    }
}

TEST(Opl2Sinc, EveryProcessorGetsTheSameOutput)
{
    // The widest vector code this processor has and the baseline vector
    // code against the plain code, in both mixes, over blocks that end in
    // every place of a group of frames.
    const int paths[3] = {OPL2_SINC_PATH_PLAIN, OPL2_SINC_PATH_BASELINE, OPL2_SINC_PATH_WIDEST};
    for (int stereo : {0, 1}) {
        std::vector<float> out[3][2];
        for (int k = 0; k < 3; k++) {
            ASSERT_EQ(opl2_sinc_use_path(paths[k]), 1);
            opl2_chip c;
            opl2_init(&c, 44100);
            sine_note(&c, nearest_pitch(7300));
            write_all(&c, {{0x21, 0x01}, {0x41, 0x3F}, {0x61, 0x00}, {0x24, 0x23}, {0x44, 0x08}, {0x64, 0xF0},
                           {0xA1, 0x81}, {0xB1, 0x2D}});
            opl2_sinc_state st;
            opl2_sinc_init(&st);
            out[k][0].assign(5000, -9.0f);
            out[k][1].assign(5000, -9.0f);
            int done = 0;
            for (int n = 1; done < 5000; n = n % 19 + 1) {
                const int m = std::min(n * 37 % 301 + 1, 5000 - done);
                opl2_generate_sinc(&c, &st, out[k][0].data() + done, out[k][1].data() + done, m, stereo, 0, 0);
                done += m;
            }
        }
        ASSERT_EQ(opl2_sinc_use_path(OPL2_SINC_PATH_WIDEST), 1);
        double peak = 0;
        for (int k = 1; k < 3; k++)
            for (int side = 0; side < 2; side++)
                for (size_t i = 0; i < 5000; i++) {
                    ASSERT_NEAR(out[k][side][i], out[0][side][i], 1e-6) << k << " " << stereo << " " << side << " " << i;
                    peak = std::max(peak, (double)std::fabs(out[k][side][i]));
                }
        EXPECT_GT(peak, 0.1);
        if (!stereo) {
            EXPECT_EQ(out[2][0], out[2][1]);
        }
    }
    EXPECT_EQ(opl2_sinc_use_path(3), 0);
}

TEST(Opl2Sinc, MatchesTheWindowedSincSumEvaluatedDirectly)
{
    // The chip's own samples, taken clock by clock from a copy, and the sum
    // of the kernel's definition, evaluated in double precision at
    // every output instant, against the table-driven converter: at the
    // device's rate, at other rates of a step between 1 and 2 clocks, and
    // at a rate above the chip's, in blocks of the callback's size and odd
    // ones.
    auto i0 = [](double x) {
        double s = 1, t = 1;
        for (int k = 1; k < 60; k++) {
            t *= x / 2 / k;
            s += t * t;
        }
        return s;
    };
    const double T = OPL2_SINC_TAPS, a = 2 * OPL2_SINC_CUTOFF_HZ / k_chip_hz;
    auto h = [&](double u) {
        if (std::fabs(u) >= T / 2) return 0.0;
        const double z = M_PI * a * u, q = u / (T / 2);
        return a * (z == 0 ? 1.0 : std::sin(z) / z) * i0(OPL2_SINC_KAISER_BETA * std::sqrt(1 - q * q)) /
               i0(OPL2_SINC_KAISER_BETA);
    };
    for (uint32_t rate : {44100u, 48000u, 32000u, 96000u}) {
        opl2_chip c;
        opl2_init(&c, rate);
        sine_note(&c, nearest_pitch(9100));
        write_all(&c, {{0x21, 0x01}, {0x41, 0x3F}, {0x61, 0x00}, {0x24, 0x23}, {0x44, 0x08}, {0x64, 0xF0},
                       {0xA1, 0x81}, {0xB1, 0x2D}});
        opl2_chip raw_chip = c;
        const int frames = 3000;
        const int clocks = (int)(frames * k_chip_hz / rate) + 4;
        std::vector<float> raw_l(clocks), raw_r(clocks);
        opl2_render_clocks(&raw_chip, raw_l.data(), raw_r.data(), clocks, 1, 0, 0);
        opl2_sinc_state st;
        opl2_sinc_init(&st);
        std::vector<float> l(frames), r(frames);
        for (int done = 0, k = 0; done < frames; k++) {
            const int n = std::min(k % 2 ? 77 : (int)AUDIO_BLOCK_FRAMES, frames - done);
            opl2_generate_sinc(&c, &st, l.data() + done, r.data() + done, n, 1, 0, 0);
            done += n;
        }
        // Output n lies at chip time n * step - 2 (frame 0 is the silent
        // sample two before the first clock), delayed by T / 2.
        const double step = k_chip_hz / rate;
        double worst = 0;
        for (int n = 100; n < frames; n++) {
            const double t = n * step - 2.0 - T / 2;  // in clocks, 0 = first rendered clock
            double sum_w = 0, sl = 0, sr = 0;
            for (int k = (int)std::floor(t - T / 2); k <= (int)std::ceil(t + T / 2); k++) {
                const double w = h(t - k);
                sum_w += w;
                if (k >= 0 && k < clocks) {
                    sl += w * raw_l[k];
                    sr += w * raw_r[k];
                }
            }
            worst = std::max({worst, std::fabs(l[n] - sl / sum_w), std::fabs(r[n] - sr / sum_w)});
        }
        // Rounding the instant to the nearest 1/4096 of a clock moves it by
        // at most 1/8192 clock; the two voices change by less than 1 per
        // clock, so the difference stays under 1.2e-4 (an error in the delay
        // or the order of the weights would be of the size of the signal).
        EXPECT_LT(worst, 1.2e-4) << rate;
        EXPECT_GT(std::fabs(l[2000]) + std::fabs(l[2001]), 1e-3) << rate;  // not silence
    }
}

TEST(Opl2Sinc, FollowsTheLinearWalkFromAnyPositionAndRate)
{
    // Positions a save state may hold (whole numbers of 2^-52 clock or
    // not, several clocks due, the smallest number above 0) and rates whose
    // step lies between 1 and 2 clocks or outside: the band-limited walk
    // leaves the chip exactly where linear interpolation does, block after
    // block.
    const double positions[] = {0.0,  0.3, 1.0 - 0x1p-52, 1.0 - 0x1p-53, 2.5, 63.75, 0x1p-1074,
                                0.5 + 3 * 0x1p-52};
    const uint32_t rates[] = {44100, 48000, 32000, 49715, 49716, 24000, 96000, 8000};
    for (uint32_t rate : rates)
        for (double start : positions)
            for (int stereo : {0, 1}) {
                opl2_chip a;
                opl2_init(&a, rate);
                sine_note(&a, nearest_pitch(2000));
                a.resample_pos = start;
                opl2_chip b = a;
                opl2_sinc_state st;
                opl2_sinc_init(&st);
                std::vector<float> l(1500), r(1500);
                for (int n : {1, 512, 3, 1500, 300, 512}) {
                    opl2_generate_float(&a, l.data(), r.data(), n, stereo, 0, 0);
                    opl2_generate_sinc(&b, &st, l.data(), r.data(), n, stereo, 0, 0);
                    ASSERT_EQ(memcmp(&a, &b, sizeof a), 0)
                        << rate << " Hz from " << start << ", block of " << n << ": " << a.resample_pos << " against "
                        << b.resample_pos;
                }
            }
}

TEST(Opl2Sinc, KernelRowsAreNormalisedAndMirrorEachOther)
{
    for (uint32_t p : {0u, 1u, 1000u, 2048u, 4095u, 4096u}) {
        const float* w = opl2_sinc_row(p);
        double sum = 0;
        for (uint32_t m = 0; m < OPL2_SINC_TAPS; m++) sum += w[m];
        EXPECT_NEAR(sum, 1.0, 1e-6) << p;
    }
    // The kernel is symmetric: the row for a fraction x read backwards is
    // the row for 1 - x.
    for (uint32_t p : {0u, 1u, 700u, 2048u}) {
        const float* a = opl2_sinc_row(p);
        const float* b = opl2_sinc_row(OPL2_SINC_PHASES - p);
        for (uint32_t m = 0; m < OPL2_SINC_TAPS; m++)
            EXPECT_NEAR(a[m], b[OPL2_SINC_TAPS - 1 - m], 1e-6) << p << " " << m;
    }
}

TEST(Opl2Sinc, FalseTonesOfNotesUpTo15kHzStayBelowMinus80dB)
{
    // A sweep of held notes through both converters.  Linear interpolation
    // lets the chip's images through as false tones (-34 dB under a 6.2 kHz
    // note, -19 dB under 12.4 kHz); the kernel keeps them below -80 dB.
    const int steps = 96;
    std::vector<note_result> lin, snc;
    for (int i = 0; i < steps; i++) {
        const double hz = 150.0 + (20500.0 - 150.0) * i / (steps - 1);
        lin.push_back(play_note(hz, false));
        snc.push_back(play_note(hz, true));
    }
    double worst_sinc = -300, worst_sinc_raw = -300;
    for (int i = 0; i < steps; i++) {
        if (snc[i].hz > 15000.0) continue;
        worst_sinc_raw = std::max(worst_sinc_raw, snc[i].alias_raw_db);
        EXPECT_LT(snc[i].alias_db, -80.0) << "note " << snc[i].hz << " Hz";
        worst_sinc = std::max(worst_sinc, snc[i].alias_db);
        // The note keeps the level it has in the chip's own samples (linear
        // interpolation loses up to 3 dB of it up there).
        EXPECT_NEAR(snc[i].amp_db, snc[i].own_amp_db, 0.1) << snc[i].hz;
    }
    const note_result n6 = play_note(6200, false), s6 = play_note(6200, true);
    const note_result n12 = play_note(12400, false), s12 = play_note(12400, true);
    // At these two notes nothing of the chip's own lies at the image places:
    // whatever is there at all is measured.
    EXPECT_GT(n6.alias_db, -40.0);
    EXPECT_GT(n12.alias_db, -25.0);
    EXPECT_LT(s6.alias_raw_db, -80.0);
    EXPECT_LT(s12.alias_raw_db, -80.0);
    printf("false tone under 6.2 kHz: linear %.1f dB, band-limited %.1f dB\n", n6.alias_db, s6.alias_raw_db);
    printf("false tone under 12.4 kHz: linear %.1f dB, band-limited %.1f dB\n", n12.alias_db, s12.alias_raw_db);
    printf("notes up to 15 kHz, band-limited: worst false tone %.1f dB, worst level at an image place %.1f dB\n",
           worst_sinc, worst_sinc_raw);

    // Spectrum of the sweep: one column per note, output frequency upwards;
    // linear on the left, band-limited on the right.
    const int col = 4, H = 360, gap = 24;
    test_image img;
    img.init(2 * steps * col + gap, H + 20, 0, 0, 0);
    for (int side = 0; side < 2; side++) {
        const std::vector<note_result>& v = side ? snc : lin;
        for (int i = 0; i < steps; i++)
            for (int y = 0; y < H; y++) {
                const double f0 = (double)(H - 1 - y) / H * (k_out_hz / 2), f1 = (double)(H - y) / H * (k_out_hz / 2);
                double m = -300;
                for (int k = (int)(f0 / k_out_hz * k_fft); k <= (int)(f1 / k_out_hz * k_fft) && k < k_fft / 2; k++)
                    m = std::max(m, v[i].spectrum[k] - v[i].tone_db);
                uint8_t r, g, b;
                heat(m, &r, &g, &b);
                for (int dx = 0; dx < col; dx++) img.put(side * (steps * col + gap) + i * col + dx, y, r, g, b);
            }
        // Bar under each half: red linear, green band-limited.
        for (int x = 0; x < steps * col; x++)
            for (int y = H + 6; y < H + 14; y++)
                img.put(side * (steps * col + gap) + x, y, side ? 60 : 230, side ? 200 : 60, 60);
    }
    test_write_png("opl2_resample_sweep.png", img);

    // Level at the image places by note (whatever lies there, the chip's own
    // content included): red linear, green band-limited, blue the chip's own
    // samples at the same places, grey line -80 dB,
    // dotted line at 15 kHz; 0 dB at the top, -140 dB at the bottom.
    const int W = 720, PH = 360;
    test_image plot;
    plot.init(W, PH, 16, 16, 24);
    auto ypix = [&](double db) { return (int)(-db / 140.0 * (PH - 1)); };
    for (int x = 0; x < W; x++) {
        plot.put(x, ypix(-80), 120, 120, 120);
        if (x % 4 == 0) plot.put(x, ypix(-40), 60, 60, 70);
    }
    const int x15 = (int)(15000.0 / 21000.0 * (W - 1));
    for (int y = 0; y < PH; y += 4) plot.put(x15, y, 200, 200, 80);
    // Blue: the chip's own samples at those places, drawn first.
    for (int curve = 0; curve < 3; curve++) {
        const std::vector<note_result>& v = curve == 2 ? snc : lin;
        static const uint8_t colour[3][3] = {{70, 110, 255}, {240, 70, 70}, {60, 220, 70}};
        for (int i = 0; i + 1 < steps; i++) {
            const double a = curve == 0 ? v[i].own_raw_db : v[i].alias_raw_db;
            const double b = curve == 0 ? v[i + 1].own_raw_db : v[i + 1].alias_raw_db;
            const int xa = (int)(v[i].hz / 21000.0 * (W - 1)), xb = (int)(v[i + 1].hz / 21000.0 * (W - 1));
            for (int x = xa; x <= xb; x++) {
                const double t = xb == xa ? 0 : (double)(x - xa) / (xb - xa);
                const double db = std::max(-139.0, a + t * (b - a));
                plot.vline(x, ypix(db), ypix(db) + 1, colour[curve][0], colour[curve][1], colour[curve][2]);
            }
        }
    }
    test_write_png("opl2_resample_alias.png", plot);
}

TEST(Opl2Sinc, RemasterModesUseItAndClassicModeKeepsLinearOutput)
{
    // Through the mixer: a 12.4 kHz note in each mode.  Classic mode's
    // output is the chip's linear interpolation sample for sample.
    const pitch p = nearest_pitch(12400);
    for (int remaster : {0, 1}) {
        app_config cfg;
        config_set_defaults(&cfg);
        cfg.remaster_audio = remaster;
        cfg.opl_stereo = 0;
        cfg.music_vol = 100;
        audio_init(&cfg, ".", 1);
        opl2_chip ref = *audio_opl();
        sine_note(audio_opl(), p);
        sine_note(&ref, p);
        std::vector<int16_t> out(2 * (512 + k_fft));
        audio_callback(nullptr, (uint8_t*)out.data(), (int)out.size() * 2);
        std::vector<float> l(512 + k_fft);
        for (size_t i = 0; i < l.size(); i++) l[i] = out[2 * i] / 32768.0f;
        const std::vector<double> db = spectrum_db(std::vector<float>(l.begin() + 512, l.end()));
        double alias = -300;
        for (double a : alias_places(p.hz)) alias = std::max(alias, peak_near(db, a) - peak_near(db, p.hz));
        if (remaster) {
            EXPECT_LT(alias, -80.0);
        } else {
            EXPECT_GT(alias, -25.0);
            std::vector<float> rl(l.size()), rr(l.size());
            opl2_generate_float(&ref, rl.data(), rr.data(), (int)rl.size(), 0, 0, 0);
            for (size_t i = 0; i < l.size(); i++) {
                const float v = rl[i] * 32767.0f;
                ASSERT_EQ(out[2 * i], (int16_t)(v >= 32767.0f ? 32767 : v <= -32768.0f ? -32768 : (int32_t)v)) << i;
            }
        }
        audio_shutdown();
    }
}
