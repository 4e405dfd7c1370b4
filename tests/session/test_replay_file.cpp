// Recording files: varints, run-length value streams, the whole file built
// and read back, and refusal of every damaged or hostile file.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/crc32.h"
#include "session/replay_file.h"

namespace {

using bytes = std::vector<uint8_t>;

// Writes v little-endian into the four bytes at `at`, which must already exist, since the vector
// is not grown; the tests use it to overwrite header words and the trailer CRC.
void put_le32(bytes* b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; i++) (*b)[at + i] = (uint8_t)(v >> (8 * i));
}

// A timeline with every operation: SKIP 3, INPUT (two keys), TICK,
// TICK_CRC, PUMP_END, SKIP 200, INPUT (none, port byte only), TICK, END.
bytes sample_ops(void)
{
    // Varints here take seven bits a byte, so SKIP 0xC8 0x01 is 0x48 + (1 << 7) = 200. TICK,
    // TICK_CRC and TICK make three ticks, which is why parts::ticks defaults to 3.
    return {REPLAY_OP_SKIP, 3,   REPLAY_OP_INPUT, 2,    0x1C, 0x80, 0x39,       0x80, 0x39, REPLAY_OP_TICK,
            REPLAY_OP_TICK_CRC, 0x78, 0x56, 0x34, 0x12, REPLAY_OP_PUMP_END, REPLAY_OP_SKIP, 0xC8, 0x01,
            REPLAY_OP_INPUT, 0, 0xB9, REPLAY_OP_TICK, REPLAY_OP_END};
}

// The default parts build a file the parser accepts; each test changes one field so that exactly
// one rule breaks.
struct parts {
    uint32_t flags = 0;
    uint32_t ticks = 3;
    bytes ops = sample_ops();
    // Each stream is (run length, value) varint pairs: {2, 1, 1, 0} is runs (2,1) and (1,0), three
    // values. So these streams hold 1, 3, 0 and 5 values, the counts built_file_reads_back
    // expects.
    bytes streams[REPLAY_STREAM_COUNT] = {{1, 0x81, 0x88, 0x40}, {2, 1, 1, 0}, {}, {5, 0xA0, 0x03}};
    // An empty image makes build pass a null pointer, which is a file with no start image.
    bytes image;
};

// Returns an empty vector when replay_file_build refuses, so the ASSERT_FALSE(file.empty()) checks
// show that the builder accepted a file the parser is meant to refuse. All buffers are freed
// either way.
bytes build(const parts& p)
{
    replay_buf ops = {};
    replay_buf_put(&ops, p.ops.data(), p.ops.size());
    replay_buf streams[REPLAY_STREAM_COUNT] = {};
    const replay_buf* sp[REPLAY_STREAM_COUNT];
    for (int s = 0; s < REPLAY_STREAM_COUNT; s++) {
        replay_buf_put(&streams[s], p.streams[s].data(), p.streams[s].size());
        sp[s] = &streams[s];
    }
    replay_buf out = {};
    // Start CRC 0xAABBCCDD and end CRC 0x11223344 are fixed so built_file_reads_back can check
    // both fields.
    const int ok = replay_file_build(&out, p.flags, 0xAABBCCDDu, p.ticks, 0x11223344u, &ops, sp,
                                     p.image.empty() ? nullptr : p.image.data(), p.image.size());
    bytes file = ok ? bytes(out.data, out.data + out.size) : bytes();
    replay_buf_free(&out);
    replay_buf_free(&ops);
    for (auto& s : streams) replay_buf_free(&s);
    return file;
}

// The trailer CRC made right again after a change, so the checks behind it
// see the change.
void refix(bytes* file)
{
    // The CRC covers every byte before the four-byte trailer, header included; the file must hold
    // at least four bytes.
    const size_t body = file->size() - 4;
    put_le32(file, body, crc32_update(0, file->data(), body));
}

// Only the status is returned; the parsed fields are dropped.
int parse(const bytes& file)
{
    replay_file f;
    return replay_file_parse(file.data(), file.size(), &f);
}

// ---- varints and streams --------------------------------------------------------------------

