// Quick taps held until the game has seen them (see key_hold.h).
#include "settings/key_hold.h"

#include <cstring>

// Clears every key record and all counters at once, so no release stays pending and nothing counts
// as held.
void key_hold_reset(key_hold* h) { memset(h, 0, sizeof *h); }

// Each press snapshots the counters, so being seen is measured from this press only; a release
// still pending from an earlier tap is dropped because the key is down again. Codes outside
// 0..KEY_HOLD_KEYS-1 are ignored.
void key_hold_press(key_hold* h, int sc)
{
    if (sc < 0 || sc >= KEY_HOLD_KEYS) return;
    key_hold_key* k = &h->keys[sc];
    k->press_tick = h->ticks;
    k->press_polls = h->port_polls;
    k->press_frames = h->frames_begun;
    k->down = 1;
    k->release_pending = 0;
    k->frame_seen = 0;
}

int key_hold_seen(const key_hold* h, int sc)
{
    if (sc < 0 || sc >= KEY_HOLD_KEYS) return 1;
    const key_hold_key* k = &h->keys[sc];
    if (!k->down) return 1;
    // Refresh ticks since the press. Pressed at tick 10 and now at tick 13: held is 3, so a frame
    // or a port read decides. At tick 22 (held 12) the key counts as seen whatever the game did.
    const uint64_t held = h->ticks - k->press_tick;
    if (held >= (uint64_t)KEY_HOLD_MAX_TICKS) return 1;
    if (held < (uint64_t)KEY_HOLD_MIN_TICKS) return 0;
    // In play the game reads its table once per logic frame; elsewhere its
    // key waits read the keyboard port.
    if (k->frame_seen) return 1;
    // Outside a level, any keyboard port read after the press counts; inside a level only
    // frame_seen does.
    return !h->in_play && h->port_polls != k->press_polls;
}

int key_hold_release(key_hold* h, int sc)
{
    if (sc < 0 || sc >= KEY_HOLD_KEYS) return 1;
    key_hold_key* k = &h->keys[sc];
    if (key_hold_seen(h, sc)) {
        k->down = 0;
        k->release_pending = 0;
        return 1;
    }
    k->release_pending = 1;
    return 0;
}

void key_hold_frame_begun(key_hold* h) { h->frames_begun++; }

void key_hold_frame_ended(key_hold* h)
{
    // frames_begun differs from press_frames only if a frame began after the press, so a frame
    // already running at the press does not count when it ends.
    for (key_hold_key& k : h->keys)
        if (k.down && h->frames_begun != k.press_frames) k.frame_seen = 1;
}

void key_hold_tick(key_hold* h) { h->ticks++; }

int key_hold_due_release(key_hold* h)
{
    // Hands over one release per call, lowest code first; callers repeat until -1.
    for (int sc = 0; sc < KEY_HOLD_KEYS; sc++) {
        key_hold_key* k = &h->keys[sc];
        if (k->release_pending && key_hold_seen(h, sc)) {
            k->down = 0;
            k->release_pending = 0;
            return sc;
        }
    }
    return -1;
}
