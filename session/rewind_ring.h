// The rewind history: whole-machine images kept in memory as differences.
//
// The newest image is held in full; every older one is kept as the
// difference that turns its successor back into it: the XOR of the two
// images, written as runs of zero bytes and literal bytes.  Stepping back
// applies the newest difference to the full image and drops it; the oldest
// difference is dropped when the ring holds its most entries or its byte
// budget is spent.  Images may differ in length (the EMS page count moves
// the blocks after the pages); the shorter one counts as zero-padded.
//
// Encoded difference: a sequence of runs, each `zero` (LEB128) `count`
// (LEB128) and `count` literal bytes, which are XORed into the image after
// skipping `zero` unchanged bytes.  Bytes after the last run are unchanged.
#pragma once

#include <cstddef>
#include <cstdint>

// What the owner notes about an image when it is taken (kept beside it).
struct rewind_mark {
    uint64_t stamp;  // e.g. the refresh tick it was taken at
    uint32_t check;  // e.g. a checksum of guest memory then
};

struct rewind_entry {
    uint8_t* code;       // the encoded difference (malloc'd)
    uint32_t code_size;  // its length in bytes
    uint32_t span;       // bytes it covers: the longer of the two images
    uint32_t size;       // length of the older image it restores
    uint64_t serial;     // serial number of that image
    rewind_mark mark;    // and its owner's notes
};

struct rewind_ring {
    uint8_t* cur;      // the newest image, zero past cur_size
    uint8_t* spare;    // where the next image is written
    uint8_t* scratch;  // encoder output before it is stored
    size_t capacity;   // bytes of each image buffer
    size_t scratch_capacity;
    size_t cur_size;
    size_t spare_used;  // bytes of spare that may be non-zero
    int has_cur;
    uint64_t cur_serial;
    rewind_mark cur_mark;
    uint64_t next_serial;
    rewind_entry* entries;  // circular, oldest at head
    int max_entries;
    int head;
    int count;
    size_t max_bytes;   // budget for everything the ring holds
    size_t code_bytes;  // sum of the stored differences
};

// Worst-case encoded length of a difference over n bytes.
size_t rewind_code_bound(size_t n);
// Encodes the difference of a and b over n bytes into out (room for
// rewind_code_bound(n)); returns its length.
size_t rewind_diff_encode(const uint8_t* a, const uint8_t* b, size_t n, uint8_t* out);
// XORs an encoded difference into dst (n bytes); 0 when the code is
// malformed or reaches past n (dst may then be partly changed).
int rewind_diff_apply(uint8_t* dst, size_t n, const uint8_t* code, size_t code_size);

// A ring for images of at most `capacity` bytes, at most `max_entries`
// differences and `max_bytes` in all (buffers, table and differences).
// 0 when out of memory or when the fixed buffers alone exceed max_bytes.
int rewind_ring_init(rewind_ring* r, size_t capacity, int max_entries, size_t max_bytes);
void rewind_ring_free(rewind_ring* r);
// Forgets every image (the buffers stay).
void rewind_ring_clear(rewind_ring* r);

// Writing the next image: fill the first `size` bytes of rewind_ring_spare
// (capacity bytes), then commit that length (which clears what an older
// image left past it).  Returns the new image's serial number, 0 when size
// exceeds the capacity.
uint8_t* rewind_ring_spare(rewind_ring* r);
uint64_t rewind_ring_commit(rewind_ring* r, size_t size, rewind_mark mark);
// Pushes a copy of an image (what the spare buffer does without the copy).
uint64_t rewind_ring_push(rewind_ring* r, const uint8_t* image, size_t size, rewind_mark mark);

// The newest image (null before any), its length, serial number and notes
// (any pointer may be null).
const uint8_t* rewind_ring_newest(const rewind_ring* r, size_t* size, uint64_t* serial, rewind_mark* mark);
// Notes of the oldest image kept (zero before any).
rewind_mark rewind_ring_oldest_mark(const rewind_ring* r);
// Steps back one image: the newest becomes the one before it.  0 when no
// older image is kept (nothing changes) or its difference is damaged (the
// history is then dropped, down to no image at all).
int rewind_ring_step_back(rewind_ring* r);

// Images held (the newest counts), and the bytes the ring holds now.
int rewind_ring_images(const rewind_ring* r);
size_t rewind_ring_bytes(const rewind_ring* r);
