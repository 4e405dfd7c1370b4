// INT 21h memory, console, clock and exit; INT 10h; INT 67h (EMS); the DOS
// state block.
#include <ctime>

#include "tests/dos/dos_fixture.h"

namespace {

TEST_F(DosTest, MemoryArenaIsABumpPointerUpTo9FFF)
{
    struct { uint16_t want; uint16_t ax; uint16_t bx; uint8_t cf; } steps[] = {
        {0x0100, 0x1640, 0x0100, 0},
        {0x0000, 0x1740, 0x0000, 0},   // zero paragraphs: the current top
        {0x9000, 8, 0x9FFF - 0x1740, 1},  // larger than what remains
        {0x9FFF - 0x1740, 0x1740, 0x9FFF - 0x1740, 0},  // exactly what remains
        {0x0001, 8, 0x0000, 1},
        {0xFFFF, 8, 0x0000, 1},
    };
    for (size_t i = 0; i < std::size(steps); i++) {
        SCOPED_TRACE(i);
        cpu.cf = 0xCC;
        int21(0x4800, steps[i].want);
        EXPECT_EQ(ax(), steps[i].ax);
        EXPECT_EQ(bx(), steps[i].bx);
        EXPECT_EQ(cpu.cf, steps[i].cf);
    }
    // Free and resize only succeed.
    for (uint16_t fn : {0x4900, 0x4A00}) {
        cpu.cf = 1;
        int21(fn, 0x10);
        EXPECT_EQ(cpu.cf, 0);
    }
    int21(0x4800, 1);
    EXPECT_EQ(cpu.cf, 1);  // nothing was given back
}

TEST_F(DosTest, ExitStopsTheRunWithAL)
{
    int21(0x4C2A);
    EXPECT_EQ(cpu.running, 0);
    EXPECT_EQ(cpu.exit_code, 0x2Au);
}

TEST_F(DosTest, ConsoleOutput)
{
    // AH=09h: up to "$", offset wrapping inside the segment.
    const char msg[] = "wrap$";
    for (int i = 0; i < 5; i++) guest_wr8(&cpu, BUF_SEG, (0xFFFE + i) & 0xFFFF, (uint8_t)msg[i]);
    guest_wr8(&cpu, BUF_SEG + 0x1000, 0, 'X');  // what a wrap into the next 64 KiB would read
    cpu.ds = BUF_SEG;
    set_reg16(&cpu.edx, 0xFFFE);
    cpu.cf = 1;
    ::testing::internal::CaptureStdout();
    int21(0x0900);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "wrap");
    EXPECT_EQ(cpu.cf, 1);  // unchanged

    // At most 4096 bytes when no "$" comes.
    for (int i = 0; i < 5000; i++) guest_wr8(&cpu, BUF_SEG, i, 'a');
    set_reg16(&cpu.edx, 0);
    ::testing::internal::CaptureStdout();
    int21(0x0900);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), std::string(4096, 'a'));

    // AH=06h: output, and the input request that never has a key.
    ::testing::internal::CaptureStdout();
    set_reg16(&cpu.edx, 'K');
    int21(0x0600);
    set_reg16(&cpu.edx, 0x00FF);
    cpu.zf = 0;
    int21(0x0633);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "K");
    EXPECT_EQ(reg8lo(cpu.eax), 0);
    EXPECT_EQ(cpu.zf, 1);

    // AH=40h to handles 1 and 2: both on stdout, AX = CX.
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(write(1, "out,"), 4);
    EXPECT_EQ(cpu.cf, 0);
    EXPECT_EQ(write(2, "err"), 3);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "out,err");
}

TEST_F(DosTest, GetTimeIsHostLocalTime)
{
    const time_t before = time(nullptr);
    int21(0x2C00);
    struct tm t;
    localtime_r(&before, &t);
    const int got = reg8hi(cpu.ecx) * 3600 + reg8lo(cpu.ecx) * 60 + reg8hi(cpu.edx);
    const int want = t.tm_hour * 3600 + t.tm_min * 60 + t.tm_sec;
    EXPECT_LE((got - want + 86400) % 86400, 2);
    EXPECT_EQ(reg8lo(cpu.edx), 0);
}

