// C++ generation for the translator: the chunk sources, the dispatcher and the report.
//
// Inside a chunk the guest registers and the five arithmetic flags live in
// host locals; they are written back (JK_SAVE) before every host call and
// every return to the dispatcher, and re-read (JK_LOAD) after host calls.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "core/zx_callouts.h"
#include "translator/emit_parts.h"

// ---- small text helpers -------------------------------------------------------------------

static std::string fmt(const char* f, ...)
{
    char buf[1024];
    va_list ap;
    va_start(ap, f);
    vsnprintf(buf, sizeof buf, f, ap);
    va_end(ap);
    return buf;
}

static std::string hex(uint64_t v) { return fmt("0x%llXu", (unsigned long long)v); }
static std::string hex4(uint32_t v) { return fmt("0x%04X", v); }
static uint32_t mask_of(int w) { return w == 8 ? 0xFFu : w == 16 ? 0xFFFFu : 0xFFFFFFFFu; }

// ---- registers --------------------------------------------------------------------------

struct reg_ref {
    const char* slot = nullptr;  // host local
    int width = 0;
    int shift = 0;               // 8 for AH, CH, DH, BH
    bool seg = false;
};

static reg_ref reg_of(ZydisRegister r)
{
    switch (r) {
    case ZYDIS_REGISTER_AL: return {"eax", 8, 0, false};
    case ZYDIS_REGISTER_CL: return {"ecx", 8, 0, false};
    case ZYDIS_REGISTER_DL: return {"edx", 8, 0, false};
    case ZYDIS_REGISTER_BL: return {"ebx", 8, 0, false};
    case ZYDIS_REGISTER_AH: return {"eax", 8, 8, false};
    case ZYDIS_REGISTER_CH: return {"ecx", 8, 8, false};
    case ZYDIS_REGISTER_DH: return {"edx", 8, 8, false};
    case ZYDIS_REGISTER_BH: return {"ebx", 8, 8, false};
    case ZYDIS_REGISTER_AX: return {"eax", 16, 0, false};
    case ZYDIS_REGISTER_CX: return {"ecx", 16, 0, false};
    case ZYDIS_REGISTER_DX: return {"edx", 16, 0, false};
    case ZYDIS_REGISTER_BX: return {"ebx", 16, 0, false};
    case ZYDIS_REGISTER_SP: return {"esp", 16, 0, false};
    case ZYDIS_REGISTER_BP: return {"ebp", 16, 0, false};
    case ZYDIS_REGISTER_SI: return {"esi", 16, 0, false};
    case ZYDIS_REGISTER_DI: return {"edi", 16, 0, false};
    case ZYDIS_REGISTER_EAX: return {"eax", 32, 0, false};
    case ZYDIS_REGISTER_ECX: return {"ecx", 32, 0, false};
    case ZYDIS_REGISTER_EDX: return {"edx", 32, 0, false};
    case ZYDIS_REGISTER_EBX: return {"ebx", 32, 0, false};
    case ZYDIS_REGISTER_ESP: return {"esp", 32, 0, false};
    case ZYDIS_REGISTER_EBP: return {"ebp", 32, 0, false};
    case ZYDIS_REGISTER_ESI: return {"esi", 32, 0, false};
    case ZYDIS_REGISTER_EDI: return {"edi", 32, 0, false};
    case ZYDIS_REGISTER_ES: return {"es", 16, 0, true};
    case ZYDIS_REGISTER_CS: return {"cs", 16, 0, true};
    case ZYDIS_REGISTER_SS: return {"ss", 16, 0, true};
    case ZYDIS_REGISTER_DS: return {"ds", 16, 0, true};
    case ZYDIS_REGISTER_FS: return {"fs", 16, 0, true};
    case ZYDIS_REGISTER_GS: return {"gs", 16, 0, true};
    default: return {};
    }
}

// The low 16 bits of each general register live in a host local, `ax` ..
// `di` (never above 0xFFFF), so that the usual 16-bit writes touch one local
// and need no merging; the upper 16 bits, which only the few 32-bit
// instructions use, stay in the guest record (JK_SAVE merges the halves).
static std::string lo16(const char* slot32) { return std::string(slot32 + 1); }
static std::string set_hi16(const char* slot32, const std::string& v)
{
    return fmt("cpu->%s = (cpu->%s & 0xFFFFu) | ((uint32_t)(%s) << 16);", slot32, slot32, v.c_str());
}
static std::string full32(const char* slot32) { return fmt("(%s | (cpu->%s & 0xFFFF0000u))", slot32 + 1, slot32); }
static std::string set32(const char* slot32, const std::string& v)
{
    return fmt("{ const uint32_t v32_ = (uint32_t)(%s); %s = v32_ & 0xFFFFu; %s }", v.c_str(), slot32 + 1,
               set_hi16(slot32, "v32_ >> 16").c_str());
}

// CS while a chunk runs is always the segment its code belongs to (only IRET
// and far returns change it, and they leave the chunk at once): a constant.
static uint16_t g_code_segment = 0;
static std::string code_segment(void) { return fmt("0x%04Xu", g_code_segment); }

static std::string rd_reg(ZydisRegister r)
{
    const reg_ref g = reg_of(r);
    if (!g.slot) return "0u /*?*/";
    if (r == ZYDIS_REGISTER_CS) return code_segment();
    if (g.seg) return g.slot;
    if (g.width == 32) return full32(g.slot);
    if (g.width == 16) return lo16(g.slot);
    if (g.shift) return fmt("(%s >> 8)", lo16(g.slot).c_str());
    return fmt("(%s & 0xFFu)", lo16(g.slot).c_str());
}

static std::string wr_reg(ZydisRegister r, const std::string& v)
{
    const reg_ref g = reg_of(r);
    if (!g.slot) return "/* unknown register */";
    if (g.seg) return fmt("%s = (%s) & 0xFFFFu;", g.slot, v.c_str());
    const std::string l = lo16(g.slot);
    if (g.width == 32) return set32(g.slot, v);
    if (g.width == 16) return fmt("%s = (uint32_t)(%s) & 0xFFFFu;", l.c_str(), v.c_str());
    if (g.shift) return fmt("%s = (%s & 0xFFu) | (((uint32_t)(%s) & 0xFFu) << 8);", l.c_str(), l.c_str(), v.c_str());
    return fmt("%s = (%s & 0xFF00u) | ((uint32_t)(%s) & 0xFFu);", l.c_str(), l.c_str(), v.c_str());
}

// ---- conditions ---------------------------------------------------------------------------------

// The condition of a Jcc, SETcc or CMOVcc on the flag locals.
static std::string cond_expr(ZydisMnemonic m)
{
    switch (m) {
    case ZYDIS_MNEMONIC_JO: case ZYDIS_MNEMONIC_SETO: case ZYDIS_MNEMONIC_CMOVO: return "of";
    case ZYDIS_MNEMONIC_JNO: case ZYDIS_MNEMONIC_SETNO: case ZYDIS_MNEMONIC_CMOVNO: return "!of";
    case ZYDIS_MNEMONIC_JB: case ZYDIS_MNEMONIC_SETB: case ZYDIS_MNEMONIC_CMOVB: return "cf";
    case ZYDIS_MNEMONIC_JNB: case ZYDIS_MNEMONIC_SETNB: case ZYDIS_MNEMONIC_CMOVNB: return "!cf";
    case ZYDIS_MNEMONIC_JZ: case ZYDIS_MNEMONIC_SETZ: case ZYDIS_MNEMONIC_CMOVZ: return "zf";
    case ZYDIS_MNEMONIC_JNZ: case ZYDIS_MNEMONIC_SETNZ: case ZYDIS_MNEMONIC_CMOVNZ: return "!zf";
    case ZYDIS_MNEMONIC_JBE: case ZYDIS_MNEMONIC_SETBE: case ZYDIS_MNEMONIC_CMOVBE: return "(cf | zf)";
    case ZYDIS_MNEMONIC_JNBE: case ZYDIS_MNEMONIC_SETNBE: case ZYDIS_MNEMONIC_CMOVNBE: return "!(cf | zf)";
    case ZYDIS_MNEMONIC_JS: case ZYDIS_MNEMONIC_SETS: case ZYDIS_MNEMONIC_CMOVS: return "sf";
    case ZYDIS_MNEMONIC_JNS: case ZYDIS_MNEMONIC_SETNS: case ZYDIS_MNEMONIC_CMOVNS: return "!sf";
    case ZYDIS_MNEMONIC_JP: case ZYDIS_MNEMONIC_SETP: case ZYDIS_MNEMONIC_CMOVP: return "pf";
    case ZYDIS_MNEMONIC_JNP: case ZYDIS_MNEMONIC_SETNP: case ZYDIS_MNEMONIC_CMOVNP: return "!pf";
    case ZYDIS_MNEMONIC_JL: case ZYDIS_MNEMONIC_SETL: case ZYDIS_MNEMONIC_CMOVL: return "(sf != of)";
    case ZYDIS_MNEMONIC_JNL: case ZYDIS_MNEMONIC_SETNL: case ZYDIS_MNEMONIC_CMOVNL: return "(sf == of)";
    case ZYDIS_MNEMONIC_JLE: case ZYDIS_MNEMONIC_SETLE: case ZYDIS_MNEMONIC_CMOVLE: return "(zf || sf != of)";
    case ZYDIS_MNEMONIC_JNLE: case ZYDIS_MNEMONIC_SETNLE: case ZYDIS_MNEMONIC_CMOVNLE: return "(!zf && sf == of)";
    default: return "0";
    }
}

// ---- call-outs of the game profile -------------------------------------------------------------

// The C++ of a call-out (core/zx_callouts.h), run before the instruction at its offset.
static std::string callout_code(const zx_callout& c)
{
    if (c.kind == ZX_CALLOUT_SKIP_INTRO)
        return fmt("JK_SAVE(); if (%s()) { const uint32_t ip_ = jk_pop16(ram, ss, &sp); JK_SAVE(); return (uint16_t)ip_; } "
                   "JK_LOAD();",
                   c.function);
    const std::string args = c.args == ZX_CALLOUT_CPU ? "cpu" : c.args == ZX_CALLOUT_CPU_INT ? fmt("cpu, %d", c.arg) : "";
    return fmt("JK_SAVE(); %s(%s); JK_LOAD();", c.function, args.c_str());
}

// Loops of the game that return to the execution loop when a save or load
// is pending: loop heads, and one routine that restarts from its entry.
static const uint16_t k_zx_wait_heads[] = {0x235A, 0x2368};
static const uint16_t k_zx_wait_routine = 0xEE8A;

// ---- the chunk emitter --------------------------------------------------------------------------

struct chunk_emitter {
    program* p = nullptr;
    int chunk = 0;
    std::string out;
    std::set<uint16_t> labels;
    std::set<uint16_t> routine_body;  // instructions of the restartable wait routine
    bool polls = true;
    bool is_mus = false;
    bool local_dispatch = false;      // some RET or indirect jump uses jk_local
    std::set<uint16_t> af_src;        // instructions that compute AF into the local `af`
    bool defers_zsp = false;          // some instruction of the chunk defers ZF, SF, PF
    bool cur_defers = false;          // the instruction being emitted does
    std::map<uint16_t, std::string> af_in;  // BCD adjust -> its AF input expression
    // Short routines of this chunk copied into their call sites: start ->
    // body (straight-line instructions, the RET last).  Only routines of
    // this chunk are held.
    std::map<uint16_t, std::vector<const insn*>> inline_bodies;
    std::set<uint16_t> af_clear_at;  // entries jk_local goes to with AF clear (a computed AF runs through them)

    // Temporaries of one instruction may go unused when their flags are dead.
    void line(const std::string& s)
    {
        static const char* const decls[] = {"const uint", "const int", "uint32_t ", "uint64_t ", "int32_t ", "int64_t "};
        const size_t lead = s.find_first_not_of(' ');
        for (const char* d : decls)
            if (lead != std::string::npos && s.compare(lead, strlen(d), d) == 0) {
                out += "    " + s.substr(0, lead) + "JK_U " + s.substr(lead) + "\n";
                return;
            }
        out += "    " + s + "\n";
    }
};

static std::string exit_to(const std::string& target) { return "{ JK_SAVE(); return (uint16_t)(" + target + "); }"; }

static std::string seg_name(ZydisRegister r)
{
    const reg_ref g = reg_of(r);
    if (r == ZYDIS_REGISTER_CS) return code_segment();
    return g.slot && g.seg ? g.slot : "ds";
}

