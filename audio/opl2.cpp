// YM3812 (OPL2) FM synthesizer model: register decoding, envelope and phase
// generators, operator output through log-sine/exponent tables, the rhythm
// section with its noise generator, and the stereo mix.
#include "audio/opl2.h"

#include <cmath>
#include <cstring>

// ---- shared tables ------------------------------------------------------------------

// Operator output goes through one signed table indexed by a waveform entry
// plus 8 times the attenuation.  The exponent stage gives 0 for every input
// from 3072 on ((2 * 1018 + 2048) >> 12 is 0), so an attenuation is capped at
// 384 (8 * 384 = 3072) without changing any output; the table holds the
// positive half (log-sine 0..2137 plus 0..3072), then a span of zeros that the
// silenced parts of waveforms 1 and 3 land in, then the negative half.
enum : uint32_t {
    OPL2_LOGSIN_MAX = 2137,                           // g_logsin_tab[0], the largest entry
    OPL2_EXP_SILENT = 3072,                           // first exponent input whose output is 0
    OPL2_ATT_CAP = OPL2_EXP_SILENT / 8,               // attenuation from which every output is 0
    OPL2_OP_ZERO = OPL2_EXP_SILENT,                   // waveform entry of a silenced part
    OPL2_OP_NEG = OPL2_OP_ZERO + OPL2_EXP_SILENT + 1,  // start of the negative half
    OPL2_OP_SPAN = OPL2_LOGSIN_MAX + OPL2_EXP_SILENT + 1,
    OPL2_OP_TABLE = OPL2_OP_NEG + OPL2_OP_SPAN,
};

static struct {
    int built = 0;
    uint16_t logsin[256] = {};  // -log2(sin((k + 0.5) pi / 512)) * 256, rounded
    uint16_t exp[256] = {};     // (2^((255 - k) / 256) - 1) * 1024, rounded
    // Per waveform and 10-bit phase: the log-sine value of the mirrored
    // quarter-wave index, plus OPL2_OP_NEG for a negative half; OPL2_OP_ZERO
    // for the parts a waveform silences.
    uint16_t wave[4][1024] = {};
    // Operator output by waveform entry + 8 * attenuation (capped): for
    // e = entry (less OPL2_OP_NEG in the negative half) + 8 * att,
    // (2 * exp[e & FFh] + 2048) >> (e >> 8) below OPL2_EXP_SILENT, 0 above;
    // negated in the negative half.
    int16_t op_out[OPL2_OP_TABLE] = {};
    float mel_gain_l[9] = {}, mel_gain_r[9] = {};  // cos/sin((pan + 1) pi/4) of g_mel_pan
    float rhy_gain_l[5] = {}, rhy_gain_r[5] = {};  // same for g_rhy_pan (bd, sd, hh, tom, cym)
} g_tables;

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
            g_tables.wave[w][p] = zero ? (uint16_t)OPL2_OP_ZERO
                                        : (uint16_t)(g_tables.logsin[i] + (negative ? (uint32_t)OPL2_OP_NEG : 0u));
        }
    }
    for (uint32_t e = 0; e < OPL2_OP_SPAN; e++) {
        const int16_t v = e < OPL2_EXP_SILENT ? (int16_t)((2 * g_tables.exp[e & 0xFF] + 2048) >> (e >> 8)) : 0;
        g_tables.op_out[e] = v;
        g_tables.op_out[OPL2_OP_NEG + e] = (int16_t)-v;
    }
    for (uint32_t e = OPL2_OP_SPAN; e < OPL2_OP_NEG; e++) g_tables.op_out[e] = 0;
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

const uint16_t* opl2_logsin_table(void)
{
    opl2_build_tables();
    return g_tables.logsin;
}

const uint16_t* opl2_exp_table(void)
{
    opl2_build_tables();
    return g_tables.exp;
}

// ---- key scaling, rates, keys ----------------------------------------------------------

static void slot_update_ksl(opl2_slot* s, const opl2_channel* ch)
{
    if (s->ksl == 0) {
        s->ksl_atten = 0;
        return;
    }
    const int v = g_ksl_rom[ch->fnum >> 6] - (7 - ch->block) * 8;
    s->ksl_atten = v > 0 ? (v * 4) >> g_ksl_shift[s->ksl] : 0;
}

static inline int opl2_rate_offset(const opl2_chip* chip, const opl2_channel* ch, const opl2_slot* s)
{
    const int bit = chip->note_sel ? (ch->fnum >> 8) & 1 : (ch->fnum >> 9) & 1;
    const int k = (ch->block * 2) | bit;
    return s->ksr ? k : k >> 2;
}

static inline uint8_t opl2_state_after_peak(const opl2_slot* s)
{
    return s->egt ? (uint8_t)OPL2_EG_SUSTAIN : (uint8_t)OPL2_EG_RELEASE;
}

static void slot_update_key(opl2_chip* chip, opl2_channel* ch, opl2_slot* s, int rhythm_source, int value)
{
    const int held_before = s->key_normal || s->key_rhythm;
    if (rhythm_source)
        s->key_rhythm = (uint8_t)(value ? 1 : 0);
    else
        s->key_normal = (uint8_t)(value ? 1 : 0);
    const int held_after = s->key_normal || s->key_rhythm;
    if (!held_before && held_after) {
        s->phase = 0;
        if (s->ar == 0) {
            s->eg_state = OPL2_EG_ATTACK;
            return;
        }
        int r = 4 * s->ar + opl2_rate_offset(chip, ch, s);
        if (r > 63) r = 63;
        if ((r >> 2) == 15) {
            s->env = 0;
            s->eg_state = s->sl != 0 ? (uint8_t)OPL2_EG_DECAY : opl2_state_after_peak(s);
        } else {
            s->eg_state = OPL2_EG_ATTACK;
        }
    } else if (held_before && !held_after) {
        if (s->eg_state != OPL2_EG_OFF) s->eg_state = OPL2_EG_RELEASE;
    }
}