TEST_F(DosTest, UnknownServicesAreReportedAndOtherwiseIgnored)
{
    set_reg16(&cpu.ecx, 0x1234);
    cpu.cf = 0;
    ::testing::internal::CaptureStderr();
    int21(0x5F05);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "DOS INT 21h unhandled AH=0x5F AL=0x05\n");
    EXPECT_EQ(cpu.cf, 1);
    EXPECT_EQ(ax(), 0x5F05);
    EXPECT_EQ(reg16(cpu.ecx), 0);  // int21() helper set CX=0; nothing else touched it

    const guest_cpu before = cpu;
    ::testing::internal::CaptureStderr();
    dos_int(&cpu, 0x16);
    dos_int(&cpu, 0x88);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Unhandled INT 0x16\nUnhandled INT 0x88\n");
    EXPECT_EQ(std::memcmp(&before, &cpu, sizeof cpu), 0);

    // Unknown INT 10h functions are silent.
    ::testing::internal::CaptureStderr();
    set_reg16(&cpu.eax, 0x0E41);
    dos_int(&cpu, 0x10);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(ax(), 0x0E41);
}

// What the start-up code of compilers' libraries asks, answered as DOS 5 does.
TEST_F(DosTest, StartUpQueriesOfCompilerLibraries)
{
    struct { uint16_t ax, bx; uint16_t want_ax, want_bx, want_dx; uint8_t cf; const char* what; } cases[] = {
        {0x3000, 0x1234, 0x0005, 0xFF00, 0xEEEE, 0, "version 5.0"},
        {0x3001, 0x1234, 0x0005, 0xFF00, 0xEEEE, 0, "version, AL=1"},
        {0x4400, 0, 0x80D3, 0, 0x80D3, 0, "device information: standard input is the console"},
        {0x4400, 1, 0x80D3, 1, 0x80D3, 0, "standard output"},
        {0x4400, 2, 0x80D3, 2, 0x80D3, 0, "standard error"},
        {0x4400, 3, 0x80C0, 3, 0x80C0, 0, "AUX"},
        {0x4400, 4, 0xA8C0, 4, 0xA8C0, 0, "PRN"},
        {0x4400, 9, 6, 9, 0xEEEE, 1, "a handle not open"},
        {0x4400, DOS_EMS_HANDLE, 0x4400, DOS_EMS_HANDLE, 0xEEEE, 0, "the EMS driver: as before"},
        {0x4407, DOS_EMS_HANDLE, 0x44FF, DOS_EMS_HANDLE, 0xEEEE, 0, "the EMS driver is ready"},
        {0x71A0, 0x1234, 0x7100, 0x1234, 0xEEEE, 1, "long names: not supported"},
        {0x716C, 0x1234, 0x7100, 0x1234, 0xEEEE, 1, "long-name open: not supported"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        set_reg16(&cpu.edx, 0xEEEE);
        cpu.cf = 0xCC;
        ::testing::internal::CaptureStderr();
        int21(c.ax, c.bx);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(ax(), c.want_ax);
        EXPECT_EQ(bx(), c.want_bx);
        EXPECT_EQ(reg16(cpu.edx), c.want_dx);
        if (c.ax >> 8 != 0x30) {
            EXPECT_EQ(cpu.cf, c.cf);
        }
    }
    // A file: on drive C:, not yet written.
    put_file("A.DAT", "x");
    const uint16_t h = open("A.DAT");
    ASSERT_EQ(cpu.cf, 0);
    int21(0x4400, h);
    EXPECT_EQ(cpu.cf, 0);
    EXPECT_EQ(reg16(cpu.edx), 0x0042);
}

TEST_F(DosTest, InterruptVectorsLiveInGuestMemory)
{
    // Set (25h) writes 0000:4n; get (35h) reads it back, whoever wrote it.
    struct { uint8_t n; uint16_t seg, off; } vectors[] = {{0x00, 0x1234, 0x5678}, {0x10, 0xF000, 0x0001}, {0xFF, 0x0610, 0x034D}};
    for (const auto& v : vectors) {
        SCOPED_TRACE(v.n);
        cpu.ds = v.seg;
        set_reg16(&cpu.edx, v.off);
        int21((uint16_t)(0x2500 | v.n));
        EXPECT_EQ(ram_rd16(ram.data(), v.n * 4u), v.off);
        EXPECT_EQ(ram_rd16(ram.data(), v.n * 4u + 2), v.seg);
        cpu.es = 0;
        int21((uint16_t)(0x3500 | v.n), 0);
        EXPECT_EQ(bx(), v.off);
        EXPECT_EQ(cpu.es, v.seg);
    }
    ram_wr16(ram.data(), 0x88 * 4, 0x0000);
    ram_wr16(ram.data(), 0x88 * 4 + 2, 0x0120);
    int21(0x3588);
    EXPECT_EQ(bx(), 0x0000);
    EXPECT_EQ(cpu.es, 0x0120);
}

TEST_F(DosTest, ComProgramPrefixAndMemoryBlock)
{
    const uint16_t psp = 0x0610;
    memset(ram.data() + (psp - 4) * 16, 0xAA, 0x200);
    dos_make_psp(&cpu, psp);
    EXPECT_EQ(guest_rd16(&cpu, psp, 0x00), 0x20CD);
    EXPECT_EQ(guest_rd16(&cpu, psp, 0x02), DOS_HEAP_END);
    EXPECT_EQ(guest_rd8(&cpu, psp, 0x80), 0);
    EXPECT_EQ(guest_rd8(&cpu, psp, 0x81), 0x0D);
    EXPECT_EQ(guest_rd8(&cpu, psp, 0x5C), 0);
    // The header before it: the last block, the program's, up to the top of memory.
    EXPECT_EQ(guest_rd8(&cpu, psp - 1, 0), 'Z');
    EXPECT_EQ(guest_rd16(&cpu, psp - 1, 1), psp);
    EXPECT_EQ(psp + guest_rd16(&cpu, psp - 1, 3), DOS_HEAP_END);
    // The environment: ends at once, then one string, the program's path.
    const uint16_t env = guest_rd16(&cpu, psp, 0x2C);
    EXPECT_LT(env, psp - 1);
    EXPECT_EQ(guest_rd16(&cpu, env, 0), 0);
    EXPECT_EQ(guest_rd16(&cpu, env, 2), 1);
    std::string name;
    for (uint32_t i = 4; guest_rd8(&cpu, env, i); i++) name += (char)guest_rd8(&cpu, env, i);
    EXPECT_EQ(name.substr(0, 3), "C:\\");
    EXPECT_LE((uint32_t)env * 16 + 4 + name.size() + 1, (uint32_t)(psp - 1) * 16);
    // The paragraph before the environment is untouched.
    EXPECT_EQ(ram[(psp - 4) * 16 + 15], 0xAA);
}

TEST_F(DosTest, VideoBiosSubset)
{
    struct { uint16_t ax, bx, dx; uint16_t es; uint16_t ax_after, bx_after; uint8_t mode, overscan; } cases[] = {
        {0x0093, 0x0000, 0, 0, 0x0093, 0x0000, 0x13, 0},     // set mode, keep-memory bit dropped
        {0x0F00, 0x7777, 0, 0, 0x5003, 0x0077, 0x13, 0},     // get mode: always mode 3, BH = 0
        {0x1001, 0x2A00, 0, 0, 0x1001, 0x2A00, 0x13, 0x2A},  // overscan from BH
        {0x1002, 0x0000, 0xFFF8, 0x4000, 0x1002, 0x0000, 0x13, 0x3C},  // table[16] at ES:(DX+16), offset wraps
        {0x1003, 0x0500, 0, 0, 0x1003, 0x0500, 0x13, 0x3C},  // other palette calls ignored
        {0x1A00, 0x1234, 0, 0, 0x1A1A, 0x1208, 0x13, 0x3C},  // display combination: AL = 1Ah, BL = VGA analog colour
        {0x1A01, 0x1234, 0, 0, 0x1A01, 0x1234, 0x13, 0x3C},
        {0x0003, 0x0000, 0, 0, 0x0003, 0x0000, 0x03, 0x3C},
    };
    guest_wr8(&cpu, 0x4000, 0x0008, 0x3C);  // (0xFFF8 + 16) & 0xFFFF = 8
    for (size_t i = 0; i < std::size(cases); i++) {
        SCOPED_TRACE(i);
        auto& c = cases[i];
        set_reg16(&cpu.eax, c.ax);
        set_reg16(&cpu.ebx, c.bx);
        set_reg16(&cpu.edx, c.dx);
        cpu.es = c.es;
        dos_int(&cpu, 0x10);
        EXPECT_EQ(ax(), c.ax_after);
        EXPECT_EQ(bx(), c.bx_after);
        EXPECT_EQ(video_get_mode(), c.mode);
        EXPECT_EQ(video_get_overscan(), c.overscan);
    }
}

TEST_F(DosTest, EmsQueriesAndAllocation)
{
    struct { uint16_t ax, bx; uint8_t ah; uint16_t bx_after, dx_after; } steps[] = {
        {0x4000, 0, 0x84, 0, 0},            // get status: not provided
        {0x4100, 0, 0x00, 0xD000, 0},
        {0x4200, 0, 0x00, 64, 64},
        {0x4300, 0, 0x87, 0, 0},            // zero pages
        {0x4300, 65, 0x87, 65, 0},          // more than exist
        {0x4300, 40, 0x00, 40, 1},
        {0x4200, 0, 0x00, 24, 64},
        {0x4300, 25, 0x87, 25, 0},
        {0x4300, 24, 0x00, 24, 1},
        {0x4200, 0, 0x00, 0, 64},
        {0x4500, 0, 0x00, 0, 0},
        {0x4200, 0, 0x00, 64, 64},
        {0x4600, 0, 0x84, 0, 0},
    };
    for (size_t i = 0; i < std::size(steps); i++) {
        SCOPED_TRACE(i);
        int67(steps[i].ax, steps[i].bx);
        EXPECT_EQ(ah(), steps[i].ah);
        EXPECT_EQ(bx(), steps[i].bx_after);
        EXPECT_EQ(reg16(cpu.edx), steps[i].dx_after);
    }
}

TEST_F(DosTest, EmsMapCopiesPagesThroughTheFrame)
{
    int67(0x4300, 8);
    ASSERT_EQ(ah(), 0);
    uint8_t* frame1 = &ram[0xD4000];
    // Logical 2 into physical 1, write, logical 5 there, then 2 again.
    int67(0x4401, 2);
    EXPECT_EQ(ah(), 0);
    memset(frame1, 0xA2, EMS_PAGE_SIZE);
    frame1[0] = 1;
    frame1[EMS_PAGE_SIZE - 1] = 2;
    int67(0x4401, 5);
    EXPECT_EQ(frame1[0], 0);  // logical 5 is still zero
    memset(frame1, 0xA5, 100);
    int67(0x4401, 2);
    EXPECT_EQ(frame1[0], 1);
    EXPECT_EQ(frame1[1], 0xA2);
    EXPECT_EQ(frame1[EMS_PAGE_SIZE - 1], 2);
    int67(0x4400, 5);  // page 5 kept what was written through physical 1
    EXPECT_EQ(ram[0xD0000], 0xA5);
    EXPECT_EQ(ram[0xD0000 + 100], 0);
    // AL uses its low two bits only.
    int67(0x4407, 7);
    EXPECT_EQ(ah(), 0);
    ram[0xDC000] = 0x77;
    int67(0x4403, 6);
    int67(0x4403, 7);
    EXPECT_EQ(ram[0xDC000], 0x77);

    // Unmap leaves the window's bytes; the page keeps them too.
    int67(0x4401, 0xFFFF);
    EXPECT_EQ(ah(), 0);
    EXPECT_EQ(frame1[0], 1);
    frame1[0] = 9;  // written while unmapped: belongs to no page
    int67(0x4401, 2);
    EXPECT_EQ(frame1[0], 1);

    // Logical pages beyond the allocation are refused, nothing moves.
    frame1[0] = 0x55;
    int67(0x4401, 8);
    EXPECT_EQ(ah(), 0x8A);
    EXPECT_EQ(frame1[0], 0x55);
    int67(0x4401, 0xFFFE);
    EXPECT_EQ(ah(), 0x8A);

    // Mapping the page already there copies nothing.
    int67(0x4401, 2);
    EXPECT_EQ(frame1[0], 0x55);

    // Direct calls: physical page 4 or more does nothing.
    std::vector<uint8_t> before(ram.begin() + 0xD0000, ram.begin() + 0xE0000);
    ems_map_page(&cpu, 4, 3);
    EXPECT_TRUE(std::equal(before.begin(), before.end(), ram.begin() + 0xD0000));
}

TEST_F(DosTest, EmsDeallocateUnmapsEverything)
{
    int67(0x4300, 4);
    for (uint16_t p = 0; p < 4; p++) {
        int67((uint16_t)(0x4400 | p), p);
        ram[0xD0000 + p * 0x4000] = (uint8_t)(0x10 + p);
    }
    int67(0x4500);
    EXPECT_EQ(ah(), 0);
    int67(0x4400, 0);
    EXPECT_EQ(ah(), 0x8A);  // nothing allocated any more
    std::vector<uint8_t> state(DOS_STATE_SIZE);
    uint32_t count = 99;
    std::vector<uint8_t> pages(EMS_PAGE_COUNT * EMS_PAGE_SIZE);
    ASSERT_EQ(dos_save_state(&cpu, state.data(), pages.data(), &count), 1);
    EXPECT_EQ(count, 0u);
    for (int p = 0; p < 4; p++) EXPECT_EQ(state[4 + 2 * p] | (state[5 + 2 * p] << 8), 0xFFFF);
}

TEST_F(DosTest, StateBlockRoundTripsAndInvalidatesHandles)
{
    put_file("keep.dat", "0123456789");
    put_file("track.xed", "t");
    const uint16_t h1 = open("keep.dat");
    const uint16_t h2 = open("KEEP.DAT");
    ASSERT_EQ(cpu.cf, 0);
    int21(0x4800, 0x200);
    int67(0x4300, 3);
    close(open("track.xed"));
    int67(0x4400, 1);  // records "track" for page 1
    ram[0xD0000] = 0xAB;  // written through the window, not yet copied back
    int67(0x4402, 2);
    ram[0xD8000 + 5] = 0xCD;
    close(open("TRACK.XED"));  // pending again

    std::vector<uint8_t> state(DOS_STATE_SIZE, 0xEE);
    std::vector<uint8_t> pages(EMS_PAGE_COUNT * EMS_PAGE_SIZE, 0xEE);
    uint32_t count = 0;
    ASSERT_EQ(dos_save_state(&cpu, state.data(), pages.data(), &count), 1);
    EXPECT_EQ(count, 3u);
    // Block layout.
    EXPECT_EQ(state[0] | (state[1] << 8), 0x1840);
    EXPECT_EQ(state[2] | (state[3] << 8), 3);
    EXPECT_EQ(state[4] | (state[5] << 8), 1);
    EXPECT_EQ(state[6] | (state[7] << 8), 0xFFFF);
    EXPECT_EQ(state[8] | (state[9] << 8), 2);
    EXPECT_EQ(state[10] | (state[11] << 8), 0xFFFF);
    EXPECT_STREQ((const char*)&state[12], "track");
    EXPECT_STREQ((const char*)&state[76 + 64 * 1], "track");
    EXPECT_EQ(state[76], 0);
    // The windows were written back first, and the map did not change.
    EXPECT_EQ(pages[1 * EMS_PAGE_SIZE], 0xAB);
    EXPECT_EQ(pages[2 * EMS_PAGE_SIZE + 5], 0xCD);
    EXPECT_EQ(pages[3 * EMS_PAGE_SIZE], 0xEE);  // only allocated pages are copied
    EXPECT_STREQ(dos_get_current_ems_xed_name(), "track");

    // Load into a fresh service: the handles opened before are gone.
    dos_init(data.string().c_str());
    ASSERT_EQ(dos_load_state(&cpu, state.data(), pages.data(), count), 1);
    for (uint16_t h : {h1, h2}) {
        SCOPED_TRACE(h);
        EXPECT_EQ(read(h, 4), 6);
        EXPECT_EQ(cpu.cf, 1);
    }
    EXPECT_EQ(open("keep.dat"), 5);  // the table is free again
    std::vector<uint8_t> again(DOS_STATE_SIZE);
    std::vector<uint8_t> pages_again(EMS_PAGE_COUNT * EMS_PAGE_SIZE, 0xEE);
    uint32_t count_again = 0;
    ASSERT_EQ(dos_save_state(&cpu, again.data(), pages_again.data(), &count_again), 1);
    EXPECT_EQ(again, state);
    EXPECT_EQ(count_again, count);
    EXPECT_EQ(pages_again, pages);
    // The pending name and the heap top came back.
    int67(0x4400, 0);
    EXPECT_STREQ(dos_get_current_ems_xed_name(), "track");
    int21(0x4800, 0x10);
    EXPECT_EQ(ax(), 0x1840);
}

TEST_F(DosTest, StateLoadRefusesBadInputAndSanitises)
{
    std::vector<uint8_t> state(DOS_STATE_SIZE, 0);
    std::vector<uint8_t> pages(EMS_PAGE_COUNT * EMS_PAGE_SIZE, 0x5A);
    const uint16_t h = create("open.dat");
    ASSERT_EQ(cpu.cf, 0);
    EXPECT_EQ(dos_load_state(&cpu, nullptr, pages.data(), 1), 0);
    EXPECT_EQ(dos_load_state(&cpu, state.data(), pages.data(), 65), 0);
    EXPECT_EQ(dos_load_state(&cpu, state.data(), nullptr, 2), 0);
    // Refusals change nothing: the handle still works.
    EXPECT_EQ(write(h, "ok"), 2);
    EXPECT_EQ(cpu.cf, 0);
    EXPECT_EQ(dos_save_state(&cpu, nullptr, pages.data(), nullptr), 0);

    // An allocation count above 64 is cut to 64; names are kept terminated.
    state[2] = 200;
    memset(&state[12], 'z', 64);
    memset(&state[76], 'y', 64 * 64);
    memset(&state[4], 0xFF, 8);
    state[4] = 0;  // physical 0 holds logical 0, the others nothing
    state[5] = 0;
    ASSERT_EQ(dos_load_state(&cpu, state.data(), pages.data(), 64), 1);
    EXPECT_EQ(strlen(dos_get_current_ems_xed_name()), 63u);
    int67(0x4200);
    EXPECT_EQ(bx(), 0);
    uint32_t count = 0;
    std::vector<uint8_t> out(EMS_PAGE_COUNT * EMS_PAGE_SIZE);
    std::vector<uint8_t> block(DOS_STATE_SIZE);
    ram[0xD0000] = 0x11;
    dos_save_state(&cpu, block.data(), out.data(), &count);
    EXPECT_EQ(count, 64u);
    EXPECT_EQ(out[0], 0x11);
    EXPECT_EQ(out[63 * EMS_PAGE_SIZE + 7], 0x5A);
    // A load with fewer pages than allocated clears the rest.
    ASSERT_EQ(dos_load_state(&cpu, state.data(), pages.data(), 1), 1);
    ram[0xD0000] = 0x5A;
    dos_save_state(&cpu, block.data(), out.data(), &count);
    EXPECT_EQ(out[EMS_PAGE_SIZE], 0);
}

}  // namespace