// Effective offset of a memory operand (16-bit, rule: offsets wrap at 64 KiB).
static std::string ea_expr(const insn& in, const ZydisDecodedOperand& op, const std::string& extra = "")
{
    std::string e;
    auto term = [&](const std::string& t) {
        if (!e.empty()) e += " + ";
        e += t;
    };
    // Offsets are 16-bit: the low halves of the registers decide them.
    if (op.mem.base != ZYDIS_REGISTER_NONE) term(reg_of(op.mem.base).slot ? lo16(reg_of(op.mem.base).slot) : "0u");
    if (op.mem.index != ZYDIS_REGISTER_NONE) {
        const std::string s = reg_of(op.mem.index).slot ? lo16(reg_of(op.mem.index).slot) : "0u";
        term(op.mem.scale > 1 ? fmt("%s * %du", s.c_str(), op.mem.scale) : s);
    }
    if (op.mem.disp.has_displacement && op.mem.disp.value != 0)
        term(hex((uint32_t)(in.zi.address_width == 16 ? (uint16_t)op.mem.disp.value : (uint32_t)op.mem.disp.value)));
    if (!extra.empty()) term(extra);
    if (e.empty()) e = "0u";
    return "((" + e + ") & 0xFFFFu)";
}

// The linear address of a memory operand before the 20-bit wrap (below
// 0x10FFF0); the accessors below apply the wrap.
static std::string lin_expr(const insn& in, const ZydisDecodedOperand& op, const std::string& extra = "")
{
    return "((" + seg_name(op.mem.segment) + " << 4) + " + ea_expr(in, op, extra) + ")";
}

static std::string rd_mem(int w, const std::string& addr)
{
    if (w == 8) return "(uint32_t)ram[(" + addr + ") & 0xFFFFFu]";
    if (w == 16) return "jk_rd16(ram, " + addr + ")";
    return "jk_rd32(ram, " + addr + ")";
}

static std::string wr_mem(int w, const std::string& addr, const std::string& v)
{
    if (w == 8) return "ram[(" + addr + ") & 0xFFFFFu] = (uint8_t)(" + v + ");";
    if (w == 16) return "jk_wr16(ram, " + addr + ", " + v + ");";
    return "jk_wr32(ram, " + addr + ", " + v + ");";
}

// Operand access; memory operands use the address `m` computed once at the
// top of the instruction.
static std::string rd_op(const insn& in, const ZydisDecodedOperand& op, int w)
{
    switch (op.type) {
    case ZYDIS_OPERAND_TYPE_REGISTER: return rd_reg(op.reg.value);
    case ZYDIS_OPERAND_TYPE_MEMORY: return rd_mem(w, "m");
    case ZYDIS_OPERAND_TYPE_IMMEDIATE: return hex(op.imm.value.u & mask_of(w));
    default: (void)in; return "0u";
    }
}

static std::string wr_op(const ZydisDecodedOperand& op, int w, const std::string& v)
{
    if (op.type == ZYDIS_OPERAND_TYPE_REGISTER) return wr_reg(op.reg.value, v);
    if (op.type == ZYDIS_OPERAND_TYPE_MEMORY) return wr_mem(w, "m", v);
    return "/* not writable */";
}

static std::string sx(int w, const std::string& v)
{
    if (w == 8) return "(int32_t)(int8_t)(" + v + ")";
    if (w == 16) return "(int32_t)(int16_t)(" + v + ")";
    return "(int32_t)(" + v + ")";
}

// Flag results of an operation whose operands are the locals a, b (and the
// carry-in ci) and whose masked result is r.
enum alu_kind { K_ADD, K_SUB, K_LOGIC, K_INC, K_DEC, K_NEG };

static void emit_flags(chunk_emitter* e, alu_kind k, int w, uint8_t live, bool carry_in = false)
{
    const std::string top = std::to_string(w - 1);
    const std::string ci = carry_in ? " + ci" : "";
    if (live & FL_CF) {
        if (k == K_ADD) e->line(fmt("cf = (uint32_t)((((uint64_t)a + b%s) >> %d) & 1u);", ci.c_str(), w));
        if (k == K_SUB) e->line(fmt("cf = (uint64_t)a < (uint64_t)b%s;", ci.c_str()));
        if (k == K_LOGIC) e->line("cf = 0;");
        if (k == K_NEG) e->line("cf = a != 0;");
    }
    if (live & FL_OF) {
        if (k == K_ADD) e->line("of = (((a ^ r) & (b ^ r)) >> " + top + ") & 1u;");
        if (k == K_SUB) e->line("of = (((a ^ b) & (a ^ r)) >> " + top + ") & 1u;");
        if (k == K_LOGIC) e->line("of = 0;");
        if (k == K_INC) e->line("of = r == " + hex(1ull << (w - 1)) + ";");
        if (k == K_DEC || k == K_NEG) e->line("of = a == " + hex(1ull << (w - 1)) + ";");
    }
    if (e->cur_defers) {
        e->line("jk_r = " + sx(w, "r") + "; jk_lazy = 1;");
        return;
    }
    if (live & FL_ZF) e->line("zf = r == 0;");
    if (live & FL_SF) e->line("sf = (r >> " + top + ") & 1u;");
    if (live & FL_PF) e->line("pf = flag_parity(r);");
}

static void emit_zsp(chunk_emitter* e, int w, uint8_t live, const char* r = "r")
{
    if (live & FL_ZF) e->line(fmt("zf = %s == 0;", r));
    if (live & FL_SF) e->line(fmt("sf = (%s >> %d) & 1u;", r, w - 1));
    if (live & FL_PF) e->line(fmt("pf = flag_parity(%s);", r));
}

static std::string poll_code(const chunk_emitter* e, const insn& in, uint16_t target)
{
    if (!e->polls) return "";
    std::string s = "if (JK_POLL_DUE()) [[unlikely]] { JK_SAVE(); video_pump(cpu); JK_LOAD(); "
                    "if (!cpu->running) return 0; ";
    if (e->p->profile == PROFILE_ZX) {
        for (uint16_t h : k_zx_wait_heads)
            if (target == h) s += fmt("if (session_has_pending()) return 0x%04X; ", h);
        if (e->routine_body.count(in.off) && e->routine_body.count(target))
            s += fmt("if (session_has_pending()) return 0x%04X; ", k_zx_wait_routine);
    }
    return s + "} ";
}

// A taken transfer to `t`: a direct branch when t is in this chunk (with the
// poll on back-edges), otherwise a return to the dispatcher.
static std::string goto_or_exit(const chunk_emitter* e, const insn& in, uint32_t t, bool allow_poll = true)
{
    if (in_chunk(e->p, e->chunk, t)) {
        std::string s;
        if (allow_poll && t <= in.off) s = poll_code(e, in, (uint16_t)t);
        return "{ " + s + fmt("goto L_%04X; }", t);
    }
    return exit_to(hex4(t));
}

// A computed transfer to `var`: entries of this chunk are reached through the
// chunk's own switch without leaving it; anything else goes back to the
// dispatcher.  Indirect jumps to a lower offset count as back-edges for the
// poll; returns do not (a loop that calls a routine polls on its own jump
// back, and returns that leave the chunk meet the dispatcher's count).
static std::string local_dispatch(chunk_emitter* e, const insn& in, const std::string& var, bool poll = true)
{
    e->local_dispatch = true;
    std::string s = "jk_next = " + var + "; ";
    if (e->polls && poll)
        s += fmt("if (jk_next <= 0x%04X && JK_POLL_DUE()) [[unlikely]] { JK_SAVE(); video_pump(cpu); "
                 "JK_LOAD(); if (!cpu->running) return 0; } ",
                 in.off);
    return s + "goto jk_local;";
}

static std::string fault_code(const chunk_emitter* e, uint16_t at)
{
    if (e->is_mus) return fmt("{ JK_SAVE(); cpu->running = 0; cpu->fault_target = 0x%04X; return 0; }", at);
    return fmt("{ JK_SAVE(); return zx_fault_uncompiled(cpu, 0x%04X, entry); }", at);
}

static std::string push_code(int w, const std::string& v)
{
    return w == 32 ? "jk_push32(ram, ss, &sp, " + v + ");" : "jk_push16(ram, ss, &sp, " + v + ");";
}
static std::string pop_expr(int w) { return w == 32 ? "jk_pop32(ram, ss, &sp)" : "jk_pop16(ram, ss, &sp)"; }

static const char* k_pack_flags = "(cf | 2u | (pf << 2) | (zf << 6) | (sf << 7) | ((uint32_t)cpu->iflag << 9) | (df << 10) | (of << 11))";
static const char* k_unpack_flags = "cf = f_ & 1u; pf = (f_ >> 2) & 1u; zf = (f_ >> 6) & 1u; sf = (f_ >> 7) & 1u; "
                                    "cpu->iflag = (uint8_t)((f_ >> 9) & 1u); df = (f_ >> 10) & 1u; of = (f_ >> 11) & 1u;";

static std::string host_call(const std::string& call)
{
    return "JK_SAVE(); " + call + " JK_LOAD(); if (!cpu->running) return 0;";
}

