// YM3812 model: tables, register decoding, envelope, phase, rhythm, mix and
// resampling, plus a golden render with a plot of what the chip produces.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "audio/opl2.h"
#include "audio_test_util.h"

namespace {

// Writes the pairs in list order, which matters because a later write such as a B0h key bit acts
// on the frequency and slot registers set before it; both values are cut to 8 bits.
void write_all(opl2_chip* c, std::initializer_list<std::pair<int, int>> regs)
{
    for (auto& r : regs) opl2_write_reg(c, (uint8_t)r.first, (uint8_t)r.second);
}

// Channel `ch` as a plain sine: modulator held silent (ar 0), carrier with the
// given attack/decay/sustain/release, full level, multiplier 1.
void sine_voice(opl2_chip* c, int ch, int ar, int dr, int sl, int rr, int egt, int fnum, int block)
{
    // Modulator slot offset per channel; the carrier sits 3 above it, so channel 8 uses 12h and
    // 15h.
    static const int mod_off[9] = {0x00, 0x01, 0x02, 0x08, 0x09, 0x0A, 0x10, 0x11, 0x12};
    const int m = mod_off[ch], k = m + 3;
    // The modulator gets the highest total level and attack rate 0, so it stays at 511 and adds
    // nothing; C0h 0 clears feedback and connection. B0h is written last with bit 5 clear, so the
    // voice waits for key(). Example: fnum 0x180 at block 4 gives A0h 0x80 and B0h 0x01 | 0x10 =
    // 0x11.
    write_all(c, {{0x20 + m, 0x01}, {0x40 + m, 0x3F}, {0x60 + m, 0x00}, {0x80 + m, 0x0F},
                  {0x20 + k, 0x01 | (egt ? 0x20 : 0)}, {0x40 + k, 0x00}, {0x60 + k, (ar << 4) | dr},
                  {0x80 + k, (sl << 4) | rr}, {0xC0 + ch, 0x00}, {0xA0 + ch, fnum & 0xFF},
                  {0xB0 + ch, ((fnum >> 8) & 3) | (block << 2)}});
}

// Keeps the low five bits of the stored B0h value (fnum high bits and block) and sets or clears
// only bit 5, so the pitch is left as written.
void key(opl2_chip* c, int ch, int on)
{
    opl2_write_reg(c, (uint8_t)(0xB0 + ch), (uint8_t)((c->regs[0xB0 + ch] & 0x1F) | (on ? 0x20 : 0)));
}

// Renders with stereo off and returns the left buffer only; mute and keep are passed through as
// given.
std::vector<float> render_mono(opl2_chip* c, int frames, int mute = 0, int keep = 0)
{
    std::vector<float> l(frames), r(frames);
    opl2_generate_float(c, l.data(), r.data(), frames, 0, mute, keep);
    return l;
}

// Channels 0 and 1 as sines of their own pitch; channel 1 keyed or not.
void two_voices(opl2_chip* c, bool key_ch1)
{
    // Starting from opl2_init means earlier writes cannot leak into the two voices.
    opl2_init(c, 44100);
    // Same envelope on both channels but different fnums, so the two voices give different
    // samples.
    sine_voice(c, 0, 12, 5, 3, 5, 0, 0x180, 4);
    sine_voice(c, 1, 12, 5, 3, 5, 0, 0x2A0, 4);
    key(c, 0, 1);
    if (key_ch1) key(c, 1, 1);
}

// Chip clocks of a faded render, mono or stereo (the right side into
// `right` when asked for).
std::vector<float> render_faded(opl2_chip* c, int clocks, int stereo, opl2_music_fade* fade, std::vector<float>* right)
{
    // One sample per chip clock, so both buffers are sized by the clock count.
    std::vector<float> l(clocks), r(clocks);
    opl2_render_clocks_faded(c, l.data(), r.data(), clocks, stereo, fade);
    if (right) *right = r;
    return l;
}

// Largest magnitude in the buffer, 0 when it is empty.
float peak_of(const std::vector<float>& v)
{
    float p = 0;
    for (float x : v) p = std::max(p, std::fabs(x));
    return p;
}

}  // namespace

// Both tables hold attenuations, so each must be non-increasing from index 0 to 255, which the
// loop checks on every neighbouring pair.
TEST(Opl2Tables, LogSineAndExponentEnds)
{
    const uint16_t* ls = opl2_logsin_table();
    const uint16_t* ex = opl2_exp_table();
    EXPECT_EQ(ls[0], 2137);
    EXPECT_EQ(ls[1], 1731);
    EXPECT_EQ(ls[2], 1543);
    EXPECT_EQ(ls[254], 0);
    EXPECT_EQ(ls[255], 0);
    EXPECT_EQ(ex[0], 1018);
    EXPECT_EQ(ex[1], 1013);
    EXPECT_EQ(ex[2], 1007);
    EXPECT_EQ(ex[255], 0);
    for (int k = 1; k < 256; k++) {
        EXPECT_LE(ls[k], ls[k - 1]) << k;  // sine rises to the quarter
        EXPECT_LE(ex[k], ex[k - 1]) << k;
    }
}

