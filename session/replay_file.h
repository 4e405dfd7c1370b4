// Input recordings: the file format, free of SDL and of the running machine.
//
// A recording holds the starting point of a session, the order in which
// the host's refresh ticks and input writes met the guest's progress (the
// timeline), the values the guest read from outside (value streams) and a
// CRC of the machine once per second of play.  docs/recording-format.md
// describes the bytes.  replay_file_parse checks every byte of a file, so
// the player can trust what it hands out.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/replay_value.h"

enum : uint32_t {
    REPLAY_FILE_VERSION = 1u,
    REPLAY_HEADER_SIZE = 32u,
    REPLAY_FLAG_CHEAT = 1u,        // the session ran with the cheat marker set
    REPLAY_FLAG_FROM_SLOT = 2u,    // the session began by loading the embedded save state
    REPLAY_FLAG_INTERPRETED = 4u,  // the game's code ran through the interpreter, not its translation
    REPLAY_FLAGS_KNOWN = 7u,
    REPLAY_CRC_EVERY_TICKS = 70u,  // one machine CRC per second of play
    REPLAY_MAX_SAVE_IMAGE = 64u * 1024u * 1024u,
    // A file this long is no recording (the save image and two hours of play fit many times over).
    REPLAY_MAX_FILE_SIZE = 2u * REPLAY_MAX_SAVE_IMAGE,
    // What one refresh tick can stand for: a recording never skips more
    // pumps between two ticks (the demo's busiest stretch, loading a level,
    // skipped 3,824), and no value stream holds more than this many values
    // per tick (ticks + 1 in all).
    REPLAY_MAX_PUMPS_PER_TICK = 65536u,
    REPLAY_MAX_VALUES_PER_TICK = 65536u,
};

// Timeline operations, one byte each, some with operands.
enum replay_op : uint8_t {
    REPLAY_OP_SKIP = 1,      // varint n >= 1: n scheduler pumps end with nothing done
    REPLAY_OP_INPUT = 2,     // u8 k, k x (u8 index < 128, u8 value), u8 port-60h byte
    REPLAY_OP_TICK = 3,      // one refresh tick
    REPLAY_OP_TICK_CRC = 4,  // one refresh tick with the u32 machine CRC before its timer handler
    REPLAY_OP_PUMP_END = 5,  // the current pump returns to the guest
    REPLAY_OP_END = 6,       // the session ends here (always the last byte)
};

// The value streams (REPLAY_STREAM_*) are those of core/replay_value.h.

// A growable byte buffer.
struct replay_buf {
    uint8_t* data;
    size_t size;
    size_t cap;
    int failed;  // an allocation failed; the contents are incomplete
};

void replay_buf_free(replay_buf* b);
void replay_buf_put(replay_buf* b, const void* data, size_t n);
void replay_buf_put8(replay_buf* b, uint32_t v);
void replay_buf_put32(replay_buf* b, uint32_t v);
void replay_buf_put_varint(replay_buf* b, uint64_t v);

// A run-length coded value stream being written.
struct replay_stream_writer {
    replay_buf bytes;
    uint32_t value;
    uint64_t run;  // 0 = nothing pending
};

void replay_stream_add(replay_stream_writer* w, uint32_t value);
// Flushes the pending run into the bytes.
void replay_stream_finish(replay_stream_writer* w);

// A parsed recording: pointers into the file image.
struct replay_file {
    uint32_t flags;
    uint32_t start_crc;
    uint32_t ticks;
    uint32_t end_crc;
    const uint8_t* ops;
    size_t ops_size;
    const uint8_t* streams[REPLAY_STREAM_COUNT];
    size_t stream_sizes[REPLAY_STREAM_COUNT];
    uint64_t stream_values[REPLAY_STREAM_COUNT];  // values each stream holds
    const uint8_t* save_image;
    size_t save_size;
};

// What a parse found; replay_file_error_text gives the one-line reason.
enum replay_parse_status {
    REPLAY_PARSE_OK = 0,
    REPLAY_PARSE_SHORT,
    REPLAY_PARSE_MAGIC,
    REPLAY_PARSE_VERSION,
    REPLAY_PARSE_CHECKSUM,
    REPLAY_PARSE_LAYOUT,
    REPLAY_PARSE_TIMELINE,
    REPLAY_PARSE_STREAM,
    REPLAY_PARSE_BOUNDS,  // more skipped pumps or stream values than the ticks allow
};

const char* replay_file_error_text(int status);

// The whole file image (header, four sections, save image, trailer) for the
// given parts; returns 0 when out of memory.
int replay_file_build(replay_buf* out, uint32_t flags, uint32_t start_crc, uint32_t ticks, uint32_t end_crc,
                      const replay_buf* ops, const replay_buf* const streams[REPLAY_STREAM_COUNT],
                      const uint8_t* save_image, size_t save_size);
// Checks everything and fills *out; REPLAY_PARSE_OK or the reason.
int replay_file_parse(const uint8_t* data, size_t size, replay_file* out);

// Reading a stream back: one value at a time.
struct replay_stream_reader {
    const uint8_t* p;
    const uint8_t* end;
    uint32_t value;
    uint64_t left;  // values of the current run still to hand out
};

void replay_stream_reader_init(replay_stream_reader* r, const uint8_t* data, size_t size);
// 1 and *value when a value is left, else 0.
int replay_stream_next(replay_stream_reader* r, uint32_t* value);

// Little-endian varint (7 bits a byte, low first, at most 10 bytes); the
// number of bytes read, 0 when malformed or cut short.
size_t replay_read_varint(const uint8_t* p, const uint8_t* end, uint64_t* out);