// String instructions, with and without repeat prefixes.
static void emit_string(chunk_emitter* e, const insn& in)
{
    const ZydisMnemonic m = in.zi.mnemonic;
    int size = 1;
    switch (m) {
    case ZYDIS_MNEMONIC_MOVSW: case ZYDIS_MNEMONIC_STOSW: case ZYDIS_MNEMONIC_LODSW: case ZYDIS_MNEMONIC_SCASW:
    case ZYDIS_MNEMONIC_CMPSW: case ZYDIS_MNEMONIC_INSW: case ZYDIS_MNEMONIC_OUTSW: size = 2; break;
    case ZYDIS_MNEMONIC_MOVSD: case ZYDIS_MNEMONIC_STOSD: case ZYDIS_MNEMONIC_LODSD: case ZYDIS_MNEMONIC_SCASD:
    case ZYDIS_MNEMONIC_CMPSD: case ZYDIS_MNEMONIC_INSD: case ZYDIS_MNEMONIC_OUTSD: size = 4; break;
    default: break;
    }
    const int w = size * 8;
    // Source segment: DS or the override, found on the SI operand.
    std::string src_seg = "ds";
    for (int i = 0; i < in.zi.operand_count; i++) {
        const ZydisDecodedOperand& op = in.ops[i];
        if (op.type == ZYDIS_OPERAND_TYPE_MEMORY &&
            (op.mem.base == ZYDIS_REGISTER_SI || op.mem.base == ZYDIS_REGISTER_ESI))
            src_seg = seg_name(op.mem.segment);
    }
    const bool a32 = in.zi.address_width == 32;
    const std::string amask = a32 ? "0xFFFFFFFFu" : "0xFFFFu";
    const bool rep = (in.zi.attributes & ZYDIS_ATTRIB_HAS_REP) != 0;
    const bool repe = (in.zi.attributes & ZYDIS_ATTRIB_HAS_REPE) != 0;
    const bool repne = (in.zi.attributes & ZYDIS_ATTRIB_HAS_REPNE) != 0;
    const bool any_rep = rep || repe || repne;
    const std::string step = fmt("(df ? 0u - %du : %du)", size, size);
    const bool is_movs = m == ZYDIS_MNEMONIC_MOVSB || m == ZYDIS_MNEMONIC_MOVSW || m == ZYDIS_MNEMONIC_MOVSD;
    const bool is_stos = m == ZYDIS_MNEMONIC_STOSB || m == ZYDIS_MNEMONIC_STOSW || m == ZYDIS_MNEMONIC_STOSD;
    const bool is_lods = m == ZYDIS_MNEMONIC_LODSB || m == ZYDIS_MNEMONIC_LODSW || m == ZYDIS_MNEMONIC_LODSD;
    const bool is_scas = m == ZYDIS_MNEMONIC_SCASB || m == ZYDIS_MNEMONIC_SCASW || m == ZYDIS_MNEMONIC_SCASD;
    const std::string acc = w == 8 ? "(ax & 0xFFu)" : w == 16 ? "ax" : full32("eax");
    const std::string acc_wr = w == 8 ? "ax = (ax & 0xFF00u) | v;" : w == 16 ? "ax = v;" : set32("eax", "v");
    // SI, DI and CX as the address size sees them, and their updates.
    const std::string si_rd = a32 ? full32("esi") : "si", di_rd = a32 ? full32("edi") : "di", cx_rd = a32 ? full32("ecx") : "cx";
    auto set_ptr = [&](const char* slot32, const std::string& v) {
        return a32 ? set32(slot32, v) : fmt("%s = (%s) & 0xFFFFu;", slot32 + 1, v.c_str());
    };

    if (is_port_string(m)) {
        // INS / OUTS: one port access per element through the port bus, the
        // registers kept architectural around each host call.
        const bool ins = m == ZYDIS_MNEMONIC_INSB || m == ZYDIS_MNEMONIC_INSW || m == ZYDIS_MNEMONIC_INSD;
        const char* ptr = ins ? "edi" : "esi";
        const std::string ptr_rd = ins ? di_rd : si_rd;
        const std::string seg = ins ? "es" : src_seg;
        const std::string at = fmt("(((%s << 4) + (%s & 0xFFFFu)) & 0xFFFFFu)", seg.c_str(), ptr + 1);
        e->line(any_rep ? "while (" + cx_rd + " != 0) {" : "{");
        if (ins) {
            const char* rd = size == 1 ? "io_in8(cpu, (uint16_t)dx)" : size == 2 ? "io_in16(cpu, (uint16_t)dx)"
                                                                                 : "io_in16(cpu, (uint16_t)dx) | ((uint32_t)io_in16(cpu, (uint16_t)(dx + 2u)) << 16)";
            e->line(fmt("    JK_SAVE(); const uint32_t v = %s; JK_LOAD();", rd));
            e->line("    " + wr_mem(w, at, "v"));
        } else {
            e->line("    const uint32_t v = " + rd_mem(w, at) + ";");
            const char* wr = size == 1 ? "io_out8(cpu, (uint16_t)dx, (uint8_t)v);" : size == 2 ? "io_out16(cpu, (uint16_t)dx, (uint16_t)v);"
                                                                                             : "io_out16(cpu, (uint16_t)dx, (uint16_t)v); io_out16(cpu, (uint16_t)(dx + 2u), (uint16_t)(v >> 16));";
            e->line(fmt("    JK_SAVE(); %s JK_LOAD();", wr));
        }
        e->line("    " + set_ptr(ptr, ptr_rd + " + " + step));
        if (any_rep) e->line("    " + set_ptr("ecx", cx_rd + " - 1u"));
        e->line("    if (!cpu->running) { JK_SAVE(); return 0; }");
        e->line("}");
        return;
    }

    // Fast whole-block forms of REP MOVS and REP STOS.
    if (is_movs && rep && !a32) {
        e->line(fmt("jk_rep_movs(ram, %d, %s << 4, &si, es << 4, &di, &cx, df);", size, src_seg.c_str()));
        return;
    }
    if (is_stos && rep && !a32) {
        e->line(fmt("jk_rep_stos(ram, %d, %s, es << 4, &di, &cx, df);", size, size == 4 ? full32("eax").c_str() : "ax"));
        return;
    }
    e->line("uint32_t si_ = " + si_rd + ", di_ = " + di_rd + ";");
    e->line("const uint32_t st_ = " + step + ";");
    if (any_rep) {
        e->line("uint32_t n_ = " + cx_rd + ";");
        e->line("while (n_ != 0) {");
    } else {
        e->line("{");
    }
    const std::string src = fmt("((%s << 4) + (si_ & 0xFFFFu))", src_seg.c_str());
    const std::string dst = "((es << 4) + (di_ & 0xFFFFu))";
    if (is_movs) {
        e->line("    const uint32_t v = " + rd_mem(w, src) + "; " + wr_mem(w, dst, "v"));
        e->line("    si_ = (si_ + st_) & " + amask + "; di_ = (di_ + st_) & " + amask + ";");
    } else if (is_stos) {
        e->line("    " + wr_mem(w, dst, acc));
        e->line("    di_ = (di_ + st_) & " + amask + ";");
    } else if (is_lods) {
        e->line("    const uint32_t v = " + rd_mem(w, src) + "; " + acc_wr);
        e->line("    si_ = (si_ + st_) & " + amask + ";");
    } else {
        // SCAS compares the accumulator with ES:DI, CMPS DS:SI with ES:DI.
        if (is_scas) {
            e->line("    const uint32_t a = " + acc + ", b = " + rd_mem(w, dst) + ";");
            e->line("    di_ = (di_ + st_) & " + amask + ";");
        } else {
            e->line("    const uint32_t a = " + rd_mem(w, src) + ", b = " + rd_mem(w, dst) + ";");
            e->line("    si_ = (si_ + st_) & " + amask + "; di_ = (di_ + st_) & " + amask + ";");
        }
        e->line("    const uint32_t r = (a - b) & " + hex(mask_of(w)) + ";");
        uint8_t live = in.live_out;
        if (repe || repne) live |= FL_ZF;
        std::string saved = e->out;
        e->out.clear();
        emit_flags(e, K_SUB, w, live);
        std::string fl = e->out;
        e->out = saved;
        std::istringstream ls(fl);
        std::string l;
        while (std::getline(ls, l)) e->out += "    " + l + "\n";
        if (any_rep) {
            e->line("    n_--;");
            if (repe) e->line("    if (!zf) break;");
            if (repne) e->line("    if (zf) break;");
        }
        e->line("}");
        if (any_rep) e->line(set_ptr("ecx", "n_"));
        if (!is_scas) e->line(set_ptr("esi", "si_"));
        e->line(set_ptr("edi", "di_"));
        return;
    }
    if (any_rep) e->line("    n_--;");
    e->line("}");
    if (any_rep) e->line(set_ptr("ecx", "n_"));
    if (!is_stos) e->line(set_ptr("esi", "si_"));
    if (!is_lods) e->line(set_ptr("edi", "di_"));
}

// Shifts and rotates of `w` bits by count expression `cnt`.
static void emit_shift(chunk_emitter* e, const insn& in, const std::string& cnt)
{
    const ZydisMnemonic m = in.zi.mnemonic;
    const int w = in.zi.operand_width;
    const ZydisDecodedOperand& d = in.ops[0];
    const uint8_t live = in.live_out;
    const std::string M = hex(mask_of(w));
    const std::string top = std::to_string(w - 1);
    if (m == ZYDIS_MNEMONIC_RCL || m == ZYDIS_MNEMONIC_RCR) {
        const int mod = w == 8 ? 9 : w == 16 ? 17 : 32;
        e->line("const uint32_t c = (" + cnt + " & 31u)" + (w == 32 ? std::string("") : fmt(" %% %du", mod)) + ";");
    } else {
        e->line("const uint32_t c = " + cnt + " & 31u;");
    }
    e->line("if (c != 0) {");
    e->line("const uint32_t a = " + rd_op(in, d, w) + ";");
    switch (m) {
    case ZYDIS_MNEMONIC_SHL:
        e->line("const uint64_t t = (uint64_t)a << c; const uint32_t r = (uint32_t)t & " + M + ";");
        if (live & (FL_CF | FL_OF)) e->line(fmt("cf = (uint32_t)(t >> %d) & 1u;", w));
        if (live & FL_OF) e->line("of = ((((uint32_t)(t >> 1)) ^ r) >> " + top + ") & 1u;");
        emit_zsp(e, w, live);
        break;
    case ZYDIS_MNEMONIC_SHR:
        e->line("const uint32_t r = (uint32_t)(a >> c); JK_U const uint32_t s1 = a >> (c - 1);");
        if (live & FL_CF) e->line("cf = s1 & 1u;");
        if (live & FL_OF) e->line("of = ((s1 ^ r) >> " + top + ") & 1u;");
        emit_zsp(e, w, live);
        break;
    case ZYDIS_MNEMONIC_SAR:
        e->line("const int32_t sa = " + sx(w, "a") + "; const uint32_t r = (uint32_t)(sa >> c) & " + M +
                "; JK_U const uint32_t s1 = (uint32_t)(sa >> (c - 1));");
        if (live & FL_CF) e->line("cf = s1 & 1u;");
        if (live & FL_OF) e->line("of = ((s1 ^ r) >> " + top + ") & 1u;");
        emit_zsp(e, w, live);
        break;
    case ZYDIS_MNEMONIC_ROL:
        e->line(fmt("const uint32_t k = c %% %du;", w));
        e->line(fmt("const uint32_t r = k ? ((a << k) | (a >> ((%du - k) & 31u))) & %s : a;", w, M.c_str()));
        e->line("cf = r & 1u;");
        if (live & FL_OF) e->line("of = ((r >> " + top + ") ^ r) & 1u;");
        break;
    case ZYDIS_MNEMONIC_ROR:
        e->line(fmt("const uint32_t k = c %% %du;", w));
        e->line(fmt("const uint32_t r = k ? ((a >> k) | (a << ((%du - k) & 31u))) & %s : a;", w, M.c_str()));
        e->line("cf = (r >> " + top + ") & 1u;");
        if (live & FL_OF) e->line(fmt("of = ((r >> %d) ^ (r >> %d)) & 1u;", w - 1, w - 2));
        break;
    case ZYDIS_MNEMONIC_RCL:
        e->line(fmt("const uint64_t v = ((uint64_t)cf << %d) | a, vm = (1ull << %d) - 1;", w, w + 1));
        e->line(fmt("const uint64_t v2 = ((v << c) | (v >> (%du - c))) & vm;", w + 1));
        e->line(fmt("const uint32_t r = (uint32_t)v2 & %s; cf = (uint32_t)(v2 >> %d) & 1u;", M.c_str(), w));
        if (live & FL_OF) e->line("of = ((r >> " + top + ") ^ cf) & 1u;");
        break;
    case ZYDIS_MNEMONIC_RCR:
        e->line(fmt("const uint64_t v = ((uint64_t)cf << %d) | a, vm = (1ull << %d) - 1;", w, w + 1));
        e->line(fmt("const uint64_t v2 = ((v >> c) | (v << (%du - c))) & vm;", w + 1));
        e->line(fmt("const uint32_t r = (uint32_t)v2 & %s; cf = (uint32_t)(v2 >> %d) & 1u;", M.c_str(), w));
        if (live & FL_OF) e->line(fmt("of = ((r >> %d) ^ (r >> %d)) & 1u;", w - 1, w - 2));
        break;
    default:
        break;
    }
    e->line(wr_op(d, w, "r"));
    e->line("}");
}

