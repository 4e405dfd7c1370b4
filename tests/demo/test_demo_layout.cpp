// The demo game's programs and data files against the interface the runtime
// expects of the game: MZ load convention, the instruction at every call-out
// offset (decoded independently with Zydis and cross-checked against NASM's
// listing), the sound call sites, and every data file decoded back with the
// format rules and compared with the content it was generated from.
#include <gtest/gtest.h>

#include <Zydis/Zydis.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "demo/gen/demo_art.h"

namespace {

std::vector<uint8_t> read_file(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

uint16_t rd16(const std::vector<uint8_t>& v, size_t at) { return (uint16_t)(v[at] | (v[at + 1] << 8)); }

struct program {
    std::vector<uint8_t> file, image;
    uint16_t relocs = 0, header_paras = 0, reloc_table = 0;
};

program load_program(const char* name)
{
    program p;
    p.file = read_file(std::string(JK_DEMO_DIR) + "/" + name);
    if (p.file.size() < 32) return p;
    p.relocs = rd16(p.file, 6);
    p.header_paras = rd16(p.file, 8);
    p.reloc_table = rd16(p.file, 0x18);
    p.image.assign(p.file.begin() + p.header_paras * 16, p.file.end());
    return p;
}

struct decoded {
    bool ok = false;
    ZydisDecodedInstruction ins{};
    ZydisDecodedOperand ops[ZYDIS_MAX_OPERAND_COUNT]{};
};

decoded decode_at(const std::vector<uint8_t>& image, uint32_t off)
{
    decoded d;
    ZydisDecoder dec;
    ZydisDecoderInit(&dec, ZYDIS_MACHINE_MODE_REAL_16, ZYDIS_STACK_WIDTH_16);
    if (off >= image.size()) return d;
    d.ok = ZYAN_SUCCESS(ZydisDecoderDecodeFull(&dec, image.data() + off, image.size() - off, &d.ins, d.ops));
    return d;
}

// Target of a relative branch or call decoded at `off`.
int64_t branch_target(const decoded& d, uint32_t off)
{
    ZyanU64 t = 0;
    if (!ZYAN_SUCCESS(ZydisCalcAbsoluteAddress(&d.ins, &d.ops[0], off, &t))) return -1;
    return (int64_t)(t & 0xFFFF);
}

// Instruction starts and source text of every line of a NASM listing that
// emitted code: "<line> <offset> <bytes> <source>".
struct listing {
    std::map<uint32_t, std::string> at;
};

listing read_listing(const char* name)
{
    listing l;
    std::ifstream f(std::string(JK_DEMO_LISTINGS) + "/" + name);
    std::string line;
    while (std::getline(f, line)) {
        std::istringstream s(line);
        int lineno;
        std::string off, bytes;
        if (!(s >> lineno >> off >> bytes)) continue;
        if (off.size() != 8 || bytes.empty()) continue;
        bool hex = true;
        for (char c : off) hex = hex && std::isxdigit((unsigned char)c);
        if (!hex) continue;
        // data and padding lines are not instructions
        std::string rest;
        std::getline(s, rest);
        size_t p = rest.find_first_not_of(" \t");
        rest = p == std::string::npos ? "" : rest.substr(p);
        if (rest.rfind("db ", 0) == 0 || rest.rfind("dw ", 0) == 0 || rest.rfind("times", 0) == 0 ||
            rest.rfind("<", 0) == 0 || rest.find(": d") != std::string::npos || bytes[0] == '<')
            continue;
        uint32_t o = (uint32_t)std::stoul(off, nullptr, 16);
        l.at.emplace(o, rest);
    }
    return l;
}

class DemoProgram : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        zx = new program(load_program("ZX.BUM"));
        mus = new program(load_program("MUS.BUM"));
        zx_lst = new listing(read_listing("zx.lst"));
        mus_lst = new listing(read_listing("mus.lst"));
    }
    static void TearDownTestSuite()
    {
        delete zx;
        delete mus;
        delete zx_lst;
        delete mus_lst;
    }
    static program* zx;
    static program* mus;
    static listing* zx_lst;
    static listing* mus_lst;
};
program* DemoProgram::zx = nullptr;
program* DemoProgram::mus = nullptr;
listing* DemoProgram::zx_lst = nullptr;
listing* DemoProgram::mus_lst = nullptr;