// Each case maps a 10-bit phase and an attenuation to an output. 0x0FF and 0x100 sit on either
// side of the first quarter and both give the peak 4084; 0x2FF and 0x300 give its negative. Wave 1
// is 0 on the negative half, wave 2 is the absolute value, and wave 3 is 0 in the second and
// fourth quarters. Attenuation 32 halves the peak to 2042, 383 still gives 1, and 415 and above
// give 0.
TEST(Opl2Operator, WaveformsSignsAndSilence)
{
    opl2_chip c;
    opl2_init(&c, 44100);  // builds the tables
    struct {
        uint32_t phase;
        int att, wave, expect;
    } cases[] = {
        {0x0FF, 0, 0, 4084},   {0x100, 0, 0, 4084},  {0x2FF, 0, 0, -4084}, {0x300, 0, 0, -4084},
        {0x2FF, 0, 1, 0},      {0x0FF, 0, 1, 4084},  {0x2FF, 0, 2, 4084},  {0x300, 0, 2, 4084},
        {0x0FF, 0, 3, 4084},   {0x100, 0, 3, 0},     {0x2FF, 0, 3, 4084},  {0x1FF, 0, 3, 0},
        {0x0FF, 511, 0, 0},    {0x0FF, 32, 0, 2042}, {0x0FF, 383, 0, 1},   {0x0FF, 415, 0, 0},   {0x0FF, 416, 0, 0},
    };
    // The phase is printed in hex and the other fields in decimal so a failure shows the quarter
    // boundary at a glance.
    for (auto& t : cases)
        EXPECT_EQ(opl2_calc_op(t.phase, t.att, t.wave), t.expect) << std::hex << t.phase << " att " << std::dec
                                                                  << t.att << " wave " << t.wave;
}

TEST(Opl2Chip, InitAndResamplerStep)
{
    opl2_chip c;
    // Filling with 0xAB shows that opl2_init sets each checked field itself instead of relying on
    // zeroed memory.
    memset(&c, 0xAB, sizeof c);
    // A rate of 0 falls back to 44100, as the next check shows.
    opl2_init(&c, 0);
    EXPECT_EQ(c.out_rate, 44100u);
    EXPECT_EQ(c.noise, 1u);
    for (auto& ch : c.channel)
        for (auto& s : ch.slot) {
            EXPECT_EQ(s.env, 511);
            EXPECT_EQ(s.eg_state, OPL2_EG_OFF);
        }
    float l[3], r[3];
    // After the first frame resample_pos holds one output step while eg_counter is still 0, so no
    // chip clock has yet been completed.
    opl2_generate_float(&c, l, r, 1, 0, 0, 0);
    EXPECT_EQ(l[0], 0.0f);
    EXPECT_DOUBLE_EQ(c.resample_pos, 1.1273447341899723);
    EXPECT_EQ(c.eg_counter, 0u);
    // The second frame completes one clock (eg_counter 1), and one whole clock is taken off the
    // position: 2 × step − 1.
    opl2_generate_float(&c, l, r, 1, 0, 0, 0);
    EXPECT_EQ(c.eg_counter, 1u);
    EXPECT_NEAR(c.resample_pos, 2 * 1.1273447341899723 - 1, 1e-12);
    opl2_generate_float(&c, l, r, 0, 0, 0, 0);  // renders nothing
    // A negative count, like zero, renders nothing and leaves the counters where they stand.
    opl2_generate_float(&c, l, r, -5, 0, 0, 0);
    EXPECT_EQ(c.eg_counter, 1u);
    // 44100 output frames pull 49715 or 49716 chip clocks.
    opl2_init(&c, 44100);
    // eg_counter counts chip clocks here, so a full second shows how many clocks 44100 frames
    // pulled; the range allows one clock either way.
    std::vector<float> big = render_mono(&c, 44100);
    EXPECT_GE(c.eg_counter, 49714u);
    EXPECT_LE(c.eg_counter, 49716u);
}

// Within each group the offsets 06h, 07h, 0Eh, 0Fh and 16h to 1Fh reach no slot; a write there may
// only store the byte and bump write_count.
TEST(Opl2Chip, WritesToUnmappedSlotOffsetsOnlyStoreTheValue)
{
    opl2_chip a, b;
    opl2_init(&a, 44100);
    const int offsets[] = {0x06, 0x07, 0x0E, 0x0F, 0x16, 0x17, 0x18, 0x19, 0x1A, 0x1B, 0x1C, 0x1D, 0x1E, 0x1F};
    int writes = 0;
    for (int group : {0x20, 0x40, 0x60, 0x80, 0xE0})
        for (int off : offsets) {
            // b is a byte copy of a taken before every write, so the whole-record memcmp covers
            // padding as well and catches any other field that the write changed.
            memcpy(&b, &a, sizeof a);
            const uint8_t reg = (uint8_t)(group + off);
            opl2_write_reg(&a, reg, 0xFF);
            writes++;
            b.regs[reg] = 0xFF;
            b.write_count++;
            EXPECT_EQ(memcmp(&a, &b, sizeof a), 0) << std::hex << (int)reg;
        }
    // Every write is counted, including those that reach no slot.
    EXPECT_EQ(a.write_count, (uint64_t)writes);
}

