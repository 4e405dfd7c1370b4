// Clock-by-clock reference renderer of the YM3812 model (see opl2_reference.h).
// Deliberately unoptimised: every value is recomputed where the description
// computes it.
#include "opl2_reference.h"

#include <cmath>

namespace {

// Frequency multipliers doubled so that entry 0, a half, is whole; the final shift by 2 in
// slot_step_pg takes the doubling back out.
const uint8_t k_mult_2x[16] = {1, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 20, 24, 24, 30, 30};
// Vibrato offsets stepped through by bits 10 to 12 of vib_counter.
const int8_t k_vib_wave[8] = {0, 1, 2, 1, 0, -1, -2, -1};
// Envelope increment patterns: the row is the low two bits of the effective rate, the column three
// bits of the envelope counter; the 12 to 14 tables apply on every tick.
const uint8_t k_eg_inc_1_11[4][8] = {
    {0, 1, 0, 1, 0, 1, 0, 1}, {0, 1, 0, 1, 1, 1, 0, 1}, {0, 1, 1, 1, 0, 1, 1, 1}, {0, 1, 1, 1, 1, 1, 1, 1}};
const uint8_t k_eg_inc_12[4][8] = {
    {1, 1, 1, 1, 1, 1, 1, 1}, {1, 1, 1, 2, 1, 1, 1, 2}, {1, 2, 1, 2, 1, 2, 1, 2}, {1, 2, 2, 2, 1, 2, 2, 2}};
const uint8_t k_eg_inc_13[4][8] = {
    {2, 2, 2, 2, 2, 2, 2, 2}, {2, 2, 2, 4, 2, 2, 2, 4}, {2, 4, 2, 4, 2, 4, 2, 4}, {2, 4, 4, 4, 2, 4, 4, 4}};
const uint8_t k_eg_inc_14[4][8] = {
    {4, 4, 4, 4, 4, 4, 4, 4}, {4, 4, 4, 8, 4, 4, 4, 8}, {4, 8, 4, 8, 4, 8, 4, 8}, {4, 8, 8, 8, 4, 8, 8, 8}};
// Stereo positions from -1 (left) to 1 (right), one per melodic channel; the rhythm list follows
// the REF_ order.
const float k_mel_pan[9] = {0.0f, -0.35f, 0.35f, -0.22f, 0.22f, 0.0f, -0.15f, 0.15f, 0.0f};
enum { REF_BD = 0, REF_SD, REF_HH, REF_TOM, REF_CYM };
const float k_rhy_pan[5] = {0.0f, -0.08f, 0.32f, -0.28f, -0.35f};

// Key scale offset: block times two plus one fnum bit (bit 8 or 9 by note_sel); without ksr only
// its top two bits count, so block 4 with the bit set gives 9, or 2.
int rate_offset(const opl2_chip* chip, const opl2_channel* ch, const opl2_slot* s)
{
    const int bit = chip->note_sel ? (ch->fnum >> 8) & 1 : (ch->fnum >> 9) & 1;
    const int k = (ch->block * 2) | bit;
    return s->ksr ? k : k >> 2;
}

// egt decides whether a finished attack or decay holds at the sustain level or goes on releasing.
uint8_t state_after_peak(const opl2_slot* s) { return s->egt ? (uint8_t)OPL2_EG_SUSTAIN : (uint8_t)OPL2_EG_RELEASE; }

// Effective rate is 4 * rate + k, at most 63. Below 48 a step happens only when the counter's low
// (12 - hi) bits are zero: rate 5 with k 2 gives r 22, a step every 128 counts, sized from row 2.
int calc_eg_inc(uint32_t counter, int rate, int k)
{
    if (rate == 0) return 0;
    int r = 4 * rate + k;
    if (r > 63) r = 63;
    const int hi = r >> 2;
    const int lo = r & 3;
    if (r < 48) {
        const int shift = 12 - hi;
        if (counter & ((1u << shift) - 1u)) return 0;
        return k_eg_inc_1_11[lo][(counter >> shift) & 7];
    }
    switch (hi) {
    case 12: return k_eg_inc_12[lo][counter & 7];
    case 13: return k_eg_inc_13[lo][counter & 7];
    case 14: return k_eg_inc_14[lo][counter & 7];
    default: return 8;
    }
}

int32_t slot_step_env(const opl2_chip* chip, const opl2_channel* ch, opl2_slot* s, int tremolo)
{
    // Sustain level 15 stands for 496 rather than 240.
    const int32_t target = s->sl == 15 ? 496 : s->sl * 16;
    switch (s->eg_state) {
    case OPL2_EG_ATTACK: {
        const int inc = calc_eg_inc(chip->eg_counter, s->ar, rate_offset(chip, ch, s));
        if (inc) {
            // Attack moves toward 0 by a share of the current level plus one, so it slows as it
            // nears full volume yet always reaches 0.
            s->env -= ((inc * s->env) >> 3) + 1;
            if (s->env <= 0) {
                s->env = 0;
                // A sustain level of 0 leaves nothing to decay, so the slot goes straight on as
                // egt says.
                s->eg_state = target != 0 ? (uint8_t)OPL2_EG_DECAY : state_after_peak(s);
            }
        }
        break;
    }
    case OPL2_EG_DECAY:
        if (s->env < target) {
            const int inc = calc_eg_inc(chip->eg_counter, s->dr, rate_offset(chip, ch, s));
            if (inc) s->env += inc;
        }
        // Reaching or passing the target clamps to it, so decay never overshoots.
        if (s->env >= target) {
            s->env = target;
            s->eg_state = state_after_peak(s);
        }
        break;
    case OPL2_EG_SUSTAIN:
        s->env = target;
        break;
    case OPL2_EG_RELEASE: {
        const int inc = calc_eg_inc(chip->eg_counter, s->rr, rate_offset(chip, ch, s));
        if (inc) {
            s->env += inc;
            // Release stops at silence, 511, and switches the slot off.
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
    // Total attenuation adds the envelope, 4 * tl, key scaling and, for am slots, tremolo, clamped
    // to 0 to 511.
    int32_t att = s->env + 4 * s->tl + s->ksl_atten + (s->am ? tremolo : 0);
    if (att < 0) att = 0;
    if (att > 511) att = 511;
    return att;
}

void slot_step_pg(const opl2_chip* chip, const opl2_channel* ch, opl2_slot* s)
{
    int32_t f = ch->fnum;
    if (s->vib) {
        // Depth follows fnum's top three bits; the shift keeps the sign, so up and down swings are
        // equal.
        int32_t d = k_vib_wave[(chip->vib_counter >> 10) & 7] * (ch->fnum >> 7);
        const int sh = chip->vib_depth ? 1 : 2;
        d = d < 0 ? -((-d) >> sh) : d >> sh;
        f += d;
        if (f < 0) f = 0;
    }
    // The phase wraps at 19 bits; fnum 512, block 4, entry 2 give (512 << 4) * 2 >> 2 = 4096 per
    // sample.
    const uint32_t inc = (((uint32_t)f << ch->block) * k_mult_2x[s->mult]) >> 2;
    s->phase = (s->phase + inc) & 0x7FFFFu;
}

// Operator output in the four steps of the description.
int calc_op(uint32_t phase10, int32_t att, int wave)
{
    const uint16_t* logsin = opl2_logsin_table();
    const uint16_t* expt = opl2_exp_table();
    int negative = 0;
    // Wave 1 is silent on its second half, 2 has no negative half, 3 is silent on every other
    // quarter; the rest use the full signed wave.
    switch (wave) {
    case 1:
        if (phase10 & 0x200) return 0;
        break;
    case 2:
        break;
    case 3:
        if (phase10 & 0x100) return 0;
        break;
    default:
        negative = (phase10 & 0x200) != 0;
        break;
    }
    uint32_t i = phase10 & 0xFF;
    // The second quarter of each half reads the table backwards, except wave 3, whose quarters all
    // rise.
    if (wave != 3 && (phase10 & 0x100)) i = 255 - i;
    const int32_t e = logsin[i] + 8 * att;
    // Past 3327 the shift would exceed 12, so the output is taken as 0.
    if (e > 3327) return 0;
    const int out = (2 * expt[e & 0xFF] + 2048) >> (e >> 8);
    return negative ? -out : out;
}

int wave_of(const opl2_chip* chip, const opl2_slot* s) { return chip->wave_enable ? s->wave : 0; }

// Phase and envelope advance before the off test, so an off slot still moves its phase.
int op_eval_mel(opl2_chip* chip, opl2_channel* ch, opl2_slot* s, int mod, int tremolo)
{
    slot_step_pg(chip, ch, s);
    const int32_t att = slot_step_env(chip, ch, s, tremolo);
    if (s->eg_state == OPL2_EG_OFF || att > 510) return 0;
    return calc_op(((s->phase >> 9) + (uint32_t)mod) & 0x3FFu, att, wave_of(chip, s));
}

void channel_pair(opl2_chip* chip, opl2_channel* ch, int tremolo, int* o0_out, int* o1_out)
{
    opl2_slot* m = &ch->slot[0];
    int mod0 = 0;
    // Feedback feeds the sum of the last two outputs divided by 2 ^ (10 - feedback); feedback 7
    // gives (h0 + h1) / 8.
    if (ch->feedback) mod0 = (m->fb_hist[0] + m->fb_hist[1]) / (1 << (10 - ch->feedback));
    const int o0 = op_eval_mel(chip, ch, m, mod0, tremolo);
    m->fb_hist[1] = m->fb_hist[0];
    m->fb_hist[0] = o0;
    // In FM (connection 0) half the first output modulates the second; in additive mode the second
    // runs unmodulated.
    const int o1 = op_eval_mel(chip, ch, &ch->slot[1], ch->connection ? 0 : o0 / 2, tremolo);
    *o0_out = o0;
    *o1_out = o1;
}

// Rhythm slots get their phase from the caller, so only the envelope steps here.
int rhythm_op(opl2_chip* chip, opl2_channel* ch, opl2_slot* s, uint32_t phase10, int tremolo)
{
    const int32_t att = slot_step_env(chip, ch, s, tremolo);
    if (s->eg_state == OPL2_EG_OFF || att > 510) return 0;
    return 2 * calc_op(phase10, att, wave_of(chip, s));
}

// Gains of a stereo position, as the mix uses them.
float pan_l(float p) { return cosf((p + 1.0f) * 0.7853982f); }
// The angle (p + 1) * pi / 4 runs from 0 to pi / 2, so left and right gains keep constant power.
float pan_r(float p) { return sinf((p + 1.0f) * 0.7853982f); }
struct pan_gains {
    float mel_l[9], mel_r[9], rhy_l[5], rhy_r[5];
};
pan_gains make_gains()
{
    pan_gains g = {};
    for (int j = 0; j < 9; j++) g.mel_l[j] = pan_l(k_mel_pan[j]), g.mel_r[j] = pan_r(k_mel_pan[j]);
    for (int i = 0; i < 5; i++) g.rhy_l[i] = pan_l(k_rhy_pan[i]), g.rhy_r[i] = pan_r(k_rhy_pan[i]);
    g.rhy_l[REF_BD] = g.rhy_r[REF_BD] = 0.70710677f;  // the bass drum sits in the centre
    return g;
}
// Built once at start-up, before any rendering.
const pan_gains k_gains = make_gains();

void internal_sample(opl2_chip* chip, int stereo, int mute_music, int keep_ch0)
{
    chip->eg_counter++;
    chip->vib_counter++;
    chip->prev_l = chip->cur_l;
    chip->prev_r = chip->cur_r;

    int level;
    chip->trem_pos++;
    // Triangle tremolo over 13440 samples: level climbs to 104 at 6719, 209 - 105 = 104 at 6720,
    // down to 0 at 13439.
    if (chip->trem_pos > 13439) {
        chip->trem_pos = 0;
        level = 0;
    } else if (chip->trem_pos > 6719) {
        level = 209 - (int)(chip->trem_pos >> 6);
    } else {
        level = (int)(chip->trem_pos >> 6);
    }
    // With am_depth the level spans 0 to 26 steps of attenuation, without it 0 to 6.
    const int tremolo = chip->am_depth ? level >> 2 : level >> 4;

    const uint32_t n = chip->noise;
    const uint32_t noise_bit = n & 1;
    // 23-bit noise register: bit 0 is the output, the new bit 22 is bit 0 xor bit 14.
    chip->noise = (n >> 1) | (((n ^ (n >> 14)) & 1) << 22);

    const int rhythm_on = (chip->rhythm & 0x20) != 0;
    // Rhythm mode gives channels 6 to 8 to the drums.
    const int melodic = rhythm_on ? 6 : 9;
    float L = 0.0f, R = 0.0f;
    for (int j = 0; j < melodic; j++) {
        opl2_channel* ch = &chip->channel[j];
        // A channel with both slots off is skipped whole, so its phases do not move.
        if (ch->slot[0].eg_state == OPL2_EG_OFF && ch->slot[1].eg_state == OPL2_EG_OFF) continue;
        int o0, o1;
        channel_pair(chip, ch, tremolo, &o0, &o1);
        const int out = ch->connection ? o0 + o1 : o1;
        // Muting comes after evaluation so envelopes and feedback keep advancing while silent;
        // keep_ch0 spares channel 0.
        if (mute_music && !(j == 0 && keep_ch0)) continue;
        if (stereo) {
            L += (float)out * k_gains.mel_l[j];
            R += (float)out * k_gains.mel_r[j];
        } else {
            L += (float)out;
            R += (float)out;
        }
    }

    if (rhythm_on) {
        int inst[5] = {0, 0, 0, 0, 0};
        opl2_channel* c6 = &chip->channel[6];
        if (c6->slot[0].eg_state != OPL2_EG_OFF || c6->slot[1].eg_state != OPL2_EG_OFF) {
            int o0, o1;
            channel_pair(chip, c6, tremolo, &o0, &o1);
            inst[REF_BD] = 2 * o1;
        }
        opl2_channel* c7 = &chip->channel[7];
        opl2_channel* c8 = &chip->channel[8];
        opl2_slot* hh = &c7->slot[0];
        opl2_slot* sd = &c7->slot[1];
        opl2_slot* tom = &c8->slot[0];
        opl2_slot* cym = &c8->slot[1];
        // All four slots of channels 7 and 8 step their phase before any is read, since hi-hat and
        // cymbal phases combine.
        slot_step_pg(chip, c7, hh);
        slot_step_pg(chip, c7, sd);
        slot_step_pg(chip, c8, tom);
        slot_step_pg(chip, c8, cym);
        const uint32_t h = hh->phase;
        const uint32_t y = cym->phase;
        // One bit from several bits of the hi-hat and cymbal phases picks the hi-hat and cymbal
        // phases below, with the noise bit.
        const uint32_t r = (((h >> 11) ^ (h >> 16)) | ((h >> 12) ^ (y >> 14)) | ((y >> 12) ^ (y >> 14))) & 1;
        const uint32_t b = noise_bit;
        const uint32_t hh_phase = r ? (b ? 720 : 564) : (b ? 52 : 208);
        const uint32_t sd_phase = (((h >> 17) & 1) << 9) | ((((h >> 17) ^ b) & 1) << 8);
        const uint32_t tom_phase = (tom->phase >> 9) & 0x3FF;
        const uint32_t cym_phase = r ? 0x300 : 0x100;
        inst[REF_HH] = rhythm_op(chip, c7, hh, hh_phase, tremolo);
        inst[REF_SD] = rhythm_op(chip, c7, sd, sd_phase, tremolo);
        inst[REF_TOM] = rhythm_op(chip, c8, tom, tom_phase, tremolo);
        inst[REF_CYM] = rhythm_op(chip, c8, cym, cym_phase, tremolo);
        // Muting silences every drum; keep_ch0 does not apply here.
        if (!mute_music) {
            for (int i = 0; i < 5; i++) {
                if (stereo) {
                    L += (float)inst[i] * k_gains.rhy_l[i];
                    R += (float)inst[i] * k_gains.rhy_r[i];
                } else {
                    L += (float)inst[i];
                    R += (float)inst[i];
                }
            }
        }
    }
    chip->cur_l = L * 0.00006103515625f;
    chip->cur_r = R * 0.00006103515625f;
}

}  // namespace

void opl2_ref_generate_float(opl2_chip* chip, float* left, float* right, int frames, int stereo, int mute_music,
                             int keep_ch0)
{
    if (frames < 1) return;
    // Internal samples per output frame; an out_rate of 0 is treated as 44100.
    const double step = OPL2_CHIP_RATE_HZ / (double)(chip->out_rate ? chip->out_rate : 44100);
    for (int i = 0; i < frames; i++) {
        // Runs as many internal samples as the position has passed, e.g. none or two for a step
        // near 1.1.
        while (chip->resample_pos >= 1.0) {
            internal_sample(chip, stereo, mute_music, keep_ch0);
            chip->resample_pos -= 1.0;
        }
        const float x = (float)chip->resample_pos;
        // Linear interpolation between the last two internal samples at the fractional position.
        left[i] = chip->prev_l + (chip->cur_l - chip->prev_l) * x;
        right[i] = chip->prev_r + (chip->cur_r - chip->prev_r) * x;
        chip->resample_pos += step;
    }
}