TEST_F(DemoProgram, MzHeadersFollowTheLoadConvention)
{
    ASSERT_GE(zx->file.size(), 0xEF40u);
    ASSERT_GE(mus->file.size(), 0x3559u + 32);
    for (const program* p : {zx, mus}) {
        EXPECT_EQ(p->file[0], 'M');
        EXPECT_EQ(p->file[1], 'Z');
        EXPECT_EQ(p->header_paras, 2);
        EXPECT_EQ(p->header_paras * 16u + p->image.size(), p->file.size());
        // the page count and last-page size describe the whole file
        uint16_t last = rd16(p->file, 2), pages = rd16(p->file, 4);
        EXPECT_EQ((pages - (last ? 1u : 0u)) * 512u + last, p->file.size());
    }
    // ZX.BUM: one relocation, a word the loader patches with 0x0610
    ASSERT_EQ(zx->relocs, 1);
    uint16_t roff = rd16(zx->file, zx->reloc_table), rseg = rd16(zx->file, zx->reloc_table + 2);
    EXPECT_EQ(rseg, 0);
    EXPECT_EQ(rd16(zx->image, roff), 0);  // relative to the load segment
    EXPECT_EQ(mus->relocs, 0);
    // entry offsets: the game's first instruction is a jump to start-up, the
    // driver's entry saves registers
    decoded first = decode_at(zx->image, 0x0100);
    ASSERT_TRUE(first.ok);
    EXPECT_EQ(first.ins.mnemonic, ZYDIS_MNEMONIC_JMP);
    decoded drv = decode_at(mus->image, 0);
    ASSERT_TRUE(drv.ok);
    EXPECT_EQ(drv.ins.mnemonic, ZYDIS_MNEMONIC_PUSH);
    // the driver's two status bytes start clear
    EXPECT_EQ(mus->image.at(0x00FB), 0);
    EXPECT_EQ(mus->image.at(0x3558), 0);
}

TEST_F(DemoProgram, EveryCallOutOffsetIsAnInstructionOfTheIntendedKind)
{
    struct expect { uint32_t off; ZydisMnemonic m; int64_t target; const char* what; };
    const expect table[] = {
        {0x04FE, ZYDIS_MNEMONIC_CALL, -1, "level exit: level set-up"},
        {0x0510, ZYDIS_MNEMONIC_CALL, -1, "level exit: respawn"},
        {0x051B, ZYDIS_MNEMONIC_CALL, -1, "level enter: new level"},
        {0x051E, ZYDIS_MNEMONIC_MOV, -1, "level enter"},
        {0x0557, ZYDIS_MNEMONIC_MOV, -1, "tilemap wait enter"},
        {0x055A, ZYDIS_MNEMONIC_CALL, 0xEE8A, "tilemap frame wait"},
        {0x055D, ZYDIS_MNEMONIC_JMP, -1, "tilemap wait exit"},
        {0x0677, ZYDIS_MNEMONIC_MOV, -1, "level exit: life lost"},
        {0x0685, ZYDIS_MNEMONIC_MOV, -1, "level exit: complete"},
        {0x069D, ZYDIS_MNEMONIC_MOV, -1, "level exit: quit"},
        {0x185F, ZYDIS_MNEMONIC_MOV, -1, "spawn window"},
        {0x235A, ZYDIS_MNEMONIC_IN, -1, "release wait loop head"},
        {0x2368, ZYDIS_MNEMONIC_IN, -1, "press wait loop head"},
        {0x2EAE, ZYDIS_MNEMONIC_MOV, -1, "intro step 1"},
        {0x2EFF, ZYDIS_MNEMONIC_MOV, -1, "intro step 2"},
        {0x9903, ZYDIS_MNEMONIC_MOV, -1, "despawn check"},
        {0x9A4E, ZYDIS_MNEMONIC_JMP, -1, "sprite clear"},
        {0x9A7F, ZYDIS_MNEMONIC_CALL, -1, "sprite push layer 0"},
        {0x9AC4, ZYDIS_MNEMONIC_CALL, -1, "sprite push layer 1"},
        {0x9F4A, ZYDIS_MNEMONIC_MOV, -1, "banded wait enter"},
        {0x9F4D, ZYDIS_MNEMONIC_CALL, 0xEE8A, "banded frame wait"},
        {0x9F50, ZYDIS_MNEMONIC_JMP, -1, "banded wait exit"},
        {0xEE8A, ZYDIS_MNEMONIC_MOV, -1, "frame wait"},
        {0xEF1B, ZYDIS_MNEMONIC_PUSH, -1, "timer handler"},
    };
    for (const expect& e : table) {
        SCOPED_TRACE(e.what);
        decoded d = decode_at(zx->image, e.off);
        ASSERT_TRUE(d.ok);
        EXPECT_EQ(d.ins.mnemonic, e.m) << std::hex << e.off;
        if (e.target >= 0) {
            EXPECT_EQ(branch_target(d, e.off), e.target);
        }
        // NASM's listing agrees that an instruction starts there
        EXPECT_EQ(zx_lst->at.count(e.off), 1u) << std::hex << e.off;
    }
    // the waits call the frame-wait routine from three bytes after the hook
    EXPECT_EQ(decode_at(zx->image, 0x0557).ins.length, 3);
    EXPECT_EQ(decode_at(zx->image, 0x9F4A).ins.length, 3);
    // both sprite pushes call the same drawing routine
    EXPECT_EQ(branch_target(decode_at(zx->image, 0x9A7F), 0x9A7F), branch_target(decode_at(zx->image, 0x9AC4), 0x9AC4));
}

