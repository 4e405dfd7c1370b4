// INT 21h file services: handles, case-insensitive names, name confinement,
// the data-file (.XED) tracking and the EMS driver device.
#include "tests/dos/dos_fixture.h"

namespace {

TEST_F(DosTest, CreateWriteCloseOpenInOtherCaseReadBack)
{
    const uint16_t h = create("Level1.Dat");
    ASSERT_EQ(cpu.cf, 0);
    EXPECT_EQ(h, 5);  // lowest usable handle
    EXPECT_EQ(write(h, "hello, world"), 12);
    EXPECT_EQ(cpu.cf, 0);
    close(h);
    EXPECT_EQ(cpu.cf, 0);
    EXPECT_EQ(file_bytes(data / "Level1.Dat"), "hello, world");

    const uint16_t r = open("C:\\LEVEL1.DAT");
    ASSERT_EQ(cpu.cf, 0);
    EXPECT_EQ(r, 5);
    EXPECT_EQ(read(r, 100), 12);
    EXPECT_EQ(guest_bytes(BUF_SEG, 0, 12), "hello, world");
    EXPECT_EQ(read(r, 100), 0);  // end of file
    EXPECT_EQ(cpu.cf, 0);
    close(r);

    // Creating an existing name in another case truncates that file, it does not add a second one.
    const uint16_t again = create("level1.dat");
    ASSERT_EQ(cpu.cf, 0);
    close(again);
    EXPECT_EQ(file_bytes(data / "Level1.Dat"), "");
    EXPECT_FALSE(fs::exists(data / "level1.dat") && !fs::equivalent(data / "level1.dat", data / "Level1.Dat"));
}

TEST_F(DosTest, OpenResolvesNamesIgnoringCase)
{
    put_file("INTRO.XED", "x");
    put_file("sub.dat", "y");
    fs::create_directories(data / "dir");
    std::ofstream(data / "dir" / "inner.dat") << "z";
    struct { const char* name; int found; } cases[] = {
        {"intro.xed", 1}, {"INTRO.XED", 1}, {"Intro.Xed", 1}, {"C:intro.xed", 1}, {"c:\\intro.xed", 1},
        {"\\\\/intro.xed", 1}, {"SUB.DAT", 1}, {"intro.xe", 0}, {"intro.xedx", 0}, {"missing", 0},
        {"dir\\inner.dat", 0}, {"dir/inner.dat", 0}, {"", 0}, {"..", 0}, {".", 0},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        const uint16_t h = open(c.name);
        if (c.found) {
            EXPECT_EQ(cpu.cf, 0);
            close(h);
            EXPECT_EQ(cpu.cf, 0);
        } else {
            EXPECT_EQ(cpu.cf, 1);
            EXPECT_EQ(h, 2);
        }
    }
    char path[DOS_PATH_MAX];
    EXPECT_EQ(resolve_case_insensitive_path("C:\\Intro.xed", path), 1);
    EXPECT_EQ(std::string(path), (data / "INTRO.XED").string());
    EXPECT_EQ(resolve_case_insensitive_path("/new.dat", path), 0);
    EXPECT_EQ(std::string(path), (data / "new.dat").string());
}

TEST_F(DosTest, OpenOfADirectoryNameIsFileNotFound)
{
    fs::create_directories(data / "Maps");
    fs::create_symlink("Maps", data / "link");
    put_file("real.dat", "r");
    for (const char* name : {"maps", "MAPS", "C:\\Maps", "LINK"}) {
        for (uint8_t mode : {0, 2}) {
            SCOPED_TRACE(std::string(name) + " mode " + std::to_string(mode));
            EXPECT_EQ(open(name, mode), 2);
            EXPECT_EQ(cpu.cf, 1);
        }
    }
    // No handle was taken by the refused opens.
    EXPECT_EQ(open("REAL.DAT"), 5);
    EXPECT_EQ(cpu.cf, 0);
}

TEST_F(DosTest, DataDirectoryLosesTrailingSeparatorsOnly)
{
    struct { const char* given; const char* kept; } cases[] = {
        {"games/zx", "games/zx"}, {"games/zx/", "games/zx"}, {"games/zx\\//", "games/zx"},
        {"/", "/"}, {"\\", "\\"}, {"//", "/"}, {nullptr, "."}, {"", "."},
        // a drive's root keeps its separator ("C:" alone is the drive's current directory)
        {"C:\\", "C:\\"}, {"C:\\\\", "C:\\"}, {"d:/", "d:/"}, {"C:", "C:"},
        {"C:\\Games\\ZX\\", "C:\\Games\\ZX"}, {"C:games\\", "C:games"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.given ? c.given : "(null)");
        dos_init(c.given);
        char path[DOS_PATH_MAX];
        resolve_case_insensitive_path("A.DAT", path);
        EXPECT_EQ(std::string(path), std::string(c.kept) + "/A.DAT");
    }
}

TEST_F(DosTest, OpenModeSelectsReadOnlyOrReadWrite)
{
    put_file("save.dat", "abcdef");
    // Read-only: a write puts nothing in the file.
    uint16_t h = open("SAVE.DAT", 0);
    ASSERT_EQ(cpu.cf, 0);
    EXPECT_EQ(write(h, "ZZ"), 0);
    close(h);
    EXPECT_EQ(file_bytes(data / "save.dat"), "abcdef");
    // Read/write (AL & 3 != 0): read two bytes, then overwrite the next two in place.
    for (uint8_t mode : {1, 2, 0x42}) {
        SCOPED_TRACE((int)mode);
        put_file("save.dat", "abcdef");
        h = open("save.dat", mode);
        ASSERT_EQ(cpu.cf, 0);
        EXPECT_EQ(read(h, 2), 2);
        EXPECT_EQ(write(h, "XY"), 2);
        EXPECT_EQ(read(h, 2), 2);  // and back to reading after a write
        EXPECT_EQ(guest_bytes(BUF_SEG, 0, 2), "ef");
        close(h);
        EXPECT_EQ(file_bytes(data / "save.dat"), "abXYef");
    }
}

TEST_F(DosTest, CreateOnlyMakesPlainNamesInsideTheDataDirectory)
{
    fs::create_directories(data / "sub");
    struct { const char* name; } refused[] = {
        {"..\\x"}, {"../x"}, {"C:..\\x"}, {"\\..\\x"}, {"/../x"}, {".."}, {"."}, {""}, {"C:"},
        {"sub\\x"}, {"sub/x"}, {"x\\"}, {"..\\..\\x"}, {"a/../x"},
    };
    for (auto& c : refused) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(create(c.name), 3);
        EXPECT_EQ(cpu.cf, 1);
    }
    EXPECT_FALSE(fs::exists(root / "x"));
    EXPECT_FALSE(fs::exists(root.parent_path() / "x"));
    EXPECT_FALSE(fs::exists(data / "sub" / "x"));
    EXPECT_FALSE(fs::exists(data / "x"));
    // Nothing was opened either: the next create gets handle 5.
    struct { const char* name; const char* file; } accepted[] = {
        {"C:\\new.dat", "new.dat"}, {"\\\\top.dat", "top.dat"}, {"/slash.dat", "slash.dat"}, {"d:plain.dat", "plain.dat"},
    };
    for (auto& c : accepted) {
        SCOPED_TRACE(c.name);
        const uint16_t h = create(c.name);
        ASSERT_EQ(cpu.cf, 0);
        EXPECT_EQ(h, 5);
        close(h);
        EXPECT_TRUE(fs::exists(data / c.file));
    }
    // Opening a file that exists beside the data directory fails as "not found".
    std::ofstream(root / "secret.dat") << "s";
    EXPECT_EQ(open("..\\secret.dat"), 2);
    EXPECT_EQ(cpu.cf, 1);
    EXPECT_EQ(open("../secret.dat"), 2);
    EXPECT_EQ(cpu.cf, 1);
}

