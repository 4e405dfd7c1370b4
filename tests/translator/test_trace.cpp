// The block-entry trace (JADEKITE_TRACE_BLOCKS): a small guest translated and
// compiled with tracing on logs one line per translated block it enters, in
// order, with the registers as they are at the block's start.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/common/guest_host_stubs.h"

#ifndef JADEKITE_TRACE_BLOCKS
#error "this test is built with JADEKITE_TRACE_BLOCKS"
#endif

namespace {

enum : uint32_t { LOAD_SEG = 0x0610 };

// Runs report_guest.asm from 0x0100 with BX = bx; returns what it wrote on
// standard error.
std::string traced_run(uint16_t bx)
{
    std::vector<uint8_t> ram(GUEST_RAM_SIZE, 0);
    guest_cpu cpu{};
    if (!host_stubs_load_program(&cpu, ram.data(), JK_TRACE_GUEST, LOAD_SEG)) return "no guest";
    cpu.ebx = bx;
    host_stubs_reset(HOST_STUB_END_EXIT);
    testing::internal::CaptureStderr();
    host_stubs_run(&cpu, 0x0100, 100);
    return testing::internal::GetCapturedStderr();
}

}  // namespace

TEST(TranslatorTrace, LogsEveryBlockEntryInOrder)
{
    // 0100 start, 0107 the jump target; then the direct far jump stops the
    // run (BX = 0) or the branch enters 0118 first (BX = 1).
    EXPECT_EQ(traced_run(0),
              "TRACE 0610:0100 AX=0000 BX=0000 CX=0000 DX=0000 SP=8000\n"
              "TRACE 0610:0107 AX=0348 BX=0000 CX=0000 DX=0000 SP=8000\n");
    EXPECT_EQ(traced_run(1),
              "TRACE 0610:0100 AX=0000 BX=0001 CX=0000 DX=0000 SP=8000\n"
              "TRACE 0610:0107 AX=0348 BX=0001 CX=0000 DX=0000 SP=8000\n"
              "TRACE 0610:0118 AX=0367 BX=0001 CX=0000 DX=0000 SP=8000\n");
}