// ---- register writes -------------------------------------------------------------------

static opl2_slot* opl2_slot_for(opl2_chip* chip, uint8_t reg, opl2_channel** ch_out)
{
    const int off = reg & 0x1F;
    const int ch = g_slot_to_ch[off];
    if (ch < 0) return nullptr;
    *ch_out = &chip->channel[ch];
    return &chip->channel[ch].slot[g_slot_to_op[off]];
}

static void opl2_write_rhythm(opl2_chip* chip, uint8_t value)
{
    chip->am_depth = (value >> 7) & 1;
    chip->vib_depth = (value >> 6) & 1;
    chip->rhythm = value & 0x3F;
    const int on = (value & 0x20) != 0;
    opl2_channel* c6 = &chip->channel[6];
    opl2_channel* c7 = &chip->channel[7];
    opl2_channel* c8 = &chip->channel[8];
    slot_update_key(chip, c6, &c6->slot[0], 1, on && (value & 0x10));
    slot_update_key(chip, c6, &c6->slot[1], 1, on && (value & 0x10));
    slot_update_key(chip, c7, &c7->slot[0], 1, on && (value & 0x01));
    slot_update_key(chip, c7, &c7->slot[1], 1, on && (value & 0x08));
    slot_update_key(chip, c8, &c8->slot[0], 1, on && (value & 0x04));
    slot_update_key(chip, c8, &c8->slot[1], 1, on && (value & 0x02));
}

void opl2_write_reg(opl2_chip* chip, uint8_t reg, uint8_t value)
{
    chip->regs[reg] = value;
    chip->write_count++;
    opl2_channel* ch = nullptr;
    opl2_slot* s = nullptr;
    switch (reg & 0xE0) {
    case 0x00:
        if (reg == 0x01) chip->wave_enable = (value >> 5) & 1;
        if (reg == 0x08) chip->note_sel = (value >> 6) & 1;
        return;
    case 0x20:
        if (!(s = opl2_slot_for(chip, reg, &ch))) return;
        s->am = (value >> 7) & 1;
        s->vib = (value >> 6) & 1;
        s->egt = (value >> 5) & 1;
        s->ksr = (value >> 4) & 1;
        s->mult = value & 0x0F;
        return;
    case 0x40:
        if (!(s = opl2_slot_for(chip, reg, &ch))) return;
        s->ksl = (value >> 6) & 3;
        s->tl = value & 0x3F;
        slot_update_ksl(s, ch);
        return;
    case 0x60:
        if (!(s = opl2_slot_for(chip, reg, &ch))) return;
        s->ar = value >> 4;
        s->dr = value & 0x0F;
        return;
    case 0x80:
        if (!(s = opl2_slot_for(chip, reg, &ch))) return;
        s->sl = value >> 4;
        s->rr = value & 0x0F;
        return;
    case 0xE0:
        if (!(s = opl2_slot_for(chip, reg, &ch))) return;
        s->wave = value & 3;
        return;
    default:
        break;
    }
    if (reg >= 0xA0 && reg <= 0xA8) {
        ch = &chip->channel[reg - 0xA0];
        ch->fnum = (uint16_t)((ch->fnum & 0x300) | value);
        slot_update_ksl(&ch->slot[0], ch);
        slot_update_ksl(&ch->slot[1], ch);
    } else if (reg >= 0xB0 && reg <= 0xB8) {
        ch = &chip->channel[reg - 0xB0];
        ch->fnum = (uint16_t)((ch->fnum & 0xFF) | ((value & 3) << 8));
        ch->block = (value >> 2) & 7;
        const uint8_t key = (value >> 5) & 1;
        if (key != ch->key_on) {
            ch->key_on = key;
            slot_update_key(chip, ch, &ch->slot[0], 0, key);
            slot_update_key(chip, ch, &ch->slot[1], 0, key);
        }
        slot_update_ksl(&ch->slot[0], ch);
        slot_update_ksl(&ch->slot[1], ch);
    } else if (reg == 0xBD) {
        opl2_write_rhythm(chip, value);
    } else if (reg >= 0xC0 && reg <= 0xC8) {
        ch = &chip->channel[reg - 0xC0];
        ch->connection = value & 1;
        ch->feedback = (value >> 1) & 7;
    }
}

void opl2_init(opl2_chip* chip, uint32_t out_rate)
{
    opl2_build_tables();
    memset(chip, 0, sizeof *chip);
    chip->noise = 1;
    chip->out_rate = out_rate ? out_rate : 44100;
    for (int c = 0; c < 9; c++)
        for (int o = 0; o < 2; o++) chip->channel[c].slot[o].env = 511;
}

