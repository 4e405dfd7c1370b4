// Audio hub: the SDL device and its callback, the AdLib chip behind ports
// 388h/389h, the PC speaker (PIT channel 2 and port 61h), the mixing of the
// eight sound-effect voices, volumes and the remaster effect chain, and the
// audio block of save states.  The guest-side drivers that start the voices
// and follow the music (CT-VOICE, the INT 88h bridge) are in
// audio_drivers.cpp.
//
// Threads: everything here runs on the main thread except audio_callback.
// Main-thread changes to what the callback reads happen under the device
// lock.  The callback reads the mode flags of the configuration and the two
// bridge flags without a lock; those are single aligned int32 values and are
// read and written with relaxed atomic accesses.
#include "audio/audio.h"

#include <SDL.h>

#include <cmath>
#include <cstdio>
#include <cstring>

#include "audio/audio_drivers.h"
#include "core/speculation.h"
#include "audio/audio_ext.h"
#include "audio/audio_internal.h"
#include "audio/opl2.h"
#include "audio/opl2_resample.h"

enum : uint32_t {
    CHORUS_LEN = 2048u,
    COMB_BUF_LEN = 2048u,
    ALLPASS_BUF_LEN = 512u,
};

struct comb_filter {
    float buf[COMB_BUF_LEN];
    int len;
    int idx;
    float store;
};

struct allpass_filter {
    float buf[ALLPASS_BUF_LEN];
    int len;
    int idx;
};

// ---- module state ---------------------------------------------------------------------

static app_config g_default_cfg = {};
static app_config* g_cfg = &g_default_cfg;  // a zeroed record until audio_init
static SDL_AudioDeviceID g_dev = 0;
static int g_headless = 0;
static int g_sdl_audio_started = 0;

// A valid silent chip from the start, so the state block is well-formed even
// before audio_init.
static opl2_chip audio_initial_chip(void)
{
    opl2_chip c;
    opl2_init(&c, AUDIO_OUT_RATE_HZ);
    return c;
}
static opl2_chip g_opl = audio_initial_chip();
// The remaster modes convert the chip's output through a band-limited
// kernel; classic mode keeps the chip's linear interpolation.  Audio thread.
static opl2_sinc_state g_opl_sinc = {};
static int g_opl_sinc_warm = 0;  // the kernel's history follows the chip
// How loud the chip's music is mixed in the remaster modes: down to silence
// while a replacement track plays, back up when it gives back, over
// CHIP_MUSIC_FADE_MS either way.  Not part of a save state: after a load it
// glides from wherever it stood to what the loaded music asks for.
enum { CHIP_MUSIC_FADE_MS = 30 };
static opl2_music_fade g_chip_music = {
    .level = 1.0f,
    .target = 1.0f,
    .step = (float)(1000.0 / ((double)CHIP_MUSIC_FADE_MS * OPL2_CHIP_RATE_HZ)),
    .keep_ch0 = 0,
};

static float g_cur_master = 0.0f, g_cur_music = 0.0f, g_cur_sfx = 0.0f;
static float g_target_master = 0.0f, g_target_music = 0.0f, g_target_sfx = 0.0f;

static uint8_t g_opl_index = 0;
static uint16_t g_pit2_reload = 0;
static uint8_t g_pit2_latch = 0;
static uint8_t g_pit2_flip = 0;
static uint8_t g_port61 = 0;
static double g_spk_phase = 0.0;

static biquad g_dc_l = {}, g_dc_r = {};
static biquad g_lshelf_l = {}, g_lshelf_r = {};
static biquad g_hshelf_l = {}, g_hshelf_r = {};
static biquad g_voc_lpf_template = {};
static float g_chorus_l[CHORUS_LEN] = {};
static float g_chorus_r[CHORUS_LEN] = {};
static int g_chorus_idx = 0;
static double g_chorus_phase = 0.0;
static comb_filter g_comb_l[4] = {};
static comb_filter g_comb_r[4] = {};
static allpass_filter g_ap_l[2] = {};
static allpass_filter g_ap_r[2] = {};

static sfx_voice g_voices[AUDIO_VOICE_COUNT] = {};
// The two bridge flags: a replacement track plays, and the music driver's
// channel 0 carries an effect.
static int32_t g_ext_music_active = 0;
static int32_t g_opl_ch0_is_sfx = 0;

