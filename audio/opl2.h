// YM3812 (OPL2) FM synthesizer model.
//
// One opl2_chip record holds the whole state of one chip and contains no
// pointers: save states copy it raw, so its layout (little-endian) is a file
// format and every offset is pinned below.  The model runs at the chip's own
// rate of 49715.9 Hz and resamples linearly to the output rate.
#pragma once

#include <cstddef>
#include <cstdint>

enum : uint32_t {
    OPL2_CHIP_IMAGE_SIZE = 1112u,
};

enum opl2_eg_state : uint8_t {
    OPL2_EG_OFF = 0,
    OPL2_EG_ATTACK = 1,
    OPL2_EG_DECAY = 2,
    OPL2_EG_SUSTAIN = 3,
    OPL2_EG_RELEASE = 4,
};

#define OPL2_CHIP_RATE_HZ 49715.90277777778

struct opl2_slot {
    uint32_t phase;  // 19-bit accumulator; the operator phase is phase >> 9
    uint8_t reserved0[3];
    uint8_t mult;  // 20h+ bits 0..3
    uint8_t tl;    // 40h+ bits 0..5
    uint8_t ksl;   // 40h+ bits 6..7
    uint8_t ksr;   // 20h+ bit 4
    uint8_t ar;    // 60h+ bits 4..7
    uint8_t dr;    // 60h+ bits 0..3
    uint8_t sl;    // 80h+ bits 4..7
    uint8_t rr;    // 80h+ bits 0..3
    uint8_t egt;   // 20h+ bit 5
    uint8_t am;    // 20h+ bit 7
    uint8_t vib;   // 20h+ bit 6
    uint8_t wave;  // E0h+ bits 0..1
    uint8_t key_normal;
    uint8_t key_rhythm;
    uint8_t eg_state;  // opl2_eg_state
    uint8_t reserved1[2];
    int32_t env;        // 0..511 attenuation, 511 silent (1/32 octave units)
    int32_t ksl_atten;  // key-scale attenuation, same units
    int32_t fb_hist[2];  // last and previous output (modulator only)
};

struct opl2_channel {
    opl2_slot slot[2];  // 0 modulator, 1 carrier
    uint16_t fnum;      // 10 bits
    uint8_t block;      // 0..7
    uint8_t feedback;   // 0..7
    uint8_t connection; // 0 FM, 1 additive
    uint8_t key_on;     // last key bit written to Bxh
    uint8_t reserved[2];
};

struct opl2_chip {
    opl2_channel channel[9];
    uint8_t regs[256];
    uint8_t wave_enable;
    uint8_t rhythm;  // BDh bits 0..5
    uint8_t note_sel;
    uint8_t am_depth;
    uint8_t vib_depth;
    uint8_t reserved0[3];
    uint32_t out_rate;
    uint32_t eg_counter;
    uint32_t trem_pos;
    uint32_t vib_counter;
    uint32_t noise;
    uint8_t reserved1[4];
    double resample_pos;
    float prev_l, prev_r;
    float cur_l, cur_r;
    uint64_t write_count;
};

static_assert(sizeof(opl2_slot) == 40);
static_assert(offsetof(opl2_slot, phase) == 0);
static_assert(offsetof(opl2_slot, mult) == 7);
static_assert(offsetof(opl2_slot, tl) == 8);
static_assert(offsetof(opl2_slot, ksl) == 9);
static_assert(offsetof(opl2_slot, ksr) == 10);
static_assert(offsetof(opl2_slot, ar) == 11);
static_assert(offsetof(opl2_slot, dr) == 12);
static_assert(offsetof(opl2_slot, sl) == 13);
static_assert(offsetof(opl2_slot, rr) == 14);
static_assert(offsetof(opl2_slot, egt) == 15);
static_assert(offsetof(opl2_slot, am) == 16);
static_assert(offsetof(opl2_slot, vib) == 17);
static_assert(offsetof(opl2_slot, wave) == 18);
static_assert(offsetof(opl2_slot, key_normal) == 19);
static_assert(offsetof(opl2_slot, key_rhythm) == 20);
static_assert(offsetof(opl2_slot, eg_state) == 21);
static_assert(offsetof(opl2_slot, env) == 24);
static_assert(offsetof(opl2_slot, ksl_atten) == 28);
static_assert(offsetof(opl2_slot, fb_hist) == 32);