void opl2_sanitize(opl2_chip* chip)
{
    opl2_build_tables();
    for (int c = 0; c < 9; c++) {
        opl2_channel* ch = &chip->channel[c];
        ch->fnum &= 0x3FF;
        ch->block &= 7;
        ch->feedback &= 7;
        ch->connection &= 1;
        ch->key_on &= 1;
        for (int o = 0; o < 2; o++) {
            opl2_slot* s = &ch->slot[o];
            s->phase &= 0x7FFFFu;
            s->mult &= 15;
            s->tl &= 63;
            s->ksl &= 3;
            s->ksr &= 1;
            s->ar &= 15;
            s->dr &= 15;
            s->sl &= 15;
            s->rr &= 15;
            s->egt &= 1;
            s->am &= 1;
            s->vib &= 1;
            s->wave &= 3;
            s->key_normal &= 1;
            s->key_rhythm &= 1;
            if (s->eg_state > OPL2_EG_RELEASE) s->eg_state = OPL2_EG_OFF;
            if (s->env < 0 || s->env > 511) s->env = 511;
            for (int h = 0; h < 2; h++)
                if (s->fb_hist[h] < -4084 || s->fb_hist[h] > 4084) s->fb_hist[h] = 0;
            slot_update_ksl(s, ch);
        }
    }
    chip->wave_enable &= 1;
    chip->rhythm &= 0x3F;
    chip->note_sel &= 1;
    chip->am_depth &= 1;
    chip->vib_depth &= 1;
    if (chip->out_rate == 0) chip->out_rate = 44100;
    chip->trem_pos %= 13440u;
    chip->noise &= 0x7FFFFFu;
    if (!(chip->resample_pos >= 0.0 && chip->resample_pos < 64.0)) chip->resample_pos = 0.0;
    float* samples[4] = {&chip->prev_l, &chip->prev_r, &chip->cur_l, &chip->cur_r};
    for (float* f : samples)
        if (!(*f >= -16.0f && *f <= 16.0f)) *f = 0.0f;
}

// ---- envelope generator -----------------------------------------------------------------

// Increment rows beyond the four tables: rate 0 never moves, and the top
// rate (15) steps by 8 on every clock.
static const uint8_t g_eg_inc_none[8] = {0, 0, 0, 0, 0, 0, 0, 0};
static const uint8_t g_eg_inc_15[8] = {8, 8, 8, 8, 8, 8, 8, 8};

// An envelope rate decoded once for a run of clocks: the increment on
// envelope clock c is 0 when c & mask is not 0, else row[(c >> shift) & 7].
// Effective rate r = min(4 rate + k, 63): below 48 the clock is divided by
// 2^(12 - r/4) (mask and shift); 48..59 use the 12/13/14 rows on every
// clock; 60..63 step by 8.
struct opl2_eg_rate {
    uint32_t mask;
    uint32_t shift;
    const uint8_t* row;
};

static inline opl2_eg_rate opl2_eg_rate_decode(int rate, int k)
{
    opl2_eg_rate d = {0u, 0u, g_eg_inc_none};
    if (rate == 0) return d;
    int r = 4 * rate + k;
    if (r > 63) r = 63;
    const int hi = r >> 2;
    const int lo = r & 3;
    if (r < 48) {
        d.shift = (uint32_t)(12 - hi);
        d.mask = (1u << d.shift) - 1u;
        d.row = g_eg_inc_1_11[lo];
    } else if (hi == 12) {
        d.row = g_eg_inc_12[lo];
    } else if (hi == 13) {
        d.row = g_eg_inc_13[lo];
    } else if (hi == 14) {
        d.row = g_eg_inc_14[lo];
    } else {
        d.row = g_eg_inc_15;
    }
    return d;
}

static inline int opl2_eg_inc(const opl2_eg_rate* d, uint32_t counter)
{
    return (counter & d->mask) ? 0 : d->row[(counter >> d->shift) & 7];
}

// ---- runs of clocks ---------------------------------------------------------------------
//
// The chip is rendered in runs of up to 64 clocks.  Within a run no register
// is written, the tremolo level is constant (it changes every 64 clocks) and
// so is the vibrato step (every 1024 clocks): everything a slot derives from
// its registers is decoded once per run.  A run first steps every envelope
// through all its clocks (slots share no envelope state), then runs the
// operators; the two channels of a pair are interleaved there, because a
// modulator with feedback waits on its own previous output and the other
// channel's work fills that wait.  The mix adds each channel's outputs to
// each clock's sum in the channel order of a single clock, so the result is
// the same, sample for sample, as stepping all channels clock by clock.

enum { OPL2_RUN_MAX = 64 };

// What every slot shares during one run.
struct opl2_run_ctx {
    uint32_t eg_counter;  // envelope clock of the run's first clock
    int clocks;           // 1..OPL2_RUN_MAX
    int tremolo;          // tremolo attenuation of the run
    int vib_step;         // g_vib_wave entry of the run
    int vib_shift;        // 1 with deep vibrato, else 2
    int wave_mask;        // 3 when waveform select is enabled, else 0
    int note_sel;
    uint8_t noise[OPL2_RUN_MAX];  // noise bit of each clock
};

// Phase increment of a slot for the run: ((fnum + vibrato) << block) * 2mult / 4.
static inline uint32_t opl2_phase_inc(const opl2_run_ctx* rc, const opl2_channel* ch, const opl2_slot* s)
{
    const int32_t fnum = ch->fnum;
    uint32_t f = (uint32_t)fnum;
    if (s->vib) {
        int32_t d = rc->vib_step * (fnum >> 7);
        d = d < 0 ? -((-d) >> rc->vib_shift) : d >> rc->vib_shift;
        const int32_t fv = fnum + d;
        f = fv < 0 ? 0u : (uint32_t)fv;
    }
    return ((f << ch->block) * g_mult_2x[s->mult]) >> 2;
}

