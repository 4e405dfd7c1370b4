// Mixer, ports, save block, CT-VOICE voices and the music bridge, driven
// headless through the real callback.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "audio/audio.h"
#include "audio/audio_internal.h"
#include "audio_test_util.h"

namespace {

// Per-test harness: SetUp rebuilds config defaults, zeroed guest memory, a zeroed CPU bound to
// that memory and empty stub recorders, then initialises audio; TearDown shuts audio down so no
// mixer, voice or bridge state leaks between tests.
struct AudioFixture : ::testing::Test {
    // Passed to audio_init by pointer. Tests flip fields such as mute or remaster_audio afterwards
    // and the next callback or call already sees them; volume fields only take effect through
    // audio_apply_config.
    app_config cfg;
    // cpu.ram points into this buffer, so it must not be reallocated after SetUp.
    std::vector<uint8_t> ram;
    guest_cpu cpu;

    void SetUp() override
    {
        config_set_defaults(&cfg);
        ram.assign(GUEST_RAM_SIZE, 0);
        memset(&cpu, 0, sizeof cpu);
        cpu.ram = ram.data();
        // The stubs record into globals that outlive a test; without clearing, rumble counts would
        // carry over.
        g_stub_xed_name.clear();
        g_stub_rumbles.clear();
        audio_init(&cfg, ".", 1);
    }
    void TearDown() override { audio_shutdown(); }

    // Renders `frames` interleaved stereo int16 frames through the real callback. The byte length
    // is frames * 4 (two channels of two bytes), so pull(512) asks for 2048 bytes and returns 1024
    // samples.
    std::vector<int16_t> pull(int frames)
    {
        std::vector<int16_t> out(2 * (size_t)frames);
        audio_callback(nullptr, (uint8_t*)out.data(), frames * 4);
        return out;
    }

    // Loads BX with the driver function and ES:DI with the far pointer the function may use, then
    // dispatches. Results come back in the CPU registers, mainly EAX.
    void ct(int bx, uint16_t es = 0, uint16_t di = 0)
    {
        cpu.ebx = (uint32_t)bx;
        cpu.es = es;
        cpu.edi = di;
        audio_ctvoice_call(&cpu);
    }

    // A VOC sound-data block at seg:off with n - 2 samples of value `v`.
    void put_voc(uint16_t seg, uint16_t off, uint8_t type, uint32_t n, uint8_t tc, uint8_t v = 200)
    {
        // Real-mode address: the status tests show 0300:0010 landing at linear 0x3010, and
        // 2000:0000 is 0x20000.
        const uint32_t b = guest_linear(seg, off);
        ram[b] = type;
        // 24-bit little-endian length that counts the time-constant and pack bytes too, so n =
        // 1002 yields 1000 samples.
        ram[b + 1] = (uint8_t)n;
        ram[b + 2] = (uint8_t)(n >> 8);
        ram[b + 3] = (uint8_t)(n >> 16);
        // Sample rate is 1000000 / (256 - tc): 0xA6 gives 1000000 / 90, about 11111 Hz.
        ram[b + 4] = tc;
        ram[b + 5] = 0;
        // The 70000 cap keeps the fill bounded while still exceeding 65536 for the long-block
        // test. The mask keeps every write inside guest memory.
        for (uint32_t i = 0; i + 2 < n && i < 70000; i++) ram[(b + 6 + i) & GUEST_ADDR_MASK] = v;
    }

    // The driver's status word at seg:off, read as 16-bit little-endian.
    uint16_t status_word(uint16_t seg, uint16_t off) { return ram_rd16(ram.data(), guest_linear(seg, off)); }

    // Index write first, then data; the data port writes whichever register was last selected.
    void opl(uint8_t reg, uint8_t v)
    {
        audio_opl_out(0x388, reg);
        audio_opl_out(0x389, v);
    }

    // A loud plain sine on channel ch (modulator silent).
    void loud_channel(int ch)
    {
        // OPL2 modulator operator offsets for the nine channels; each carrier sits 3 above its
        // modulator.
        static const int mod_off[9] = {0x00, 0x01, 0x02, 0x08, 0x09, 0x0A, 0x10, 0x11, 0x12};
        const int m = mod_off[ch], k = m + 3;
        // Modulator attack rate stays 0 below, so its envelope never rises and it adds nothing.
        opl((uint8_t)(0x20 + m), 0x01);
        opl((uint8_t)(0x60 + m), 0x00);
        // Carrier: sustaining envelope, multiplier 1, full level, fastest attack and no decay or
        // release, so it holds at full volume.
        opl((uint8_t)(0x20 + k), 0x21);
        opl((uint8_t)(0x40 + k), 0x00);
        opl((uint8_t)(0x60 + k), 0xF0);
        opl((uint8_t)(0x80 + k), 0x00);
        opl((uint8_t)(0xA0 + ch), 0x00);
        // Key-on with block 4 and fnum 0x200, the two high bits coming from this byte.
        opl((uint8_t)(0xB0 + ch), 0x32);
    }
};

int peak16(const std::vector<int16_t>& v, size_t from = 0)
{
    int p = 0;
    // abs is taken in int so -32768 reads as 32768 instead of overflowing.
    for (size_t i = from; i < v.size(); i++) p = std::max(p, std::abs((int)v[i]));
    return p;
}

}  // namespace

