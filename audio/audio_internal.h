// Mixer and voice internals shared by the audio self-test, the unit tests and
// the benchmarks.  Not for other modules.
#pragma once

#include <cstdint>

#include "audio/audio_ext.h"
#include "audio/opl2.h"

enum : uint32_t {
    AUDIO_VOICE_COUNT = 8u,
    AUDIO_VOICE_DATA_MAX = 65536u,
};

struct biquad {
    float b0, b1, b2, a1, a2;
    float z1, z2;
};

struct sfx_voice {
    int32_t active;
    int32_t is_ext;
    const ext_sound* ext;
    uint8_t data[AUDIO_VOICE_DATA_MAX];  // 8-bit unsigned, 128 = silence
    uint32_t frames;
    double pos;
    double step;
    float gain_l, gain_r;
    biquad lpf;
    uint64_t age;
};

float biquad_process(biquad* q, float x);
float audio_volume_target(int32_t v);
float audio_soft_clip(float x);

// Direct access to the module state.
opl2_chip* audio_opl(void);
sfx_voice* audio_voices(void);
uint64_t* audio_voice_age_seq(void);
const biquad* audio_voc_lpf_template(void);
void audio_set_ext_music_active(int active);
int audio_get_ext_music_active(void);
int audio_get_opl_ch0_is_sfx(void);
// How loud the chip's music is mixed now (0..1).
float audio_get_chip_music_level(void);
int audio_get_mus_in_overlay(void);
int audio_get_cur_track_id(void);
// The game's main track (last start without the overlay bit), -1 when none.
int audio_get_main_track_id(void);
int audio_get_cur_track_overlay(void);
int audio_get_cur_track_jingle(void);
int audio_get_mus_call_bx(void);
int audio_has_device(void);
// Applied and requested volume levels (0 master, 1 music, 2 effects).
float audio_get_cur_volume(int which);
float audio_get_target_volume(int which);
double audio_get_spk_phase(void);
uint16_t audio_get_pit2_reload(void);
// One output frame of every active voice, as the callback mixes it.
void audio_voices_render_frame(int remaster, int stereo, float* vl, float* vr);