TEST(replay_varint, round_trip_and_malformed)
{
    const uint64_t values[] = {0, 1, 127, 128, 16383, 16384, 0xFFFFFFFFull, 0x8000000000000000ull, ~0ull};
    // Each byte carries seven bits: 128 needs two bytes, 16384 three, 32 bits five, and 64 bits
    // ten.
    const size_t lengths[] = {1, 1, 1, 2, 2, 3, 5, 10, 10};
    for (size_t i = 0; i < sizeof values / sizeof values[0]; i++) {
        replay_buf b = {};
        replay_buf_put_varint(&b, values[i]);
        ASSERT_EQ(b.size, lengths[i]) << values[i];
        // Preset to a value none of the cases decodes to, so a read that stores nothing fails the
        // next check.
        uint64_t v = 1234;
        EXPECT_EQ(replay_read_varint(b.data, b.data + b.size, &v), lengths[i]);
        EXPECT_EQ(v, values[i]);
        // Cut one byte short: refused.
        EXPECT_EQ(replay_read_varint(b.data, b.data + b.size - 1, &v), 0u) << values[i];
        replay_buf_free(&b);
    }
    // Ten continuation bytes before the last: longer than the ten-byte limit, so refused.
    const uint8_t eleven[11] = {0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01};
    uint64_t v = 0;
    EXPECT_EQ(replay_read_varint(eleven, eleven + 11, &v), 0u);
    // After nine bytes (63 bits) the tenth may add only bit 63; 0x02 would add bit 64.
    const uint8_t tenth_too_big[10] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x02};
    EXPECT_EQ(replay_read_varint(tenth_too_big, tenth_too_big + 10, &v), 0u);
}

TEST(replay_stream, runs_are_coded_and_read_back_in_order)
{
    const uint32_t values[] = {5, 5, 5, 7, 0, 0, 0xFFFFFFFFu, 5};
    replay_stream_writer w = {};
    for (uint32_t v : values) replay_stream_add(&w, v);
    replay_stream_finish(&w);
    // Five runs: (3,5) (1,7) (2,0) (1,0xFFFFFFFF) (1,5).
    const uint8_t expect[] = {3, 5, 1, 7, 2, 0, 1, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F, 1, 5};
    ASSERT_EQ(w.bytes.size, sizeof expect);
    EXPECT_EQ(memcmp(w.bytes.data, expect, sizeof expect), 0);
    replay_stream_reader r;
    replay_stream_reader_init(&r, w.bytes.data, w.bytes.size);
    // The reader hands out a run one value at a time, so this must see all eight values, not five
    // runs.
    for (uint32_t want : values) {
        uint32_t got = 0;
        ASSERT_TRUE(replay_stream_next(&r, &got));
        EXPECT_EQ(got, want);
    }
    uint32_t extra = 0;
    EXPECT_FALSE(replay_stream_next(&r, &extra));
    replay_buf_free(&w.bytes);
}

// ---- the file ------------------------------------------------------------------------------------

TEST(replay_file, built_file_reads_back)
{
    parts p;
    // FROM_SLOT must come with a start image and the image with the flag (see the hostile rows),
    // so an image is set.
    p.flags = REPLAY_FLAG_CHEAT | REPLAY_FLAG_FROM_SLOT;
    p.image = bytes(1000, 0x5A);
    const bytes file = build(p);
    ASSERT_FALSE(file.empty());
    ASSERT_EQ(memcmp(file.data(), "JKREPLAY", 8), 0);
    replay_file f;
    ASSERT_EQ(replay_file_parse(file.data(), file.size(), &f), REPLAY_PARSE_OK);
    EXPECT_EQ(f.flags, p.flags);
    EXPECT_EQ(f.start_crc, 0xAABBCCDDu);
    EXPECT_EQ(f.end_crc, 0x11223344u);
    EXPECT_EQ(f.ticks, 3u);
    ASSERT_EQ(f.ops_size, p.ops.size());
    EXPECT_EQ(memcmp(f.ops, p.ops.data(), p.ops.size()), 0);
    // These counts are the run lengths summed, as traced at parts::streams.
    EXPECT_EQ(f.stream_values[REPLAY_STREAM_TIME], 1u);
    EXPECT_EQ(f.stream_values[REPLAY_STREAM_CT_STATUS], 3u);
    EXPECT_EQ(f.stream_values[REPLAY_STREAM_SKIP_INTRO], 0u);
    EXPECT_EQ(f.stream_values[REPLAY_STREAM_WIDE_WIDTH], 5u);
    ASSERT_EQ(f.save_size, 1000u);
    EXPECT_EQ(f.save_image[999], 0x5A);
    // The time stream is one run of 0x81 0x88 0x40 = 1 + (8 << 7) + (0x40 << 14).
    replay_stream_reader r;
    replay_stream_reader_init(&r, f.streams[REPLAY_STREAM_TIME], f.stream_sizes[REPLAY_STREAM_TIME]);
    uint32_t v = 0;
    ASSERT_TRUE(replay_stream_next(&r, &v));
    EXPECT_EQ(v, 0x100401u);
    EXPECT_FALSE(replay_stream_next(&r, &v));
}