// ---- mixer ----------------------------------------------------------------------

TEST(AudioMixer, VolumeCurveAndModeNames)
{
    // The target is (v / 100)^1.5, clamped to 0..1: 50 gives 0.5^1.5 = 0.35355, and 150 or -3
    // clamp to 1 and 0.
    EXPECT_EQ(audio_volume_target(100), 1.0f);
    EXPECT_EQ(audio_volume_target(150), 1.0f);
    EXPECT_EQ(audio_volume_target(0), 0.0f);
    EXPECT_EQ(audio_volume_target(-3), 0.0f);
    EXPECT_NEAR(audio_volume_target(50), 0.35355339, 1e-6);
    EXPECT_NEAR(audio_volume_target(85), std::pow(0.85, 1.5), 1e-6);
    app_config c;
    config_set_defaults(&c);
    struct {
        int remaster, stereo;
        const char* name;
    } cases[] = {{0, 0, "Classic AdLib"}, {0, 1, "Classic AdLib"}, {1, 0, "Remaster Mono"}, {1, 1, "Remaster Stereo"}};
    for (auto& t : cases) {
        c.remaster_audio = t.remaster;
        c.opl_stereo = t.stereo;
        EXPECT_STREQ(audio_mode_name(&c), t.name);
    }
    EXPECT_STREQ(audio_mode_name(nullptr), "Classic AdLib");
}

TEST(AudioMixer, SoftClip)
{
    // Magnitudes up to 0.85 pass unchanged. Above that the result is 0.85 + 0.15 * tanh((|x| -
    // 0.85) / 0.15). For 2.0 the argument is 7.6667; for 1.0 it is exactly 1.
    EXPECT_EQ(audio_soft_clip(0.5f), 0.5f);
    EXPECT_EQ(audio_soft_clip(-0.85f), -0.85f);
    const float two = audio_soft_clip(2.0f);
    EXPECT_NEAR(two, 0.85 + 0.15 * std::tanh(7.6666667), 1e-6);
    EXPECT_LE(two, 1.0f);  // 0.99999993 in exact arithmetic; rounds to 1.0f
    EXPECT_EQ(audio_soft_clip(-2.0f), -two);
    EXPECT_NEAR(audio_soft_clip(1.0f), 0.85 + 0.15 * std::tanh(1.0), 1e-6);
    // A full-scale square of amplitude 2 stays just under 1.0 and never flips.
    for (int i = 0; i < 8; i++) {
        // The sign alternates every two samples.
        const float x = (i & 2) ? 2.0f : -2.0f;
        const float y = audio_soft_clip(x);
        EXPECT_GT(std::fabs(y), 0.9999f);
        EXPECT_LE(std::fabs(y), 1.0f);
        EXPECT_EQ(y > 0, x > 0);
    }
}

using AudioMix = AudioFixture;

// Three bytes are less than one 4-byte frame. The callback zeroes what it was given, leaves byte 3
// alone and does not clock the chip.
TEST_F(AudioMix, ShortBufferAndMuteAreSilenceAndStandStill)
{
    loud_channel(0);
    uint8_t buf[8];
    memset(buf, 0xAA, sizeof buf);
    audio_callback(nullptr, buf, 3);
    for (int i = 0; i < 3; i++) EXPECT_EQ(buf[i], 0);
    EXPECT_EQ(buf[3], 0xAA);
    EXPECT_EQ(audio_opl()->eg_counter, 0u);

    put_voc(0x2000, 0, 1, 1002, 0xA6);
    ct(6, 0x2000, 0);
    // Set directly in cfg with no apply call. The muted callback outputs zeros and advances
    // neither the chip envelope counter nor the voice position.
    cfg.mute = 1;
    std::vector<int16_t> out = pull(512);
    EXPECT_EQ(peak16(out), 0);
    EXPECT_EQ(audio_opl()->eg_counter, 0u);
    EXPECT_EQ(audio_voices()[0].pos, 0.0);  // still pending
    EXPECT_EQ(audio_voices()[0].active, 1);
    cfg.mute = 0;
    out = pull(512);
    EXPECT_GT(peak16(out), 1000);
    EXPECT_GT(audio_voices()[0].pos, 0.0);
}

