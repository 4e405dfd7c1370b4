// VGA model, frame scheduler, hotkeys and display output.
#pragma once

#include <cstdint>

#include "core/zx_contract.h"
#include "settings/config.h"

int video_init(app_config* cfg, int smoke_frames, const char* dump_prefix);
void video_shutdown(void);
void step_frame(guest_cpu* cpu, int at_retrace);
uint64_t video_get_frame_count(void);
// Re-bases the scheduler's clocks to now (after a save-state load), so no
// backlog of refreshes is run for the time the load took.
void video_rebase_clocks(void);

// Logic-frame dating, called by the scene hooks at the game's end-of-frame wait.
void video_on_logic_tick(int ticks_ago);
void video_on_logic_wait_exit(int allow_interp);