TEST(Opl2Chip, RegisterDecodingReachesTheRightSlot)
{
    opl2_chip c;
    opl2_init(&c, 44100);
    // 0x35 ← 0xF5 sets am, vib, egt and ksr with mult 5; 0x55 ← 0x8A gives ksl 2 and tl 0x0A; 0x75
    // ← 0x9C gives ar 9 and dr C; 0x95 ← 0x4E gives sl 4 and rr E. C8h ← 0x0F gives connection 1
    // and feedback 7. A8h and B8h give fnum (0x1E & 3) << 8 | 0x34 = 0x234 and block 7, with the
    // key bit clear. 0x01 ← 0x20 enables waveforms, 0x08 ← 0xC0 sets note_sel, and BDh ← 0xC0 sets
    // both depths.
    write_all(&c, {{0x35, 0xF5}, {0x55, 0x8A}, {0x75, 0x9C}, {0x95, 0x4E}, {0xF5, 0x03}, {0xC8, 0x0F},
                   {0xA8, 0x34}, {0xB8, 0x1E}, {0x01, 0x20}, {0x08, 0xC0}, {0xBD, 0xC0}});
    const opl2_slot& s = c.channel[8].slot[1];  // offset 15h = channel 8 operator 1
    EXPECT_EQ(s.am, 1);
    EXPECT_EQ(s.vib, 1);
    EXPECT_EQ(s.egt, 1);
    EXPECT_EQ(s.ksr, 1);
    EXPECT_EQ(s.mult, 5);
    EXPECT_EQ(s.ksl, 2);
    EXPECT_EQ(s.tl, 0x0A);
    EXPECT_EQ(s.ar, 9);
    EXPECT_EQ(s.dr, 0xC);
    EXPECT_EQ(s.sl, 4);
    EXPECT_EQ(s.rr, 0xE);
    EXPECT_EQ(s.wave, 3);
    EXPECT_EQ(c.channel[8].connection, 1);
    EXPECT_EQ(c.channel[8].feedback, 7);
    EXPECT_EQ(c.channel[8].fnum, 0x234);
    EXPECT_EQ(c.channel[8].block, 7);
    EXPECT_EQ(c.channel[8].key_on, 0);
    EXPECT_EQ(c.wave_enable, 1);
    EXPECT_EQ(c.note_sel, 1);
    EXPECT_EQ(c.am_depth, 1);
    EXPECT_EQ(c.vib_depth, 1);
    // Key scaling: ksl 2 shifts by 2: v = rom[0x234 >> 6 = 8] (56) - 0 = 56 -> 56*4 >> 2 = 56.
    EXPECT_EQ(s.ksl_atten, 56);
    // Block 0 makes v negative: no attenuation.
    opl2_write_reg(&c, 0xB8, 0x02);
    // 0x02 keeps fnum 0x234 but sets block 0, and ksl_atten is worked out again on this write.
    EXPECT_EQ(s.ksl_atten, 0);
}

// With attack rate 0 the key-on enters attack but env never leaves 511, so nothing sounds; key-off
// still moves to release.
TEST(Opl2Envelope, AttackRateZeroNeverMoves)
{
    opl2_chip c;
    opl2_init(&c, 44100);
    sine_voice(&c, 0, 0, 4, 2, 4, 1, 0x200, 4);
    key(&c, 0, 1);
    EXPECT_EQ(c.channel[0].slot[1].eg_state, OPL2_EG_ATTACK);
    const std::vector<float> out = render_mono(&c, 4410);
    EXPECT_EQ(c.channel[0].slot[1].env, 511);
    EXPECT_EQ(c.channel[0].slot[1].eg_state, OPL2_EG_ATTACK);
    EXPECT_EQ(peak_of(out), 0.0f);
    key(&c, 0, 0);
    EXPECT_EQ(c.channel[0].slot[1].eg_state, OPL2_EG_RELEASE);
}

// At rate 15 key-on sets env to 0 at once and skips the attack. The next state is decay unless env
// is already at or below the sustain level; then it is sustain when egt is set and release when it
// is not, as the three cases show.
TEST(Opl2Envelope, InstantAttackAtRate15)
{
    struct {
        int sl, egt;
        uint8_t state;
    } cases[] = {{0, 0, OPL2_EG_RELEASE}, {0, 1, OPL2_EG_SUSTAIN}, {3, 0, OPL2_EG_DECAY}};
    for (auto& t : cases) {
        opl2_chip c;
        opl2_init(&c, 44100);
        sine_voice(&c, 0, 15, 4, t.sl, 4, t.egt, 0x200, 4);
        key(&c, 0, 1);
        EXPECT_EQ(c.channel[0].slot[1].env, 0) << t.sl << t.egt;
        EXPECT_EQ(c.channel[0].slot[1].eg_state, t.state) << t.sl << t.egt;
    }
    // ar 14 with key-scale rate reaches 60 on a high block: also instant.
    opl2_chip c;
    opl2_init(&c, 44100);
    sine_voice(&c, 0, 14, 4, 3, 4, 1, 0x200, 7);
    // Overwrites the carrier's 0x20 register from sine_voice, adding the ksr bit to egt and mult
    // 1.
    opl2_write_reg(&c, 0x23, 0x31);  // egt + ksr + mult 1
    key(&c, 0, 1);
    EXPECT_EQ(c.channel[0].slot[1].env, 0);
    // ...and without ksr it is an ordinary attack.
    opl2_init(&c, 44100);
    sine_voice(&c, 0, 14, 4, 3, 4, 1, 0x200, 7);
    key(&c, 0, 1);
    EXPECT_EQ(c.channel[0].slot[1].eg_state, OPL2_EG_ATTACK);
    EXPECT_EQ(c.channel[0].slot[1].env, 511);
}

TEST(Opl2Envelope, SustainLevels)
{
    // Half a second at decay rate 12 reaches sustain, which egt then holds; the level is sl × 16
    // (sl 7 → 112), except sl 15, which gives 496.
    for (int sl : {1, 7, 14, 15}) {
        opl2_chip c;
        opl2_init(&c, 44100);
        sine_voice(&c, 0, 15, 12, sl, 4, 1, 0x200, 4);
        key(&c, 0, 1);
        render_mono(&c, 22050);
        EXPECT_EQ(c.channel[0].slot[1].eg_state, OPL2_EG_SUSTAIN) << sl;
        EXPECT_EQ(c.channel[0].slot[1].env, sl == 15 ? 496 : sl * 16) << sl;
    }
}