TEST_F(AudioMix, VolumesGlide)
{
    // Re-initialising with master at 0 makes the current volume start at 0 rather than glide down
    // from the default.
    cfg.master_vol = 0;
    audio_shutdown();
    audio_init(&cfg, ".", 1);
    EXPECT_EQ(audio_get_cur_volume(0), 0.0f);
    cfg.master_vol = 100;
    // Only the target changes here; the current value moves once per rendered frame.
    audio_apply_config();
    EXPECT_EQ(audio_get_target_volume(0), 1.0f);
    EXPECT_EQ(audio_get_cur_volume(0), 0.0f);
    pull(1);
    // Each frame moves the current volume 0.5% of the way to the target. After n frames it is 1 -
    // 0.995^n: 0.005 after one frame and 0.918 after 500.
    EXPECT_FLOAT_EQ(audio_get_cur_volume(0), 0.005f);
    pull(499);
    EXPECT_NEAR(audio_get_cur_volume(0), 1.0 - std::pow(0.995, 500), 1e-4);
    EXPECT_NEAR(audio_get_cur_volume(0), 0.918, 0.001);
    cfg.mute = 1;  // mute sets the master target to 0
    audio_apply_config();
    EXPECT_EQ(audio_get_target_volume(0), 0.0f);
    cfg.mute = 0;
    cfg.sfx_vol = 50;
    audio_apply_config();
    // Index 2 follows sfx_vol: 50 maps to 0.35355.
    EXPECT_NEAR(audio_get_target_volume(2), 0.35355339, 1e-6);
}

TEST_F(AudioMix, ClassicClampsHardRemasterClipsSoftly)
{
    // Six full-level carriers summed exceed int16 range.
    for (int ch = 0; ch < 6; ch++) loud_channel(ch);
    cfg.music_vol = 100;
    audio_apply_config();
    cfg.remaster_audio = 0;
    // The first pull lets the attacks and the volume glide settle before measuring.
    pull(2048);
    std::vector<int16_t> classic = pull(4096);
    EXPECT_EQ(*std::max_element(classic.begin(), classic.end()), 32767);
    EXPECT_EQ(*std::min_element(classic.begin(), classic.end()), -32768);
    cfg.remaster_audio = 1;
    cfg.opl_stereo = 0;
    pull(2048);
    std::vector<int16_t> rem = pull(4096);
    EXPECT_GT(peak16(rem), 30000);
    EXPECT_LT(peak16(rem), 32767);
}

TEST_F(AudioMix, StereoModeSpreadsChannelsMonoDoesNot)
{
    loud_channel(1);  // placed left of centre
    cfg.music_vol = 100;
    audio_apply_config();
    // Mode 0 is classic, 1 is remaster mono, 2 is remaster stereo. Energy is summed per side: mono
    // must be equal on both sides, and stereo must favour the left.
    for (int mode = 0; mode < 3; mode++) {
        cfg.remaster_audio = mode > 0;
        cfg.opl_stereo = mode == 2;
        pull(1024);
        std::vector<int16_t> out = pull(2048);
        double el = 0, er = 0;
        for (size_t i = 0; i < out.size(); i += 2) {
            el += (double)out[i] * out[i];
            er += (double)out[i + 1] * out[i + 1];
        }
        if (mode == 2)
            EXPECT_GT(el, er * 1.5) << mode;
        else
            EXPECT_NEAR(el / er, 1.0, 1e-6) << mode;
    }
}

TEST_F(AudioMix, SpeakerToneGateAndPhase)
{
    cfg.remaster_audio = 0;
    // Standard 8253 control word: channel 2, low byte then high byte, square-wave mode.
    audio_pit_out(0x43, 0xB6);
    audio_pit_out(0x42, 0xA9);  // 1193 -> about 1000 Hz
    audio_pit_out(0x42, 0x04);
    EXPECT_EQ(audio_get_pit2_reload(), 1193);
    // Port 0x61 bit 0 gates the timer and bit 1 connects the speaker; both are needed to sound.
    audio_speaker_out61(0x01);
    EXPECT_EQ(audio_speaker_in61(), 0x01);
    EXPECT_EQ(peak16(pull(512)), 0);  // gate bit alone: silent
    audio_speaker_out61(0x03);
    std::vector<int16_t> out = pull(4410);
    // The speaker square has amplitude 0.075 of full scale, 2457 after truncation.
    EXPECT_EQ(peak16(out), (int)(0.075f * 32767.0f));
    int edges = 0;
    for (size_t i = 2; i < out.size(); i += 2)
        if ((out[i] > 0) != (out[i - 2] > 0)) edges++;
    // 4410 frames are 0.1 s and each period has two sign changes. The measured rate must match
    // 1193182 / 1193, about 1000.2 Hz, within 15 Hz.
    EXPECT_NEAR(edges / 2.0 / 0.1, 1193182.0 / 1193, 15);
    const double phase = audio_get_spk_phase();
    audio_speaker_out61(0x00);
    pull(1000);
    // The phase stands still while gated off, so the tone resumes mid-cycle.
    EXPECT_EQ(audio_get_spk_phase(), phase);  // keeps its phase across the gap
    // A reload of 60 or less is inaudible.
    audio_speaker_out61(0x03);
    audio_pit_out(0x43, 0xB6);
    audio_pit_out(0x42, 60);
    audio_pit_out(0x42, 0);
    EXPECT_EQ(peak16(pull(512)), 0);
    audio_pit_out(0x42, 61);
    audio_pit_out(0x42, 0);
    EXPECT_GT(peak16(pull(512)), 0);
}

