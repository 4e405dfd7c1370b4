// Save states: CRC-32, header and file layout, round trip of every block,
// refusal of bad files with nothing changed, requests, atomic replacement.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/crc32.h"
#include "audio/audio.h"
#include "dos/dos_bios.h"
#include "scene/scene.h"
#include "settings/input.h"
#include "session/savestate.h"
#include "tests/session/state_modules.h"
#include "video/vga.h"

namespace {

// ---- CRC-32 ------------------------------------------------------------------------

// Bit-at-a-time CRC-32 straight from the polynomial: the reference the
// table-driven one is held against.
uint32_t crc32_bitwise(const uint8_t* p, size_t n)
{
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; i++) {
        c ^= p[i];
        for (int k = 0; k < 8; k++) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    }
    return ~c;
}

TEST(savestate_crc, published_check_values)
{
    struct row {
        const char* text;
        uint32_t crc;
    };
    // The CRC-32 check value of "123456789" and zlib's results for two texts.
    const row rows[] = {{"", 0x00000000u},
                        {"123456789", 0xCBF43926u},
                        {"The quick brown fox jumps over the lazy dog", 0x414FA339u},
                        {"a", 0xE8B7BE43u}};
    for (const row& r : rows) EXPECT_EQ(crc32_update(0, r.text, strlen(r.text)), r.crc) << r.text;
}

TEST(savestate_crc, every_length_and_split_matches_bitwise_reference)
{
    // 300 bytes, with every length from 0 upward, give the table code every tail length and many
    // whole-block counts to get wrong.
    std::vector<uint8_t> data(300);
    uint32_t x = 12345;
    for (uint8_t& b : data) {
        // A linear congruential step; each byte comes from bits 16..23 of the state, since the low
        // bits of such a generator repeat with short periods.
        x = x * 1103515245u + 12345u;
        b = (uint8_t)(x >> 16);
    }
    for (size_t n = 0; n <= data.size(); n++) {
        const uint32_t want = crc32_bitwise(data.data(), n);
        ASSERT_EQ(crc32_update(0, data.data(), n), want) << n;
        const size_t cut = n / 3;
        // Passing the first result back as the seed must continue the same CRC. For n = 10 the cut
        // is 3, so bytes 0..2 and then bytes 3..9 must give the one-shot value.
        ASSERT_EQ(crc32_update(crc32_update(0, data.data(), cut), data.data() + cut, n - cut), want) << n;
    }
    // Unaligned start.
    EXPECT_EQ(crc32_update(0, data.data() + 3, 101), crc32_bitwise(data.data() + 3, 101));
}

TEST(savestate_crc, ram_crc_skips_only_the_key_table)
{
    // A uniform 0x11 fill, so only the bytes changed below can move the CRC.
    std::vector<uint8_t> ram(GUEST_RAM_SIZE, 0x11);
    const uint32_t base = compute_guest_ram_crc_without_keys(ram.data());
    // Both ends of the key table, offsets 0 and 127, are set to 0x80 and the CRC must not move, so
    // at least these 128 bytes are skipped.
    ram[INPUT_KEY_TABLE_LINEAR] = 0x80;
    ram[INPUT_KEY_TABLE_LINEAR + 127] = 0x80;
    EXPECT_EQ(compute_guest_ram_crc_without_keys(ram.data()), base);
    // The byte just before the table, and below it the byte at +128, are each flipped and then
    // restored. The skipped range must not spill past either edge.
    ram[INPUT_KEY_TABLE_LINEAR - 1] ^= 1;
    EXPECT_NE(compute_guest_ram_crc_without_keys(ram.data()), base);
    ram[INPUT_KEY_TABLE_LINEAR - 1] ^= 1;
    ram[INPUT_KEY_TABLE_LINEAR + 128] ^= 1;
    EXPECT_NE(compute_guest_ram_crc_without_keys(ram.data()), base);
    ram[INPUT_KEY_TABLE_LINEAR + 128] ^= 1;
    // The very last byte of guest memory must still count, so the sum runs to the end of RAM.
    ram[GUEST_RAM_SIZE - 1] ^= 1;
    EXPECT_NE(compute_guest_ram_crc_without_keys(ram.data()), base);
}

// ---- header ------------------------------------------------------------------------

TEST(savestate_header, layout_matches_the_file_format)
{
    // Each field gets its own distinct bytes, so a wrong offset or byte order shows up in the
    // memcmp.
    savestate_header h = {};
    h.version = 1;
    h.crc = 0xA1B2C3D4u;
    h.saved_time = 0x0102030405060708ll;
    h.level = 0x1234;
    h.in_level = 1;
    h.lives = 0xFE;
    h.health = 0x07;
    h.ems_pages = 64;
    uint8_t b[SAVESTATE_HEADER_SIZE];
    // Pre-filling with 0xCC makes any byte the writer fails to set stand out, including the three
    // zero bytes after health.
    memset(b, 0xCC, sizeof b);
    savestate_write_header(&h, b);
    // Fields are little-endian: version 1 is written as 01 00 00 00, and the crc 0xA1B2C3D4 as D4
    // C3 B2 A1.
    const uint8_t want[SAVESTATE_HEADER_CHECK_OFFSET] = {
        'J', 'K', 'S', 'T', 'A', 'T', 'E', '1',          // magic
        1, 0, 0, 0,                                      // version
        0xD4, 0xC3, 0xB2, 0xA1,                          // crc
        0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01,  // saved_time
        0x34, 0x12, 1, 0xFE, 0x07, 0, 0, 0,              // level, in_level, lives, health, zero
        64, 0, 0, 0,                                     // ems_pages
    };
    EXPECT_EQ(0, memcmp(b, want, sizeof want));
    // Then the header's own check word, covering everything before it.
    const uint32_t check = crc32_bitwise(b, SAVESTATE_HEADER_CHECK_OFFSET);
    // Bytes 36..39 are assembled as a little-endian word. The top byte is widened to uint32_t so
    // the shift by 24 stays unsigned.
    EXPECT_EQ(b[36] | b[37] << 8 | b[38] << 16 | (uint32_t)b[39] << 24, check);
    savestate_header back = {};
    // The parser has to accept exactly what the writer produced and hand each field back
    // unchanged.
    ASSERT_EQ(savestate_parse_header(b, sizeof b, &back), SAVESTATE_HEADER_OK);
    EXPECT_EQ(back.crc, h.crc);
    EXPECT_EQ(back.saved_time, h.saved_time);
    EXPECT_EQ(back.level, h.level);
    EXPECT_EQ(back.lives, h.lives);
    EXPECT_EQ(back.ems_pages, 64u);
}

// Puts the header's check word right after an edit.
void reseal_header(uint8_t* header)
{
    const uint32_t c = crc32_bitwise(header, SAVESTATE_HEADER_CHECK_OFFSET);
    // Stores the word low byte first into the four bytes that follow the checked range.
    for (int i = 0; i < 4; i++) header[SAVESTATE_HEADER_CHECK_OFFSET + i] = (uint8_t)(c >> (8 * i));
}

