// A program compiled by a real 16-bit compiler (bcc for C, Free Pascal),
// wrapped to our load convention, run twice with the real DOS services as a
// .COM program: on the reference CPU (Unicorn) and translated with the plain
// profile, with no hints.  Both runs must print the same, end the same way,
// and the translated one must never meet an untranslated target.  With the
// linker's symbol map, every routine of the map must be translated and
// reachable from an entry; code pointers taken that are no routine's start
// are printed.
#include <Zydis/Zydis.h>
#include <gtest/gtest.h>
#include <unicorn/unicorn.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/zx_dispatch.h"
#ifdef JK_CORPUS_INTERPRETED
#include "core/zx_interp.h"
#include "tests/common/game_callout_stubs.h"
#endif
#include "dos/dos_bios.h"
#include "tests/dos/fakes.h"
#include "video/vga.h"

// What the execution loop calls besides the guest and the services.
static int g_pumps = 0;
void video_pump(guest_cpu* cpu)
{
    // A program that never ends would hang the test: stop it after a while.
    if (++g_pumps > 20000) cpu->running = 0;
}
int session_has_pending(void) { return 0; }
void session_run_pending(guest_cpu*, uint16_t*, uint16_t*) {}
void audio_mus_int88_pre(guest_cpu*) {}
void audio_mus_int88_post(guest_cpu*) {}

namespace {

struct run_result {
    std::string out, err;
    int running = 1;
    uint32_t exit_code = 0;
    uint16_t fault_target = 0;
    std::string uc_error;
};

void load_image(std::vector<uint8_t>* ram)
{
    std::ifstream in(JK_CORPUS_EXE, std::ios::binary);
    std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), {});
    ASSERT_GT(file.size(), 32u) << JK_CORPUS_EXE;
    ASSERT_EQ(file[6] | (file[7] << 8), 0) << "relocations are not expected";
    const size_t header = (size_t)(file[8] | (file[9] << 8)) * 16;
    std::copy(file.begin() + (long)header, file.end(), ram->begin() + ZX_CODE_SEGMENT * 16);
}

// The start of a .COM program: its prefix laid out by DOS at CS:0000, every
// segment register on it, SP = FFFE with a zero word there (a RET ends the
// program through the prefix's INT 20h).
void start_registers(guest_cpu* cpu, uint8_t* ram)
{
    memset(cpu, 0, sizeof *cpu);
    cpu->ram = ram;
    cpu->cs = cpu->ds = cpu->es = cpu->ss = ZX_CODE_SEGMENT;
    cpu->esp = 0xFFFE;
    cpu->iflag = 1;
    cpu->running = 1;
    dos_make_psp(cpu, ZX_CODE_SEGMENT);
    guest_wr16(cpu, ZX_CODE_SEGMENT, 0xFFFE, 0);
}

void fresh_services(void)
{
    fake_reset();
    vga_init();
    dos_init(".");
}

// ---- the reference CPU ----------------------------------------------------------------------

struct reference {
    guest_cpu cpu;
    uc_engine* uc;
    int64_t resume_at;  // an escape was passed over: go on at this linear address
};

const int k_gp[] = {UC_X86_REG_EAX, UC_X86_REG_ECX, UC_X86_REG_EDX, UC_X86_REG_EBX,
                    UC_X86_REG_ESP, UC_X86_REG_EBP, UC_X86_REG_ESI, UC_X86_REG_EDI};
const int k_seg[] = {UC_X86_REG_ES, UC_X86_REG_CS, UC_X86_REG_SS, UC_X86_REG_DS, UC_X86_REG_FS, UC_X86_REG_GS};

uint32_t* gp_slot(guest_cpu* c, int i)
{
    uint32_t* s[] = {&c->eax, &c->ecx, &c->edx, &c->ebx, &c->esp, &c->ebp, &c->esi, &c->edi};
    return s[i];
}
uint16_t* seg_slot(guest_cpu* c, int i)
{
    uint16_t* s[] = {&c->es, &c->cs, &c->ss, &c->ds, &c->fs, &c->gs};
    return s[i];
}

