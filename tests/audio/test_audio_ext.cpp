// Replacement audio: file search, WAV parsing and decoding, the music ring,
// overlays, the effect cache, the .ogg note, the bridge on real files, and
// the --test-audio self-test.
#include <SDL.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "audio/audio.h"
#include "audio/audio_ext.h"
#include "audio/audio_internal.h"
#include "audio/sinc_kernel.h"
#include "audio_test_util.h"

namespace {

// Every test of this executable works in a folder of its own.
const int g_in_private_dir = (test_enter_private_dir("audio_tests_wd"), 1);

TEST(AudioTestFolder, PrivateFolderLiesUnderTheBuildFolder)
{
    // Whatever directory the binary was started from, its files go here.
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    EXPECT_EQ(std::string(cwd), std::string(JK_AUDIO_TEST_BUILD_DIR) + "/audio_tests_wd");
}

int16_t sine440(uint32_t i, int ch) { return (int16_t)(12000 * std::sin(2 * M_PI * 440.0 * i / 44100.0 + ch)); }
int16_t constant_half(uint32_t, int) { return 16384; }
int16_t ramp(uint32_t i, int) { return (int16_t)(i * 100); }  // wraps every 655 frames
int16_t slow_ramp(uint32_t i, int) { return (int16_t)i; }

struct ExtFixture : ::testing::Test {
    void SetUp() override
    {
        ASSERT_EQ(g_in_private_dir, 1);
        test_rm_tree("remaster");
        test_rm_tree("data");
        audio_ext_init("data", 44100);
    }
    void TearDown() override
    {
        audio_ext_shutdown();
        test_rm_tree("remaster");
        test_rm_tree("data");
    }
    static void put(const std::string& path, const std::vector<uint8_t>& bytes)
    {
        test_mkdirs(path.substr(0, path.rfind('/')));
        test_write_file(path, bytes);
    }
    // Lists the effect folders again and waits for the loader to finish.
    static void preload()
    {
        audio_ext_init("data", 44100);
        audio_ext_sfx_wait_preload();
    }
    static std::vector<float> read_ring(int n)
    {
        std::vector<float> l(n), r(n);
        const int got = audio_ext_music_read(l.data(), r.data(), n);
        l.resize(got);
        return l;
    }
};

bool parses(const std::vector<uint8_t>& bytes, wav_info* info)
{
    FILE* f = test_memfile(bytes);
    const int ok = audio_ext_parse_wav_header(f, info);
    fclose(f);
    return ok == 1;
}

std::vector<uint8_t> frames16(int n)
{
    std::vector<uint8_t> d;
    for (int i = 0; i < n; i++) {
        d.push_back((uint8_t)i);
        d.push_back((uint8_t)(i >> 8));
    }
    return d;
}

}  // namespace

// ---- file search ---------------------------------------------------------------------

TEST(AudioExtPaths, DataDirectoryCandidates)
{
    char p[256];
    audio_ext_init(".", 44100);
    EXPECT_TRUE(audio_ext_candidate_path(p, sizeof p, 0, "music", "track_05.wav"));
    EXPECT_STREQ(p, "./remaster/music/track_05.wav");
    EXPECT_FALSE(audio_ext_candidate_path(p, sizeof p, 1, "music", "track_05.wav"));
    audio_ext_init("/games/x/", 44100);
    EXPECT_STREQ(audio_ext_data_dir(), "/games/x");
    EXPECT_TRUE(audio_ext_candidate_path(p, sizeof p, 1, "music", "track_05.wav"));
    EXPECT_STREQ(p, "/games/x/remaster/music/track_05.wav");
    audio_ext_init("C:\\games\\\\", 44100);
    EXPECT_STREQ(audio_ext_data_dir(), "C:\\games");
    audio_ext_init("/", 44100);
    EXPECT_STREQ(audio_ext_data_dir(), "/");
    audio_ext_init(nullptr, 0);
    EXPECT_STREQ(audio_ext_data_dir(), ".");
    audio_ext_shutdown();
}

TEST_F(ExtFixture, SearchOrder)
{
    const auto a = test_wav_s16(44100, 1, 30000, constant_half);
    const auto b = test_wav_s16(22050, 1, 30000, constant_half);
    const auto c = test_wav_s16(11025, 1, 30000, constant_half);
    // Same folder: track_NN beats NN.
    put("data/remaster/music/05.wav", c);
    put("data/remaster/music/track_05.wav", b);
    ASSERT_TRUE(audio_ext_music_play(5, 0, 0));
    read_ring(2000);
    audio_ext_music_refill();
    // 22050 Hz source: two output frames per source frame, and the
    // converter's reach (its half-width at the source rate) read ahead.
    const double reach = SINC_WHOLE_HALF_WIDTH;
    EXPECT_NEAR(audio_ext_music_src_frame(), (2000 + 16384) / 2.0 + reach, 2.0);
    // A name is looked up in both folders before the next name is tried.
    put("remaster/music/05.wav", a);
    ASSERT_TRUE(audio_ext_music_play(5, 0, 0));
    read_ring(2000);
    audio_ext_music_refill();
    EXPECT_NEAR(audio_ext_music_src_frame(), (2000 + 16384) / 2.0 + reach, 2.0);
    // The working directory beats the data directory.
    put("remaster/music/track_05.wav", a);
    ASSERT_TRUE(audio_ext_music_play(5, 0, 0));
    read_ring(2000);
    audio_ext_music_refill();
    EXPECT_NEAR(audio_ext_music_src_frame(), 2000 + 16384, 2.0);
    // No file at all.
    EXPECT_FALSE(audio_ext_music_play(6, 0, 0));
    EXPECT_FALSE(audio_ext_music_is_active());
}

// ---- WAV header --------------------------------------------------------------------------

