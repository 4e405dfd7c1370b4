// The translator's report and its run-time stops, on a guest with fixed
// offsets (report_guest.asm): BCD adjusts with and without their AF source
// in sight, and far jumps that leave the program's segment.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/common/guest_host_stubs.h"

namespace {

enum : uint32_t { LOAD_SEG = 0x0610 };

struct machine {
    std::vector<uint8_t> ram = std::vector<uint8_t>(GUEST_RAM_SIZE, 0);
    guest_cpu cpu{};
};

// Loads the guest and runs it from 0x0100 with BX = bx until it stops.
void run(machine* m, uint16_t bx)
{
    ASSERT_TRUE(host_stubs_load_program(&m->cpu, m->ram.data(), JK_REPORT_GUEST, LOAD_SEG)) << JK_REPORT_GUEST;
    m->cpu.ebx = bx;
    host_stubs_reset(HOST_STUB_END_EXIT);
    host_stubs_run(&m->cpu, 0x0100, 1000);
}

}  // namespace

TEST(TranslatorReport, ListsBcdAdjustsWhoseAfIsNotInSight)
{
    const std::string r = host_stubs_read_text(JK_REPORT_FILE);
    ASSERT_FALSE(r.empty()) << JK_REPORT_FILE;
    EXPECT_NE(r.find("AF assumed clear at 0107: daa"), std::string::npos) << r;
    EXPECT_EQ(r.find("AF assumed clear at 010A"), std::string::npos) << r;
}

TEST(TranslatorReport, ListsFarJumpsThatLeaveTheSegment)
{
    const std::string r = host_stubs_read_text(JK_REPORT_FILE);
    EXPECT_NE(r.find("0113: far jump to 1234:5678, outside the program's segment"), std::string::npos) << r;
    EXPECT_NE(r.find("(far: followed only into segment 0610"), std::string::npos) << r;
}

TEST(TranslatorReport, BcdArithmeticWithAfFromTheAdd)
{
    // 21 + 27 = 48, then 48 + 19 = 67 in packed BCD: the second DAA needs
    // the ADD's carry out of the low digit.
    machine m;
    run(&m, 0);
    EXPECT_EQ(guest_rd16(&m.cpu, LOAD_SEG, 0x0121), 0x0367);
}

TEST(TranslatorReport, FarJumpsOutOfTheSegmentStopAtTheJump)
{
    for (uint16_t bx : {0, 1}) {
        machine m;
        run(&m, bx);
        EXPECT_EQ(m.cpu.running, 0);
        EXPECT_EQ(m.cpu.fault_target, bx ? 0x0118 : 0x0113) << "bx=" << bx;
        EXPECT_EQ(m.cpu.cs, LOAD_SEG);
    }
}
