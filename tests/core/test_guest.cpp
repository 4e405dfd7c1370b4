// Guest record layout, addressing, FLAGS image and the register block.
#include <gtest/gtest.h>

#include <vector>

#include "core/guest.h"
#include "core/primitives.h"

namespace {

// Each test gets its own zeroed guest memory of GUEST_RAM_SIZE bytes. SetUp points cpu.ram at that
// vector's storage, so the guest accessors and direct ram[] indexing in the tests look at the same
// bytes.
struct guest_fixture : ::testing::Test {
    std::vector<uint8_t> ram = std::vector<uint8_t>(GUEST_RAM_SIZE, 0);
    guest_cpu cpu{};
    void SetUp() override { cpu.ram = ram.data(); }
};

TEST_F(guest_fixture, word_and_dword_accesses_wrap_bytewise_at_20_bits)
{
    // Each case writes a value through seg:off and lists the linear address each byte must land
    // on. The linear address is worked out per byte, so for F000:FFFF the low byte goes to 0xF0000
    // + 0xFFFF = 0xFFFFF and the next byte wraps to 0x00000. For 0000:FFFF the high byte goes to
    // 0x10000, because the offset is not wrapped inside the segment.
    struct {
        uint16_t seg, off;
        int width;
        uint32_t value;
        std::vector<std::pair<uint32_t, uint8_t>> bytes;  // linear -> byte
    } cases[] = {
        {0x0000, 0xFFFF, 16, 0xBBAA, {{0x0FFFF, 0xAA}, {0x10000, 0xBB}}},
        {0xF000, 0xFFFF, 16, 0x2211, {{0xFFFFF, 0x11}, {0x00000, 0x22}}},
        {0xFFFF, 0x0010, 16, 0x4433, {{0x00000, 0x33}, {0x00001, 0x44}}},
        {0xFFFF, 0x000E, 32, 0x88776655, {{0xFFFFE, 0x55}, {0xFFFFF, 0x66}, {0x00000, 0x77}, {0x00001, 0x88}}},
        {0x1234, 0x0005, 32, 0xDDCCBBAA, {{0x12345, 0xAA}, {0x12346, 0xBB}, {0x12347, 0xCC}, {0x12348, 0xDD}}},
        {0x0610, 0x0100, 16, 0x1234, {{0x06200, 0x34}, {0x06201, 0x12}}},
    };
    for (auto& c : cases) {
        // Memory is cleared again for every case, so each expected-byte check and the check above
        // 1 MiB see only what this case wrote.
        std::fill(ram.begin(), ram.end(), 0);
        if (c.width == 16) guest_wr16(&cpu, c.seg, c.off, c.value);
        else guest_wr32(&cpu, c.seg, c.off, c.value);
        for (auto [lin, byte] : c.bytes) EXPECT_EQ(ram[lin], byte) << std::hex << c.seg << ":" << c.off << " @" << lin;
        // The value is read back through the same seg:off, which shows that reads follow the same
        // per-byte wrap as writes.
        EXPECT_EQ(c.width == 16 ? guest_rd16(&cpu, c.seg, c.off) : guest_rd32(&cpu, c.seg, c.off), c.value);
        // Nothing lands in the 64 KiB above 1 MiB through seg:off.
        for (uint32_t i = 0x100000; i < GUEST_RAM_SIZE; i++) ASSERT_EQ(ram[i], 0);
    }
}

// set_reg16, set_reg8lo and set_reg8hi each replace only their part of the 32-bit register. For
// example, 0x12345678 becomes 0x1234ABCD, then 0x1234AB01, then 0x1234EF01.
TEST_F(guest_fixture, register_views_touch_only_their_part)
{
    cpu.eax = 0x12345678;
    set_reg16(&cpu.eax, 0xABCD);
    EXPECT_EQ(cpu.eax, 0x1234ABCDu);
    set_reg8lo(&cpu.eax, 0x01);
    EXPECT_EQ(cpu.eax, 0x1234AB01u);
    set_reg8hi(&cpu.eax, 0xEF);
    EXPECT_EQ(cpu.eax, 0x1234EF01u);
    EXPECT_EQ(reg8hi(cpu.eax), 0xEF);
    EXPECT_EQ(reg16(cpu.eax), 0xEF01);
}

TEST_F(guest_fixture, flags_image_packs_and_unpacks_the_modelled_bits)
{
    cpu.iflag = 1;
    // With only IF set the image is 0x0202: IF is bit 9, and bit 1 is always set in a packed
    // image.
    EXPECT_EQ(guest_pack_flags(&cpu), 0x0202);
    cpu.cf = cpu.zf = cpu.sf = cpu.of = cpu.pf = cpu.df = 1;
    // The image is CF 0x001 + PF 0x004 + ZF 0x040 + SF 0x080 + IF 0x200 + DF 0x400 + OF 0x800,
    // plus the fixed 0x002, which totals 0x0EC7.
    EXPECT_EQ(guest_pack_flags(&cpu), 0x0EC7);
    guest_unpack_flags(&cpu, 0x0000);
    for (uint8_t f : {cpu.cf, cpu.zf, cpu.sf, cpu.of, cpu.pf, cpu.df, cpu.iflag}) EXPECT_EQ(f, 0);
    guest_unpack_flags(&cpu, 0xFFFF);
    for (uint8_t f : {cpu.cf, cpu.zf, cpu.sf, cpu.of, cpu.pf, cpu.df, cpu.iflag}) EXPECT_EQ(f, 1);
    // Each bit alone lands in its own flag.
    const struct {
        uint16_t bit;
        // A pointer-to-member lets one loop check each flag against its own bit.
        uint8_t guest_cpu::*flag;
    } bits[] = {{0x001, &guest_cpu::cf}, {0x004, &guest_cpu::pf}, {0x040, &guest_cpu::zf}, {0x080, &guest_cpu::sf},
                {0x200, &guest_cpu::iflag}, {0x400, &guest_cpu::df}, {0x800, &guest_cpu::of}};
    for (auto b : bits) {
        guest_unpack_flags(&cpu, b.bit);
        EXPECT_EQ(cpu.*b.flag, 1) << std::hex << b.bit;
        // All flags were 1 before this loop started. Packing now gives only this bit plus 0x002,
        // so unpacking overwrites every modelled flag, not just the one whose bit is set.
        EXPECT_EQ(guest_pack_flags(&cpu), b.bit | 0x0002);
    }
}

TEST_F(guest_fixture, register_image_layout_and_round_trip)
{
    // The aggregate follows the field order: eight 32-bit registers, six segment registers, nine
    // flag bytes, two 16-bit values, two 32-bit values, then the ram pointer.
    cpu = guest_cpu{0x11111111, 0x22222222, 0x33333333, 0x44444444, 0x55555555, 0x66666666, 0x77777777,
                    0x88888888, 0x0A0A, 0x0B0B, 0x0C0C, 0x0D0D, 0x0E0E, 0x0F0F, 1, 0, 1, 0, 1, 1, 0, 1, 1,
                    0xBEEF, 0xCAFE, 0x12345678, 0x9ABCDEF0, ram.data()};
    uint8_t img[GUEST_REGIMAGE_SIZE];
    // The image is prefilled with 0xCC, so the zero checks on the reserved bytes show that save
    // writes them.
    memset(img, 0xCC, sizeof img);
    // The ip and from values passed to save are stored little-endian at bytes 68 and 70.
    guest_save_regs(&cpu, 0x1357, 0x2468, img);
    EXPECT_EQ(img[0], 0x11);
    EXPECT_EQ(img[28], 0x88);
    EXPECT_EQ(img[32], 0x0A);   // es
    EXPECT_EQ(img[42], 0x0F);   // gs
    const uint8_t flags[8] = {1, 0, 1, 0, 1, 1, 0, 1};  // cf zf sf of pf df if running
    EXPECT_EQ(memcmp(img + 44, flags, 8), 0);
    EXPECT_EQ(img[52], 1);      // in_irq
    EXPECT_EQ(img[53], 0);      // reserved
    EXPECT_EQ(img[54] | img[55] << 8, 0xBEEF);
    EXPECT_EQ(img[56] | img[57] << 8, 0xCAFE);
    EXPECT_EQ(img[58] | img[59], 0);  // reserved
    EXPECT_EQ(img[60], 0x78);
    EXPECT_EQ(img[64], 0xF0);
    EXPECT_EQ(img[68] | img[69] << 8, 0x1357);
    EXPECT_EQ(img[70] | img[71] << 8, 0x2468);

    guest_cpu back{};
    // The ram pointer is set before load, and a later check shows that load leaves it unchanged.
    back.ram = ram.data();
    uint16_t ip = 0, from = 0;
    guest_load_regs(&back, img, &ip, &from);
    uint8_t again[GUEST_REGIMAGE_SIZE];
    // Saving the loaded state again and comparing byte for byte shows that load and save are exact
    // inverses for every field in the image.
    guest_save_regs(&back, ip, from, again);
    EXPECT_EQ(memcmp(img, again, sizeof img), 0);
    EXPECT_EQ(back.edi, cpu.edi);
    EXPECT_EQ(back.gs, cpu.gs);
    EXPECT_EQ(back.exit_code, cpu.exit_code);
    EXPECT_EQ(back.ram, ram.data());
    EXPECT_EQ(ip, 0x1357);
    EXPECT_EQ(from, 0x2468);
}

TEST_F(guest_fixture, register_image_load_keeps_flag_bytes_boolean)
{
    uint8_t img[GUEST_REGIMAGE_SIZE] = {};
    // Bytes 44 to 52 hold the nine flag bytes. A value of 0x80 in each must load as exactly 1.
    for (int i = 44; i <= 52; i++) img[i] = 0x80;
    // Null is passed for both ip and from, and this load is expected to complete with them.
    guest_load_regs(&cpu, img, nullptr, nullptr);
    for (uint8_t f : {cpu.cf, cpu.zf, cpu.sf, cpu.of, cpu.pf, cpu.df, cpu.iflag, cpu.running, cpu.in_irq}) EXPECT_EQ(f, 1);
    EXPECT_EQ(cpu.ram, ram.data());
}

TEST_F(guest_fixture, push_and_pop_use_16_bit_sp_and_wrapped_addressing)
{
    cpu.ss = 0x2000;
    // The 16-bit SP is taken from the low half of ESP. Pushing at SP 0 gives 0 - 2 = 0xFFFE, while
    // the upper half 0xABCD is kept. The word goes to 0x20000 + 0xFFFE.
    cpu.esp = 0xABCD0000;  // SP = 0
    push16(&cpu, 0x1234);
    EXPECT_EQ(cpu.esp, 0xABCDFFFEu);
    EXPECT_EQ(ram[0x2FFFE], 0x34);
    EXPECT_EQ(ram[0x2FFFF], 0x12);
    EXPECT_EQ(pop16(&cpu), 0x1234);
    EXPECT_EQ(cpu.esp, 0xABCD0000u);
    // SP = 0xFFFF: the high byte comes from the next linear byte.
    cpu.esp = 0x0001;
    push16(&cpu, 0xBEEF);
    EXPECT_EQ(ram[0x2FFFF], 0xEF);
    EXPECT_EQ(ram[0x30000], 0xBE);
}

}  // namespace