static void emit_insn(chunk_emitter* e, const insn& in)
{
    const ZydisMnemonic m = in.zi.mnemonic;
    const int w = in.zi.operand_width;
    const ZydisDecodedOperand& o0 = in.ops[0];
    const ZydisDecodedOperand& o1 = in.ops[1];
    const uint8_t live = in.live_out;
    const uint16_t next = (uint16_t)(in.off + in.len);
    const std::string M = hex(mask_of(w));
    if (is_x87(in)) return;  // no coprocessor: no effect

    // The one explicit memory operand's address, computed once.
    bool has_mem = false;
    for (int i = 0; i < in.zi.operand_count_visible; i++)
        if (in.ops[i].type == ZYDIS_OPERAND_TYPE_MEMORY && m != ZYDIS_MNEMONIC_LEA) {
            e->line("const uint32_t m = " + lin_expr(in, in.ops[i]) + ";");
            has_mem = true;
            break;
        }
    (void)has_mem;

    switch (m) {
    case ZYDIS_MNEMONIC_NOP: case ZYDIS_MNEMONIC_FWAIT: case ZYDIS_MNEMONIC_PAUSE:
        break;
    case ZYDIS_MNEMONIC_MOV:
        e->line(wr_op(o0, o0.size, rd_op(in, o1, o0.size)));
        break;
    case ZYDIS_MNEMONIC_MOVZX:
        e->line(wr_op(o0, o0.size, rd_op(in, o1, o1.size)));
        break;
    case ZYDIS_MNEMONIC_MOVSX:
        e->line(wr_op(o0, o0.size, fmt("(uint32_t)%s & %s", sx(o1.size, rd_op(in, o1, o1.size)).c_str(), hex(mask_of(o0.size)).c_str())));
        break;
    case ZYDIS_MNEMONIC_LEA: {
        std::string ea;
        if (in.zi.address_width == 16) {
            ea = ea_expr(in, o1);
        } else {
            // 32-bit address arithmetic, truncated to the operand size.
            std::string t;
            if (o1.mem.base != ZYDIS_REGISTER_NONE) t += rd_reg(o1.mem.base);
            if (o1.mem.index != ZYDIS_REGISTER_NONE)
                t += (t.empty() ? "" : " + ") + fmt("%s * %du", rd_reg(o1.mem.index).c_str(), std::max<int>(1, o1.mem.scale));
            if (o1.mem.disp.has_displacement) t += (t.empty() ? "" : " + ") + hex((uint32_t)o1.mem.disp.value);
            ea = "(" + (t.empty() ? std::string("0u") : t) + ")";
        }
        e->line(wr_op(o0, o0.size, ea));
        break;
    }
    case ZYDIS_MNEMONIC_XCHG:
        e->line("const uint32_t a = " + rd_op(in, o0, w) + ", b = " + rd_op(in, o1, w) + ";");
        e->line(wr_op(o0, w, "b"));
        e->line(wr_op(o1, w, "a"));
        break;
    case ZYDIS_MNEMONIC_ADD: case ZYDIS_MNEMONIC_ADC: case ZYDIS_MNEMONIC_SUB: case ZYDIS_MNEMONIC_SBB:
    case ZYDIS_MNEMONIC_CMP: {
        const bool carry = m == ZYDIS_MNEMONIC_ADC || m == ZYDIS_MNEMONIC_SBB;
        const bool add = m == ZYDIS_MNEMONIC_ADD || m == ZYDIS_MNEMONIC_ADC;
        e->line("JK_U const uint32_t a = " + rd_op(in, o0, w) + ", b = " + rd_op(in, o1, w) + ";");
        if (carry) e->line("JK_U const uint32_t ci = cf;");
        e->line(fmt("const uint32_t r = (a %c b%s) & %s;", add ? '+' : '-', carry ? (add ? " + ci" : " - ci") : "", M.c_str()));
        emit_flags(e, add ? K_ADD : K_SUB, w, live, carry);
        if (e->af_src.count(in.off)) e->line("af = ((a ^ b ^ r) >> 4) & 1u;");
        if (m != ZYDIS_MNEMONIC_CMP) e->line(wr_op(o0, w, "r"));
        break;
    }
    case ZYDIS_MNEMONIC_AND: case ZYDIS_MNEMONIC_OR: case ZYDIS_MNEMONIC_XOR: case ZYDIS_MNEMONIC_TEST: {
        const char op = m == ZYDIS_MNEMONIC_OR ? '|' : m == ZYDIS_MNEMONIC_XOR ? '^' : '&';
        e->line(fmt("const uint32_t r = (%s %c %s) & %s;", rd_op(in, o0, w).c_str(), op, rd_op(in, o1, w).c_str(), M.c_str()));
        emit_flags(e, K_LOGIC, w, live);
        if (m != ZYDIS_MNEMONIC_TEST) e->line(wr_op(o0, w, "r"));
        break;
    }
    case ZYDIS_MNEMONIC_INC: case ZYDIS_MNEMONIC_DEC: {
        const bool inc = m == ZYDIS_MNEMONIC_INC;
        e->line("JK_U const uint32_t a = " + rd_op(in, o0, w) + ";");
        e->line(fmt("const uint32_t r = (a %c 1u) & %s;", inc ? '+' : '-', M.c_str()));
        emit_flags(e, inc ? K_INC : K_DEC, w, live);
        if (e->af_src.count(in.off)) e->line("af = ((a ^ r) >> 4) & 1u;");
        e->line(wr_op(o0, w, "r"));
        break;
    }
    case ZYDIS_MNEMONIC_NEG:
        e->line("JK_U const uint32_t a = " + rd_op(in, o0, w) + ";");
        e->line("const uint32_t r = (0u - a) & " + M + ";");
        emit_flags(e, K_NEG, w, live);
        if (e->af_src.count(in.off)) e->line("af = ((a ^ r) >> 4) & 1u;");
        e->line(wr_op(o0, w, "r"));
        break;
    case ZYDIS_MNEMONIC_NOT:
        e->line(wr_op(o0, w, "~" + rd_op(in, o0, w) + " & " + M));
        break;
    case ZYDIS_MNEMONIC_SHL: case ZYDIS_MNEMONIC_SHR: case ZYDIS_MNEMONIC_SAR: case ZYDIS_MNEMONIC_ROL:
    case ZYDIS_MNEMONIC_ROR: case ZYDIS_MNEMONIC_RCL: case ZYDIS_MNEMONIC_RCR:
        if (o1.type == ZYDIS_OPERAND_TYPE_IMMEDIATE && (o1.imm.value.u & 31) == 0) break;  // changes nothing
        emit_shift(e, in, o1.type == ZYDIS_OPERAND_TYPE_IMMEDIATE ? hex(o1.imm.value.u & 0xFF) : rd_reg(ZYDIS_REGISTER_CL));
        break;
    case ZYDIS_MNEMONIC_SHLD: case ZYDIS_MNEMONIC_SHRD: {
        const ZydisDecodedOperand& o2 = in.ops[2];
        if (o2.type == ZYDIS_OPERAND_TYPE_IMMEDIATE && (o2.imm.value.u & 31) == 0) break;  // changes nothing
        const std::string cnt = o2.type == ZYDIS_OPERAND_TYPE_IMMEDIATE ? hex(o2.imm.value.u & 0xFF) : rd_reg(ZYDIS_REGISTER_CL);
        e->line("const uint32_t c = " + cnt + " & 31u;");
        e->line("if (c != 0) {");
        e->line("const uint32_t a = " + rd_op(in, o0, w) + ", b = " + rd_op(in, o1, w) + ";");
        if (m == ZYDIS_MNEMONIC_SHLD) {
            e->line(fmt("const uint64_t t = ((uint64_t)a << %d) | b;", w));
            e->line(fmt("const uint32_t r = (uint32_t)((t << c) >> %d) & %s;", w, M.c_str()));
            if (live & FL_CF) e->line(fmt("cf = (uint32_t)(t >> (%du - c)) & 1u;", 2 * w));
        } else {
            e->line(fmt("const uint64_t t = ((uint64_t)b << %d) | a;", w));
            e->line(fmt("const uint32_t r = (uint32_t)(t >> c) & %s;", M.c_str()));
            if (live & FL_CF) e->line("cf = (uint32_t)(t >> (c - 1)) & 1u;");
        }
        if (live & FL_OF) e->line(fmt("of = ((r ^ a) >> %d) & 1u;", w - 1));
        emit_zsp(e, w, live);
        e->line(wr_op(o0, w, "r"));
        e->line("}");
        break;
    }
    case ZYDIS_MNEMONIC_MUL: {
        const std::string s = rd_op(in, o0, w);
        if (w == 8) {
            e->line("const uint32_t r = (ax & 0xFFu) * " + s + ";");
            e->line("ax = r & 0xFFFFu;");
            if (live & (FL_CF | FL_OF)) e->line("cf = of = (r >> 8) != 0;");
        } else if (w == 16) {
            e->line("const uint32_t r = ax * " + s + ";");
            e->line("ax = r & 0xFFFFu; dx = r >> 16;");
            if (live & (FL_CF | FL_OF)) e->line("cf = of = (r >> 16) != 0;");
        } else {
            e->line("const uint64_t r = (uint64_t)" + full32("eax") + " * " + s + ";");
            e->line(set32("eax", "(uint32_t)r") + " " + set32("edx", "(uint32_t)(r >> 32)"));
            if (live & (FL_CF | FL_OF)) e->line("cf = of = (r >> 32) != 0;");
        }
        break;
    }
    case ZYDIS_MNEMONIC_IMUL: {
        if (in.zi.operand_count_visible == 1) {
            const std::string s = sx(w, rd_op(in, o0, w));
            if (w == 8) {
                e->line("const int32_t r = (int32_t)(int8_t)(ax & 0xFFu) * " + s + ";");
                e->line("ax = (uint32_t)r & 0xFFFFu;");
                if (live & (FL_CF | FL_OF)) e->line("cf = of = r != (int32_t)(int8_t)r;");
            } else if (w == 16) {
                e->line("const int32_t r = (int32_t)(int16_t)ax * " + s + ";");
                e->line("ax = (uint32_t)r & 0xFFFFu; dx = ((uint32_t)r >> 16) & 0xFFFFu;");
                if (live & (FL_CF | FL_OF)) e->line("cf = of = r != (int32_t)(int16_t)r;");
            } else {
                e->line("const int64_t r = (int64_t)(int32_t)" + full32("eax") + " * (int64_t)" + s + ";");
                e->line(set32("eax", "(uint32_t)r") + " " + set32("edx", "(uint32_t)((uint64_t)r >> 32)"));
                if (live & (FL_CF | FL_OF)) e->line("cf = of = r != (int64_t)(int32_t)r;");
            }
        } else {
            const ZydisDecodedOperand& a = in.zi.operand_count_visible == 3 ? o1 : o0;
            const ZydisDecodedOperand& b = in.zi.operand_count_visible == 3 ? in.ops[2] : o1;
            e->line("const int64_t r = (int64_t)" + sx(w, rd_op(in, a, w)) + " * (int64_t)" + sx(w, rd_op(in, b, w)) + ";");
            e->line(wr_op(o0, w, "(uint32_t)r & " + M));
            const char* narrow = w == 16 ? "(int64_t)(int16_t)r" : "(int64_t)(int32_t)r";
            if (live & (FL_CF | FL_OF)) e->line(fmt("cf = of = r != %s;", narrow));
        }
        break;
    }
    case ZYDIS_MNEMONIC_DIV: case ZYDIS_MNEMONIC_IDIV: {
        // A zero divisor does nothing; a quotient too large is truncated.
        const bool sgn = m == ZYDIS_MNEMONIC_IDIV;
        const std::string s = rd_op(in, o0, w);
        if (!sgn) {
            e->line("const uint64_t d = " + s + ";");
            e->line("if (d != 0) {");
            if (w == 8) e->line("const uint64_t n = ax;");
            if (w == 16) e->line("const uint64_t n = (dx << 16) | ax;");
            if (w == 32) e->line("const uint64_t n = ((uint64_t)" + full32("edx") + " << 32) | " + full32("eax") + ";");
            e->line("const uint64_t q = n / d, rm = n % d;");
        } else {
            e->line("const int64_t d = " + sx(w, s) + ";");
            e->line("if (d != 0) {");
            if (w == 8) e->line("const int64_t n = (int16_t)ax;");
            if (w == 16) e->line("const int64_t n = (int32_t)((dx << 16) | ax);");
            if (w == 32) e->line("const int64_t n = (int64_t)(((uint64_t)" + full32("edx") + " << 32) | " + full32("eax") + ");");
            e->line("const uint64_t q = d == -1 ? 0u - (uint64_t)n : (uint64_t)(n / d);");
            e->line("const uint64_t rm = d == -1 ? 0u : (uint64_t)(n % d);");
        }
        if (w == 8) e->line("ax = ((uint32_t)(rm & 0xFFu) << 8) | (uint32_t)(q & 0xFFu);");
        if (w == 16) e->line("ax = (uint32_t)(q & 0xFFFFu); dx = (uint32_t)(rm & 0xFFFFu);");
        if (w == 32) e->line(set32("eax", "(uint32_t)q") + " " + set32("edx", "(uint32_t)rm"));
        e->line("}");
        break;
    }
    case ZYDIS_MNEMONIC_CBW: e->line("ax = (uint32_t)(int32_t)(int8_t)(ax & 0xFFu) & 0xFFFFu;"); break;
    case ZYDIS_MNEMONIC_CWDE: e->line(set_hi16("eax", "(ax & 0x8000u) ? 0xFFFFu : 0u")); break;
    case ZYDIS_MNEMONIC_CWD: e->line("dx = (ax & 0x8000u) ? 0xFFFFu : 0u;"); break;
    case ZYDIS_MNEMONIC_CDQ: e->line("dx = (cpu->eax & 0x80000000u) ? 0xFFFFu : 0u; " + set_hi16("edx", "dx")); break;
    case ZYDIS_MNEMONIC_CLC: e->line("cf = 0;"); break;
    case ZYDIS_MNEMONIC_STC: e->line("cf = 1;"); break;
    case ZYDIS_MNEMONIC_CMC: e->line("cf ^= 1u;"); break;
    case ZYDIS_MNEMONIC_CLD: e->line("df = 0;"); break;
    case ZYDIS_MNEMONIC_STD: e->line("df = 1;"); break;
    case ZYDIS_MNEMONIC_CLI: e->line("cpu->iflag = 0;"); break;
    case ZYDIS_MNEMONIC_STI: e->line("cpu->iflag = 1;"); break;
    case ZYDIS_MNEMONIC_LAHF:
        e->line("ax = (ax & 0xFFu) | ((cf | 2u | (pf << 2) | (zf << 6) | (sf << 7)) << 8);");
        break;
    case ZYDIS_MNEMONIC_SAHF:
        e->line("{ const uint32_t f_ = ax >> 8; cf = f_ & 1u; pf = (f_ >> 2) & 1u; zf = (f_ >> 6) & 1u; sf = (f_ >> 7) & 1u; }");
        if (e->af_src.count(in.off)) e->line("af = (ax >> 12) & 1u;");
        break;
    case ZYDIS_MNEMONIC_PUSHF: case ZYDIS_MNEMONIC_PUSHFD:
        e->line(push_code(w, k_pack_flags));
        break;
    case ZYDIS_MNEMONIC_POPF: case ZYDIS_MNEMONIC_POPFD:
        e->line(std::string("{ const uint32_t f_ = ") + pop_expr(w) + "; " + k_unpack_flags +
                (e->af_src.count(in.off) ? " af = (f_ >> 4) & 1u;" : "") + " }");
        break;
    case ZYDIS_MNEMONIC_PUSH:
        if (o0.type == ZYDIS_OPERAND_TYPE_IMMEDIATE) e->line(push_code(w, hex(o0.imm.value.u & mask_of(w))));
        else if (o0.type == ZYDIS_OPERAND_TYPE_REGISTER && reg_of(o0.reg.value).seg) e->line(push_code(w, rd_reg(o0.reg.value)));
        else e->line("{ const uint32_t v_ = " + rd_op(in, o0, w) + "; " + push_code(w, "v_") + " }");
        break;
    case ZYDIS_MNEMONIC_POP:
        e->line("{ const uint32_t v_ = " + pop_expr(w) + "; " + wr_op(o0, o0.size, "v_") + " }");
        break;
    case ZYDIS_MNEMONIC_PUSHA: case ZYDIS_MNEMONIC_PUSHAD: {
        const int pw = m == ZYDIS_MNEMONIC_PUSHAD ? 32 : 16;
        e->line("const uint32_t t_ = " + (pw == 32 ? full32("esp") : std::string("sp")) + ";");
        for (const char* r : {"eax", "ecx", "edx", "ebx", "t_", "ebp", "esi", "edi"})
            e->line(push_code(pw, r[0] == 't' ? std::string(r) : pw == 32 ? full32(r) : lo16(r)));
        break;
    }
    case ZYDIS_MNEMONIC_POPA: case ZYDIS_MNEMONIC_POPAD: {
        const bool d = m == ZYDIS_MNEMONIC_POPAD;
        for (ZydisRegister r : {ZYDIS_REGISTER_DI, ZYDIS_REGISTER_SI, ZYDIS_REGISTER_BP, ZYDIS_REGISTER_SP, ZYDIS_REGISTER_BX,
                                ZYDIS_REGISTER_DX, ZYDIS_REGISTER_CX, ZYDIS_REGISTER_AX}) {
            if (r == ZYDIS_REGISTER_SP) {
                e->line(std::string("(void)") + pop_expr(d ? 32 : 16) + ";");
                continue;
            }
            const ZydisRegister full = (ZydisRegister)(r - ZYDIS_REGISTER_AX + ZYDIS_REGISTER_EAX);
            e->line("{ const uint32_t v_ = " + pop_expr(d ? 32 : 16) + "; " + wr_reg(d ? full : r, "v_") + " }");
        }
        break;
    }
    case ZYDIS_MNEMONIC_ENTER: {
        const uint32_t size = (uint32_t)(o0.imm.value.u & 0xFFFF);
        const uint32_t level = (uint32_t)(o1.imm.value.u & 31);
        e->line(push_code(16, "bp"));
        e->line("const uint32_t frame_ = sp;");
        for (uint32_t i = 1; i < level; i++) {
            e->line("bp = (bp - 2u) & 0xFFFFu;");
            e->line(push_code(16, "ram_rd16(ram, ((ss << 4) + bp) & 0xFFFFFu)"));
        }
        if (level > 0) e->line(push_code(16, "frame_"));
        e->line("bp = frame_;");
        e->line(fmt("sp = (sp - %uu) & 0xFFFFu;", size));
        break;
    }
    case ZYDIS_MNEMONIC_LEAVE:
        if (w == 32) e->line("sp = bp; " + set32("ebp", "jk_pop32(ram, ss, &sp)"));
        else e->line("sp = bp; bp = jk_pop16(ram, ss, &sp);");
        break;
    case ZYDIS_MNEMONIC_LDS: case ZYDIS_MNEMONIC_LES: case ZYDIS_MNEMONIC_LFS: case ZYDIS_MNEMONIC_LGS:
    case ZYDIS_MNEMONIC_LSS: {
        const char* seg = m == ZYDIS_MNEMONIC_LDS ? "ds" : m == ZYDIS_MNEMONIC_LES ? "es" : m == ZYDIS_MNEMONIC_LFS ? "fs" : m == ZYDIS_MNEMONIC_LGS ? "gs" : "ss";
        e->line("const uint32_t v_ = " + rd_mem(w, "m") + ";");
        e->line(fmt("%s = ram_rd16(ram, (m + %du) & 0xFFFFFu);", seg, w / 8));
        e->line(wr_op(o0, w, "v_"));
        break;
    }
    case ZYDIS_MNEMONIC_XLAT: {
        std::string seg = "ds";
        for (int i = 0; i < in.zi.operand_count; i++)
            if (in.ops[i].type == ZYDIS_OPERAND_TYPE_MEMORY) seg = seg_name(in.ops[i].mem.segment);
        e->line(fmt("ax = (ax & 0xFF00u) | ram[((%s << 4) + ((bx + (ax & 0xFFu)) & 0xFFFFu)) & 0xFFFFFu];", seg.c_str()));
        break;
    }
    case ZYDIS_MNEMONIC_SETB: case ZYDIS_MNEMONIC_SETBE: case ZYDIS_MNEMONIC_SETL: case ZYDIS_MNEMONIC_SETLE:
    case ZYDIS_MNEMONIC_SETNB: case ZYDIS_MNEMONIC_SETNBE: case ZYDIS_MNEMONIC_SETNL: case ZYDIS_MNEMONIC_SETNLE:
    case ZYDIS_MNEMONIC_SETNO: case ZYDIS_MNEMONIC_SETNP: case ZYDIS_MNEMONIC_SETNS: case ZYDIS_MNEMONIC_SETNZ:
    case ZYDIS_MNEMONIC_SETO: case ZYDIS_MNEMONIC_SETP: case ZYDIS_MNEMONIC_SETS: case ZYDIS_MNEMONIC_SETZ:
        e->line(wr_op(o0, 8, "(" + cond_expr(m) + ") ? 1u : 0u"));
        break;
    case ZYDIS_MNEMONIC_CMOVB: case ZYDIS_MNEMONIC_CMOVBE: case ZYDIS_MNEMONIC_CMOVL: case ZYDIS_MNEMONIC_CMOVLE:
    case ZYDIS_MNEMONIC_CMOVNB: case ZYDIS_MNEMONIC_CMOVNBE: case ZYDIS_MNEMONIC_CMOVNL: case ZYDIS_MNEMONIC_CMOVNLE:
    case ZYDIS_MNEMONIC_CMOVNO: case ZYDIS_MNEMONIC_CMOVNP: case ZYDIS_MNEMONIC_CMOVNS: case ZYDIS_MNEMONIC_CMOVNZ:
    case ZYDIS_MNEMONIC_CMOVO: case ZYDIS_MNEMONIC_CMOVP: case ZYDIS_MNEMONIC_CMOVS: case ZYDIS_MNEMONIC_CMOVZ:
        e->line("{ const uint32_t v_ = " + rd_op(in, o1, w) + "; if (" + cond_expr(m) + ") { " + wr_op(o0, w, "v_") + " } }");
        break;
    case ZYDIS_MNEMONIC_BT: case ZYDIS_MNEMONIC_BTS: case ZYDIS_MNEMONIC_BTR: case ZYDIS_MNEMONIC_BTC: {
        if (o0.type == ZYDIS_OPERAND_TYPE_MEMORY && o1.type == ZYDIS_OPERAND_TYPE_REGISTER) {
            // A register bit offset may reach outside the addressed word.
            const int sh = w == 16 ? 4 : 5;
            e->line(fmt("const int32_t bo_ = %s;", sx(w, rd_op(in, o1, w)).c_str()));
            e->line(fmt("const uint32_t mb_ = (((%s << 4) + %s) & 0xFFFFFu);", seg_name(o0.mem.segment).c_str(),
                        ea_expr(in, o0, fmt("(uint32_t)((bo_ >> %d) * %d)", sh, w / 8)).c_str()));
            e->line(fmt("const uint32_t bit_ = (uint32_t)bo_ & %du;", w - 1));
            e->line("const uint32_t a = " + rd_mem(w, "mb_") + ";");
        } else {
            e->line(fmt("const uint32_t bit_ = %s & %du;", rd_op(in, o1, o1.type == ZYDIS_OPERAND_TYPE_IMMEDIATE ? 8 : w).c_str(), w - 1));
            e->line("const uint32_t a = " + rd_op(in, o0, w) + ";");
        }
        e->line("cf = (a >> bit_) & 1u;");
        std::string r;
        if (m == ZYDIS_MNEMONIC_BTS) r = "a | (1u << bit_)";
        if (m == ZYDIS_MNEMONIC_BTR) r = "a & ~(1u << bit_)";
        if (m == ZYDIS_MNEMONIC_BTC) r = "a ^ (1u << bit_)";
        if (!r.empty()) {
            if (o0.type == ZYDIS_OPERAND_TYPE_MEMORY && o1.type == ZYDIS_OPERAND_TYPE_REGISTER) e->line(wr_mem(w, "mb_", r));
            else e->line(wr_op(o0, w, r));
        }
        break;
    }
    case ZYDIS_MNEMONIC_BSF: case ZYDIS_MNEMONIC_BSR: {
        e->line("const uint32_t a = " + rd_op(in, o1, w) + ";");
        e->line("if (a == 0) { zf = 1; } else { zf = 0;");
        if (m == ZYDIS_MNEMONIC_BSF) e->line(wr_op(o0, w, "(uint32_t)__builtin_ctz(a)"));
        else e->line(wr_op(o0, w, "31u - (uint32_t)__builtin_clz(a)"));
        e->line("}");
        break;
    }
    case ZYDIS_MNEMONIC_AAM: {
        const uint32_t base = (uint32_t)(o0.imm.value.u & 0xFF);
        if (base == 0) break;  // a zero base divides by zero: nothing happens
        e->line(fmt("const uint32_t al_ = ax & 0xFFu, r = al_ %% %uu;", base));
        e->line(fmt("ax = ((al_ / %uu) << 8) | r;", base));
        emit_zsp(e, 8, live);
        break;
    }
    case ZYDIS_MNEMONIC_DAA: case ZYDIS_MNEMONIC_DAS: {
        // AL adjusted after a packed-BCD add or subtract; OF is cleared.
        const bool add = m == ZYDIS_MNEMONIC_DAA;
        e->line("const uint32_t al_ = ax & 0xFFu, cf_ = cf, af_ = " + e->af_in[in.off] + ";");
        e->line("uint32_t r = al_, c_ = 0; JK_U uint32_t afo_ = 0;");
        if (add) e->line("if ((al_ & 0xFu) > 9u || af_) { r = (r + 6u) & 0xFFu; afo_ = 1; }");
        else e->line("if ((al_ & 0xFu) > 9u || af_) { c_ = (al_ < 6u) | cf_; r = (r - 6u) & 0xFFu; afo_ = 1; }");
        e->line(fmt("if (al_ > 0x99u || cf_) { r = (r %c 0x60u) & 0xFFu; c_ = 1; }", add ? '+' : '-'));
        e->line("ax = (ax & 0xFF00u) | r;");
        e->line("cf = c_;");
        if (live & FL_OF) e->line("of = 0;");
        emit_zsp(e, 8, live);
        if (e->af_src.count(in.off)) e->line("af = afo_;");
        break;
    }
    case ZYDIS_MNEMONIC_AAA: case ZYDIS_MNEMONIC_AAS: {
        // AX adjusted after an unpacked-BCD add or subtract (AX +/- 106h,
        // the carry of AL +/- 6 reaching AH); only CF (and AF) change.
        const bool add = m == ZYDIS_MNEMONIC_AAA;
        e->line("const uint32_t al_ = ax & 0xFFu, ah_ = ax >> 8, af_ = " + e->af_in[in.off] + ";");
        e->line("if ((al_ & 0xFu) > 9u || af_) {");
        if (add) e->line("    ax = (((ah_ + 1u + (al_ > 0xF9u)) & 0xFFu) << 8) | ((al_ + 6u) & 0xFu);");
        else e->line("    ax = (((ah_ - 1u - (al_ < 6u)) & 0xFFu) << 8) | ((al_ - 6u) & 0xFu);");
        e->line("    cf = 1;");
        e->line("} else {");
        e->line("    ax = (ax & 0xFF00u) | (al_ & 0xFu);");
        e->line("    cf = 0;");
        e->line("}");
        if (e->af_src.count(in.off)) e->line("af = cf;");
        break;
    }
    case ZYDIS_MNEMONIC_BOUND: {
        // Out of range raises interrupt 5, handled like an INT 5 at this
        // point: the host's interrupt service, then on to the next instruction.
        const std::string hi = fmt("((m + %du) & 0xFFFFFu)", w / 8);
        e->line(fmt("const int32_t i_ = %s, lo_ = %s, hi_ = %s;", sx(w, rd_reg(o0.reg.value)).c_str(), sx(w, rd_mem(w, "m")).c_str(),
                    sx(w, rd_mem(w, hi)).c_str()));
        e->line("if (i_ < lo_ || i_ > hi_) { " + host_call("dos_int(cpu, 0x05);") + " }");
        break;
    }
    case ZYDIS_MNEMONIC_AAD: {
        const uint32_t base = (uint32_t)(o0.imm.value.u & 0xFF);
        e->line(fmt("const uint32_t r = ((ax & 0xFFu) + (ax >> 8) * %uu) & 0xFFu;", base));
        e->line("ax = r;");
        emit_zsp(e, 8, live);
        break;
    }
    case ZYDIS_MNEMONIC_IN: {
        const std::string port = o1.type == ZYDIS_OPERAND_TYPE_IMMEDIATE ? hex(o1.imm.value.u & 0xFF) : "dx";
        e->line("JK_SAVE();");
        if (w == 8) {
            e->line("const uint32_t v_ = io_in8(cpu, (uint16_t)" + port + ");");
            e->line("JK_LOAD(); ax = (ax & 0xFF00u) | v_;");
        } else if (w == 16) {
            e->line("const uint32_t v_ = io_in16(cpu, (uint16_t)" + port + ");");
            e->line("JK_LOAD(); ax = v_;");
        } else {
            e->line("const uint32_t lo_ = io_in16(cpu, (uint16_t)" + port + ");");
            e->line("const uint32_t hi_ = io_in16(cpu, (uint16_t)(" + port + " + 2u));");
            e->line("JK_LOAD(); ax = lo_; " + set_hi16("eax", "hi_"));
        }
        e->line("if (!cpu->running) return 0;");
        break;
    }
    case ZYDIS_MNEMONIC_OUT: {
        const std::string port = o0.type == ZYDIS_OPERAND_TYPE_IMMEDIATE ? hex(o0.imm.value.u & 0xFF) : "dx";
        if (w == 8) e->line(host_call("io_out8(cpu, (uint16_t)" + port + ", (uint8_t)ax);"));
        else if (w == 16) e->line(host_call("io_out16(cpu, (uint16_t)" + port + ", (uint16_t)ax);"));
        else e->line(host_call("io_out16(cpu, (uint16_t)" + port + ", (uint16_t)ax); io_out16(cpu, (uint16_t)(" + port + " + 2u), (uint16_t)(cpu->eax >> 16));"));
        break;
    }
    case ZYDIS_MNEMONIC_INT: case ZYDIS_MNEMONIC_INT3: case ZYDIS_MNEMONIC_INTO: {
        const uint32_t n = m == ZYDIS_MNEMONIC_INT ? (uint32_t)(o0.imm.value.u & 0xFF) : m == ZYDIS_MNEMONIC_INT3 ? 3u : 4u;
        if (m == ZYDIS_MNEMONIC_INT) {
            // The number is read from the code as it is when the INT runs: a
            // program may have stored another one into it (a library that
            // reaches every DOS service through one patched INT).
            const uint32_t at = (uint32_t)e->p->load_segment * 16u + (uint16_t)(in.off + 1);
            e->line(fmt("{ const uint32_t jk_int = ram[0x%05Xu]; ", at) +
                    host_call("if (jk_int == 0x88) mus_int88(cpu); else dos_int(cpu, (int)jk_int);") + " }");
            break;
        }
        const std::string call = n == 0x88 ? "mus_int88(cpu);" : fmt("dos_int(cpu, 0x%02X);", n);
        if (m == ZYDIS_MNEMONIC_INTO) e->line("if (of) { " + host_call(call) + " }");
        else e->line(host_call(call));
        break;
    }
    case ZYDIS_MNEMONIC_HLT:
        // Waits for the next interrupt: let the host advance time.
        e->line(host_call("video_pump(cpu);"));
        break;
    case ZYDIS_MNEMONIC_CALL:
        // A far call goes to the sound-effect driver; near calls are flow.
        if (in.zi.meta.branch_type == ZYDIS_BRANCH_TYPE_FAR) e->line(host_call("ctvoice_call(cpu);"));
        break;
    case ZYDIS_MNEMONIC_JMP: case ZYDIS_MNEMONIC_RET: case ZYDIS_MNEMONIC_IRET:
        break;
    default:
        if (is_string_op(m)) emit_string(e, in);
        break;  // otherwise control flow only (Jcc, LOOP, JCXZ): see emit_flow
    }
    (void)next;
}

