// The rewind history ring: the newest image in full, older ones as run-length coded differences.
#include "session/rewind_ring.h"

#include <cstdlib>
#include <cstring>

// ---- the difference code ------------------------------------------------------------

// Unchanged stretches shorter than this stay inside a literal run: a new run
// costs at least two bytes of lengths, and the word-wide scan works in eights.
enum : size_t { MIN_ZERO_GAP = 16 };

static inline uint64_t load64(const uint8_t* p)
{
    uint64_t v;
    memcpy(&v, p, 8);
    return v;
}

static inline void store64(uint8_t* p, uint64_t v) { memcpy(p, &v, 8); }

static inline uint8_t* put_varint(uint8_t* out, size_t v)
{
    while (v >= 0x80) {
        *out++ = (uint8_t)(v | 0x80);
        v >>= 7;
    }
    *out++ = (uint8_t)v;
    return out;
}

// 0 when the number does not end within the code or needs more than 35 bits.
static inline int get_varint(const uint8_t** p, const uint8_t* end, size_t* v)
{
    size_t out = 0;
    for (int shift = 0; shift <= 28; shift += 7) {
        if (*p >= end) return 0;
        const uint8_t b = *(*p)++;
        out |= (size_t)(b & 0x7F) << shift;
        if (!(b & 0x80)) {
            *v = out;
            return 1;
        }
    }
    return 0;
}

size_t rewind_code_bound(size_t n)
{
    // A run covers at least MIN_ZERO_GAP unchanged bytes and one literal
    // (except the first, which may start at once), and its two lengths cost
    // less than the bytes it skips: n literal bytes and one run's lengths
    // (5 bytes each) are the most.  The margin covers rounding.
    return n + 2 * 5 + 16;
}

size_t rewind_diff_encode(const uint8_t* a, const uint8_t* b, size_t n, uint8_t* out)
{
    uint8_t* o = out;
    size_t i = 0;
    while (i < n) {
        // Unchanged bytes: eight at a time, then byte by byte to the first change.
        const size_t run_start = i;
        while (i + 8 <= n && load64(a + i) == load64(b + i)) i += 8;
        while (i < n && a[i] == b[i]) i++;
        if (i >= n) break;  // the rest is unchanged: nothing to write
        // Changed bytes, up to the first unchanged stretch of MIN_ZERO_GAP.
        const size_t lit_start = i;
        for (;;) {
            while (i + 8 <= n && load64(a + i) != load64(b + i)) i += 8;
            if (i + 8 > n) {
                i = n;
                break;
            }
            if (i + MIN_ZERO_GAP <= n && load64(a + i + 8) == load64(b + i + 8)) break;
            i += 8;  // a short gap stays in the literal
        }
        while (i > lit_start && a[i - 1] == b[i - 1]) i--;
        const size_t count = i - lit_start;
        o = put_varint(o, lit_start - run_start);
        o = put_varint(o, count);
        size_t k = 0;
        for (; k + 8 <= count; k += 8) store64(o + k, load64(a + lit_start + k) ^ load64(b + lit_start + k));
        for (; k < count; k++) o[k] = a[lit_start + k] ^ b[lit_start + k];
        o += count;
    }
    return (size_t)(o - out);
}

int rewind_diff_apply(uint8_t* dst, size_t n, const uint8_t* code, size_t code_size)
{
    const uint8_t* p = code;
    const uint8_t* end = code + code_size;
    size_t pos = 0;
    while (p < end) {
        size_t zero = 0, count = 0;
        if (!get_varint(&p, end, &zero) || !get_varint(&p, end, &count)) return 0;
        if (zero > n - pos) return 0;
        pos += zero;
        if (count == 0 || count > n - pos || count > (size_t)(end - p)) return 0;
        size_t k = 0;
        for (; k + 8 <= count; k += 8) store64(dst + pos + k, load64(dst + pos + k) ^ load64(p + k));
        for (; k < count; k++) dst[pos + k] ^= p[k];
        pos += count;
        p += count;
    }
    return 1;
}

// ---- the ring ---------------------------------------------------------------------

static size_t fixed_bytes(const rewind_ring* r)
{
    return 2 * r->capacity + r->scratch_capacity + (size_t)r->max_entries * sizeof(rewind_entry);
}

int rewind_ring_init(rewind_ring* r, size_t capacity, int max_entries, size_t max_bytes)
{
    memset(r, 0, sizeof *r);
    if (capacity == 0 || capacity > 0xFFFFFFF0u || max_entries < 0) return 0;
    r->capacity = capacity;
    r->scratch_capacity = rewind_code_bound(capacity);
    r->max_entries = max_entries;
    r->max_bytes = max_bytes;
    r->next_serial = 1;
    if (fixed_bytes(r) > max_bytes) return 0;
    r->cur = (uint8_t*)calloc(capacity, 1);
    r->spare = (uint8_t*)calloc(capacity, 1);
    r->scratch = (uint8_t*)malloc(r->scratch_capacity);
    r->entries = (rewind_entry*)calloc(max_entries > 0 ? (size_t)max_entries : 1, sizeof(rewind_entry));
    if (!r->cur || !r->spare || !r->scratch || !r->entries) {
        rewind_ring_free(r);
        return 0;
    }
    return 1;
}