void on_interrupt(uc_engine* uc, uint32_t intno, void* user)
{
    auto* r = (reference*)user;

    for (int i = 0; i < 8; i++) uc_reg_read(uc, k_gp[i], gp_slot(&r->cpu, i));
    for (int i = 0; i < 6; i++) {
        uint32_t v = 0;
        uc_reg_read(uc, k_seg[i], &v);
        *seg_slot(&r->cpu, i) = (uint16_t)v;
    }
    uint32_t flags = 0;
    uc_reg_read(uc, UC_X86_REG_EFLAGS, &flags);
    guest_unpack_flags(&r->cpu, flags);
    dos_int(&r->cpu, (int)intno);
    for (int i = 0; i < 8; i++) uc_reg_write(uc, k_gp[i], gp_slot(&r->cpu, i));
    for (int i = 0; i < 6; i++) {
        if (k_seg[i] == UC_X86_REG_CS) continue;
        uint32_t v = *seg_slot(&r->cpu, i);
        uc_reg_write(uc, k_seg[i], &v);
    }
    flags = (flags & ~0x0ED5u) | (guest_pack_flags(&r->cpu) & 0x0ED5u);
    uc_reg_write(uc, UC_X86_REG_EFLAGS, &flags);
    if (!r->cpu.running) uc_emu_stop(uc);
}

// Before each instruction of the program: a coprocessor escape (D8-DF,
// after any prefixes) does nothing on a PC without a coprocessor, so the
// reference CPU, which has one, goes on after it instead.
void on_code(uc_engine* uc, uint64_t address, uint32_t size, void* user)
{
    uint8_t b[16];
    if (size == 0 || size > sizeof b || uc_mem_read(uc, address, b, size) != UC_ERR_OK) return;
    uint32_t k = 0;
    while (k < size && (b[k] == 0x26 || b[k] == 0x2E || b[k] == 0x36 || b[k] == 0x3E || b[k] == 0x64 || b[k] == 0x65 ||
                        b[k] == 0x66 || b[k] == 0x67 || b[k] == 0xF0 || b[k] == 0xF2 || b[k] == 0xF3))
        k++;
    if (k >= size || (b[k] & 0xF8) != 0xD8) return;
    ((reference*)user)->resume_at = (int64_t)(address + size);
    uc_emu_stop(uc);
}

run_result run_reference(void)
{
    run_result res;
    std::vector<uint8_t> ram(GUEST_RAM_SIZE, 0);
    load_image(&ram);
    fresh_services();
    reference r{};
    start_registers(&r.cpu, ram.data());
    EXPECT_EQ(uc_open(UC_ARCH_X86, UC_MODE_16, &r.uc), UC_ERR_OK);
    EXPECT_EQ(uc_mem_map_ptr(r.uc, 0, GUEST_RAM_SIZE, UC_PROT_ALL, ram.data()), UC_ERR_OK);
    uc_hook h_int;
    uc_hook_add(r.uc, &h_int, UC_HOOK_INTR, (void*)on_interrupt, &r, 1, 0);
    for (int i = 0; i < 8; i++) uc_reg_write(r.uc, k_gp[i], gp_slot(&r.cpu, i));
    for (int i = 0; i < 6; i++) {
        uint32_t v = *seg_slot(&r.cpu, i);
        uc_reg_write(r.uc, k_seg[i], &v);
    }
    // A PC without a coprocessor: its escapes are passed over (on_code).
    uc_hook h_code;
    uc_hook_add(r.uc, &h_code, UC_HOOK_CODE, (void*)on_code, &r, ZX_CODE_SEGMENT * 16u, ZX_CODE_SEGMENT * 16u + 0xFFFFu);
    uint32_t ip = ZX_START_OFFSET, flags = 0x0202;
    uc_reg_write(r.uc, UC_X86_REG_EIP, &ip);
    uc_reg_write(r.uc, UC_X86_REG_EFLAGS, &flags);
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    uint64_t begin = ZX_CODE_SEGMENT * 16u + ZX_START_OFFSET;
    uc_err err = UC_ERR_OK;
    for (int escapes = 0; escapes < 100000; escapes++) {
        r.resume_at = -1;
        err = uc_emu_start(r.uc, begin, 0xFFFFFFFF, 0, 200000000);
        if (err != UC_ERR_OK || r.resume_at < 0 || !r.cpu.running) break;
        begin = (uint64_t)r.resume_at;
        const uint32_t eip = (uint32_t)(begin - ZX_CODE_SEGMENT * 16u);
        uc_reg_write(r.uc, UC_X86_REG_EIP, &eip);
    }
    res.err = ::testing::internal::GetCapturedStderr();
    res.out = ::testing::internal::GetCapturedStdout();
    if (err != UC_ERR_OK) res.uc_error = uc_strerror(err);
    uc_close(r.uc);
    dos_shutdown();
    res.running = r.cpu.running;
    res.exit_code = r.cpu.exit_code;
    return res;
}