static const int g_comb_len_l[4] = {1116, 1277, 1422, 1557};
static const int g_comb_len_r[4] = {1139, 1300, 1445, 1580};
static const int g_ap_len_l[2] = {225, 341};
static const int g_ap_len_r[2] = {248, 364};

static inline int32_t flag_load(const int32_t* p) { return __atomic_load_n(p, __ATOMIC_RELAXED); }
static inline void flag_store(int32_t* p, int32_t v) { __atomic_store_n(p, v, __ATOMIC_RELAXED); }

void audio_lock(void)
{
    if (g_dev) SDL_LockAudioDevice(g_dev);
}

void audio_unlock(void)
{
    if (g_dev) SDL_UnlockAudioDevice(g_dev);
}

const app_config* audio_cfg(void) { return g_cfg; }
int audio_is_remaster(void) { return flag_load(&g_cfg->remaster_audio) != 0; }

// ---- small DSP pieces --------------------------------------------------------------------

float biquad_process(biquad* q, float x)
{
    const float y = q->b0 * x + q->z1;
    q->z1 = q->b1 * x - q->a1 * y + q->z2;
    q->z2 = q->b2 * x - q->a2 * y;
    return y;
}

static void biquad_set(biquad* q, float b0, float b1, float b2, float a1, float a2)
{
    q->b0 = b0;
    q->b1 = b1;
    q->b2 = b2;
    q->a1 = a1;
    q->a2 = a2;
    q->z1 = 0.0f;
    q->z2 = 0.0f;
}

// 110 Hz, +2 dB, slope 0.7071 at 44100 Hz.
static void biquad_init_lowshelf(biquad* q)
{
    biquad_set(q, 1.00151479f, -1.97515547f, 0.973912835f, -1.97518349f, 0.975399733f);
}

// 8 kHz, -1.5 dB, slope 0.7071 at 44100 Hz.
static void biquad_init_highshelf(biquad* q)
{
    biquad_set(q, 0.898716211f, -0.385728866f, 0.112368584f, -0.517380118f, 0.14273601f);
}

static void dsp_init(void)
{
    memset(g_chorus_l, 0, sizeof g_chorus_l);
    memset(g_chorus_r, 0, sizeof g_chorus_r);
    g_chorus_idx = 0;
    g_chorus_phase = 0.0;
    // 25 Hz second-order high-pass, Q 0.7071.
    biquad_set(&g_dc_l, 0.997484505f, -1.99496901f, 0.997484505f, -1.99496269f, 0.994975328f);
    g_dc_r = g_dc_l;
    biquad_init_lowshelf(&g_lshelf_l);
    biquad_init_lowshelf(&g_lshelf_r);
    biquad_init_highshelf(&g_hshelf_l);
    biquad_init_highshelf(&g_hshelf_r);
    // 4.8 kHz second-order low-pass, Q 0.7071.
    biquad_set(&g_voc_lpf_template, 0.0777168944f, 0.155433789f, 0.0777168944f, -1.07153141f, 0.382398993f);
    for (int i = 0; i < 4; i++) {
        memset(&g_comb_l[i], 0, sizeof g_comb_l[i]);
        memset(&g_comb_r[i], 0, sizeof g_comb_r[i]);
        g_comb_l[i].len = g_comb_len_l[i];
        g_comb_r[i].len = g_comb_len_r[i];
    }
    for (int i = 0; i < 2; i++) {
        memset(&g_ap_l[i], 0, sizeof g_ap_l[i]);
        memset(&g_ap_r[i], 0, sizeof g_ap_r[i]);
        g_ap_l[i].len = g_ap_len_l[i];
        g_ap_r[i].len = g_ap_len_r[i];
    }
}

static inline float comb_step(comb_filter* c, float x)
{
    const float y = c->buf[c->idx];
    c->store = c->store * 0.35f + y * 0.65f;
    c->buf[c->idx] = x + c->store * 0.72f;
    if (++c->idx >= c->len) c->idx = 0;
    return y;
}

static inline float allpass_step(allpass_filter* a, float x)
{
    const float b = a->buf[a->idx];
    a->buf[a->idx] = x + 0.5f * b;
    if (++a->idx >= a->len) a->idx = 0;
    return b - x;
}