// Which mnemonics emit_insn handles (anything else is a build-time report
// line and a run-time stop).
bool supported_mnemonic(const insn& in)
{
    if (is_x87(in)) return true;
    switch (in.zi.mnemonic) {
    case ZYDIS_MNEMONIC_NOP: case ZYDIS_MNEMONIC_FWAIT: case ZYDIS_MNEMONIC_PAUSE: case ZYDIS_MNEMONIC_MOV:
    case ZYDIS_MNEMONIC_MOVZX: case ZYDIS_MNEMONIC_MOVSX: case ZYDIS_MNEMONIC_LEA: case ZYDIS_MNEMONIC_XCHG:
    case ZYDIS_MNEMONIC_ADD: case ZYDIS_MNEMONIC_ADC: case ZYDIS_MNEMONIC_SUB: case ZYDIS_MNEMONIC_SBB:
    case ZYDIS_MNEMONIC_CMP: case ZYDIS_MNEMONIC_AND: case ZYDIS_MNEMONIC_OR: case ZYDIS_MNEMONIC_XOR:
    case ZYDIS_MNEMONIC_TEST: case ZYDIS_MNEMONIC_INC: case ZYDIS_MNEMONIC_DEC: case ZYDIS_MNEMONIC_NEG:
    case ZYDIS_MNEMONIC_NOT: case ZYDIS_MNEMONIC_SHL: case ZYDIS_MNEMONIC_SHR: case ZYDIS_MNEMONIC_SAR:
    case ZYDIS_MNEMONIC_ROL: case ZYDIS_MNEMONIC_ROR: case ZYDIS_MNEMONIC_RCL: case ZYDIS_MNEMONIC_RCR:
    case ZYDIS_MNEMONIC_SHLD: case ZYDIS_MNEMONIC_SHRD: case ZYDIS_MNEMONIC_MUL: case ZYDIS_MNEMONIC_IMUL:
    case ZYDIS_MNEMONIC_DIV: case ZYDIS_MNEMONIC_IDIV: case ZYDIS_MNEMONIC_CBW: case ZYDIS_MNEMONIC_CWDE:
    case ZYDIS_MNEMONIC_CWD: case ZYDIS_MNEMONIC_CDQ: case ZYDIS_MNEMONIC_CLC: case ZYDIS_MNEMONIC_STC:
    case ZYDIS_MNEMONIC_CMC: case ZYDIS_MNEMONIC_CLD: case ZYDIS_MNEMONIC_STD: case ZYDIS_MNEMONIC_CLI:
    case ZYDIS_MNEMONIC_STI: case ZYDIS_MNEMONIC_LAHF: case ZYDIS_MNEMONIC_SAHF: case ZYDIS_MNEMONIC_PUSHF:
    case ZYDIS_MNEMONIC_POPF: case ZYDIS_MNEMONIC_PUSHFD: case ZYDIS_MNEMONIC_POPFD: case ZYDIS_MNEMONIC_PUSH:
    case ZYDIS_MNEMONIC_POP: case ZYDIS_MNEMONIC_PUSHA: case ZYDIS_MNEMONIC_PUSHAD: case ZYDIS_MNEMONIC_POPA:
    case ZYDIS_MNEMONIC_POPAD: case ZYDIS_MNEMONIC_ENTER: case ZYDIS_MNEMONIC_LEAVE: case ZYDIS_MNEMONIC_LDS:
    case ZYDIS_MNEMONIC_LES: case ZYDIS_MNEMONIC_LFS: case ZYDIS_MNEMONIC_LGS: case ZYDIS_MNEMONIC_LSS:
    case ZYDIS_MNEMONIC_XLAT: case ZYDIS_MNEMONIC_BT: case ZYDIS_MNEMONIC_BTS: case ZYDIS_MNEMONIC_BTR:
    case ZYDIS_MNEMONIC_BTC: case ZYDIS_MNEMONIC_BSF: case ZYDIS_MNEMONIC_BSR: case ZYDIS_MNEMONIC_AAM:
    case ZYDIS_MNEMONIC_AAD: case ZYDIS_MNEMONIC_IN: case ZYDIS_MNEMONIC_OUT: case ZYDIS_MNEMONIC_INT:
    case ZYDIS_MNEMONIC_INT3: case ZYDIS_MNEMONIC_INTO: case ZYDIS_MNEMONIC_CALL: case ZYDIS_MNEMONIC_JMP:
    case ZYDIS_MNEMONIC_RET: case ZYDIS_MNEMONIC_IRET: case ZYDIS_MNEMONIC_DAA: case ZYDIS_MNEMONIC_DAS:
    case ZYDIS_MNEMONIC_AAA: case ZYDIS_MNEMONIC_AAS: case ZYDIS_MNEMONIC_BOUND:
        return true;
    case ZYDIS_MNEMONIC_HLT:
        return true;
    default:
        if (cond_flags(in.zi.mnemonic) || is_string_op(in.zi.mnemonic)) return true;
        return in.flow == FLOW_JCC;
    }
}