static inline const uint16_t* opl2_wave_row(const opl2_run_ctx* rc, const opl2_slot* s)
{
    return g_tables.wave[s->wave & rc->wave_mask];
}

// 8 times a total attenuation, capped at OPL2_ATT_CAP: the operator table input.
static inline int16_t opl2_att8(int32_t att)
{
    if (att < 0) att = 0;
    if (att > (int32_t)OPL2_ATT_CAP) att = OPL2_ATT_CAP;
    return (int16_t)(att * 8);
}

// One slot's envelope as a run sees it: the level and state it advances
// (written back at the end of the run) and what its registers fix.
struct opl2_env_run {
    int32_t env;
    int32_t att_base;  // 4 tl + ksl_atten, plus the tremolo when am is set
    int32_t sustain;   // sustain level: sl * 16, 496 for sl 15
    uint8_t state;
    uint8_t after_attack;  // decay, or what follows the sustain level when sl is 0
    uint8_t after_decay;   // sustain (egt set) or release
    opl2_eg_rate rate[3];  // attack, decay, release
};

static inline void opl2_env_run_begin(const opl2_run_ctx* rc, const opl2_channel* ch, const opl2_slot* s,
                                      opl2_env_run* r)
{
    r->env = s->env;
    r->att_base = 4 * s->tl + s->ksl_atten + (s->am ? rc->tremolo : 0);
    r->sustain = s->sl == 15 ? 496 : s->sl * 16;
    r->state = s->eg_state;
    r->after_decay = opl2_state_after_peak(s);
    r->after_attack = s->sl != 0 ? (uint8_t)OPL2_EG_DECAY : r->after_decay;
    const int bit = rc->note_sel ? (ch->fnum >> 8) & 1 : (ch->fnum >> 9) & 1;
    const int k = (ch->block * 2) | bit;
    const int k_eff = s->ksr ? k : k >> 2;
    r->rate[0] = opl2_eg_rate_decode(s->ar, k_eff);
    r->rate[1] = opl2_eg_rate_decode(s->dr, k_eff);
    r->rate[2] = opl2_eg_rate_decode(s->rr, k_eff);
}

// Envelope step of one clock; returns the total attenuation before the cap.
static inline int32_t opl2_env_step(opl2_env_run* r, uint32_t counter)
{
    switch (r->state) {
    case OPL2_EG_ATTACK: {
        const int inc = opl2_eg_inc(&r->rate[0], counter);
        if (inc) {
            r->env -= ((inc * r->env) >> 3) + 1;
            if (r->env <= 0) {
                r->env = 0;
                r->state = r->after_attack;
            }
        }
        break;
    }
    case OPL2_EG_DECAY:
        if (r->env < r->sustain) r->env += opl2_eg_inc(&r->rate[1], counter);
        if (r->env >= r->sustain) {
            r->env = r->sustain;
            r->state = r->after_decay;
        }
        break;
    case OPL2_EG_SUSTAIN:
        r->env = r->sustain;
        break;
    case OPL2_EG_RELEASE: {
        // Only a step can end the release: a slot released at level 511 with
        // rate 0 stays in release (and keeps its channel running).
        const int inc = opl2_eg_inc(&r->rate[2], counter);
        if (inc) {
            r->env += inc;
            if (r->env > 510) {
                r->env = 511;
                r->state = OPL2_EG_OFF;
            }
        }
        break;
    }
    default:
        r->env = 511;
        break;
    }
    return r->env + r->att_base;
}

// The rate that can move the level in the slot's current state, or none.
static inline const opl2_eg_rate* opl2_env_rate(const opl2_env_run* r)
{
    switch (r->state) {
    case OPL2_EG_ATTACK: return &r->rate[0];
    case OPL2_EG_DECAY: return &r->rate[1];
    case OPL2_EG_RELEASE: return &r->rate[2];
    default: return nullptr;
    }
}

// Steps a slot's envelope through the run: att8[i] gets the operator table
// input of clock i.  Returns the first clock from which the slot is off (the
// run's length when it is not off at its end).  A level that cannot move in
// the run (a held sustain, a slot off, an attack or release at rate 0) is
// filled in at once, and so are the clocks between two steps of a slow rate
// (those whose envelope clock has a low bit of the rate's divider set: the
// increment is 0 there, so level and state stay as they are).
static int opl2_env_pass(const opl2_run_ctx* rc, const opl2_channel* ch, opl2_slot* s, int16_t* att8)
{
    const int n = rc->clocks;
    opl2_env_run r;
    opl2_env_run_begin(rc, ch, s, &r);
    const int held = r.state == OPL2_EG_SUSTAIN || r.state == OPL2_EG_OFF ||
                     (r.state == OPL2_EG_ATTACK && r.rate[0].row == g_eg_inc_none) ||
                     (r.state == OPL2_EG_RELEASE && r.rate[2].row == g_eg_inc_none);
    int off_from = n;
    if (held) {
        if (r.state == OPL2_EG_SUSTAIN) r.env = r.sustain;
        if (r.state == OPL2_EG_OFF) {
            r.env = 511;
            off_from = 0;
        }
        const int16_t a = opl2_att8(r.env + r.att_base);
        for (int i = 0; i < n; i++) att8[i] = a;
    } else {
        int i = 0;
        while (i < n) {
            const uint32_t counter = rc->eg_counter + (uint32_t)i;
            const opl2_eg_rate* rate = opl2_env_rate(&r);
            // A decay at or past its sustain level ends on this clock whatever
            // the increment; otherwise nothing moves until the divider's low
            // bits come round to 0.
            if (rate && (counter & rate->mask) && !(r.state == OPL2_EG_DECAY && r.env >= r.sustain)) {
                int quiet = (int)(rate->mask + 1u - (counter & rate->mask));
                if (quiet > n - i) quiet = n - i;
                const int16_t a = opl2_att8(r.env + r.att_base);
                for (int j = 0; j < quiet; j++) att8[i + j] = a;
                i += quiet;
                continue;
            }
            att8[i] = opl2_att8(opl2_env_step(&r, counter));
            i++;
            if (r.state == OPL2_EG_OFF) {
                // Off stays off (level 511) for the rest of the run.
                off_from = i;
                const int16_t a = opl2_att8(511 + r.att_base);
                for (; i < n; i++) att8[i] = a;
            }
        }
    }
    s->env = r.env;
    s->eg_state = r.state;
    return off_from;
}