static inline float reverb_side(comb_filter* combs, allpass_filter* aps, float in)
{
    float sum = 0.0f;
    for (int i = 0; i < 4; i++) sum += comb_step(&combs[i], in);
    sum = allpass_step(&aps[0], sum);
    return allpass_step(&aps[1], sum);
}

static inline float read_chorus_tap(const float* line, int idx, float delay)
{
    float pos = (float)idx - delay;
    while (pos < 0.0f) pos += (float)CHORUS_LEN;
    const int i0 = (int)pos % (int)CHORUS_LEN;
    const int i1 = (i0 + 1) % (int)CHORUS_LEN;
    const float frac = pos - floorf(pos);
    return line[i0] + (line[i1] - line[i0]) * frac;
}

float audio_soft_clip(float x)
{
    const float a = fabsf(x);
    if (a <= 0.85f) return x;
    const float y = 0.85f + 0.15f * tanhf((a - 0.85f) / 0.15f);
    return x < 0.0f ? -y : y;
}

static inline int16_t audio_to_s16(float x)
{
    const float v = x * 32767.0f;
    if (v != v) return 0;
    if (v >= 32767.0f) return 32767;
    if (v <= -32768.0f) return -32768;
    return (int16_t)(int32_t)v;
}

float audio_volume_target(int32_t v)
{
    if (v <= 0) return 0.0f;
    if (v >= 100) return 1.0f;
    const float f = (float)v / 100.0f;
    return (float)pow((double)f, 1.5);
}

static void audio_compute_targets(void)
{
    g_target_master = g_cfg->mute ? 0.0f : audio_volume_target(g_cfg->master_vol);
    g_target_music = audio_volume_target(g_cfg->music_vol);
    g_target_sfx = audio_volume_target(g_cfg->sfx_vol);
}

// ---- voices -------------------------------------------------------------------------------

static inline float voc_sample(const sfx_voice* v, uint32_t k) { return ((int)v->data[k] - 128) / 128.0f; }

// Adds every active voice's next output sample to (vl, vr).
static inline void voices_render_frame(int remaster, int stereo, float* vl, float* vr)
{
    for (uint32_t s = 0; s < AUDIO_VOICE_COUNT; s++) {
        sfx_voice* v = &g_voices[s];
        if (!v->active) continue;
        if (v->is_ext && v->ext) {
            const uint32_t i = (uint32_t)v->pos;
            if (i >= v->frames) {
                v->active = 0;
                continue;
            }
            const float l = v->ext->left[i];
            const float r = v->ext->right[i];
            if (stereo) {
                *vl += l * v->gain_l * 1.15f;
                *vr += r * v->gain_r * 1.15f;
            } else {
                const float m = (l + r) * 0.5f * 0.85f;
                *vl += m;
                *vr += m;
            }
            v->pos += 1.0;
            if ((uint32_t)v->pos >= v->frames) v->active = 0;
            continue;
        }
        if (v->pos >= (double)v->frames) {
            v->active = 0;
            continue;
        }
        const uint32_t i = (uint32_t)v->pos;
        const float t = (float)(v->pos - (double)i);
        float y;
        if (!remaster) {
            const float s0 = voc_sample(v, i);
            const float s1 = i + 1 < v->frames ? voc_sample(v, i + 1) : s0;
            y = s0 + (s1 - s0) * t;
        } else {
            const uint32_t last = v->frames - 1;
            const float p0 = voc_sample(v, i > 0 ? i - 1 : 0);
            const float p1 = voc_sample(v, i);
            const float p2 = voc_sample(v, i + 1 < last ? i + 1 : last);
            const float p3 = voc_sample(v, i + 2 < last ? i + 2 : last);
            const float q3 = -0.5f * p0 + 1.5f * p1 - 1.5f * p2 + 0.5f * p3;
            const float q2 = p0 - 2.5f * p1 + 2.0f * p2 - 0.5f * p3;
            const float q1 = 0.5f * p2 - 0.5f * p0;
            y = ((q3 * t + q2) * t + q1) * t + p1;
            y = biquad_process(&v->lpf, y);
            double fade = 0.003 * v->step * 44100.0;
            if (fade < 4.0) fade = 4.0;
            if (fade > 0.25 * v->frames) fade = 0.25 * v->frames;
            const double left = (double)v->frames - v->pos;
            if (v->pos < fade)
                y *= (float)(v->pos / fade);
            else if (left < fade)
                y *= (float)(left / fade);
        }
        const float sample = 0.65f * y;
        if (stereo) {
            *vl += sample * v->gain_l;
            *vr += sample * v->gain_r;
        } else {
            *vl += 0.7071f * sample;
            *vr += 0.7071f * sample;
        }
        v->pos += v->step;
        if (v->pos >= (double)v->frames) v->active = 0;
    }
}