// Walks instructions from `off` in straight line until one of `stops`.
std::vector<std::pair<uint32_t, decoded>> walk(const std::vector<uint8_t>& image, uint32_t off, std::set<ZydisMnemonic> stops, int max)
{
    std::vector<std::pair<uint32_t, decoded>> out;
    for (int i = 0; i < max; i++) {
        decoded d = decode_at(image, off);
        if (!d.ok) break;
        out.push_back({off, d});
        if (stops.count(d.ins.mnemonic)) break;
        off += d.ins.length;
    }
    return out;
}

TEST_F(DemoProgram, WaitLoopsAndTimerHandlerHaveTheirShape)
{
    // each save-state wait loop branches back to its own head
    for (uint32_t head : {0x235Au, 0x2368u, 0xEE8Au}) {
        SCOPED_TRACE(head);
        bool back = false;
        for (auto& [off, d] : walk(zx->image, head, {ZYDIS_MNEMONIC_RET}, 12))
            if (d.ins.meta.category == ZYDIS_CATEGORY_COND_BR && branch_target(d, off) == head) back = true;
        EXPECT_TRUE(back);
    }
    // the timer handler acknowledges the interrupt and ends with IRET
    auto h = walk(zx->image, 0xEF1B, {ZYDIS_MNEMONIC_IRET}, 40);
    ASSERT_FALSE(h.empty());
    EXPECT_EQ(h.back().second.ins.mnemonic, ZYDIS_MNEMONIC_IRET);
    bool eoi = false;
    for (auto& [off, d] : h)
        if (d.ins.mnemonic == ZYDIS_MNEMONIC_OUT && d.ops[0].type == ZYDIS_OPERAND_TYPE_IMMEDIATE && d.ops[0].imm.value.u == 0x20)
            eoi = true;
    EXPECT_TRUE(eoi);
    // the driver entry dispatches through its table and returns with IRET
    auto m = walk(mus->image, 0, {ZYDIS_MNEMONIC_IRET}, 40);
    ASSERT_FALSE(m.empty());
    EXPECT_EQ(m.back().second.ins.mnemonic, ZYDIS_MNEMONIC_IRET);
    bool table_call = false;
    for (auto& [off, d] : m)
        if (d.ins.mnemonic == ZYDIS_MNEMONIC_CALL && d.ops[0].type == ZYDIS_OPERAND_TYPE_MEMORY) table_call = true;
    EXPECT_TRUE(table_call);
}