TEST(AudioExtWav, HeaderAcceptance)
{
    auto layout = [](auto edit) {
        test_wav_layout s;
        edit(s);
        return s;
    };
    const std::vector<uint8_t> list_body = {'I', 'N', 'F', 'O', 'I', 'S', 'F', 'T', 3, 0, 0, 0, 'x', 'y', 0, 0};
    struct {
        const char* what;
        test_wav_layout s;
        size_t data_bytes;
        bool ok;
    } cases[] = {
        {"canonical", layout([](test_wav_layout&) {}), 200, true},
        {"LIST before fmt", layout([&](test_wav_layout& s) { s.chunks_before_fmt = {{"LIST", list_body}}; }), 200, true},
        {"odd chunk with pad", layout([](test_wav_layout& s) { s.chunks_after_fmt = {{"junk", {1, 2, 3}}}; }), 200, true},
        {"fmt of 18 bytes", layout([](test_wav_layout& s) { s.fmt_size = 18; }), 200, true},
        {"8-bit", layout([](test_wav_layout& s) { s.bits = 8; }), 200, true},
        {"24-bit stereo", layout([](test_wav_layout& s) { s.bits = 24, s.channels = 2; }), 600, true},
        {"32-bit int", layout([](test_wav_layout& s) { s.bits = 32; }), 200, true},
        {"float", layout([](test_wav_layout& s) { s.format = 3, s.bits = 32; }), 200, true},
        {"extensible PCM", layout([](test_wav_layout& s) { s.format = 0xFFFE, s.fmt_size = 40; }), 200, true},
        {"extensible float",
         layout([](test_wav_layout& s) { s.format = 0xFFFE, s.fmt_size = 40, s.sub_format = 3, s.bits = 32; }), 200, true},
        {"extensible other", layout([](test_wav_layout& s) { s.format = 0xFFFE, s.fmt_size = 40, s.sub_format = 2; }), 200,
         false},
        {"extensible bad GUID", layout([](test_wav_layout& s) { s.format = 0xFFFE, s.fmt_size = 40, s.good_guid = false; }),
         200, false},
        {"extensible short fmt", layout([](test_wav_layout& s) { s.format = 0xFFFE, s.fmt_size = 18; }), 200, false},
        {"ADPCM", layout([](test_wav_layout& s) { s.format = 2; }), 200, false},
        {"3 channels", layout([](test_wav_layout& s) { s.channels = 3; }), 300, false},
        {"rate 3999", layout([](test_wav_layout& s) { s.rate = 3999; }), 200, false},
        {"rate 4000", layout([](test_wav_layout& s) { s.rate = 4000; }), 200, true},
        {"rate 192000", layout([](test_wav_layout& s) { s.rate = 192000; }), 200, true},
        {"rate 192001", layout([](test_wav_layout& s) { s.rate = 192001; }), 200, false},
        {"12-bit", layout([](test_wav_layout& s) { s.bits = 12; }), 200, false},
        {"16-bit float", layout([](test_wav_layout& s) { s.format = 3; }), 200, false},
        {"block_align too small", layout([](test_wav_layout& s) { s.channels = 2, s.block_align = 2; }), 200, false},
        {"block_align padded", layout([](test_wav_layout& s) { s.block_align = 4; }), 200, true},
        {"data shorter than a frame", layout([](test_wav_layout& s) { s.bits = 24; }), 2, false},
        {"empty data", layout([](test_wav_layout&) {}), 0, false},
    };
    for (auto& t : cases) {
        wav_info info;
        std::vector<uint8_t> data(t.data_bytes, 0);
        EXPECT_EQ(parses(test_wav_bytes(t.s, data), &info), t.ok) << t.what;
        if (t.ok) {
            const uint16_t align = t.s.block_align ? t.s.block_align : t.s.channels * t.s.bits / 8;
            EXPECT_EQ(info.frames, t.data_bytes / align) << t.what;
            EXPECT_EQ(info.format, t.s.format == 0xFFFE ? t.s.sub_format : t.s.format) << t.what;
        }
    }
}

TEST(AudioExtWav, StructuralFailures)
{
    wav_info info;
    const std::vector<uint8_t> good = test_wav_s16(44100, 1, 10, constant_half);
    ASSERT_TRUE(parses(good, &info));
    EXPECT_EQ(info.data_offset, 44u);
    EXPECT_EQ(info.data_size, 20u);
    for (size_t cut = 0; cut < 44; cut++) {
        std::vector<uint8_t> b(good.begin(), good.begin() + cut);
        EXPECT_FALSE(parses(b, &info)) << cut;
    }
    std::vector<uint8_t> b = good;
    b[0] = 'X';
    EXPECT_FALSE(parses(b, &info));
    b = good;
    b[8] = 'X';
    EXPECT_FALSE(parses(b, &info));
    // data before fmt
    test_wav_layout s;
    std::vector<uint8_t> v = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'd', 'a', 't', 'a', 4, 0, 0, 0, 1, 2, 3, 4};
    EXPECT_FALSE(parses(v, &info));
    // fmt smaller than 16
    b = good;
    b[16] = 14;
    EXPECT_FALSE(parses(b, &info));
    // A second fmt chunk is skipped, not read.
    s.chunks_after_fmt = {{"fmt ", std::vector<uint8_t>(16, 0xFF)}};
    EXPECT_TRUE(parses(test_wav_bytes(s, frames16(8)), &info));
    EXPECT_EQ(info.channels, 1);
}

TEST(AudioExtWav, FrameDecoding)
{
    struct {
        uint16_t format, channels, bits;
        std::vector<uint8_t> bytes;
        float l, r;
    } cases[] = {
        {1, 1, 8, {0x80}, 0.0f, 0.0f},
        {1, 1, 8, {0x00}, -1.0f, -1.0f},
        {1, 2, 8, {0xC0, 0x40}, 0.5f, -0.5f},
        {1, 1, 16, {0x00, 0x80}, -1.0f, -1.0f},
        {1, 1, 16, {0x00, 0x40}, 0.5f, 0.5f},
        {1, 1, 24, {0x00, 0x00, 0x80}, -1.0f, -1.0f},
        {1, 1, 24, {0x00, 0x00, 0x40}, 0.5f, 0.5f},
        {1, 2, 24, {0xFF, 0xFF, 0xFF, 0x00, 0x00, 0xC0}, -1.0f / 8388608.0f, -0.5f},
        {1, 1, 32, {0x00, 0x00, 0x00, 0x80}, -1.0f, -1.0f},
        {1, 1, 32, {0x00, 0x00, 0x00, 0x40}, 0.5f, 0.5f},
        {3, 1, 32, {0x00, 0x00, 0x00, 0x3F}, 0.5f, 0.5f},
        {3, 1, 32, {0x00, 0x00, 0x00, 0x40}, 1.0f, 1.0f},    // 2.0 clamped
        {3, 1, 32, {0x00, 0x00, 0xC0, 0x7F}, 0.0f, 0.0f},    // NaN
        {3, 1, 32, {0x00, 0x00, 0x80, 0xFF}, 0.0f, 0.0f},    // -inf
        {3, 2, 32, {0, 0, 0x80, 0xBF, 0, 0, 0x80, 0x3E}, -1.0f, 0.25f},
    };
    for (auto& t : cases) {
        wav_info info = {};
        info.format = t.format;
        info.channels = t.channels;
        info.bits = t.bits;
        info.block_align = (uint16_t)(t.channels * t.bits / 8);
        float l = 9, r = 9;
        audio_ext_decode_wav_frame(&info, t.bytes.data(), &l, &r);
        EXPECT_EQ(l, t.l) << t.format << "/" << t.bits;
        EXPECT_EQ(r, t.r) << t.format << "/" << t.bits;
    }
}

// ---- effects --------------------------------------------------------------------------------

TEST_F(ExtFixture, EffectResampledAndCached)
{
    put("remaster/sfx/boom.wav", test_wav_s16(22050, 1, 2205, sine440));
    preload();
    const ext_sound* e = audio_ext_sfx_get("boom");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->frames, 4410u);
    for (uint32_t i = 0; i < e->frames; i++) ASSERT_EQ(e->left[i], e->right[i]);
    // Band-limited conversion: every frame is the windowed-sinc sum of the
    // source frames around it.
    std::vector<double> src(2205);
    for (uint32_t i = 0; i < 2205; i++) src[i] = sine440(i, 0) / 32768.0;
    for (uint64_t j : {0u, 1u, 2u, 3u, 101u, 2000u, 4409u})
        EXPECT_NEAR(e->left[j], test_sinc_convert_frame(src, 22050, 44100, j), 2e-6) << j;
    EXPECT_EQ(audio_ext_sfx_get("boom"), e);  // cached
    // A file added later is not noticed.
    EXPECT_EQ(audio_ext_sfx_get("late"), nullptr);
    put("remaster/sfx/late.wav", test_wav_s16(22050, 1, 100, sine440));
    EXPECT_EQ(audio_ext_sfx_get("late"), nullptr);
    EXPECT_EQ(audio_ext_sfx_get(""), nullptr);
    EXPECT_EQ(audio_ext_sfx_get(nullptr), nullptr);
}