// Operator output, -4084..4084, from a waveform row, a 10-bit phase and the
// capped attenuation times 8.
static inline int opl2_op(const uint16_t* wave, uint32_t phase10, int32_t att8)
{
    return g_tables.op_out[wave[phase10] + att8];
}

int opl2_calc_op(uint32_t phase10, int32_t att, int wave)
{
    opl2_build_tables();
    return opl2_op(g_tables.wave[wave & 3], phase10 & 0x3FF, opl2_att8(att));
}

// The operator work of one two-operator channel over a run: slot 0 with its
// feedback, slot 1 modulated by slot 0 (connection 0) or beside it
// (connection 1).  out[i] gets the channel output, or for the bass drum
// slot 1's output doubled.
struct opl2_lane {
    uint32_t phase0, inc0, phase1, inc1;
    int32_t fb0, fb1;   // last and previous slot 0 output
    int32_t fb_round;   // 2^fb_shift - 1: rounds the feedback toward zero
    int fb_shift;       // 10 - feedback
    int fb_on;
    int fm;             // connection 0
    int bass_drum;
    const uint16_t* wave0;
    const uint16_t* wave1;
    const int16_t* att0;
    const int16_t* att1;
    int32_t* out;
};

static inline void opl2_lane_begin(const opl2_run_ctx* rc, opl2_channel* ch, const int16_t* att0,
                                   const int16_t* att1, int32_t* out, int bass_drum, opl2_lane* l)
{
    const opl2_slot* m = &ch->slot[0];
    const opl2_slot* c = &ch->slot[1];
    l->phase0 = m->phase;
    l->inc0 = opl2_phase_inc(rc, ch, m);
    l->phase1 = c->phase;
    l->inc1 = opl2_phase_inc(rc, ch, c);
    l->fb0 = m->fb_hist[0];
    l->fb1 = m->fb_hist[1];
    l->fb_on = ch->feedback != 0;
    l->fb_shift = l->fb_on ? 10 - ch->feedback : 0;
    l->fb_round = (1 << l->fb_shift) - 1;
    l->fm = ch->connection == 0;
    l->bass_drum = bass_drum;
    l->wave0 = opl2_wave_row(rc, m);
    l->wave1 = opl2_wave_row(rc, c);
    l->att0 = att0;
    l->att1 = att1;
    l->out = out;
}

static inline void opl2_lane_end(const opl2_lane* l, opl2_channel* ch)
{
    ch->slot[0].phase = l->phase0;
    ch->slot[1].phase = l->phase1;
    ch->slot[0].fb_hist[0] = l->fb0;
    ch->slot[0].fb_hist[1] = l->fb1;
}

__attribute__((always_inline)) static inline void opl2_lane_clock(opl2_lane* l, int i)
{
    int32_t mod0 = 0;
    if (l->fb_on) {
        // (fb0 + fb1) / 2^(10 - feedback), rounded toward zero, without a divide.
        const int32_t sum = l->fb0 + l->fb1;
        mod0 = (sum + ((sum >> 31) & l->fb_round)) >> l->fb_shift;
    }
    l->phase0 = (l->phase0 + l->inc0) & 0x7FFFFu;
    const int o0 = opl2_op(l->wave0, ((l->phase0 >> 9) + (uint32_t)mod0) & 0x3FFu, l->att0[i]);
    l->fb1 = l->fb0;
    l->fb0 = o0;
    l->phase1 = (l->phase1 + l->inc1) & 0x7FFFFu;
    const int o1 = opl2_op(l->wave1, ((l->phase1 >> 9) + (uint32_t)(l->fm ? o0 / 2 : 0)) & 0x3FFu, l->att1[i]);
    l->out[i] = l->bass_drum ? 2 * o1 : (l->fm ? o1 : o0 + o1);
}

static void opl2_lane_run(opl2_lane* lane, int from, int to)
{
    opl2_lane a = *lane;
    for (int i = from; i < to; i++) opl2_lane_clock(&a, i);
    *lane = a;
}

static void opl2_lane_run2(opl2_lane* lane_a, opl2_lane* lane_b, int to)
{
    opl2_lane a = *lane_a, b = *lane_b;
    for (int i = 0; i < to; i++) {
        opl2_lane_clock(&a, i);
        opl2_lane_clock(&b, i);
    }
    *lane_a = a;
    *lane_b = b;
}

