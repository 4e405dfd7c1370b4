// Replacement music and effects from WAV files.
//
// The music decoder (g_mus) and the effect cache belong to the main thread;
// the ring buffer is shared with the audio thread and only touched under
// g_ring.mtx.
#include "audio/audio_ext.h"

#include <SDL.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "audio/sinc_kernel.h"
#include "platform/platform.h"

// Limits for this file: path buffers, the 512-frame batches that refill builds outside the ring
// lock, the largest frame a music stream can read into its stack buffer, the 8-second cap on an
// effect, and the byte size of an effect name including its terminator.
enum : uint32_t {
    EXT_PATH_MAX = 2048u,
    EXT_DATA_DIR_MAX = 1024u,
    EXT_BATCH_FRAMES = 512u,
    EXT_MAX_BLOCK_ALIGN = 16u,  // larger frames end a music stream
    EXT_SFX_MAX_SECONDS = 8u,
    EXT_NAME_MAX = 64u,
};

// One open music file and where decoding stands in it. On the linear path the output lies pos of
// the way from prev to cur, in source frames. fade counts frames into the fade-in. ended means no
// more output can come, and active means refill may still read the file.
struct mus_stream {
    FILE* file;
    wav_info info;
    // Next source frame to read, counted from the start of the data; looping sets it back to 0, or
    // to 1 after a rewind on a short read.
    uint32_t src_frame;
    double pos;
    float prev_l, prev_r, cur_l, cur_r;
    // 0 until the first frame is read, so that frame can fill both prev and cur.
    int primed;
    int ended;
    // -1 after mus_close, which the queries read as no stream having been opened.
    int track;
    int loop;
    int overlay;
    int active;
    uint32_t fade;
    uint32_t start_frame;  // source frame the stream was opened at
    // At a rate other than the output's, the stream goes through a
    // band-limited converter (linear interpolation when that could not be
    // set up); source_done once the file has given its last frame.
    int band_limited;
    int source_done;
    uint64_t source_frames;  // frames the file has given the converter
    sinc_stream conv;
};

// Effect entries are made on the main thread when the folders are listed;
// the loader thread fills snd and then publishes state (release), the main
// thread reads snd only after seeing SFX_READY (acquire).
enum : int32_t {
    SFX_QUEUED = 0,
    SFX_LOADING = 1,
    SFX_READY = 2,
    SFX_FAILED = 3,
};

// name and path are fixed before the loader thread starts; snd is written only by the loader and
// is read only after state shows SFX_READY.
struct sfx_cache_entry {
    char name[EXT_NAME_MAX];
    char path[EXT_PATH_MAX];
    int32_t state;   // SFX_*, atomic
    int32_t wanted;  // asked for before it was ready: loaded next (atomic)
    ext_sound snd;
};

// Main-thread state, except each cache entry's state, wanted and snd and the sfx_stop flag, which
// the loader thread also uses through the atomic helpers.
static struct {
    char data_dir[EXT_DATA_DIR_MAX] = {};
    uint32_t out_rate = 0;
    int ogg_warned = 0;
    mus_stream mus = {};
    // Set when an overlay interrupts a main track, or by audio_ext_music_keep_main;
    // saved_track_id, saved_loop and saved_src_frame then say what to resume and from which source
    // frame.
    int has_saved_main = 0;
    int saved_track_id = 0;
    int saved_loop = 0;
    uint32_t saved_src_frame = 0;
    uint32_t sfx_cache_count = 0;
    sfx_cache_entry sfx_cache[AUDIO_EXT_CACHE_MAX] = {};
    SDL_Thread* sfx_loader = nullptr;
    int32_t sfx_stop = 0;  // asks the loader to finish (atomic)
    // Names asked for that have no file, so the .ogg check runs once each.
    uint32_t sfx_missed_count = 0;
    char sfx_missed[AUDIO_EXT_CACHE_MAX][EXT_NAME_MAX] = {};
} g_ext;

// Single producer, single consumer: refill writes at wr and raises count, and the callback reads
// at rd and lowers it, so rd + count equals wr modulo the ring size after every locked step.
static struct {
    SDL_mutex* mtx = nullptr;
    float l[AUDIO_EXT_RING_FRAMES] = {};
    float r[AUDIO_EXT_RING_FRAMES] = {};
    uint32_t count = 0;
    uint32_t wr = 0;
    uint32_t rd = 0;
    // Set once the decoder has queued its last frame; active then drops to 0 as soon as count
    // reaches 0.
    int eof = 0;
    int active = 0;
    uint64_t read_total = 0;  // frames of the current stream handed to the mixer
    // What was still to be heard when the stream was cut, faded out and
    // mixed by the callback after (and over) whatever plays next.
    float tail_l[AUDIO_EXT_FADE_OUT_FRAMES] = {};
    float tail_r[AUDIO_EXT_FADE_OUT_FRAMES] = {};
    uint32_t tail_n = 0;
    uint32_t tail_pos = 0;
} g_ring;

// With no mutex these do nothing; audio_ext_music_open_file refuses to start a stream in that
// case.
static void ring_lock(void)
{
    if (g_ring.mtx) SDL_LockMutex(g_ring.mtx);
}

static void ring_unlock(void)
{
    if (g_ring.mtx) SDL_UnlockMutex(g_ring.mtx);
}