TEST(replay_file, every_truncation_and_every_flipped_byte_is_refused)
{
    const bytes file = build(parts{});
    ASSERT_EQ(parse(file), REPLAY_PARSE_OK);
    // Every proper prefix, from zero bytes up to one short of the whole file.
    for (size_t n = 0; n < file.size(); n++) {
        const bytes cut(file.begin(), file.begin() + (long)n);
        EXPECT_NE(parse(cut), REPLAY_PARSE_OK) << "cut to " << n;
    }
    // A flip in the body breaks the trailer CRC; a flip in the trailer no longer matches the body.
    // Either way the file must be refused.
    for (size_t i = 0; i < file.size(); i++) {
        bytes bad = file;
        bad[i] ^= 0x20;
        EXPECT_NE(parse(bad), REPLAY_PARSE_OK) << "byte " << i;
    }
    replay_file f;
    // A null pointer with zero length must give a status, not a crash.
    EXPECT_EQ(replay_file_parse(nullptr, 0, &f), REPLAY_PARSE_SHORT);
}

TEST(replay_file, not_a_recording_and_other_versions)
{
    bytes text(200, 'x');
    EXPECT_EQ(parse(text), REPLAY_PARSE_MAGIC);
    // Long enough to hold the magic but wrong, unlike the two-byte 'J','K' below, which is refused
    // for length first.
    EXPECT_EQ(parse(bytes{'M', 'Z', 0, 0, 0, 0, 0, 0, 0}), REPLAY_PARSE_MAGIC);
    EXPECT_EQ(parse(bytes{'J', 'K'}), REPLAY_PARSE_SHORT);
    bytes v2 = build(parts{});
    // The version word follows the eight magic bytes; the refix makes the version check, not the
    // checksum, refuse it.
    put_le32(&v2, 8, 2);
    refix(&v2);
    EXPECT_EQ(parse(v2), REPLAY_PARSE_VERSION);
}

// Files with a right checksum whose contents break a rule.
TEST(replay_file, hostile_contents_are_refused)
{
    struct row {
        const char* what;
        void (*change)(parts* p);
        int status;
    };
    // Each row builds with a right CRC. ops[3] is the key count and ops[6] the second key index,
    // so 0x1C repeats the first index. Sixty keys need 121 bytes, and TICK_CRC needs four bytes
    // where only two come before END.
    const row rows[] = {
        {"unknown flag", [](parts* p) { p->flags = 8; }, REPLAY_PARSE_LAYOUT},
        {"slot flag without image", [](parts* p) { p->flags = REPLAY_FLAG_FROM_SLOT; }, REPLAY_PARSE_LAYOUT},
        {"image without slot flag", [](parts* p) { p->image = bytes(10, 1); }, REPLAY_PARSE_LAYOUT},
        {"one tick more than the timeline", [](parts* p) { p->ticks = 4; }, REPLAY_PARSE_TIMELINE},
        {"one tick fewer", [](parts* p) { p->ticks = 2; }, REPLAY_PARSE_TIMELINE},
        {"no END", [](parts* p) { p->ops.pop_back(); }, REPLAY_PARSE_TIMELINE},
        {"operation after END", [](parts* p) { p->ops.push_back(REPLAY_OP_PUMP_END); }, REPLAY_PARSE_TIMELINE},
        {"unknown operation", [](parts* p) { p->ops.insert(p->ops.begin(), 7); }, REPLAY_PARSE_TIMELINE},
        {"operation 0", [](parts* p) { p->ops.insert(p->ops.begin(), 0); }, REPLAY_PARSE_TIMELINE},
        {"SKIP 0", [](parts* p) { p->ops[1] = 0; }, REPLAY_PARSE_TIMELINE},
        {"key index 128", [](parts* p) { p->ops[6] = 0x80; }, REPLAY_PARSE_TIMELINE},
        {"key indices not rising", [](parts* p) { p->ops[6] = 0x1C; }, REPLAY_PARSE_TIMELINE},
        {"129 keys", [](parts* p) { p->ops[3] = 129; }, REPLAY_PARSE_TIMELINE},
        {"key list past the end", [](parts* p) { p->ops = {REPLAY_OP_INPUT, 60, 1, 2, REPLAY_OP_END}; p->ticks = 0; },
         REPLAY_PARSE_TIMELINE},
        {"CRC cut by the end", [](parts* p) { p->ops = {REPLAY_OP_TICK_CRC, 1, 2, REPLAY_OP_END}; p->ticks = 1; },
         REPLAY_PARSE_TIMELINE},
        {"stream run 0", [](parts* p) { p->streams[0] = {0, 5}; }, REPLAY_PARSE_STREAM},
        {"stream value above 32 bits", [](parts* p) { p->streams[1] = {1, 0x80, 0x80, 0x80, 0x80, 0x10}; },
         REPLAY_PARSE_STREAM},
        {"stream cut inside a pair", [](parts* p) { p->streams[2] = {1}; }, REPLAY_PARSE_STREAM},
        // Skip counts and value counts bounded by the ticks the header names
        // (a huge count with a valid CRC would replay for ever).
        {"SKIP 2^63", [](parts* p) { p->ops = {REPLAY_OP_SKIP, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01,
                                               REPLAY_OP_END}; p->ticks = 0; }, REPLAY_PARSE_BOUNDS},
        {"SKIP 10^6 before any tick", [](parts* p) { p->ops = {REPLAY_OP_SKIP, 0xC0, 0x84, 0x3D, REPLAY_OP_END};
                                                      // 0xC0 0x84 0x3D is 0x40 + (4 << 7) + (0x3D << 14) =
                                                      // 1000000.
                                                      p->ticks = 0; }, REPLAY_PARSE_BOUNDS},
        {"two SKIPs adding up past the bound",
         [](parts* p) { p->ops = {REPLAY_OP_SKIP, 0x80, 0x80, 0x04, REPLAY_OP_SKIP, 1, REPLAY_OP_END}; p->ticks = 0; },
         REPLAY_PARSE_BOUNDS},
        {"a stream of 2^40 values", [](parts* p) { p->streams[0] = {0x80, 0x80, 0x80, 0x80, 0x80, 0x20, 7}; },
         REPLAY_PARSE_BOUNDS},
    };
    // Each row starts from the default parts, so only its own change can cause the expected
    // status.
    for (const row& r : rows) {
        parts p;
        r.change(&p);
        const bytes file = build(p);
        ASSERT_FALSE(file.empty()) << r.what;
        EXPECT_EQ(parse(file), r.status) << r.what;
    }
}