void audio_voices_stop_all_locked(void)
{
    for (uint32_t s = 0; s < AUDIO_VOICE_COUNT; s++) g_voices[s].active = 0;
}

// ---- the device callback --------------------------------------------------------------------

// The chip's output for one block: band-limited in the remaster modes,
// with the music channels gliding toward `music_target`; linear (exactly the
// chip's own interpolation) and always in full in classic mode.
static void audio_render_chip(float* l, float* r, int n, int remaster, int stereo, float music_target, int keep_ch0)
{
    if (!remaster) {
        g_opl_sinc_warm = 0;
        g_chip_music.level = g_chip_music.target = 1.0f;
        opl2_generate_float(&g_opl, l, r, n, stereo, 0, 0);
        return;
    }
    if (!g_opl_sinc_warm) {
        // Coming from classic mode (or start-up): the history holds the
        // chip's latest sample rather than whatever it held long ago.
        for (float& v : g_opl_sinc.hist_l) v = g_opl.cur_l;
        for (float& v : g_opl_sinc.hist_r) v = g_opl.cur_r;
        g_opl_sinc_warm = 1;
    }
    g_chip_music.target = music_target;
    g_chip_music.keep_ch0 = keep_ch0;
    opl2_generate_sinc_faded(&g_opl, &g_opl_sinc, l, r, n, stereo, &g_chip_music);
}