TEST(savestate_header, checks)
{
    savestate_header h = {};
    h.version = 1;
    uint8_t good[SAVESTATE_HEADER_SIZE];
    savestate_write_header(&h, good);
    struct row {
        const char* what;
        size_t offset;  // byte to change (or size to cut to)
        int value;      // -1: cut the header to `offset` bytes
        int status;
    };
    // "good" writes 'J' over byte 0, which already holds it. "version 257" sets the version's
    // second byte, giving 0x0101. The last row sets only the top byte of the page count, so the
    // count lands far above 64.
    const row rows[] = {
        {"good", 0, 'J', SAVESTATE_HEADER_OK},          {"empty", 0, -1, SAVESTATE_HEADER_SHORT},
        {"39 bytes", 39, -1, SAVESTATE_HEADER_SHORT},   {"magic", 7, '2', SAVESTATE_HEADER_MAGIC},
        {"version 2", 8, 2, SAVESTATE_HEADER_VERSION},  {"version 0", 8, 0, SAVESTATE_HEADER_VERSION},
        {"version 257", 9, 1, SAVESTATE_HEADER_VERSION}, {"64 pages", 32, 64, SAVESTATE_HEADER_OK},
        {"65 pages", 32, 65, SAVESTATE_HEADER_EMS_PAGES}, {"2^32-1 pages", 35, 0xFF, SAVESTATE_HEADER_EMS_PAGES},
    };
    for (const row& r : rows) {
        uint8_t b[SAVESTATE_HEADER_SIZE];
        memcpy(b, good, sizeof b);
        size_t size = sizeof b;
        // A cut keeps the bytes but passes a smaller size, so the parser must go by the length
        // alone.
        if (r.value < 0) {
            size = r.offset;
        } else {
            b[r.offset] = (uint8_t)r.value;
            reseal_header(b);  // edited with the header's check word made right
        }
        EXPECT_EQ(savestate_parse_header(b, size, nullptr), r.status) << r.what;
    }
    // A field edited without it: the header is damaged; files written
    // before the check word (0 there) still read.
    uint8_t b[SAVESTATE_HEADER_SIZE];
    memcpy(b, good, sizeof b);
    // Byte 24 is the low byte of level. Changing it without resealing leaves the check word stale.
    b[24] = 9;
    EXPECT_EQ(savestate_parse_header(b, sizeof b, nullptr), SAVESTATE_HEADER_CHECK);
    // A check word of zero is taken to mean "no check word", so the same edited header is then
    // accepted.
    memset(b + SAVESTATE_HEADER_CHECK_OFFSET, 0, 4);
    EXPECT_EQ(savestate_parse_header(b, sizeof b, nullptr), SAVESTATE_HEADER_OK);
    // A null buffer counts as short even when a full 40-byte size is claimed.
    EXPECT_EQ(savestate_parse_header(nullptr, 40, nullptr), SAVESTATE_HEADER_SHORT);
}

TEST(savestate_header, file_sizes_and_paths)
{
    // With no EMS pages a file is 1128644 bytes. Each page adds 16384, so 64 pages give 2177220.
    EXPECT_EQ(savestate_file_size(0), 1128644u);
    EXPECT_EQ(savestate_file_size(64), 1128644u + 64u * 16384u);
    // The DOS block starts at 0x110070 and the EMS pages at 0x1110BC, 4172 bytes later, so the
    // pages follow the DOS block directly.
    EXPECT_EQ(SAVESTATE_DOS_OFFSET, 0x110070u);
    EXPECT_EQ(SAVESTATE_EMS_OFFSET, 0x1110BCu);
    char p[SAVESTATE_PATH_MAX];
    // Slot 0 is the smoke-test file, slots 1..5 are named slot_N, and any other number is refused.
    ASSERT_TRUE(savestate_slot_path(0, p, sizeof p));
    EXPECT_STREQ(p, "saves/smoke_test.jks");
    ASSERT_TRUE(savestate_slot_path(5, p, sizeof p));
    EXPECT_STREQ(p, "saves/slot_5.jks");
    EXPECT_FALSE(savestate_slot_path(6, p, sizeof p));
    EXPECT_FALSE(savestate_slot_path(-1, p, sizeof p));
    // "saves/slot_1.jks" needs 17 bytes with its terminator, which does not fit in 8.
    EXPECT_FALSE(savestate_slot_path(1, p, 8));  // does not fit
}

// ---- whole files ----------------------------------------------------------------------

std::vector<uint8_t> read_file(const char* path)
{
    // A missing or unreadable file gives an empty vector, which callers compare like any other
    // contents.
    std::vector<uint8_t> v;
    FILE* f = fopen(path, "rb");
    if (!f) return v;
    uint8_t chunk[65536];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, f)) > 0) v.insert(v.end(), chunk, chunk + n);
    fclose(f);
    return v;
}

void write_file(const char* path, const std::vector<uint8_t>& v)
{
    FILE* f = fopen(path, "wb");
    // An ASSERT in a void helper returns only from the helper. The calling test goes on, but it is
    // marked as failed.
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(fwrite(v.data(), 1, v.size(), f), v.size());
    fclose(f);
}

// The n-th offset the linked game has a translation for: a place a loaded
// state may resume at.
uint16_t entry(int n)
{
    // entry_bits holds 64 offsets per word: offset off is bit off & 63 of word off >> 6.
    const zx_translation* t = zx_program_translation;
    for (uint32_t off = 0; off < 0x10000; off++) {
        // n-- == 0 compares before it decrements, so n = 0 returns the first set offset and n = 7
        // the eighth. With fewer set bits the loop ends and 0 is returned.
        if (((t->entry_bits[off >> 6] >> (off & 63)) & 1u) && n-- == 0) return (uint16_t)off;
    }
    return 0;
}

// An offset with no translation.
uint16_t not_an_entry(void)
{
    // The search starts at 1, so a result of 0 can only mean none was found; the caller asserts it
    // is not 0.
    for (uint32_t off = 1; off < 0x10000; off++)
        if (!zx_resume_point_known((uint16_t)off)) return (uint16_t)off;
    return 0;
}

bool file_exists(const char* path)
{
    struct stat st;
    return stat(path, &st) == 0;
}

// Declared here because the fixture's tests call it; it is defined further down.
void fill_ems(guest_cpu* cpu, uint32_t n, uint8_t seed);

// Each test runs in a fresh directory of its own under the build folder.
struct savestate_fixture : ::testing::Test {
    // Each test gets a zeroed cpu and a zeroed RAM vector. SetUp points cpu.ram into that vector,
    // so loads write straight into it.
    guest_cpu cpu = {};
    std::vector<uint8_t> ram = std::vector<uint8_t>(GUEST_RAM_SIZE, 0);
    app_config cfg = {};
    std::string dir;

