// Quick taps: a key released before the game could see it is kept down until
// it has.  The game reads its key table once per logic frame (every third
// refresh) in play, and the keyboard port in its key-wait loops; a key pressed
// and released between two such reads would never reach it.  A "key" here is
// anything the player presses: a host key, a controller button, a stick
// direction (the input module numbers them).  Plain state and functions, no
// SDL: the input module feeds it and carries out the releases.
#pragma once

#include <cstdint>

enum : int {
    KEY_HOLD_KEYS = 576,       // host scancodes 0..511, then the controller's controls
    KEY_HOLD_MIN_TICKS = 3,    // one logic frame's worth of refresh ticks
    KEY_HOLD_MAX_TICKS = 12,   // never held longer than this after the press
};

struct key_hold_key {
    uint64_t press_tick;      // refresh tick count at the press
    uint64_t press_polls;     // keyboard port reads counted at the press
    uint32_t press_frames;    // logic frames begun at the press
    uint8_t down;             // pressed, release not yet given to the game
    uint8_t release_pending;  // the host let go; held for the game still
    uint8_t frame_seen;       // a logic frame that began after the press has ended
};

struct key_hold {
    key_hold_key keys[KEY_HOLD_KEYS];
    uint64_t ticks;          // refresh ticks so far
    uint64_t port_polls;     // keyboard port reads so far
    uint32_t frames_begun;   // logic frames the game began (left its wait)
    int in_play;             // the game is in a level: only a whole logic frame counts as seen
};

void key_hold_reset(key_hold* h);
// A host press of `sc`.
void key_hold_press(key_hold* h, int sc);
// A host release of `sc`: 1 when it may reach the game now, 0 when it is
// kept for later (key_hold_due_release then hands it over).
int key_hold_release(key_hold* h, int sc);
// Whether a held key has been seen by the game (or held long enough).
int key_hold_seen(const key_hold* h, int sc);
// The game left its wait (a logic frame begins) / entered it (one ended).
void key_hold_frame_begun(key_hold* h);
void key_hold_frame_ended(key_hold* h);
// One refresh tick passed.
void key_hold_tick(key_hold* h);
// The next key whose kept release is now due (marked released), or -1.
int key_hold_due_release(key_hold* h);
