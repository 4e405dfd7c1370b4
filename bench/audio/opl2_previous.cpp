// The chip renderer as it stood before rendering in runs (one chip clock at a
// time, all channels per clock), kept only to be measured beside the current
// one.  Register writes go through opl2_write_reg as usual.
#include "opl2_previous.h"

#include <cmath>
#include <cstring>

// ---- shared tables ------------------------------------------------------------------

enum : uint16_t { OPL2_WAVE_ZERO = 0x1000 };

static struct {
    int built;
    uint16_t logsin[256];  // -log2(sin((k + 0.5) pi / 512)) * 256, rounded
    uint16_t exp[256];     // (2^((255 - k) / 256) - 1) * 1024, rounded
    // Per waveform and 10-bit phase: the log-sine value of the mirrored
    // quarter-wave index, bit 15 set for a negative half; OPL2_WAVE_ZERO for
    // the parts a waveform silences (large enough to exceed 3327 alone).
    uint16_t wave[4][1024];
    float mel_gain_l[9], mel_gain_r[9];  // cos/sin((pan + 1) pi/4) of g_mel_pan
    float rhy_gain_l[5], rhy_gain_r[5];  // same for g_rhy_pan (bd, sd, hh, tom, cym)
} g_tables = {};

// Twice the frequency multiplier (0.5, 1, 2 .. 15) by mult code.
static const uint8_t g_mult_2x[16] = {1, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 20, 24, 24, 30, 30};
// Key-scale base attenuation by F-number bits 6..9 (the chip's KSL ROM).
static const uint8_t g_ksl_rom[16] = {0, 32, 40, 45, 48, 51, 53, 55, 56, 58, 59, 60, 61, 62, 63, 64};
// Right shift of the key-scale attenuation by ksl code (0 is never used).
static const uint8_t g_ksl_shift[4] = {8, 1, 2, 0};
// Vibrato step shape: a triangle over eight steps of 1024 samples.
static const int8_t g_vib_wave[8] = {0, 1, 2, 1, 0, -1, -2, -1};
// Register slot offset (reg & 1Fh) to channel and operator; -1 = no slot.
static const int8_t g_slot_to_ch[32] = {0, 1, 2, 0, 1, 2, -1, -1, 3, 4, 5, 3, 4, 5, -1, -1,
                                        6, 7, 8, 6, 7, 8, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
static const int8_t g_slot_to_op[32] = {0, 0, 0, 1, 1, 1, -1, -1, 0, 0, 0, 1, 1, 1, -1, -1,
                                        0, 0, 0, 1, 1, 1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
// Envelope increments: row = low two bits of the effective rate, column =
// envelope clock & 7 (for rates 1..11 the clock is first divided down).
static const uint8_t g_eg_inc_1_11[4][8] = {
    {0, 1, 0, 1, 0, 1, 0, 1}, {0, 1, 0, 1, 1, 1, 0, 1}, {0, 1, 1, 1, 0, 1, 1, 1}, {0, 1, 1, 1, 1, 1, 1, 1}};
static const uint8_t g_eg_inc_12[4][8] = {
    {1, 1, 1, 1, 1, 1, 1, 1}, {1, 1, 1, 2, 1, 1, 1, 2}, {1, 2, 1, 2, 1, 2, 1, 2}, {1, 2, 2, 2, 1, 2, 2, 2}};
static const uint8_t g_eg_inc_13[4][8] = {
    {2, 2, 2, 2, 2, 2, 2, 2}, {2, 2, 2, 4, 2, 2, 2, 4}, {2, 4, 2, 4, 2, 4, 2, 4}, {2, 4, 4, 4, 2, 4, 4, 4}};
static const uint8_t g_eg_inc_14[4][8] = {
    {4, 4, 4, 4, 4, 4, 4, 4}, {4, 4, 4, 8, 4, 4, 4, 8}, {4, 8, 4, 8, 4, 8, 4, 8}, {4, 8, 8, 8, 4, 8, 8, 8}};
// Stereo positions, -1 left .. +1 right.
static const float g_mel_pan[9] = {0.0f, -0.35f, 0.35f, -0.22f, 0.22f, 0.0f, -0.15f, 0.15f, 0.0f};
enum { RHY_BD = 0, RHY_SD, RHY_HH, RHY_TOM, RHY_CYM };
static const float g_rhy_pan[5] = {0.0f, -0.08f, 0.32f, -0.28f, -0.35f};

static void opl2_build_tables(void)
{
    if (g_tables.built) return;
    for (int k = 0; k < 256; k++) {
        const double s = sin((k + 0.5) * 3.14159265358979323846 / 512.0);
        g_tables.logsin[k] = (uint16_t)lround(-log2(s) * 256.0);
        g_tables.exp[k] = (uint16_t)lround((pow(2.0, (255 - k) / 256.0) - 1.0) * 1024.0);
    }
    for (int w = 0; w < 4; w++) {
        for (uint32_t p = 0; p < 1024; p++) {
            int zero = 0, negative = 0;
            if (w == 0) negative = (p & 0x200) != 0;
            if (w == 1) zero = (p & 0x200) != 0;
            if (w == 3) zero = (p & 0x100) != 0;
            uint32_t i = p & 0xFF;
            if (w != 3 && (p & 0x100)) i = 255 - i;
            g_tables.wave[w][p] = zero ? (uint16_t)OPL2_WAVE_ZERO : (uint16_t)(g_tables.logsin[i] | (negative ? 0x8000 : 0));
        }
    }
    const float quarter_pi = 0.7853982f;
    for (int j = 0; j < 9; j++) {
        g_tables.mel_gain_l[j] = cosf((g_mel_pan[j] + 1.0f) * quarter_pi);
        g_tables.mel_gain_r[j] = sinf((g_mel_pan[j] + 1.0f) * quarter_pi);
    }
    for (int j = 0; j < 5; j++) {
        g_tables.rhy_gain_l[j] = cosf((g_rhy_pan[j] + 1.0f) * quarter_pi);
        g_tables.rhy_gain_r[j] = sinf((g_rhy_pan[j] + 1.0f) * quarter_pi);
    }
    g_tables.rhy_gain_l[RHY_BD] = 0.70710677f;
    g_tables.rhy_gain_r[RHY_BD] = 0.70710677f;
    g_tables.built = 1;
}


static inline uint8_t opl2_state_after_peak(const opl2_slot* s)
{
    return s->egt ? (uint8_t)OPL2_EG_SUSTAIN : (uint8_t)OPL2_EG_RELEASE;
}

// ---- envelope and phase generators ----------------------------------------------------

static inline int calc_eg_inc(uint32_t counter, int rate, int k)
{
    if (rate == 0) return 0;
    int r = 4 * rate + k;
    if (r > 63) r = 63;
    const int hi = r >> 2;
    const int lo = r & 3;
    if (r < 48) {
        const int shift = 12 - hi;
        if (counter & ((1u << shift) - 1u)) return 0;
        return g_eg_inc_1_11[lo][(counter >> shift) & 7];
    }
    switch (hi) {
    case 12: return g_eg_inc_12[lo][counter & 7];
    case 13: return g_eg_inc_13[lo][counter & 7];
    case 14: return g_eg_inc_14[lo][counter & 7];
    default: return 8;
    }
}

// What the slots share during one chip clock, and what the two slots of one
// channel share (computed once per clock and channel).
struct opl2_clock_ctx {
    uint32_t eg_counter;
    int tremolo;
    int vib_step;   // g_vib_wave entry of this clock
    int vib_shift;  // 1 with deep vibrato, else 2
    int wave_mask;  // 3 when waveform select is enabled, else 0
};

struct opl2_ch_ctx {
    uint32_t f_plain;  // fnum << block
    uint32_t f_vib;    // (fnum + vibrato offset, at least 0) << block
    int k;             // rate offset before the key-scale-rate shift
};

static inline void opl2_channel_ctx(const opl2_chip* chip, const opl2_channel* ch, const opl2_clock_ctx* clk,
                                    opl2_ch_ctx* cc)
{
    const int32_t fnum = ch->fnum;
    int32_t d = clk->vib_step * (fnum >> 7);
    d = d < 0 ? -((-d) >> clk->vib_shift) : d >> clk->vib_shift;
    int32_t f = fnum + d;
    if (f < 0) f = 0;
    cc->f_plain = (uint32_t)fnum << ch->block;
    cc->f_vib = (uint32_t)f << ch->block;
    const int bit = chip->note_sel ? (fnum >> 8) & 1 : (fnum >> 9) & 1;
    cc->k = (ch->block * 2) | bit;
}

// Advances the envelope one internal sample; returns the total attenuation.
static inline int32_t slot_step_env(const opl2_clock_ctx* clk, const opl2_ch_ctx* cc, opl2_slot* s)
{
    switch (s->eg_state) {
    case OPL2_EG_ATTACK: {
        const int inc = calc_eg_inc(clk->eg_counter, s->ar, s->ksr ? cc->k : cc->k >> 2);
        if (inc) {
            s->env -= ((inc * s->env) >> 3) + 1;
            if (s->env <= 0) {
                s->env = 0;
                s->eg_state = s->sl != 0 ? (uint8_t)OPL2_EG_DECAY : opl2_state_after_peak(s);
            }
        }
        break;
    }
    case OPL2_EG_DECAY: {
        const int32_t target = s->sl == 15 ? 496 : s->sl * 16;
        if (s->env < target) {
            const int inc = calc_eg_inc(clk->eg_counter, s->dr, s->ksr ? cc->k : cc->k >> 2);
            if (inc) s->env += inc;
        }
        if (s->env >= target) {
            s->env = target;
            s->eg_state = opl2_state_after_peak(s);
        }
        break;
    }
    case OPL2_EG_SUSTAIN:
        s->env = s->sl == 15 ? 496 : s->sl * 16;
        break;
    case OPL2_EG_RELEASE: {
        const int inc = calc_eg_inc(clk->eg_counter, s->rr, s->ksr ? cc->k : cc->k >> 2);
        if (inc) {
            s->env += inc;
            if (s->env > 510) {
                s->env = 511;
                s->eg_state = OPL2_EG_OFF;
            }
        }
        break;
    }
    default:
        s->env = 511;
        break;
    }
    int32_t att = s->env + 4 * s->tl + s->ksl_atten + (s->am ? clk->tremolo : 0);
    if (att < 0) att = 0;
    if (att > 511) att = 511;
    return att;
}

// Phase step: f = fnum (plus vibrato), phase += ((f << block) * 2mult) >> 2.
static inline void slot_step_pg(const opl2_ch_ctx* cc, opl2_slot* s)
{
    const uint32_t inc = ((s->vib ? cc->f_vib : cc->f_plain) * g_mult_2x[s->mult]) >> 2;
    s->phase = (s->phase + inc) & 0x7FFFFu;
}

// Operator output through the tables: -4084..4084, 0 below the audible floor.
static inline int opl2_op_out(uint32_t phase10, int32_t att, int wave)
{
    const uint32_t t = g_tables.wave[wave][phase10 & 0x3FF];
    const int32_t e = (int32_t)(t & 0x7FFF) + 8 * att;
    if (e > 3327) return 0;
    const int out = (2 * g_tables.exp[e & 0xFF] + 2048) >> (e >> 8);
    return (t & 0x8000) ? -out : out;
}


static inline int opl2_wave_of(const opl2_clock_ctx* clk, const opl2_slot* s)
{
    return s->wave & clk->wave_mask;
}

static inline int op_eval_mel(const opl2_clock_ctx* clk, const opl2_ch_ctx* cc, opl2_slot* s, int mod)
{
    slot_step_pg(cc, s);
    const int32_t att = slot_step_env(clk, cc, s);
    if (s->eg_state == OPL2_EG_OFF || att > 510) return 0;
    return opl2_op_out(((s->phase >> 9) + (uint32_t)mod) & 0x3FFu, att, opl2_wave_of(clk, s));
}

// Runs slot 0 with feedback history and slot 1 as the connection says.
static inline void opl2_channel_pair(const opl2_chip* chip, opl2_channel* ch, const opl2_clock_ctx* clk, int* o0_out,
                                     int* o1_out)
{
    opl2_ch_ctx cc;
    opl2_channel_ctx(chip, ch, clk, &cc);
    opl2_slot* m = &ch->slot[0];
    int mod0 = 0;
    if (ch->feedback) {
        // (sum) / 2^(10 - feedback), rounded toward zero, without a divide.
        const int32_t sum = m->fb_hist[0] + m->fb_hist[1];
        const int n = 10 - ch->feedback;
        mod0 = (sum + ((sum >> 31) & ((1 << n) - 1))) >> n;
    }
    const int o0 = op_eval_mel(clk, &cc, m, mod0);
    m->fb_hist[1] = m->fb_hist[0];
    m->fb_hist[0] = o0;
    const int o1 = op_eval_mel(clk, &cc, &ch->slot[1], ch->connection ? 0 : o0 / 2);
    *o0_out = o0;
    *o1_out = o1;
}

static inline int opl2_rhythm_op(const opl2_clock_ctx* clk, const opl2_ch_ctx* cc, opl2_slot* s, uint32_t phase10)
{
    const int32_t att = slot_step_env(clk, cc, s);
    if (s->eg_state == OPL2_EG_OFF || att > 510) return 0;
    return 2 * opl2_op_out(phase10, att, opl2_wave_of(clk, s));
}

// One chip clock: advances every generator and leaves the mix in cur_l/cur_r.
static void opl2_internal_sample(opl2_chip* chip, int stereo, int mute_music, int keep_ch0)
{
    chip->eg_counter++;
    chip->vib_counter++;
    chip->prev_l = chip->cur_l;
    chip->prev_r = chip->cur_r;

    int level;
    chip->trem_pos++;
    if (chip->trem_pos > 13439) {
        chip->trem_pos = 0;
        level = 0;
    } else if (chip->trem_pos > 6719) {
        level = 209 - (int)(chip->trem_pos >> 6);
    } else {
        level = (int)(chip->trem_pos >> 6);
    }
    opl2_clock_ctx clk;
    clk.eg_counter = chip->eg_counter;
    clk.tremolo = chip->am_depth ? level >> 2 : level >> 4;
    clk.vib_step = g_vib_wave[(chip->vib_counter >> 10) & 7];
    clk.vib_shift = chip->vib_depth ? 1 : 2;
    clk.wave_mask = chip->wave_enable ? 3 : 0;

    const uint32_t n = chip->noise;
    const uint32_t noise_bit = n & 1;
    chip->noise = (n >> 1) | (((n ^ (n >> 14)) & 1) << 22);

    const int rhythm_on = (chip->rhythm & 0x20) != 0;
    const int melodic = rhythm_on ? 6 : 9;
    float L = 0.0f, R = 0.0f;
    int32_t mono = 0;
    for (int j = 0; j < melodic; j++) {
        opl2_channel* ch = &chip->channel[j];
        if (ch->slot[0].eg_state == OPL2_EG_OFF && ch->slot[1].eg_state == OPL2_EG_OFF) continue;
        int o0, o1;
        opl2_channel_pair(chip, ch, &clk, &o0, &o1);
        const int out = ch->connection ? o0 + o1 : o1;
        if (mute_music && !(j == 0 && keep_ch0)) continue;
        if (stereo) {
            L += (float)out * g_tables.mel_gain_l[j];
            R += (float)out * g_tables.mel_gain_r[j];
        } else {
            mono += out;  // integer sums stay exact in float
        }
    }

    if (rhythm_on) {
        int inst[5] = {0, 0, 0, 0, 0};
        opl2_channel* c6 = &chip->channel[6];
        if (c6->slot[0].eg_state != OPL2_EG_OFF || c6->slot[1].eg_state != OPL2_EG_OFF) {
            int o0, o1;
            opl2_channel_pair(chip, c6, &clk, &o0, &o1);
            inst[RHY_BD] = 2 * o1;
        }
        opl2_channel* c7 = &chip->channel[7];
        opl2_channel* c8 = &chip->channel[8];
        opl2_slot* hh = &c7->slot[0];
        opl2_slot* sd = &c7->slot[1];
        opl2_slot* tom = &c8->slot[0];
        opl2_slot* cym = &c8->slot[1];
        opl2_ch_ctx cc7, cc8;
        opl2_channel_ctx(chip, c7, &clk, &cc7);
        opl2_channel_ctx(chip, c8, &clk, &cc8);
        slot_step_pg(&cc7, hh);
        slot_step_pg(&cc7, sd);
        slot_step_pg(&cc8, tom);
        slot_step_pg(&cc8, cym);
        const uint32_t h = hh->phase;
        const uint32_t y = cym->phase;
        const uint32_t r = (((h >> 11) ^ (h >> 16)) | ((h >> 12) ^ (y >> 14)) | ((y >> 12) ^ (y >> 14))) & 1;
        const uint32_t b = noise_bit;
        const uint32_t hh_phase = r ? (b ? 720 : 564) : (b ? 52 : 208);
        const uint32_t sd_phase = (((h >> 17) & 1) << 9) | ((((h >> 17) ^ b) & 1) << 8);
        const uint32_t tom_phase = (tom->phase >> 9) & 0x3FF;
        const uint32_t cym_phase = r ? 0x300 : 0x100;
        inst[RHY_HH] = opl2_rhythm_op(&clk, &cc7, hh, hh_phase);
        inst[RHY_SD] = opl2_rhythm_op(&clk, &cc7, sd, sd_phase);
        inst[RHY_TOM] = opl2_rhythm_op(&clk, &cc8, tom, tom_phase);
        inst[RHY_CYM] = opl2_rhythm_op(&clk, &cc8, cym, cym_phase);
        if (!mute_music) {
            for (int i = 0; i < 5; i++) {
                if (stereo) {
                    L += (float)inst[i] * g_tables.rhy_gain_l[i];
                    R += (float)inst[i] * g_tables.rhy_gain_r[i];
                } else {
                    mono += inst[i];
                }
            }
        }
    }
    if (!stereo) {
        L = (float)mono;
        R = (float)mono;
    }
    chip->cur_l = L * 0.00006103515625f;
    chip->cur_r = R * 0.00006103515625f;
}

// ---- output ----------------------------------------------------------------------------

void opl2_prev_generate_float(opl2_chip* chip, float* left, float* right, int frames, int stereo, int mute_music,
                              int keep_ch0)
{
    opl2_build_tables();
    if (frames < 1) return;
    const double step = OPL2_CHIP_RATE_HZ / (double)(chip->out_rate ? chip->out_rate : 44100);
    for (int i = 0; i < frames; i++) {
        while (chip->resample_pos >= 1.0) {
            opl2_internal_sample(chip, stereo, mute_music, keep_ch0);
            chip->resample_pos -= 1.0;
        }
        const float x = (float)chip->resample_pos;
        left[i] = chip->prev_l + (chip->cur_l - chip->prev_l) * x;
        right[i] = chip->prev_r + (chip->cur_r - chip->prev_r) * x;
        chip->resample_pos += step;
    }
}

