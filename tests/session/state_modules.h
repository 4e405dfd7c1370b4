// The modules a save state reads and writes, started headless in the order
// the program starts them, with default settings and the working folder as
// the data directory; and stopped again.  For fixtures of the save-state,
// rewind and save-slot picture tests.
#pragma once

#include "audio/audio.h"
#include "dos/dos_bios.h"
#include "scene/scene.h"
#include "settings/config.h"
#include "settings/input.h"
#include "session/savestate.h"
#include "video/vga.h"
#include "video/video.h"

inline void state_modules_start(app_config* cfg)
{
    config_set_defaults(cfg);
    input_init(cfg, 1);
    savestate_init(0);
    vga_init();
    video_connect_session();  // the display adapter's block goes through the session's host record
    dos_init(".");
    scene_init(0, 0);
    audio_init(cfg, ".", 1);
}

inline void state_modules_stop(void)
{
    audio_shutdown();
    input_shutdown();
    dos_shutdown();
}
