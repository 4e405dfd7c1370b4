// The reader of values from outside: the live value, or what the session's recording or playback makes of it.
#include "core/replay_value.h"

static struct {
    replay_value_reader reader = nullptr;
} g_values;

void replay_value_set_reader(replay_value_reader reader) { g_values.reader = reader; }

uint32_t replay_value(int stream, uint32_t live)
{
    if (stream < 0 || stream >= REPLAY_STREAM_COUNT || !g_values.reader) return live;
    return g_values.reader(stream, live);
}