// Control transfer at the end of an instruction.
// Indents everything written after `mark` one level.
static void indent_from(std::string* out, size_t mark)
{
    const std::string body = out->substr(mark);
    out->resize(mark);
    std::istringstream ls(body);
    std::string l;
    while (std::getline(ls, l)) *out += "    " + l + "\n";
}

// One instruction's work, without its transfer of control.
static void emit_body(chunk_emitter* e, const insn& in)
{
    e->cur_defers = zsp_deferrable(in);
    const uint8_t zsp_def = in.def & k_zsp;
    // A partial write of ZF/SF/PF first works out a deferred set; a whole
    // one replaces it.
    if (e->defers_zsp && !e->cur_defers && zsp_def && zsp_def != k_zsp) e->line("JK_ZSP_FLUSH();");
    emit_insn(e, in);
    if (e->defers_zsp && !e->cur_defers && zsp_def == k_zsp) e->line("jk_lazy = 0;");
    e->cur_defers = false;
}

static std::string comment_text(const insn& in)
{
    std::string text = in.decoded ? in.text : "(" + in.why + ")";
    for (size_t at = text.find("*/"); at != std::string::npos; at = text.find("*/")) text.replace(at, 2, "* /");
    return text;
}

// Flags an instruction reads before writing them itself.
static uint8_t reads_on_entry(const insn& t) { return (uint8_t)(t.use | (t.live_read & ~t.def)); }

// A call of a short routine: the routine's instructions in place, then its
// RET, which goes on after the call when it pops the pushed offset (anything
// else, a routine that changed its return offset, goes to the dispatcher).
static void emit_inline_call(chunk_emitter* e, const insn& call, const std::vector<const insn*>& body,
                             uint16_t next_emitted, bool next_is_following)
{
    const uint16_t next = (uint16_t)(call.off + call.len);
    e->line(push_code(call.zi.operand_width, hex(next)));
    e->line(fmt("JK_TRACE(0x%04X);", body[0]->off));
    for (const insn* b : body) {
        e->line(fmt("/* %04X: %s (copied into the call at %04X) */", b->off, comment_text(*b).c_str(), call.off));
        if (b->flow == FLOW_RET) break;
        e->line("{");
        const size_t mark = e->out.size();
        emit_body(e, *b);
        indent_from(&e->out, mark);
        e->line("}");
    }
    const insn& ret = *body.back();
    uint32_t extra = 0;
    if (ret.zi.operand_count_visible > 0 && ret.ops[0].type == ZYDIS_OPERAND_TYPE_IMMEDIATE)
        extra = (uint32_t)(ret.ops[0].imm.value.u & 0xFFFF);
    e->line("{");
    e->line("    const uint32_t ip_ = " + pop_expr(ret.zi.operand_width) + ";");
    if (extra) e->line(fmt("    sp = (sp + %uu) & 0xFFFFu;", extra));
    e->line(fmt("    if (ip_ != 0x%04Xu) [[unlikely]] { JK_SAVE(); return (uint16_t)ip_; }", next));
    e->line("}");
    // The code after the call reads ZF, SF or PF the routine may have deferred.
    if (e->defers_zsp && in_chunk(e->p, e->chunk, next) && (reads_on_entry(e->p->code.at(next)) & k_zsp))
        e->line("JK_ZSP_FLUSH();");
    if (!(next_is_following && next_emitted == next)) e->line(goto_or_exit(e, call, next, false));
}