TEST_F(ExtFixture, EffectsAreLoadedBeforeTheyAreFirstPlayed)
{
    // Everything in the folders is loaded off the main thread from the
    // start: by the first play the file itself is no longer needed.
    put("remaster/sfx/boom.wav", test_wav_s16(22050, 1, 2205, sine440));
    put("data/remaster/sfx/zap.wav", test_wav_s16(11025, 2, 1000, sine440));
    put("remaster/sfx/notes.txt", {1, 2, 3});
    put("remaster/sfx/upper.WAV", test_wav_s16(22050, 1, 100, sine440));
    preload();
    EXPECT_EQ(audio_ext_sfx_pending(), 0);
    test_rm_tree("remaster");
    test_rm_tree("data");
    const ext_sound* boom = audio_ext_sfx_get("boom");
    const ext_sound* zap = audio_ext_sfx_get("zap");
    ASSERT_NE(boom, nullptr);
    ASSERT_NE(zap, nullptr);
    EXPECT_EQ(boom->frames, 4410u);
    EXPECT_EQ(zap->frames, 4000u);
    EXPECT_EQ(audio_ext_sfx_get("notes"), nullptr);
    EXPECT_EQ(audio_ext_sfx_get("upper"), nullptr);  // the name is NAME.wav exactly
    // The working directory wins over the data directory.
    put("remaster/sfx/same.wav", test_wav_s16(22050, 1, 100, sine440));
    put("data/remaster/sfx/same.wav", test_wav_s16(22050, 1, 300, sine440));
    preload();
    ASSERT_NE(audio_ext_sfx_get("same"), nullptr);
    EXPECT_EQ(audio_ext_sfx_get("same")->frames, 200u);
}

TEST_F(ExtFixture, AnEffectAskedForWhileLoadingComesNext)
{
    // Many effects queued: the one asked for is not there yet (the game's
    // own sound plays), is loaded before the others still queued, and is
    // there on a later play.
    char path[64];
    const std::vector<uint8_t> w = test_wav_s16(44100, 2, 88200, sine440);
    for (int i = 0; i < 60; i++) {
        snprintf(path, sizeof path, "remaster/sfx/a%02d.wav", i);
        put(path, w);
    }
    audio_ext_init("data", 44100);
    const ext_sound* first = audio_ext_sfx_get("a59");
    if (!first) {
        while (audio_ext_sfx_pending() > 0 && !audio_ext_sfx_get("a59")) SDL_Delay(1);
        EXPECT_GT(audio_ext_sfx_pending(), 0) << "a59 came last, not next";
    }
    audio_ext_sfx_wait_preload();
    ASSERT_NE(audio_ext_sfx_get("a59"), nullptr);
    EXPECT_EQ(audio_ext_sfx_get("a59")->frames, 88200u);
}

TEST_F(ExtFixture, EffectLongerThanEightSecondsIsCut)
{
    put("data/remaster/sfx/long.wav", test_wav_s16(8000, 2, 80000, ramp));
    preload();
    const ext_sound* e = audio_ext_sfx_get("long");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->frames, 352800u);
}

TEST_F(ExtFixture, EffectNamesThatCouldLeaveTheFolderAreRefused)
{
    put("remaster/secret.wav", test_wav_s16(22050, 1, 100, sine440));
    put("remaster/sfx/ok.wav", test_wav_s16(22050, 1, 100, sine440));
    put("remaster/sfx/.hidden.wav", test_wav_s16(22050, 1, 100, sine440));
    preload();
    EXPECT_EQ(audio_ext_sfx_get("../secret"), nullptr);
    EXPECT_EQ(audio_ext_sfx_get(".hidden"), nullptr);
    EXPECT_EQ(audio_ext_sfx_get("a\\b"), nullptr);
    EXPECT_EQ(audio_ext_sfx_get(std::string(64, 'a').c_str()), nullptr);
    EXPECT_NE(audio_ext_sfx_get("ok"), nullptr);
}

TEST_F(ExtFixture, CacheHoldsSixtyFourNames)
{
    // Of 65 effects, the first 64 names in byte order get a replacement.
    const auto w = test_wav_s16(22050, 1, 50, sine440);
    char name[32], path[64];
    for (int i = 0; i < 65; i++) {
        snprintf(path, sizeof path, "remaster/sfx/e%02d.wav", i);
        put(path, w);
    }
    preload();
    for (int i = 0; i < 64; i++) {
        snprintf(name, sizeof name, "e%02d", i);
        EXPECT_NE(audio_ext_sfx_get(name), nullptr) << i;
    }
    EXPECT_EQ(audio_ext_sfx_get("e64"), nullptr);
    EXPECT_EQ(audio_ext_sfx_get("e64"), nullptr);
    EXPECT_NE(audio_ext_sfx_get("e03"), nullptr);
}

TEST_F(ExtFixture, OggNoteOnce)
{
    put("remaster/music/track_07.ogg", {1, 2, 3});
    put("remaster/sfx/zap.ogg", {1, 2, 3});
    testing::internal::CaptureStderr();
    EXPECT_FALSE(audio_ext_music_play(7, 0, 0));
    EXPECT_FALSE(audio_ext_music_play(7, 0, 0));
    EXPECT_EQ(audio_ext_sfx_get("zap"), nullptr);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "Note: found remaster/music/track_07.ogg, but native build supports .wav only\n");
}

// ---- music stream ----------------------------------------------------------------------------

TEST_F(ExtFixture, RingFillsFadesAndDrains)
{
    put("remaster/music/track_10.wav", test_wav_s16(44100, 1, 50000, constant_half));
    ASSERT_TRUE(audio_ext_music_play(10, 0, 0));
    EXPECT_TRUE(audio_ext_music_is_active());
    EXPECT_EQ(audio_ext_ring_count(), 16384);
    std::vector<float> l(1000), r(1000);
    ASSERT_EQ(audio_ext_music_read(l.data(), r.data(), 1000), 1000);
    EXPECT_EQ(l[0], 0.0f);  // fade 0/882
    EXPECT_FLOAT_EQ(l[441], 0.5f * 441.0f / 882.0f);
    EXPECT_FLOAT_EQ(l[900], 0.5f);
    EXPECT_EQ(l[900], r[900]);
    EXPECT_EQ(audio_ext_ring_count(), 16384 - 1000);
    audio_ext_music_refill();
    EXPECT_EQ(audio_ext_ring_count(), 16384);
    // Underrun: what is there, then zeros; the stream stays active.
    std::vector<float> big(20000, 7.0f), big_r(20000, 7.0f);
    EXPECT_EQ(audio_ext_music_read(big.data(), big_r.data(), 20000), 16384);
    EXPECT_EQ(big[16383], 0.5f);
    EXPECT_EQ(big[16384], 0.0f);
    EXPECT_EQ(big_r[19999], 0.0f);
    EXPECT_TRUE(audio_ext_music_is_active());
    audio_ext_music_stop();
    EXPECT_FALSE(audio_ext_music_is_active());
    big.assign(10, 7.0f);
    EXPECT_EQ(audio_ext_music_read(big.data(), big_r.data(), 10), 0);
    EXPECT_EQ(big[9], 0.0f);
}