// Hi-hat and snare (channel 7), tom-tom and cymbal (channel 8): always run.
// Their phases step first; hi-hat and cymbal phases and the noise bit then
// make the hi-hat, snare and cymbal phases.  Outputs are doubled.
static void opl2_run_percussion(const opl2_run_ctx* rc, opl2_chip* chip, int32_t* hh_out, int32_t* sd_out,
                                int32_t* tom_out, int32_t* cym_out)
{
    opl2_channel* c7 = &chip->channel[7];
    opl2_channel* c8 = &chip->channel[8];
    opl2_slot* hh = &c7->slot[0];
    opl2_slot* sd = &c7->slot[1];
    opl2_slot* tom = &c8->slot[0];
    opl2_slot* cym = &c8->slot[1];
    int16_t hh_att[OPL2_RUN_MAX], sd_att[OPL2_RUN_MAX], tom_att[OPL2_RUN_MAX], cym_att[OPL2_RUN_MAX];
    opl2_env_pass(rc, c7, hh, hh_att);
    opl2_env_pass(rc, c7, sd, sd_att);
    opl2_env_pass(rc, c8, tom, tom_att);
    opl2_env_pass(rc, c8, cym, cym_att);
    const uint32_t hh_inc = opl2_phase_inc(rc, c7, hh), sd_inc = opl2_phase_inc(rc, c7, sd);
    const uint32_t tom_inc = opl2_phase_inc(rc, c8, tom), cym_inc = opl2_phase_inc(rc, c8, cym);
    const uint16_t *hh_wave = opl2_wave_row(rc, hh), *sd_wave = opl2_wave_row(rc, sd);
    const uint16_t *tom_wave = opl2_wave_row(rc, tom), *cym_wave = opl2_wave_row(rc, cym);
    uint32_t hp = hh->phase, sp = sd->phase, tp = tom->phase, cp = cym->phase;
    for (int i = 0; i < rc->clocks; i++) {
        hp = (hp + hh_inc) & 0x7FFFFu;
        sp = (sp + sd_inc) & 0x7FFFFu;
        tp = (tp + tom_inc) & 0x7FFFFu;
        cp = (cp + cym_inc) & 0x7FFFFu;
        const uint32_t r = (((hp >> 11) ^ (hp >> 16)) | ((hp >> 12) ^ (cp >> 14)) | ((cp >> 12) ^ (cp >> 14))) & 1;
        const uint32_t b = rc->noise[i];
        const uint32_t hh_phase = r ? (b ? 720 : 564) : (b ? 52 : 208);
        const uint32_t sd_phase = (((hp >> 17) & 1) << 9) | ((((hp >> 17) ^ b) & 1) << 8);
        const uint32_t cym_phase = r ? 0x300 : 0x100;
        hh_out[i] = 2 * opl2_op(hh_wave, hh_phase, hh_att[i]);
        sd_out[i] = 2 * opl2_op(sd_wave, sd_phase, sd_att[i]);
        tom_out[i] = 2 * opl2_op(tom_wave, (tp >> 9) & 0x3FF, tom_att[i]);
        cym_out[i] = 2 * opl2_op(cym_wave, cym_phase, cym_att[i]);
    }
    hh->phase = hp;
    sd->phase = sp;
    tom->phase = tp;
    cym->phase = cp;
}

// Adds `n` outputs of one channel or instrument to the run's mix.
static inline void opl2_mix_add(float* L, float* R, int32_t* mono, const int32_t* out, int n, int stereo, float gl,
                                float gr)
{
    if (stereo) {
        for (int i = 0; i < n; i++) {
            L[i] += (float)out[i] * gl;
            R[i] += (float)out[i] * gr;
        }
    } else {
        for (int i = 0; i < n; i++) mono[i] += out[i];  // integer sums stay exact in float
    }
}

// The music level of `n` clocks, each one step nearer the target; the fade
// keeps where it ends.
static void opl2_fade_gains(opl2_music_fade* fade, float* gain, int n)
{
    float level = fade->level;
    const float target = fade->target > 0.0f ? (fade->target < 1.0f ? fade->target : 1.0f) : 0.0f;
    const float step = fade->step > 0.0f ? fade->step : 1.0f;  // no step: straight to the target
    if (!(level >= 0.0f && level <= 1.0f)) level = target;
    for (int i = 0; i < n; i++) {
        if (level < target)
            level = level + step < target ? level + step : target;
        else if (level > target)
            level = level - step > target ? level - step : target;
        gain[i] = level;
    }
    fade->level = level;
}

opl2_music_fade opl2_music_fade_fixed(int mute_music, int keep_ch0)
{
    const float level = mute_music ? 0.0f : 1.0f;
    return opl2_music_fade{level, level, 1.0f, keep_ch0};
}