TEST_F(AudioMix, PitControlByteRestartsTheByteSequence)
{
    audio_pit_out(0x43, 0xB6);
    audio_pit_out(0x42, 0x34);
    // A control write resets the low/high byte order, so 0x34 is dropped and 0x78, 0x12 form
    // 0x1278.
    audio_pit_out(0x43, 0xB6);  // restart between the two bytes
    audio_pit_out(0x42, 0x78);
    audio_pit_out(0x42, 0x12);
    EXPECT_EQ(audio_get_pit2_reload(), 0x1278);
    // Control bits 7-6 are 00 here, selecting channel 0, which is ignored along with its data
    // port.
    audio_pit_out(0x43, 0x36);  // channel 0: ignored, sequence untouched
    audio_pit_out(0x40, 0x99);
    audio_pit_out(0x42, 0x01);
    audio_pit_out(0x42, 0x02);
    EXPECT_EQ(audio_get_pit2_reload(), 0x0201);
}

TEST_F(AudioMix, OplPortsAndWriteCount)
{
    // Selects register 0xA3, the fnum low byte of channel 3. Only the data write counts, and port
    // 0x38A is neither read nor counted.
    audio_opl_out(0x388, 0xA3);
    audio_opl_out(0x389, 0x44);
    audio_opl_out(0x38A, 0x55);  // not ours
    EXPECT_EQ(audio_opl()->regs[0xA3], 0x44);
    EXPECT_EQ(audio_opl()->channel[3].fnum, 0x44);
    EXPECT_EQ(audio_get_opl_writes(), 1u);
}

TEST_F(AudioMix, SaveBlockLayoutAndLoad)
{
    loud_channel(2);
    audio_pit_out(0x43, 0xB6);
    audio_pit_out(0x42, 0x34);
    audio_pit_out(0x42, 0x12);
    audio_pit_out(0x42, 0x77);  // latched low byte, flip 1
    audio_speaker_out61(0x03);
    // Index only: it stays latched and is saved at offset 1112.
    audio_opl_out(0x388, 0xB2);
    // Sets the status address 3000:0010, saved at offsets 1128-1131.
    ct(5, 0x3000, 0x0010);
    pull(2000);
    // Filled with 0xEE so bytes the save leaves unwritten would show.
    std::vector<uint8_t> blob(AUDIO_STATE_SIZE, 0xEE);
    audio_save_state(blob.data());
    EXPECT_EQ(memcmp(blob.data(), audio_opl(), OPL2_CHIP_IMAGE_SIZE), 0);
    // After the chip image come: the OPL index, port 0x61, reload low and high, latched byte,
    // byte-order flag, two music flags, the speaker phase as a double at 1120, the status segment
    // and offset, and a 32-bit track id at 1140.
    EXPECT_EQ(blob[1112], 0xB2);
    EXPECT_EQ(blob[1113], 0x03);
    EXPECT_EQ(blob[1114], 0x34);
    EXPECT_EQ(blob[1115], 0x12);
    EXPECT_EQ(blob[1116], 0x77);
    EXPECT_EQ(blob[1117], 1);
    EXPECT_EQ(blob[1118], 1);  // music record present, no main track
    EXPECT_EQ(blob[1119], 0);
    double ph;
    memcpy(&ph, &blob[1120], 8);
    EXPECT_EQ(ph, audio_get_spk_phase());
    EXPECT_EQ(blob[1128] | blob[1129] << 8, 0x3000);
    EXPECT_EQ(blob[1130] | blob[1131] << 8, 0x0010);
    EXPECT_EQ(blob[1140] | blob[1141] << 8 | blob[1142] << 16 | blob[1143] << 24, -1);  // no track
    const std::vector<int16_t> after_save = pull(1000);

    // Change everything, start a voice, then load: the chip is back exactly
    // (the held note sounds on), voices are silenced, the status word is 0.
    audio_opl()->out_rate = 22050;
    opl(0xB2, 0x00);
    audio_speaker_out61(0);
    put_voc(0x2000, 0, 1, 5002, 0xA6);
    ct(6, 0x2000, 0);
    EXPECT_EQ(status_word(0x3000, 0x10), 1);
    audio_load_state(&cpu, blob.data());
    EXPECT_EQ(audio_opl()->out_rate, 44100u);
    // out_rate is back to 44100 and is excluded from the byte comparison. Everything before it
    // must match the blob exactly.
    EXPECT_EQ(memcmp(blob.data(), audio_opl(), offsetof(opl2_chip, out_rate)), 0);
    EXPECT_EQ(audio_speaker_in61(), 0x03);
    EXPECT_EQ(audio_get_pit2_reload(), 0x1234);
    for (uint32_t v = 0; v < AUDIO_VOICE_COUNT; v++) EXPECT_EQ(audio_voices()[v].active, 0);
    EXPECT_EQ(status_word(0x3000, 0x10), 0);
    const std::vector<int16_t> after_load = pull(1000);
    EXPECT_EQ(after_load.size(), after_save.size());
    EXPECT_GT(peak16(after_load), 1000);
    // Null blobs must be accepted without crashing.
    audio_save_state(nullptr);
    audio_load_state(&cpu, nullptr);
}