    void SetUp() override
    {
        // A test named round_trip_restores_every_block runs in
        // savestate_round_trip_restores_every_block.
        dir = std::string("savestate_") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
        // The directory is removed first so that slots left by an earlier run cannot be seen; the
        // mkdir must then succeed.
        std::string cmd = "rm -rf '" + dir + "'";
        ASSERT_EQ(system(cmd.c_str()), 0);
        ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
        // Changing into the directory makes every relative "saves/..." path used by the saver and
        // by this file land inside it.
        ASSERT_EQ(chdir(dir.c_str()), 0);
        cpu.ram = ram.data();
        state_modules_start(&cfg);
        // The stop-before-rename hook is cleared here and again in TearDown, so a test that arms
        // it cannot make a later test's saves fail.
        savestate_debug_stop_before_rename(0);
        fill_machine(1);
    }
    void TearDown() override
    {
        savestate_debug_stop_before_rename(0);
        state_modules_stop();
        // Returning to the parent makes the next test create its directory beside this one rather
        // than inside it.
        ASSERT_EQ(chdir(".."), 0);
    }

    // A machine state that differs everywhere for different seeds.
    void fill_machine(uint32_t seed)
    {
        // The multiply spreads consecutive seeds far apart before the xorshift steps, so seed 1
        // and seed 2 give unrelated memory.
        uint32_t x = seed * 2654435761u;
        for (uint32_t i = 0; i < GUEST_RAM_SIZE; i += 4) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            memcpy(&ram[i], &x, 4);
        }
        // Loads clear the key table, so it starts zeroed here; that way a round trip can compare
        // all of memory byte for byte.
        memset(&ram[INPUT_KEY_TABLE_LINEAR], 0, INPUT_KEY_TABLE_SIZE);
        uint32_t* gpr[8] = {&cpu.eax, &cpu.ecx, &cpu.edx, &cpu.ebx, &cpu.esp, &cpu.ebp, &cpu.esi, &cpu.edi};
        // Seed 1 gives eax 0x01010101, ecx 0x01010102, and so on up to edi 0x01010108.
        for (int i = 0; i < 8; i++) *gpr[i] = seed * 0x01010101u + (uint32_t)i;
        cpu.es = (uint16_t)(seed + 1);
        // The code segment is fixed because loads refuse any image whose code segment is not
        // 0x0610.
        cpu.cs = 0x0610;
        // Seed 1 gives 0x1004. Loads refuse a stack in the interrupt table, in display memory or
        // in the BIOS.
        cpu.ss = (uint16_t)(0x1000 + seed + 3);  // the stack in conventional memory
        cpu.ds = (uint16_t)(seed + 4);
        cpu.fs = (uint16_t)(seed + 5);
        cpu.gs = (uint16_t)(seed + 6);
        // Every flag is kept at 0 or 1; a flag byte of 2 is refused on load.
        cpu.cf = seed & 1;
        cpu.zf = (seed >> 1) & 1;
        cpu.sf = 1;
        cpu.of = 0;
        cpu.df = seed & 1;
        cpu.iflag = 1;
        cpu.running = 1;
        cpu.poll_count = seed * 77;
        // The VGA palette and CRTC start differ by seed too.
        video_dac_write_index(0);
        // 768 is 256 colours times 3 components. The & 0x3F keeps each value in the DAC's 6-bit
        // range, while the write index steps on after each component.
        for (int i = 0; i < 768; i++) video_dac_write_data((uint8_t)((i * 7 + seed) & 0x3F));
        video_crtc_index(0x0C);
        // CRTC register 0x0C takes the seed, so the saved VGA block differs from seed to seed.
        video_crtc_data((uint8_t)seed);
    }

    struct blocks {
        std::vector<uint8_t> regs, ram, vga, dos, audio, scene, ems;
        uint32_t pages;
    };
    // Collects every block through the same module calls the saver makes, so the results can be
    // set against a file or against a later capture.
    blocks capture(uint16_t ip, uint16_t from)
    {
        blocks b;
        b.regs.resize(GUEST_REGIMAGE_SIZE);
        guest_save_regs(&cpu, ip, from, b.regs.data());
        b.ram = ram;
        b.vga.assign(SAVESTATE_VGA_SIZE, 0);
        video_save_state(b.vga.data());
        b.dos.assign(SAVESTATE_DOS_SIZE, 0);
        // The EMS buffer is sized for the maximum and then cut to the page count dos_save_state
        // reports, so comparisons cover only the pages in use.
        b.ems.assign((size_t)SAVESTATE_EMS_MAX_PAGES * SAVESTATE_EMS_PAGE_SIZE, 0);
        b.pages = 0;
        dos_save_state(&cpu, b.dos.data(), b.ems.data(), &b.pages);
        b.ems.resize((size_t)b.pages * SAVESTATE_EMS_PAGE_SIZE);
        b.audio.assign(SAVESTATE_AUDIO_SIZE, 0);
        audio_save_state(b.audio.data());
        b.scene.assign(SAVESTATE_SCENE_SIZE, 0);
        scene_save_state(b.scene.data());
        return b;
    }
};

TEST_F(savestate_fixture, round_trip_restores_every_block)
{
    // The scene in a level with sprites staged; EMS pages in use.
    scene_on_level_enter();
    // Pushes five sprites, alternating the second argument between 0 and 1.
    for (int i = 0; i < 5; i++) scene_on_sprite_push(&cpu, i & 1);
    fill_ems(&cpu, 6, 0x33);
    // Some chip registers and the speaker.
    audio_opl_out(0x388, 0xA0);
    audio_opl_out(0x389, 0x57);
    audio_opl_out(0x388, 0xB0);
    audio_opl_out(0x389, 0x31);
    audio_speaker_out61(0x03);
    // The capture uses the same ip and from as the save that follows, so the register image can
    // match.
    const blocks before = capture(entry(7), 0x1200);
    ASSERT_EQ(savestate_save_now(&cpu, entry(7), 0x1200, 1, 0), 1);
    EXPECT_STREQ(savestate_last_message(), "Saved Slot 1");
    savestate_slot_info info;
    ASSERT_EQ(savestate_get_slot_info(1, &info), 1);
    EXPECT_EQ(info.in_level, 1);
    // Scrambles everything: a new seed, reset modules, and 2 EMS pages instead of 6.
    fill_machine(2);
    vga_init();
    scene_init(0, 0);
    dos_init(".");
    fill_ems(&cpu, 2, 0x44);
    audio_init(&cfg, ".", 1);
    const blocks other = capture(1, 2);
    // Each block must differ before the load; otherwise matching after the load would prove
    // nothing.
    ASSERT_NE(other.ram, before.ram);
    ASSERT_NE(other.regs, before.regs);
    ASSERT_NE(other.vga, before.vga);
    ASSERT_NE(other.scene, before.scene);
    ASSERT_NE(other.dos, before.dos);
    ASSERT_NE(other.pages, before.pages);
    uint16_t ip = 0, from = 0;
    ASSERT_EQ(savestate_load_now(&cpu, &ip, &from, 1, 0), 1);
    EXPECT_STREQ(savestate_last_message(), "Loaded Slot 1");
    EXPECT_EQ(ip, entry(7));
    EXPECT_EQ(from, 0x1200);
    const blocks after = capture(ip, from);
    EXPECT_EQ(after.regs, before.regs);
    EXPECT_TRUE(after.ram == before.ram);
    EXPECT_EQ(after.vga, before.vga);
    EXPECT_EQ(after.dos, before.dos);
    EXPECT_EQ(after.pages, before.pages);
    EXPECT_TRUE(after.ems == before.ems);
    EXPECT_EQ(after.audio, before.audio);
    EXPECT_EQ(after.scene, before.scene);
    EXPECT_EQ(scene_is_in_level(), 1);
    EXPECT_EQ(cpu.ram, ram.data());  // the memory pointer is never taken from the file
}