TEST(Opl2Envelope, AttackCurveReachesZeroAndDecays)
{
    opl2_chip c;
    opl2_init(&c, 44100);
    sine_voice(&c, 0, 10, 6, 4, 4, 1, 0x200, 4);
    key(&c, 0, 1);
    // last starts above 511 so the first check passes, and the 44100-step cap ends the loop if the
    // attack never finishes.
    int last = 512, steps = 0;
    while (c.channel[0].slot[1].eg_state == OPL2_EG_ATTACK && steps < 44100) {
        render_mono(&c, 1);
        EXPECT_LE(c.channel[0].slot[1].env, last);
        last = c.channel[0].slot[1].env;
        steps++;
    }
    // The attack ends only at env 0 and passes straight to decay; more than 10 frames shows rate
    // 10 is not instant.
    EXPECT_EQ(c.channel[0].slot[1].eg_state, OPL2_EG_DECAY);
    EXPECT_EQ(c.channel[0].slot[1].env, 0);
    EXPECT_GT(steps, 10);
    render_mono(&c, 44100);
    EXPECT_EQ(c.channel[0].slot[1].eg_state, OPL2_EG_SUSTAIN);
    // sl 4 gives a sustain level of 4 × 16 = 64.
    EXPECT_EQ(c.channel[0].slot[1].env, 64);
}

TEST(Opl2Envelope, KeyOnDuringReleaseRestartsFromCurrentLevel)
{
    opl2_chip c;
    opl2_init(&c, 44100);
    sine_voice(&c, 0, 8, 4, 0, 5, 1, 0x200, 4);
    key(&c, 0, 1);
    render_mono(&c, 22050);
    ASSERT_EQ(c.channel[0].slot[1].eg_state, OPL2_EG_SUSTAIN);
    key(&c, 0, 0);
    render_mono(&c, 2000);
    opl2_slot& s = c.channel[0].slot[1];
    ASSERT_EQ(s.eg_state, OPL2_EG_RELEASE);
    const int level = s.env;
    ASSERT_GT(level, 0);
    ASSERT_LT(level, 511);
    // A non-zero phase is required first, so that the reset at key-on can be seen.
    ASSERT_NE(s.phase, 0u);
    key(&c, 0, 1);
    EXPECT_EQ(s.eg_state, OPL2_EG_ATTACK);
    // Key-on during release keeps the current env and zeroes the phase.
    EXPECT_EQ(s.env, level);
    EXPECT_EQ(s.phase, 0u);
    render_mono(&c, 1);
    render_mono(&c, 1);
    EXPECT_LE(s.env, level);  // attacking from where it stood, never from 511
}

TEST(Opl2Envelope, ReleaseEndsOff)
{
    opl2_chip c;
    opl2_init(&c, 44100);
    // rr 12 with egt set: the tone holds at sustain until key-off, then releases within the 22050
    // frames.
    sine_voice(&c, 0, 15, 4, 0, 12, 1, 0x200, 4);
    key(&c, 0, 1);
    render_mono(&c, 1000);
    key(&c, 0, 0);
    render_mono(&c, 22050);
    EXPECT_EQ(c.channel[0].slot[1].eg_state, OPL2_EG_OFF);
    // A finished release ends at env 511 in the off state, and later renders are exactly zero.
    EXPECT_EQ(c.channel[0].slot[1].env, 511);
    EXPECT_EQ(peak_of(render_mono(&c, 100)), 0.0f);
}

TEST(Opl2Phase, SilentChannelFreezesButRhythmPhasesRun)
{
    opl2_chip c;
    opl2_init(&c, 44100);
    sine_voice(&c, 0, 15, 4, 0, 15, 0, 0x200, 4);
    // A voice that was never keyed keeps phase 0 however long it runs.
    render_mono(&c, 1000);
    EXPECT_EQ(c.channel[0].slot[1].phase, 0u);  // never keyed
    key(&c, 0, 1);
    render_mono(&c, 100);
    key(&c, 0, 0);
    // rr 15 on both slots brings each to off within 4000 frames.
    render_mono(&c, 4000);
    ASSERT_EQ(c.channel[0].slot[0].eg_state, OPL2_EG_OFF);
    ASSERT_EQ(c.channel[0].slot[1].eg_state, OPL2_EG_OFF);
    // The carrier phase and the modulator feedback history are saved so a further render can show
    // that neither moves once both slots are off.
    const uint32_t frozen = c.channel[0].slot[1].phase;
    const int fb = c.channel[0].slot[0].fb_hist[0];
    render_mono(&c, 1000);
    EXPECT_EQ(c.channel[0].slot[1].phase, frozen);
    EXPECT_EQ(c.channel[0].slot[0].fb_hist[0], fb);

    // Rhythm mode, nothing keyed: the four percussion phases move anyway,
    // the bass drum (ordinary pair) does not.
    opl2_init(&c, 44100);
    // Channels 6 to 8 get fnum 0x180 at block 2 with the key bit clear; channel 7 and 8 slots get
    // mult 1; BDh 0x20 turns rhythm on with no drum keyed.
    write_all(&c, {{0xA6, 0x80}, {0xB6, 0x09}, {0xA7, 0x80}, {0xB7, 0x09}, {0xA8, 0x80}, {0xB8, 0x09},
                   {0x31, 0x01}, {0x34, 0x01}, {0x32, 0x01}, {0x35, 0x01}, {0xBD, 0x20}});
    render_mono(&c, 100);
    // Channel 6 stays at phase 0 like a melodic pair, while both slots of channels 7 and 8
    // advance.
    EXPECT_EQ(c.channel[6].slot[1].phase, 0u);
    EXPECT_NE(c.channel[7].slot[0].phase, 0u);
    EXPECT_NE(c.channel[7].slot[1].phase, 0u);
    EXPECT_NE(c.channel[8].slot[0].phase, 0u);
    EXPECT_NE(c.channel[8].slot[1].phase, 0u);
}