// What is allowed up to the bound still reads: the bound counts from each tick.
TEST(replay_file, skips_up_to_the_bound_between_ticks_are_accepted)
{
    parts p;
    // SKIP 65536 (0x80 0x80 0x04), TICK, SKIP 65536, END: each stretch at the bound.
    p.ops = {REPLAY_OP_SKIP, 0x80, 0x80, 0x04, REPLAY_OP_TICK, REPLAY_OP_SKIP, 0x80, 0x80, 0x04, REPLAY_OP_END};
    p.ticks = 1;
    // 0x80 0x80 0x04 is 4 << 14 = 65536, so this assert ties the encoded skips to the bound.
    static_assert(REPLAY_MAX_PUMPS_PER_TICK == 65536u);
    EXPECT_EQ(parse(build(p)), REPLAY_PARSE_OK);
    p.ops[5 + 3] = 0x04;
    // SKIP 1 before END makes the stretch after the tick 65536 + 1, one past the bound.
    p.ops.insert(p.ops.end() - 1, {REPLAY_OP_SKIP, 1});
    EXPECT_EQ(parse(build(p)), REPLAY_PARSE_BOUNDS);
    EXPECT_STREQ(replay_file_error_text(REPLAY_PARSE_BOUNDS), "recording asks for more pumps or values than its ticks allow");
}

TEST(replay_file, section_table_damage_is_refused)
{
    const bytes good = build(parts{});
    // Each section starts with a tag word and then a length word.
    const size_t first_section = REPLAY_HEADER_SIZE;
    struct row {
        const char* what;
        size_t at;
        uint32_t value;
    };
    const row rows[] = {
        {"wrong tag", first_section, 0x544E5645u + 1},        // "EVNT" + 1
        {"length past the end", first_section + 4, 0x7FFFFFFFu},
        {"length one short", first_section + 4, (uint32_t)sample_ops().size() - 1},
        {"reserved header word", 28, 1},
    };
    for (const row& r : rows) {
        bytes bad = good;
        put_le32(&bad, r.at, r.value);
        // The CRC is made right again, so only the layout check can refuse.
        refix(&bad);
        EXPECT_EQ(parse(bad), REPLAY_PARSE_LAYOUT) << r.what;
    }
    // Bytes after the last section.
    bytes longer = good;
    // One zero byte goes in before the trailer: a byte after the last section.
    longer.insert(longer.end() - 4, 0);
    refix(&longer);
    EXPECT_EQ(parse(longer), REPLAY_PARSE_LAYOUT);
}

}  // namespace
