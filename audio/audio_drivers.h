// The seam between the audio hub (audio.cpp: device, mixer, effects, ports)
// and the guest-side drivers (audio_drivers.cpp: CT-VOICE and the music
// bridge).  Not for other modules.
#pragma once

#include <cstdint>

#include "core/guest.h"
#include "settings/config.h"

// ---- the hub, for the drivers ------------------------------------------------------

// Holds the device callback off while voices change (nothing without a device).
void audio_lock(void);
void audio_unlock(void);
// The settings record in use (the defaults until audio_init is given one).
const app_config* audio_cfg(void);
// A remaster mode is selected (the flag is read atomically).
int audio_is_remaster(void);
// Stops every voice; the caller holds the lock.
void audio_voices_stop_all_locked(void);
// The music driver's channel 0 carries an effect (read by the callback).
void audio_set_opl_ch0_is_sfx(int on);

// ---- the drivers, for the hub ------------------------------------------------------

// The drivers' state as at start-up.
void audio_drivers_reset(void);
// The drivers' bytes of the audio save-state block, written after the chip
// image (the music record sits in its reserved bytes).
void audio_drivers_save_state(uint8_t* blob);
// Restores them and the replacement music they asked for; clears the
// CT-VOICE status word in guest memory.
void audio_drivers_load_state(guest_cpu* cpu, const uint8_t* blob);