TEST(Opl2Phase, PitchFollowsFnumBlockAndMultiplier)
{
    struct {
        int fnum, block, mult;
    } cases[] = {{577, 4, 1}, {0x200, 3, 2}, {0x2AE, 5, 0}, {0x16B, 4, 15}};
    for (auto& t : cases) {
        opl2_chip c;
        opl2_init(&c, 44100);
        // Instant attack, no decay and egt set give a steady full-level sine.
        sine_voice(&c, 0, 15, 0, 0, 0, 1, t.fnum, t.block);
        // Overwrites the carrier multiplier while keeping egt set.
        opl2_write_reg(&c, 0x23, (uint8_t)(0x20 | t.mult));
        key(&c, 0, 1);
        const std::vector<float> out = render_mono(&c, 44100);
        // Sign changes over one second counted and halved give cycles per second.
        int crossings = 0;
        for (size_t i = 1; i < out.size(); i++)
            if ((out[i - 1] < 0) != (out[i] < 0)) crossings++;
        static const double mult_x[16] = {0.5, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 10, 12, 12, 15, 15};
        // Expected pitch is fnum × 2^block × multiplier × chip rate / 2^20; multiplier code 0
        // gives 0.5, and codes 11, 13 and 15 repeat 10, 12 and 15. Example: fnum 577 at block 4
        // with mult 1 is 577 × 16 = 9232 units per 2^20 clocks.
        const double hz = t.fnum * std::ldexp(1.0, t.block) * mult_x[t.mult] * OPL2_CHIP_RATE_HZ / 1048576.0;
        // Tolerance is 1.5 Hz plus 0.2%, enough for counting whole crossings.
        EXPECT_NEAR(crossings / 2.0, hz, 1.5 + hz * 0.002) << t.fnum << " " << t.block << " " << t.mult;
    }
}

TEST(Opl2Mix, LevelsOfOneChannelRhythmAndNoClipping)
{
    opl2_chip c;
    opl2_init(&c, 44100);
    sine_voice(&c, 0, 15, 0, 0, 0, 1, 0x200, 4);
    key(&c, 0, 1);
    const float one = peak_of(render_mono(&c, 4410));
    EXPECT_GT(one, 0.245f);
    // A full-level slot peaks at 4084, and the mix divides by 16384, so one channel cannot exceed
    // about 0.249.
    EXPECT_LE(one, 4084.0f / 16384.0f + 1e-6f);

    // Bass drum: carrier of channel 6, doubled.
    opl2_init(&c, 44100);
    sine_voice(&c, 6, 15, 0, 0, 0, 1, 0x200, 4);
    // BDh 0x30 sets rhythm (0x20) and the bass drum key (0x10); channel 6 is keyed only through
    // rhythm.
    opl2_write_reg(&c, 0xBD, 0x30);
    const float bd = peak_of(render_mono(&c, 4410));
    EXPECT_GT(bd, 0.49f);
    EXPECT_LE(bd, 2 * 4084.0f / 16384.0f + 1e-6f);

    // Five loud channels in phase go past full scale; nothing clips.
    opl2_init(&c, 44100);
    for (int ch = 0; ch < 5; ch++) sine_voice(&c, ch, 15, 0, 0, 0, 1, 0x200, 4);
    for (int ch = 0; ch < 5; ch++) key(&c, ch, 1);
    // Five in-phase channels reach about 5 × 0.249; the float output is not clamped to 1.0.
    EXPECT_GT(peak_of(render_mono(&c, 4410)), 1.2f);
}

TEST(Opl2Mix, StereoPlacementAndMonoEquality)
{
    opl2_chip c;
    opl2_init(&c, 44100);
    sine_voice(&c, 1, 15, 0, 0, 0, 1, 0x200, 4);  // channel 1 sits at -0.35
    key(&c, 1, 1);
    std::vector<float> l(4410), r(4410);
    opl2_generate_float(&c, l.data(), r.data(), 4410, 1, 0, 0);
    float pl = peak_of(l), pr = peak_of(r);
    // With the sin/cos pan law the right-to-left peak ratio is tan((p + 1)π/4); for p = −0.35 that
    // is tan(0.51) ≈ 0.56.
    EXPECT_NEAR(pr / pl, std::tan((-0.35 + 1) * M_PI / 4), 0.002);
    // The same chip rendered with stereo off must give identical left and right.
    opl2_generate_float(&c, l.data(), r.data(), 4410, 0, 0, 0);
    for (size_t i = 2; i < l.size(); i++) ASSERT_EQ(l[i], r[i]) << i;  // past the stereo sample still held
}

TEST(Opl2Mix, MuteKeepsChannelZeroAndEnvelopesContinue)
{
    // Three chips built identically so each path can be compared with the others clock for clock.
    opl2_chip both, only0, ref;
    two_voices(&both, true);
    two_voices(&only0, false);
    two_voices(&ref, true);
    // Muted with keep_ch0: exactly channel 0 alone.
    std::vector<float> a = render_mono(&both, 3000, 1, 1);
    std::vector<float> b = render_mono(&only0, 3000);
    EXPECT_EQ(a, b);
    EXPECT_GT(peak_of(a), 0.1f);
    // Muted without keep: silence, yet every generator moves on exactly as
    // the unmuted reference; after one chip clock the outputs agree again.
    render_mono(&ref, 3000);
    std::vector<float> s = render_mono(&both, 3000, 1, 0);
    EXPECT_EQ(peak_of(s), 0.0f);
    render_mono(&ref, 3000);
    EXPECT_EQ(memcmp(both.channel, ref.channel, sizeof both.channel), 0);
    EXPECT_EQ(both.noise, ref.noise);
    std::vector<float> x = render_mono(&both, 2000);
    std::vector<float> y = render_mono(&ref, 2000);
    // The first two frames may differ because of samples the resampler still holds; everything
    // after must match exactly.
    for (size_t i = 2; i < x.size(); i++) ASSERT_EQ(x[i], y[i]) << i;
    EXPECT_GT(peak_of(y), 0.0f);
}