TEST_F(DemoProgram, SoundCallsSitInTheSoundRoutines)
{
    int int88 = 0, far_calls = 0;
    std::set<int64_t> functions;
    for (auto& [off, text] : zx_lst->at) {
        decoded d = decode_at(zx->image, off);
        if (!d.ok) continue;
        if (d.ins.mnemonic == ZYDIS_MNEMONIC_INT && d.ops[0].imm.value.u == 0x88) {
            int88++;
            EXPECT_GE(off, 0x23D9u);
            EXPECT_LE(off, 0x2529u);
            // BX is loaded just before: the driver function
            decoded prev = decode_at(zx->image, off - 3);
            if (prev.ok && prev.ins.length == 3 && prev.ins.mnemonic == ZYDIS_MNEMONIC_MOV) functions.insert(prev.ops[1].imm.value.u);
            else functions.insert(0);  // xor bx, bx
        }
        if (d.ins.mnemonic == ZYDIS_MNEMONIC_CALL && d.ops[0].type == ZYDIS_OPERAND_TYPE_MEMORY &&
            d.ops[0].mem.type == ZYDIS_MEMOP_TYPE_MEM && d.ins.operand_width == 16 && d.ops[0].size == 32) {
            far_calls++;
            EXPECT_GE(off, 0x23E4u);
            EXPECT_LE(off, 0x24F1u);
        }
    }
    EXPECT_EQ(int88, 5);
    EXPECT_EQ(functions, (std::set<int64_t>{0, 1, 2, 3, 4}));
    EXPECT_GE(far_calls, 5);
}

TEST_F(DemoProgram, OverlappingCodeDecodesTwoWays)
{
    // set_pause_on: mov ax, 1; then a cmp ax, imm16 whose immediate is the
    // xor ax, ax that set_pause_off starts with
    uint32_t on = 0;
    for (auto& [off, text] : zx_lst->at)
        if (text.rfind("db 0x3D", 0) == 0) on = off;
    for (uint32_t off = 0x2F00; off < 0x41C5 && !on; off++) {
        decoded a = decode_at(zx->image, off);
        decoded b = decode_at(zx->image, off + 3);
        decoded c = decode_at(zx->image, off + 4);
        if (a.ok && b.ok && c.ok && a.ins.mnemonic == ZYDIS_MNEMONIC_MOV && a.ins.length == 3 &&
            b.ins.mnemonic == ZYDIS_MNEMONIC_CMP && b.ins.length == 3 && c.ins.mnemonic == ZYDIS_MNEMONIC_XOR)
            on = off + 3;
    }
    ASSERT_NE(on, 0u);
    EXPECT_EQ(decode_at(zx->image, on).ins.mnemonic, ZYDIS_MNEMONIC_CMP);
    EXPECT_EQ(decode_at(zx->image, on + 1).ins.mnemonic, ZYDIS_MNEMONIC_XOR);
}

// The level-number word counts from 0 (the host shows it plus one, as "LVL 01"
// in a slot summary): the demo's only level, shown as "LEVEL 1", is level 0.
TEST_F(DemoProgram, LevelNumberCountsFromZero)
{
    int stores = 0;
    for (auto& [off, text] : zx_lst->at) {
        decoded d = decode_at(zx->image, off);
        if (!d.ok || d.ins.mnemonic != ZYDIS_MNEMONIC_MOV) continue;
        const ZydisDecodedOperand& dst = d.ops[0];
        if (dst.type != ZYDIS_OPERAND_TYPE_MEMORY || dst.mem.base != ZYDIS_REGISTER_NONE ||
            dst.mem.index != ZYDIS_REGISTER_NONE || (dst.mem.disp.value & 0xFFFF) != 0x41D9)
            continue;
        SCOPED_TRACE(text);
        ASSERT_EQ(d.ops[1].type, ZYDIS_OPERAND_TYPE_IMMEDIATE) << "the level number is only ever set to a constant";
        EXPECT_EQ(d.ops[1].imm.value.u & 0xFFFF, 0u);
        stores++;
    }
    EXPECT_GE(stores, 1);
    const std::string image(zx->image.begin(), zx->image.end());
    EXPECT_NE(image.find("LEVEL 1"), std::string::npos);
    EXPECT_EQ(image.find("LEVEL 2"), std::string::npos);
}

// ---- data files --------------------------------------------------------------------------------

class DemoData : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        c = new demo_content;
        demo_build_content(c);
    }
    static void TearDownTestSuite() { delete c; }
    static std::vector<uint8_t> file(const char* name) { return read_file(std::string(JK_DEMO_DIR) + "/" + name); }
    static demo_content* c;
};
demo_content* DemoData::c = nullptr;

