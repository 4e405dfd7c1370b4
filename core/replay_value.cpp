// The reader of values from outside: the live value, or what the session's recording or playback makes of it.
#include "core/replay_value.h"

#include "core/speculation.h"

static struct {
    replay_value_reader reader = nullptr;
} g_values;

void replay_value_set_reader(replay_value_reader reader) { g_values.reader = reader; }

uint32_t replay_value(int stream, uint32_t live)
{
    if (stream < 0 || stream >= REPLAY_STREAM_COUNT) return live;
    // A stretch run ahead reads the live value and leaves the streams alone.
    if (speculation_active()) {
        speculation_count_drop(SPECULATION_DROP_VALUE);
        return live;
    }
    if (!g_values.reader) return live;
    return g_values.reader(stream, live);
}