// One run of at most `clocks` clocks, cut short where the tremolo or vibrato
// steps: advances the counters, the tremolo, vibrato and noise generators and
// every channel, and leaves each clock's mix in mix_l/mix_r.  Returns the
// number of clocks run.
static int opl2_run(opl2_chip* chip, int clocks, int stereo, opl2_music_fade* fade, float* mix_l, float* mix_r)
{
    opl2_run_ctx rc;
    // Tremolo position of the first clock: a triangle 0..104..0 over 13440
    // clocks, level constant over each 64-clock group.
    uint32_t t0 = chip->trem_pos + 1;
    if (t0 > 13439) t0 = 0;
    const uint32_t v0 = chip->vib_counter + 1;
    int n = clocks;
    if (n > OPL2_RUN_MAX) n = OPL2_RUN_MAX;
    if (n > (int)(64 - (t0 & 63))) n = (int)(64 - (t0 & 63));
    if (n > (int)(1024 - (v0 & 1023))) n = (int)(1024 - (v0 & 1023));
    const int level = t0 > 6719 ? 209 - (int)(t0 >> 6) : (int)(t0 >> 6);
    rc.eg_counter = chip->eg_counter + 1;
    rc.clocks = n;
    rc.tremolo = chip->am_depth ? level >> 2 : level >> 4;
    rc.vib_step = g_vib_wave[(v0 >> 10) & 7];
    rc.vib_shift = chip->vib_depth ? 1 : 2;
    rc.wave_mask = chip->wave_enable ? 3 : 0;
    rc.note_sel = chip->note_sel;
    uint32_t noise = chip->noise;
    for (int i = 0; i < n; i++) {
        rc.noise[i] = (uint8_t)(noise & 1);
        noise = (noise >> 1) | (((noise ^ (noise >> 14)) & 1) << 22);
    }
    chip->noise = noise;
    chip->eg_counter += (uint32_t)n;
    chip->vib_counter += (uint32_t)n;
    chip->trem_pos = t0 + (uint32_t)n - 1;

    // Two-operator channels: melodic 0..8, or 0..5 and the bass drum (6).
    const int rhythm_on = (chip->rhythm & 0x20) != 0;
    const int pairs = rhythm_on ? 7 : 9;
    int16_t att[9][2][OPL2_RUN_MAX];
    int32_t out[9][OPL2_RUN_MAX];
    int live[9];
    opl2_lane lanes[9];
    int running[9], count = 0;
    for (int j = 0; j < pairs; j++) {
        opl2_channel* ch = &chip->channel[j];
        live[j] = 0;
        // A channel whose two slots are both off is skipped: phases,
        // envelopes and feedback stay frozen.
        if (ch->slot[0].eg_state == OPL2_EG_OFF && ch->slot[1].eg_state == OPL2_EG_OFF) continue;
        const int off0 = opl2_env_pass(&rc, ch, &ch->slot[0], att[j][0]);
        const int off1 = opl2_env_pass(&rc, ch, &ch->slot[1], att[j][1]);
        live[j] = off0 > off1 ? off0 : off1;  // both off from here on: skipped for the rest of the run
        opl2_lane_begin(&rc, ch, att[j][0], att[j][1], out[j], rhythm_on && j == 6, &lanes[j]);
        running[count++] = j;
    }
    for (int p = 0; p < count; p += 2) {
        const int ja = running[p];
        if (p + 1 == count) {
            opl2_lane_run(&lanes[ja], 0, live[ja]);
            continue;
        }
        const int jb = running[p + 1];
        const int both = live[ja] < live[jb] ? live[ja] : live[jb];
        opl2_lane_run2(&lanes[ja], &lanes[jb], both);
        opl2_lane_run(&lanes[ja], both, live[ja]);
        opl2_lane_run(&lanes[jb], both, live[jb]);
    }
    for (int p = 0; p < count; p++) opl2_lane_end(&lanes[running[p]], &chip->channel[running[p]]);

    // The music channels go into the mix (level 1), are left out (level 0),
    // or, while the level moves, are summed apart and scaled clock by clock.
    enum { MIX_FULL, MIX_SILENT, MIX_SCALED };
    const float from = fade->level, to = fade->target;
    const int mode = from == to && from >= 1.0f ? MIX_FULL : from == to && from <= 0.0f ? MIX_SILENT : MIX_SCALED;
    float L[OPL2_RUN_MAX], R[OPL2_RUN_MAX];
    int32_t mono[OPL2_RUN_MAX];
    float ML[OPL2_RUN_MAX], MR[OPL2_RUN_MAX], gain[OPL2_RUN_MAX];
    int32_t mmono[OPL2_RUN_MAX];
    for (int i = 0; i < n; i++) {
        L[i] = 0.0f;
        R[i] = 0.0f;
        mono[i] = 0;
    }
    if (mode == MIX_SCALED) {
        opl2_fade_gains(fade, gain, n);
        for (int i = 0; i < n; i++) {
            ML[i] = 0.0f;
            MR[i] = 0.0f;
            mmono[i] = 0;
        }
    }
    float* music_l = mode == MIX_SCALED ? ML : L;
    float* music_r = mode == MIX_SCALED ? MR : R;
    int32_t* music_mono = mode == MIX_SCALED ? mmono : mono;
    for (int j = 0; j < (rhythm_on ? 6 : 9); j++) {
        const float gl = g_tables.mel_gain_l[j], gr = g_tables.mel_gain_r[j];
        if (j == 0 && fade->keep_ch0)
            opl2_mix_add(L, R, mono, out[j], live[j], stereo, gl, gr);
        else if (mode != MIX_SILENT)
            opl2_mix_add(music_l, music_r, music_mono, out[j], live[j], stereo, gl, gr);
    }
    if (rhythm_on) {
        int32_t hh[OPL2_RUN_MAX], sd[OPL2_RUN_MAX], tom[OPL2_RUN_MAX], cym[OPL2_RUN_MAX];
        opl2_run_percussion(&rc, chip, hh, sd, tom, cym);
        if (mode != MIX_SILENT) {
            const float* gl = g_tables.rhy_gain_l;
            const float* gr = g_tables.rhy_gain_r;
            opl2_mix_add(music_l, music_r, music_mono, out[6], live[6], stereo, gl[RHY_BD], gr[RHY_BD]);
            opl2_mix_add(music_l, music_r, music_mono, sd, n, stereo, gl[RHY_SD], gr[RHY_SD]);
            opl2_mix_add(music_l, music_r, music_mono, hh, n, stereo, gl[RHY_HH], gr[RHY_HH]);
            opl2_mix_add(music_l, music_r, music_mono, tom, n, stereo, gl[RHY_TOM], gr[RHY_TOM]);
            opl2_mix_add(music_l, music_r, music_mono, cym, n, stereo, gl[RHY_CYM], gr[RHY_CYM]);
        }
    }
    if (mode == MIX_SCALED) {
        if (stereo) {
            for (int i = 0; i < n; i++) {
                mix_l[i] = (L[i] + ML[i] * gain[i]) * 0.00006103515625f;
                mix_r[i] = (R[i] + MR[i] * gain[i]) * 0.00006103515625f;
            }
        } else {
            for (int i = 0; i < n; i++)
                mix_l[i] = mix_r[i] = ((float)mono[i] + (float)mmono[i] * gain[i]) * 0.00006103515625f;
        }
    } else if (stereo) {
        for (int i = 0; i < n; i++) {
            mix_l[i] = L[i] * 0.00006103515625f;
            mix_r[i] = R[i] * 0.00006103515625f;
        }
    } else {
        for (int i = 0; i < n; i++) mix_l[i] = mix_r[i] = (float)mono[i] * 0.00006103515625f;
    }
    return n;
}