TEST_F(savestate_fixture, file_is_laid_out_as_documented)
{
    // Values are written at the linear addresses the saver reads for the header summary.
    ram_wr16(ram.data(), SAVESTATE_LEVEL_LINEAR, 7);
    ram_wr16(ram.data(), SAVESTATE_LIVES_LINEAR, 300);
    ram_wr16(ram.data(), SAVESTATE_HEALTH_LINEAR, 0x1FF);
    const blocks b = capture(0x0100, 0x00F0);
    const time_t t0 = time(nullptr);
    ASSERT_EQ(savestate_save_now(&cpu, 0x0100, 0x00F0, 3, 0), 1);
    const std::vector<uint8_t> f = read_file("saves/slot_3.jks");
    // The file length follows the page count that DOS reports, as worked out by
    // savestate_file_size.
    ASSERT_EQ(f.size(), savestate_file_size(b.pages));
    if (b.pages == 0) {
        EXPECT_EQ(f.size(), 1128644u);
    }
    savestate_header h = {};
    ASSERT_EQ(savestate_parse_header(f.data(), f.size(), &h), SAVESTATE_HEADER_OK);
    EXPECT_EQ(h.ems_pages, b.pages);
    EXPECT_EQ(h.level, 7);
    EXPECT_EQ(h.lives, 255);  // 300 is stored as 255
    // A health of 0x1FF, which is 511, is also capped at 255.
    EXPECT_EQ(h.health, 255);
    EXPECT_EQ(h.in_level, scene_is_in_level() ? 1 : 0);
    // The saved time must fall between the clock readings taken just before and just after the
    // save.
    EXPECT_GE(h.saved_time, (int64_t)t0);
    EXPECT_LE(h.saved_time, (int64_t)time(nullptr));
    // Bytes 29..31, where a game id is stored, read zero in this test.
    EXPECT_EQ(f[29] | f[30] | f[31], 0);
    EXPECT_EQ(f[36] | f[37] << 8 | f[38] << 16 | (uint32_t)f[39] << 24, crc32_bitwise(f.data(), 36));
    // The body CRC covers everything after the 40-byte header, so no header field is part of it.
    EXPECT_EQ(h.crc, crc32_bitwise(f.data() + 40, f.size() - 40));
    // part walks the blocks in file order. The final at == size check proves that nothing follows
    // the scene block.
    size_t at = SAVESTATE_REGS_OFFSET;
    auto part = [&](const std::vector<uint8_t>& want, const char* what) {
        ASSERT_LE(at + want.size(), f.size()) << what;
        EXPECT_EQ(0, memcmp(f.data() + at, want.data(), want.size())) << what;
        at += want.size();
    };
    part(b.regs, "registers");
    part(b.ram, "memory");
    part(b.dos, "dos");
    part(b.ems, "ems pages");
    part(b.vga, "vga");
    part(b.audio, "audio");
    part(b.scene, "scene");
    EXPECT_EQ(at, f.size());
    savestate_slot_info info;
    ASSERT_EQ(savestate_get_slot_info(3, &info), 1);
    EXPECT_EQ(info.exists, 1);
    EXPECT_EQ(info.level, 7);
    EXPECT_EQ(info.lives, 255);
    EXPECT_EQ(info.saved_time, h.saved_time);
    // The rename has used up the temporary, so none is left behind.
    EXPECT_FALSE(file_exists("saves/slot_3.jks.tmp"));
}

// Allocates n EMS pages through the guest's EMS call and fills each one
// through the page frame.
void fill_ems(guest_cpu* cpu, uint32_t n, uint8_t seed)
{
    // No pages means no allocation call at all.
    if (n == 0) return;
    // INT 67h with AH=43h allocates BX pages. It returns AH=0 on success and the handle in DX.
    cpu->eax = 0x4300;
    cpu->ebx = n;
    dos_int(cpu, 0x67);
    ASSERT_EQ(reg8hi(cpu->eax), 0) << "allocate " << n;
    const uint16_t handle = (uint16_t)cpu->edx;
    for (uint32_t logical = 0; logical < n; logical++) {
        // Four physical pages are cycled through: logical page 5 maps to physical page 1, whose
        // window is at 0xD4000.
        const uint32_t physical = logical & 3;
        // AH=44h maps logical page BX of handle DX into physical page AL.
        cpu->eax = 0x4400 | physical;
        cpu->ebx = logical;
        cpu->edx = handle;
        dos_int(cpu, 0x67);
        ASSERT_EQ(reg8hi(cpu->eax), 0) << "map " << logical;
        uint8_t* window = cpu->ram + 0xD0000 + physical * 0x4000;
        // The byte pattern depends on the position, the logical page and the seed, so pages cannot
        // be mistaken for one another.
        for (uint32_t i = 0; i < SAVESTATE_EMS_PAGE_SIZE; i++) window[i] = (uint8_t)(i * 7 + logical * 13 + seed);
    }
}

TEST_F(savestate_fixture, ems_pages_round_trip_and_set_the_file_length)
{
    // Tries no EMS at all, a few pages, and the maximum of 64.
    for (uint32_t n : {0u, 3u, 64u}) {
        // dos_init clears the EMS state, so pages from the previous pass do not add to this one's
        // count.
        dos_init(".");
        fill_machine(n + 1);
        fill_ems(&cpu, n, (uint8_t)n);
        const blocks before = capture(entry(2), 0x0100);
        ASSERT_EQ(before.pages, n);
        ASSERT_EQ(savestate_save_now(&cpu, entry(2), 0x0100, 1, 0), 1) << n;
        const std::vector<uint8_t> f = read_file("saves/slot_1.jks");
        EXPECT_EQ(f.size(), 1128644u + n * 16384u) << n;
        savestate_header h = {};
        ASSERT_EQ(savestate_parse_header(f.data(), f.size(), &h), SAVESTATE_HEADER_OK);
        EXPECT_EQ(h.ems_pages, n);
        // A different machine, then the load.
        dos_init(".");
        fill_machine(99);
        // The machine being loaded into holds 5 pages. Afterwards the count must be n, so for n =
        // 0 all 5 must be gone.
        fill_ems(&cpu, 5, 0xEE);
        uint16_t ip, from;
        ASSERT_EQ(savestate_load_now(&cpu, &ip, &from, 1, 0), 1) << n;
        const blocks after = capture(ip, from);
        EXPECT_EQ(after.pages, n);
        EXPECT_EQ(after.dos, before.dos) << n;
        EXPECT_TRUE(after.ems == before.ems) << n;
        EXPECT_TRUE(after.ram == before.ram) << n;
    }
}

