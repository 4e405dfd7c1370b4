// Band-limited conversion of replacement effects, through the loader on
// real WAV files: tones above what the output rate carries leave no alias,
// upsampled effects no images (both below -80 dB of the tone), tones the
// output carries come through at their level, and the kernel maths shared
// with the chip's converter match the standard library's Bessel function.
// Levels are measured with a direct windowed DFT at the frequency itself.
// Plot: the spectrum of a multi-tone effect converted by linear
// interpolation and by the windowed sinc.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <vector>

#include "audio/audio_ext.h"
#include "audio/sinc_kernel.h"
#include "audio_test_util.h"

namespace {

struct tone {
    double hz, amp;
};

// A float WAV of `seconds` holding the sum of the tones (the same on both
// channels when stereo).
std::vector<uint8_t> tones_wav(uint32_t rate, uint16_t channels, double seconds, const std::vector<tone>& tones)
{
    const uint32_t frames = (uint32_t)(rate * seconds);
    std::vector<uint8_t> data((size_t)frames * channels * 4);
    for (uint32_t i = 0; i < frames; i++) {
        double v = 0;
        for (const tone& t : tones) v += t.amp * std::sin(2 * M_PI * t.hz * i / rate + 0.3);
        const float f = (float)v;
        for (uint16_t c = 0; c < channels; c++) memcpy(&data[((size_t)i * channels + c) * 4], &f, 4);
    }
    test_wav_layout layout;
    layout.format = 3;
    layout.channels = channels;
    layout.rate = rate;
    layout.bits = 32;
    return test_wav_bytes(layout, data);
}

struct loaded {
    std::vector<float> l, r;
};

// The effect as the loader makes it for a device at out_rate.
loaded load_at(uint32_t out_rate, const std::vector<uint8_t>& wav)
{
    loaded out;
    audio_ext_init("no_such_data", out_rate);
    FILE* f = test_memfile(wav);
    ext_sound snd = {};
    const int ok = f && audio_ext_load_sfx_file(f, &snd);
    if (f) fclose(f);
    audio_ext_shutdown();
    if (!ok) return out;
    out.l.assign(snd.left, snd.left + snd.frames);
    out.r.assign(snd.right, snd.right + snd.frames);
    free(snd.left);
    free(snd.right);
    return out;
}

const int k_dft = 16384;

// Amplitude in dB (of full scale) at hz, from a 4-term Blackman-Harris
// window (side lobes at -92 dB) over k_dft frames from `from`.
double level_db(const std::vector<float>& x, size_t from, double rate, double hz)
{
    static const std::vector<double> window = [] {
        std::vector<double> w(k_dft);
        for (int n = 0; n < k_dft; n++) {
            const double t = 2 * M_PI * n / k_dft;
            w[n] = 0.35875 - 0.48829 * std::cos(t) + 0.14128 * std::cos(2 * t) - 0.01168 * std::cos(3 * t);
        }
        return w;
    }();
    std::complex<double> acc = 0, rot = 1;
    const std::complex<double> step = std::polar(1.0, -2 * M_PI * hz / rate);
    double wsum = 0;
    for (int n = 0; n < k_dft; n++) {
        acc += window[n] * (double)x[from + n] * rot;
        wsum += window[n];
        rot *= step;
        if ((n & 1023) == 1023) rot /= std::abs(rot);
    }
    return 20 * std::log10(std::abs(acc) / (wsum / 2) + 1e-15);
}

// The loudest level on a 100 Hz grid from 50 Hz to the Nyquist frequency,
// away from the given tones.
double loudest_elsewhere_db(const std::vector<float>& x, size_t from, double rate, const std::vector<double>& keep)
{
    double m = -300;
    for (double hz = 50; hz < rate / 2; hz += 100) {
        bool near = false;
        for (double k : keep) near |= std::fabs(hz - k) < 150;
        if (!near) m = std::max(m, level_db(x, from, rate, hz));
    }
    return m;
}

TEST(SincKernel, MatchesTheLibraryBesselFunction)
{
    for (double x : {0.0, 0.5, 1.0, 3.0, 8.0, 9.0, 12.0}) {
        const double want = std::cyl_bessel_i(0.0, x);
        EXPECT_NEAR(sinc_kernel_bessel_i0(x), want, want * 1e-13) << x;
    }
    // Sinc times window at a few offsets, and nothing from the half-width on.
    for (double u : {0.0, 0.25, -1.5, 3.7, 7.99}) {
        const double a = 0.9, half = 8.0, beta = 8.0;
        const double z = M_PI * a * u, r = u / half;
        const double want = a * (u == 0 ? 1.0 : std::sin(z) / z) *
                            std::cyl_bessel_i(0.0, beta * std::sqrt(1 - r * r)) / std::cyl_bessel_i(0.0, beta);
        EXPECT_NEAR(sinc_kernel_value(u, half, a, beta), want, 1e-13) << u;
    }
    EXPECT_EQ(sinc_kernel_value(8.0, 8.0, 0.9, 8.0), 0.0);
    EXPECT_EQ(sinc_kernel_value(-9.0, 8.0, 0.9, 8.0), 0.0);
}

TEST(SincEffects, FramesMatchTheDirectSum)
{
    // Every way the rates can relate: up, down, by a whole factor, by a
    // long common period (one set of weights per frame) and by a short one.
    const struct {
        uint32_t src, out;
    } cases[] = {{11025, 48000}, {44100, 48000}, {192000, 48000}, {96000, 44100}, {48000, 44100}, {7993, 44100}, {191999, 48000}};
    for (const auto& c : cases) {
        const std::vector<tone> tones = {{440, 0.4}, {c.src * 0.3, 0.2}, {c.src * 0.47, 0.2}};
        const loaded got = load_at(c.out, tones_wav(c.src, 1, 0.05, tones));
        ASSERT_FALSE(got.l.empty()) << c.src;
        const uint32_t n = (uint32_t)(c.src * 0.05);
        std::vector<double> src(n);
        for (uint32_t i = 0; i < n; i++) {
            double v = 0;
            for (const tone& t : tones) v += t.amp * std::sin(2 * M_PI * t.hz * i / c.src + 0.3);
            src[i] = (float)v;
        }
        EXPECT_EQ(got.l.size(), (size_t)std::llround((double)n * c.out / c.src)) << c.src;
        const size_t last = got.l.size() - 1;
        for (size_t j : {(size_t)0, (size_t)1, (size_t)7, last / 3, last / 2 + 1, last - 1, last}) {
            EXPECT_NEAR(got.l[j], test_sinc_convert_frame(src, c.src, c.out, j), 3e-6) << c.src << " " << j;
            EXPECT_EQ(got.l[j], got.r[j]);
        }
    }
}

TEST(SincEffects, SameRateIsCopied)
{
    const std::vector<uint8_t> wav = tones_wav(48000, 2, 0.1, {{1000, 0.5}, {23900, 0.4}});
    const loaded got = load_at(48000, wav);
    ASSERT_EQ(got.l.size(), 4800u);
    for (uint32_t i = 0; i < 4800; i++) {
        float want;
        memcpy(&want, &wav[wav.size() - 4800 * 8 + i * 8], 4);
        ASSERT_EQ(got.l[i], want) << i;
        ASSERT_EQ(got.r[i], want) << i;
    }
}

struct spectral_case {
    uint32_t src, out;
    uint16_t channels;
    double hz;  // a tone the output carries, or one it cannot
};

// The frequencies where a tone at hz lands when sampled at src and taken to
// out without filtering: its images (k * src +- hz) and their folds below
// the output's Nyquist frequency, other than hz itself.
std::vector<double> false_tones(double src, double out, double hz)
{
    std::vector<double> f;
    for (int k = 0; k < 40; k++)
        for (double v : {k * src + hz, k * src - hz}) {
            if (v < 0) continue;
            double a = std::fmod(v, out);
            if (a > out / 2) a = out - a;
            if (std::fabs(a - hz) > 1 && a > 60 && a < out / 2 - 60) f.push_back(a);
        }
    return f;
}

TEST(SincEffects, NoAliasesNoImagesAndFullLevelInBand)
{
    const spectral_case cases[] = {
        // Down, tones the output cannot carry: their aliases stay away.
        {192000, 48000, 2, 30000},  // alias at 18 kHz
        {192000, 48000, 1, 24500},  // just above the Nyquist frequency
        {96000, 44100, 2, 30000},
        {192000, 44100, 1, 25000},
        {48000, 44100, 1, 23000},
        // Down and up, tones it carries: full level, nothing else.
        {192000, 48000, 2, 1000},
        {192000, 48000, 1, 20000},
        {96000, 48000, 1, 15000},
        {48000, 44100, 1, 19000},
        {44100, 48000, 2, 19000},
        {44100, 48000, 1, 20000},
        {22050, 48000, 1, 9000},
        {11025, 48000, 2, 3000},  // images at 8025, 14025, 19050 Hz
        {11025, 44100, 1, 4500},
        {8000, 44100, 1, 3500},
    };
    for (const spectral_case& c : cases) {
        const double amp = 0.9;
        const loaded got = load_at(c.out, tones_wav(c.src, c.channels, 0.6, {{c.hz, amp}}));
        ASSERT_GT(got.l.size(), (size_t)(c.out / 10 + k_dft)) << c.src;
        const size_t from = c.out / 10;
        const double ref = 20 * std::log10(amp);
        const bool carried = c.hz < c.out / 2.0;
        if (carried) {
            EXPECT_NEAR(level_db(got.l, from, c.out, c.hz), ref, 0.02) << c.src << " -> " << c.out << " " << c.hz;
            if (c.channels == 2) {
                EXPECT_NEAR(level_db(got.r, from, c.out, c.hz), ref, 0.02) << c.src;
            }
        }
        for (double f : false_tones(c.src, c.out, c.hz)) {
            EXPECT_LT(level_db(got.l, from, c.out, f) - ref, -80.0) << c.src << " -> " << c.out << " " << c.hz << " at " << f;
        }
        std::vector<double> keep;
        if (carried) keep.push_back(c.hz);
        EXPECT_LT(loudest_elsewhere_db(got.l, from, c.out, keep) - ref, -80.0) << c.src << " -> " << c.out << " " << c.hz;
    }
}

// The loader as it was: linear interpolation between source frames.
std::vector<float> linear_convert(const std::vector<float>& src, double src_rate, double out_rate)
{
    const size_t out_n = (size_t)(src.size() * out_rate / src_rate + 0.5);
    std::vector<float> out(out_n);
    for (size_t j = 0; j < out_n; j++) {
        const double pos = j * src_rate / out_rate;
        size_t i = (size_t)pos, i2 = std::min(i + 1, src.size() - 1);
        if (i >= src.size()) i = i2 = src.size() - 1;
        out[j] = src[i] + (src[i2] - src[i]) * (float)(pos - i);
    }
    return out;
}

TEST(SincEffects, SpectrumPlotBeforeAndAfter)
{
    // Two panels, 0 to 24 kHz at 48 kHz out, dB from 0 (top) to -120:
    // a 192 kHz effect with tones in and above the band, and an 11025 Hz
    // effect; linear interpolation in red, the windowed sinc in green,
    // -80 dB in grey.
    const int W = 960, PH = 240;
    test_image img;
    img.init(W, 2 * PH + 8, 16, 16, 24);
    const struct {
        uint32_t src;
        std::vector<tone> tones;
    } panels[] = {
        {192000, {{1000, 0.12}, {10000, 0.12}, {20000, 0.12}, {26000, 0.12}, {30000, 0.12}, {41000, 0.12}, {70000, 0.12}}},
        {11025, {{1000, 0.3}, {3000, 0.3}, {5000, 0.3}}},
    };
    double worst_sinc_false = -300, worst_linear_false = -300;
    for (int p = 0; p < 2; p++) {
        const int y0 = p * (PH + 8);
        const std::vector<uint8_t> wav = tones_wav(panels[p].src, 1, 0.6, panels[p].tones);
        const loaded after = load_at(48000, wav);
        std::vector<float> src((size_t)(panels[p].src * 0.6));
        memcpy(src.data(), &wav[wav.size() - src.size() * 4], src.size() * 4);
        const std::vector<float> before = linear_convert(src, panels[p].src, 48000);
        auto ypix = [&](double db) { return y0 + std::clamp((int)(-db / 120.0 * (PH - 1)), 0, PH - 1); };
        for (int x = 0; x < W; x += 2) img.put(x, ypix(-80), 110, 110, 110);
        for (int x = 0; x < W; x++) {
            const double hz = 25.0 * (x + 1);
            bool in_band = false;
            for (const tone& t : panels[p].tones) in_band |= t.hz < 24000 && std::fabs(hz - t.hz) < 150;
            const double a = level_db(after.l, 4800, 48000, hz), b = level_db(before, 4800, 48000, hz);
            img.vline(x, ypix(b), PH - 1 + y0, 150, 40, 40);
            img.vline(x, ypix(a), PH - 1 + y0, 60, 200, 80);
            if (!in_band) {
                worst_sinc_false = std::max(worst_sinc_false, a);
                worst_linear_false = std::max(worst_linear_false, b);
            }
        }
    }
    ASSERT_TRUE(test_write_png("sinc_effects_spectrum.png", img));
    // What the plot shows: linear interpolation leaves false tones far
    // above -80 dB, the windowed sinc none.
    EXPECT_GT(worst_linear_false, 20 * std::log10(0.12) - 40);
    EXPECT_LT(worst_sinc_false, 20 * std::log10(0.12) - 80);
}

}  // namespace