TEST_F(ExtFixture, JingleEndsAndLoopIsSeamless)
{
    put("remaster/music/track_03.wav", test_wav_s16(44100, 1, 1000, constant_half));
    ASSERT_TRUE(audio_ext_music_play(3, 0, 1));
    EXPECT_EQ(audio_ext_ring_count(), 1000);
    EXPECT_TRUE(audio_ext_music_is_active());
    EXPECT_EQ((int)read_ring(600).size(), 600);
    EXPECT_TRUE(audio_ext_music_is_active());
    EXPECT_EQ((int)read_ring(600).size(), 400);
    EXPECT_FALSE(audio_ext_music_is_active());

    // A looping ramp of 100 frames repeats with period 100 and no fade at the seam.
    put("remaster/music/track_11.wav", test_wav_s16(44100, 1, 100, ramp));
    ASSERT_TRUE(audio_ext_music_play(11, 0, 0));
    const std::vector<float> v = read_ring(3000);
    ASSERT_EQ(v.size(), 3000u);
    for (int i = 1000; i < 3000; i++) ASSERT_EQ(v[i], v[i - 100]) << i;
    // Output frame j holds source frame j - 1 (the interpolator starts one
    // frame behind after priming).
    EXPECT_EQ(v[1001], 0.0f);
    EXPECT_FLOAT_EQ(v[1000], 9900 / 32768.0f);
}

TEST_F(ExtFixture, StreamResamplesToTheOutputRate)
{
    // 48000 Hz ramp: output frame j lies at source position j * 48000/44100
    // (a band-limited conversion keeps a straight line straight).
    put("remaster/music/track_12.wav", test_wav_s16(48000, 2, 30000, slow_ramp));
    ASSERT_TRUE(audio_ext_music_play(12, 0, 0));
    const std::vector<float> v = read_ring(2000);
    for (int j = 900; j < 2000; j += 37) {
        const double src = j * 48000.0 / 44100.0;
        EXPECT_NEAR(v[j], src / 32768.0, 1e-6) << j;
    }
}

TEST_F(ExtFixture, StreamIsTheSameConversionAsAnEffect)
{
    // A track and an effect made from the same file come out the same,
    // frame for frame, across the batches of the ring and the moves of the
    // converter's history; a track that does not loop ends with the
    // effect's last frame; a same-rate track is the file itself, one frame
    // late as always.
    const struct {
        uint32_t rate;
        uint16_t channels;
    } cases[] = {{22050, 1}, {48000, 2}, {96000, 2}, {11025, 1}, {44100, 1}};
    for (const auto& c : cases) {
        const uint32_t frames = c.rate / 5;
        const std::vector<uint8_t> wav = test_wav_s16(c.rate, c.channels, frames, sine440);
        FILE* f = test_memfile(wav);
        ext_sound fx = {};
        ASSERT_TRUE(f && audio_ext_load_sfx_file(f, &fx));
        fclose(f);
        ASSERT_TRUE(audio_ext_music_open_file(test_memfile(wav), 12, 0, 0, 0));
        std::vector<float> l, r;
        for (;;) {
            float bl[700], br[700];
            const int n = audio_ext_music_read(bl, br, 700);
            l.insert(l.end(), bl, bl + n);
            r.insert(r.end(), br, br + n);
            if (!audio_ext_music_is_active() || n == 0) break;
            audio_ext_music_refill();
        }
        ASSERT_EQ(l.size(), fx.frames) << c.rate;
        const uint32_t late = c.rate == 44100 ? 1 : 0;
        for (uint32_t j = AUDIO_EXT_FADE_FRAMES; j + late < fx.frames; j++) {
            ASSERT_EQ(l[j + late], fx.left[j]) << c.rate << " " << j;
            ASSERT_EQ(r[j + late], fx.right[j]) << c.rate << " " << j;
        }
        free(fx.left);
        free(fx.right);
    }
}

TEST_F(ExtFixture, OverlayResumesMainWhereItWasHeard)
{
    put("remaster/music/track_10.wav", test_wav_s16(44100, 1, 100000, slow_ramp));
    put("remaster/music/track_03.wav", test_wav_s16(44100, 1, 5000, constant_half));
    ASSERT_TRUE(audio_ext_music_play(10, 0, 0));
    read_ring(5000);
    audio_ext_music_refill();
    // The decoder has read a ring's worth ahead of what was heard.
    EXPECT_EQ(audio_ext_music_src_frame(), 16384u + 5000u);
    EXPECT_EQ(audio_ext_music_heard_frame(), 5000u);
    ASSERT_TRUE(audio_ext_music_play(3, 1, 1));
    EXPECT_TRUE(audio_ext_has_saved_main());
    EXPECT_EQ(audio_ext_music_track(), 3);
    read_ring(3000);
    ASSERT_TRUE(audio_ext_music_end_overlay());
    EXPECT_FALSE(audio_ext_has_saved_main());
    EXPECT_EQ(audio_ext_music_track(), 10);
    EXPECT_TRUE(audio_ext_music_loops());
    const std::vector<float> v = read_ring(2000);
    EXPECT_EQ(v[0], 0.0f);  // fades in again
    EXPECT_FLOAT_EQ(v[1500], (5000 + 1499) / 32768.0f);

    // An overlay with no main stream: end_overlay stops it and returns 0.
    audio_ext_music_stop();
    ASSERT_TRUE(audio_ext_music_play(3, 1, 1));
    EXPECT_FALSE(audio_ext_has_saved_main());
    EXPECT_FALSE(audio_ext_music_end_overlay());
    EXPECT_FALSE(audio_ext_music_is_active());
    // A new main track forgets a kept one.
    ASSERT_TRUE(audio_ext_music_play(10, 0, 0));
    ASSERT_TRUE(audio_ext_music_play(3, 1, 1));
    ASSERT_TRUE(audio_ext_music_play(10, 0, 0));
    EXPECT_FALSE(audio_ext_has_saved_main());
}

TEST_F(ExtFixture, MalformedStreamsEndQuietly)
{
    // data_size claims more than the file holds; a non-looping track ends at
    // the short read, a looping one wraps to the start.
    std::vector<uint8_t> w = test_wav_s16(44100, 1, 100, constant_half);
    w[40] = 0x10;
    w[41] = 0x27;  // 10000 bytes claimed
    put("remaster/music/track_20.wav", w);
    ASSERT_TRUE(audio_ext_music_play(20, 0, 1));
    EXPECT_EQ(audio_ext_ring_count(), 100);
    ASSERT_TRUE(audio_ext_music_play(20, 0, 0));
    EXPECT_EQ(audio_ext_ring_count(), 16384);
    // Frames larger than 16 bytes end the stream at once.
    test_wav_layout s;
    s.block_align = 32;
    put("remaster/music/track_21.wav", test_wav_bytes(s, std::vector<uint8_t>(3200, 0)));
    ASSERT_TRUE(audio_ext_music_play(21, 0, 0));
    EXPECT_EQ(audio_ext_ring_count(), 0);
    EXPECT_FALSE(audio_ext_music_is_active());
}