// ---- the translation -------------------------------------------------------------------------

run_result run_translated(void)
{
    run_result res;
    std::vector<uint8_t> ram(GUEST_RAM_SIZE, 0);
    load_image(&ram);
    fresh_services();
    guest_cpu cpu;
    start_registers(&cpu, ram.data());
    g_pumps = 0;
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    zx_run(&cpu, ZX_START_OFFSET);
    res.err = ::testing::internal::GetCapturedStderr();
    res.out = ::testing::internal::GetCapturedStdout();
    dos_shutdown();
    res.running = cpu.running;
    res.exit_code = cpu.exit_code;
    res.fault_target = cpu.fault_target;
    return res;
}

TEST(CompiledCorpus, TranslatedPrintsWhatTheReferencePrints)
{
    const run_result ref = run_reference();
    ASSERT_EQ(ref.uc_error, "");
    ASSERT_EQ(ref.running, 0) << "the program did not end on the reference CPU";
    // Every program of the corpus ends by printing this from an atexit handler.
    ASSERT_NE(ref.out.find("end of " JK_CORPUS_NAME), std::string::npos) << ref.out;
    EXPECT_EQ(ref.err, "");

    // The reference output, for a look at what the program printed.
    std::ofstream("corpus_" JK_CORPUS_NAME "_output.txt", std::ios::binary) << ref.out;

    const run_result tr = run_translated();
    EXPECT_EQ(tr.fault_target, 0) << tr.err;
    EXPECT_EQ(tr.err, "");
    EXPECT_EQ(tr.running, 0);
    EXPECT_EQ(tr.exit_code, ref.exit_code);
    EXPECT_EQ(tr.out, ref.out);
    EXPECT_EQ(g_pumps < 20000, true) << "the translated program ran away";
}

#ifdef JK_CORPUS_INTERPRETED
// The whole program through the interpreter, with no translation at all.
TEST(CompiledCorpus, InterpretedPrintsWhatTheReferencePrints)
{
    const run_result ref = run_reference();
    ASSERT_EQ(ref.running, 0);
    std::vector<uint8_t> ram(GUEST_RAM_SIZE, 0);
    load_image(&ram);
    fresh_services();
    guest_cpu cpu;
    start_registers(&cpu, ram.data());
    zx_interp_env env{ZX_INTERP_PLAIN, ZX_CODE_SEGMENT, nullptr, 0};
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    zx_interp_run(&cpu, ZX_START_OFFSET, ZX_START_OFFSET, &env);
    const std::string err = ::testing::internal::GetCapturedStderr();
    const std::string out = ::testing::internal::GetCapturedStdout();
    dos_shutdown();
    EXPECT_EQ(cpu.fault_target, 0) << err;
    EXPECT_EQ(err, "");
    EXPECT_EQ(cpu.running, 0);
    EXPECT_EQ(cpu.exit_code, ref.exit_code);
    EXPECT_EQ(out, ref.out);
    EXPECT_GT(env.executed, 0u);
}
#endif

