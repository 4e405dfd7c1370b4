// A zeroed guest machine and a fresh data directory per test, with helpers
// to place names in guest memory and issue software interrupts.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "dos/dos_bios.h"
#include "tests/dos/fakes.h"
#include "video/vga.h"

namespace fs = std::filesystem;

// Each test gets its own zero-filled guest RAM and a data directory under dos_fs named after the
// running test, so tests never share files.
struct DosTest : ::testing::Test {
    std::vector<uint8_t> ram = std::vector<uint8_t>(GUEST_RAM_SIZE, 0);
    guest_cpu cpu{};
    fs::path root;  // holds data/ and the places a stray name could reach
    fs::path data;

    static constexpr uint16_t NAME_SEG = 0x2000;
    static constexpr uint16_t NAME_OFF = 0x0100;
    static constexpr uint16_t BUF_SEG = 0x3000;

    void SetUp() override
    {
        fake_reset();
        vga_init();
        // The folder is removed before it is recreated, so files left by an earlier run of the
        // same test cannot satisfy or break its checks.
        root = fs::absolute(fs::path("dos_fs") / ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root);
        data = root / "data";
        fs::create_directories(data);
        // ASSERT stops the test if DOS cannot start; TearDown still calls dos_shutdown afterwards.
        ASSERT_EQ(dos_init(data.string().c_str()), 1);
        // cpu only borrows the vector's buffer, which lives as long as the fixture.
        cpu.ram = ram.data();
        cpu.running = 1;
    }
    void TearDown() override { dos_shutdown(); }

    void put_file(const std::string& name, const std::string& bytes)
    {
        std::ofstream(data / name, std::ios::binary) << bytes;
    }
    static std::string file_bytes(const fs::path& p)
    {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    void set_name(const std::string& name)
    {
        // The loop runs to i == size, so the name is written as an ASCIIZ string: "AB" puts 'A',
        // 'B' at 0x0100 and 0x0101, then 0 at 0x0102.
        for (size_t i = 0; i <= name.size(); i++) guest_wr8(&cpu, NAME_SEG, NAME_OFF + i, i < name.size() ? name[i] : 0);
        cpu.ds = NAME_SEG;
        set_reg16(&cpu.edx, NAME_OFF);
    }
    void int21(uint16_t ax, uint16_t bx = 0, uint16_t cx = 0)
    {
        set_reg16(&cpu.eax, ax);
        set_reg16(&cpu.ebx, bx);
        set_reg16(&cpu.ecx, cx);
        dos_int(&cpu, 0x21);
    }
    void int67(uint16_t ax, uint16_t bx = 0, uint16_t dx = 0)
    {
        set_reg16(&cpu.eax, ax);
        set_reg16(&cpu.ebx, bx);
        set_reg16(&cpu.edx, dx);
        dos_int(&cpu, 0x67);
    }
    // These accessors read the low 16 bits, or AH, of the registers the service left behind.
    uint16_t ax() const { return reg16(cpu.eax); }
    uint8_t ah() const { return reg8hi(cpu.eax); }
    uint16_t bx() const { return reg16(cpu.ebx); }

    // Open (AH=3Dh) / create (AH=3Ch); returns AX, CF in cpu.cf.
    uint16_t open(const std::string& name, uint8_t mode = 0)
    {
        // CF is preset to 0xCC, which is neither 0 nor 1, so a test can tell when the service
        // never set the carry flag.
        cpu.cf = 0xCC;
        set_name(name);
        int21((uint16_t)(0x3D00 | mode));
        return ax();
    }
    uint16_t create(const std::string& name)
    {
        cpu.cf = 0xCC;
        set_name(name);
        // CX carries the file attributes; 0x20 is the DOS archive bit.
        int21(0x3C00, 0, 0x20);
        return ax();
    }
    // Read/write CX bytes with the buffer at BUF_SEG:off.
    uint16_t read(uint16_t handle, uint16_t count, uint16_t seg = BUF_SEG, uint16_t off = 0)
    {
        // int21 sets only AX, BX and CX, so the buffer address DS:DX must be set here first.
        cpu.ds = seg;
        set_reg16(&cpu.edx, off);
        int21(0x3F00, handle, count);
        return ax();
    }
    uint16_t write(uint16_t handle, const std::string& bytes, uint16_t seg = BUF_SEG, uint16_t off = 0)
    {
        // The bytes are copied into guest memory before the call, and the count is cut to 16 bits.
        for (size_t i = 0; i < bytes.size(); i++) guest_wr8(&cpu, seg, off + i, (uint8_t)bytes[i]);
        cpu.ds = seg;
        set_reg16(&cpu.edx, off);
        int21(0x4000, handle, (uint16_t)bytes.size());
        return ax();
    }
    void close(uint16_t handle) { int21(0x3E00, handle); }
    std::string guest_bytes(uint16_t seg, uint16_t off, size_t n)
    {
        std::string s;
        // This reads through guest_rd8, so seg:off is translated the same way as in the code under
        // test.
        for (size_t i = 0; i < n; i++) s += (char)guest_rd8(&cpu, seg, off + i);
        return s;
    }
};