// ---- bridge and mixer with replacement files ---------------------------------------------------

struct BridgeFiles : ExtFixture {
    app_config cfg;
    std::vector<uint8_t> ram;
    guest_cpu cpu;
    void SetUp() override
    {
        ExtFixture::SetUp();
        put("data/remaster/music/track_10.wav", test_wav_s16(44100, 1, 100000, ramp));
        put("data/remaster/music/track_03.wav", test_wav_s16(44100, 1, 2000, constant_half));
        put("data/remaster/sfx/kiteuhoh.wav", test_wav_s16(22050, 2, 2205, sine440));
        config_set_defaults(&cfg);
        ram.assign(GUEST_RAM_SIZE, 0);
        memset(&cpu, 0, sizeof cpu);
        cpu.ram = ram.data();
        audio_init(&cfg, "data", 1);
    }
    void TearDown() override
    {
        audio_shutdown();
        ExtFixture::TearDown();
    }
    void int88(int bx, int al)
    {
        cpu.ebx = (uint32_t)bx;
        cpu.eax = (uint32_t)al;
        audio_mus_int88_pre(&cpu);
        audio_mus_int88_post(&cpu);
    }
};

TEST_F(BridgeFiles, OverlayEndResumesMainTrack)
{
    int88(1, 0x0A);
    EXPECT_EQ(audio_get_ext_music_active(), 1);
    for (int i = 0; i < 5; i++) {
        std::vector<int16_t> out(2 * 630);
        audio_callback(nullptr, (uint8_t*)out.data(), 630 * 4);
        audio_tick_sync(&cpu);
    }
    const uint32_t at = audio_ext_music_src_frame();
    int88(1, 0x83);
    EXPECT_EQ(audio_get_mus_in_overlay(), 1);
    EXPECT_EQ(audio_ext_music_track(), 3);
    ram[0x12FB] = 1;
    int88(3, 0);
    EXPECT_EQ(audio_get_mus_in_overlay(), 1);
    ram[0x12FB] = 0;
    int88(3, 0);
    EXPECT_EQ(audio_get_mus_in_overlay(), 0);
    EXPECT_EQ(audio_get_ext_music_active(), 1);
    EXPECT_EQ(audio_ext_music_track(), 10);
    EXPECT_TRUE(audio_ext_music_loops());
    EXPECT_GE(audio_ext_music_src_frame(), at);
}

TEST_F(BridgeFiles, MissingOverlayStopsReplacementForGood)
{
    int88(1, 0x0A);
    ASSERT_EQ(audio_get_ext_music_active(), 1);
    int88(1, 0x84);  // overlay 4 has no file
    EXPECT_EQ(audio_get_ext_music_active(), 0);
    EXPECT_EQ(audio_get_mus_in_overlay(), 0);
    EXPECT_FALSE(audio_ext_music_is_active());
    ram[0x12FB] = 0;
    int88(3, 0);
    EXPECT_EQ(audio_get_ext_music_active(), 0);
    EXPECT_EQ(audio_get_cur_track_id(), 4);
}

TEST_F(BridgeFiles, MusicBlocksMuteTheChipAndPlayTheStream)
{
    // A loud chip note on channel 1 and on channel 0.
    auto opl = [](int r, int v) {
        audio_opl_out(0x388, (uint8_t)r);
        audio_opl_out(0x389, (uint8_t)v);
    };
    for (int ch : {0, 1}) {
        opl(0x20 + ch, 0x01);
        opl(0x23 + ch, 0x21);
        opl(0x43 + ch, 0x00);
        opl(0x63 + ch, 0xF0);
        opl(0xA0 + ch, 0x80);
        opl(0xB0 + ch, 0x31);
    }
    cfg.music_vol = 100;
    cfg.opl_stereo = 0;
    audio_apply_config();
    // Replacement music that is silent after its start: what is heard is the
    // chip's channel 0 while it carries an effect, else nothing.
    put("remaster/music/track_30.wav", test_wav_s16(44100, 1, 50000, [](uint32_t, int) -> int16_t { return 0; }));
    int88(1, 0x1E);
    ASSERT_EQ(audio_get_ext_music_active(), 1);
    std::vector<int16_t> out(2 * 2048);
    audio_callback(nullptr, (uint8_t*)out.data(), (int)out.size() * 2);
    audio_callback(nullptr, (uint8_t*)out.data(), (int)out.size() * 2);
    int peak = 0;
    for (int16_t s : out) peak = std::max(peak, std::abs((int)s));
    EXPECT_LT(peak, 50);
    ram[0x4758] = 0xFF;
    int88(3, 0);
    audio_callback(nullptr, (uint8_t*)out.data(), (int)out.size() * 2);
    audio_callback(nullptr, (uint8_t*)out.data(), (int)out.size() * 2);
    peak = 0;
    for (int16_t s : out) peak = std::max(peak, std::abs((int)s));
    EXPECT_GT(peak, 3000);
    // Stop: the chip's own music is back in full.
    int88(4, 0);
    EXPECT_EQ(audio_get_ext_music_active(), 0);
}

TEST_F(BridgeFiles, ReplacementEffectPlaysInRemasterOnly)
{
    audio_ext_sfx_wait_preload();
    g_stub_xed_name = "kiteuhoh";
    const uint32_t b = guest_linear(0x2000, 0);
    ram[b] = 1;
    ram[b + 1] = 102;
    ram[b + 4] = 0xA6;
    cpu.ebx = 6;
    cpu.es = 0x2000;
    cpu.edi = 0;
    audio_ctvoice_call(&cpu);
    EXPECT_EQ(audio_voices()[0].is_ext, 1);
    EXPECT_EQ(audio_voices()[0].frames, 4410u);
    EXPECT_EQ(audio_voices()[0].step, 1.0);
    cfg.remaster_audio = 0;
    audio_ctvoice_call(&cpu);
    EXPECT_EQ(audio_voices()[0].is_ext, 0);
    EXPECT_EQ(audio_voices()[0].frames, 100u);
    g_stub_xed_name.clear();
}

TEST_F(BridgeFiles, LoadStateRestartsTheSavedTrack)
{
    int88(1, 0x0A);
    std::vector<uint8_t> blob(AUDIO_STATE_SIZE);
    audio_save_state(blob.data());
    int88(4, 0);
    EXPECT_EQ(audio_get_ext_music_active(), 0);
    audio_load_state(&cpu, blob.data());
    EXPECT_EQ(audio_get_ext_music_active(), 1);
    EXPECT_EQ(audio_get_cur_track_id(), 10);
    EXPECT_EQ(audio_ext_music_track(), 10);
    // Classic mode: no replacement on load, the id is still restored.
    cfg.remaster_audio = 0;
    audio_load_state(&cpu, blob.data());
    EXPECT_EQ(audio_get_ext_music_active(), 0);
    EXPECT_FALSE(audio_ext_music_is_active());
    EXPECT_EQ(audio_get_cur_track_id(), 10);
}

