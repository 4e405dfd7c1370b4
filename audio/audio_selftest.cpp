// --test-audio: checks the chip, the eight-voice mix through the real
// callback and the WAV replacement path, without a sound device.

#include <cmath>
#include <cstdio>
#include <cstring>

#include "audio/audio.h"
#include "audio/audio_ext.h"
#include "audio/audio_internal.h"
#include "audio/opl2.h"
#include "platform/platform.h"

#define SELFTEST_ROOT "_selftest_audio_tmp"
#define SELFTEST_MUSIC_DIR SELFTEST_ROOT "/remaster/music"
#define SELFTEST_SFX_DIR SELFTEST_ROOT "/remaster/sfx"
#define SELFTEST_MUSIC_WAV SELFTEST_MUSIC_DIR "/track_99.wav"
#define SELFTEST_SFX_WAV SELFTEST_SFX_DIR "/selftest_sfx.wav"

static struct {
    opl2_chip chip = {};
    float left[AUDIO_BLOCK_FRAMES] = {};
    float right[AUDIO_BLOCK_FRAMES] = {};
    app_config cfg = {};
    uint8_t stream[AUDIO_BLOCK_FRAMES * 4] = {};
} g_st;

// Writes the low `bytes` bytes of v, least significant first, as RIFF fields are stored; for
// example v = 0x1234 with bytes 2 gives 0x34 then 0x12.
static void put_le(FILE* f, uint32_t v, int bytes)
{
    for (int i = 0; i < bytes; i++) fputc((int)((v >> (8 * i)) & 0xFF), f);
}

// A canonical 44-byte-header 16-bit PCM file: a sine on the left, a cosine
// on the right.
static void write_test_wav_s16(const char* path, uint32_t rate, uint32_t channels, uint32_t frames, double freq)
{
    // If the file cannot be created, nothing is written, and step 5 then fails on the missing
    // replacement.
    FILE* f = plat_fopen(path, "wb");
    if (!f) return;
    const uint32_t data_bytes = frames * channels * 2;
    fwrite("RIFF", 1, 4, f);
    // The RIFF size counts the 36 header bytes after this field plus the data; 4800 stereo frames
    // give 19200 data bytes and a field of 19236.
    put_le(f, 36 + data_bytes, 4);
    fwrite("WAVEfmt ", 1, 8, f);
    put_le(f, 16, 4);
    put_le(f, 1, 2);
    put_le(f, channels, 2);
    put_le(f, rate, 4);
    // The byte rate is rate * channels * 2; at 48000 Hz stereo that is 192000.
    put_le(f, rate * channels * 2, 4);
    put_le(f, channels * 2, 2);
    put_le(f, 16, 2);
    fwrite("data", 1, 4, f);
    put_le(f, data_bytes, 4);
    for (uint32_t i = 0; i < frames; i++) {
        const double a = 2.0 * 3.14159265358979323846 * freq * i / rate;
        // The amplitude 16000 fits in int16. Going through int16 and then int32 sign-extends, so
        // put_le writes the two's-complement low bytes; -1 becomes FF FF.
        put_le(f, (uint32_t)(int32_t)(int16_t)trunc(16000.0 * sin(a)), 2);
        if (channels == 2) put_le(f, (uint32_t)(int32_t)(int16_t)trunc(16000.0 * cos(a)), 2);
    }
    fclose(f);
}

// audio_shutdown runs before the files go. The files are removed before their directories, and the
// directories innermost first.
static void selftest_cleanup(void)
{
    audio_shutdown();
    plat_remove(SELFTEST_MUSIC_WAV);
    plat_remove(SELFTEST_SFX_WAV);
    plat_remove_dir(SELFTEST_MUSIC_DIR);
    plat_remove_dir(SELFTEST_SFX_DIR);
    plat_remove_dir(SELFTEST_ROOT "/remaster");
    plat_remove_dir(SELFTEST_ROOT);
}

// Only steps 4 and 5 use this, because the scratch tree exists only from step 4 on. The earlier
// steps return 1 directly.
static int selftest_fail_after_tree(void)
{
    selftest_cleanup();
    return 1;
}

// Each entry is a register and value pair, written in array order.
static void write_regs(opl2_chip* chip, const uint8_t (*pairs)[2], size_t n)
{
    for (size_t i = 0; i < n; i++) opl2_write_reg(chip, pairs[i][0], pairs[i][1]);
}

