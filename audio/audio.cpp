// Silent audio until the synthesizer and mixer land: counts nothing, plays
// nothing, and the self-test reports that it has nothing to test.
#include "audio/audio.h"

#include <cstdio>

int audio_init(app_config* cfg, const char* data_dir, int headless)
{
    (void)cfg;
    (void)data_dir;
    (void)headless;
    return 1;
}

void audio_shutdown(void) {}
uint64_t audio_get_opl_writes(void) { return 0; }
uint64_t audio_get_voc_plays(void) { return 0; }

int audio_selftest(void)
{
    fprintf(stderr, "AUDIO_SELFTEST_FAIL: audio is not built\n");
    return 1;
}

void audio_mus_int88_pre(guest_cpu* cpu) { (void)cpu; }
void audio_mus_int88_post(guest_cpu* cpu) { (void)cpu; }
void audio_ctvoice_call(guest_cpu* cpu) { (void)cpu; }
void audio_pit_out(uint16_t port, uint8_t value)
{
    (void)port;
    (void)value;
}
uint8_t audio_speaker_in61(void) { return 0; }
void audio_speaker_out61(uint8_t value) { (void)value; }
void audio_opl_out(uint16_t port, uint8_t value)
{
    (void)port;
    (void)value;
}

// No audio state to keep yet.
void audio_save_state(uint8_t* blob) { (void)blob; }
void audio_load_state(guest_cpu* cpu, const uint8_t* blob)
{
    (void)cpu;
    (void)blob;
}

void audio_tick_sync(guest_cpu* cpu) { (void)cpu; }
void audio_set_paused(int paused) { (void)paused; }
void audio_apply_config(void) {}
const char* audio_mode_name(const app_config* cfg)
{
    if (!cfg || cfg->remaster_audio == 0) return "Classic AdLib";
    return cfg->opl_stereo ? "Remaster Stereo" : "Remaster Mono";
}