TEST_F(DosTest, CreateFailureInTheHostIsAccessDenied)
{
    fs::create_directories(data / "SAVES");
    EXPECT_EQ(create("saves"), 5);  // an existing directory cannot be created as a file
    EXPECT_EQ(cpu.cf, 1);
}

TEST_F(DosTest, HandleTableHolds27FilesAndReusesTheLowestSlot)
{
    put_file("a.dat", "a");
    std::vector<uint16_t> handles;
    for (int i = 0; i < 27; i++) {
        handles.push_back(open("A.DAT"));
        ASSERT_EQ(cpu.cf, 0) << i;
        EXPECT_EQ(handles.back(), 5 + i);
    }
    // The 28th simultaneous open (and create) finds no free handle.
    EXPECT_EQ(open("a.dat"), 4);
    EXPECT_EQ(cpu.cf, 1);
    EXPECT_EQ(create("b.dat"), 4);
    EXPECT_EQ(cpu.cf, 1);
    EXPECT_FALSE(fs::exists(data / "b.dat"));
    // A missing file is still "not found" when the table is full.
    EXPECT_EQ(open("nothere.dat"), 2);
    // The EMS driver takes no slot.
    EXPECT_EQ(open("EMMXXXX0"), 0xFFFE);
    EXPECT_EQ(cpu.cf, 0);
    close(12);
    EXPECT_EQ(open("a.dat"), 12);
    for (uint16_t h : handles) close(h);
}

TEST_F(DosTest, InvalidHandlesFailWithError6)
{
    put_file("a.dat", "a");
    struct { uint16_t handle; } cases[] = {{0}, {3}, {4}, {5}, {31}, {32}, {0xFFFF}};
    for (auto& c : cases) {
        SCOPED_TRACE(c.handle);
        cpu.cf = 0;
        EXPECT_EQ(read(c.handle, 4), 6);
        EXPECT_EQ(cpu.cf, 1);
        cpu.cf = 0;
        EXPECT_EQ(write(c.handle, "ab"), 6);
        EXPECT_EQ(cpu.cf, 1);
        cpu.cf = 0;
        close(c.handle);
        EXPECT_EQ(ax(), 6);
        EXPECT_EQ(cpu.cf, 1);
    }
    // Closing twice: the second close is an invalid handle.
    const uint16_t h = open("a.dat");
    close(h);
    EXPECT_EQ(cpu.cf, 0);
    close(h);
    EXPECT_EQ(cpu.cf, 1);
    EXPECT_EQ(ax(), 6);
}

