// Rewind: the difference code, the snapshot ring (wrap-around, the thirty
// seconds and the 64 MB caps, damage), and the rewind itself on a headless
// machine with a fake clock.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <SDL.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "core/crc32.h"
#include "audio/audio.h"
#include "dos/dos_bios.h"
#include "scene/scene.h"
#include "settings/input.h"
#include "session/rewind.h"
#include "session/session.h"
#include "session/rewind_ring.h"
#include "session/savestate.h"
#include "tests/common/virtual_pad.h"
#include "tests/session/state_modules.h"
#include "video/osd.h"
#include "video/vga.h"
#include "video/video.h"

namespace {

struct rng {
    uint32_t x;
    uint32_t next()
    {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        return x;
    }
    uint32_t below(uint32_t n) { return n ? next() % n : 0; }
};

std::vector<uint8_t> random_bytes(size_t n, uint32_t seed)
{
    rng r{seed * 2654435761u + 1};
    std::vector<uint8_t> v(n);
    for (auto& b : v) b = (uint8_t)r.next();
    return v;
}

std::vector<uint8_t> encode(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b)
{
    std::vector<uint8_t> code(rewind_code_bound(a.size()));
    code.resize(rewind_diff_encode(a.data(), b.data(), a.size(), code.data()));
    return code;
}

// ---- the difference code ------------------------------------------------------------

// Each case: a length and how the second image differs from the first.
struct diff_case {
    const char* name;
    size_t n;
    void (*change)(std::vector<uint8_t>& b, uint32_t seed);
};

void none(std::vector<uint8_t>&, uint32_t) {}
void all_bytes(std::vector<uint8_t>& b, uint32_t) { for (auto& x : b) x ^= 0xA5; }
void first_byte(std::vector<uint8_t>& b, uint32_t) { b[0] ^= 1; }
void last_byte(std::vector<uint8_t>& b, uint32_t) { b.back() ^= 0x80; }
void middle_unaligned(std::vector<uint8_t>& b, uint32_t) { b[b.size() / 2 + 3] ^= 0x10; }
void sparse(std::vector<uint8_t>& b, uint32_t seed)
{
    rng r{seed + 7};
    for (size_t i = 0; i < b.size() / 100 + 1; i++) b[r.below((uint32_t)b.size())] ^= (uint8_t)(r.next() | 1);
}
void dense(std::vector<uint8_t>& b, uint32_t seed)
{
    rng r{seed + 11};
    for (auto& x : b) {
        if (r.next() & 1) x ^= (uint8_t)(r.next() | 1);
    }
}
void bursts(std::vector<uint8_t>& b, uint32_t seed)
{
    rng r{seed + 13};
    for (int k = 0; k < 12; k++) {
        const size_t at = r.below((uint32_t)b.size());
        const size_t len = 1 + r.below(70);
        for (size_t i = at; i < at + len && i < b.size(); i++) b[i] ^= (uint8_t)(r.next() | 1);
    }
}
// A change every 17 bytes: the most runs the encoder writes.
void every_17(std::vector<uint8_t>& b, uint32_t)
{
    for (size_t i = 0; i < b.size(); i += 17) b[i] ^= 0xFF;
}
// Changed bytes changed back to equal values inside a literal (XOR 0 bytes).
void gaps_of_every_width(std::vector<uint8_t>& b, uint32_t)
{
    size_t i = 1;
    for (size_t gap = 1; i < b.size(); gap = gap % 40 + 1) {
        b[i] ^= 0x3C;
        i += gap + 1;
    }
}

// The n-th offset the linked game has a translation for.
static uint16_t translated_entry(int n)
{
    const zx_translation* t = zx_program_translation;
    for (uint32_t off = 0; off < 0x10000; off++)
        if (((t->entry_bits[off >> 6] >> (off & 63)) & 1u) && n-- == 0) return (uint16_t)off;
    return 0;
}

TEST(rewind_diff, round_trips_in_both_directions)
{
    const diff_case cases[] = {
        {"empty", 0, none},           {"identical", 4099, none},        {"one byte, all", 1, all_bytes},
        {"7 all", 7, all_bytes},      {"8 all", 8, all_bytes},          {"9 all", 9, all_bytes},
        {"17 all", 17, all_bytes},    {"4099 all", 4099, all_bytes},    {"first", 33, first_byte},
        {"last", 33, last_byte},      {"last of 8", 8, last_byte},      {"middle", 100, middle_unaligned},
        {"sparse", 65536 + 5, sparse}, {"dense", 10007, dense},          {"bursts", 9000, bursts},
        {"every 17", 5000, every_17}, {"gaps 1..40", 3001, gaps_of_every_width},
    };
    for (const diff_case& c : cases) {
        for (uint32_t seed = 1; seed <= 3; seed++) {
            const std::vector<uint8_t> a = random_bytes(c.n, seed);
            std::vector<uint8_t> b = a;
            if (c.n) c.change(b, seed);
            const std::vector<uint8_t> code = encode(a, b);
            ASSERT_LE(code.size(), rewind_code_bound(c.n)) << c.name;
            std::vector<uint8_t> x = a;
            ASSERT_EQ(rewind_diff_apply(x.data(), x.size(), code.data(), code.size()), 1) << c.name;
            EXPECT_EQ(x, b) << c.name;
            ASSERT_EQ(rewind_diff_apply(x.data(), x.size(), code.data(), code.size()), 1) << c.name;
            EXPECT_EQ(x, a) << c.name << ": applied twice gives the first image back";
        }
    }
}

TEST(rewind_diff, every_short_length_and_position)
{
    // All lengths up to 48, one or two changed bytes at every position pair.
    for (size_t n = 1; n <= 48; n++) {
        const std::vector<uint8_t> a = random_bytes(n, (uint32_t)n);
        for (size_t i = 0; i < n; i++) {
            for (size_t j = i; j < n; j++) {
                std::vector<uint8_t> b = a;
                b[i] ^= 0x5A;
                b[j] ^= 0x01;  // j == i: one byte, changed twice
                const std::vector<uint8_t> code = encode(a, b);
                std::vector<uint8_t> x = a;
                ASSERT_EQ(rewind_diff_apply(x.data(), n, code.data(), code.size()), 1) << n << " " << i << " " << j;
                ASSERT_EQ(x, b) << n << " " << i << " " << j;
            }
        }
    }
}

TEST(rewind_diff, code_sizes)
{
    // Identical images need no code; a single change near the start costs
    // its two lengths and the byte; a change everywhere costs the bytes and
    // two lengths.
    const std::vector<uint8_t> a = random_bytes(1000, 5);
    std::vector<uint8_t> b = a;
    EXPECT_EQ(encode(a, b).size(), 0u);
    b[100] ^= 1;
    EXPECT_EQ(encode(a, b), (std::vector<uint8_t>{100, 1, 1}));
    b = a;
    b[300] ^= 2;  // 300 = 0xAC 0x02 as LEB128
    EXPECT_EQ(encode(a, b), (std::vector<uint8_t>{0xAC, 0x02, 1, 2}));
    for (auto& x : b) x ^= 0xFF;
    EXPECT_EQ(encode(a, b).size(), 1000u + 1 + 2);
    // Two changes 10 bytes apart stay one literal run; 40 apart, two runs.
    b = a;
    b[10] ^= 1;
    b[20] ^= 1;
    EXPECT_EQ(encode(a, b).size(), 2u + 11);
    b = a;
    b[10] ^= 1;
    b[50] ^= 1;
    EXPECT_EQ(encode(a, b), (std::vector<uint8_t>{10, 1, 1, 39, 1, 1}));
}

TEST(rewind_diff, malformed_code_is_refused)
{
    struct bad {
        const char* name;
        std::vector<uint8_t> code;
    } cases[] = {
        {"varint without its end", {0x80}},
        {"count missing", {5}},
        {"zero count", {5, 0}},
        {"skip past the end", {0xE8, 0x07, 1, 1}},  // skip 1000 of 64
        {"literal past the end", {60, 10, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
        {"literal longer than the code", {0, 4, 1, 2}},
        {"varint of six bytes", {0x80, 0x80, 0x80, 0x80, 0x80, 0x01, 1, 1}},
    };
    for (const bad& c : cases) {
        std::vector<uint8_t> x(64, 0);
        EXPECT_EQ(rewind_diff_apply(x.data(), x.size(), c.code.data(), c.code.size()), 0) << c.name;
    }
    std::vector<uint8_t> x(64, 0);
    const std::vector<uint8_t> good = {60, 4, 1, 2, 3, 4};  // the last four bytes exactly
    EXPECT_EQ(rewind_diff_apply(x.data(), x.size(), good.data(), good.size()), 1);
    EXPECT_EQ(x[63], 4);
}

// ---- the ring with small images ------------------------------------------------------------

// Random pushes of images of changing length and random steps back, against
// a copy of every image.
TEST(rewind_ring, wraps_around_and_steps_back_exactly)
{
    const size_t capacity = 4096;
    const int max_entries = 7;
    rewind_ring r;
    ASSERT_EQ(rewind_ring_init(&r, capacity, max_entries, 1 << 20), 1);
    std::map<uint64_t, std::vector<uint8_t>> images;
    std::vector<uint64_t> held;  // serials from oldest to newest
    rng g{99};
    std::vector<uint8_t> img = random_bytes(3000, 1);
    int steps_checked = 0;
    for (int round = 0; round < 1500; round++) {
        if (g.below(4) == 0 && !held.empty()) {
            const int ok = rewind_ring_step_back(&r);
            ASSERT_EQ(ok, held.size() > 1 ? 1 : 0) << round;
            if (ok) {
                held.pop_back();
                steps_checked++;
            }
        } else {
            // Length changes now and then, as the EMS page count does.
            if (g.below(10) == 0) img.resize(1000 + g.below((uint32_t)capacity - 1000), 0x77);
            for (int k = 0, n = (int)g.below(40); k < n; k++) img[g.below((uint32_t)img.size())] = (uint8_t)g.next();
            const uint64_t serial = rewind_ring_push(&r, img.data(), img.size(), rewind_mark{(uint64_t)round, 0});
            ASSERT_NE(serial, 0u);
            images[serial] = img;
            held.push_back(serial);
            if ((int)held.size() > max_entries + 1) held.erase(held.begin());
        }
        ASSERT_EQ(rewind_ring_images(&r), (int)held.size()) << round;
        if (held.empty()) continue;
        size_t size = 0;
        uint64_t serial = 0;
        const uint8_t* p = rewind_ring_newest(&r, &size, &serial, nullptr);
        ASSERT_EQ(serial, held.back()) << round;
        const std::vector<uint8_t>& want = images[serial];
        ASSERT_EQ(size, want.size()) << round;
        ASSERT_EQ(memcmp(p, want.data(), size), 0) << round;
        // Past the image's end the buffer reads as zero padding.
        for (size_t i = size; i < capacity; i += 97) ASSERT_EQ(p[i], 0) << round << " at " << i;
        img = want;  // the next image grows from the one shown, as after a rewind
    }
    EXPECT_GT(steps_checked, 200);
    rewind_ring_free(&r);
}

TEST(rewind_ring, keeps_notes_and_drops_a_damaged_history)
{
    rewind_ring r;
    ASSERT_EQ(rewind_ring_init(&r, 256, 4, 1 << 20), 1);
    std::vector<uint8_t> img(200, 1);
    for (int i = 0; i < 3; i++) {
        img[i * 10] = (uint8_t)(i + 5);
        rewind_ring_push(&r, img.data(), img.size(), rewind_mark{(uint64_t)(100 + i), (uint32_t)(7 * i)});
    }
    rewind_mark m = {};
    rewind_ring_newest(&r, nullptr, nullptr, &m);
    EXPECT_EQ(m.stamp, 102u);
    EXPECT_EQ(rewind_ring_oldest_mark(&r).stamp, 100u);
    ASSERT_EQ(rewind_ring_step_back(&r), 1);
    rewind_ring_newest(&r, nullptr, nullptr, &m);
    EXPECT_EQ(m.stamp, 101u);
    EXPECT_EQ(m.check, 7u);
    // A difference whose run reaches past its span cannot be applied: the
    // ring gives up its history rather than show a wrong machine.
    rewind_entry& e = r.entries[(r.head + r.count - 1) % r.max_entries];
    ASSERT_GE(e.code_size, 2u);
    e.code[0] = 0x7F;  // skip 127 ...
    e.code[1] = 0x7F;  // ... then 127 literal bytes, past 200
    EXPECT_EQ(rewind_ring_step_back(&r), 0);
    EXPECT_EQ(rewind_ring_images(&r), 0);
    EXPECT_EQ(rewind_ring_newest(&r, nullptr, nullptr, nullptr), nullptr);
    // It takes images again afterwards.
    EXPECT_NE(rewind_ring_push(&r, img.data(), img.size(), rewind_mark{1, 1}), 0u);
    EXPECT_EQ(rewind_ring_images(&r), 1);
    rewind_ring_free(&r);
}

// ---- the caps, with images of the real size ------------------------------------------------

// Each image changes a block of `changed` bytes from the one before, so each
// difference costs exactly its two lengths and the block.
struct cap_case {
    const char* name;
    int max_entries;
    size_t max_bytes;
    size_t changed;  // bytes changed per image
    int pushes;
    int want_images;  // computed by hand below where the byte budget binds (-1)
};

size_t leb_len(size_t v)
{
    size_t n = 1;
    while (v >= 0x80) {
        v >>= 7;
        n++;
    }
    return n;
}

TEST(rewind_ring, thirty_seconds_and_64_mb_caps)
{
    const size_t cap = SAVESTATE_MAX_FILE_SIZE;
    const size_t mib = (size_t)1 << 20;
    const cap_case cases[] = {
        {"small changes: 30 s of steps and now", REWIND_MAX_STEPS, REWIND_MAX_BYTES, 4096, 200, REWIND_MAX_STEPS + 1},
        {"fewer pushes than the cap", REWIND_MAX_STEPS, REWIND_MAX_BYTES, 4096, 50, 50},
        {"half a megabyte each: the bytes bind", REWIND_MAX_STEPS, REWIND_MAX_BYTES, mib / 2, 160, -1},
        {"a whole image each: the bytes bind", REWIND_MAX_STEPS, REWIND_MAX_BYTES, SAVESTATE_BASE_FILE_SIZE, 80, -1},
        {"every byte of the largest image", REWIND_MAX_STEPS, REWIND_MAX_BYTES, cap, 40, -1},
        {"a budget for the buffers and one step", REWIND_MAX_STEPS, 0, mib, 6, -1},
        {"no steps at all", 0, REWIND_MAX_BYTES, 4096, 10, 1},
    };
    std::vector<uint8_t> img(cap, 0);
    for (const cap_case& c : cases) {
        rewind_ring r;
        size_t budget = c.max_bytes;
        const size_t fixed = 2 * cap + rewind_code_bound(cap) + (size_t)c.max_entries * sizeof(rewind_entry);
        if (budget == 0) budget = fixed + leb_len(0) + leb_len(c.changed) + c.changed;  // room for exactly one
        ASSERT_EQ(rewind_ring_init(&r, cap, c.max_entries, budget), 1) << c.name;
        ASSERT_EQ(rewind_ring_bytes(&r), fixed) << c.name;
        int want = c.want_images;
        if (want < 0) {
            // Differences that fit beside the buffers, plus the full image.
            const size_t per = leb_len(0) + leb_len(c.changed) + c.changed;
            want = (int)std::min<size_t>((budget - fixed) / per, (size_t)c.max_entries) + 1;
            want = std::min(want, c.pushes);
        }
        memset(img.data(), 0, cap);
        for (int i = 0; i < c.pushes; i++) {
            // Flip the whole changed block, with bytes that are never 0.
            for (size_t k = 0; k < c.changed; k++) img[k] ^= (uint8_t)(0x80 | (i + k));
            ASSERT_NE(rewind_ring_push(&r, img.data(), cap, rewind_mark{(uint64_t)i, 0}), 0u);
            ASSERT_LE(rewind_ring_bytes(&r), budget) << c.name << " push " << i;
            ASSERT_LE(rewind_ring_images(&r), c.max_entries + 1) << c.name;
        }
        EXPECT_EQ(rewind_ring_images(&r), want) << c.name;
        EXPECT_EQ(rewind_ring_oldest_mark(&r).stamp, (uint64_t)(c.pushes - want)) << c.name;
        // Every kept step can be taken, down to the oldest kept image.
        int back = 0;
        while (rewind_ring_step_back(&r)) back++;
        EXPECT_EQ(back, want - 1) << c.name;
        rewind_mark m = {};
        rewind_ring_newest(&r, nullptr, nullptr, &m);
        EXPECT_EQ(m.stamp, (uint64_t)(c.pushes - want)) << c.name;
        rewind_ring_free(&r);
    }
    // Buffers alone over the budget: refused.
    rewind_ring r;
    EXPECT_EQ(rewind_ring_init(&r, cap, REWIND_MAX_STEPS, 4 * mib), 0);
}

// ---- the history of a realistic machine ----------------------------------------------------

// Guest memory laid out like the game's: code, a data segment of variables,
// a 320 x 200 picture in VGA memory, zeros elsewhere.
struct machine_fixture : ::testing::Test {
    guest_cpu cpu = {};
    std::vector<uint8_t> ram = std::vector<uint8_t>(GUEST_RAM_SIZE, 0);
    app_config cfg = {};
    std::string dir;
    rng g{2024};

    void SetUp() override
    {
        dir = std::string("rewind_") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::string cmd = "rm -rf '" + dir + "'";
        ASSERT_EQ(system(cmd.c_str()), 0);
        ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
        ASSERT_EQ(chdir(dir.c_str()), 0);
        cpu.ram = ram.data();
        cpu.cs = 0x0610;
        cpu.ds = 0x0610;
        cpu.ss = 0x160E;
        cpu.esp = 0x400;
        cpu.running = 1;
        state_modules_start(&cfg);
        // Code away from the game's variables (the scheduler reads some of
        // them: the timer-enable byte stays 0, so no timer handler runs).
        const std::vector<uint8_t> code = random_bytes(0x8000, 3);
        memcpy(&ram[0x20000], code.data(), code.size());
        for (int y = 0; y < 200; y++)
            for (int x = 0; x < 320; x++) ram[0xA0000 + y * 320 + x] = (uint8_t)((x / 16 + y / 8) & 0x0F);
    }
    void TearDown() override
    {
        state_modules_stop();
        ASSERT_EQ(chdir(".."), 0);
    }

    // One quarter second of play: variables change, the picture scrolls by
    // a column, a few sprites are drawn, registers move.
    void play_a_little()
    {
        for (int k = 0; k < 30; k++) ram[0xA100 + g.below(0x2000)] = (uint8_t)g.next();
        for (int y = 0; y < 200; y++) {
            uint8_t* row = &ram[0xA0000 + y * 320];
            const uint8_t first = row[0];
            memmove(row, row + 1, 319);
            row[319] = first;
        }
        for (int s = 0; s < 4; s++) {
            const uint32_t at = 0xA0000 + g.below(180) * 320 + g.below(300);
            for (int y = 0; y < 16; y++) memset(&ram[at + y * 320], (int)(g.next() & 0xFF), 16);
        }
        cpu.eax = g.next();
        cpu.esi = g.next();
        cpu.zf = g.next() & 1;
    }
};

TEST_F(machine_fixture, steps_back_through_the_images_of_a_run)
{
    rewind_ring r;
    ASSERT_EQ(rewind_ring_init(&r, SAVESTATE_MAX_FILE_SIZE, REWIND_MAX_STEPS, REWIND_MAX_BYTES), 1);
    // What each image was when taken: its length and CRC, and the memory CRC.
    struct taken {
        size_t size;
        uint32_t crc;
        uint32_t ram_crc;
    };
    std::map<uint64_t, taken> log;
    auto snapshot = [&](uint16_t ip) {
        const size_t size = savestate_write_image(&cpu, ip, (uint16_t)(ip - 1), rewind_ring_spare(&r));
        ASSERT_GT(size, 0u);
        const uint32_t crc = crc32_update(0, rewind_ring_spare(&r), size);
        const uint32_t ram_crc = compute_guest_ram_crc_without_keys(cpu.ram);
        const uint64_t serial = rewind_ring_commit(&r, size, rewind_mark{ip, ram_crc});
        log[serial] = taken{size, crc, ram_crc};
    };
    auto check_newest = [&](const char* when) {
        size_t size = 0;
        uint64_t serial = 0;
        rewind_mark m = {};
        const uint8_t* p = rewind_ring_newest(&r, &size, &serial, &m);
        ASSERT_NE(p, nullptr) << when;
        ASSERT_TRUE(log.count(serial)) << when;
        EXPECT_EQ(size, log[serial].size) << when;
        EXPECT_EQ(crc32_update(0, p, size), log[serial].crc) << when << " serial " << serial;
        // The image checks out as a save-state image of its own (its header
        // CRC was written when it was taken).
        savestate_header h;
        EXPECT_EQ(savestate_check_image(p, size, &h), SAVESTATE_IMAGE_OK) << when;
        EXPECT_EQ(m.check, log[serial].ram_crc) << when;
    };

    // 40 seconds of play, with EMS pages taken in the middle (the image
    // grows and the later blocks move).
    for (int i = 0; i < 160; i++) {
        if (i == 70) {
            cpu.eax = 0x4300;
            cpu.ebx = 5;
            dos_int(&cpu, 0x67);
            ASSERT_EQ(cpu.eax & 0xFF00, 0u);
        }
        play_a_little();
        snapshot((uint16_t)(0x100 + i));
    }
    EXPECT_EQ(rewind_ring_images(&r), REWIND_MAX_STEPS + 1);
    EXPECT_LE(rewind_ring_bytes(&r), REWIND_MAX_BYTES);
    // Back 50 steps, on from there for 20, then back through everything kept.
    for (int i = 0; i < 50; i++) {
        ASSERT_EQ(rewind_ring_step_back(&r), 1);
        check_newest("first way back");
    }
    // The machine goes on from the image shown.
    size_t size = 0;
    const uint8_t* p = rewind_ring_newest(&r, &size, nullptr, nullptr);
    savestate_header h;
    ASSERT_EQ(savestate_check_image(p, size, &h), SAVESTATE_IMAGE_OK);
    uint16_t ip = 0, from = 0;
    savestate_apply_image(&cpu, p, &h, &ip, &from);
    EXPECT_EQ(compute_guest_ram_crc_without_keys(cpu.ram), log[r.cur_serial].ram_crc);
    for (int i = 0; i < 20; i++) {
        play_a_little();
        snapshot((uint16_t)(0x400 + i));
    }
    int back = 0;
    while (rewind_ring_step_back(&r)) {
        back++;
        check_newest("second way back");
    }
    EXPECT_EQ(back, REWIND_MAX_STEPS - 50 + 20);
    rewind_ring_free(&r);
}

TEST_F(machine_fixture, image_has_the_blocks_of_a_save_file)
{
    // The in-memory image is byte for byte the slot file, the time of saving
    // aside.
    cpu.eax = 0x4300;
    cpu.ebx = 3;
    dos_int(&cpu, 0x67);
    play_a_little();
    std::vector<uint8_t> image(SAVESTATE_MAX_FILE_SIZE);
    const size_t size = savestate_write_image(&cpu, 0x1234, 0x1230, image.data());
    ASSERT_EQ(size, savestate_file_size(3));
    ASSERT_EQ(savestate_save_now(&cpu, 0x1234, 0x1230, 1, 1), 1);
    FILE* f = fopen("saves/slot_1.jks", "rb");
    ASSERT_NE(f, nullptr);
    std::vector<uint8_t> file(size + 10);
    file.resize(fread(file.data(), 1, file.size(), f));
    fclose(f);
    ASSERT_EQ(file.size(), size);
    memset(&image[16], 0, 8);  // saved_time
    memset(&file[16], 0, 8);
    memset(&image[SAVESTATE_HEADER_CHECK_OFFSET], 0, 4);  // the header's check word covers the time
    memset(&file[SAVESTATE_HEADER_CHECK_OFFSET], 0, 4);
    image.resize(size);
    EXPECT_EQ(image, file);
    // A changed byte is caught by the check, and nothing is applied.
    image[SAVESTATE_RAM_OFFSET + 0x6200] ^= 1;
    EXPECT_EQ(savestate_check_image(image.data(), size, nullptr), SAVESTATE_IMAGE_CORRUPTED);
    EXPECT_EQ(savestate_check_image(image.data(), size - 1, nullptr), SAVESTATE_IMAGE_TRUNCATED);
}

// ---- the rewind on a headless machine ------------------------------------------------------

struct fake_clock {
    double now_ns;
    int presents;
    int release_after_steps;     // let go of the control once this many steps were shown
    int release_after_presents;  // or this many pictures
    int press_key_during;        // push a game key press while rewinding
    SDL_Joystick* pad;           // a virtual controller whose rewind button is let go too
};
fake_clock g_clock;

// Every read of the clock is 2 ms later: a step is shown for some 25 frames.
double clock_now(void)
{
    g_clock.now_ns += 2e6;
    return g_clock.now_ns;
}
void clock_sleep(uint32_t ms) { g_clock.now_ns += ms * 1e6; }
int never(void) { return 0; }
int no_overlay(guest_cpu*) { return 0; }
int hz60(void) { return 60; }
void on_present(guest_cpu*)
{
    g_clock.presents++;
    if (g_clock.press_key_during) {
        SDL_Event ev;
        memset(&ev, 0, sizeof ev);
        ev.type = SDL_KEYDOWN;
        ev.key.state = SDL_PRESSED;
        ev.key.keysym.scancode = SDL_SCANCODE_RIGHT;
        ev.key.keysym.sym = SDLK_RIGHT;
        SDL_PushEvent(&ev);
    }
    if ((int)rewind_get_stats().steps >= g_clock.release_after_steps ||
        g_clock.presents >= g_clock.release_after_presents) {
        input_set_rewind_state(0, 0);
        if (g_clock.pad) {
            SDL_JoystickSetVirtualButton(g_clock.pad, SDL_CONTROLLER_BUTTON_LEFTSHOULDER, 0);
            SDL_GameControllerUpdate();
        }
    }
}

struct rewind_fixture : machine_fixture {
    uint16_t target = 0x100, from = 0x100;
    std::map<uint64_t, uint32_t> crc_at_tick;  // memory CRC when each snapshot was taken
    std::map<uint64_t, uint16_t> ip_at_tick;
    uint64_t tick = 0;

    void SetUp() override
    {
        machine_fixture::SetUp();
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_EVENTS), 0);
        memset(&g_clock, 0, sizeof g_clock);
        g_clock.release_after_steps = g_clock.release_after_presents = 1 << 30;
        video_init(&cfg, 1, nullptr);  // no window
        tick = video_get_frame_count();  // counts on across runs
        video_hooks h = {clock_now, clock_sleep, never, no_overlay, hz60, on_present};
        video_set_hooks(&h);
        osd_init();
        rewind_debug_note_ram_crc(1);
        ASSERT_EQ(rewind_init(&cfg, 1), 1);
    }
    void TearDown() override
    {
        rewind_shutdown();
        rewind_debug_note_ram_crc(0);
        video_set_hooks(nullptr);
        video_shutdown();
        SDL_QuitSubSystem(SDL_INIT_EVENTS);
        machine_fixture::TearDown();
    }

    // One refresh tick as the scheduler runs it, then the execution loop's
    // turn between two blocks.  Returns whether anything was carried out.
    int one_tick()
    {
        tick++;
        run_one_sim_tick(&cpu);
        EXPECT_EQ(video_get_frame_count(), tick);
        if (!session_has_pending()) return 0;
        const uint64_t before = rewind_get_stats().snapshots;
        session_run_pending(&cpu, &target, &from);
        if (rewind_get_stats().snapshots != before) {
            crc_at_tick[video_get_frame_count()] = compute_guest_ram_crc_without_keys(cpu.ram);
            ip_at_tick[video_get_frame_count()] = target;
        }
        return 1;
    }
    // A quarter second and a bit of play, one change per tick.
    void play_ticks(int n)
    {
        for (int i = 0; i < n; i++) {
            ram[0xA200] = (uint8_t)tick;
            ram[0xA201] = (uint8_t)(tick >> 8);
            if (i % 6 == 0) play_a_little();
            target = translated_entry((int)(tick % 64));  // a place a restored state may resume at
            from = (uint16_t)(target - 3);
            one_tick();
        }
    }
};

TEST_F(rewind_fixture, snapshots_every_quarter_second)
{
    play_ticks(35 * 4);  // two seconds
    const rewind_stats s = rewind_get_stats();
    EXPECT_EQ(s.snapshots, 8u);
    EXPECT_EQ(rewind_images(), 8);
    EXPECT_GT(rewind_bytes(), 0u);
    EXPECT_LE(rewind_bytes(), REWIND_MAX_BYTES);
    // 17 or 18 refresh ticks apart: a quarter second on average.
    uint64_t prev = 0;
    for (const auto& [t, crc] : crc_at_tick) {
        if (prev) {
            EXPECT_TRUE(t - prev == 17 || t - prev == 18) << t;
        }
        prev = t;
    }
}

TEST_F(rewind_fixture, holding_the_control_restores_earlier_states_exactly)
{
    play_ticks(35 * 3);  // six snapshots
    ASSERT_EQ(rewind_images(), 6);
    const uint32_t crc_now = compute_guest_ram_crc_without_keys(cpu.ram);
    const uint64_t start_tick = tick + 1;
    // A game key held when the rewind starts, and a key pressed during it.
    input_inject_scancode(&cpu, 0x4D, 1);
    g_clock.press_key_during = 1;
    g_clock.release_after_steps = 4;
    input_set_rewind_state(1, 0);
    one_tick();
    const rewind_stats s = rewind_get_stats();
    EXPECT_EQ(s.rewinds, 1u);
    EXPECT_EQ(s.steps, 4u);
    EXPECT_GE(g_clock.presents, 4);  // every step's picture was shown
    // Four steps: the newest snapshot, then three a quarter second apart.
    auto it = crc_at_tick.end();
    std::advance(it, -4);
    const uint64_t restored_tick = it->first;
    EXPECT_EQ(rewind_debug_restored_tick(), restored_tick);
    EXPECT_EQ(compute_guest_ram_crc_without_keys(cpu.ram), it->second);
    EXPECT_EQ(rewind_debug_restored_crc(), it->second);
    EXPECT_NE(it->second, crc_now);
    EXPECT_EQ(target, ip_at_tick[restored_tick]);
    EXPECT_EQ(from, (uint16_t)(target - 3));
    EXPECT_EQ(ram[0xA200] | ram[0xA201] << 8, (int)((restored_tick - 1) & 0xFFFF))
        << "the tick count the play wrote before that snapshot";
    // No key reached the game: the table is clear, the control let go.
    for (uint32_t k = 0; k < INPUT_KEY_TABLE_SIZE; k++) ASSERT_EQ(ram[INPUT_KEY_TABLE_LINEAR + k], 0) << k;
    EXPECT_EQ(input_rewind_held(), 0);
    // The newer history is gone; the restored state is now the newest.
    EXPECT_EQ(rewind_images(), 3);
    EXPECT_EQ(rewind_newest_tick(), restored_tick);
    const unsigned back = (unsigned)((start_tick - restored_tick) * 100 / 70);
    char toast[64];
    snprintf(toast, sizeof toast, "<< Rewind -%u.%02u s", back / 100, back % 100);
    EXPECT_STREQ(osd_get_toast(), toast);
    // Play goes on and snapshots follow from there.
    g_clock.press_key_during = 0;
    play_ticks(18);
    EXPECT_EQ(rewind_images(), 4);
}

TEST_F(rewind_fixture, the_oldest_state_is_as_far_as_it_goes)
{
    // Held on a controller this time: an SDL virtual one.
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
    const int device = virtual_pad_attach("rewind pad", nullptr);
    ASSERT_GE(device, 0) << SDL_GetError();
    g_clock.pad = SDL_JoystickOpen(device);
    ASSERT_NE(g_clock.pad, nullptr);
    input_init(&cfg, 0);
    ASSERT_NE(input_get_controller(), nullptr);

    play_ticks(35);  // two snapshots
    g_clock.release_after_presents = 150;
    SDL_JoystickSetVirtualButton(g_clock.pad, SDL_CONTROLLER_BUTTON_LEFTSHOULDER, 1);
    SDL_GameControllerUpdate();
    one_tick();
    input_shutdown();
    SDL_JoystickClose(g_clock.pad);
    g_clock.pad = nullptr;
    SDL_JoystickDetachVirtual(device);
    SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
    // Two images: two steps, then it stays at the oldest until let go.
    EXPECT_EQ(rewind_get_stats().steps, 2u);
    EXPECT_EQ(compute_guest_ram_crc_without_keys(cpu.ram), crc_at_tick.begin()->second);
    EXPECT_NE(strstr(osd_get_toast(), "(oldest)"), nullptr) << osd_get_toast();
    EXPECT_EQ(rewind_images(), 1);
    EXPECT_GE(g_clock.presents, 150);  // it stayed there until let go
}

TEST_F(rewind_fixture, refused_off_and_empty)
{
    // Nothing kept yet.
    input_set_rewind_state(1, 0);
    EXPECT_EQ(one_tick(), 0);
    EXPECT_STREQ(osd_get_toast(), "Nothing to Rewind");
    input_set_rewind_state(0, 0);
    one_tick();
    // Refused while a recording runs: a toast, no snapshots, no rewind.
    rewind_set_refusal("Rewind is off while recording");
    play_ticks(70);
    EXPECT_EQ(rewind_get_stats().snapshots, 0u);
    input_set_rewind_state(1, 0);
    EXPECT_EQ(one_tick(), 0);
    EXPECT_STREQ(osd_get_toast(), "Rewind is off while recording");
    EXPECT_EQ(rewind_get_stats().refused, 1u);
    input_set_rewind_state(0, 0);
    rewind_set_refusal(nullptr);
    // Turned off: the history goes and the key reaches the game like any other.
    play_ticks(70);
    EXPECT_EQ(rewind_images(), 4);
    cfg.rewind = 0;
    one_tick();
    EXPECT_EQ(rewind_images(), 0);
    SDL_Event ev;
    memset(&ev, 0, sizeof ev);
    ev.type = SDL_KEYDOWN;
    ev.key.keysym.scancode = SDL_SCANCODE_BACKSPACE;
    ev.key.keysym.sym = SDLK_BACKSPACE;
    input_handle_sdl_event(&cpu, &ev);
    EXPECT_EQ(input_rewind_held(), 0);
    EXPECT_EQ(ram[INPUT_KEY_TABLE_LINEAR + 0x0E], 0x80);
    EXPECT_EQ(one_tick(), 0);
    // On again: the key belongs to the rewind.
    cfg.rewind = 1;
    ev.type = SDL_KEYUP;
    input_handle_sdl_event(&cpu, &ev);
    EXPECT_EQ(ram[INPUT_KEY_TABLE_LINEAR + 0x0E], 0x80) << "taken by the rewind: the game keeps its last state";
    EXPECT_EQ(input_rewind_held(), 0);
    ev.type = SDL_KEYDOWN;
    input_handle_sdl_event(&cpu, &ev);
    EXPECT_EQ(input_rewind_held(), 1);
}

}  // namespace