TEST(Opl2Mix, MusicFadeScalesEveryChannelButTheKeptOne)
{
    // Channel 0 and channel 1 sounding, in melodic and in rhythm mode
    // (where the drums are music too); stereo and mono.
    auto setup = [](opl2_chip* c, int rhythm) {
        two_voices(c, true);
        if (rhythm) {
            sine_voice(c, 7, 15, 0, 0, 4, 1, 0x200, 4);
            // BDh 0x3F turns rhythm on and keys all five drums, so drum output joins the music
            // being faded.
            opl2_write_reg(c, 0xBD, 0x3F);
        }
    };
    for (int rhythm : {0, 1})
        for (int stereo : {0, 1})
            for (int keep : {0, 1}) {
                SCOPED_TRACE(testing::Message() << "rhythm " << rhythm << " stereo " << stereo << " keep " << keep);
                opl2_chip full, muted, half;
                setup(&full, rhythm);
                setup(&muted, rhythm);
                setup(&half, rhythm);
                std::vector<float> fr, mr, hr;
                // The first argument of opl2_music_fade_fixed acts as a mute flag: 0 leaves the
                // music at full level and 1 silences it.
                opl2_music_fade f_full = opl2_music_fade_fixed(0, keep);
                opl2_music_fade f_muted = opl2_music_fade_fixed(1, keep);
                // Fields are level, target, step and keep; level equals target, so the fade holds
                // at 0.5.
                opl2_music_fade f_half = {0.5f, 0.5f, 0.01f, keep};
                const std::vector<float> fl = render_faded(&full, 3000, stereo, &f_full, &fr);
                const std::vector<float> ml = render_faded(&muted, 3000, stereo, &f_muted, &mr);
                const std::vector<float> hl = render_faded(&half, 3000, stereo, &f_half, &hr);
                // Half level: the kept part in full, the music at half.
                for (int i = 0; i < 3000; i++) {
                    // The kept part appears in both full and muted renders, so half level must be
                    // muted plus half the difference, within float rounding.
                    ASSERT_NEAR(hl[i], ml[i] + 0.5f * (fl[i] - ml[i]), 2e-6f) << i;
                    ASSERT_NEAR(hr[i], mr[i] + 0.5f * (fr[i] - mr[i]), 2e-6f) << i;
                }
                EXPECT_GT(peak_of(fl), 0.1f);
                if (keep) {
                    EXPECT_GT(peak_of(ml), 0.05f);
                } else {
                    EXPECT_EQ(peak_of(ml), 0.0f);
                }
                // Whatever is mixed, the chip runs the same (only the last
                // outputs it keeps differ).
                for (const opl2_chip* other : {&muted, &half}) {
                    EXPECT_EQ(memcmp(full.channel, other->channel, sizeof full.channel), 0);
                    EXPECT_EQ(full.noise, other->noise);
                    EXPECT_EQ(full.eg_counter, other->eg_counter);
                    EXPECT_EQ(full.trem_pos, other->trem_pos);
                    EXPECT_EQ(full.vib_counter, other->vib_counter);
                }
            }
}

TEST(Opl2Mix, MusicFadeStepsEveryClockAndEndsExactlyAtItsTarget)
{
    auto setup = [](opl2_chip* c) {
        opl2_init(c, 44100);
        sine_voice(c, 1, 15, 0, 0, 5, 1, 0x200, 4);  // a steady tone
        key(c, 1, 1);
    };
    opl2_chip plain, faded, silent;
    setup(&plain);
    setup(&faded);
    setup(&silent);
    opl2_music_fade f_plain = opl2_music_fade_fixed(0, 1);
    opl2_music_fade f_silent = opl2_music_fade_fixed(1, 1);
    // All three chips render 3000 clocks at full level so they start the fade legs in the same
    // state, past the attack.
    render_faded(&plain, 3000, 0, &f_plain, nullptr);  // past the attack
    render_faded(&faded, 3000, 0, &f_plain, nullptr);
    render_faded(&silent, 3000, 0, &f_plain, nullptr);
    struct {
        float from, to;
        int ends_silent;  // then exactly the muted render, else exactly the plain one
    } legs[] = {{1.0f, 0.0f, 1}, {0.0f, 1.0f, 0}};
    for (auto& leg : legs) {
        SCOPED_TRACE(testing::Message() << leg.from << " to " << leg.to);
        // A step of 1/1000 per clock covers the whole range in exactly 1000 clocks.
        opl2_music_fade fade = {leg.from, leg.to, 1.0f / 1000.0f, 1};
        const std::vector<float> p = render_faded(&plain, 1500, 0, &f_plain, nullptr);
        const std::vector<float> q = render_faded(&silent, 1500, 0, &f_silent, nullptr);
        const std::vector<float> y = render_faded(&faded, 1500, 0, &fade, nullptr);
        // The level must land exactly on the target, not on an accumulated near value.
        EXPECT_EQ(fade.level, leg.to);
        EXPECT_GT(peak_of(p), 0.2f);
        int largest = 0;
        for (int i = 0; i < 1500; i++) {
            // The gain at clock i already includes i + 1 steps: from 1 to 0, clock 0 uses 0.999
            // and clock 999 uses 0.
            const float t = std::min(1.0f, (float)(i + 1) / 1000.0f);
            const float g = leg.from + (leg.to - leg.from) * t;
            ASSERT_NEAR(y[i], g * p[i], 1e-4f) << i;
            if (i >= 1000) {
                // From clock 1000 on, the output must be bit-exact with the muted or the plain
                // render, so the fade leaves no residue.
                ASSERT_EQ(y[i], leg.ends_silent ? q[i] : p[i]) << i;
            }
            // Steps between neighbouring samples are measured in 16-bit units to compare with the
            // tone's own steepest step.
            if (i > 0) largest = std::max(largest, (int)(32768.0f * std::fabs(y[i] - y[i - 1])));
        }
        // No step larger than the tone's own.
        int own = 0;
        for (int i = 1; i < 1500; i++) own = std::max(own, (int)(32768.0f * std::fabs(p[i] - p[i - 1])));
        // The fade may add at most 2 units to the largest step, so it causes no click.
        EXPECT_LE(largest, own + 2);
    }
    // A fade without a step, or a level out of range, goes straight to
    // its target.
    for (opl2_music_fade f : {opl2_music_fade{1.0f, 0.0f, 0.0f, 0}, opl2_music_fade{NAN, 0.0f, 0.001f, 0},
                              opl2_music_fade{7.0f, 0.0f, 0.001f, 0}}) {
        // f is a copy, and the render writes its level back through the pointer; a step of 0, a
        // NaN level or a level of 7 all jump straight to 0, and with keep 0 the output is silent.
        const std::vector<float> y = render_faded(&faded, 64, 0, &f, nullptr);
        EXPECT_EQ(f.level, 0.0f);
        EXPECT_EQ(peak_of(y), 0.0f);
    }
}