// ---- replacement music across cuts, overlays and loads --------------------------------------

namespace {

int16_t sine440_loud(uint32_t i, int) { return (int16_t)(26000 * std::sin(2 * M_PI * 440.0 * i / 44100.0)); }
int16_t ramp_slow(uint32_t i, int) { return (int16_t)(i % 30000); }

// Callback output of `frames` frames (left channel), `block` frames per call,
// with a tick after each call as the scheduler makes them.
std::vector<int> run_output(guest_cpu* cpu, int frames, int block = 630)
{
    std::vector<int> left;
    std::vector<int16_t> out(2 * (size_t)block);
    while ((int)left.size() < frames) {
        audio_callback(nullptr, (uint8_t*)out.data(), block * 4);
        audio_tick_sync(cpu);
        for (int i = 0; i < block; i++) left.push_back(out[2 * i]);
    }
    left.resize(frames);
    return left;
}

int largest_step(const std::vector<int>& v, size_t from, size_t to)
{
    int m = 0;
    for (size_t i = from + 1; i < to && i < v.size(); i++) m = std::max(m, std::abs(v[i] - v[i - 1]));
    return m;
}

}  // namespace

TEST_F(BridgeFiles, LevelTrackStartsAtItsBeginningAfterTheStartJingle)
{
    // The level starts its track and at once the start jingle over it: none
    // of the level track has been heard, so it must come back from frame 0.
    put("data/remaster/music/track_12.wav", test_wav_s16(44100, 1, 100000, ramp_slow));
    int88(1, 0x0C);
    int88(1, 0x83);
    ASSERT_EQ(audio_ext_music_track(), 3);
    run_output(&cpu, 2000);
    ram[0x12FB] = 0;
    int88(3, 0);
    ASSERT_EQ(audio_ext_music_track(), 12);
    const std::vector<float> v = read_ring(2000);
    ASSERT_EQ(v.size(), 2000u);
    // Frame j holds source frame j - 1 once the 20 ms fade-in is over.
    EXPECT_FLOAT_EQ(v[1500], 1499 / 32768.0f) << "resumed at source frame " << v[1500] * 32768.0f - 1499;

    // Heard for a while, then an overlay: it resumes where it was heard.
    std::vector<float> l(6000), r(6000);
    audio_ext_music_read(l.data(), r.data(), 6000);  // 8000 frames heard in all
    int88(1, 0x83);
    run_output(&cpu, 1000);
    ram[0x12FB] = 0;
    int88(3, 0);
    const std::vector<float> w = read_ring(2000);
    EXPECT_NEAR(w[1500] * 32768.0f, 8000 + 1499, 2.0);
}

TEST_F(BridgeFiles, QuickLoadRestoresTheLevelTrackAndItsPosition)
{
    put("data/remaster/music/track_12.wav", test_wav_s16(44100, 1, 100000, ramp_slow));
    put("data/remaster/music/track_11.wav", test_wav_s16(44100, 1, 50000, constant_half));
    int88(1, 0x0C);  // level track
    int88(1, 0x83);  // start jingle over it
    run_output(&cpu, 2520);  // the jingle (2000 frames) plays out
    ram[0x12FB] = 0;
    int88(3, 0);
    ASSERT_EQ(audio_ext_music_track(), 12);
    run_output(&cpu, 12600);  // 0.29 s of the level track heard
    const uint32_t heard = audio_ext_music_heard_frame();
    EXPECT_NEAR(heard, 12600, 2);
    std::vector<uint8_t> blob(AUDIO_STATE_SIZE);
    audio_save_state(blob.data());

    // Somewhere else entirely, then the quick-load.
    int88(1, 0x0B);
    run_output(&cpu, 5000);
    audio_load_state(&cpu, blob.data());
    EXPECT_EQ(audio_get_ext_music_active(), 1);
    EXPECT_EQ(audio_ext_music_track(), 12) << "the jingle must not come back";
    EXPECT_FALSE(audio_ext_music_is_overlay());
    EXPECT_TRUE(audio_ext_music_loops());
    EXPECT_EQ(audio_get_main_track_id(), 12);
    const std::vector<float> v = read_ring(2000);
    EXPECT_NEAR(v[1500] * 32768.0f, heard + 1499, 2.0);
    // The chip image carries no trace of the music record.
    opl2_chip fresh = *audio_opl();
    EXPECT_EQ(fresh.reserved0[0] | fresh.reserved0[1] | fresh.reserved0[2], 0);
    EXPECT_EQ(fresh.reserved1[0] | fresh.reserved1[1] | fresh.reserved1[2] | fresh.reserved1[3], 0);

    // Loaded in classic mode and saved there: the track is remembered, and a
    // remaster load of that save starts it from its beginning.
    cfg.remaster_audio = 0;
    audio_load_state(&cpu, blob.data());
    EXPECT_FALSE(audio_ext_music_is_active());
    audio_save_state(blob.data());
    cfg.remaster_audio = 1;
    audio_load_state(&cpu, blob.data());
    EXPECT_EQ(audio_ext_music_track(), 12);
    EXPECT_EQ(audio_ext_music_heard_frame(), 0u);
}

TEST_F(BridgeFiles, QuickLoadInTheMiddleOfAnOverlayResumesBoth)
{
    put("data/remaster/music/track_12.wav", test_wav_s16(44100, 1, 100000, ramp_slow));
    put("data/remaster/music/track_04.wav", test_wav_s16(44100, 1, 40000, ramp_slow));
    int88(1, 0x0C);
    run_output(&cpu, 6300);
    int88(1, 0x84);
    run_output(&cpu, 3150);
    std::vector<uint8_t> blob(AUDIO_STATE_SIZE);
    audio_save_state(blob.data());
    int88(4, 0);
    audio_load_state(&cpu, blob.data());
    EXPECT_EQ(audio_ext_music_track(), 4);
    EXPECT_TRUE(audio_ext_music_is_overlay());
    EXPECT_NEAR(audio_ext_music_heard_frame(), 3150, 2);
    int track = -1, loop = 0;
    uint32_t at = 0;
    ASSERT_TRUE(audio_ext_music_saved_main(&track, &loop, &at));
    EXPECT_EQ(track, 12);
    EXPECT_EQ(loop, 1);
    EXPECT_NEAR(at, 6300, 2);
    ram[0x12FB] = 0;
    int88(3, 0);
    EXPECT_EQ(audio_ext_music_track(), 12);
    EXPECT_NEAR(audio_ext_music_heard_frame(), 6300, 2);
}

TEST_F(BridgeFiles, SavesWithoutTheMusicRecordLoadAsBefore)
{
    // A block whose music bytes are zero, as older files have them: the
    // last request starts from its beginning...
    int88(1, 0x0A);
    run_output(&cpu, 6300);
    std::vector<uint8_t> blob(AUDIO_STATE_SIZE);
    audio_save_state(blob.data());
    for (uint32_t at : {1053u, 1054u, 1055u, 1076u, 1077u, 1078u, 1079u, 1118u, 1119u}) blob[at] = 0;
    int88(4, 0);
    audio_load_state(&cpu, blob.data());
    EXPECT_EQ(audio_ext_music_track(), 10);
    EXPECT_EQ(audio_ext_music_heard_frame(), 0u);
    // ...but an overlay that had finished is not played again.
    int88(1, 0x83);
    ram[0x12FB] = 0;
    int88(3, 0);
    audio_save_state(blob.data());
    for (uint32_t at : {1053u, 1054u, 1055u, 1076u, 1077u, 1078u, 1079u, 1118u, 1119u}) blob[at] = 0;
    audio_load_state(&cpu, blob.data());
    EXPECT_FALSE(audio_ext_music_is_active());
}

