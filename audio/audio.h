// Audio device, mixer and effects, sound-effect voices (CT-VOICE), music
// driver bridge, save-state block and the audio self-test.
#pragma once

#include <cstdint>

#include "core/guest.h"
#include "settings/config.h"

enum : uint32_t {
    AUDIO_STATE_SIZE = 1152u,  // audio block of a save-state file
    AUDIO_OUT_RATE_HZ = 44100u,
    AUDIO_BLOCK_FRAMES = 512u,
};

// Start-up: cfg may be null (defaults are used); headless opens no device.
// 0 after one line on stderr when no sound device opens: the mixer runs on
// without one (the game plays silent).
int audio_init(app_config* cfg, const char* data_dir, int headless);
void audio_shutdown(void);
// Recomputes the volume targets after a settings change; levels then glide.
void audio_apply_config(void);
void audio_set_paused(int paused);
const char* audio_mode_name(const app_config* cfg);

uint64_t audio_get_opl_writes(void);
uint64_t audio_get_voc_plays(void);
int audio_selftest(void);

// Port bus entries: AdLib 388h/389h, PIT 40h..43h, speaker gate 61h.
void audio_opl_out(uint16_t port, uint8_t value);
void audio_pit_out(uint16_t port, uint8_t value);
uint8_t audio_speaker_in61(void);
void audio_speaker_out61(uint8_t value);

// Guest-facing services.
void audio_mus_int88_pre(guest_cpu* cpu);
void audio_mus_int88_post(guest_cpu* cpu);
void audio_ctvoice_call(guest_cpu* cpu);
// Once per emulated 70 Hz tick, before the timer interrupt.
void audio_tick_sync(guest_cpu* cpu);

// Save states: the 1152-byte block.
void audio_save_state(uint8_t* blob);
void audio_load_state(guest_cpu* cpu, const uint8_t* blob);

// The device callback (audio thread); also driven directly by the self-test.
void audio_callback(void* userdata, uint8_t* stream, int len);