static void audio_mix_block(int16_t* out, int n)
{
    float cl[AUDIO_BLOCK_FRAMES], cr[AUDIO_BLOCK_FRAMES];
    float ml[AUDIO_BLOCK_FRAMES], mr[AUDIO_BLOCK_FRAMES];
    const int remaster = flag_load(&g_cfg->remaster_audio) != 0;
    const int stereo = remaster ? flag_load(&g_cfg->opl_stereo) != 0 : 0;
    int music_block = 0;
    // The chip's music level at the start and the end of the block.
    const float chip_from = g_chip_music.level;
    if (remaster && flag_load(&g_ext_music_active)) {
        const int active = audio_ext_music_is_active();
        audio_render_chip(cl, cr, n, remaster, stereo, active ? 0.0f : 1.0f, flag_load(&g_opl_ch0_is_sfx));
        if (active) {
            audio_ext_music_read(ml, mr, n);
            if (!audio_ext_music_is_active()) flag_store(&g_ext_music_active, 0);
            music_block = 1;
        }
    } else {
        audio_render_chip(cl, cr, n, remaster, stereo, 1.0f, remaster ? flag_load(&g_opl_ch0_is_sfx) : 0);
    }
    const float chip_to = g_chip_music.level;
    const int chorus = stereo;
    // A replacement track that was just stopped or changed fades out over
    // the next few milliseconds, over whatever plays now.
    int music_mix = music_block;
    if (remaster) {
        if (!music_block) {
            for (int i = 0; i < n; i++) ml[i] = mr[i] = 0.0f;
        }
        if (audio_ext_music_read_tail(ml, mr, n) > 0) music_mix = 1;
    }

    double spk_step = 0.0;
    if ((g_port61 & 3) == 3 && g_pit2_reload != 0) spk_step = 1193182.0 / g_pit2_reload / 44100.0;
    const int spk_on = spk_step > 0.0 && spk_step < 0.45;
    const float chorus_ms_to_samples = 0.001f * 44100.0f;

    for (int i = 0; i < n; i++) {
        g_cur_master += (g_target_master - g_cur_master) * 0.005f;
        g_cur_music += (g_target_music - g_cur_music) * 0.005f;
        g_cur_sfx += (g_target_sfx - g_cur_sfx) * 0.005f;

        // Where the chip's music level stands at this frame (the chip moves
        // it clock by clock; a straight line across the block is close).
        const float chip_level = i + 1 == n ? chip_to : chip_from + (chip_to - chip_from) * (float)(i + 1) / (float)n;
        float c_l = cl[i], c_r = cr[i];
        if (chorus) {
            g_chorus_l[g_chorus_idx] = c_l;
            g_chorus_r[g_chorus_idx] = c_r;
            g_chorus_phase += 1.0 / 98000.0;
            if (g_chorus_phase >= 1.0) g_chorus_phase -= 1.0;
            const float ang = 6.2831853f * (float)g_chorus_phase;
            const float sn = sinf(ang), cs = cosf(ang);
            const float tap_l = read_chorus_tap(g_chorus_l, g_chorus_idx, (7.5f + 1.8f * sn) * chorus_ms_to_samples);
            const float tap_r = read_chorus_tap(g_chorus_r, g_chorus_idx, (9.2f + 1.8f * cs) * chorus_ms_to_samples);
            // The chorus thickens the chip's music: it comes and goes with it
            // (its history keeps running, so it comes back without a jump).
            if (chip_level >= 1.0f) {
                c_l = 0.9f * c_l + 0.16f * tap_l;
                c_r = 0.9f * c_r + 0.16f * tap_r;
            } else if (chip_level > 0.0f) {
                const float dry = 1.0f - 0.1f * chip_level, wet = 0.16f * chip_level;
                c_l = dry * c_l + wet * tap_l;
                c_r = dry * c_r + wet * tap_r;
            }
            g_chorus_idx = (g_chorus_idx + 1) % (int)CHORUS_LEN;
        }

        float vl = 0.0f, vr = 0.0f;
        voices_render_frame(remaster, stereo, &vl, &vr);

        float spk = 0.0f;
        if (spk_on) {
            g_spk_phase += spk_step;
            if (g_spk_phase >= 1.0) g_spk_phase -= 1.0;
            spk = g_spk_phase < 0.5 ? 0.075f : -0.075f;
        }

        vl *= g_cur_sfx;
        vr *= g_cur_sfx;
        // With its music silenced the chip holds at most channel 0 carrying
        // an effect of the music driver: it is mixed as an effect.  The
        // volume glides between the two with the music level.
        const float chip_gain = chip_level >= 1.0f  ? g_cur_music
                                : chip_level <= 0.0f ? g_cur_sfx
                                                     : g_cur_sfx + (g_cur_music - g_cur_sfx) * chip_level;
        vl += c_l * chip_gain;
        vr += c_r * chip_gain;

        if (remaster) {
            vl = biquad_process(&g_hshelf_l, biquad_process(&g_lshelf_l, biquad_process(&g_dc_l, vl)));
            vr = biquad_process(&g_hshelf_r, biquad_process(&g_lshelf_r, biquad_process(&g_dc_r, vr)));
            if (stereo) {
                const float in_l = (0.75f * vl + 0.25f * vr) * 0.25f;
                const float in_r = (0.75f * vr + 0.25f * vl) * 0.25f;
                const float rev_l = reverb_side(g_comb_l, g_ap_l, in_l);
                const float rev_r = reverb_side(g_comb_r, g_ap_r, in_r);
                vl += 0.09f * rev_l;
                vr += 0.09f * rev_r;
            }
        }

        float out_l = vl + spk * g_cur_sfx;
        float out_r = vr + spk * g_cur_sfx;
        if (music_mix) {
            out_l += ml[i] * g_cur_music;
            out_r += mr[i] * g_cur_music;
        }
        out_l *= g_cur_master;
        out_r *= g_cur_master;
        if (remaster) {
            out_l = audio_soft_clip(out_l);
            out_r = audio_soft_clip(out_r);
        }
        out[2 * i] = audio_to_s16(out_l);
        out[2 * i + 1] = audio_to_s16(out_r);
    }
}

void audio_callback(void* userdata, uint8_t* stream, int len)
{
    (void)userdata;
    if (!stream || len <= 0) return;
    memset(stream, 0, (size_t)len);
    if (flag_load(&g_cfg->mute) || len < 4) return;
    int frames = len / 4;
    int16_t block[2 * AUDIO_BLOCK_FRAMES];
    while (frames > 0) {
        const int n = frames < (int)AUDIO_BLOCK_FRAMES ? frames : (int)AUDIO_BLOCK_FRAMES;
        audio_mix_block(block, n);
        memcpy(stream, block, (size_t)n * 4);
        stream += n * 4;
        frames -= n;
    }
}