TEST_F(AudioMix, DamagedBlocksLoadIntoRangeAndRender)
{
    // Every fill puts most fields out of range. Loading must clamp fnum to 10 bits, block to 7,
    // multiplier to 15, envelope state to release and level to 0..511.
    for (uint8_t fill : {0x42, 0xFF, 0x80}) {
        std::vector<uint8_t> blob(AUDIO_STATE_SIZE, fill);
        audio_load_state(&cpu, blob.data());
        const opl2_chip* c = audio_opl();
        for (auto& ch : c->channel) {
            EXPECT_LE(ch.fnum, 0x3FF);
            EXPECT_LE(ch.block, 7);
            for (auto& sl : ch.slot) {
                EXPECT_LE(sl.mult, 15);
                EXPECT_LE(sl.eg_state, OPL2_EG_RELEASE);
                EXPECT_GE(sl.env, 0);
                EXPECT_LE(sl.env, 511);
            }
        }
        // Alternates paths by parity: 0x42 and 0x80 render classic, 0xFF renders remaster.
        cfg.remaster_audio = fill & 1;
        std::vector<int16_t> out = pull(2048);  // must neither crash nor produce garbage
        EXPECT_EQ(out.size(), 4096u);
        audio_tick_sync(&cpu);
    }
}

// ---- CT-VOICE ---------------------------------------------------------------------

using AudioVoices = AudioFixture;

TEST_F(AudioVoices, DriverFunctionResults)
{
    // Expected AX per function. 0 returns 0x0200; 1, 2 and 4 leave AX; 3 and 7-10 clear it; an
    // unknown function clears only the low 16 bits.
    struct {
        int bx;
        uint32_t ax_in, ax_out;
    } cases[] = {{0, 0x1234, 0x0200}, {1, 0x1234, 0x1234}, {2, 0x1234, 0x1234}, {3, 0x1234, 0},
                 {4, 0x1234, 0x1234}, {7, 0x1234, 0},      {8, 0x1234, 0},      {9, 0x1234, 0},
                 {10, 0x1234, 0},     {0x100, 0xFFFF1234u, 0xFFFF0000u}};
    for (auto& t : cases) {
        cpu.eax = t.ax_in;
        ct(t.bx);
        EXPECT_EQ(cpu.eax, t.ax_out) << "bx " << t.bx;
    }
}

TEST_F(AudioVoices, StatusAddressAndZeroSegment)
{
    ram[0x3010] = 0x55;
    ram[0x3011] = 0x66;
    // 0300:0010 is linear 0x3010; setting the address writes 0 over the 0x55 0x66 placed there.
    ct(5, 0x0300, 0x0010);
    EXPECT_EQ(status_word(0x0300, 0x10), 0);
    put_voc(0x2000, 0, 1, 1002, 0xA6);
    ct(6, 0x2000, 0);
    EXPECT_EQ(status_word(0x0300, 0x10), 1);
    // Segment 0: one write of 0 at 0000:DI, then every status write skipped.
    ram[0x40] = 0x77;
    ram[0x41] = 0x88;
    // With segment 0, only this first zero write happens. The later start, tick and stop leave
    // 0x99 alone.
    ct(5, 0, 0x40);
    EXPECT_EQ(ram[0x40], 0);
    EXPECT_EQ(ram[0x41], 0);
    ram[0x40] = 0x99;
    ct(6, 0x2000, 0);
    audio_tick_sync(&cpu);
    ct(9);
    EXPECT_EQ(ram[0x40], 0x99);
}

TEST_F(AudioVoices, StartCopiesSamplesAndReportsRumble)
{
    ct(5, 0x0300, 0);
    // When the stub reports a name, starting a voice passes that name on as one rumble.
    g_stub_xed_name = "kiteuhoh";
    put_voc(0x2000, 0x0010, 1, 1002, 0xA6, 0x90);
    cpu.eax = 0x1234;
    ct(6, 0x2000, 0x0010);
    EXPECT_EQ(cpu.eax & 0xFFFF, 0u);
    const sfx_voice& v = audio_voices()[0];
    EXPECT_EQ(v.active, 1);
    EXPECT_EQ(v.frames, 1000u);
    EXPECT_EQ(v.data[0], 0x90);
    EXPECT_EQ(v.data[999], 0x90);
    // Step is source rate over output rate: 11111 / 44100 = 0.25196 source samples per output
    // frame.
    EXPECT_NEAR(v.step, 1000000.0 / 90 / 44100, 1e-12);
    EXPECT_NEAR(v.step, 0.25196, 1e-5);
    // The working directory "." holds no replacement file.
    EXPECT_EQ(v.is_ext, 0);  // no replacement file exists
    EXPECT_EQ(audio_get_voc_plays(), 1u);
    ASSERT_EQ(g_stub_rumbles.size(), 1u);
    EXPECT_EQ(g_stub_rumbles[0], "kiteuhoh");
    // Without a name nothing is reported.
    g_stub_xed_name.clear();
    ct(6, 0x2000, 0x0010);
    EXPECT_EQ(g_stub_rumbles.size(), 1u);
}

