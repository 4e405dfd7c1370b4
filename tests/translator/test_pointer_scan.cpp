// Code pointers found in data (pointer_guest.asm, fixed offsets): handlers
// reached only through a table, a packed record at an odd offset, a far
// pointer and an immediate are entries, listed with where the pointer is;
// text, zeros, a lone RET byte and a pointer into an instruction are not.
// The guest runs every handler without a hint.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "tests/common/guest_host_stubs.h"

namespace {

enum : uint32_t { LOAD_SEG = 0x0610 };

// The offsets on the report's "entries:" lines.
std::vector<unsigned> entry_list(const std::string& report)
{
    std::vector<unsigned> out;
    std::istringstream in(report);
    std::string line;
    bool in_entries = false;
    while (std::getline(in, line)) {
        if (line.rfind("  entries:", 0) == 0) {
            in_entries = true;
            line = line.substr(10);
        } else if (!in_entries || line.rfind("          ", 0) != 0) {
            in_entries = false;
            continue;
        }
        std::istringstream words(line);
        std::string w;
        while (words >> w) out.push_back((unsigned)std::stoul(w, nullptr, 16));
    }
    return out;
}

bool has(const std::vector<unsigned>& v, unsigned x) { return std::find(v.begin(), v.end(), x) != v.end(); }

// A number after `key` on the report's candidates line.
size_t count_before(const std::string& r, const std::string& key)
{
    const size_t line = r.find("pointer candidates:");
    const size_t at = r.find(key, line);
    if (line == std::string::npos || at == std::string::npos) return (size_t)-1;
    size_t start = r.rfind(' ', at - 2) + 1;
    return (size_t)std::stoul(r.substr(start, at - start));
}

}  // namespace

TEST(PointerScan, ListsEachDataFoundEntryWithWhereItsPointerIs)
{
    const std::string r = host_stubs_read_text(JK_POINTER_REPORT);
    ASSERT_FALSE(r.empty()) << JK_POINTER_REPORT;
    for (const char* line : {"entry 0200 (pointer at 0300)\n", "entry 0220 (pointer at 0302)\n",
                             "entry 0240 (pointer at 0304)\n", "entry 0260 (pointer at 0307)\n",
                             "entry 0280 (far pointer at 0309)\n", "entry 02A0 (immediate at 011E)\n"})
        EXPECT_NE(r.find(line), std::string::npos) << line << r;
    const std::vector<unsigned> entries = entry_list(r);
    for (unsigned e : {0x0200u, 0x0220u, 0x0240u, 0x0260u, 0x0280u, 0x02A0u}) EXPECT_TRUE(has(entries, e)) << std::hex << e;
    // Not code: a pointer into the middle of h1's first instruction, into
    // the text, at the lone RET byte, at the zero padding.
    for (unsigned e : {0x0201u, 0x0311u, 0x032Cu, 0x0000u}) EXPECT_FALSE(has(entries, e)) << std::hex << e;
    EXPECT_NE(r.find("rejected: text"), std::string::npos) << r;
    EXPECT_NE(r.find("rejected: a single instruction outside a table"), std::string::npos) << r;
    EXPECT_NE(r.find("rejected: starts on a zero byte"), std::string::npos) << r;
    // Every candidate is either taken or rejected, and the rejections by
    // reason add up.
    const size_t words = count_before(r, " words point into the image");
    const size_t taken = count_before(r, " taken");
    const size_t rejected = count_before(r, " rejected\n");
    EXPECT_EQ(taken, 6u);
    EXPECT_EQ(words, taken + rejected);
    size_t sum = 0;
    std::istringstream in(r.substr(r.find("pointer candidates:")));
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line) && line.rfind("  ", 0) == 0) sum += std::stoul(line.substr(2));
    EXPECT_EQ(sum, rejected);
}

TEST(PointerScan, TurnedOffNothingIsFoundInData)
{
    const std::string r = host_stubs_read_text(JK_POINTER_OFF_REPORT);
    ASSERT_FALSE(r.empty()) << JK_POINTER_OFF_REPORT;
    EXPECT_NE(r.find("(scan turned off)"), std::string::npos) << r;
    const std::vector<unsigned> entries = entry_list(r);
    ASSERT_TRUE(has(entries, 0x0100u));
    for (unsigned e : {0x0200u, 0x0220u, 0x0240u, 0x0260u, 0x0280u, 0x02A0u}) EXPECT_FALSE(has(entries, e)) << std::hex << e;
}

TEST(PointerScan, EveryHandlerRunsWithoutAHint)
{
    std::vector<uint8_t> ram(GUEST_RAM_SIZE, 0);
    guest_cpu cpu{};
    ASSERT_TRUE(host_stubs_load_program(&cpu, ram.data(), JK_POINTER_GUEST, LOAD_SEG)) << JK_POINTER_GUEST;
    host_stubs_reset(HOST_STUB_END_EXIT);
    host_stubs_run(&cpu, 0x0100, 1000);
    EXPECT_EQ(cpu.running, 0);
    EXPECT_EQ(cpu.fault_target, 0);
    const uint16_t want[] = {0x1111, 0x2222, 0x3333, 0x4444, 0x5555, 0x6666};
    for (int i = 0; i < 6; i++) EXPECT_EQ(guest_rd16(&cpu, LOAD_SEG, 0x0340 + 2 * i), want[i]) << i;
}