static_assert(sizeof(opl2_channel) == 88);
static_assert(offsetof(opl2_channel, slot) == 0);
static_assert(offsetof(opl2_channel, fnum) == 80);
static_assert(offsetof(opl2_channel, block) == 82);
static_assert(offsetof(opl2_channel, feedback) == 83);
static_assert(offsetof(opl2_channel, connection) == 84);
static_assert(offsetof(opl2_channel, key_on) == 85);

static_assert(sizeof(opl2_chip) == OPL2_CHIP_IMAGE_SIZE);
static_assert(offsetof(opl2_chip, channel) == 0);
static_assert(offsetof(opl2_chip, regs) == 792);
static_assert(offsetof(opl2_chip, wave_enable) == 1048);
static_assert(offsetof(opl2_chip, rhythm) == 1049);
static_assert(offsetof(opl2_chip, note_sel) == 1050);
static_assert(offsetof(opl2_chip, am_depth) == 1051);
static_assert(offsetof(opl2_chip, vib_depth) == 1052);
static_assert(offsetof(opl2_chip, out_rate) == 1056);
static_assert(offsetof(opl2_chip, eg_counter) == 1060);
static_assert(offsetof(opl2_chip, trem_pos) == 1064);
static_assert(offsetof(opl2_chip, vib_counter) == 1068);
static_assert(offsetof(opl2_chip, noise) == 1072);
static_assert(offsetof(opl2_chip, resample_pos) == 1080);
static_assert(offsetof(opl2_chip, prev_l) == 1088);
static_assert(offsetof(opl2_chip, prev_r) == 1092);
static_assert(offsetof(opl2_chip, cur_l) == 1096);
static_assert(offsetof(opl2_chip, cur_r) == 1100);
static_assert(offsetof(opl2_chip, write_count) == 1104);

// Zeroes the chip, all slots off at level 511; out_rate 0 means 44100.
void opl2_init(opl2_chip* chip, uint32_t out_rate);
void opl2_write_reg(opl2_chip* chip, uint8_t reg, uint8_t value);
// Brings every field of a chip image read from a file into its valid range
// (a damaged or hand-made image must never index outside the tables).
void opl2_sanitize(opl2_chip* chip);
// Renders `frames` output samples.  stereo: per-channel placement;
// mute_music: drop every channel from the mix (they still advance);
// keep_ch0: with mute_music, keep melodic channel 0.
void opl2_generate_float(opl2_chip* chip, float* left, float* right, int frames, int stereo, int mute_music,
                         int keep_ch0);
// Runs `clocks` chip clocks and stores each clock's mix (before any
// resampling); prev and cur follow the last two, resample_pos is untouched.
void opl2_render_clocks(opl2_chip* chip, float* left, float* right, int clocks, int stereo, int mute_music,
                        int keep_ch0);

// How loud the music channels are mixed: every channel, or every one but
// melodic channel 0 with keep_ch0 (channel 0 then stays at full level).
// `level` moves toward `target` by `step` each chip clock.  The channels
// run on whatever the level: only the mix changes.  A level of 1 mixes
// exactly as unmuted, 0 exactly as mute_music.  Kept by the caller, apart
// from the chip image.
struct opl2_music_fade {
    float level;   // 0..1
    float target;  // 0..1
    float step;    // per chip clock, > 0
    int keep_ch0;
};
// A level that stays: every channel (mute_music 0), or muted.
opl2_music_fade opl2_music_fade_fixed(int mute_music, int keep_ch0);
// opl2_render_clocks with the music channels at the fade's level.
void opl2_render_clocks_faded(opl2_chip* chip, float* left, float* right, int clocks, int stereo,
                              opl2_music_fade* fade);
// Interleaved 16-bit stereo of the plain mono mix.
void opl2_generate(opl2_chip* chip, int16_t* out, int frames);

// One operator evaluation: 10-bit phase, total attenuation, waveform 0..3.
int opl2_calc_op(uint32_t phase10, int32_t att, int wave);

// Shared tables, exposed read-only for tests.
const uint16_t* opl2_logsin_table(void);  // 256 entries
const uint16_t* opl2_exp_table(void);     // 256 entries