// ---- life cycle and settings ------------------------------------------------------------------

int audio_init(app_config* cfg, const char* data_dir, int headless)
{
    if (cfg) {
        g_cfg = cfg;
    } else {
        config_set_defaults(&g_default_cfg);
        g_cfg = &g_default_cfg;
    }
    g_ext_music_active = 0;
    g_opl_ch0_is_sfx = 0;
    audio_drivers_reset();
    memset(g_voices, 0, sizeof g_voices);
    g_opl_index = 0;
    g_pit2_reload = 0;
    g_pit2_latch = 0;
    g_pit2_flip = 0;
    g_port61 = 0;
    g_spk_phase = 0.0;
    opl2_init(&g_opl, AUDIO_OUT_RATE_HZ);
    opl2_sinc_init(&g_opl_sinc);
    g_opl_sinc_warm = 0;
    g_chip_music.level = g_chip_music.target = 1.0f;
    dsp_init();
    audio_ext_init(data_dir, AUDIO_OUT_RATE_HZ);
    audio_compute_targets();
    g_cur_master = g_target_master;
    g_cur_music = g_target_music;
    g_cur_sfx = g_target_sfx;
    g_headless = headless ? 1 : 0;
    g_dev = 0;
    if (headless) return 1;

    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        fprintf(stderr, "SDL audio init failed: %s\n", SDL_GetError());
        return 0;
    }
    g_sdl_audio_started = 1;
    SDL_AudioSpec want;
    SDL_AudioSpec have;
    memset(&want, 0, sizeof want);
    memset(&have, 0, sizeof have);
    want.freq = (int)AUDIO_OUT_RATE_HZ;
    want.format = AUDIO_S16LSB;
    want.channels = 2;
    want.samples = (Uint16)AUDIO_BLOCK_FRAMES;
    want.callback = audio_callback;
    g_dev = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (!g_dev) {
        fprintf(stderr, "SDL_OpenAudioDevice failed: %s\n", SDL_GetError());
        return 0;
    }
    SDL_PauseAudioDevice(g_dev, 0);
    return 1;
}

void audio_shutdown(void)
{
    if (g_dev) {
        SDL_CloseAudioDevice(g_dev);
        g_dev = 0;
    }
    if (g_sdl_audio_started) {
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        g_sdl_audio_started = 0;
    }
    audio_ext_shutdown();
    for (uint32_t s = 0; s < AUDIO_VOICE_COUNT; s++) {
        g_voices[s].active = 0;
        g_voices[s].ext = nullptr;
    }
    flag_store(&g_ext_music_active, 0);
}

void audio_apply_config(void)
{
    if (!g_cfg) return;
    audio_lock();
    audio_compute_targets();
    audio_unlock();
}

void audio_set_paused(int paused)
{
    if (g_dev) SDL_PauseAudioDevice(g_dev, paused ? 1 : 0);
}

const char* audio_mode_name(const app_config* cfg)
{
    if (!cfg || !cfg->remaster_audio) return "Classic AdLib";
    return cfg->opl_stereo ? "Remaster Stereo" : "Remaster Mono";
}

uint64_t audio_get_opl_writes(void) { return g_opl.write_count; }

// ---- ports ------------------------------------------------------------------------------------

void audio_opl_out(uint16_t port, uint8_t value)
{
    if (speculation_active()) {
        speculation_count_drop(SPECULATION_DROP_CHIP);
        return;
    }
    if (port == 0x388) {
        g_opl_index = value;
    } else if (port == 0x389) {
        audio_lock();
        opl2_write_reg(&g_opl, g_opl_index, value);
        audio_unlock();
    }
}

void audio_pit_out(uint16_t port, uint8_t value)
{
    if (speculation_active()) {
        speculation_count_drop(SPECULATION_DROP_CHIP);
        return;
    }
    if (port == 0x43) {
        if ((value & 0xC0) == 0x80) g_pit2_flip = 0;
    } else if (port == 0x42) {
        if (g_pit2_flip == 0) {
            g_pit2_latch = value;
            g_pit2_flip = 1;
        } else {
            audio_lock();
            g_pit2_reload = (uint16_t)(value * 256 + g_pit2_latch);
            audio_unlock();
            g_pit2_flip = 0;
        }
    }
}