// ---- output ----------------------------------------------------------------------------

enum { OPL2_BATCH_CLOCKS = 256, OPL2_BATCH_FRAMES = 256 };

// The resampler walks its position exactly as if it ran one clock whenever
// the position reaches 1; it first plans a batch of output frames (how many
// clocks each needs and its interpolation point), renders the batch's clocks
// in runs, then interpolates every frame between the two clocks it ends on.
void opl2_generate_float(opl2_chip* chip, float* left, float* right, int frames, int stereo, int mute_music,
                         int keep_ch0)
{
    if (frames < 1) return;
    opl2_music_fade fade = opl2_music_fade_fixed(mute_music, keep_ch0);
    const double step = OPL2_CHIP_RATE_HZ / (double)(chip->out_rate ? chip->out_rate : 44100);
    // mix[0] and mix[1]: the clocks before the batch (prev, cur); clock j of
    // the batch is at mix[1 + j].
    float mix_l[OPL2_BATCH_CLOCKS + 2], mix_r[OPL2_BATCH_CLOCKS + 2];
    int frame_clocks[OPL2_BATCH_FRAMES];  // clocks of the batch run before the frame
    float frame_x[OPL2_BATCH_FRAMES];     // the frame's interpolation point
    double pos = chip->resample_pos;
    int done = 0;
    while (done < frames) {
        int clocks = 0, n = 0;
        while (done + n < frames && n < OPL2_BATCH_FRAMES) {
            while (pos >= 1.0 && clocks < OPL2_BATCH_CLOCKS) {
                pos -= 1.0;
                clocks++;
            }
            if (pos >= 1.0) break;  // the batch is full before this frame's clocks are
            frame_clocks[n] = clocks;
            frame_x[n] = (float)pos;
            n++;
            pos += step;
        }
        mix_l[0] = chip->prev_l;
        mix_r[0] = chip->prev_r;
        mix_l[1] = chip->cur_l;
        mix_r[1] = chip->cur_r;
        for (int c = 0; c < clocks;) c += opl2_run(chip, clocks - c, stereo, &fade, mix_l + 2 + c, mix_r + 2 + c);
        chip->prev_l = mix_l[clocks];
        chip->prev_r = mix_r[clocks];
        chip->cur_l = mix_l[clocks + 1];
        chip->cur_r = mix_r[clocks + 1];
        for (int f = 0; f < n; f++) {
            const int c = frame_clocks[f];
            const float x = frame_x[f];
            left[done + f] = mix_l[c] + (mix_l[c + 1] - mix_l[c]) * x;
            right[done + f] = mix_r[c] + (mix_r[c + 1] - mix_r[c]) * x;
        }
        done += n;
    }
    chip->resample_pos = pos;
}

void opl2_render_clocks(opl2_chip* chip, float* left, float* right, int clocks, int stereo, int mute_music,
                        int keep_ch0)
{
    opl2_music_fade fade = opl2_music_fade_fixed(mute_music, keep_ch0);
    opl2_render_clocks_faded(chip, left, right, clocks, stereo, &fade);
}

void opl2_render_clocks_faded(opl2_chip* chip, float* left, float* right, int clocks, int stereo,
                              opl2_music_fade* fade)
{
    if (clocks < 1) return;
    for (int c = 0; c < clocks;) c += opl2_run(chip, clocks - c, stereo, fade, left + c, right + c);
    chip->prev_l = clocks >= 2 ? left[clocks - 2] : chip->cur_l;
    chip->prev_r = clocks >= 2 ? right[clocks - 2] : chip->cur_r;
    chip->cur_l = left[clocks - 1];
    chip->cur_r = right[clocks - 1];
}

static inline int16_t opl2_to_s16(float x)
{
    const float v = x * 32767.0f;
    if (v != v) return 0;
    if (v < -32768.0f) return -32768;
    if (v > 32767.0f) return 32767;
    return (int16_t)(int32_t)v;
}

void opl2_generate(opl2_chip* chip, int16_t* out, int frames)
{
    float l[256], r[256];
    while (frames > 0) {
        const int n = frames < 256 ? frames : 256;
        opl2_generate_float(chip, l, r, n, 0, 0, 0);
        for (int i = 0; i < n; i++) {
            out[2 * i] = opl2_to_s16(l[i]);
            out[2 * i + 1] = opl2_to_s16(r[i]);
        }
        out += 2 * n;
        frames -= n;
    }
}
