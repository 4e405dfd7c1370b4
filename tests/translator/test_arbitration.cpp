// A guess that runs over a table of pointers loses (arbitration_guest.asm,
// fixed offsets): the lone word's decoding is given back, the scan starts
// again without it, the table's handlers stay entries and run translated.
#include <gtest/gtest.h>

#include <string>

#include "tests/common/guest_host_stubs.h"

namespace {

enum : uint32_t { LOAD_SEG = 0x0610 };

TEST(PointerScanArbitration, AGuessOverATableOfPointersLoses)
{
    const std::string r = host_stubs_read_text(JK_ARBITRATION_REPORT);
    ASSERT_FALSE(r.empty()) << JK_ARBITRATION_REPORT;
    for (const char* line : {"entry 0200 (", "entry 0220 (pointer at 0302)\n",
                             "entry 0240 (pointer at 0304)\n",
                             "guesses whose decoding ran over a stronger candidate (the scan started again without them): 02FE\n",
                             "rejected: its decoding ran over a stronger candidate\n"})
        EXPECT_NE(r.find(line), std::string::npos) << line << r;
    EXPECT_EQ(r.find("entry 02FE"), std::string::npos) << r;
}

TEST(PointerScanArbitration, TheHandlersRunWithoutAHint)
{
    std::vector<uint8_t> ram(GUEST_RAM_SIZE, 0);
    guest_cpu cpu{};
    ASSERT_TRUE(host_stubs_load_program(&cpu, ram.data(), JK_ARBITRATION_GUEST, LOAD_SEG)) << JK_ARBITRATION_GUEST;
    host_stubs_reset(HOST_STUB_END_EXIT);
    host_stubs_run(&cpu, 0x0100, 1000);
    EXPECT_EQ(cpu.running, 0);
    EXPECT_EQ(cpu.fault_target, 0);
    const uint16_t want[] = {0x1111, 0x2222, 0x3333};
    for (int i = 0; i < 3; i++) EXPECT_EQ(guest_rd16(&cpu, LOAD_SEG, 0x0340 + 2 * i), want[i]) << i;
}

}  // namespace
