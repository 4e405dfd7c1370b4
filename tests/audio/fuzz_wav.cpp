// libFuzzer target for the WAV reader: the header parser, the effect loader
// and the music stream must take any file without crashing or reading out
// of bounds.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "audio/audio_ext.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    audio_ext_init(".", 44100);
    return 0;
}

static FILE* open_bytes(const uint8_t* data, size_t size)
{
    if (size > 0) return fmemopen((void*)data, size, "rb");
    FILE* f = tmpfile();
    if (!f) return nullptr;
    if (size) fwrite(data, 1, size, f);
    rewind(f);
    return f;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FILE* f = open_bytes(data, size);
    if (!f) return 0;
    wav_info info;
    if (audio_ext_parse_wav_header(f, &info)) {
        if (info.channels * (info.bits / 8u) > info.block_align) abort();  // decoder would overrun a frame
        ext_sound snd;
        if (audio_ext_load_sfx_file(f, &snd)) {
            if (snd.frames == 0 || !snd.left || !snd.right) abort();
            volatile float sink = snd.left[snd.frames - 1] + snd.right[0];
            (void)sink;
            free(snd.left);
            free(snd.right);
        }
    }
    fclose(f);

    // Stream it, once looping from a frame inside and once not.
    for (int loop = 0; loop < 2; loop++) {
        FILE* m = open_bytes(data, size);
        if (!m) break;
        audio_ext_music_open_file(m, 1, 0, loop, size > 0 ? data[0] : 0);
        float l[600], r[600];
        audio_ext_music_read(l, r, 600);
        audio_ext_music_refill();
        audio_ext_music_read(l, r, 600);
        audio_ext_music_stop();
    }
    return 0;
}