// Turns the next frames of the playing stream into a fade-out tail, summed
// with what is left of an earlier tail.  Ring mutex held.
static void ring_capture_tail_locked(void)
{
    // n is how much of the cut stream goes into the tail (one fade length at most), and old_n is
    // what is still unplayed of the earlier tail. Example with a fade of 4 frames and 10 queued:
    // frames rd to rd+3 get gains 3/4, 2/4, 1/4 and 0.
    const uint32_t fade_n = AUDIO_EXT_FADE_OUT_FRAMES;
    // Only an active ring adds frames; an inactive one may still hold stale samples.
    const uint32_t n = g_ring.active ? (g_ring.count < fade_n ? g_ring.count : fade_n) : 0;
    const uint32_t old_n = g_ring.tail_n - g_ring.tail_pos;
    const uint32_t total = n > old_n ? n : old_n;
    float nl[AUDIO_EXT_FADE_OUT_FRAMES], nr[AUDIO_EXT_FADE_OUT_FRAMES];
    // The new tail is built in local arrays because the old tail is read from tail_pos onward
    // while the result is written from 0. total is the longer of the two lengths, so neither tail
    // is cut short.
    for (uint32_t k = 0; k < total; k++) {
        float l = 0.0f, r = 0.0f;
        if (k < n) {
            const uint32_t at = (g_ring.rd + k) % AUDIO_EXT_RING_FRAMES;
            const float g = (float)(fade_n - 1 - k) / (float)fade_n;
            l = g_ring.l[at] * g;
            r = g_ring.r[at] * g;
        }
        if (k < old_n) {
            l += g_ring.tail_l[g_ring.tail_pos + k];
            r += g_ring.tail_r[g_ring.tail_pos + k];
        }
        nl[k] = l;
        nr[k] = r;
    }
    memcpy(g_ring.tail_l, nl, total * sizeof(float));
    memcpy(g_ring.tail_r, nr, total * sizeof(float));
    g_ring.tail_n = total;
    g_ring.tail_pos = 0;
}

// Empties the ring for the next stream (or for silence); what was playing
// fades out over AUDIO_EXT_FADE_OUT_FRAMES instead of stopping dead.
static void ring_reset(int active)
{
    // The tail is captured before rd and count are cleared, because it is read from the ring at
    // rd.
    ring_lock();
    ring_capture_tail_locked();
    g_ring.read_total = 0;
    g_ring.count = 0;
    g_ring.wr = 0;
    g_ring.rd = 0;
    g_ring.eof = 0;
    g_ring.active = active;
    ring_unlock();
}

// Start-up and shut-down: nothing left to play, not even a tail.
static void ring_clear(void)
{
    // Unlike ring_reset, nothing is captured and the tail counters are zeroed, so the callback
    // mixes no leftover.
    ring_lock();
    g_ring.count = 0;
    g_ring.wr = 0;
    g_ring.rd = 0;
    g_ring.eof = 0;
    g_ring.active = 0;
    g_ring.read_total = 0;
    g_ring.tail_n = 0;
    g_ring.tail_pos = 0;
    ring_unlock();
}

// ---- little-endian readers -------------------------------------------------------------