static void drop_oldest(rewind_ring* r)
{
    rewind_entry* e = &r->entries[r->head];
    r->code_bytes -= e->code_size;
    free(e->code);
    memset(e, 0, sizeof *e);
    r->head = (r->head + 1) % r->max_entries;
    r->count--;
}

static void drop_all_entries(rewind_ring* r)
{
    while (r->count > 0) drop_oldest(r);
    r->head = 0;
}

void rewind_ring_free(rewind_ring* r)
{
    if (r->entries) drop_all_entries(r);
    free(r->cur);
    free(r->spare);
    free(r->scratch);
    free(r->entries);
    memset(r, 0, sizeof *r);
}

void rewind_ring_clear(rewind_ring* r)
{
    if (!r->cur) return;
    drop_all_entries(r);
    memset(r->cur, 0, r->cur_size);
    r->cur_size = 0;
    r->has_cur = 0;
    r->cur_serial = 0;
    r->cur_mark = rewind_mark{0, 0};
}

uint8_t* rewind_ring_spare(rewind_ring* r) { return r->spare; }

uint64_t rewind_ring_commit(rewind_ring* r, size_t size, rewind_mark mark)
{
    if (!r->cur || size > r->capacity) return 0;
    // Whatever an earlier, longer image left past the new end goes back to
    // zero, so both images read as zero-padded.
    if (r->spare_used > size) memset(r->spare + size, 0, r->spare_used - size);
    const uint64_t serial = r->next_serial++;
    if (r->has_cur && r->max_entries > 0) {
        const size_t span = size > r->cur_size ? size : r->cur_size;
        const size_t code_size = rewind_diff_encode(r->spare, r->cur, span, r->scratch);
        uint8_t* code = (uint8_t*)malloc(code_size ? code_size : 1);
        if (code) {
            memcpy(code, r->scratch, code_size);
            if (r->count == r->max_entries) drop_oldest(r);
            rewind_entry* e = &r->entries[(r->head + r->count) % r->max_entries];
            e->code = code;
            e->code_size = (uint32_t)code_size;
            e->span = (uint32_t)span;
            e->size = (uint32_t)r->cur_size;
            e->serial = r->cur_serial;
            e->mark = r->cur_mark;
            r->count++;
            r->code_bytes += code_size;
        } else {
            drop_all_entries(r);  // the chain back would have a hole
        }
    }
    uint8_t* t = r->cur;
    r->spare_used = r->cur_size;
    r->cur = r->spare;
    r->spare = t;
    r->cur_size = size;
    r->cur_serial = serial;
    r->cur_mark = mark;
    r->has_cur = 1;
    while (r->count > 0 && fixed_bytes(r) + r->code_bytes > r->max_bytes) drop_oldest(r);
    return serial;
}

uint64_t rewind_ring_push(rewind_ring* r, const uint8_t* image, size_t size, rewind_mark mark)
{
    if (!r->cur || size > r->capacity) return 0;
    memcpy(r->spare, image, size);
    if (size > r->spare_used) r->spare_used = size;
    return rewind_ring_commit(r, size, mark);
}

const uint8_t* rewind_ring_newest(const rewind_ring* r, size_t* size, uint64_t* serial, rewind_mark* mark)
{
    if (size) *size = r->has_cur ? r->cur_size : 0;
    if (serial) *serial = r->has_cur ? r->cur_serial : 0;
    if (mark) *mark = r->has_cur ? r->cur_mark : rewind_mark{0, 0};
    return r->has_cur ? r->cur : nullptr;
}

rewind_mark rewind_ring_oldest_mark(const rewind_ring* r)
{
    if (!r->has_cur) return rewind_mark{0, 0};
    return r->count > 0 ? r->entries[r->head].mark : r->cur_mark;
}

int rewind_ring_step_back(rewind_ring* r)
{
    if (!r->has_cur || r->count == 0) return 0;
    const int last = (r->head + r->count - 1) % r->max_entries;
    rewind_entry* e = &r->entries[last];
    if (e->span > r->capacity || e->size > e->span ||
        !rewind_diff_apply(r->cur, e->span, e->code, e->code_size)) {
        // The newest image may be half changed: nothing left is to be trusted.
        rewind_ring_clear(r);
        return 0;
    }
    r->cur_size = e->size;
    r->cur_serial = e->serial;
    r->cur_mark = e->mark;
    r->code_bytes -= e->code_size;
    free(e->code);
    memset(e, 0, sizeof *e);
    r->count--;
    if (r->count == 0) r->head = 0;
    return 1;
}

int rewind_ring_images(const rewind_ring* r) { return r->has_cur ? r->count + 1 : 0; }

size_t rewind_ring_bytes(const rewind_ring* r) { return r->cur ? fixed_bytes(r) + r->code_bytes : 0; }