// A valid file image with P EMS pages written by hand (independent of the
// saver), for the loader's checks.
std::vector<uint8_t> make_image(uint32_t pages, uint8_t fill)
{
    // Every body byte, memory included, starts as the fill byte, so a successful load shows up as
    // ram[0x50000] == fill.
    std::vector<uint8_t> f(savestate_file_size(pages), fill);
    savestate_header h = {};
    h.version = 1;
    h.ems_pages = pages;
    // Flag bytes must be 0 or 1, and the fill byte would otherwise be refused.
    f[SAVESTATE_REGS_OFFSET + 44] = 1;  // keep flag bytes 0/1
    for (int i = 45; i < 53; i++) f[SAVESTATE_REGS_OFFSET + i] = 0;
    // A machine the guest can go on with: running, in the game's code
    // segment, the stack at 160E:0100, no fault, resuming at an entry.
    uint8_t* regs = f.data() + SAVESTATE_REGS_OFFSET;
    // Byte 51 marks the machine as running. Byte 52, inside the timer handler, stays 0, and bytes
    // 54..67, a pending fault, are cleared.
    regs[51] = 1;
    for (int i = 54; i < 68; i++) regs[i] = 0;
    // Each pair is a byte offset in the register image and a little-endian word: the stack at
    // 16/18 and 36, the code segment at 34, the resume point at 68 (read back as ip), and entry(0)
    // at 70.
    const uint16_t words[][2] = {{16, 0x0100}, {18, 0}, {34, 0x0610}, {36, 0x160E}, {68, entry(1)}, {70, entry(0)}};
    for (const auto& w : words) {
        regs[w[0]] = (uint8_t)w[1];
        regs[w[0] + 1] = (uint8_t)(w[1] >> 8);
    }
    // The body CRC is computed first. The header lies outside it, so writing the header afterwards
    // does not change it.
    h.crc = crc32_bitwise(f.data() + 40, f.size() - 40);
    savestate_write_header(&h, f.data());
    return f;
}

TEST_F(savestate_fixture, bad_files_are_refused_and_change_nothing)
{
    // Two images: one without EMS and one with the maximum, each with its own fill so the two
    // loads can be told apart.
    std::vector<uint8_t> valid = make_image(0, 0x42);
    std::vector<uint8_t> valid64 = make_image(64, 0x17);
    struct row {
        const char* what;
        std::vector<uint8_t> file;
        const char* message;
    };
    std::vector<row> rows;
    {
        std::vector<uint8_t> f = valid;
        // The version is edited without resealing, and the result is reported as "Invalid".
        f[8] = 2;
        rows.push_back({"version 2", f, "Slot 4 Invalid"});
    }
    {
        std::vector<uint8_t> f = valid;
        f[0] = 'X';
        rows.push_back({"magic", f, "Slot 4 Invalid"});
    }
    // Files too short to hold a header are "Invalid"; a whole header followed by a short body is
    // "Truncated".
    rows.push_back({"empty file", {}, "Slot 4 Invalid"});
    rows.push_back({"short header", std::vector<uint8_t>(valid.begin(), valid.begin() + 39), "Slot 4 Invalid"});
    rows.push_back({"header only", std::vector<uint8_t>(valid.begin(), valid.begin() + 40), "Load Failed (Truncated)"});
    rows.push_back({"cut after the memory image",
                    std::vector<uint8_t>(valid.begin(), valid.begin() + SAVESTATE_DOS_OFFSET), "Load Failed (Truncated)"});
    rows.push_back({"one byte short", std::vector<uint8_t>(valid.begin(), valid.end() - 1), "Load Failed (Truncated)"});
    {
        std::vector<uint8_t> f = valid;
        f.push_back(0);
        // A file longer than its header states is refused as invalid, not as truncated.
        rows.push_back({"one byte long", f, "Slot 4 Invalid"});
    }
    // Flips a bit at the first body byte, inside the register image, deep in memory, and at the
    // last byte.
    for (size_t at : {(size_t)40, (size_t)200, (size_t)SAVESTATE_RAM_OFFSET + 0x50000, valid.size() - 1}) {
        std::vector<uint8_t> f = valid;
        f[at] ^= 0x01;
        rows.push_back({"one flipped bit", f, "Slot 4 Corrupted"});
    }
    {
        std::vector<uint8_t> f = valid;
        // Flips the top bit of the stored body CRC and reseals the header, so only the body check
        // can catch it.
        f[12] ^= 0x80;
        reseal_header(f.data());
        rows.push_back({"crc field changed", f, "Slot 4 Corrupted"});
    }
    {
        std::vector<uint8_t> f = valid64;
        // Changed without resealing the header.
        f[32] = 65;
        rows.push_back({"65 EMS pages claimed", f, "Slot 4 Invalid"});
    }
    {
        std::vector<uint8_t> f = valid64;
        f[32] = 63;  // the file is a page longer than the header says
        reseal_header(f.data());
        rows.push_back({"fewer pages claimed than present", f, "Slot 4 Invalid"});
    }
    {
        std::vector<uint8_t> f = valid;
        f[32] = 1;  // the header claims a page the file does not hold
        reseal_header(f.data());
        rows.push_back({"more pages claimed than present", f, "Load Failed (Truncated)"});
    }
    for (const row& r : rows) {
        // Repeated for each row; after the first, the call fails harmlessly because the directory
        // already exists.
        mkdir("saves", 0755);
        write_file("saves/slot_4.jks", r.file);
        // Snapshots of memory, registers, VGA and the two offsets; every one must be exactly the
        // same after the refused load.
        const std::vector<uint8_t> ram_before = ram;
        const guest_cpu cpu_before = cpu;
        std::vector<uint8_t> vga_before(SAVESTATE_VGA_SIZE);
        video_save_state(vga_before.data());
        uint16_t ip = 0x1111, from = 0x2222;
        EXPECT_EQ(savestate_load_now(&cpu, &ip, &from, 4, 0), 0) << r.what;
        EXPECT_STREQ(savestate_last_message(), r.message) << r.what;
        EXPECT_TRUE(ram == ram_before) << r.what;
        EXPECT_EQ(memcmp(&cpu, &cpu_before, sizeof cpu), 0) << r.what;
        std::vector<uint8_t> vga_after(SAVESTATE_VGA_SIZE);
        video_save_state(vga_after.data());
        EXPECT_EQ(vga_after, vga_before) << r.what;
        EXPECT_EQ(ip, 0x1111) << r.what;
        EXPECT_EQ(from, 0x2222) << r.what;
    }
    // The two hand-made images themselves are accepted.
    for (const std::vector<uint8_t>* f : {&valid, &valid64}) {
        write_file("saves/slot_4.jks", *f);
        // Null ip and from pointers are accepted by a successful load.
        EXPECT_EQ(savestate_load_now(&cpu, nullptr, nullptr, 4, 0), 1);
        EXPECT_EQ(ram[0x50000], f == &valid ? 0x42 : 0x17);
    }
}