static inline uint16_t le16(const uint8_t* p) { return (uint16_t)(p[0] | (p[1] << 8)); }
// Built byte by byte, so the result does not depend on host byte order or alignment.
static inline uint32_t le32(const uint8_t* p)
{
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

// ---- files ------------------------------------------------------------------------------

const char* audio_ext_data_dir(void) { return g_ext.data_dir; }

// Index 0 is the working directory and index 1 the data directory. Index 1 is skipped when the
// data directory is empty or ".", so one folder is not tried twice. Returns 0 when the path would
// be cut short. Example: data_dir "/g", kind "sfx", file "a.wav" gives "/g/remaster/sfx/a.wav"; an
// empty file gives a path ending in a slash.
int audio_ext_candidate_path(char* out, size_t out_size, int index, const char* kind, const char* file)
{
    const char* root = ".";
    if (index == 1) {
        if (strcmp(g_ext.data_dir, ".") == 0 || g_ext.data_dir[0] == 0) return 0;
        root = g_ext.data_dir;
    } else if (index != 0) {
        return 0;
    }
    const int n = snprintf(out, out_size, "%s/remaster/%s/%s", root, kind, file);
    return n > 0 && (size_t)n < out_size;
}

// The first file that opens wins, so a file under the working directory hides one with the same
// name under the data directory.
static FILE* open_remaster_file(const char* kind, const char* file)
{
    char path[EXT_PATH_MAX];
    for (int i = 0; i < 2; i++) {
        if (!audio_ext_candidate_path(path, sizeof path, i, kind, file)) continue;
        FILE* f = plat_fopen(path, "rb");
        if (f) return f;
    }
    return nullptr;
}

// Prints at most one note per run, for whichever kind matches first, until audio_ext_init clears
// ogg_warned. It only checks that BASE.ogg opens and never reads it.
static void check_ogg_notice(const char* kind, const char* base)
{
    if (g_ext.ogg_warned) return;
    char name[EXT_PATH_MAX];
    const int n = snprintf(name, sizeof name, "%s.ogg", base);
    if (n <= 0 || (size_t)n >= sizeof name) return;
    FILE* f = open_remaster_file(kind, name);
    if (!f) return;
    fclose(f);
    g_ext.ogg_warned = 1;
    fprintf(stderr, "Note: found remaster/%s/%s, but native build supports .wav only\n", kind, name);
}

// An effect name becomes part of a file path: only plain names are looked up,
// never ones that could leave remaster/sfx.
static int sfx_name_is_plain(const char* name)
{
    // A leading dot rules out ".", ".." and dot-names. Slash, backslash and colon rule out
    // directories and drive prefixes, and control characters are refused.
    const size_t n = strlen(name);
    if (n == 0 || n >= EXT_NAME_MAX || name[0] == '.') return 0;
    for (size_t i = 0; i < n; i++) {
        const unsigned char c = (unsigned char)name[i];
        if (c == '/' || c == '\\' || c == ':' || c < 0x20 || c == 0x7F) return 0;
    }
    return 1;
}

// ---- WAV header and samples ----------------------------------------------------------------

static const uint8_t g_ext_guid_tail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                            0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

// Walks the RIFF chunks from byte 12 up to the data chunk, keeping the first fmt chunk.
// data_offset is the file position just after the data chunk's 8-byte header. Returns 0 on a short
// read, a failed seek, a missing fmt chunk, or a format outside 1 (integer) and 3 (float), 1 or 2
// channels, and 4000 to 192000 Hz.
int audio_ext_parse_wav_header(FILE* f, wav_info* info)
{
    memset(info, 0, sizeof *info);
    uint8_t head[12];
    if (fseek(f, 0, SEEK_SET) != 0 || fread(head, 1, 12, f) != 12) return 0;
    if (memcmp(head, "RIFF", 4) != 0 || memcmp(head + 8, "WAVE", 4) != 0) return 0;
    int have_fmt = 0;
    uint16_t format = 0, channels = 0, block_align = 0, bits = 0;
    uint32_t rate = 0;
    for (;;) {
        uint8_t ch[8];
        // A file with no data chunk ends here, in a short read.
        if (fread(ch, 1, 8, f) != 8) return 0;
        const uint32_t size = le32(ch + 4);
        const long pos = ftell(f);
        if (pos < 0) return 0;
        if (memcmp(ch, "data", 4) == 0) {
            // data_offset is stored in 32 bits, so a data chunk that starts beyond that range is
            // refused.
            if ((uint64_t)pos > 0xFFFFFFFFull) return 0;
            info->data_offset = (uint32_t)pos;
            info->data_size = size;
            break;
        }
        if (memcmp(ch, "fmt ", 4) == 0 && !have_fmt) {
            if (size < 16) return 0;
            uint8_t fmt[40];
            // At most 40 bytes are kept; the rest of a longer fmt chunk is skipped by the seek
            // below.
            const size_t want = size < 40 ? size : 40;
            if (fread(fmt, 1, want, f) != want) return 0;
            format = le16(fmt);
            channels = le16(fmt + 2);
            rate = le32(fmt + 4);
            block_align = le16(fmt + 12);
            bits = le16(fmt + 14);
            // When the tag is 0xFFFE and all 40 bytes were read, bytes 26 to 39 are compared with
            // g_ext_guid_tail. On a match, the sub-format at byte 24 replaces the tag if it is 1
            // or 3.
            if (format == 0xFFFE && want == 40 && memcmp(fmt + 26, g_ext_guid_tail, 14) == 0) {
                const uint16_t sub = le16(fmt + 24);
                if (sub == 1 || sub == 3) format = sub;
            }
            have_fmt = 1;
        }
        // Chunks are padded to an even length: a 5-byte chunk is followed by one pad byte, so the
        // next header is at pos + 6.
        const int64_t next = (int64_t)pos + (int64_t)size + (int64_t)(size & 1u);
        if (fseek(f, (long)next, SEEK_SET) != 0) return 0;
    }
    if (!have_fmt) return 0;
    if (format != 1 && format != 3) return 0;
    if (channels != 1 && channels != 2) return 0;
    if (rate < 4000 || rate > 192000) return 0;
    if (format == 1 && bits != 8 && bits != 16 && bits != 24 && bits != 32) return 0;
    if (format == 3 && bits != 32) return 0;
    // Frames may carry padding but must not be shorter than their samples; for example, 2 channels
    // of 24 bits need a block_align of at least 6.
    if (block_align == 0 || block_align < channels * bits / 8) return 0;
    // A data chunk shorter than one frame is refused, so frames is at least 1 on success.
    if (info->data_size < block_align) return 0;
    info->format = format;
    info->channels = channels;
    info->sample_rate = rate;
    info->block_align = block_align;
    info->bits = bits;
    // Counted from the declared data size, not the file length; a truncated file shows up later as
    // short reads.
    info->frames = info->data_size / block_align;
    return 1;
}

// Maps a sample to about -1..1. 8-bit samples are unsigned with 128 as zero; 16, 24 and 32-bit
// samples are signed. Example: 8-bit 0 gives -1.0, 255 gives 0.9921875, and 24-bit 0x800000 gives
// -1.0.
static float decode_wav_sample(const wav_info* info, const uint8_t* p)
{
    switch (info->bits) {
    case 8:
        return ((int)p[0] - 128) / 128.0f;
    case 16:
        return (int16_t)le16(p) / 32768.0f;
    case 24: {
        int32_t v = (int32_t)(p[0] | (p[1] << 8) | (p[2] << 16));
        // Sign-extends the 24-bit value.
        if (v & 0x800000) v -= 0x1000000;
        return (float)v / 8388608.0f;
    }
    default:
        if (info->format == 3) {
            float v;
            const uint32_t u = le32(p);
            memcpy(&v, &u, 4);
            // A NaN or infinite float becomes silence, and other floats are clamped to -1..1.
            if (!std::isfinite(v)) return 0.0f;
            return v < -1.0f ? -1.0f : v > 1.0f ? 1.0f : v;
        }
        return (float)((double)(int32_t)le32(p) * (1.0 / 2147483648.0));
    }
}

// Mono is copied to both sides. For stereo the right sample starts bits/8 bytes after the left, so
// any padding at the end of block_align is ignored.
void audio_ext_decode_wav_frame(const wav_info* info, const uint8_t* frame, float* left, float* right)
{
    const int bytes = info->bits / 8;
    const float l = decode_wav_sample(info, frame);
    *left = l;
    *right = info->channels == 2 ? decode_wav_sample(info, frame + bytes) : l;
}

// ---- music stream ----------------------------------------------------------------------

static void mus_close(void)
{
    // Leaves the stream zeroed with track -1; the ring is left to the caller.
    if (g_ext.mus.file) fclose(g_ext.mus.file);
    // The converter is freed only when band_limited records that its init succeeded.
    if (g_ext.mus.band_limited) sinc_stream_free(&g_ext.mus.conv);
    memset(&g_ext.mus, 0, sizeof g_ext.mus);
    g_ext.mus.track = -1;
}

// Takes f: it is closed on every failure and kept in g_ext.mus on success. Any earlier stream is
// closed first. On failure the ring is reset inactive, so the old music fades out. On success the
// ring is reset active and filled once before returning.
int audio_ext_music_open_file(FILE* f, int track, int overlay, int loop, uint32_t start_frame)
{
    mus_close();
    if (!g_ring.mtx) {
        if (f) fclose(f);
        ring_reset(0);
        return 0;
    }
    wav_info info;
    if (!f || !audio_ext_parse_wav_header(f, &info)) {
        if (f) fclose(f);
        ring_reset(0);
        return 0;
    }
    // A resume point past the end restarts the track; a saved frame of 90000 in a 60000-frame file
    // starts at 0.
    if (start_frame >= info.frames) start_frame = 0;
    const int64_t at = (int64_t)info.data_offset + (int64_t)start_frame * info.block_align;
    if (fseek(f, (long)at, SEEK_SET) != 0) {
        fclose(f);
        ring_reset(0);
        return 0;
    }
    mus_stream* m = &g_ext.mus;
    m->file = f;
    m->info = info;
    m->src_frame = start_frame;
    m->start_frame = start_frame;
    // 1.0 makes the first mus_next_frame fetch a frame before it interpolates.
    m->pos = 1.0;
    m->loop = loop ? 1 : 0;
    m->overlay = overlay ? 1 : 0;
    m->track = track;
    m->active = 1;
    // Band-limited only when the rates differ and the converter could be set up. Otherwise
    // interpolation is linear; at equal rates src_step is 1, so each source frame is output once.
    m->band_limited = info.sample_rate != g_ext.out_rate && sinc_stream_init(&m->conv, info.sample_rate, g_ext.out_rate);
    // The reset comes before the refill, so the old music's unheard frames become the fade-out
    // tail instead of sitting in front of the new stream.
    ring_reset(1);
    audio_ext_music_refill();
    return 1;
}

// Tries track_NN.wav, then NN.wav, in the music folders; track 7 gives track_07.wav, then 07.wav.
// If neither opens, it checks once for track_07.ogg and leaves the ring silent.
static int mus_open_track_internal(int track, int overlay, int loop, uint32_t start_frame)
{
    mus_close();
    char name[32], base[32];
    snprintf(name, sizeof name, "track_%02d.wav", track);
    FILE* f = open_remaster_file("music", name);
    if (!f) {
        snprintf(name, sizeof name, "%02d.wav", track);
        f = open_remaster_file("music", name);
    }
    if (!f) {
        snprintf(base, sizeof base, "track_%02d", track);
        check_ogg_notice("music", base);
        ring_reset(0);
        return 0;
    }
    return audio_ext_music_open_file(f, track, overlay, loop, start_frame);
}

// Reads the next source frame into cur (prev takes the old cur); 0 when the
// stream has ended.
static int mus_fetch_frame(mus_stream* m)
{
    uint8_t buf[EXT_MAX_BLOCK_ALIGN];
    // At the end of the data, a looping stream seeks back to its first frame and a non-looping one
    // ends.
    if (m->src_frame >= m->info.frames) {
        if (!m->loop) {
            m->ended = 1;
            return 0;
        }
        if (fseek(m->file, (long)m->info.data_offset, SEEK_SET) != 0) {
            m->ended = 1;
            return 0;
        }
        m->src_frame = 0;
    }
    // Frames wider than buf end the stream instead of overrunning it.
    if (m->info.block_align > EXT_MAX_BLOCK_ALIGN) {
        m->ended = 1;
        return 0;
    }
    const size_t want = m->info.block_align;
    if (fread(buf, 1, want, m->file) == want) {
        m->src_frame++;
    } else if (m->loop && m->info.frames != 0 && fseek(m->file, (long)m->info.data_offset, SEEK_SET) == 0 &&
               fread(buf, 1, want, m->file) == want) {
        // A short read while looping (the file holds fewer bytes than its header says) rewinds and
        // takes the first frame, which is why src_frame becomes 1.
        m->src_frame = 1;
    } else {
        m->ended = 1;
        return 0;
    }
    float l, r;
    audio_ext_decode_wav_frame(&m->info, buf, &l, &r);
    // The first frame fills both prev and cur, so output starts from it instead of ramping up from
    // zero.
    if (!m->primed) {
        m->prev_l = m->cur_l = l;
        m->prev_r = m->cur_r = r;
        m->primed = 1;
    } else {
        m->prev_l = m->cur_l;
        m->prev_r = m->cur_r;
        m->cur_l = l;
        m->cur_r = r;
    }
    return 1;
}

// The stream's next output frame; 0 when it has no more.
static int mus_next_frame(mus_stream* m, double src_step, float* l, float* r)
{
    // The converter is fed source frames, counted in source_frames, until it has what it needs for
    // its next output.
    if (m->band_limited) {
        // Past the file's end the kernel's reach is filled with zeros, and
        // the stream ends at the position of the last frame.
        while (sinc_stream_wants(&m->conv)) {
            if (!m->source_done && mus_fetch_frame(m)) {
                sinc_stream_push(&m->conv, m->cur_l, m->cur_r);
                m->source_frames++;
                continue;
            }
            m->source_done = 1;
            m->ended = 0;  // the stream ends with the converter's last frame
            if (m->conv.frame >= m->source_frames) return 0;
            sinc_stream_push(&m->conv, 0.0f, 0.0f);
        }
        if (m->source_done && m->conv.frame >= m->source_frames) return 0;
        sinc_stream_next(&m->conv, l, r);
        return 1;
    }
    // Whole source frames are taken until pos lies in [0,1). Example: a 22050 Hz source into 44100
    // Hz output has a step of 0.5, so each source frame yields outputs at x = 0 and x = 0.5.
    while (m->pos >= 1.0) {
        if (!mus_fetch_frame(m)) break;
        m->pos -= 1.0;
    }
    if (m->ended) return 0;
    const float x = (float)m->pos;
    *l = m->prev_l + (m->cur_l - m->prev_l) * x;
    *r = m->prev_r + (m->cur_r - m->prev_r) * x;
    m->pos += src_step;
    return 1;
}

// Main-thread producer. Each batch of up to 512 frames is computed without the lock, so the
// callback is not held up, and then copied in under the lock. Only this function adds frames, so
// the free space it measured can only grow before the copy.
void audio_ext_music_refill(void)
{
    mus_stream* m = &g_ext.mus;
    if (!m->active || !m->file || m->ended) return;
    // Source frames per output frame; for example, 22050 Hz into 44100 Hz gives 0.5.
    const double src_step = (double)m->info.sample_rate / (double)g_ext.out_rate;
    float bl[EXT_BATCH_FRAMES], br[EXT_BATCH_FRAMES];
    for (;;) {
        ring_lock();
        const uint32_t free_frames = AUDIO_EXT_RING_FRAMES - g_ring.count;
        ring_unlock();
        if (free_frames == 0) break;
        const uint32_t batch = free_frames < EXT_BATCH_FRAMES ? free_frames : EXT_BATCH_FRAMES;
        uint32_t made = 0;
        while (made < batch) {
            float l, r;
            if (!mus_next_frame(m, src_step, &l, &r)) {
                m->ended = 1;
                break;
            }
            // Fade-in over AUDIO_EXT_FADE_FRAMES: frame k gets gain k/FADE_FRAMES, starting at 0.
            // fade then stays at its limit, so a loop back to the start does not fade in again.
            if (m->fade < AUDIO_EXT_FADE_FRAMES) {
                const float g = (float)m->fade / (float)AUDIO_EXT_FADE_FRAMES;
                l *= g;
                r *= g;
                m->fade++;
            }
            bl[made] = l;
            br[made] = r;
            made++;
        }
        ring_lock();
        for (uint32_t i = 0; i < made; i++) {
            g_ring.l[g_ring.wr] = bl[i];
            g_ring.r[g_ring.wr] = br[i];
            g_ring.wr = (g_ring.wr + 1) % AUDIO_EXT_RING_FRAMES;
        }
        g_ring.count += made;
        // If nothing is queued at the end, active drops at once; otherwise audio_ext_music_read
        // drops it when the ring drains.
        if (m->ended) {
            g_ring.eof = 1;
            if (g_ring.count == 0) g_ring.active = 0;
        }
        ring_unlock();
        // The file is closed, but track, info and start_frame stay so audio_ext_music_heard_frame
        // still works.
        if (m->ended) {
            fclose(m->file);
            m->file = nullptr;
            m->active = 0;
            break;
        }
    }
}

// Audio-thread consumer. It copies up to frames from rd, fills the rest of both buffers with zeros
// and returns how many real frames it gave. read_total feeds audio_ext_music_heard_frame.
int audio_ext_music_read(float* left, float* right, int frames)
{
    if (frames < 0) frames = 0;
    uint32_t got = 0;
    ring_lock();
    if (g_ring.active) {
        const uint32_t want = (uint32_t)frames < g_ring.count ? (uint32_t)frames : g_ring.count;
        for (; got < want; got++) {
            left[got] = g_ring.l[g_ring.rd];
            right[got] = g_ring.r[g_ring.rd];
            g_ring.rd = (g_ring.rd + 1) % AUDIO_EXT_RING_FRAMES;
        }
        g_ring.count -= got;
        g_ring.read_total += got;
        if (g_ring.eof && g_ring.count == 0) g_ring.active = 0;
    }
    ring_unlock();
    for (uint32_t i = got; i < (uint32_t)frames; i++) {
        left[i] = 0.0f;
        right[i] = 0.0f;
    }
    return (int)got;
}

int audio_ext_music_read_tail(float* left, float* right, int frames)
{
    // Adds the tail onto what the buffers already hold, so it belongs after the main read.
    // Example: with 300 tail frames and frames 256, 256 are mixed now and 44 on the next call; the
    // tail then resets itself.
    if (frames <= 0) return 0;
    ring_lock();
    const uint32_t left_n = g_ring.tail_n - g_ring.tail_pos;
    const uint32_t n = (uint32_t)frames < left_n ? (uint32_t)frames : left_n;
    for (uint32_t i = 0; i < n; i++) {
        left[i] += g_ring.tail_l[g_ring.tail_pos + i];
        right[i] += g_ring.tail_r[g_ring.tail_pos + i];
    }
    g_ring.tail_pos += n;
    if (g_ring.tail_pos == g_ring.tail_n) g_ring.tail_n = g_ring.tail_pos = 0;
    ring_unlock();
    return (int)n;
}

int audio_ext_music_is_active(void)
{
    ring_lock();
    const int a = g_ring.active;
    ring_unlock();
    return a;
}

void audio_ext_music_stop(void)
{
    // Also drops any saved main track, so a later audio_ext_music_end_overlay has nothing to
    // resume.
    mus_close();
    g_ext.has_saved_main = 0;
    ring_reset(0);
}

// Source frame of the current stream that the listener has reached: its
// start plus the frames the mixer has taken, in source frames (0 when no
// stream was opened).
uint32_t audio_ext_music_heard_frame(void)
{
    const mus_stream* m = &g_ext.mus;
    if (m->track < 0 || m->info.frames == 0 || m->info.sample_rate == 0) return 0;
    ring_lock();
    const uint64_t taken = g_ring.read_total;
    ring_unlock();
    // Mixer frames become source frames at the source/output rate ratio. Example: 44100 taken at
    // 44100 Hz output from a 22050 Hz file opened at frame 1000 gives 23050. Looping wraps by the
    // file length; otherwise the result stops at the end.
    const double src = (double)taken * (double)m->info.sample_rate / (double)g_ext.out_rate;
    uint64_t at = (uint64_t)m->start_frame + (uint64_t)src;
    if (m->loop)
        at %= m->info.frames;
    else if (at > m->info.frames)
        at = m->info.frames;
    return (uint32_t)at;
}

// An overlay over a playing main stream saves the main stream's heard position. An overlay over
// another overlay keeps the earlier save, and a non-overlay play drops it. Overlays and jingles
// play once; only plain tracks loop.
int audio_ext_music_play_at(int track, int overlay, int jingle, uint32_t start_frame)
{
    if (overlay) {
        // The main track resumes where it was heard up to, not where its
        // decoder had read ahead to.
        if (g_ext.mus.active && !g_ext.mus.overlay) {
            g_ext.has_saved_main = 1;
            g_ext.saved_track_id = g_ext.mus.track;
            g_ext.saved_loop = g_ext.mus.loop;
            g_ext.saved_src_frame = audio_ext_music_heard_frame();
        }
    } else {
        g_ext.has_saved_main = 0;
    }
    const int loop = !(overlay || jingle);
    return mus_open_track_internal(track, overlay, loop, start_frame);
}

int audio_ext_music_play(int track, int overlay, int jingle) { return audio_ext_music_play_at(track, overlay, jingle, 0); }

// With a save, reopens that track at its saved frame and loop setting and returns whether it
// opened. Without one, an overlay is stopped, a main track keeps playing, and the result is 0.
int audio_ext_music_end_overlay(void)
{
    if (g_ext.has_saved_main) {
        g_ext.has_saved_main = 0;
        return mus_open_track_internal(g_ext.saved_track_id, 0, g_ext.saved_loop, g_ext.saved_src_frame);
    }
    if (g_ext.mus.overlay) audio_ext_music_stop();
    return 0;
}

// Each out pointer may be null.
int audio_ext_music_saved_main(int* track, int* loop, uint32_t* frame)
{
    if (!g_ext.has_saved_main) return 0;
    if (track) *track = g_ext.saved_track_id;
    if (loop) *loop = g_ext.saved_loop;
    if (frame) *frame = g_ext.saved_src_frame;
    return 1;
}

// Replaces any earlier save; the stream now playing is left alone.
void audio_ext_music_keep_main(int track, int loop, uint32_t frame)
{
    g_ext.has_saved_main = 1;
    g_ext.saved_track_id = track;
    g_ext.saved_loop = loop ? 1 : 0;
    g_ext.saved_src_frame = frame;
}

int audio_ext_music_is_overlay(void) { return g_ext.mus.track >= 0 && g_ext.mus.overlay; }

// The decoder's read position, which runs ahead of what is heard by the frames queued in the ring.
uint32_t audio_ext_music_src_frame(void) { return g_ext.mus.src_frame; }
int audio_ext_music_track(void) { return g_ext.mus.track; }
int audio_ext_music_loops(void) { return g_ext.mus.loop; }
int audio_ext_has_saved_main(void) { return g_ext.has_saved_main; }

int audio_ext_ring_count(void)
{
    ring_lock();
    const int n = (int)g_ring.count;
    ring_unlock();
    return n;
}

// ---- effects ---------------------------------------------------------------------------

int audio_ext_load_sfx_file(FILE* f, ext_sound* out)
{
    // Decodes at most 8 seconds to float, then resamples in one pass to the output rate (44100
    // before audio_ext_init sets one). The caller keeps f and closes it. On success out owns two
    // malloc'd arrays, which sfx_cache_clear frees for cached effects.
    memset(out, 0, sizeof *out);
    wav_info info;
    if (!audio_ext_parse_wav_header(f, &info)) return 0;
    const uint32_t out_rate = g_ext.out_rate ? g_ext.out_rate : 44100;
    uint64_t n = info.frames;
    // Example: a 10-second 22050 Hz file keeps 220500 frames.
    if (n > (uint64_t)info.sample_rate * EXT_SFX_MAX_SECONDS) n = (uint64_t)info.sample_rate * EXT_SFX_MAX_SECONDS;
    if (n == 0) return 0;
    const uint64_t bytes = n * info.block_align;
    // Never allocate more than the file can hold.
    if (fseek(f, 0, SEEK_END) != 0) return 0;
    const long end = ftell(f);
    // A data chunk that claims more bytes than the file holds is refused before any allocation.
    if (end < 0 || (uint64_t)end < (uint64_t)info.data_offset + bytes) return 0;
    if (fseek(f, (long)info.data_offset, SEEK_SET) != 0) return 0;
    uint8_t* raw = (uint8_t*)malloc((size_t)bytes);
    // One block holds both channels: left in the first n floats, right in the next n.
    float* src = (float*)malloc((size_t)n * 2 * sizeof(float));
    if (!raw || !src || fread(raw, 1, (size_t)bytes, f) != (size_t)bytes) {
        free(raw);
        free(src);
        return 0;
    }
    float* src_l = src;
    float* src_r = src + n;
    for (uint64_t i = 0; i < n; i++)
        audio_ext_decode_wav_frame(&info, raw + i * info.block_align, &src_l[i], &src_r[i]);
    free(raw);

    // Rounded to the nearest frame: 1000 frames at 22050 Hz into 44100 Hz gives 2000. The result
    // is at least 1 and at most 8 seconds of output.
    uint64_t out_n = (uint64_t)((double)n * out_rate / info.sample_rate + 0.5);
    if (out_n < 1) out_n = 1;
    if (out_n > (uint64_t)out_rate * EXT_SFX_MAX_SECONDS) out_n = (uint64_t)out_rate * EXT_SFX_MAX_SECONDS;
    float* l = (float*)malloc((size_t)out_n * sizeof(float));
    float* r = (float*)malloc((size_t)out_n * sizeof(float));
    // Band-limited to the lower of the two rates: nothing above the output's
    // Nyquist frequency folds back, and upsampling leaves no images.
    if (!l || !r ||
        !sinc_kernel_convert(src_l, src_r, n, info.sample_rate, info.channels == 1, l, r, out_n, out_rate)) {
        free(l);
        free(r);
        free(src);
        return 0;
    }
    free(src);
    out->left = l;
    out->right = r;
    out->frames = (uint32_t)out_n;
    return 1;
}

// The loader's release store of SFX_READY comes after it writes snd, so the main thread's acquire
// load of READY also sees snd.
static inline int32_t sfx_load_flag(const int32_t* p) { return __atomic_load_n(p, __ATOMIC_ACQUIRE); }
static inline void sfx_store_flag(int32_t* p, int32_t v) { __atomic_store_n(p, v, __ATOMIC_RELEASE); }

// The loader thread: every listed effect, those already asked for first.
static int sfx_loader_main(void*)
{
    // Each pass rescans the list: the first queued entry that was asked for wins, otherwise the
    // first queued one. The thread returns when nothing is queued or sfx_stop is set. The list is
    // fixed before the thread starts, so the count and paths are read without locking.
    for (;;) {
        if (sfx_load_flag(&g_ext.sfx_stop)) break;
        sfx_cache_entry* next = nullptr;
        for (uint32_t i = 0; i < g_ext.sfx_cache_count; i++) {
            sfx_cache_entry* e = &g_ext.sfx_cache[i];
            if (sfx_load_flag(&e->state) != SFX_QUEUED) continue;
            if (sfx_load_flag(&e->wanted)) {
                next = e;
                break;
            }
            if (!next) next = e;
        }
        if (!next) break;
        // LOADING is published before the file opens, so audio_ext_sfx_get no longer sets wanted
        // on it and audio_ext_sfx_pending still counts it.
        sfx_store_flag(&next->state, SFX_LOADING);
        FILE* f = plat_fopen(next->path, "rb");
        ext_sound snd = {};
        const int ok = f ? audio_ext_load_sfx_file(f, &snd) : 0;
        if (f) fclose(f);
        next->snd = snd;
        sfx_store_flag(&next->state, ok ? SFX_READY : SFX_FAILED);
    }
    return 0;
}

// Lists remaster/sfx in both folders (the working directory first): every
// plain NAME.wav becomes an entry, the first 64 names in byte order, and
// the loader thread starts on them.
static void sfx_preload_start(void)
{
    enum : uint32_t { LIST_BYTES = 64u * 1024u };
    char* names = (char*)malloc(LIST_BYTES);
    if (!names) return;
    struct found {
        char name[EXT_NAME_MAX];
        int root;
    };
    // Up to 1024 distinct names are gathered. The working directory is listed first, so its file
    // hides a same-named one in the data directory.
    found* all = (found*)malloc(sizeof(found) * 1024);
    uint32_t count = 0;
    for (int root = 0; root < 2 && all; root++) {
        char dir[EXT_PATH_MAX];
        if (!audio_ext_candidate_path(dir, sizeof dir, root, "sfx", "")) continue;
        const size_t dl = strlen(dir);
        // A candidate path with an empty file ends in a slash, which is removed before listing.
        if (dl > 1 && dir[dl - 1] == '/') dir[dl - 1] = 0;
        const int n = plat_list_dir(dir, names, LIST_BYTES);
        const char* p = names;
        // The listing is walked as n names packed one after another, each ending in a NUL.
        for (int i = 0; i < n; p += strlen(p) + 1, i++) {
            const size_t len = strlen(p);
            // At least one character must come before ".wav", and the base must fit an effect
            // name; "hit.wav" gives "hit", and ".wav" alone is skipped.
            if (len <= 4 || strcmp(p + len - 4, ".wav") != 0 || len - 4 >= EXT_NAME_MAX) continue;
            char base[EXT_NAME_MAX];
            memcpy(base, p, len - 4);
            base[len - 4] = 0;
            if (!sfx_name_is_plain(base)) continue;
            int dup = 0;
            for (uint32_t k = 0; k < count && !dup; k++) dup = strcmp(all[k].name, base) == 0;
            if (dup || count >= 1024) continue;
            snprintf(all[count].name, sizeof all[count].name, "%s", base);
            all[count].root = root;
            count++;
        }
    }
    free(names);
    if (!all) return;
    // Sorting makes the 64-entry cap keep the first names in byte order, whatever order the
    // listing came in.
    qsort(all, count, sizeof(found), [](const void* a, const void* b) {
        return strcmp(((const found*)a)->name, ((const found*)b)->name);
    });
    for (uint32_t i = 0; i < count && g_ext.sfx_cache_count < AUDIO_EXT_CACHE_MAX; i++) {
        sfx_cache_entry* e = &g_ext.sfx_cache[g_ext.sfx_cache_count];
        char file[EXT_NAME_MAX + 8];
        snprintf(file, sizeof file, "%s.wav", all[i].name);
        // A name whose full path would be cut short is skipped.
        if (!audio_ext_candidate_path(e->path, sizeof e->path, all[i].root, "sfx", file)) continue;
        snprintf(e->name, sizeof e->name, "%s", all[i].name);
        e->state = SFX_QUEUED;
        e->wanted = 0;
        g_ext.sfx_cache_count++;
    }
    free(all);
    g_ext.sfx_stop = 0;
    if (g_ext.sfx_cache_count > 0) {
        g_ext.sfx_loader = SDL_CreateThread(sfx_loader_main, "sfx loader", nullptr);
        if (!g_ext.sfx_loader) sfx_loader_main(nullptr);  // no thread: load them here, once
    }
}

// Blocks until the loader returns: after every listed effect was tried, or after the effect in
// hand once sfx_stop is set.
void audio_ext_sfx_wait_preload(void)
{
    if (g_ext.sfx_loader) SDL_WaitThread(g_ext.sfx_loader, nullptr);
    g_ext.sfx_loader = nullptr;
}

// Counts entries neither ready nor failed; 0 means the preload has settled.
int audio_ext_sfx_pending(void)
{
    int n = 0;
    for (uint32_t i = 0; i < g_ext.sfx_cache_count; i++) {
        const int32_t st = sfx_load_flag(&g_ext.sfx_cache[i].state);
        n += st == SFX_QUEUED || st == SFX_LOADING;
    }
    return n;
}

// Main thread: no file is read here.  An effect still being loaded is not
// there yet (the game's own sound plays) and is loaded next.
const ext_sound* audio_ext_sfx_get(const char* name)
{
    // Only listed names are ever loaded. An unlisted plain name is remembered in sfx_missed (while
    // there is room), so its .ogg check runs once. Null means not ready or unknown.
    if (!name || !name[0]) return nullptr;
    for (uint32_t i = 0; i < g_ext.sfx_cache_count; i++) {
        sfx_cache_entry* e = &g_ext.sfx_cache[i];
        if (strcmp(e->name, name) != 0) continue;
        const int32_t st = sfx_load_flag(&e->state);
        if (st == SFX_READY) return &e->snd;
        // Asks the loader to take this entry next; an entry already loading is left as it is.
        if (st == SFX_QUEUED) sfx_store_flag(&e->wanted, 1);
        return nullptr;
    }
    if (!sfx_name_is_plain(name)) return nullptr;
    for (uint32_t i = 0; i < g_ext.sfx_missed_count; i++)
        if (strcmp(g_ext.sfx_missed[i], name) == 0) return nullptr;
    if (g_ext.sfx_missed_count < AUDIO_EXT_CACHE_MAX)
        snprintf(g_ext.sfx_missed[g_ext.sfx_missed_count++], EXT_NAME_MAX, "%s", name);
    check_ogg_notice("sfx", name);
    return nullptr;
}

static void sfx_cache_clear(void)
{
    // The loader is stopped and joined first, so no thread writes an entry while it is freed and
    // zeroed.
    __atomic_store_n(&g_ext.sfx_stop, 1, __ATOMIC_RELEASE);
    audio_ext_sfx_wait_preload();
    for (uint32_t i = 0; i < g_ext.sfx_cache_count; i++) {
        free(g_ext.sfx_cache[i].snd.left);
        free(g_ext.sfx_cache[i].snd.right);
    }
    memset(g_ext.sfx_cache, 0, sizeof g_ext.sfx_cache);
    g_ext.sfx_cache_count = 0;
    g_ext.sfx_missed_count = 0;
}

// ---- life cycle ------------------------------------------------------------------------

int audio_ext_init(const char* data_dir, uint32_t out_rate)
{
    // Safe to call again: it keeps one mutex across calls, stops music, drops the ring, tail and
    // saved track, then rebuilds the effect list and restarts the loader. It returns 0 even when
    // the mutex could not be made, and music then stays off.
    if (!data_dir || !data_dir[0] || strlen(data_dir) >= EXT_DATA_DIR_MAX) data_dir = ".";
    snprintf(g_ext.data_dir, sizeof g_ext.data_dir, "%s", data_dir);
    size_t n = strlen(g_ext.data_dir);
    while (n > 1 && (g_ext.data_dir[n - 1] == '/' || g_ext.data_dir[n - 1] == '\\')) g_ext.data_dir[--n] = 0;
    g_ext.out_rate = out_rate ? out_rate : 44100;
    g_ext.ogg_warned = 0;
    if (!g_ring.mtx) {
        g_ring.mtx = SDL_CreateMutex();
        if (!g_ring.mtx) fprintf(stderr, "Replacement music disabled: %s\n", SDL_GetError());
    }
    g_ext.has_saved_main = 0;
    mus_close();
    ring_clear();
    sfx_cache_clear();
    sfx_preload_start();
    return 0;
}

void audio_ext_shutdown(void)
{
    // Music and the loader stop and the ring is emptied before the mutex goes; afterwards the lock
    // helpers do nothing.
    audio_ext_music_stop();
    ring_clear();
    sfx_cache_clear();
    if (g_ring.mtx) SDL_DestroyMutex(g_ring.mtx);
    g_ring.mtx = nullptr;
}