TEST_F(AudioVoices, BadBlocksStartNothing)
{
    ct(5, 0x0300, 0);
    g_stub_xed_name = "bang";
    ram[0x3000] = 0x5A;
    // Only type 1 blocks start a voice. The call still returns AX 0, but leaves status and play
    // count untouched.
    put_voc(0x2000, 0, 2, 1002, 0xA6);  // continuation block
    ct(6, 0x2000, 0);
    EXPECT_EQ(cpu.eax & 0xFFFF, 0u);
    EXPECT_EQ(ram[0x3000], 0x5A);  // status untouched
    EXPECT_EQ(audio_get_voc_plays(), 0u);
    // Length 2 or less: no voice, no rumble; with all eight busy it silences
    // the oldest.
    put_voc(0x2000, 0, 1, 1002, 0xA6);
    // Eight starts fill every slot in the default remaster mode.
    for (int i = 0; i < 8; i++) ct(6, 0x2000, 0);
    g_stub_rumbles.clear();
    put_voc(0x2100, 0, 1, 2, 0xA6);
    // Length 2 means zero samples. The oldest slot is freed, but nothing starts and nothing is
    // counted or reported.
    ct(6, 0x2100, 0);
    EXPECT_EQ(audio_voices()[0].active, 0);
    for (int i = 1; i < 8; i++) EXPECT_EQ(audio_voices()[i].active, 1);
    EXPECT_TRUE(g_stub_rumbles.empty());
    EXPECT_EQ(audio_get_voc_plays(), 8u);
}

TEST_F(AudioVoices, LongBlocksKeepTheirFirst64KSamples)
{
    put_voc(0x2000, 0, 1, 70000, 0xA6);
    ct(6, 0x2000, 0);
    // 69998 samples are offered; the voice keeps 65536.
    EXPECT_EQ(audio_voices()[0].frames, 65536u);
}

TEST_F(AudioVoices, ClassicCutsRemasterStealsOldest)
{
    put_voc(0x2000, 0, 1, 5002, 0xA6);
    cfg.remaster_audio = 0;
    ct(6, 0x2000, 0);
    // Classic restarts slot 0. The age counter rises with every start, so the second start has age
    // 2.
    ct(6, 0x2000, 0);
    EXPECT_EQ(audio_voices()[0].active, 1);
    EXPECT_EQ(audio_voices()[0].age, 2u);
    for (uint32_t i = 1; i < AUDIO_VOICE_COUNT; i++) EXPECT_EQ(audio_voices()[i].active, 0);

    cfg.remaster_audio = 1;
    ct(9);
    // After stopping all, ages continue at 3. The ninth start, age 11, replaces the smallest age,
    // 3, in slot 0.
    for (int i = 0; i < 9; i++) ct(6, 0x2000, 0);
    int active = 0;
    for (uint32_t i = 0; i < AUDIO_VOICE_COUNT; i++) active += audio_voices()[i].active;
    EXPECT_EQ(active, 8);
    // Ages 3..10 filled the slots, the ninth (11) took the oldest, slot 0.
    EXPECT_EQ(audio_voices()[0].age, 11u);
    EXPECT_EQ(audio_voices()[1].age, 4u);

    // Ages 5..12 in scrambled slots: the new effect takes the slot of age 5.
    const uint64_t ages[8] = {9, 12, 7, 5, 11, 6, 10, 8};
    // The manual ages do not reset the counter, so the next start gets 12 and lands in slot 3,
    // which holds the smallest age, 5.
    for (uint32_t i = 0; i < AUDIO_VOICE_COUNT; i++) audio_voices()[i].age = ages[i];
    ct(6, 0x2000, 0);
    EXPECT_EQ(audio_voices()[3].age, 12u);
    EXPECT_EQ(audio_voices()[0].age, 9u);
}

