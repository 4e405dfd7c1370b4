// YM3812 (OPL2) FM synthesizer model: register decoding, envelope and phase
// generators, operator output through log-sine/exponent tables, the rhythm
// section with its noise generator, and the stereo mix.
#include "audio/opl2.h"

#include <cmath>
#include <cstring>

// ---- shared tables ------------------------------------------------------------------

enum : uint16_t {
    OPL2_WAVE_ZERO = 0x1000,  // wave table entry of a silenced part (past OPL2_EXP_SILENT alone)
    OPL2_EXP_SILENT = 3328,   // first exponent input whose output is 0
};

static struct {
    int built;
    uint16_t logsin[256];  // -log2(sin((k + 0.5) pi / 512)) * 256, rounded
    uint16_t exp[256];     // (2^((255 - k) / 256) - 1) * 1024, rounded
    // Per waveform and 10-bit phase: the log-sine value of the mirrored
    // quarter-wave index, bit 15 set for a negative half; OPL2_WAVE_ZERO for
    // the parts a waveform silences (large enough to exceed 3327 alone).
    uint16_t wave[4][1024];
    // Operator magnitude by exponent input e = log-sine + 8 * attenuation:
    // (2 * exp[e & FFh] + 2048) >> (e >> 8) for e below 3328, 0 at 3328 (every
    // larger e is clamped to it).
    int16_t exp_out[OPL2_EXP_SILENT + 1];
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
    for (int e = 0; e < OPL2_EXP_SILENT; e++) g_tables.exp_out[e] = (int16_t)((2 * g_tables.exp[e & 0xFF] + 2048) >> (e >> 8));
    g_tables.exp_out[OPL2_EXP_SILENT] = 0;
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
// so is the vibrato step (every 1024 clocks); everything a slot derives from
// its registers is therefore decoded once per run, and each channel is run
// through all the clocks of the run before the next one.  Channels share no
// state within a clock, and the mix adds their outputs to each clock's sum in
// the channel order of a single clock, so the result is the same, sample for
// sample, as stepping all channels clock by clock.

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

// One slot as a run sees it: the generator state it advances (written back
// at the end of the run) and what its registers fix for the run.
struct opl2_slot_run {
    uint32_t phase;
    uint32_t phase_inc;  // ((fnum + vibrato) << block) * 2mult / 4
    int32_t env;
    int32_t att_base;    // 4 tl + ksl_atten, plus the tremolo when am is set
    int32_t sustain;     // sustain level: sl * 16, 496 for sl 15
    uint8_t state;
    uint8_t after_attack;  // decay, or what follows the sustain level when sl is 0
    uint8_t after_decay;   // sustain (egt set) or release
    const uint16_t* wave;  // g_tables.wave row of the slot's waveform
    opl2_eg_rate rate[3];  // attack, decay, release
};

static inline void opl2_slot_run_begin(const opl2_run_ctx* rc, const opl2_channel* ch, const opl2_slot* s,
                                       opl2_slot_run* r)
{
    const int32_t fnum = ch->fnum;
    uint32_t f = (uint32_t)fnum;
    if (s->vib) {
        int32_t d = rc->vib_step * (fnum >> 7);
        d = d < 0 ? -((-d) >> rc->vib_shift) : d >> rc->vib_shift;
        const int32_t fv = fnum + d;
        f = fv < 0 ? 0u : (uint32_t)fv;
    }
    r->phase = s->phase;
    r->phase_inc = ((f << ch->block) * g_mult_2x[s->mult]) >> 2;
    r->env = s->env;
    r->att_base = 4 * s->tl + s->ksl_atten + (s->am ? rc->tremolo : 0);
    r->sustain = s->sl == 15 ? 496 : s->sl * 16;
    r->state = s->eg_state;
    r->after_decay = opl2_state_after_peak(s);
    r->after_attack = s->sl != 0 ? (uint8_t)OPL2_EG_DECAY : r->after_decay;
    r->wave = g_tables.wave[s->wave & rc->wave_mask];
    const int bit = rc->note_sel ? (fnum >> 8) & 1 : (fnum >> 9) & 1;
    const int k = (ch->block * 2) | bit;
    const int k_eff = s->ksr ? k : k >> 2;
    r->rate[0] = opl2_eg_rate_decode(s->ar, k_eff);
    r->rate[1] = opl2_eg_rate_decode(s->dr, k_eff);
    r->rate[2] = opl2_eg_rate_decode(s->rr, k_eff);
}

static inline void opl2_slot_run_end(const opl2_slot_run* r, opl2_slot* s)
{
    s->phase = r->phase;
    s->env = r->env;
    s->eg_state = r->state;
}

// Envelope step of one clock; returns the total attenuation, 0..511.
static inline int32_t opl2_slot_run_env(opl2_slot_run* r, uint32_t counter)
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
    int32_t att = r->env + r->att_base;
    if (att < 0) att = 0;
    if (att > 511) att = 511;
    return att;
}