// ---- what the translation holds, against the linker's map ------------------------------
#ifdef JK_CORPUS_MAP

std::string file_text(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Routine starts of a Free Pascal (-Xm) map of a program linked with one
// section per routine (-CX -XX): each code section of the memory map, named
// by the symbols that follow it.  The start-up module's section holds the
// prefix's place first; its code starts at 0100.
std::map<uint16_t, std::string> fpc_map_routines(const std::string& text)
{
    std::map<uint16_t, std::string> out;
    std::istringstream in(text.substr(text.find("\nMemory map")));
    std::string line;
    const std::regex section(R"(^ _TEXT\|\|CODE +0000:([0-9A-F]{4}) +0x([0-9a-f]+) (.*)$)");
    const std::regex symbol(R"(^ {16}0000:([0-9A-F]{4}) +(\S+)$)");
    int last = -1;
    while (std::getline(in, line)) {
        std::smatch m;
        if (std::regex_search(line, m, section)) {
            last = -1;
            const unsigned long at = std::stoul(m[1], nullptr, 16), size = std::stoul(m[2], nullptr, 16);
            if (size == 0) continue;
            last = (int)(at < ZX_START_OFFSET ? ZX_START_OFFSET : at);
            out[(uint16_t)last] = m[3];
        } else if (last >= 0 && std::regex_search(line, m, symbol) && std::stoul(m[1], nullptr, 16) == (unsigned long)last) {
            out[(uint16_t)last] = m[2];
            last = -1;
        }
    }
    return out;
}

// Routine starts of a bcc (ld86 -M) map: symbols of the code segment that
// name a C function (a leading underscore) or are global; an assembler
// module's local labels are places inside its routines.
std::map<uint16_t, std::string> map_routines(const std::string& text)
{
    if (text.find("\nMemory map") != std::string::npos) return fpc_map_routines(text);
    std::map<uint16_t, std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream ls(line);
        std::string module, name, flags;
        int seg = -1;
        std::string value;
        if (!(ls >> module >> name >> seg >> value)) continue;
        std::getline(ls, flags);
        if (seg != 0 || flags.find('a') != std::string::npos) continue;
        if (name[0] != '_' && flags.find('R') == std::string::npos) continue;
        if (name == "__segoff") continue;  // the data segment's distance in paragraphs: a number
        const unsigned long v = strtoul(value.c_str(), nullptr, 16);
        if (v > 0xFFFF) continue;
        auto [it, fresh] = out.insert({(uint16_t)v, name});
        if (!fresh) it->second += "=" + name;
    }
    return out;
}

// The dispatch entries and the code pointers taken, from the report.
void report_entries(const std::string& report, std::set<uint16_t>* entries, std::set<uint16_t>* pointer_targets)
{
    std::istringstream in(report);
    std::string line;
    bool in_entries = false;
    const std::regex found(R"(^  entry ([0-9A-F]{4}) \()");
    while (std::getline(in, line)) {
        std::smatch m;
        if (std::regex_search(line, m, found)) pointer_targets->insert((uint16_t)std::stoul(m[1], nullptr, 16));
        if (line.rfind("  entries:", 0) == 0) in_entries = true;
        else if (!(in_entries && line.rfind("          ", 0) == 0)) in_entries = false;
        if (!in_entries) continue;
        const size_t first = line.find_first_of("0123456789ABCDEF", 10);
        if (first == std::string::npos) continue;
        std::istringstream ws(line.substr(first));
        std::string w;
        while (ws >> w) entries->insert((uint16_t)std::stoul(w, nullptr, 16));
    }
}