TEST_F(AudioVoices, StopFunctionsByMode)
{
    ct(5, 0x0300, 0);
    put_voc(0x2000, 0, 1, 5002, 0xA6);
    ct(6, 0x2000, 0);
    EXPECT_EQ(status_word(0x300, 0), 1);
    // Remaster stop keeps the voice and only writes 0 to status. The next tick writes 1 again
    // because the voice is still active.
    ct(8);  // remaster: keeps playing, status says 0 until the next tick
    EXPECT_EQ(audio_voices()[0].active, 1);
    EXPECT_EQ(status_word(0x300, 0), 0);
    audio_tick_sync(&cpu);
    EXPECT_EQ(status_word(0x300, 0), 1);
    cfg.remaster_audio = 0;
    ct(8);
    EXPECT_EQ(audio_voices()[0].active, 0);
    cfg.remaster_audio = 1;
    ct(6, 0x2000, 0);
    ct(9);
    EXPECT_EQ(audio_voices()[0].active, 0);
    EXPECT_EQ(status_word(0x300, 0), 0);
}

TEST_F(AudioVoices, HeadlessTickEndsEffectOnItsSeventiethTick)
{
    ct(5, 0x0300, 0);
    // At step 0.25196, 11111 samples last 44100 output frames. Ending on tick 70 but not 69 fits
    // 630 frames per tick: 69 * 630 = 43470.
    put_voc(0x2000, 0, 1, 11113, 0xA6);  // 11111 samples
    ct(6, 0x2000, 0);
    for (int tick = 1; tick <= 69; tick++) {
        audio_tick_sync(&cpu);
        ASSERT_EQ(status_word(0x300, 0), 1) << tick;
    }
    audio_tick_sync(&cpu);
    EXPECT_EQ(status_word(0x300, 0), 0);
    EXPECT_EQ(audio_voices()[0].active, 0);
}

// Reference for one VOC voice of constant value: Catmull-Rom of a constant is
// the constant, then the low-pass, then the fade ramps.
static std::vector<float> voice_reference(float value, uint32_t frames, double step, int out_frames)
{
    // The template's state is zeroed so the filter starts fresh, as a new voice does.
    biquad q = *audio_voc_lpf_template();
    q.z1 = q.z2 = 0;
    std::vector<float> out;
    // Fade length in source samples is 3 ms at the source rate (step * 44100 is that rate), at
    // least 4 and at most a quarter of the voice. 11111 Hz gives 33.3; a 100-sample voice is
    // capped at 25.
    double fade = std::max(4.0, 0.003 * step * 44100.0);
    fade = std::min(fade, 0.25 * frames);
    double pos = 0;
    for (int i = 0; i < out_frames && pos < frames; i++) {
        float y = biquad_process(&q, value);
        if (pos < fade)
            y *= (float)(pos / fade);
        else if (frames - pos < fade)
            y *= (float)((frames - pos) / fade);
        // 0.7071 is the centre-pan gain cos(pi/4) from the slot placement; 0.65 is applied as the
        // mixer applies it.
        out.push_back(0.65f * 0.7071f * y);
        pos += step;
    }
    return out;
}

TEST_F(AudioVoices, RemasterPathFadesInAndOut)
{
    struct {
        uint8_t tc;
        uint32_t n;
    } cases[] = {{0xA6, 2002}, {0xA6, 102}, {0xE9, 102}};
    for (auto& t : cases) {
        ct(9);
        // Sample 192 decodes as (192 - 128) / 128 = 0.5.
        put_voc(0x2000, 0, 1, t.n, t.tc, 192);
        ct(6, 0x2000, 0);
        const sfx_voice& v = audio_voices()[0];
        const std::vector<float> ref = voice_reference(0.5f, t.n - 2, v.step, 100000);
        for (size_t i = 0; i < ref.size(); i++) {
            float l = 0, r = 0;
            audio_voices_render_frame(1, 0, &l, &r);
            ASSERT_NEAR(l, ref[i], 1e-6) << "tc " << (int)t.tc << " n " << t.n << " frame " << i;
            ASSERT_EQ(l, r);
        }
        EXPECT_EQ(v.active, 0);
    }
    // The fade of an 11111 Hz effect is 33.3 samples long: halfway at 16.7.
    ct(9);
    put_voc(0x2000, 0, 1, 2002, 0xA6, 255);
    ct(6, 0x2000, 0);
    const double step = audio_voices()[0].step;
    EXPECT_NEAR(0.003 * step * 44100, 33.33, 0.01);
}

TEST_F(AudioVoices, ClassicPathInterpolatesLinearly)
{
    cfg.remaster_audio = 0;
    const uint32_t b = guest_linear(0x2000, 0);
    put_voc(0x2000, 0, 1, 6, 0xA6);
    // Samples decode as (v - 128) / 128.
    ram[b + 6] = 128;  // 0
    ram[b + 7] = 192;  // 0.5
    ram[b + 8] = 64;   // -0.5
    ram[b + 9] = 160;  // 0.25
    ct(6, 0x2000, 0);
    const double step = audio_voices()[0].step;
    double pos = 0;
    const float s[4] = {0.0f, 0.5f, -0.5f, 0.25f};
    while (audio_voices()[0].active) {
        float l = 0, r = 0;
        audio_voices_render_frame(0, 0, &l, &r);
        const int i = (int)pos;
        const float t = (float)(pos - i);
        // The last sample has no successor and is held flat.
        const float next = i + 1 < 4 ? s[i + 1] : s[i];
        EXPECT_NEAR(l, 0.7071f * 0.65f * (s[i] + (next - s[i]) * t), 1e-6) << pos;
        pos += step;
    }
    EXPECT_GE(pos, 4.0);
}