// Draws the output around a cut: waveform of `v` with the cut marked.
static void plot_cut(const std::vector<int>& v, size_t cut, const char* path)
{
    const int W = 1000, H = 300;
    test_image img;
    img.init(W, H, 16, 16, 24);
    for (int x = 0; x < W; x++) img.put(x, H / 2, 60, 60, 80);
    const size_t n = v.size();
    for (int x = 0; x < W; x++) {
        int lo = 32767, hi = -32768;
        for (size_t i = (size_t)x * n / W; i < (size_t)(x + 1) * n / W; i++) {
            lo = std::min(lo, v[i]);
            hi = std::max(hi, v[i]);
        }
        img.vline(x, H / 2 - hi * (H / 2 - 10) / 32768, H / 2 - lo * (H / 2 - 10) / 32768, 90, 200, 255);
    }
    const int cx = (int)(cut * W / n);
    for (int y = 0; y < H; y += 4) img.put(cx, y, 255, 80, 80);
    // 20 ms and 50 ms after the cut.
    for (int ms : {20, 50}) {
        const int x = (int)((cut + ms * 44100 / 1000) * W / n);
        for (int y = 0; y < H; y += 8) img.put(x, y, 255, 200, 60);
    }
    test_write_png(path, img);
}

TEST_F(BridgeFiles, StopsAndTrackChangesFadeOut)
{
    put("data/remaster/music/track_31.wav", test_wav_s16(44100, 1, 200000, constant_half));
    put("data/remaster/music/track_32.wav", test_wav_s16(44100, 1, 200000, sine440_loud));
    put("data/remaster/music/track_33.wav", test_wav_s16(44100, 1, 200000, [](uint32_t, int) -> int16_t { return 0; }));
    cfg.music_vol = 100;
    audio_apply_config();
    struct {
        const char* what;
        int track;
        int bx, al;  // the request that cuts it
        const char* plot;
    } cases[] = {
        {"stop", 31, 4, 0, nullptr},
        {"stop request 13", 31, 1, 0x0D, nullptr},
        {"change to a silent track", 31, 1, 0x21, nullptr},
        {"change to a track without replacement", 31, 1, 0x22, nullptr},
        {"sine stopped", 32, 4, 0, "music_cut_stop.png"},
        {"sine changed", 32, 1, 0x21, "music_cut_change.png"},
    };
    for (auto& c : cases) {
        int88(1, c.track);
        std::vector<int> v = run_output(&cpu, 4410);  // 0.1 s, past the fade-in
        const size_t cut = v.size();
        const int level = std::abs(v[cut - 1]);
        int88(c.bx, c.al);
        const std::vector<int> after = run_output(&cpu, 4410);
        v.insert(v.end(), after.begin(), after.end());
        const int before_step = largest_step(v, cut - 2000, cut);
        const int step = largest_step(v, cut - 1, cut + 4410);
        // No step larger than the signal's own, plus a little.
        EXPECT_LE(step, before_step + 40) << c.what << ": a step of " << step << " at the cut";
        // Still sounding 15 ms after the cut, gone 50 ms after.
        int late = 0, mid = 0;
        for (size_t i = cut + 2205; i < v.size(); i++) late = std::max(late, std::abs(v[i]));
        for (size_t i = cut + 600; i < cut + 700; i++) mid = std::max(mid, std::abs(v[i]));
        if (c.track == 31) {
            EXPECT_GT(mid, level / 4) << c.what;
        }
        EXPECT_LT(late, 30) << c.what;
        if (c.plot) plot_cut(std::vector<int>(v.begin() + (long)cut - 2205, v.begin() + (long)cut + 4410), 2205, c.plot);
        printf("%s: level %d, largest step at the cut %d (%.2f%% of full scale)\n", c.what, level, step,
               100.0 * step / 32768.0);
    }
}

// ---- the chip's music under replacement music ----------------------------------------------------

namespace {

// A steady sine on chip channel `ch` (carrier only, held at full level).
void chip_tone(int ch, int fnum, int block)
{
    auto opl = [](int r, int v) {
        audio_opl_out(0x388, (uint8_t)r);
        audio_opl_out(0x389, (uint8_t)v);
    };
    static const int mod_off[9] = {0x00, 0x01, 0x02, 0x08, 0x09, 0x0A, 0x10, 0x11, 0x12};
    const int m = mod_off[ch];
    opl(0x20 + m, 0x01);
    opl(0x23 + m, 0x21);
    opl(0x43 + m, 0x00);
    opl(0x63 + m, 0xF0);
    opl(0xA0 + ch, fnum & 0xFF);
    opl(0xB0 + ch, 0x20 | (block << 2) | ((fnum >> 8) & 3));
}

int peak_in(const std::vector<int>& v, size_t from, size_t to)
{
    int m = 0;
    for (size_t i = from; i < to && i < v.size(); i++) m = std::max(m, std::abs(v[i]));
    return m;
}

int16_t silent(uint32_t, int) { return 0; }

}  // namespace