// Decodes image n of a sprite file as the renderer reads it; -1 = transparent.
std::vector<int> decode_sprite(const std::vector<uint8_t>& f, int n, int* w, int* h, int* fmt)
{
    size_t e = (size_t)n * 10;
    *w = rd16(f, e);
    *h = rd16(f, e + 2);
    uint32_t at = rd16(f, e + 4) * 16u + rd16(f, e + 6) + 0x1B80u;
    *fmt = f[e + 8] & 15;
    std::vector<int> px((size_t)*w * *h, -1);
    if (*fmt == 9) {
        uint8_t k = f[at++];
        int col = 0, row = 0;
        auto step = [&]() { if (++row == *h) { row = 0; col++; } };
        while (col < *w) {
            uint8_t q = f[at++];
            if (q & 0x80) {
                int cnt = (q & 0x7F) + 1;
                for (int i = 0; i < cnt && col < *w; i++) {
                    uint8_t v = f[at++];
                    if (v) px[(size_t)row * *w + col] = v;
                    step();
                }
                continue;
            }
            int cnt;
            if (q & k) cnt = ((((int)q << 8) | f[at++]) & 0x3FFF) + 1;
            else cnt = q + 1;
            uint8_t v = f[at++];
            for (int i = 0; i < cnt && col < *w; i++) {
                if (v) px[(size_t)row * *w + col] = v;
                step();
            }
        }
    } else if (*fmt >= 10) {
        int rb = ((*w + 3) >> 1) & 0x7FFE;
        for (int y = 0; y < *h; y++)
            for (int x = 0; x < *w; x++) {
                uint8_t b = f[at + (size_t)y * rb + x / 2];
                int v = (x & 1) ? (b & 15) : (b >> 4);
                if (v) px[(size_t)y * *w + x] = v;
            }
    }
    return px;
}

TEST_F(DemoData, SpritesDecodeToTheirImages)
{
    std::vector<uint8_t> f = file("SPRITES.DAT");
    ASSERT_GE(f.size(), (size_t)c->image_count * 10);
    int drawn = 0, rle = 0, nib = 0;
    for (int n = 0; n < c->image_count; n++) {
        const demo_image& im = c->images[n];
        int w, h, fmt;
        std::vector<int> px = decode_sprite(f, n, &w, &h, &fmt);
        if (im.w == 0) {
            EXPECT_EQ(w, 0) << n;
            continue;
        }
        SCOPED_TRACE(n);
        ASSERT_EQ(w, im.w);
        ASSERT_EQ(h, im.h);
        EXPECT_EQ(fmt, im.format);
        for (size_t i = 0; i < px.size(); i++) {
            int want = im.px[i] ? (fmt == 9 ? im.px[i] : (im.px[i] & 15)) : -1;
            ASSERT_EQ(px[i], want) << "pixel " << i;
        }
        drawn++;
        (fmt == 9 ? rle : nib)++;
    }
    EXPECT_GT(rle, 0);
    EXPECT_GT(nib, 0);
    // the player frames are at 9.., the objects at 342..
    EXPECT_GT(c->images[9].w, 0);
    EXPECT_GT(c->images[342].w, 0);
}

TEST(DemoEncoders, RunLengthCodesFollowTheLongRunMask)
{
    // a 1x200 column of one colour needs a long run; a 1x6 one a short run
    demo_image tall;
    tall.w = 1;
    tall.h = 200;
    tall.px.assign(200, 7);
    std::vector<uint8_t> e = demo_encode_rle9(tall, 0x40);
    ASSERT_EQ(e.size(), 4u);
    EXPECT_EQ(e[0], 0x40);
    EXPECT_TRUE(e[1] & 0x40);
    EXPECT_EQ((((e[1] << 8) | e[2]) & 0x3FFF) + 1, 200);
    EXPECT_EQ(e[3], 7);
    demo_image small = tall;
    small.h = 6;
    small.px.assign(6, 9);
    e = demo_encode_rle9(small, 0x40);
    ASSERT_EQ(e.size(), 3u);
    EXPECT_EQ(e[1], 5);  // short run of 6
    // four-bit rows: 15 pixels take 8 bytes, 17 take 10
    demo_image n;
    n.format = 12;
    n.h = 1;
    for (int w : {15, 17}) {
        n.w = w;
        n.px.assign(w, 1);
        EXPECT_EQ(demo_encode_nibble_rows(n).size(), w == 15 ? 8u : 10u);
    }
}

