// Values the guest reads from outside the machine, passed through the session's recording or playback.
//
// DOS, audio, scene and display ask here for what the guest reads that the
// guest's own code does not decide (the time of day, the sound-effect
// status, the skip-intro answer, the widescreen width); the session installs
// its reader once at start-up, which notes each value while recording and
// hands back the recorded one while playing.  Without a reader every value
// is the live one.
#pragma once

#include <cstdint>

// Value streams: what the guest read from outside, in the order it read it.
enum replay_stream : int {
    REPLAY_STREAM_TIME = 0,       // INT 21h AH=2Ch: CH << 24 | CL << 16 | DH << 8 | DL
    REPLAY_STREAM_CT_STATUS = 1,  // the sound-effect status word the driver wrote
    REPLAY_STREAM_SKIP_INTRO = 2, // the skip-intro answer given to the game
    REPLAY_STREAM_WIDE_WIDTH = 3, // the widescreen width the spawn and despawn hooks widened to
    REPLAY_STREAM_COUNT = 4,
};

// The value of `stream` the guest reads now, given the live one.
uint32_t replay_value(int stream, uint32_t live);

typedef uint32_t (*replay_value_reader)(int stream, uint32_t live);
// Installs the reader (null: every value is the live one).
void replay_value_set_reader(replay_value_reader reader);