// Operator output, -4084..4084.  An attenuation of 511 (a slot that is off or
// below the audible floor) always lands past the end of the exponent table.
static inline int opl2_op_out(const uint16_t* wave, uint32_t phase10, int32_t att)
{
    const uint32_t t = wave[phase10];
    uint32_t e = (t & 0x7FFFu) + 8u * (uint32_t)att;
    if (e > OPL2_EXP_SILENT) e = OPL2_EXP_SILENT;
    const int32_t out = g_tables.exp_out[e];
    const int32_t neg = -(int32_t)(t >> 15);
    return (out ^ neg) - neg;
}

int opl2_calc_op(uint32_t phase10, int32_t att, int wave)
{
    opl2_build_tables();
    if (att < 0) att = 0;
    if (att > 511) att = 511;
    return opl2_op_out(g_tables.wave[wave & 3], phase10 & 0x3FF, att);
}

static inline void opl2_slot_run_phase(opl2_slot_run* r) { r->phase = (r->phase + r->phase_inc) & 0x7FFFFu; }

// Runs a two-operator channel: slot 0 with its feedback, slot 1 modulated by
// slot 0 (connection 0) or beside it (connection 1).  out[i] gets the
// channel output, or for the bass drum slot 1's output doubled.  Returns the
// number of clocks run: a channel whose two slots are both off is skipped
// (phases, envelopes and feedback frozen), and once both are off they stay
// off for the rest of the run.
static int opl2_run_pair(const opl2_run_ctx* rc, opl2_channel* ch, int32_t* out, int bass_drum)
{
    if (ch->slot[0].eg_state == OPL2_EG_OFF && ch->slot[1].eg_state == OPL2_EG_OFF) return 0;
    opl2_slot_run m, c;
    opl2_slot_run_begin(rc, ch, &ch->slot[0], &m);
    opl2_slot_run_begin(rc, ch, &ch->slot[1], &c);
    int32_t fb0 = ch->slot[0].fb_hist[0], fb1 = ch->slot[0].fb_hist[1];
    // (fb0 + fb1) / 2^(10 - feedback) rounded toward zero, without a divide.
    const int fb_on = ch->feedback != 0;
    const int fb_shift = fb_on ? 10 - ch->feedback : 0;
    const int32_t fb_round = (1 << fb_shift) - 1;
    const int fm = ch->connection == 0;
    int i = 0;
    for (; i < rc->clocks; i++) {
        if (m.state == OPL2_EG_OFF && c.state == OPL2_EG_OFF) break;
        const uint32_t counter = rc->eg_counter + (uint32_t)i;
        int32_t mod0 = 0;
        if (fb_on) {
            const int32_t sum = fb0 + fb1;
            mod0 = (sum + ((sum >> 31) & fb_round)) >> fb_shift;
        }
        opl2_slot_run_phase(&m);
        const int32_t att0 = opl2_slot_run_env(&m, counter);
        const int o0 = opl2_op_out(m.wave, ((m.phase >> 9) + (uint32_t)mod0) & 0x3FFu, att0);
        fb1 = fb0;
        fb0 = o0;
        opl2_slot_run_phase(&c);
        const int32_t att1 = opl2_slot_run_env(&c, counter);
        const int o1 = opl2_op_out(c.wave, ((c.phase >> 9) + (uint32_t)(fm ? o0 / 2 : 0)) & 0x3FFu, att1);
        out[i] = bass_drum ? 2 * o1 : (fm ? o1 : o0 + o1);
    }
    opl2_slot_run_end(&m, &ch->slot[0]);
    opl2_slot_run_end(&c, &ch->slot[1]);
    ch->slot[0].fb_hist[0] = fb0;
    ch->slot[0].fb_hist[1] = fb1;
    return i;
}