TEST(Opl2Rhythm, KeySourcesCombineAsOr)
{
    opl2_chip c;
    opl2_init(&c, 44100);
    sine_voice(&c, 7, 15, 0, 0, 4, 1, 0x200, 4);
    // 0x29 is rhythm 0x20 with snare 0x08 and hi-hat 0x01, the two drums that use channel 7's
    // slots.
    opl2_write_reg(&c, 0xBD, 0x29);  // rhythm, hi-hat and snare keyed
    key(&c, 7, 1);                   // and channel 7's own key bit
    EXPECT_EQ(c.channel[7].slot[0].key_rhythm, 1);
    EXPECT_EQ(c.channel[7].slot[1].key_rhythm, 1);
    render_mono(&c, 100);
    // Clearing BDh removes the rhythm key but not the B7h key bit, so the slots stay keyed and out
    // of release.
    opl2_write_reg(&c, 0xBD, 0x00);  // rhythm off: the normal key still holds
    EXPECT_EQ(c.channel[7].slot[0].key_rhythm, 0);
    EXPECT_NE(c.channel[7].slot[0].eg_state, OPL2_EG_RELEASE);
    EXPECT_NE(c.channel[7].slot[1].eg_state, OPL2_EG_RELEASE);
    EXPECT_GT(peak_of(render_mono(&c, 4410)), 0.2f);  // sounding as a melodic channel
    // With the last key source gone, the carrier enters release.
    key(&c, 7, 0);
    EXPECT_EQ(c.channel[7].slot[1].eg_state, OPL2_EG_RELEASE);
}

TEST(Opl2Rhythm, NoiseRegisterSequence)
{
    opl2_chip c;
    opl2_init(&c, 44100);
    // Reference: 23-bit register, feedback of bits 0 and 14 into bit 22.
    uint32_t n = 1;
    // One frame is rendered before the loop so the register has moved from its seed.
    render_mono(&c, 1);
    for (int i = 0; i < 1000; i++) {
        render_mono(&c, 1);
        // The reference is stepped until it matches the chip after each frame; i also advances
        // here, so the inner catch-up and the outer loop share the 2000 limit.
        while (n != c.noise && i < 2000) {
            n = (n >> 1) | (((n ^ (n >> 14)) & 1) << 22);
            i++;
        }
    }
    EXPECT_EQ(n, c.noise);
    // The register keeps 23 bits; nothing is set above bit 22.
    EXPECT_EQ(c.noise >> 23, 0u);
    // Clocks counted independently: every chip clock steps the register once.
    opl2_init(&c, 44100);
    render_mono(&c, 500);
    uint32_t m = 1;
    // eg_counter counts the clocks rendered, so stepping the reference that many times from seed 1
    // must give exactly the chip's register.
    for (uint32_t i = 0; i < c.eg_counter; i++) m = (m >> 1) | (((m ^ (m >> 14)) & 1) << 22);
    EXPECT_EQ(m, c.noise);
}

TEST(Opl2Output, GenerateIsTheMonoMixDuplicated)
{
    opl2_chip a, b;
    for (opl2_chip* c : {&a, &b}) {
        opl2_init(c, 44100);
        sine_voice(c, 1, 15, 0, 0, 0, 1, 0x1C0, 4);
        sine_voice(c, 4, 15, 0, 0, 0, 1, 0x280, 5);
        key(c, 1, 1);
        key(c, 4, 1);
    }
    std::vector<int16_t> out(2 * 1000);
    opl2_generate(&a, out.data(), 1000);
    std::vector<float> l(1000), r(1000);
    opl2_generate_float(&b, l.data(), r.data(), 1000, 0, 0, 0);
    for (int i = 0; i < 1000; i++) {
        ASSERT_EQ(out[2 * i], out[2 * i + 1]);
        // opl2_generate writes interleaved pairs of the mono mix: float × 32767 truncated toward
        // zero (0.5 → 16383), the same on both sides.
        ASSERT_EQ(out[2 * i], (int16_t)(int)std::trunc(l[i] * 32767.0f)) << i;
    }
}