void audio_speaker_out61(uint8_t value)
{
    if (speculation_active()) {
        speculation_count_drop(SPECULATION_DROP_CHIP);
        return;
    }
    audio_lock();
    g_port61 = value;
    audio_unlock();
}

uint8_t audio_speaker_in61(void) { return g_port61; }

// ---- save states ------------------------------------------------------------------------------------

static void put_u16(uint8_t* p, uint16_t v)
{
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
}

static void put_i32(uint8_t* p, int32_t v)
{
    const uint32_t u = (uint32_t)v;
    for (int i = 0; i < 4; i++) p[i] = (uint8_t)(u >> (8 * i));
}

static uint16_t get_u16(const uint8_t* p) { return (uint16_t)(p[0] | (p[1] << 8)); }

static int32_t get_i32(const uint8_t* p)
{
    return (int32_t)((uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24));
}

// The hub's bytes: the chip image, the ports, the speaker's phase and
// channel 0's flag; the drivers add theirs (audio_drivers.cpp).
void audio_save_state(uint8_t* blob)
{
    if (!blob) return;
    memset(blob, 0, AUDIO_STATE_SIZE);
    audio_lock();
    memcpy(blob, &g_opl, sizeof g_opl);
    blob[1112] = g_opl_index;
    blob[1113] = g_port61;
    put_u16(blob + 1114, g_pit2_reload);
    blob[1116] = g_pit2_latch;
    blob[1117] = g_pit2_flip;
    memcpy(blob + 1120, &g_spk_phase, 8);
    put_i32(blob + 1132, g_opl_ch0_is_sfx);
    audio_unlock();
    audio_drivers_save_state(blob);
}

void audio_load_state(guest_cpu* cpu, const uint8_t* blob)
{
    if (!blob) return;
    audio_drivers_load_state(cpu, blob);

    audio_lock();
    memcpy(&g_opl, blob, sizeof g_opl);
    memset(g_opl.reserved0, 0, sizeof g_opl.reserved0);
    memset(g_opl.reserved1, 0, sizeof g_opl.reserved1);
    g_opl.out_rate = AUDIO_OUT_RATE_HZ;
    opl2_sanitize(&g_opl);
    g_opl_index = blob[1112];
    g_port61 = blob[1113];
    g_pit2_reload = get_u16(blob + 1114);
    g_pit2_latch = blob[1116];
    g_pit2_flip = blob[1117] & 1;
    memcpy(&g_spk_phase, blob + 1120, 8);
    if (!(g_spk_phase >= 0.0 && g_spk_phase < 1.0)) g_spk_phase = 0.0;
    flag_store(&g_opl_ch0_is_sfx, get_i32(blob + 1132) ? 1 : 0);
    audio_voices_stop_all_locked();
    dsp_init();
    audio_unlock();
}

// ---- internals for tests and the self-test ---------------------------------------------------------

opl2_chip* audio_opl(void) { return &g_opl; }
sfx_voice* audio_voices(void) { return g_voices; }
const biquad* audio_voc_lpf_template(void) { return &g_voc_lpf_template; }
void audio_set_ext_music_active(int active) { flag_store(&g_ext_music_active, active ? 1 : 0); }
int audio_get_ext_music_active(void) { return flag_load(&g_ext_music_active); }
void audio_set_opl_ch0_is_sfx(int on) { flag_store(&g_opl_ch0_is_sfx, on ? 1 : 0); }
int audio_get_opl_ch0_is_sfx(void) { return flag_load(&g_opl_ch0_is_sfx); }
float audio_get_chip_music_level(void) { return g_chip_music.level; }
int audio_has_device(void) { return g_dev != 0; }

float audio_get_cur_volume(int which)
{
    return which == 0 ? g_cur_master : which == 1 ? g_cur_music : g_cur_sfx;
}

float audio_get_target_volume(int which)
{
    return which == 0 ? g_target_master : which == 1 ? g_target_music : g_target_sfx;
}

double audio_get_spk_phase(void) { return g_spk_phase; }
uint16_t audio_get_pit2_reload(void) { return g_pit2_reload; }

void audio_voices_render_frame(int remaster, int stereo, float* vl, float* vr)
{
    voices_render_frame(remaster, stereo, vl, vr);
}
