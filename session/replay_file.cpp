// The recording file: building it, checking every byte of it, and reading its streams and numbers back.
#include "session/replay_file.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/crc32.h"

// The first 8 bytes of every recording.
static const char k_magic[8] = {'J', 'K', 'R', 'E', 'P', 'L', 'A', 'Y'};
// Section order in the file, as used by put_section and the parse loop: the timeline, then one
// section per value stream, then the save image last.
static const char k_section_tags[REPLAY_STREAM_COUNT + 2][5] = {"EVNT", "TIME", "CTST", "INTR", "WIDE", "SAVE"};
enum : uint32_t {
    SECTION_COUNT = REPLAY_STREAM_COUNT + 2,
    SECTION_HEAD = 8,  // tag and length
    TRAILER_SIZE = 4,
};

// ---- buffers ---------------------------------------------------------------------------

void replay_buf_free(replay_buf* b)
{
    free(b->data);
    memset(b, 0, sizeof *b);
}

void replay_buf_put(replay_buf* b, const void* data, size_t n)
{
    // Failure is sticky. After one failed growth, further puts are ignored, and the caller checks
    // `failed` once at the end. A zero-length put does nothing, even with null data.
    if (b->failed || n == 0) return;
    if (b->size + n > b->cap) {
        size_t cap = b->cap ? b->cap : 4096;
        while (cap < b->size + n) cap *= 2;
        uint8_t* p = (uint8_t*)realloc(b->data, cap);
        if (!p) {
            b->failed = 1;
            return;
        }
        b->data = p;
        b->cap = cap;
    }
    memcpy(b->data + b->size, data, n);
    b->size += n;
}

void replay_buf_put8(replay_buf* b, uint32_t v)
{
    const uint8_t c = (uint8_t)v;
    replay_buf_put(b, &c, 1);
}

void replay_buf_put32(replay_buf* b, uint32_t v)
{
    // Little-endian byte order, the same as get32 reads.
    const uint8_t p[4] = {(uint8_t)v, (uint8_t)(v >> 8), (uint8_t)(v >> 16), (uint8_t)(v >> 24)};
    replay_buf_put(b, p, 4);
}

// Writes seven bits per byte, lowest bits first, with the top bit marking that more bytes follow.
// For example, 300 is written as 0xAC 0x02. Ten bytes cover 64 bits.
void replay_buf_put_varint(replay_buf* b, uint64_t v)
{
    uint8_t p[10];
    size_t n = 0;
    do {
        uint8_t c = (uint8_t)(v & 0x7F);
        v >>= 7;
        if (v) c |= 0x80;
        p[n++] = c;
    } while (v);
    replay_buf_put(b, p, n);
}

// Returns the number of bytes read. It returns 0 for input that is cut short, longer than ten
// bytes, or beyond 64 bits, and since 0 is never a real length, callers treat it as failure.
size_t replay_read_varint(const uint8_t* p, const uint8_t* end, uint64_t* out)
{
    uint64_t v = 0;
    for (size_t i = 0; i < 10; i++) {
        if (p + i >= end) return 0;
        const uint8_t c = p[i];
        // The tenth byte may only carry the top bit of a 64-bit value.
        if (i == 9 && c > 1) return 0;
        v |= (uint64_t)(c & 0x7F) << (7 * i);
        if (!(c & 0x80)) {
            *out = v;
            return i + 1;
        }
    }
    return 0;
}