TEST_F(AudioVoices, StereoSlotsArePlaced)
{
    put_voc(0x2000, 0, 1, 2002, 0xA6, 255);
    ct(6, 0x2000, 0);  // slot 0, centre
    // Pan p gives gains cos((p + 1)pi/4) and sin((p + 1)pi/4). For -0.08 that is about 0.750 left
    // and 0.661 right.
    ct(6, 0x2000, 0);  // slot 1, -0.08
    const sfx_voice* v = audio_voices();
    EXPECT_NEAR(v[0].gain_l, v[0].gain_r, 1e-6);
    EXPECT_NEAR(v[1].gain_l, std::cos((-0.08 + 1) * M_PI / 4), 1e-6);
    EXPECT_NEAR(v[1].gain_r, std::sin((-0.08 + 1) * M_PI / 4), 1e-6);
    EXPECT_GT(v[1].gain_l, v[1].gain_r);
}

// ---- music bridge -------------------------------------------------------------------

using AudioBridge = AudioFixture;

// Runs the pre and post hooks back to back with the registers unchanged between them; the bridge
// needs both.
static void int88(guest_cpu* cpu, int bx, int al)
{
    cpu->ebx = (uint32_t)bx;
    cpu->eax = (uint32_t)al;
    audio_mus_int88_pre(cpu);
    audio_mus_int88_post(cpu);
}

TEST_F(AudioBridge, TrackRequestsBookkeeping)
{
    for (int remaster : {0, 1}) {
        cfg.remaster_audio = remaster;
        struct {
            int al, id, overlay, jingle;
        } cases[] = {{0x05, 5, 0, 1}, {0x0A, 10, 0, 0}, {0x8A, 10, 1, 1}, {0x02, 2, 0, 1}, {0x08, 8, 0, 1},
                     {0x09, 9, 0, 0}, {0x0D, -1, 0, 0}, {0x01, 1, 0, 0},  {0x8D, -1, 0, 0}};
        for (auto& t : cases) {
            int88(&cpu, 1, t.al);
            EXPECT_EQ(audio_get_cur_track_id(), t.id) << std::hex << t.al;
            EXPECT_EQ(audio_get_cur_track_overlay(), t.overlay) << std::hex << t.al;
            EXPECT_EQ(audio_get_cur_track_jingle(), t.jingle) << std::hex << t.al;
            // No replacement files here: never active, and an overlay that
            // cannot be played is not believed to be in progress.
            EXPECT_EQ(audio_get_ext_music_active(), 0);
            EXPECT_EQ(audio_get_mus_in_overlay(), remaster ? 0 : t.overlay);
        }
        int88(&cpu, 1, 0x0A);
        // BX 4 clears the current track and is recorded as the last call.
        int88(&cpu, 4, 0);
        EXPECT_EQ(audio_get_cur_track_id(), -1);
        EXPECT_EQ(audio_get_mus_call_bx(), 4);
    }
}

TEST_F(AudioBridge, ServiceCallSamplesChannelZero)
{
    // Only BX 3 reads this byte: 0xFF marks chip channel 0 as carrying an effect; other values
    // clear the flag.
    ram[0x4758] = 0xFF;
    int88(&cpu, 3, 0);
    EXPECT_EQ(audio_get_opl_ch0_is_sfx(), 1);
    ram[0x4758] = 0xFE;
    int88(&cpu, 2, 0);  // other calls leave it
    EXPECT_EQ(audio_get_opl_ch0_is_sfx(), 1);
    int88(&cpu, 3, 0);
    EXPECT_EQ(audio_get_opl_ch0_is_sfx(), 0);
    cfg.remaster_audio = 0;
    ram[0x4758] = 0xFF;
    int88(&cpu, 3, 0);
    EXPECT_EQ(audio_get_opl_ch0_is_sfx(), 1);
}

TEST_F(AudioBridge, ClassicSaveCarriesTrackIntoBlob)
{
    cfg.remaster_audio = 0;
    // 0x8B is track 11 with the overlay bit. The classic save writes the id at 1140 and sets the
    // bytes at 1136, 1144 and 1148.
    int88(&cpu, 1, 0x8B);
    std::vector<uint8_t> blob(AUDIO_STATE_SIZE);
    audio_save_state(blob.data());
    EXPECT_EQ(blob[1140], 11);
    EXPECT_EQ(blob[1144], 1);
    EXPECT_EQ(blob[1148], 1);
    EXPECT_EQ(blob[1136], 1);
}