TEST_F(DosTest, ReadIsCutAtTheEndOfGuestMemory)
{
    put_file("big.dat", std::string(0x1000, 'Q'));
    struct { uint16_t seg, off, count, got; } cases[] = {
        {0xFFFF, 0xFFFF, 0x100, 0x11},    // linear 0x10FFEF: 17 bytes remain
        {0xFFFF, 0xFFF0, 0x20, 0x20},     // exactly up to the end
        {0xFFFF, 0x0010, 0x100, 0x100},   // linear 0x100000: the extra 64 KiB is used, no wrap
        {0x1000, 0x0000, 0, 0},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.off);
        const uint16_t h = open("big.dat");
        EXPECT_EQ(read(h, c.count, c.seg, c.off), c.got);
        EXPECT_EQ(cpu.cf, 0);
        close(h);
    }
    EXPECT_EQ(ram[0x10FFFF], 'Q');
    EXPECT_EQ(ram[0x100000], 'Q');
    EXPECT_EQ(ram[0x0000], 0);  // nothing wrapped round to the bottom
}

TEST_F(DosTest, EmsDriverDeviceOpensWithoutTheDisk)
{
    EXPECT_EQ(open("EMMXXXX0"), 0xFFFE);
    EXPECT_EQ(cpu.cf, 0);
    // Only the exact name is the device.
    EXPECT_EQ(open("emmxxxx0"), 2);
    EXPECT_EQ(cpu.cf, 1);
    struct { uint8_t al; uint16_t bx; uint8_t result; } ioctl[] = {
        {7, 0xFFFE, 0xFF}, {0, 0xFFFE, 0x00}, {7, 5, 0x00}, {7, 0xFFFF, 0x00}, {1, 1, 0x00},
    };
    for (auto& c : ioctl) {
        SCOPED_TRACE(c.al);
        cpu.cf = 1;
        int21((uint16_t)(0x4400 | c.al), c.bx);
        EXPECT_EQ(reg8lo(cpu.eax), c.result);
        EXPECT_EQ(cpu.cf, 0);
    }
    cpu.cf = 1;
    close(0xFFFE);
    EXPECT_EQ(cpu.cf, 0);
    EXPECT_TRUE(fs::is_empty(data));
}

TEST_F(DosTest, XedDataFileNamesFollowTheFirstMapIntoPageZero)
{
    put_file("INTRO.XED", "i");
    put_file(".xed", "n");
    put_file("a.xed", "a");
    put_file("level2.XeD", "l");
    put_file("plain.dat", "p");
    const std::string long_name = std::string(70, 'K') + ".XED";
    const std::string long_recorded(63, 'k');  // lower-cased, cut to 63
    put_file(std::string(70, 'K') + ".xed", "k");
    int67(0x4300, 16);
    ASSERT_EQ(ah(), 0);

    struct { const char* open_name; uint16_t physical; uint16_t logical; const char* recorded; } cases[] = {
        {"intro.xed", 0, 3, "intro"},
        {".xed", 0, 4, ""},             // no stem: nothing recorded
        {"A.XED", 0, 5, "a"},
        {"C:\\LEVEL2.XED", 0, 6, "level2"},
        {"plain.dat", 0, 7, ""},
        {long_name.c_str(), 0, 8, long_recorded.c_str()},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.open_name);
        const uint16_t h = open(c.open_name);
        ASSERT_EQ(cpu.cf, 0);
        close(h);
        int67((uint16_t)(0x4400 | c.physical), c.logical);
        EXPECT_EQ(ah(), 0);
        EXPECT_EQ(std::string(dos_get_current_ems_xed_name()), c.recorded);
    }
    // While logical 3 is back in physical page 0 its name is current again.
    int67(0x4400, 3);
    EXPECT_STREQ(dos_get_current_ems_xed_name(), "intro");
    // A map into another physical page neither consumes nor records the name.
    close(open("a.xed"));
    int67(0x4401, 9);
    int67(0x4400, 10);
    EXPECT_STREQ(dos_get_current_ems_xed_name(), "a");
    // The name stays with its page, the pending name is consumed: mapping another page records nothing.
    int67(0x4400, 11);
    EXPECT_STREQ(dos_get_current_ems_xed_name(), "");
    // A create of a data file counts too.
    close(create("New.Xed"));
    int67(0x4400, 12);
    EXPECT_STREQ(dos_get_current_ems_xed_name(), "new");
    // Unmapped page 0: none.
    int67(0x4400, 0xFFFF);
    EXPECT_STREQ(dos_get_current_ems_xed_name(), "");
}

}  // namespace
