// Audio device, mixer, sound-effect voices, music bridge and self-test.
#pragma once

#include <cstdint>

#include "core/guest.h"
#include "settings/config.h"

int audio_init(app_config* cfg, const char* data_dir, int headless);
void audio_shutdown(void);
uint64_t audio_get_opl_writes(void);
uint64_t audio_get_voc_plays(void);
int audio_selftest(void);

void audio_mus_int88_pre(guest_cpu* cpu);
void audio_mus_int88_post(guest_cpu* cpu);
void audio_ctvoice_call(guest_cpu* cpu);

void audio_pit_out(uint16_t port, uint8_t value);
uint8_t audio_speaker_in61(void);
void audio_speaker_out61(uint8_t value);
void audio_opl_out(uint16_t port, uint8_t value);

// Save states: the 1152-byte audio block; both do nothing for a null blob.
void audio_save_state(uint8_t* blob);
void audio_load_state(guest_cpu* cpu, const uint8_t* blob);
// Once per emulated 70 Hz refresh, before the guest timer interrupt.
void audio_tick_sync(guest_cpu* cpu);
void audio_set_paused(int paused);
// Re-reads volumes, mute and the audio mode from the configuration.
void audio_apply_config(void);
// "Classic AdLib", "Remaster Stereo" or "Remaster Mono".
const char* audio_mode_name(const app_config* cfg);