static uint32_t get32(const uint8_t* p)
{
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

// ---- value streams ------------------------------------------------------------------------

void replay_stream_add(replay_stream_writer* w, uint32_t value)
{
    // Equal values that follow one another extend a run. For example, 5, 5, 5, 7 writes the pair
    // (3, 5) and leaves (1, 7) pending.
    if (w->run > 0 && w->value == value) {
        w->run++;
        return;
    }
    replay_stream_finish(w);
    w->value = value;
    w->run = 1;
}

// The pending pair is written as the run, then the value. This must be called before the stream's
// bytes are used, or the last run is lost.
void replay_stream_finish(replay_stream_writer* w)
{
    if (w->run == 0) return;
    replay_buf_put_varint(&w->bytes, w->run);
    replay_buf_put_varint(&w->bytes, w->value);
    w->run = 0;
}

void replay_stream_reader_init(replay_stream_reader* r, const uint8_t* data, size_t size)
{
    r->p = data;
    r->end = data + size;
    r->value = 0;
    r->left = 0;
}

int replay_stream_next(replay_stream_reader* r, uint32_t* value)
{
    // Pairs with a run of 0 are passed over. The function returns 0 at the end of the data or on a
    // malformed varint, which is how a playback runs dry.
    while (r->left == 0) {
        if (r->p >= r->end) return 0;
        uint64_t run = 0, v = 0;
        const size_t a = replay_read_varint(r->p, r->end, &run);
        if (a == 0) return 0;
        const size_t b = replay_read_varint(r->p + a, r->end, &v);
        if (b == 0) return 0;
        r->p += a + b;
        r->left = run;
        r->value = (uint32_t)v;
    }
    r->left--;
    *value = r->value;
    return 1;
}

// A stream is pairs of (run >= 1, value < 2^32) filling its section exactly,
// with no more values than `most`.
static int check_stream(const uint8_t* p, size_t size, uint64_t most, uint64_t* count)
{
    const uint8_t* end = p + size;
    uint64_t total = 0;
    while (p < end) {
        uint64_t run = 0, v = 0;
        const size_t a = replay_read_varint(p, end, &run);
        if (a == 0 || run == 0) return 0;
        const size_t b = replay_read_varint(p + a, end, &v);
        if (b == 0 || v > 0xFFFFFFFFu) return 0;
        // Written as `most - total` so that the sum cannot overflow. parse passes UINT64_MAX and
        // applies its real bound afterwards. An empty section gives a count of 0.
        if (run > most - total) return 0;
        total += run;
        p += a + b;
    }
    *count = total;
    return 1;
}

// ---- the timeline --------------------------------------------------------------------------

// Every operation well formed, END once and last, TICK operations as many
// as the header says, and no stretch between two ticks skipping more than
// REPLAY_MAX_PUMPS_PER_TICK pumps.  1, 0 when malformed, -1 when a skip
// count is more than the ticks allow.
static int check_timeline(const uint8_t* p, size_t size, uint32_t ticks)
{
    const uint8_t* end = p + size;
    uint64_t seen = 0;
    uint64_t skipped = 0;  // pumps skipped since the last tick
    while (p < end) {
        const uint8_t op = *p++;
        switch (op) {
        case REPLAY_OP_SKIP: {
            uint64_t n = 0;
            const size_t k = replay_read_varint(p, end, &n);
            if (k == 0 || n == 0) return 0;
            // `skipped` never exceeds the maximum, so this subtraction cannot wrap.
            if (n > REPLAY_MAX_PUMPS_PER_TICK - skipped) return -1;
            skipped += n;
            p += k;
            break;
        }
        case REPLAY_OP_INPUT: {
            if (p >= end) return 0;
            const uint32_t count = *p++;
            // Up to 128 pairs plus the scancode byte must fit in what remains. Indexes must rise
            // strictly and stay below 128, which also bounds apply_input's writes. Values are not
            // checked.
            if (count > 128 || (size_t)(end - p) < 2u * count + 1u) return 0;
            int last = -1;
            for (uint32_t i = 0; i < count; i++) {
                const int index = p[2 * i];
                if (index >= 128 || index <= last) return 0;
                last = index;
            }
            p += 2u * count + 1u;
            break;
        }
        case REPLAY_OP_TICK:
            seen++;
            skipped = 0;
            break;
        case REPLAY_OP_TICK_CRC:
            if ((size_t)(end - p) < 4) return 0;
            p += 4;
            seen++;
            skipped = 0;
            break;
        case REPLAY_OP_PUMP_END: break;
        case REPLAY_OP_END:
            // END must be the last byte, and the tick count must equal the header's.
            return p == end && seen == ticks;
        default: return 0;
        }
    }
    // Reaching the end of the data without END makes the timeline malformed.
    return 0;
}

// ---- the file ---------------------------------------------------------------------------------

const char* replay_file_error_text(int status)
{
    switch (status) {
    case REPLAY_PARSE_OK: return "valid";
    case REPLAY_PARSE_SHORT: return "too short to be a recording";
    case REPLAY_PARSE_MAGIC: return "not a recording";
    case REPLAY_PARSE_VERSION: return "recording of an unknown version";
    case REPLAY_PARSE_CHECKSUM: return "recording is truncated or corrupted (checksum)";
    case REPLAY_PARSE_LAYOUT: return "recording is damaged (sections)";
    case REPLAY_PARSE_TIMELINE: return "recording is damaged (timeline)";
    case REPLAY_PARSE_STREAM: return "recording is damaged (value stream)";
    case REPLAY_PARSE_BOUNDS: return "recording asks for more pumps or values than its ticks allow";
    default: return "recording is damaged";
    }
}

// The section is written as a 4-byte tag, a 32-bit length, then the data. Callers have already
// kept the size within 32 bits.
static void put_section(replay_buf* out, int index, const uint8_t* data, size_t size)
{
    replay_buf_put(out, k_section_tags[index], 4);
    replay_buf_put32(out, (uint32_t)size);
    replay_buf_put(out, data, size);
}

// Appends to `out` without clearing it. The layout is the magic, then version, flags, start CRC,
// ticks, end CRC and a zero word, then the sections, then a CRC-32 of all the bytes before it.
// Returns 0 on an oversized part or a failed allocation.
int replay_file_build(replay_buf* out, uint32_t flags, uint32_t start_crc, uint32_t ticks, uint32_t end_crc,
                      const replay_buf* ops, const replay_buf* const streams[REPLAY_STREAM_COUNT],
                      const uint8_t* save_image, size_t save_size)
{
    if (ops->failed || save_size > REPLAY_MAX_SAVE_IMAGE) return 0;
    for (int s = 0; s < REPLAY_STREAM_COUNT; s++)
        if (streams[s]->failed || streams[s]->size > 0xFFFFFFFFu) return 0;
    if (ops->size > 0xFFFFFFFFu) return 0;
    replay_buf_put(out, k_magic, sizeof k_magic);
    replay_buf_put32(out, REPLAY_FILE_VERSION);
    replay_buf_put32(out, flags);
    replay_buf_put32(out, start_crc);
    replay_buf_put32(out, ticks);
    replay_buf_put32(out, end_crc);
    replay_buf_put32(out, 0);
    put_section(out, 0, ops->data, ops->size);
    for (int s = 0; s < REPLAY_STREAM_COUNT; s++) put_section(out, 1 + s, streams[s]->data, streams[s]->size);
    put_section(out, SECTION_COUNT - 1, save_image, save_size);
    // Stops before the trailer, so no CRC is ever taken over partial data.
    if (out->failed) return 0;
    replay_buf_put32(out, crc32_update(0, out->data, out->size));
    return !out->failed;
}

// `out` ends up pointing into `data`, which must outlive it. Checks run cheapest first, and the
// order decides which error code is returned.
int replay_file_parse(const uint8_t* data, size_t size, replay_file* out)
{
    memset(out, 0, sizeof *out);
    if (!data || size < REPLAY_HEADER_SIZE + SECTION_COUNT * SECTION_HEAD + TRAILER_SIZE) {
        // A file too short to be a recording is reported as MAGIC when its first 8 bytes exist but
        // differ, and as SHORT otherwise.
        return (data && size >= sizeof k_magic && memcmp(data, k_magic, sizeof k_magic) != 0) ? REPLAY_PARSE_MAGIC
                                                                                               : REPLAY_PARSE_SHORT;
    }
    if (memcmp(data, k_magic, sizeof k_magic) != 0) return REPLAY_PARSE_MAGIC;
    if (get32(data + 8) != REPLAY_FILE_VERSION) return REPLAY_PARSE_VERSION;
    const size_t body = size - TRAILER_SIZE;
    // The checksum is verified before any field is trusted.
    if (crc32_update(0, data, body) != get32(data + body)) return REPLAY_PARSE_CHECKSUM;
    const uint32_t flags = get32(data + 12);
    if ((flags & ~REPLAY_FLAGS_KNOWN) != 0 || get32(data + 28) != 0) return REPLAY_PARSE_LAYOUT;
    out->flags = flags;
    out->start_crc = get32(data + 16);
    out->ticks = get32(data + 20);
    out->end_crc = get32(data + 24);

    const uint8_t* starts[SECTION_COUNT];
    size_t sizes[SECTION_COUNT];
    size_t at = REPLAY_HEADER_SIZE;
    for (uint32_t s = 0; s < SECTION_COUNT; s++) {
        // `at` never exceeds `body`, so this subtraction cannot wrap. Sections must appear in the
        // fixed order with exact tags and fill the body exactly.
        if (body - at < SECTION_HEAD || memcmp(data + at, k_section_tags[s], 4) != 0) return REPLAY_PARSE_LAYOUT;
        const size_t n = get32(data + at + 4);
        at += SECTION_HEAD;
        if (n > body - at) return REPLAY_PARSE_LAYOUT;
        starts[s] = data + at;
        sizes[s] = n;
        at += n;
    }
    if (at != body) return REPLAY_PARSE_LAYOUT;
    const int from_slot = (flags & REPLAY_FLAG_FROM_SLOT) != 0;
    // The FROM_SLOT flag must agree with a non-empty save section, in both directions.
    if (from_slot != (sizes[SECTION_COUNT - 1] != 0) || sizes[SECTION_COUNT - 1] > REPLAY_MAX_SAVE_IMAGE)
        return REPLAY_PARSE_LAYOUT;

    const int timeline = check_timeline(starts[0], sizes[0], out->ticks);
    if (timeline < 0) return REPLAY_PARSE_BOUNDS;
    if (timeline == 0) return REPLAY_PARSE_TIMELINE;
    out->ops = starts[0];
    out->ops_size = sizes[0];
    // Computed in 64 bits. Even a recording with 0 ticks is allowed one tick's worth of values.
    const uint64_t most_values = ((uint64_t)out->ticks + 1u) * REPLAY_MAX_VALUES_PER_TICK;
    for (int s = 0; s < REPLAY_STREAM_COUNT; s++) {
        uint64_t count = 0;
        if (!check_stream(starts[1 + s], sizes[1 + s], UINT64_MAX, &count)) return REPLAY_PARSE_STREAM;
        if (count > most_values) return REPLAY_PARSE_BOUNDS;
        out->stream_values[s] = count;
        out->streams[s] = starts[1 + s];
        out->stream_sizes[s] = sizes[1 + s];
    }
    // When the file does not start from a slot, the save section is empty (checked above), so the
    // size is 0.
    out->save_image = from_slot ? starts[SECTION_COUNT - 1] : nullptr;
    out->save_size = sizes[SECTION_COUNT - 1];
    return REPLAY_PARSE_OK;
}
