// Replacement music and effects from WAV files under remaster/music and
// remaster/sfx, looked up in the working directory and then the data
// directory.  Music streams through a ring buffer the audio callback drains;
// effects load whole, resampled to the output rate, and are cached by name.
#pragma once

#include <cstdint>
#include <cstdio>

enum : uint32_t {
    AUDIO_EXT_RING_FRAMES = 16384u,
    AUDIO_EXT_CACHE_MAX = 64u,
    AUDIO_EXT_FADE_FRAMES = 882u,       // fade-in, 20 ms at 44100 Hz
    AUDIO_EXT_FADE_OUT_FRAMES = 1323u,  // fade-out of a cut stream, 30 ms at 44100 Hz
};

// A loaded replacement effect at the output rate; handed to the voices.
struct ext_sound {
    float* left;
    float* right;
    uint32_t frames;
};

struct wav_info {
    uint32_t data_offset;
    uint32_t data_size;
    uint16_t format;  // 1 PCM, 3 float
    uint16_t channels;
    uint32_t sample_rate;
    uint16_t block_align;
    uint16_t bits;
    uint32_t frames;
};

int audio_ext_init(const char* data_dir, uint32_t out_rate);
void audio_ext_shutdown(void);

int audio_ext_music_play(int track, int overlay, int jingle);
// The same, starting at source frame start_frame (0 when past the end).
int audio_ext_music_play_at(int track, int overlay, int jingle, uint32_t start_frame);
int audio_ext_music_end_overlay(void);
// The main track kept for after an overlay (1 when there is one), and
// setting one (a save state restored in the middle of an overlay).
int audio_ext_music_saved_main(int* track, int* loop, uint32_t* frame);
void audio_ext_music_keep_main(int track, int loop, uint32_t frame);
// 1 while the stream last opened is an overlay.
int audio_ext_music_is_overlay(void);
// Source frame of the current stream the listener has heard up to.
uint32_t audio_ext_music_heard_frame(void);
void audio_ext_music_stop(void);
int audio_ext_music_is_active(void);
void audio_ext_music_refill(void);
int audio_ext_music_read(float* left, float* right, int frames);
// Adds the fading end of a stream that was stopped or replaced into
// left/right (audio thread); returns the frames added.
int audio_ext_music_read_tail(float* left, float* right, int frames);

// The replacement for effect `name`, or null.  Every remaster/sfx/NAME.wav
// is listed at init and loaded on a thread of its own; this only looks the
// name up (an effect asked for before it is loaded gets none this time and
// is loaded next).
const ext_sound* audio_ext_sfx_get(const char* name);
// Waits until every listed effect is loaded (self-test, tests, benchmarks).
void audio_ext_sfx_wait_preload(void);
// Listed effects not loaded yet.
int audio_ext_sfx_pending(void);

// ---- file-level pieces, exposed for tests and the fuzz target ---------------------

// Parses a RIFF/WAVE header; 1 when the file is one we can play.
int audio_ext_parse_wav_header(FILE* f, wav_info* info);
// Decodes one frame of `info`'s format from `frame` (block_align bytes).
void audio_ext_decode_wav_frame(const wav_info* info, const uint8_t* frame, float* left, float* right);
// Loads at most 8 s of an opened WAV file resampled to the output rate; 1 on
// success (out->left/right are then malloc'ed arrays the caller frees).
int audio_ext_load_sfx_file(FILE* f, ext_sound* out);
// Starts streaming an already opened WAV file as a music track (the stream
// owns `f` from then on, also on failure).
int audio_ext_music_open_file(FILE* f, int track, int overlay, int loop, uint32_t start_frame);
// Decoder frame the stream will read next, the track last opened (-1 after
// a stop), and whether a main track is kept for after an overlay (tests).
uint32_t audio_ext_music_src_frame(void);
int audio_ext_music_track(void);
int audio_ext_music_loops(void);
int audio_ext_has_saved_main(void);
int audio_ext_ring_count(void);
// The directory searched after the working directory.
const char* audio_ext_data_dir(void);
// Builds "root/remaster/kind/file" for candidate `index` (0 working
// directory, 1 data directory); 0 when that candidate does not exist.
int audio_ext_candidate_path(char* out, size_t out_size, int index, const char* kind, const char* file);
