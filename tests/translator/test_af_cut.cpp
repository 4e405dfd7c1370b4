// BCD adjusts whose AF comes from a POPF, a SAHF or an ADD a few bytes
// earlier, translated with a chunk cut asked for right at each adjust
// (af_cut_guest.asm): the results are those of a real 8086, whatever the
// cuts, because a cut never falls between an adjust and its AF source.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/common/guest_host_stubs.h"

namespace {

enum : uint32_t { LOAD_SEG = 0x0610 };

}  // namespace

TEST(AfAcrossChunkCuts, AdjustsSeeTheirAfSourceWhereverTheCutIsAsked)
{
    std::vector<uint8_t> ram(GUEST_RAM_SIZE, 0);
    guest_cpu cpu{};
    ASSERT_TRUE(host_stubs_load_program(&cpu, ram.data(), JK_AF_CUT_GUEST, LOAD_SEG)) << JK_AF_CUT_GUEST;
    host_stubs_reset(HOST_STUB_END_EXIT);
    host_stubs_run(&cpu, 0x0100, 100);
    EXPECT_EQ(cpu.running, 0);
    EXPECT_EQ(cpu.fault_target, 0);
    struct {
        uint16_t at, want;
        const char* what;
    } const cases[] = {
        {0x0129, 0x9451, "DAS after POPF"},
        {0x012B, 0x0018, "DAA after SAHF"},
        {0x012D, 0x0106, "AAA after ADD"},
    };
    for (const auto& c : cases) EXPECT_EQ(guest_rd16(&cpu, LOAD_SEG, c.at), c.want) << c.what;
}

TEST(AfAcrossChunkCuts, CutsMoveBackToTheAfSource)
{
    const std::string r = host_stubs_read_text(JK_AF_CUT_REPORT);
    ASSERT_FALSE(r.empty()) << JK_AF_CUT_REPORT;
    // Four chunks, each later one starting at the POPF, the SAHF, the ADD.
    EXPECT_NE(r.find("chunk zx_chunk_01: 5 instructions, 10 code bytes, 1 entries\n  entries: 0105\n"), std::string::npos) << r;
    EXPECT_NE(r.find("  entries: 010F\n"), std::string::npos) << r;
    EXPECT_NE(r.find("  entries: 011B\n"), std::string::npos) << r;
    EXPECT_EQ(r.find("AF assumed clear"), std::string::npos) << r;
}