// A fixed register stream: four notes of two voices (FM with feedback, and
// an additive one with vibrato and tremolo), then four more with the rhythm
// section.  The rendered samples are
// summed into a checksum and plotted as waveform and frequency content.
static void golden_render(std::vector<int16_t>* out)
{
    opl2_chip c;
    opl2_init(&c, 44100);
    // 0x01 ← 0x20 enables waveform selection; BDh 0xC0 sets both depths with rhythm off.
    write_all(&c, {{0x01, 0x20}, {0xBD, 0xC0}});
    // Channel 0: FM piano-like.
    write_all(&c, {{0x20, 0x01}, {0x40, 0x10}, {0x60, 0xF2}, {0x80, 0x74}, {0x23, 0x01}, {0x43, 0x00},
                   {0x63, 0xF3}, {0x83, 0x55}, {0xC0, 0x0A}, {0xE0, 0x01}});
    // Channel 1: additive organ with vibrato and tremolo.
    write_all(&c, {{0x21, 0xE2}, {0x41, 0x08}, {0x61, 0xC1}, {0x81, 0x14}, {0x24, 0xE1}, {0x44, 0x04},
                   {0x64, 0xC1}, {0x84, 0x14}, {0xC1, 0x01}, {0xE4, 0x02}});
    // Rhythm voices.
    for (int r = 0x30; r <= 0x35; r++) write_all(&c, {{r, 0x01}, {r + 0x20, 0x0C}, {r + 0x40, 0xF7}, {r + 0x60, 0x37}});
    // Channels 6 to 8 get their pitches with the key bit clear; in rhythm mode they are keyed only
    // from BDh.
    write_all(&c, {{0xA6, 0x60}, {0xB6, 0x08}, {0xA7, 0x50}, {0xB7, 0x09}, {0xA8, 0x80}, {0xB8, 0x05}});
    static const int melody[8] = {0x157, 0x181, 0x1B0, 0x1CA, 0x202, 0x241, 0x287, 0x2AE};
    // 44100 stereo frames; 8 steps of 5512 frames fill 44096, so the last four frames stay 0.
    out->assign(2 * 44100, 0);
    for (int step = 0; step < 8; step++) {
        // Channel 0 plays the melody upward at block 4 and channel 1 downward at block 3, both
        // keyed. From step 4 on, BDh keeps rhythm on and keys bass drum with hi-hat (0x11) on odd
        // steps or snare with cymbal (0x0A) on even steps.
        write_all(&c, {{0xA0, melody[step] & 0xFF}, {0xB0, 0x20 | 0x10 | (melody[step] >> 8)},
                       {0xA1, melody[7 - step] & 0xFF}, {0xB1, 0x20 | 0x0C | (melody[7 - step] >> 8)},
                       {0xBD, step < 4 ? 0xC0 : 0xE0 | (step & 1 ? 0x11 : 0x0A)}});
        // 4000 keyed frames of each 5512-frame step, then 1512 frames after key-off.
        opl2_generate(&c, out->data() + step * 2 * 5512, 4000);
        // Clears the key bits and the drum keys, keeping the rhythm bit, so each note releases.
        write_all(&c, {{0xB0, 0x10 | (melody[step] >> 8)}, {0xB1, 0x0C | (melody[7 - step] >> 8)}, {0xBD, step < 4 ? 0xC0 : 0xE0}});
        opl2_generate(&c, out->data() + step * 2 * 5512 + 2 * 4000, 1512);
    }
}

static void plot_render(const std::vector<int16_t>& s, const char* path)
{
    const int W = 1024, H = 480;
    test_image img;
    img.init(W, H, 16, 16, 24);
    // Top half: the whole second, min/max per column.
    const int frames = (int)s.size() / 2;
    for (int x = 0; x < W; x++) {
        int lo = 32767, hi = -32768;
        // Column x covers frames x × frames / W up to the next column's start, about 43 frames at
        // 44100.
        for (int i = x * frames / W; i < (x + 1) * frames / W; i++) {
            lo = std::min<int>(lo, s[2 * i]);
            hi = std::max<int>(hi, s[2 * i]);
        }
        // Row 120 is the zero line, and full scale maps to ±110 rows.
        img.vline(x, 120 - hi * 110 / 32768, 120 - lo * 110 / 32768, 90, 200, 255);
        img.put(x, 120, 60, 60, 80);
    }
    // Bottom half: magnitude by frequency (dB, 0..5.5 kHz) of 4096 frames of the
    // first note (melodic voices only).
    const int N = 4096, K = 512;
    std::vector<double> mag(K);
    for (int k = 0; k < K; k++) {
        double re = 0, im = 0;
        for (int n = 0; n < N; n++) {
            // Hann window, which reduces leakage between the bins of nearby partials.
            const double w = 0.5 - 0.5 * std::cos(2 * M_PI * n / N);
            const double a = 2 * M_PI * k * n / N;
            re += w * s[2 * n] * std::cos(a);
            im -= w * s[2 * n] * std::sin(a);
        }
        // The Hann window halves the amplitude, and one side holds half again, so a full-scale
        // sine gives N × 32768 / 4, which maps to 0 dB; 1e-9 keeps log10 away from zero.
        mag[k] = 20 * std::log10(std::sqrt(re * re + im * im) / (N * 32768.0 / 4) + 1e-9);
    }
    for (int x = 0; x < W; x++) {
        // There are half as many bins as columns, so each bin spans two columns; the max keeps at
        // least one bin per column.
        const int k0 = x * K / W, k1 = std::max(k0 + 1, (x + 1) * K / W);
        double m = -200;
        for (int k = k0; k < k1; k++) m = std::max(m, mag[k]);
        // 0 dB lands on row 250 and every dB moves 2.2 rows down; the clamp keeps the bar inside
        // the lower half.
        const int y = 250 + (int)(-m * 2.2);
        img.vline(x, std::min(H - 1, std::max(250, y)), H - 1, 255, 170, 60);
    }
    test_write_png(path, img);
}

TEST(Opl2Golden, RenderChecksumAndPlot)
{
    std::vector<int16_t> s;
    golden_render(&s);
    // Low byte before high byte, so the hash does not depend on the host's byte order.
    uint64_t h = 1469598103934665603ull;  // FNV-1a over the little-endian samples
    int peak = 0;
    for (int16_t v : s) {
        h = (h ^ (uint8_t)v) * 1099511628211ull;
        h = (h ^ (uint8_t)((uint16_t)v >> 8)) * 1099511628211ull;
        peak = std::max(peak, std::abs((int)v));
    }
    plot_render(s, "opl2_golden.png");
    EXPECT_GT(peak, 4000);
    // Any change in a rendered sample changes this 64-bit value.
    EXPECT_EQ(h, 0x5fe797072424efcbull) << std::hex << "checksum " << h;
}