// Recomputes a hand-edited image's checksums, as a hostile editor would.
void reseal(std::vector<uint8_t>& f)
{
    savestate_header h;
    ASSERT_EQ(savestate_parse_header(f.data(), f.size(), &h), SAVESTATE_HEADER_OK);
    // Renews the body CRC. Rewriting the header also renews its check word, since the writer sets
    // it, as the layout test shows.
    h.crc = crc32_bitwise(f.data() + 40, f.size() - 40);
    savestate_write_header(&h, f.data());
}

// A slot whose registers were edited and its CRC made right again is
// checked for what the guest can do with it: refused with the reason, and
// nothing of it reaches the machine.
TEST_F(savestate_fixture, edited_registers_are_refused_before_anything_changes)
{
    // An offset with no translation; 0 would mean that none was found.
    const uint16_t stray = not_an_entry();
    ASSERT_NE(stray, 0);
    struct {
        const char* what;
        size_t at;          // byte in the register image
        std::vector<uint8_t> bytes;
        const char* message;
    } rows[] = {
        {"another code segment", 34, {0x00, 0x06}, "Slot 4 Refused (Code Segment)"},
        {"saved stopped", 51, {0}, "Slot 4 Refused (Not Running)"},
        {"inside the timer handler", 52, {1}, "Slot 4 Refused (Not Running)"},
        {"a fault pending", 54, {0xAD, 0x0B}, "Slot 4 Refused (Not Running)"},
        {"a flag byte of 2", 45, {2}, "Slot 4 Refused (Flags)"},
        {"the stack in the interrupt table", 36, {0x00, 0x00}, "Slot 4 Refused (Stack)"},
        {"the stack in display memory", 36, {0x00, 0xA0}, "Slot 4 Refused (Stack)"},
        {"the stack in the BIOS", 36, {0xF0, 0xFF}, "Slot 4 Refused (Stack)"},
        {"a resume point inside no translation", 68, {(uint8_t)stray, (uint8_t)(stray >> 8)}, "Slot 4 Refused (Resume Point)"},
    };
    mkdir("saves", 0755);
    for (const auto& r : rows) {
        std::vector<uint8_t> f = make_image(0, 0x42);
        for (size_t i = 0; i < r.bytes.size(); i++) f[SAVESTATE_REGS_OFFSET + r.at + i] = r.bytes[i];
        reseal(f);
        // The image-level checks pass after resealing, so the refusal below comes from the
        // register checks alone.
        ASSERT_EQ(savestate_check_image(f.data(), f.size(), nullptr), SAVESTATE_IMAGE_OK) << r.what;
        write_file("saves/slot_4.jks", f);
        const std::vector<uint8_t> ram_before = ram;
        const guest_cpu cpu_before = cpu;
        uint16_t ip = 0x1111, from = 0x2222;
        EXPECT_EQ(savestate_load_now(&cpu, &ip, &from, 4, 0), 0) << r.what;
        EXPECT_STREQ(savestate_last_message(), r.message) << r.what;
        EXPECT_TRUE(ram == ram_before) << r.what;
        EXPECT_EQ(memcmp(&cpu, &cpu_before, sizeof cpu), 0) << r.what;
        EXPECT_EQ(ip, 0x1111) << r.what;
    }
    // The unedited image loads, and from then on nothing is learned into
    // the build's hints file.
    zx_set_learning(1);
    write_file("saves/slot_4.jks", make_image(0, 0x42));
    uint16_t ip = 0, from = 0;
    ASSERT_EQ(savestate_load_now(&cpu, &ip, &from, 4, 0), 1);
    EXPECT_EQ(ip, entry(1));
    EXPECT_EQ(zx_learning_enabled(), 0);
    // Switched back on so later tests start the same way.
    zx_set_learning(1);
}

// What is there instead of a slot file: never opened when it is no regular
// file, and a damaged slot is told from an empty one (the menu shows no
// picture beside it).
TEST_F(savestate_fixture, fifos_and_damaged_headers_are_not_slots)
{
    mkdir("saves", 0755);
    ASSERT_EQ(mkfifo("saves/slot_2.jks", 0644), 0);  // opening it the usual way would wait for ever
    uint16_t ip = 0, from = 0;
    // The FIFO is refused without being opened; otherwise this call would block the test.
    EXPECT_EQ(savestate_load_now(&cpu, &ip, &from, 2, 0), 0);
    EXPECT_STREQ(savestate_last_message(), "Slot 2 Not A File");
    savestate_slot_info info;
    // A non-file is reported as damaged, not as empty.
    EXPECT_EQ(savestate_get_slot_info(2, &info), 0);
    EXPECT_EQ(info.damaged, 1);
    EXPECT_EQ(savestate_get_slot_info(3, &info), 0);  // missing: empty, not damaged
    EXPECT_EQ(info.damaged, 0);
    // Header bytes outside the body's CRC: level, lives, time.
    const std::vector<uint8_t> valid = make_image(0, 0x42);
    struct {
        const char* what;
        size_t at;
        uint8_t value;
    } edits[] = {{"level", 24, 9}, {"lives", 27, 99}, {"time", 16, 0x55}, {"health", 28, 77}};
    for (const auto& e : edits) {
        std::vector<uint8_t> f = valid;
        f[e.at] = e.value;
        write_file("saves/slot_4.jks", f);
        EXPECT_EQ(savestate_get_slot_info(4, &info), 0) << e.what;
        EXPECT_EQ(info.damaged, 1) << e.what;
        EXPECT_EQ(savestate_load_now(&cpu, &ip, &from, 4, 0), 0) << e.what;
        EXPECT_STREQ(savestate_last_message(), "Slot 4 Invalid") << e.what;
    }
    // A file written before the header had its check word still reads.
    std::vector<uint8_t> older = valid;
    memset(older.data() + SAVESTATE_HEADER_CHECK_OFFSET, 0, 4);
    write_file("saves/slot_4.jks", older);
    EXPECT_EQ(savestate_get_slot_info(4, &info), 1);
    EXPECT_EQ(savestate_load_now(&cpu, &ip, &from, 4, 0), 1);
    // A stale temporary of a save killed before its rename goes at start-up.
    write_file("saves/slot_4.jks.tmp", older);
    savestate_remove_stale_temporaries();
    EXPECT_FALSE(file_exists("saves/slot_4.jks.tmp"));
    EXPECT_TRUE(file_exists("saves/slot_4.jks"));
}

