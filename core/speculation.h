// Whether the machine runs a speculative stretch of the game: one whose results are looked at and then undone.
//
// While a stretch runs ahead of the real game (session/runahead.h) every
// output that would outlive it is dropped where it is made: chip writes,
// sound-effect voices, music requests, rumble, recorded values, learned
// offsets, save and rewind requests.  Each module asks here; the flag has
// no dependencies so any module may.  A stretch that meets something it
// cannot undo (a file opened, read or written, a video mode set, memory
// allocated, the program ending) is refused: it stops at once and nothing
// of it is used.
#pragma once

#include <cstdint>

#include "core/guest.h"

// What a speculative stretch dropped, by kind (counted for the tests and the
// statistics).
enum speculation_drop : int {
    SPECULATION_DROP_CHIP = 0,   // AdLib, PIT and speaker port writes
    SPECULATION_DROP_SOUND,      // sound-effect driver calls and music requests
    SPECULATION_DROP_RUMBLE,     // controller rumble
    SPECULATION_DROP_VALUE,      // values from outside that a recording would note
    SPECULATION_DROP_LEARN,      // untranslated offsets that would be learned
    SPECULATION_DROP_COUNT,
};

void speculation_set_active(int on);
int speculation_active(void);
// Counts one dropped output of the kind.
void speculation_count_drop(int kind);
uint64_t speculation_drops(int kind);
// The stretch met something it cannot undo: it stops (running cleared) and
// is marked refused until the next speculation_set_active(1).
void speculation_refuse(guest_cpu* cpu);
int speculation_refused(void);
