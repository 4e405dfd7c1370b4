// libFuzzer target for the recording reader.
//
// The reader is built alone with the shared CRC-32.  The first input byte chooses whether the rest is checked as
// it is or with its trailer CRC made right first (so mutations reach the
// checks behind the checksum).  An accepted file is then walked the way the
// player walks it: every operation decoded, every key written into a table
// of 128 entries, every stream read to its end, the start image read
// through, so AddressSanitizer sees any read the checks let through.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/crc32.h"
#include "session/replay_file.h"

static volatile uint32_t g_sink = 0;

static void walk(const replay_file* f)
{
    uint8_t keys[128] = {};
    uint64_t ticks = 0;
    size_t at = 0;
    for (;;) {
        if (at >= f->ops_size) abort();  // the parser promised an END
        const uint8_t op = f->ops[at++];
        if (op == REPLAY_OP_END) break;
        switch (op) {
        case REPLAY_OP_SKIP: {
            uint64_t n = 0;
            const size_t k = replay_read_varint(f->ops + at, f->ops + f->ops_size, &n);
            if (k == 0 || n == 0) abort();
            at += k;
            break;
        }
        case REPLAY_OP_INPUT: {
            const uint32_t count = f->ops[at];
            for (uint32_t i = 0; i < count; i++) keys[f->ops[at + 1 + 2 * i]] = f->ops[at + 2 + 2 * i];
            g_sink = g_sink + f->ops[at + 1 + 2 * count];
            at += 2u + 2u * count;
            break;
        }
        case REPLAY_OP_TICK: ticks++; break;
        case REPLAY_OP_TICK_CRC:
            g_sink = g_sink + f->ops[at] + f->ops[at + 3];
            at += 4;
            ticks++;
            break;
        case REPLAY_OP_PUMP_END: break;
        default: abort();
        }
    }
    if (at != f->ops_size || ticks != f->ticks) abort();
    for (int s = 0; s < REPLAY_STREAM_COUNT; s++) {
        replay_stream_reader r;
        replay_stream_reader_init(&r, f->streams[s], f->stream_sizes[s]);
        uint64_t n = 0;
        uint32_t v = 0;
        // Runs can be long: count whole runs instead of single values.
        while (replay_stream_next(&r, &v)) {
            n += 1 + r.left;
            r.left = 0;
            g_sink = g_sink + v;
        }
        if (n != f->stream_values[s] || r.p != r.end) abort();
    }
    for (size_t i = 0; i < f->save_size; i++) g_sink = g_sink + f->save_image[i];
    for (uint8_t k : keys) g_sink = g_sink + k;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) return 0;
    std::vector<uint8_t> file(data + 1, data + size);
    if ((data[0] & 1) && file.size() >= 4) {
        const size_t body = file.size() - 4;
        const uint32_t crc = crc32_update(0, file.data(), body);
        for (int i = 0; i < 4; i++) file[body + i] = (uint8_t)(crc >> (8 * i));
    }
    replay_file f;
    if (replay_file_parse(file.data(), file.size(), &f) == REPLAY_PARSE_OK) walk(&f);
    return 0;
}