// Offsets of the instructions the chunks translate (each is commented with
// its offset in the generated source).
std::set<uint16_t> translated_starts(void)
{
    std::set<uint16_t> out;
    const std::regex insn(R"(^    /\* ([0-9A-F]{4}): )");
    for (const auto& f : std::filesystem::directory_iterator(JK_CORPUS_GEN_DIR)) {
        if (f.path().filename().string().rfind("zx_chunk_", 0) != 0) continue;
        std::istringstream in(file_text(f.path().string()));
        std::string line;
        std::smatch m;
        while (std::getline(in, line))
            if (std::regex_search(line, m, insn)) out.insert((uint16_t)std::stoul(m[1], nullptr, 16));
    }
    return out;
}

// Translated instructions reachable from the entries along fall-through and
// direct jumps and calls, decoded here on their own.
std::set<uint16_t> reachable_from(const std::set<uint16_t>& entries, const std::set<uint16_t>& translated,
                                  const std::vector<uint8_t>& ram)
{
    ZydisDecoder dec;
    ZydisDecoderInit(&dec, ZYDIS_MACHINE_MODE_REAL_16, ZYDIS_STACK_WIDTH_16);
    const uint8_t* image = ram.data() + ZX_CODE_SEGMENT * 16;
    std::set<uint16_t> seen;
    std::vector<uint16_t> work(entries.begin(), entries.end());
    while (!work.empty()) {
        const uint16_t o = work.back();
        work.pop_back();
        if (!translated.count(o) || !seen.insert(o).second) continue;
        ZydisDecodedInstruction zi;
        ZydisDecodedOperand ops[ZYDIS_MAX_OPERAND_COUNT];
        if (ZYAN_FAILED(ZydisDecoderDecodeFull(&dec, image + o, 15, &zi, ops))) continue;
        const uint16_t next = (uint16_t)(o + zi.length);
        const bool rel = zi.operand_count_visible > 0 && ops[0].type == ZYDIS_OPERAND_TYPE_IMMEDIATE && ops[0].imm.is_relative;
        if (rel) work.push_back((uint16_t)(next + ops[0].imm.value.s));
        const bool ends = zi.mnemonic == ZYDIS_MNEMONIC_RET || zi.mnemonic == ZYDIS_MNEMONIC_IRET ||
                          (zi.mnemonic == ZYDIS_MNEMONIC_JMP);
        if (!ends) work.push_back(next);
    }
    return seen;
}

TEST(CompiledCorpus, EveryRoutineOfTheMapIsTranslatedAndReachable)
{
    const std::map<uint16_t, std::string> routines = map_routines(file_text(JK_CORPUS_MAP));
    ASSERT_GT(routines.size(), 10u) << JK_CORPUS_MAP;
    std::set<uint16_t> entries, pointer_targets;
    report_entries(file_text(std::string(JK_CORPUS_GEN_DIR) + "/zx_report.txt"), &entries, &pointer_targets);
    ASSERT_TRUE(entries.count(ZX_START_OFFSET));
    std::vector<uint8_t> ram(GUEST_RAM_SIZE, 0);
    load_image(&ram);
    const std::set<uint16_t> translated = translated_starts();
    const std::set<uint16_t> reachable = reachable_from(entries, translated, ram);
    size_t found = 0;
    for (const auto& [at, name] : routines) {
        EXPECT_TRUE(translated.count(at)) << name << " at " << std::hex << at << " is not translated";
        EXPECT_TRUE(reachable.count(at)) << name << " at " << std::hex << at << " is not reachable from an entry";
        found += translated.count(at) && reachable.count(at);
    }
    // Code pointers taken whose target starts no routine: a figure, printed.
    std::string stray;
    size_t strays = 0;
    for (uint16_t t : pointer_targets)
        if (!routines.count(t)) {
            char b[8];
            snprintf(b, sizeof b, " %04X", t);
            stray += b;
            strays++;
        }
    printf("%s: %zu routines in the map, %zu found; %zu entries from code pointers, %zu of them no routine's start:%s\n",
           JK_CORPUS_NAME, routines.size(), found, pointer_targets.size(), strays, stray.c_str());
}
#endif

}  // namespace
