// Helpers shared by the audio tests: stand-ins for the two services the audio
// module calls in other modules, WAV file builders, a private working folder
// and a minimal PNG writer for plots.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// Stand-ins (defined in audio_test_stubs.cpp).
extern std::string g_stub_xed_name;
extern std::vector<std::string> g_stub_rumbles;

// Moves the process into a folder of its own under the tests' build folder
// (whatever the current directory), so test executables sharing a build
// folder never see each other's files and a run from the source tree leaves
// nothing there.
void test_enter_private_dir(const char* name);
void test_mkdirs(const std::string& path);
void test_rm_tree(const std::string& path);
void test_write_file(const std::string& path, const std::vector<uint8_t>& bytes);

struct test_wav_layout {
    uint16_t format = 1;
    uint16_t channels = 1;
    uint32_t rate = 44100;
    uint16_t bits = 16;
    uint16_t block_align = 0;  // 0: channels * bits / 8
    uint32_t fmt_size = 16;    // 16, 18 or 40 (40 writes the extensible tail)
    uint16_t sub_format = 1;   // for format FFFEh
    bool good_guid = true;
    std::vector<std::pair<std::string, std::vector<uint8_t>>> chunks_before_fmt;
    std::vector<std::pair<std::string, std::vector<uint8_t>>> chunks_after_fmt;
};

// RIFF/WAVE bytes with the given header pieces and raw sample data.
std::vector<uint8_t> test_wav_bytes(const test_wav_layout& layout, const std::vector<uint8_t>& data);
// 16-bit PCM with `frames` frames of value f(i, ch).
std::vector<uint8_t> test_wav_s16(uint32_t rate, uint16_t channels, uint32_t frames, int16_t (*f)(uint32_t, int));
// A FILE holding `bytes` (temporary, deleted on close).
FILE* test_memfile(const std::vector<uint8_t>& bytes);

// RGB image written as an uncompressed PNG (stored deflate blocks).
struct test_image {
    int w = 0, h = 0;
    std::vector<uint8_t> rgb;
    void init(int width, int height, uint8_t r, uint8_t g, uint8_t b);
    void put(int x, int y, uint8_t r, uint8_t g, uint8_t b);
    void vline(int x, int y0, int y1, uint8_t r, uint8_t g, uint8_t b);
};
bool test_write_png(const char* path, const test_image& img);

// Frame j of a whole-buffer band-limited conversion from src_rate to
// out_rate, worked out directly in double precision from the kernel's
// definition (sinc times a Kaiser window, the Bessel function from the
// standard library), over every source sample the kernel reaches.
double test_sinc_convert_frame(const std::vector<double>& src, uint32_t src_rate, uint32_t out_rate, uint64_t j);