// The routine at `t` when it can be copied into a call: a few straight-line
// instructions of this chunk that end in a near RET, with nothing that hands
// control elsewhere or depends on where it sits.
static std::vector<const insn*> inline_body(const chunk_emitter* e, uint16_t t)
{
    enum { MAX_INLINE_INSNS = 12 };
    std::vector<const insn*> body;
    uint32_t at = t;
    while (body.size() < MAX_INLINE_INSNS && in_chunk(e->p, e->chunk, at)) {
        const insn& in = e->p->code.at((uint16_t)at);
        if (!in.decoded || !in.supported || in.no_return || is_bcd_adjust(in.zi.mnemonic) || e->routine_body.count(in.off))
            return {};
        if (e->p->profile == PROFILE_ZX)
            for (const zx_callout& c : k_zx_callouts)
                if (c.at == in.off) return {};
        body.push_back(&in);
        if (in.flow == FLOW_RET)
            return in.zi.mnemonic == ZYDIS_MNEMONIC_RET && in.zi.meta.branch_type != ZYDIS_BRANCH_TYPE_FAR ? body
                                                                                                         : std::vector<const insn*>{};
        if (in.flow != FLOW_SEQ) return {};
        at = (uint16_t)(in.off + in.len);
    }
    return {};
}

static void emit_flow(chunk_emitter* e, const insn& in, uint16_t next_emitted, bool next_is_following)
{
    const ZydisMnemonic m = in.zi.mnemonic;
    const uint16_t next = (uint16_t)(in.off + in.len);
    const int w = in.zi.operand_width;
    if (in.no_return) {
        // The exit service stopped the run; should it return, the offset
        // after it is dispatched (and reported if it is no code).
        e->line(exit_to(hex4(next)));
        return;
    }
    switch (in.flow) {
    case FLOW_SEQ:
        if (!(next_is_following && next_emitted == next)) e->line(goto_or_exit(e, in, next, false));
        break;
    case FLOW_JCC: {
        const bool a32 = in.zi.address_width == 32;
        std::string cond;
        if (m == ZYDIS_MNEMONIC_JCXZ) cond = "cx == 0";
        else if (m == ZYDIS_MNEMONIC_JECXZ) cond = full32("ecx") + " == 0";
        else if (m == ZYDIS_MNEMONIC_LOOP || m == ZYDIS_MNEMONIC_LOOPE || m == ZYDIS_MNEMONIC_LOOPNE) {
            e->line(a32 ? set32("ecx", full32("ecx") + " - 1u") : "cx = (cx - 1u) & 0xFFFFu;");
            cond = a32 ? full32("ecx") + " != 0" : "cx != 0";
            if (m == ZYDIS_MNEMONIC_LOOPE) cond += " && zf";
            if (m == ZYDIS_MNEMONIC_LOOPNE) cond += " && !zf";
        } else {
            cond = cond_expr(m);
        }
        e->line("if (" + cond + ") " + goto_or_exit(e, in, (uint32_t)in.target));
        if (!(next_is_following && next_emitted == next)) e->line(goto_or_exit(e, in, next, false));
        break;
    }
    case FLOW_JMP:
        e->line(goto_or_exit(e, in, (uint32_t)in.target));
        break;
    case FLOW_CALL: {
        auto body = e->inline_bodies.find((uint16_t)in.target);
        if (body != e->inline_bodies.end()) {
            emit_inline_call(e, in, body->second, next_emitted, next_is_following);
            break;
        }
        e->line(push_code(w, hex(next)));
        e->line(goto_or_exit(e, in, (uint32_t)in.target, false));
        break;
    }
    case FLOW_IJMP:
    case FLOW_ICALL: {
        const ZydisDecodedOperand& o0 = in.ops[0];
        std::string t;
        if (o0.type == ZYDIS_OPERAND_TYPE_MEMORY) t = rd_mem(w, "m");
        else t = rd_op(in, o0, w);
        e->line("const uint32_t t_ = " + t + ";");
        if (in.far) {
            // Only a far pointer into the program's own segment can be followed.
            e->line(fmt("if (ram_rd16(ram, (m + %du) & 0xFFFFFu) != 0x%04Xu) %s", w / 8, e->p->load_segment,
                        fault_code(e, in.off).c_str()));
        }
        if (in.flow == FLOW_ICALL) e->line(push_code(w, hex(next)));
        e->line(local_dispatch(e, in, "t_ & 0xFFFFu"));
        break;
    }
    case FLOW_RET: {
        uint32_t extra = 0;
        if (in.zi.operand_count_visible > 0 && in.ops[0].type == ZYDIS_OPERAND_TYPE_IMMEDIATE)
            extra = (uint32_t)(in.ops[0].imm.value.u & 0xFFFF);
        e->line("const uint32_t ip_ = " + pop_expr(w) + ";");
        if (m == ZYDIS_MNEMONIC_IRET) {
            e->line("cpu->cs = (uint16_t)" + pop_expr(w) + ";");
            e->line(std::string("{ const uint32_t f_ = ") + pop_expr(w) + "; jk_lazy = 0; " + k_unpack_flags + " }");
        } else if (in.zi.meta.branch_type == ZYDIS_BRANCH_TYPE_FAR) {
            e->line("cpu->cs = (uint16_t)" + pop_expr(w) + ";");
        }
        if (extra) e->line(fmt("sp = (sp + %uu) & 0xFFFFu;", extra));
        // IRET and far returns may change CS: they always go back to the dispatcher.
        if (m == ZYDIS_MNEMONIC_IRET || in.zi.meta.branch_type == ZYDIS_BRANCH_TYPE_FAR) e->line("JK_SAVE(); return (uint16_t)ip_;");
        else e->line(local_dispatch(e, in, "ip_", false));
        break;
    }
    case FLOW_STOP:
        e->line(fault_code(e, in.off));
        break;
    }
}

static const char* k_locals =
    "    uint32_t ax, cx, dx, bx, sp, bp, si, di;  // low halves of the general registers\n"
    "    uint32_t es, ss, ds, fs, gs;  // CS is the constant code segment\n"
    "    uint32_t cf, zf, sf, of, pf, df;\n"
    "    JK_U uint32_t jk_poll, jk_irq;  // poll_count and in_irq, kept here between host calls\n"
    "    JK_U uint8_t* const ram = cpu->ram;\n"
    "    JK_U uint32_t jk_next = 0;\n"
    "    JK_U uint32_t af = 0;  // adjust flag, for BCD adjusts only; never stored\n"
    "    JK_U int32_t jk_r = 0;  // result whose ZF, SF, PF are deferred while jk_lazy is 1\n"
    "    JK_U uint32_t jk_lazy = 0;\n"
    "    JK_U uint32_t jk_pend = 0;  // 0x10000 + an entry on its way in through the heads of the loops around it\n"
    "    JK_LOAD();\n";

static const char* k_macros =
    "#define JK_U [[maybe_unused]]\n"
    "#define JK_MERGE(r, lo) (cpu->r = (cpu->r & 0xFFFF0000u) | (lo))\n"
    "#define JK_LOAD() do { ax = cpu->eax & 0xFFFFu; cx = cpu->ecx & 0xFFFFu; dx = cpu->edx & 0xFFFFu; bx = cpu->ebx & 0xFFFFu; \\\n"
    "    sp = cpu->esp & 0xFFFFu; bp = cpu->ebp & 0xFFFFu; si = cpu->esi & 0xFFFFu; di = cpu->edi & 0xFFFFu; \\\n"

    "    es = cpu->es; ss = cpu->ss; ds = cpu->ds; fs = cpu->fs; gs = cpu->gs; \\\n"
    "    cf = cpu->cf; zf = cpu->zf; sf = cpu->sf; of = cpu->of; pf = cpu->pf; df = cpu->df; \\\n"
    "    jk_poll = cpu->poll_count; jk_irq = cpu->in_irq; jk_lazy = 0; } while (0)\n"
    "#define JK_ZSP_FLUSH() do { if (jk_lazy) { zf = jk_r == 0; sf = (uint32_t)jk_r >> 31; pf = flag_parity((uint32_t)jk_r); \\\n"
    "    jk_lazy = 0; } } while (0)\n"
    "#define JK_SAVE() do { JK_ZSP_FLUSH(); JK_MERGE(eax, ax); JK_MERGE(ecx, cx); JK_MERGE(edx, dx); JK_MERGE(ebx, bx); \\\n"
    "    JK_MERGE(esp, sp); JK_MERGE(ebp, bp); JK_MERGE(esi, si); JK_MERGE(edi, di); cpu->es = (uint16_t)es; cpu->ss = (uint16_t)ss; \\\n"
    "    cpu->ds = (uint16_t)ds; cpu->fs = (uint16_t)fs; cpu->gs = (uint16_t)gs; \\\n"
    "    flags_store_czso(cpu, cf & 1u, zf & 1u, sf & 1u, of & 1u); cpu->pf = (uint8_t)(pf & 1u); cpu->df = (uint8_t)(df & 1u); \\\n"
    "    if (!jk_irq) cpu->poll_count = jk_poll; } while (0)\n"
    // The local count runs on inside an interrupt handler too, where it is
    // never stored: only the test of jk_irq is kept off the loop's path.
    "#define JK_POLL_DUE() ((++jk_poll & 0x3FFu) == 0 && !jk_irq)\n";

static std::string chunk_name(const program* p, int k)
{
    if (p->profile == PROFILE_MUS) return "mus_chunk";
    return fmt("zx_chunk_%02d", k);
}

// Instructions reachable from `start` inside one routine (calls not followed).
static std::set<uint16_t> routine_of(const program* p, uint16_t start)
{
    std::set<uint16_t> seen;
    std::vector<uint16_t> work{start};
    while (!work.empty()) {
        const uint16_t o = work.back();
        work.pop_back();
        auto it = p->code.find(o);
        if (it == p->code.end() || !seen.insert(o).second) continue;
        const insn& in = it->second;
        const uint16_t next = (uint16_t)(o + in.len);
        if (in.flow == FLOW_SEQ || in.flow == FLOW_JCC || in.flow == FLOW_CALL || in.flow == FLOW_ICALL) work.push_back(next);
        if (in.flow == FLOW_JCC || in.flow == FLOW_JMP) work.push_back((uint16_t)in.target);
    }
    return seen;
}


