// Run-ahead: the next logic frame or two run at once with the input of now, presented, and undone.
//
// While the game waits for its next logic frame in a level, the whole
// machine (registers, guest memory, and what the DOS, display and scene
// modules hold) is kept aside, the game runs on from its frame-wait routine
// with the refresh ticks it waits for given at once, the scene snapshots of
// the one or two frames it finishes are kept, and everything is put back.
// Presented frames then blend towards those snapshots: a pose or a move
// shows one logic frame earlier, and a key pressed between two logic
// frames shows at the next present.  A new stretch runs at each new logic
// frame of the game and whenever the key table changes before the game
// reads it.  A stretch is never heard or felt, never saved, recorded or
// learned from (core/speculation.h drops those outputs where they are
// made), and leaves the real run exactly as it was: a recording made with
// run-ahead replays to the same CRC without it.  A stretch that takes
// longer than the budget (one refresh, by default) turns run-ahead off for
// the session, with a message and a mark in the frame-time graph.
//
// The module reaches the machine only through the session's host record.
#pragma once

#include <cstdint>

#include "core/guest.h"
#include "settings/config.h"

enum : int {
    RUNAHEAD_MAX_DEPTH = 2,
    // Pumps a stretch may take before it is given up (a game that does not
    // come back to its wait).
    RUNAHEAD_MAX_PUMPS = 20000,
};

// cfg->runahead (0..2) is read at every pump; null reads the defaults.
void runahead_init(app_config* cfg);
void runahead_shutdown(void);

// A live pump of the game, after the host's events were read: runs a
// stretch ahead when one is due.  `allowed`: the game waits for its next
// frame in a level, as presented frames blend (no playback, no menu).
void runahead_on_pump(guest_cpu* cpu, int allowed);
// The game finished a logic frame (its snapshot is taken): inside a
// stretch the snapshot is kept; in the real run what was run ahead is stale.
void runahead_on_logic_frame(void);
// A pump of the game inside a stretch: 1 when a refresh tick is to run now
// (the game waits for one).  Ends the stretch (running cleared) once it has
// its frames or is over its limits.
int runahead_ahead_pump(guest_cpu* cpu, int waiting_for_tick);

// The depth in force: the setting, or 0 once run-ahead turned itself off.
int runahead_depth(void);
int runahead_turned_off(void);
// Longest a stretch may take: nanoseconds of the main thread's processor
// time (at most the time that passed).
void runahead_set_budget_ns(double ns);

struct runahead_stats {
    uint64_t stretches;     // run and undone
    uint64_t shown;         // whose frames were presented
    uint64_t refused;       // stopped before their frames (something they could not undo, or a limit)
    uint64_t input_reruns;  // run again because the key table changed
    uint64_t frames;        // logic frames run ahead
    double ms_sum;          // processor time they took
    double ms_max;
};
runahead_stats runahead_get_stats(void);
