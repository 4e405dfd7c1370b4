// Recording stand-ins for the models the port bus and the VGA retrace call
// out to (scheduler, PIT/speaker/OPL, keyboard and game port, CT-VOICE), so
// the DOS and VGA code is tested on its own.
#pragma once

#include <cstdint>
#include <vector>

struct fake_call {
    int what;  // FAKE_* below
    uint16_t port;
    uint8_t value;
};

enum {
    FAKE_PIT_OUT = 1,
    FAKE_SPEAKER_OUT61,
    FAKE_OPL_OUT,
    FAKE_GAMEPORT_TRIGGER,
    FAKE_CTVOICE,
    FAKE_STEP_FRAME,
    FAKE_REBASE,
};

struct fake_world {
    std::vector<fake_call> calls;
    uint8_t last_scancode;
    uint8_t speaker61;
    uint8_t gameport;
    int step_frame_count;
    int last_at_retrace;
    int rebase_count;
};

extern fake_world g_fake;
void fake_reset(void);