static std::string emit_chunk(program* p, int k, std::vector<uint16_t>* chunk_entries)
{
    chunk_emitter e;
    e.p = p;
    e.chunk = k;
    e.is_mus = p->profile == PROFILE_MUS;
    e.polls = p->profile != PROFILE_MUS;
    if (p->profile == PROFILE_ZX) e.routine_body = routine_of(p, k_zx_wait_routine);

    std::vector<const insn*> list;
    for (auto& [off, in] : p->code)
        if (in.chunk == k) list.push_back(&in);
    for (uint16_t en : p->entries)
        if (in_chunk(p, k, en)) {
            chunk_entries->push_back(en);
            e.labels.insert(en);
        }
    for (const insn* in : list)
        if (in->decoded && in->supported && in->flow == FLOW_CALL && !in->no_return && in_chunk(p, k, (uint32_t)in->target) &&
            !e.inline_bodies.count((uint16_t)in->target)) {
            std::vector<const insn*> body = inline_body(&e, (uint16_t)in->target);
            if (!body.empty()) e.inline_bodies[(uint16_t)in->target] = body;
        }
    std::set<uint16_t> branch_targets;
    // Labels for every in-chunk branch target (but routines copied into
    // their calls) and every fall-through that does not land on the next
    // emitted instruction.
    for (size_t i = 0; i < list.size(); i++) {
        const insn& in = *list[i];
        const uint16_t next = (uint16_t)(in.off + in.len);
        const bool following = i + 1 < list.size() && list[i + 1]->off == next;
        auto want = [&](uint32_t t) {
            if (in_chunk(p, k, t)) e.labels.insert((uint16_t)t);
        };
        if (in.flow == FLOW_JCC || in.flow == FLOW_JMP) want((uint32_t)in.target);
        if (in.flow == FLOW_CALL && !e.inline_bodies.count((uint16_t)in.target)) want((uint32_t)in.target);
        if (in.flow == FLOW_JCC || in.flow == FLOW_JMP || in.flow == FLOW_CALL) branch_targets.insert((uint16_t)in.target);
        if ((in.flow == FLOW_SEQ || in.flow == FLOW_JCC) && !following && !in.no_return) want(next);
    }

    // The AF input of each BCD adjust: walk back through its block (each
    // instruction falling through to the next) to the last instruction that
    // writes AF.  The walk stops at a branch target; it goes on through an
    // entry that nothing in the chunk branches to (a code offset found as an
    // immediate, say), where control that comes in through the dispatcher
    // has AF clear: the function starts with af = 0 and jk_local clears it.
    for (size_t i = 0; i < list.size(); i++) {
        const insn& in = *list[i];
        if (!in.decoded || !in.supported || !is_bcd_adjust(in.zi.mnemonic)) continue;
        std::string expr;
        std::vector<uint16_t> crossed;
        auto stops = [&](uint16_t off) {
            if (!e.labels.count(off)) return false;
            if (branch_targets.count(off) || !std::count(chunk_entries->begin(), chunk_entries->end(), off)) return true;
            crossed.push_back(off);
            return false;
        };
        for (size_t j = i; j > 0 && !stops(list[j]->off); j--) {
            const insn& prev = *list[j - 1];
            if ((uint16_t)(prev.off + prev.len) != list[j]->off || (prev.flow != FLOW_SEQ && prev.flow != FLOW_JCC) ||
                prev.no_return)
                break;
            const af_kind a = af_effect(prev);
            if (a == AF_KEEPS) continue;
            if (a == AF_COMPUTED) {
                e.af_src.insert(prev.off);
                expr = "af";
            } else if (a == AF_CLEARS) {
                expr = "0u";
            }
            break;
        }
        if (expr.empty()) {
            expr = "0u";
            p->af_assumed.push_back(fmt("  AF assumed clear at %04X: %s", in.off, in.text.c_str()));
        }
        if (expr == "af") e.af_clear_at.insert(crossed.begin(), crossed.end());
        e.af_in[in.off] = expr;
    }

    for (const insn* in : list)
        if (zsp_deferrable(*in)) e.defers_zsp = true;

    const entry_routes routes = plan_entry_routes(p, list, *chunk_entries, e.inline_bodies);
    auto route = [](const std::map<uint16_t, uint16_t>& via, uint16_t en) {
        auto it = via.find(en);
        if (it == via.end()) return fmt("goto L_%04X;", en);
        return fmt("jk_pend = 0x1%04Xu; goto L_%04X;", en, it->second);
    };

    std::string& o = e.out;
    o += fmt("uint16_t %s(guest_cpu* cpu, uint16_t entry)\n{\n", chunk_name(p, k).c_str());
    o += k_locals;
    o += "    switch (entry) {\n";
    for (uint16_t en : *chunk_entries) o += fmt("    case 0x%04X: %s\n", en, route(routes.from_entry, en).c_str());
    if (e.is_mus) o += "    default: return mus_untranslated(cpu, entry, &k_mus_translation);\n    }\n";
    else o += "    default: cpu->running = 0; cpu->fault_target = entry; return 0;\n    }\n";
    for (size_t i = 0; i < list.size(); i++) {
        const insn& in = *list[i];
        const uint16_t next = (uint16_t)(in.off + in.len);
        const bool following = i + 1 < list.size() && list[i + 1]->off == next;
        auto pad = routes.pads.find(in.off);
        if (pad != routes.pads.end()) {
            o += fmt("L_%04X:\n    if (jk_pend) [[unlikely]] {\n        switch (jk_pend & 0xFFFFu) {\n", in.off);
            for (auto [en, next] : pad->second)
                o += fmt("        case 0x%04X: %sgoto L_%04X;\n", en, next == en ? "jk_pend = 0; " : "", next);
            o += "        default: jk_pend = 0; break;\n        }\n    }\n";
            if (e.labels.count(in.off)) o += fmt("    JK_TRACE(0x%04X);\n", in.off);
        } else if (e.labels.count(in.off)) {
            o += fmt("L_%04X:\n    JK_TRACE(0x%04X);\n", in.off, in.off);
        }
        if (p->profile == PROFILE_ZX)
            for (const zx_callout& c : k_zx_callouts)
                if (c.at == in.off) e.line(callout_code(c));
        o += fmt("    /* %04X: %s */\n", in.off, comment_text(in).c_str());
        if (!in.decoded || !in.supported) {
            e.line(fault_code(&e, in.off));
            continue;
        }
        o += "    {\n";
        const size_t mark = o.size();
        emit_body(&e, in);
        emit_flow(&e, in, following ? list[i + 1]->off : 0, following);
        indent_from(&o, mark);
        o += "    }\n";
        if (!following && (in.flow == FLOW_SEQ || in.flow == FLOW_JCC)) {
            // emit_flow already transferred control
        }
    }
    if (e.local_dispatch) {
        o += "jk_local:\n    switch (jk_next) {\n";
        for (uint16_t en : *chunk_entries) {
            // Entries that read ZF, SF or PF get them worked out on the way.
            const insn& t = p->code.at(en);
            const bool reads = e.defers_zsp && (reads_on_entry(t) & k_zsp);
            o += fmt("    case 0x%04X: %s%s%s\n", en, reads ? "JK_ZSP_FLUSH(); " : "", e.af_clear_at.count(en) ? "af = 0; " : "",
                     route(routes.from_local, en).c_str());
        }
        o += "    default: JK_SAVE(); return (uint16_t)jk_next;\n    }\n";
    }
    o += "    JK_SAVE();\n    return 0;\n}\n";
    return o;
}

// ---- output files ------------------------------------------------------------------------------

static int write_file(const std::string& path, const std::string& text)
{
    std::ofstream f(path, std::ios::binary);
    if (!f) return 0;
    f << text;
    return f.good() ? 1 : 0;
}

static std::string c_string(const std::string& s)
{
    std::string r = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') r += '\\';
        r += c;
    }
    return r + "\"";
}

int emit_all(program* p, const std::string& out_dir, const std::string& hints_path, const std::string& rebuild)
{
    // Mark what the code generator does not handle.
    for (auto& [off, in] : p->code) {
        if (in.decoded && in.supported && !supported_mnemonic(in)) {
            in.supported = false;
            in.why = "unsupported instruction";
            in.flow = FLOW_STOP;
        }
    }
    flags_liveness(p);
    g_code_segment = p->load_segment;

    const std::string header = "// Generated by jk-translate: do not edit.\n#include \"core/zx_contract.h\"\n\n";
    std::vector<std::vector<uint16_t>> entries((size_t)p->chunk_count);
    // Which offsets have a translation, the hints file and the rebuild
    // command: what the runtime needs for code it meets without one.
    auto translation_record = [&](const char* name) {
        std::vector<uint64_t> bits(1024, 0);
        for (uint16_t en : p->entries) bits[en >> 6] |= 1ull << (en & 63);
        std::string d = "static const uint64_t k_entry_bits[1024] = {\n";
        for (size_t i = 0; i < bits.size(); i++) d += fmt("0x%016llXull,%s", (unsigned long long)bits[i], (i % 4 == 3) ? "\n" : " ");
        d += "};\n\n";
        d += fmt("static const zx_translation %s = {k_entry_bits, %d, %s, %s, %s};\n\n", name, p->profile == PROFILE_ZX ? 1 : 0,
                 c_string(p->hints_file).c_str(),
                 c_string(hints_path).c_str(), c_string(rebuild).c_str());
        return d;
    };
    for (int k = 0; k < p->chunk_count; k++) {
        std::string src = header + k_macros + "\n";
        if (p->profile == PROFILE_MUS) src += translation_record("k_mus_translation");
        if (p->profile == PROFILE_MUS || p->chunk_first[(size_t)k] <= 0xFFFF || k == 0) {
            src += emit_chunk(p, k, &entries[(size_t)k]);
        }
        const std::string name = p->profile == PROFILE_MUS ? "mus_chunk.cpp" : fmt("zx_chunk_%02d.cpp", k);
        if (!write_file(out_dir + "/" + name, src)) return 0;
    }

    if (p->profile != PROFILE_MUS) {
        // Dispatcher: exact membership from a 64 Ki-bit table, then the chunk
        // by range; an offset with no translation goes to the runtime.
        std::string d = "// Generated by jk-translate: do not edit.\n#include \"core/zx_contract.h\"\n\n";
        for (int k = 0; k < p->chunk_count; k++) d += fmt("uint16_t zx_chunk_%02d(guest_cpu* cpu, uint16_t entry);\n", k);
        d += fmt("\nconst int zx_has_timer_handler = %d;\n\n", p->profile == PROFILE_ZX && p->entries.count(0xEF1B) ? 1 : 0);
        d += translation_record("k_translation");
        d += "const zx_translation* const zx_program_translation = &k_translation;\n\n";
        d += "uint16_t zx_step_chunk(guest_cpu* cpu, uint16_t target, uint16_t from)\n{\n";
        d += "    if (!((k_entry_bits[target >> 6] >> (target & 63)) & 1u)) return zx_untranslated(cpu, target, from, &k_translation);\n";
        for (int k = p->chunk_count - 1; k >= 1; k--) {
            if (p->chunk_first[(size_t)k] > 0xFFFF) continue;
            d += fmt("    if (target >= 0x%04X) return zx_chunk_%02d(cpu, target);\n", p->chunk_first[(size_t)k], k);
        }
        d += "    return zx_chunk_00(cpu, target);\n}\n";
        if (!write_file(out_dir + "/zx_dispatch_gen.cpp", d)) return 0;
    }

    // The report.
    std::string r;
    const char* prof = p->profile == PROFILE_ZX ? "zx" : p->profile == PROFILE_MUS ? "mus" : "plain";
    size_t total = 0;
    for (auto& [off, in] : p->code) total += in.decoded ? 1 : 0;
    r += fmt("jk-translate report\nprofile: %s\nload segment: 0x%04X\nimage bytes: %zu\ninstructions: %zu\nentry offsets: %zu\n\n",
             prof, p->load_segment, p->image.size(), total, p->entries.size());
    for (int k = 0; k < p->chunk_count; k++) {
        size_t n = 0, bytes = 0;
        for (auto& [off, in] : p->code)
            if (in.chunk == k) {
                n++;
                bytes += in.len;
            }
        r += fmt("chunk %s: %zu instructions, %zu code bytes, %zu entries\n", chunk_name(p, k).c_str(), n, bytes,
                 entries[(size_t)k].size());
        std::string line = "  entries:";
        for (uint16_t en : entries[(size_t)k]) {
            line += fmt(" %04X", en);
            if (line.size() > 100) {
                r += line + "\n";
                line = "          ";
            }
        }
        r += line + "\n";
    }
    r += "\nindirect jumps and calls with unresolved targets:\n";
    for (auto& [off, in] : p->code)
        if ((in.flow == FLOW_IJMP || in.flow == FLOW_ICALL) && in.indirect_unresolved) {
            r += fmt("  %04X: %s", off, in.text.c_str());
            if (in.far) r += fmt("  (far: followed only into segment %04X, anything else stops the run)", p->load_segment);
            if (!in.table_targets.empty()) r += fmt("  (%zu table targets taken, count not proven)", in.table_targets.size());
            r += "\n";
        }
    r += "\nundecodable or unsupported instructions in reachable code (each stops the run if reached):\n";
    for (auto& [off, in] : p->code)
        if (!in.decoded || !in.supported) r += fmt("  %04X: %s%s%s\n", off, in.why.c_str(), in.decoded ? ": " : "", in.text.c_str());
    r += "\noverlapping decodings:\n";
    for (uint16_t o : p->overlap_starts) r += fmt("  %04X\n", o);
    r += "\nBCD adjusts whose AF input is not in their block (AF taken as 0):\n";
    for (const std::string& a : p->af_assumed) r += a + "\n";
    r += "\ncoprocessor instructions (run as on a PC without one: no effect, nothing stored):\n";
    for (auto& [off, in] : p->code)
        if (is_x87(in)) r += fmt("  %04X: %s\n", off, in.text.c_str());
    r += "\ncode pointers found in the image (each target is an entry):\n";
    for (const found_pointer& f : p->found_pointers) {
        if (f.gap) {
            r += fmt("  entry %04X (after the end of known code, before the data segment)\n", f.target);
            continue;
        }
        r += fmt("  entry %04X (%s at %04X", f.target, f.imm ? "immediate" : f.far ? "far pointer" : "pointer", f.at);
        if (f.words > 1) r += fmt(", %d words point there", f.words);
        r += ")\n";
    }
    size_t rejected = 0;
    for (const auto& [why, n] : p->pointer_rejects) rejected += n;
    r += fmt("pointer candidates: %zu words point into the image, %zu taken, %zu rejected%s\n", p->pointer_words,
             p->pointer_taken_words, rejected, p->scan_pointers ? "" : " (scan turned off)");
    for (const auto& [why, n] : p->pointer_rejects) r += fmt("  %zu rejected: %s\n", n, why.c_str());
    if (!p->lost_guesses.empty()) {
        r += fmt("guesses whose decoding ran over a stronger candidate (the scan started again without them):");
        for (uint16_t g : p->lost_guesses) r += fmt(" %04X", g);
        r += "\n";
    }
    if (p->ds_is_cs) r += "the start-up code sets DS to CS: jump tables read through DS are in code\n";
    if (p->data_from) r += fmt("the start-up code sets DS to CS + %04Xh paragraphs: no code is guessed from %04X on\n",
                               p->data_from / 16, p->data_from);
    for (const std::string& n : p->notes) r += n + "\n";
    const std::string rname = p->profile == PROFILE_MUS ? "/mus_report.txt" : "/zx_report.txt";
    return write_file(out_dir + rname, r);
}
