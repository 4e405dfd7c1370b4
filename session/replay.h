// Recording a session and playing it back exactly.
//
// The guest's own code is deterministic; what it reads from outside is not.
// While recording, the scheduler tells this module where each pump (a call
// of the frame scheduler from the guest) begins and ends and where each
// refresh tick reaches the timer handler; the host's writes into the key
// table and the port-60h byte are noted at those points, and the values of
// the time of day, the sound-effect status word and the skip-intro answer
// go into value streams.  Playing back, each pump runs exactly the ticks
// and writes it ran when recorded, whatever the wall clock says, and the
// value streams answer the guest.  Saving and loading are refused while
// either runs (a queued request changes how the guest's wait loops run).
#pragma once

#include <cstdint>

#include "core/guest.h"
#include "session/replay_file.h"

enum replay_mode_kind : int {
    REPLAY_MODE_OFF = 0,
    REPLAY_MODE_RECORDING = 1,
    REPLAY_MODE_PLAYING = 2,
};

// Exit status of a playback that went another way than the recording.
enum : int { REPLAY_EXIT_DIVERGED = 3 };

// Recording: remembers the path; the file is written by replay_finish.  0
// after one RECORD_FAILED line when a file cannot be written there (found
// out now by writing and removing its temporary, not after the session).
int replay_start_recording(const char* path, int cheat_mode);
// Playback: reads and checks the file.  On failure prints one line on
// standard error and returns 0.  *cheat_mode receives the recorded flag.
int replay_open_playback(const char* path, int headless, int* cheat_mode);
// A playback ends early as when its window is closed (REPLAY_STOPPED).
void replay_stop_playback(void);
// A recording to start from a save-state file image (copied).
int replay_set_start_image(const uint8_t* image, size_t size);
// The save-state image a playback starts from (null for a fresh start).
const uint8_t* replay_get_start_image(size_t* size);

// Which engine runs the game's code in this run (1: the interpreter, the
// whole program).  A recording notes it; a playback of a recording made by
// the other engine is refused: where the scheduler's pumps fall differs
// between them.
void replay_set_engine(int interpreted);

// Called right before the guest starts: the start CRC is taken (recording)
// or checked (playback: 0 and one line on standard error when it differs).
int replay_begin(guest_cpu* cpu);
// Called after the guest stopped: writes the recording and prints
// RECORD_DONE, or prints REPLAY_DONE / REPLAY_DIVERGED.  Returns the exit
// status to use instead of the game's (-1 = keep the game's).
int replay_finish(guest_cpu* cpu);

int replay_mode(void);
int replay_is_headless(void);
// 1 while recording or playing back (no saving, loading or rewinding).
int replay_blocks_state_change(void);

// ---- scheduler points --------------------------------------------------------------------
// Playback: runs the recorded pump and returns 1; otherwise returns 0 and
// the caller runs the live scheduler between replay_pump_begin and
// replay_pump_end, handing the mark from the one to the other (pumps nest
// when the timer handler polls the display).
int replay_pump(guest_cpu* cpu);
uint64_t replay_pump_begin(guest_cpu* cpu);
void replay_pump_end(guest_cpu* cpu, uint64_t mark);
// A live refresh tick is about to run the timer handler (or would, when
// the game's timer is off); replay_after_timer once the handler returned.
void replay_on_tick(guest_cpu* cpu);
void replay_after_timer(guest_cpu* cpu);

// ---- values read from outside ---------------------------------------------------------------
// While recording or playing back, replay_value (core/replay_value.h) goes
// through this module: recording notes and returns the live value; playback
// returns the recorded one (a stream that runs dry ends the playback as
// diverged).

// CRC-32 of guest memory followed by the 72-byte register image (resume
// offsets zero).
uint32_t replay_machine_crc(const guest_cpu* cpu);