TEST_F(BridgeFiles, ChipMusicFadesWhenAReplacementTakesOverAndGivesBack)
{
    put("remaster/music/track_30.wav", test_wav_s16(44100, 1, 200000, silent));
    struct {
        const char* what;
        int music;     // chip channels 1 and 2 play music
        int effect;    // chip channel 0 plays an effect of the music driver
        int stereo;    // with the chorus
        int sfx_vol;   // the effects' volume (the music's is 100)
        const char* plot;
    } cases[] = {
        {"music", 1, 0, 0, 100, "chip_fade"},
        {"music in stereo", 1, 0, 1, 100, "chip_fade_stereo"},
        {"an effect on channel 0 alone", 0, 1, 0, 100, nullptr},
        {"an effect on channel 0 alone, effects at half volume", 0, 1, 0, 50, nullptr},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        audio_shutdown();
        cfg.music_vol = 100;
        cfg.sfx_vol = c.sfx_vol;
        cfg.opl_stereo = c.stereo;
        audio_init(&cfg, "data", 1);
        if (c.effect) {
            chip_tone(0, 0x200, 4);
            ram[0x4758] = 0xFF;
            int88(3, 0);
            ASSERT_EQ(audio_get_opl_ch0_is_sfx(), 1);
        }
        if (c.music) {
            chip_tone(1, 0x180, 4);
            chip_tone(2, 0x240, 4);
        }
        std::vector<int> v = run_output(&cpu, 8820);  // 0.2 s: past the attack
        const size_t take = v.size();
        const int own = largest_step(v, take - 2000, take);
        const int level = peak_in(v, take - 2000, take);
        int88(1, 0x1E);
        ASSERT_EQ(audio_get_ext_music_active(), 1);
        std::vector<int> more = run_output(&cpu, 8820);
        v.insert(v.end(), more.begin(), more.end());
        const size_t give = v.size();
        int88(4, 0);
        ASSERT_EQ(audio_get_ext_music_active(), 0);
        more = run_output(&cpu, 8820);
        v.insert(v.end(), more.begin(), more.end());
        const int take_step = largest_step(v, take - 1, take + 4410);
        const int give_step = largest_step(v, give - 1, give + 4410);
        // The chip's own largest step once back in full (with the chorus it
        // wanders slowly from what it was before).
        const int own_after = largest_step(v, give + 4410, v.size());
        printf("%s: level %d, own largest step %d (%d after); replacement takes over: largest step %d; gives back: "
               "%d\n",
               c.what, level, own, own_after, take_step, give_step);
        if (c.plot) {
            const std::string a = std::string(c.plot) + "_takeover.png", b = std::string(c.plot) + "_giveback.png";
            plot_cut(std::vector<int>(v.begin() + (long)take - 2205, v.begin() + (long)take + 4410), 2205, a.c_str());
            plot_cut(std::vector<int>(v.begin() + (long)give - 2205, v.begin() + (long)give + 4410), 2205, b.c_str());
        }
        ASSERT_GT(level, 2000);
        // No step larger than the chip's own, plus a little.
        EXPECT_LE(take_step, own + 40);
        EXPECT_LE(give_step, std::max(own, own_after) + 40);
        // Halfway 15 ms in, done 50 ms in; an effect on channel 0 is heard
        // as before all along.
        const int take_mid = peak_in(v, take + 600, take + 700), take_late = peak_in(v, take + 2205, give);
        const int give_mid = peak_in(v, give + 600, give + 700), give_late = peak_in(v, give + 2205, v.size());
        if (c.music) {
            EXPECT_GT(take_mid, level / 5);
            EXPECT_LT(take_mid, level * 4 / 5);
            // Silent, or only the reverberation's tail in stereo.
            EXPECT_LT(take_late, c.stereo ? level / 6 : 30);
            EXPECT_GT(give_mid, level / 5);
            EXPECT_LT(give_mid, level * 4 / 5);
            EXPECT_GT(give_late, level * 9 / 10);
        } else if (c.sfx_vol == 100) {
            for (int p : {take_mid, take_late, give_mid, give_late}) {
                EXPECT_GT(p, level * 98 / 100);
                EXPECT_LT(p, level * 102 / 100);
            }
        } else {
            // Mixed as an effect while the replacement plays, glides there
            // and back with the music level.
            const float ratio = audio_get_target_volume(2) / audio_get_target_volume(1);
            EXPECT_LT(ratio, 0.9f);
            EXPECT_NEAR(take_late, level * ratio, level * 0.02f);
            EXPECT_GT(take_mid, take_late);
            EXPECT_LT(take_mid, level);
            EXPECT_NEAR(give_late, level, level * 0.02f);
        }
    }
}

TEST_F(BridgeFiles, ClassicModeChipIgnoresReplacementRequests)
{
    put("remaster/music/track_30.wav", test_wav_s16(44100, 1, 200000, silent));
    // The same chip notes with and without a request for a track that has
    // a replacement: classic mode mixes the chip exactly the same.
    std::vector<int> runs[2];
    for (int request : {0, 1}) {
        audio_shutdown();
        cfg.remaster_audio = 0;
        audio_init(&cfg, "data", 1);
        chip_tone(1, 0x180, 4);
        chip_tone(2, 0x240, 4);
        runs[request] = run_output(&cpu, 4410);
        if (request) int88(1, 0x1E);
        EXPECT_EQ(audio_get_ext_music_active(), 0);
        const std::vector<int> more = run_output(&cpu, 4410);
        runs[request].insert(runs[request].end(), more.begin(), more.end());
    }
    EXPECT_EQ(runs[0], runs[1]);
    EXPECT_GT(peak_in(runs[0], 4410, 8820), 2000);
    EXPECT_EQ(audio_get_chip_music_level(), 1.0f);
}

TEST_F(BridgeFiles, StateLoadDuringAChipFadeGlidesOnToWhatTheLoadAsks)
{
    put("remaster/music/track_30.wav", test_wav_s16(44100, 1, 200000, silent));
    cfg.music_vol = 100;
    cfg.opl_stereo = 0;
    audio_apply_config();
    chip_tone(1, 0x180, 4);
    chip_tone(2, 0x240, 4);
    std::vector<int> v = run_output(&cpu, 8820);
    const int level = peak_in(v, 6000, 8820);
    std::vector<uint8_t> chip_only(AUDIO_STATE_SIZE), replaced(AUDIO_STATE_SIZE);
    audio_save_state(chip_only.data());
    struct {
        const char* what;
        int start_replacement;  // else stop it
        const std::vector<uint8_t>* load;
        float end_level;
    } legs[] = {
        {"load without a replacement while the chip fades out", 1, &chip_only, 1.0f},
        {"load with a replacement while the chip fades in", 0, &replaced, 0.0f},
    };
    for (auto& leg : legs) {
        SCOPED_TRACE(leg.what);
        if (leg.start_replacement) {
            int88(1, 0x1E);
        } else {
            int88(1, 0x1E);
            run_output(&cpu, 8820);
            ASSERT_EQ(audio_get_chip_music_level(), 0.0f);
            audio_save_state(replaced.data());
            int88(4, 0);
        }
        v = run_output(&cpu, 441, 441);  // 10 ms into the fade
        const float at = audio_get_chip_music_level();
        EXPECT_GT(at, 0.1f);
        EXPECT_LT(at, 0.9f);
        audio_load_state(&cpu, leg.load->data());
        EXPECT_EQ(audio_get_ext_music_active(), leg.end_level == 0.0f ? 1 : 0);
        // The level goes on from where it stood: no jump, no stuck mute.
        EXPECT_EQ(audio_get_chip_music_level(), at);
        const std::vector<int> after = run_output(&cpu, 4410, 441);
        v.insert(v.end(), after.begin(), after.end());
        EXPECT_EQ(audio_get_chip_music_level(), leg.end_level);
        const int late = peak_in(v, 441 + 2205, v.size());
        if (leg.end_level > 0.0f)
            EXPECT_GT(late, level * 9 / 10);
        else
            EXPECT_LT(late, 30);
        printf("%s: largest step at the load %d (level %d)\n", leg.what, largest_step(v, 430, 460), level);
    }
}

// ---- the self-test -----------------------------------------------------------------------------

TEST(AudioSelftest, PassesAndCleansUp)
{
    testing::internal::CaptureStdout();
    EXPECT_EQ(audio_selftest(), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "AUDIO_SELFTEST_OK\n");
    struct stat st;
    EXPECT_NE(stat("_selftest_audio_tmp", &st), 0);
    // A stale tree from an earlier run is reused and removed.
    test_mkdirs("_selftest_audio_tmp/remaster/music");
    testing::internal::CaptureStdout();
    EXPECT_EQ(audio_selftest(), 0);
    testing::internal::GetCapturedStdout();
    EXPECT_NE(stat("_selftest_audio_tmp", &st), 0);
}