// Hi-hat and snare (channel 7), tom-tom and cymbal (channel 8): always run.
// Their phases step first; hi-hat and cymbal phases and the noise bit then
// make the hi-hat, snare and cymbal phases.  Outputs are doubled.
static void opl2_run_percussion(const opl2_run_ctx* rc, opl2_chip* chip, int32_t* hh_out, int32_t* sd_out,
                                int32_t* tom_out, int32_t* cym_out)
{
    opl2_channel* c7 = &chip->channel[7];
    opl2_channel* c8 = &chip->channel[8];
    opl2_slot_run hh, sd, tom, cym;
    opl2_slot_run_begin(rc, c7, &c7->slot[0], &hh);
    opl2_slot_run_begin(rc, c7, &c7->slot[1], &sd);
    opl2_slot_run_begin(rc, c8, &c8->slot[0], &tom);
    opl2_slot_run_begin(rc, c8, &c8->slot[1], &cym);
    for (int i = 0; i < rc->clocks; i++) {
        const uint32_t counter = rc->eg_counter + (uint32_t)i;
        opl2_slot_run_phase(&hh);
        opl2_slot_run_phase(&sd);
        opl2_slot_run_phase(&tom);
        opl2_slot_run_phase(&cym);
        const uint32_t h = hh.phase;
        const uint32_t y = cym.phase;
        const uint32_t r = (((h >> 11) ^ (h >> 16)) | ((h >> 12) ^ (y >> 14)) | ((y >> 12) ^ (y >> 14))) & 1;
        const uint32_t b = rc->noise[i];
        const uint32_t hh_phase = r ? (b ? 720 : 564) : (b ? 52 : 208);
        const uint32_t sd_phase = (((h >> 17) & 1) << 9) | ((((h >> 17) ^ b) & 1) << 8);
        const uint32_t tom_phase = (tom.phase >> 9) & 0x3FF;
        const uint32_t cym_phase = r ? 0x300 : 0x100;
        hh_out[i] = 2 * opl2_op_out(hh.wave, hh_phase, opl2_slot_run_env(&hh, counter));
        sd_out[i] = 2 * opl2_op_out(sd.wave, sd_phase, opl2_slot_run_env(&sd, counter));
        tom_out[i] = 2 * opl2_op_out(tom.wave, tom_phase, opl2_slot_run_env(&tom, counter));
        cym_out[i] = 2 * opl2_op_out(cym.wave, cym_phase, opl2_slot_run_env(&cym, counter));
    }
    opl2_slot_run_end(&hh, &c7->slot[0]);
    opl2_slot_run_end(&sd, &c7->slot[1]);
    opl2_slot_run_end(&tom, &c8->slot[0]);
    opl2_slot_run_end(&cym, &c8->slot[1]);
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

// One run of at most `clocks` clocks, cut short where the tremolo or vibrato
// steps: advances the counters, the tremolo, vibrato and noise generators and
// every channel, and leaves each clock's mix in mix_l/mix_r.  Returns the
// number of clocks run.
static int opl2_run(opl2_chip* chip, int clocks, int stereo, int mute_music, int keep_ch0, float* mix_l,
                     float* mix_r)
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

    float L[OPL2_RUN_MAX], R[OPL2_RUN_MAX];
    int32_t mono[OPL2_RUN_MAX], out[OPL2_RUN_MAX];
    for (int i = 0; i < n; i++) {
        L[i] = 0.0f;
        R[i] = 0.0f;
        mono[i] = 0;
    }
    const int rhythm_on = (chip->rhythm & 0x20) != 0;
    const int melodic = rhythm_on ? 6 : 9;
    for (int j = 0; j < melodic; j++) {
        const int live = opl2_run_pair(&rc, &chip->channel[j], out, 0);
        if (mute_music && !(j == 0 && keep_ch0)) continue;
        opl2_mix_add(L, R, mono, out, live, stereo, g_tables.mel_gain_l[j], g_tables.mel_gain_r[j]);
    }
    if (rhythm_on) {
        int32_t hh[OPL2_RUN_MAX], sd[OPL2_RUN_MAX], tom[OPL2_RUN_MAX], cym[OPL2_RUN_MAX];
        const int bd_live = opl2_run_pair(&rc, &chip->channel[6], out, 1);
        opl2_run_percussion(&rc, chip, hh, sd, tom, cym);
        if (!mute_music) {
            const float* gl = g_tables.rhy_gain_l;
            const float* gr = g_tables.rhy_gain_r;
            opl2_mix_add(L, R, mono, out, bd_live, stereo, gl[RHY_BD], gr[RHY_BD]);
            opl2_mix_add(L, R, mono, sd, n, stereo, gl[RHY_SD], gr[RHY_SD]);
            opl2_mix_add(L, R, mono, hh, n, stereo, gl[RHY_HH], gr[RHY_HH]);
            opl2_mix_add(L, R, mono, tom, n, stereo, gl[RHY_TOM], gr[RHY_TOM]);
            opl2_mix_add(L, R, mono, cym, n, stereo, gl[RHY_CYM], gr[RHY_CYM]);
        }
    }
    if (stereo) {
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
        for (int c = 0; c < clocks;)
            c += opl2_run(chip, clocks - c, stereo, mute_music, keep_ch0, mix_l + 2 + c, mix_r + 2 + c);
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