TEST_F(savestate_fixture, missing_and_deleted_slots_are_empty)
{
    uint16_t ip = 0, from = 0;
    EXPECT_EQ(savestate_load_now(&cpu, &ip, &from, 2, 0), 0);
    EXPECT_STREQ(savestate_last_message(), "Slot 2 Empty");
    // The save stores ip 5 and from 6 without checking them for an entry.
    ASSERT_EQ(savestate_save_now(&cpu, 5, 6, 2, 0), 1);
    savestate_slot_info info;
    EXPECT_EQ(savestate_get_slot_info(2, &info), 1);
    EXPECT_EQ(savestate_delete_slot(2), 1);
    EXPECT_EQ(savestate_delete_slot(2), 0);  // nothing left to remove
    EXPECT_EQ(savestate_get_slot_info(2, &info), 0);
    // A failed info call leaves exists and saved_time at zero.
    EXPECT_EQ(info.exists, 0);
    EXPECT_EQ(info.saved_time, 0);
    EXPECT_EQ(savestate_load_now(&cpu, &ip, &from, 2, 0), 0);
    EXPECT_STREQ(savestate_last_message(), "Slot 2 Empty");
    // Slots outside 0..5 do nothing at all.
    EXPECT_EQ(savestate_save_now(&cpu, 5, 6, 6, 0), 0);
    EXPECT_EQ(savestate_load_now(&cpu, &ip, &from, -1, 0), 0);
    EXPECT_EQ(savestate_delete_slot(9), 0);
    EXPECT_EQ(savestate_get_slot_info(6, &info), 0);
    // A null cpu, and a cpu with no memory, are both refused, and no file is created.
    EXPECT_EQ(savestate_save_now(nullptr, 5, 6, 1, 0), 0);
    guest_cpu no_ram = cpu;
    no_ram.ram = nullptr;
    EXPECT_EQ(savestate_save_now(&no_ram, 5, 6, 1, 0), 0);
    EXPECT_FALSE(file_exists("saves/slot_1.jks"));
}

TEST_F(savestate_fixture, slot_info_needs_a_valid_header)
{
    mkdir("saves", 0755);
    // A fill of 0, then in_level, lives and health set at bytes 26, 27 and 28, with the header
    // resealed.
    std::vector<uint8_t> f = make_image(0, 0);
    f[26] = 1;
    f[27] = 4;
    f[28] = 9;
    reseal_header(f.data());
    // Only the 40 header bytes are written.
    write_file("saves/slot_5.jks", std::vector<uint8_t>(f.begin(), f.begin() + 40));
    savestate_slot_info info;
    // Only the header is read, and the file's length: a header alone is a
    // damaged slot, the header with a file of its length reports the slot.
    EXPECT_EQ(savestate_get_slot_info(5, &info), 0);
    EXPECT_EQ(info.damaged, 1);
    write_file("saves/slot_5.jks", f);
    ASSERT_EQ(savestate_get_slot_info(5, &info), 1);
    EXPECT_EQ(info.damaged, 0);
    EXPECT_EQ(info.in_level, 1);
    EXPECT_EQ(info.lives, 4);
    EXPECT_EQ(info.health, 9);
    // With version 2 resealed, every header check passes except the version.
    f[8] = 2;
    reseal_header(f.data());
    write_file("saves/slot_5.jks", f);
    EXPECT_EQ(savestate_get_slot_info(5, &info), 0);
    // On failure the info fields are cleared, not left from the previous call.
    EXPECT_EQ(info.lives, 0);
    // A 20-byte file is too short for a header.
    write_file("saves/slot_5.jks", std::vector<uint8_t>(f.begin(), f.begin() + 20));
    EXPECT_EQ(savestate_get_slot_info(5, &info), 0);
}

TEST_F(savestate_fixture, load_releases_keys_and_forgets_damage)
{
    // Lives and health are 1 in the saved state.
    ram_wr16(ram.data(), SAVESTATE_LIVES_LINEAR, 1);
    ram_wr16(ram.data(), SAVESTATE_HEALTH_LINEAR, 1);
    input_inject_scancode(&cpu, 0x4D, 1);  // a key held while saving
    ASSERT_EQ(savestate_save_now(&cpu, entry(1), 2, 1, 0), 1);
    ram_wr16(ram.data(), SAVESTATE_LIVES_LINEAR, 5);
    ram_wr16(ram.data(), SAVESTATE_HEALTH_LINEAR, 7);
    // The tracker sees lives 5 and health 7 at time 1000.
    input_track_damage_rumble_at(&cpu, 1, 1000);  // tracker holds lives 5, health 7
    SDL_Event e;
    memset(&e, 0, sizeof e);
    e.type = SDL_KEYDOWN;
    e.key.keysym.scancode = SDL_SCANCODE_SPACE;
    input_handle_sdl_event(&cpu, &e);  // jump held now
    ASSERT_EQ(input_action_held(ACTION_JUMP), 1);
    uint16_t ip, from;
    ASSERT_EQ(savestate_load_now(&cpu, &ip, &from, 1, 0), 1);
    // Every key byte is clear after the load, even though a key was held when the state was saved.
    for (uint32_t c = 0; c < INPUT_KEY_TABLE_SIZE; c++) EXPECT_EQ(ram[INPUT_KEY_TABLE_LINEAR + c], 0) << c;
    EXPECT_EQ(input_action_held(ACTION_JUMP), 0);
    input_track_damage_rumble_at(&cpu, 1, 2000);  // lives 1, health 1 now
    // Dropping from 5/7 to 1/1 would count as damage. No rumble shows that the load reset what the
    // tracker remembered.
    EXPECT_EQ(input_get_rumble_count(), 0);
}

TEST_F(savestate_fixture, crash_before_rename_keeps_the_previous_save)
{
    ASSERT_EQ(savestate_save_now(&cpu, entry(10), 11, 2, 0), 1);
    const std::vector<uint8_t> first_ram = ram;
    fill_machine(9);
    // The armed hook makes the save write the temporary and then return 0 without renaming it.
    savestate_debug_stop_before_rename(1);
    EXPECT_EQ(savestate_save_now(&cpu, entry(20), 21, 2, 0), 0);
    savestate_debug_stop_before_rename(0);
    EXPECT_TRUE(file_exists("saves/slot_2.jks.tmp"));  // what the crash left behind
    uint16_t ip = 0, from = 0;
    ASSERT_EQ(savestate_load_now(&cpu, &ip, &from, 2, 0), 1);
    EXPECT_EQ(ip, entry(10));
    EXPECT_TRUE(ram == first_ram);
    // The next save overwrites the leftover and replaces the slot.
    fill_machine(9);
    const std::vector<uint8_t> second_ram = ram;
    ASSERT_EQ(savestate_save_now(&cpu, entry(20), 21, 2, 0), 1);
    EXPECT_FALSE(file_exists("saves/slot_2.jks.tmp"));
    fill_machine(3);
    ASSERT_EQ(savestate_load_now(&cpu, &ip, &from, 2, 0), 1);
    EXPECT_EQ(ip, entry(20));
    EXPECT_TRUE(ram == second_ram);
}