TEST_F(DemoData, TilesMapsAndTablesDecode)
{
    // foreground tiles: every pixel the renderer would draw, through the row rules
    std::vector<uint8_t> t = file("TILES.DAT");
    for (size_t n = 1; n < c->tiles.size(); n++) {
        SCOPED_TRACE(n);
        int16_t kind = (int16_t)rd16(t, n * 8);
        uint32_t at = rd16(t, n * 8 + 2) + rd16(t, n * 8 + 4) * 16u;
        uint16_t flags = rd16(t, n * 8 + 6);
        EXPECT_EQ(kind, c->tiles[n].kind);
        for (int y = 0; y < 16; y++) {
            bool flag = (flags >> (15 - y)) & 1;
            int got[16];
            if (kind <= 0 && flag) {
                for (int x = 0; x < 16; x++) got[x] = t[at + (x & 1)];
                at += 2;
            } else if (kind <= 0 || flag) {
                for (int x = 0; x < 16; x++) got[x] = t[at + x];
                at += 16;
            } else {
                uint16_t m = rd16(t, at);
                at += 2;
                for (int x = 0; x < 16; x++) got[x] = (m & (0x8000 >> x)) ? t[at++] : 0;
            }
            for (int x = 0; x < 16; x++) ASSERT_EQ(got[x], c->tiles[n].px[y][x]) << x << "," << y;
        }
    }
    // foreground map: little-endian cells, ground under every column
    std::vector<uint8_t> m = file("LEVEL1.MAP");
    ASSERT_EQ(m.size(), (size_t)c->fg_cols * c->fg_rows * 2);
    for (int col = 0; col < c->fg_cols; col++) EXPECT_NE(rd16(m, ((size_t)8 * c->fg_cols + col) * 2) & 0x3FF, 0) << col;
    // background map: big-endian byte offsets of whole tiles
    std::vector<uint8_t> b = file("BACK.DAT");
    for (size_t i = 0; i < c->bg_map.size(); i++) {
        uint16_t cell = (uint16_t)((b[i * 2] << 8) | b[i * 2 + 1]);
        ASSERT_EQ(cell, c->bg_map[i]);
        ASSERT_EQ(cell % 256, 0);
    }
    // animation frames: part lists end with 0xFFFF and hold the parts given
    std::vector<uint8_t> tab = file("TABLES.DAT");
    for (size_t fr = 0; fr < c->frames.size(); fr++) {
        uint16_t p = rd16(tab, fr * 4);
        for (const demo_part& part : c->frames[fr]) {
            EXPECT_EQ(rd16(tab, p), part.image);
            EXPECT_EQ((int16_t)rd16(tab, p + 2), part.x);
            EXPECT_EQ((int16_t)rd16(tab, p + 4), part.y);
            p += 6;
        }
        EXPECT_EQ(rd16(tab, p), 0xFFFF);
    }
    // the fade pattern holds every threshold 0..63 once
    std::set<int> values(c->fade_pattern, c->fade_pattern + 64);
    EXPECT_EQ(values.size(), 64u);
    EXPECT_EQ(*values.rbegin(), 63);
}

TEST_F(DemoData, EffectsAreVocBlocksWithNamesTheRumbleTableKnows)
{
    std::set<std::string> names;
    for (const auto& e : c->effects) {
        names.insert(e.name);
        std::string up;
        for (char ch : e.name) up += (char)std::toupper((unsigned char)ch);
        std::vector<uint8_t> f = file((up + ".XED").c_str());
        SCOPED_TRACE(e.name);
        ASSERT_GT(f.size(), 8u);
        EXPECT_LE(f.size(), 16384u);  // one EMS page
        EXPECT_EQ(f[0], 1);           // sound data block
        uint32_t n = f[1] | (f[2] << 8) | (f[3] << 16);
        EXPECT_EQ(n, e.samples.size() + 2);
        EXPECT_EQ(f[4], 0xA6);
        EXPECT_EQ(f[5], 0);
    }
    for (const char* known : {"xplosion", "nmeexpl", "kiteuhoh"}) EXPECT_EQ(names.count(known), 1u) << known;
}

}  // namespace