int audio_selftest(void)
{
    opl2_chip* chip = &g_st.chip;

    // 1. Two melodic notes in stereo.
    static const uint8_t notes[][2] = {
        {0x01, 0x20}, {0x20, 0x21}, {0x40, 0x10}, {0x60, 0xF4}, {0x80, 0x35}, {0x23, 0x21}, {0x43, 0x00}, {0x63, 0xF3},
        {0x83, 0x26}, {0xC0, 0x06}, {0xA0, 0x98}, {0xB0, 0x31}, {0x21, 0x21}, {0x41, 0x10}, {0x61, 0xF4}, {0x81, 0x35},
        {0x24, 0x21}, {0x44, 0x00}, {0x64, 0xF3}, {0x84, 0x26}, {0xA1, 0xB0}, {0xB1, 0x31}};
    opl2_init(chip, 44100);
    write_regs(chip, notes, sizeof notes / sizeof notes[0]);
    double sum_sq = 0.0;
    int diff = 0;
    for (int b = 0; b < 4; b++) {
        // Stereo, with no muting and no kept channel 0. The notes are on channels 0 and 1
        // (registers A0/B0 and A1/B1), and channel 1 is panned, so at least one sample must differ
        // left from right.
        opl2_generate_float(chip, g_st.left, g_st.right, AUDIO_BLOCK_FRAMES, 1, 0, 0);
        for (uint32_t i = 0; i < AUDIO_BLOCK_FRAMES; i++) {
            const float l = g_st.left[i], r = g_st.right[i];
            if (!std::isfinite(l) || !std::isfinite(r)) {
                fprintf(stderr, "AUDIO_SELFTEST_FAIL: NaN/Inf in OPL2 stereo\n");
                return 1;
            }
            sum_sq += (double)l * l + (double)r * r;
            if (fabsf(l - r) > 0.0001f) diff = 1;
        }
    }
    if (sum_sq < 0.001 || diff == 0) {
        fprintf(stderr, "AUDIO_SELFTEST_FAIL: OPL2 melodic stereo failed (sum_sq=%f diff=%d)\n", sum_sq, diff);
        return 1;
    }

    // 2. Key off, then the release must die out, mono on both sides.
    opl2_write_reg(chip, 0xB0, 0x11);
    opl2_write_reg(chip, 0xB1, 0x11);
    int release_ok = 1;
    // The key-off writes keep block and F-number but clear bit 5. The chip then renders 200 mono
    // blocks and only the last is checked: it must be silent, and mono writes the same value to
    // both sides.
    for (int b = 0; b < 200; b++) {
        opl2_generate_float(chip, g_st.left, g_st.right, AUDIO_BLOCK_FRAMES, 0, 0, 0);
        if (b != 199) continue;
        for (uint32_t i = 0; i < AUDIO_BLOCK_FRAMES; i++)
            if (fabsf(g_st.left[i]) > 0.0001f || fabsf(g_st.left[i] - g_st.right[i]) > 0.000001f) release_ok = 0;
    }
    if (!release_ok) {
        fprintf(stderr, "AUDIO_SELFTEST_FAIL: OPL2 release/mono mismatch\n");
        return 1;
    }

    // 3. Rhythm section and the noise generator.
    opl2_init(chip, 44100);
    // Registers 30h..35h fall in the 20h group with slot offsets 10h..15h, the four slots of
    // channels 7 and 8 and slot 0 of channel 6. Each gets mult 1, TL 0 (50h..55h), AR F and DR 5
    // (70h..75h), and SL 2 and RR 6 (90h..95h).
    for (int r = 0x30; r <= 0x35; r++) {
        opl2_write_reg(chip, (uint8_t)r, 0x01);
        opl2_write_reg(chip, (uint8_t)(r + 0x20), 0x00);
        opl2_write_reg(chip, (uint8_t)(r + 0x40), 0xF5);
        opl2_write_reg(chip, (uint8_t)(r + 0x60), 0x26);
    }
    // BDh = 3Fh turns on the rhythm bit (20h) and keys all five instruments (bits 0..4).
    static const uint8_t drums[][2] = {{0xA6, 0x80}, {0xB6, 0x09}, {0xA7, 0x80}, {0xB7, 0x01},
                                       {0xA8, 0x80}, {0xB8, 0x02}, {0xBD, 0x3F}};
    write_regs(chip, drums, sizeof drums / sizeof drums[0]);
    // Every run steps the noise register once per clock, so one rendered block must change it.
    const uint32_t noise_before = chip->noise;
    opl2_generate_float(chip, g_st.left, g_st.right, AUDIO_BLOCK_FRAMES, 1, 0, 0);
    double rhy_sq = 0.0;
    for (uint32_t i = 0; i < AUDIO_BLOCK_FRAMES; i++)
        rhy_sq += (double)g_st.left[i] * g_st.left[i] + (double)g_st.right[i] * g_st.right[i];
    if (chip->noise == noise_before || rhy_sq < 0.0001) {
        fprintf(stderr, "AUDIO_SELFTEST_FAIL: OPL2 rhythm/LFSR failed (rhy_sq=%f)\n", rhy_sq);
        return 1;
    }

    // 4. Eight voices through the real callback, remaster stereo, headless.
    plat_make_dir(SELFTEST_ROOT);
    plat_make_dir(SELFTEST_ROOT "/remaster");
    plat_make_dir(SELFTEST_MUSIC_DIR);
    plat_make_dir(SELFTEST_SFX_DIR);
    write_test_wav_s16(SELFTEST_MUSIC_WAV, 48000, 2, 4800, 440.0);
    write_test_wav_s16(SELFTEST_SFX_WAV, 22050, 1, 2205, 880.0);
    config_set_defaults(&g_st.cfg);
    g_st.cfg.mute = 0;
    g_st.cfg.opl_stereo = 1;
    g_st.cfg.remaster_audio = 1;
    audio_init(&g_st.cfg, SELFTEST_ROOT, 1);
    sfx_voice* voices = audio_voices();
    uint64_t* age_seq = audio_voice_age_seq();
    // Every voice is filled by hand with a 2000-sample 8-bit sine around 128 (18..238), one pitch
    // per voice. The step equals 11111.1 / 44100, one source sample per about 3.97 output frames.
    for (uint32_t k = 0; k < AUDIO_VOICE_COUNT; k++) {
        sfx_voice* v = &voices[k];
        v->is_ext = 0;
        v->ext = nullptr;
        v->frames = 2000;
        v->pos = 0.0;
        v->step = 0.25195238095238098;
        for (uint32_t i = 0; i < 2000; i++)
            v->data[i] = (uint8_t)(int)trunc(128.0 + 110.0 * sin(2.0 * 3.14159265358979323846 * (300.0 + 70.0 * k) *
                                                                 i / 11111.1));
        v->active = 1;
        // Each voice gets a distinct age above the current sequence, and the sequence is advanced
        // past all eight.
        v->age = *age_seq + k + 1;
        v->gain_l = 0.7071f;
        v->gain_r = 0.7071f;
        // The voice takes the shared filter coefficients with its history cleared.
        v->lpf = *audio_voc_lpf_template();
        v->lpf.z1 = 0.0f;
        v->lpf.z2 = 0.0f;
    }
    *age_seq += AUDIO_VOICE_COUNT;
    audio_callback(nullptr, g_st.stream, (int)sizeof g_st.stream);
    int active = 0;
    for (uint32_t k = 0; k < AUDIO_VOICE_COUNT; k++) active += voices[k].active != 0;
    int peak = 0;
    // The peak is taken over both interleaved channels, up to 32767.
    for (uint32_t i = 0; i < AUDIO_BLOCK_FRAMES * 2; i++) {
        int16_t s;
        memcpy(&s, g_st.stream + 2 * i, 2);
        const int a = s < 0 ? -(int)s : (int)s;
        if (a > peak) peak = a;
    }
    // All eight voices must still be running after one block, and the mix must reach a peak above
    // 999.
    if (active < 8 || peak <= 999) {
        fprintf(stderr, "AUDIO_SELFTEST_FAIL: 8-voice polyphony failed (active=%d peak=%d)\n", active, peak);
        return selftest_fail_after_tree();
    }

    // 5. Replacement music streamed through the callback, and an effect.
    if (!audio_ext_music_play(99, 0, 0)) {
        fprintf(stderr, "AUDIO_SELFTEST_FAIL: failed to open external music WAV\n");
        return selftest_fail_after_tree();
    }
    audio_set_ext_music_active(1);
    double ext_sq = 0.0;
    // Each refill tops up the ring buffer before the callback drains one block from it.
    for (int b = 0; b < 15; b++) {
        audio_ext_music_refill();
        audio_callback(nullptr, g_st.stream, (int)sizeof g_st.stream);
        for (uint32_t i = 0; i < AUDIO_BLOCK_FRAMES * 2; i++) {
            int16_t s;
            memcpy(&s, g_st.stream + 2 * i, 2);
            const double x = s / 32768.0;
            ext_sq += x * x;
        }
    }
    // Effects load on their own thread, and a lookup before loading returns none, so the test
    // waits first.
    audio_ext_sfx_wait_preload();
    const ext_sound* ext = audio_ext_sfx_get("selftest_sfx");
    const int music_active = audio_ext_music_is_active();
    // 2205 frames resampled from 22050 Hz come to about 4410 at a 44100 Hz output, above the 4000
    // required.
    if (!ext || ext->frames < 4000 || ext_sq < 0.1 || !music_active) {
        fprintf(stderr, "AUDIO_SELFTEST_FAIL: external WAV test failed (ext_sfx=%p len=%u ext_sq=%f active=%d)\n",
                (const void*)ext, ext ? ext->frames : 0u, ext_sq, music_active);
        return selftest_fail_after_tree();
    }

    // The success path removes the scratch tree as well.
    selftest_cleanup();
    printf("AUDIO_SELFTEST_OK\n");
    return 0;
}