// A state holds all of memory, code included: one made with other game files
// would put another program into the machine.
TEST_F(savestate_fixture, slots_of_other_game_files_are_refused_and_left_whole)
{
    // The two ids come from inputs that differ in a single value.
    const uint32_t ours = savestate_game_id(0x1111u, 0x2222u), other = savestate_game_id(0x1111u, 0x2223u);
    ASSERT_NE(ours, other);
    savestate_set_game_id(ours);
    ASSERT_EQ(savestate_save_now(&cpu, entry(10), 11, 3, 0), 1);
    const std::vector<uint8_t> file = read_file("saves/slot_3.jks");
    savestate_header h = {};
    ASSERT_EQ(savestate_parse_header(file.data(), file.size(), &h), SAVESTATE_HEADER_OK);
    EXPECT_EQ(h.game_id, ours);
    // The id is stored in header bytes 29..31 as a little-endian 24-bit value.
    EXPECT_EQ(file[29] | file[30] << 8 | (uint32_t)file[31] << 16, ours);

    savestate_set_game_id(other);
    fill_machine(9);
    const std::vector<uint8_t> before = ram;
    uint16_t ip = 0, from = 0;
    EXPECT_EQ(savestate_load_now(&cpu, &ip, &from, 3, 0), 0);
    EXPECT_STREQ(savestate_last_message(), "Slot 3 Is From Other Game Files");
    EXPECT_TRUE(ram == before);
    // The refused file on disk is left untouched.
    EXPECT_TRUE(read_file("saves/slot_3.jks") == file);

    savestate_set_game_id(ours);
    EXPECT_EQ(savestate_load_now(&cpu, &ip, &from, 3, 0), 1);
    EXPECT_EQ(ip, entry(10));
    // A slot of an earlier build names no game files and loads anywhere.
    savestate_set_game_id(0);
    ASSERT_EQ(savestate_save_now(&cpu, entry(12), 13, 4, 0), 1);
    savestate_set_game_id(other);
    EXPECT_EQ(savestate_load_now(&cpu, &ip, &from, 4, 0), 1);
    EXPECT_EQ(ip, entry(12));
    // Reset to 0 so later tests save with no game id.
    savestate_set_game_id(0);
}

TEST_F(savestate_fixture, failed_saves_report_and_leave_the_old_file)
{
    ASSERT_EQ(savestate_save_now(&cpu, 1, 1, 1, 0), 1);
    const std::vector<uint8_t> old = read_file("saves/slot_1.jks");
    // The temporary file cannot be created: a directory is in its place.
    ASSERT_EQ(mkdir("saves/slot_1.jks.tmp", 0755), 0);
    EXPECT_EQ(savestate_save_now(&cpu, 2, 2, 1, 0), 0);
    EXPECT_STREQ(savestate_last_message(), "Save Failed (IO)");
    EXPECT_EQ(read_file("saves/slot_1.jks"), old);
    rmdir("saves/slot_1.jks.tmp");
    // The rename cannot happen: the slot path is a non-empty directory.
    ASSERT_EQ(mkdir("saves/slot_2.jks", 0755), 0);
    // The directory is made non-empty so the rename cannot replace it.
    write_file("saves/slot_2.jks/keep", {1});
    EXPECT_EQ(savestate_save_now(&cpu, 2, 2, 2, 0), 0);
    EXPECT_STREQ(savestate_last_message(), "Save Failed");
    // After the failed rename the temporary file is removed.
    EXPECT_FALSE(file_exists("saves/slot_2.jks.tmp"));
    EXPECT_TRUE(file_exists("saves/slot_2.jks/keep"));
}

TEST_F(savestate_fixture, requests_are_serviced_by_the_loop_only)
{
    EXPECT_EQ(savestate_has_pending(), 0);
    // Out-of-range slot numbers are ignored and nothing is queued.
    savestate_request_save(6);
    savestate_request_load(-1);
    savestate_request_save(100);
    EXPECT_EQ(savestate_has_pending(), 0);
    savestate_request_save(3);
    EXPECT_EQ(savestate_has_pending(), 1);
    EXPECT_FALSE(file_exists("saves/slot_3.jks"));
    // A newer request replaces the one not yet serviced.
    savestate_request_save(0);
    uint16_t target = entry(5), from = 0x0400;
    // The save takes target and from as its ip and from.
    savestate_process_pending(&cpu, &target, &from);
    EXPECT_EQ(savestate_has_pending(), 0);
    EXPECT_FALSE(file_exists("saves/slot_3.jks"));
    EXPECT_TRUE(file_exists("saves/smoke_test.jks"));
    EXPECT_STREQ(savestate_last_message(), "Saved Slot 0");
    // A load hands the saved offsets back to the loop.
    target = 0x9999;
    from = 0x8888;
    savestate_request_load(0);
    savestate_process_pending(&cpu, &target, &from);
    // The load writes the saved offsets back through the two pointers.
    EXPECT_EQ(target, entry(5));
    EXPECT_EQ(from, 0x0400);
    // Without pointers the request is dropped.
    savestate_request_save(1);
    // A null target drops the request, and nothing is written.
    savestate_process_pending(&cpu, nullptr, &from);
    EXPECT_EQ(savestate_has_pending(), 0);
    EXPECT_FALSE(file_exists("saves/slot_1.jks"));
}

TEST_F(savestate_fixture, smoke_verification)
{
    savestate_init(1);
    // Frames are stepped around the two scheduled points.
    for (uint64_t frame = 2590; frame <= 2760; frame++) {
        savestate_smoke_on_frame(&cpu, frame);
        if (savestate_has_pending()) {
            // A save is queued at frame 2600 and a load at frame 2750.
            EXPECT_TRUE(frame == 2600 || frame == 2750) << frame;
            uint16_t target = entry(3), from = 0x0200;
            savestate_process_pending(&cpu, &target, &from);
        }
        if (frame == 2700) {
            // Memory changes between the save and the load, so the load has something to undo. The
            // key-table byte changed here is skipped by the RAM CRC, so crc_match can still hold.
            ram[0x70000] ^= 0xFF;  // the game moves on
            ram[INPUT_KEY_TABLE_LINEAR + 3] = 0x80;
        }
    }
    EXPECT_EQ(savestate_verify_ok(), 1);
    testing::internal::CaptureStdout();
    savestate_print_verify_report();
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "SAVESTATE_VERIFY saved=1 diverged=1 loaded=1 crc_match=1 regs_match=1\n");
    savestate_cleanup_smoke();
    EXPECT_FALSE(file_exists("saves/smoke_test.jks"));
    // Without verification nothing is queued.
    savestate_init(0);
    savestate_smoke_on_frame(&cpu, 2600);
    EXPECT_EQ(savestate_has_pending(), 0);
    EXPECT_EQ(savestate_verify_ok(), 0);
}

TEST_F(savestate_fixture, smoke_run_without_divergence_fails)
{
    savestate_init(1);
    uint16_t t = 1, f = 2;
    // Nothing changes between the save and the load, so no divergence is recorded and verification
    // fails.
    savestate_smoke_on_frame(&cpu, 2600);
    savestate_process_pending(&cpu, &t, &f);
    savestate_smoke_on_frame(&cpu, 2750);
    savestate_process_pending(&cpu, &t, &f);
    EXPECT_EQ(savestate_verify_ok(), 0);
}

TEST_F(savestate_fixture, selftest_passes)
{
    // 0 means the self-test passed, and it leaves no smoke file behind.
    EXPECT_EQ(savestate_selftest(), 0);
    EXPECT_FALSE(file_exists("saves/smoke_test.jks"));
}

}  // namespace
