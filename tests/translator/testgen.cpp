// jk-testgen: writes NASM guest programs made of independent test sections
// for the differential test against the reference CPU.
//
//   jk-testgen --mode directed|random --seed S --sections N --part K --parts P
//              --asm OUT.asm --meta OUT.h
//
// Layout of a guest: image offset 0x00F0 holds (table offset, section count);
// 0x0100 dispatches section BX/2 through a bounds-checked jump table; every
// section ends with INT 3, which stops both engines.  The meta header lists,
// per section, the flags whose value is defined at its end and a description.
//
// All data segments point into linear 0x20000..0x9FFFF, away from the code
// at 0x06100, so no section can write over code.
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

// Bits for the five flags the generator tracks in section::defined; AF is not among them. F_ALL is
// the union of all five (1 + 2 + 4 + 8 + 16 = 31).
enum : unsigned { F_CF = 1, F_ZF = 2, F_SF = 4, F_OF = 8, F_PF = 16, F_ALL = 31 };

// printf-style formatting into a std::string; output longer than 511 characters is cut to fit the
// 512-byte buffer by vsnprintf.
static std::string fmt(const char* f, ...)
{
    char buf[512];
    va_list ap;
    va_start(ap, f);
    vsnprintf(buf, sizeof buf, f, ap);
    va_end(ap);
    return buf;
}

// One test section as it is built: code is written through emit while the section is current, and
// tail collects pieces that main prints after the section's INT 3, so they run only when a call or
// jump reaches them.
struct section {
    std::string code;  // body, then INT 3
    std::string tail;  // out-of-line pieces (subroutines, tables)
    // Mask of F_ bits whose value at the current end of code is known; each generator updates it
    // after its instruction, need_flags reads it, and main writes it into the meta header.
    unsigned defined = 0;
    std::string desc;
};

// The generator's single shared state. Every generator writes into the section that s points at,
// so main sets s before calling any of them; avoid_cx and in_sub are switched on around loop and
// subroutine bodies and switched back afterwards.
static struct {
    std::mt19937 rng{1};
    std::vector<section> secs;
    // Current section; emit and every generator dereference it, and it is set again after each
    // emplace_back into secs, which can move the earlier sections.
    section* s = nullptr;
    // Counter shared by new_label and the subN and tabN names; it is never reset between sections,
    // so every such name in the one output file is distinct.
    int label = 0;
    bool avoid_cx = false;  // inside a LOOP body: CX (and CH/CL) must survive
    bool in_sub = false;    // inside a called subroutine: SS:SP must survive
    std::string far_tail;   // subroutines placed after every section (another chunk than their callers)
} g_gen = {};

// A value in 0..n-1; n = 0 gives 0 instead of a modulo by zero.
static uint32_t rnd(uint32_t n) { return n ? (uint32_t)(g_gen.rng() % n) : 0; }
static uint32_t rnd32() { return (uint32_t)g_gen.rng(); }
// Appends one indented instruction line to the current section; labels are appended to code
// directly by their callers, at column 0.
static void emit(const std::string& line) { g_gen.s->code += "    " + line + "\n"; }
static std::string new_label() { return fmt("L%d", g_gen.label++); }

// ---- registers and operands --------------------------------------------------------------

static const char* const k_r8[] = {"al", "cl", "dl", "bl", "ah", "ch", "dh", "bh"};
// Names are indexed by x86 register number: index 4 is SP/ESP here and AH in k_r8, index 5 is
// BP/EBP here and CH in k_r8.
static const char* const k_r16[] = {"ax", "cx", "dx", "bx", "sp", "bp", "si", "di"};
static const char* const k_r32[] = {"eax", "ecx", "edx", "ebx", "esp", "ebp", "esi", "edi"};

// A general register other than SP (and, when asked, other than CX).
static int pick_reg(bool avoid_cx = false)
{
    // Either the argument or the global loop state turns on the CX rule. Index 4 is never
    // returned, so SP/ESP is never picked and no 8-bit pick is ever AH. The CX rule rejects
    // indices 1 and 5, so for 16- and 32-bit names it rules out BP/EBP along with CX.
    avoid_cx = avoid_cx || g_gen.avoid_cx;
    for (;;) {
        const int r = (int)rnd(8);
        if (r == 4) continue;
        if (avoid_cx && (r == 1 || r == 5)) continue;  // CX, and CH as an 8-bit register
        return r;
    }
}

// Name of register r at width w; any width other than 8 or 16 gives the 32-bit name.
static const char* reg_name(int w, int r)
{
    if (w == 8) return k_r8[r];
    if (w == 16) return k_r16[r];
    return k_r32[r];
}

// Writing an 8-bit register r touches the 16-bit register r & 3.
static bool touches_cx(int w, int r) { return w == 8 ? (r & 3) == 1 : r == 1; }

// NASM size keyword for an explicit memory operand of width w.
static const char* size_word(int w) { return w == 8 ? "byte" : w == 16 ? "word" : "dword"; }

// A random 16-bit memory operand; `writable` excludes the CS override.
static std::string mem_operand(int w, bool writable)
{
    // The empty base means a bare displacement. CS is the last segment, so drawing rnd(5) instead
    // of rnd(6) drops it for operands that are written.
    static const char* const bases[] = {"bx+si", "bx+di", "bp+si", "bp+di", "si", "di", "bp", "bx", ""};
    static const char* const segs[] = {"ds", "es", "fs", "gs", "ss", "cs"};
    const char* b = bases[rnd(9)];
    const char* seg = segs[rnd(writable ? 5 : 6)];
    // One pick in four gets a full 16-bit displacement, the others one below 256.
    const uint32_t disp = rnd(4) == 0 ? rnd(0x10000) : rnd(256);
    // Large displacements are written negative, as the 16-bit wrap makes them.
    std::string inner = !b[0] ? fmt("0x%X", disp) : disp >= 0xFF80 ? fmt("%s-0x%X", b, 0x10000 - disp) : fmt("%s+0x%X", b, disp);
    // Example: base bx+si, segment es and displacement 0xFFF0 give "word [es:bx+si-0x10]", since
    // 0xFFF0 >= 0xFF80 and 0x10000 - 0xFFF0 = 0x10; with no base the value is printed as it is,
    // e.g. "[ds:0xFFF0]".
    return fmt("%s [%s:%s]", size_word(w), seg, inner.c_str());
}

// An immediate for width w: one time in three a random value, otherwise a boundary value, both
// masked to the width, so at width 8 the wider edges collapse, e.g. 0x7FFF & 0xFF = 0xFF and
// 0x80000000 & 0xFF = 0.
static uint32_t edge_value(int w)
{
    static const uint32_t edges[] = {0, 1, 0x7F, 0x80, 0xFF, 0x7FFF, 0x8000, 0xFFFF, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF};
    const uint32_t mask = w == 8 ? 0xFF : w == 16 ? 0xFFFF : 0xFFFFFFFF;
    if (rnd(3) == 0) return rnd32() & mask;
    return edges[rnd(11)] & mask;
}

// Data segments live in 0x2000..0x8FFF.
static uint32_t safe_segment() { return 0x2000 + rnd(0x7000); }

// Flags defined before a flag reader: define them with a compare when not.
static void need_flags(unsigned f)
{
    // Nothing is emitted when every requested flag is already defined. Otherwise a CMP of a random
    // 16-bit register with an edge value defines all five tracked flags without changing any
    // register, which is why defined becomes F_ALL rather than just gaining f.
    if ((g_gen.s->defined & f) == f) return;
    const int w = 16;
    emit(fmt("cmp %s, 0x%X", reg_name(w, pick_reg()), edge_value(w)));
    g_gen.s->defined = F_ALL;
}

// PUSHF and LAHF also copy AF, which this machine does not keep: clear it
// (and the unused bits) before the value can reach memory or a comparison.
static void observe_flags()
{
    // PUSHF stores every tracked flag, so all are made defined first. The AND mask 0x0EC7 has bit
    // 4 clear, so AF is dropped, and AND itself leaves all five tracked flags defined, hence F_ALL
    // at the end.
    need_flags(F_ALL);
    emit("pushf");
    const int r = pick_reg();
    emit(fmt("pop %s", k_r16[r]));
    emit(fmt("and %s, 0x0EC7", k_r16[r]));
    // The stack slot keeps the pushed image: overwrite it with the masked one.
    emit(fmt("push %s", k_r16[r]));
    // After this POP, SP is back where it was before PUSHF and the register holds the masked
    // image.
    emit(fmt("pop %s", k_r16[r]));
    g_gen.s->defined = F_ALL;
}

// ---- the section prologue -----------------------------------------------------------------

static void prologue_full()
{
    // DS, ES, FS, GS and SS each get their own data segment through AX; AX is overwritten again by
    // the register loads below.
    for (const char* s : {"ds", "es", "fs", "gs", "ss"}) {
        emit(fmt("mov ax, 0x%04X", safe_segment()));
        emit(fmt("mov %s, ax", s));
    }
    // SP is 0 one time in four, so the first push wraps to FFFE; otherwise it is a random even
    // value.
    emit(fmt("mov sp, 0x%04X", rnd(4) == 0 ? 0 : (rnd(0x10000) & 0xFFFE)));
    // Flags: TF, and the bits this machine does not keep, stay clear.
    emit(fmt("push word 0x%04X", (rnd32() & 0x0ED5u) | 0x0002u));
    // The pushed word is random bits within 0x0ED5 with bit 1 always set; PUSH then POPF leaves SP
    // as it was.
    emit("popf");
    // Every general register except ESP gets 32 random bits; the section starts with all five
    // flags defined by the POPF.
    for (int r = 0; r < 8; r++) {
        if (r == 4) continue;
        emit(fmt("mov %s, 0x%X", k_r32[r], rnd32()));
    }
    g_gen.s->defined = F_ALL;
}

// ---- random instructions ---------------------------------------------------------------------

static int pick_width() { return rnd(5) == 0 ? 32 : rnd(2) ? 16 : 8; }

// Memory one time in three, reported as *reg_out = -1; otherwise a register, redrawn while writing
// it at width w would change CX under avoid_cx. Callers use the -1 to know a second memory operand
// is not allowed.
static std::string rm_operand(int w, bool writable, bool avoid_cx, int* reg_out)
{
    if (rnd(3) == 0) {
        *reg_out = -1;
        return mem_operand(w, writable);
    }
    int r = pick_reg();
    while (avoid_cx && touches_cx(w, r)) r = pick_reg();
    *reg_out = r;
    return reg_name(w, r);
}

// Two-operand ALU instruction at a random width. ADC and SBB read CF, so it is defined first; CMP
// and TEST write no operand, so only they may take a CS destination and only the other seven need
// the CX rule.
static void gen_alu(bool avoid_cx)
{
    static const char* const ops[] = {"add", "adc", "sub", "sbb", "cmp", "and", "or", "xor", "test"};
    const char* op = ops[rnd(9)];
    const int w = pick_width();
    const bool reads_cf = !strcmp(op, "adc") || !strcmp(op, "sbb");
    const bool writes = strcmp(op, "cmp") && strcmp(op, "test");
    if (reads_cf) need_flags(F_CF);
    int r = 0;
    const std::string dst = rm_operand(w, writes, avoid_cx && writes, &r);
    const int form = rnd(2);
    if (form == 0) {
        // x86 has no memory-to-memory form, so a memory source is chosen only when the destination
        // is a register (r >= 0).
        if (rnd(2) && r >= 0) emit(fmt("%s %s, %s", op, dst.c_str(), mem_operand(w, true).c_str()));
        else emit(fmt("%s %s, %s", op, dst.c_str(), reg_name(w, pick_reg())));
    } else {  // register or memory, immediate
        emit(fmt("%s %s, 0x%X", op, dst.c_str(), edge_value(w)));
    }
    // Each of the nine ops leaves CF, ZF, SF, OF and PF defined.
    g_gen.s->defined = F_ALL;
}

static void gen_unary(bool avoid_cx)
{
    static const char* const ops[] = {"inc", "dec", "neg", "not"};
    const char* op = ops[rnd(4)];
    const int w = pick_width();
    int r = 0;
    const std::string dst = rm_operand(w, true, avoid_cx, &r);
    emit(fmt("%s %s", op, dst.c_str()));
    // INC and DEC leave CF as it was, so its defined bit is kept and the other four are added; NEG
    // defines all five; NOT changes no flag, so defined stays as it is.
    if (!strcmp(op, "inc") || !strcmp(op, "dec")) g_gen.s->defined |= F_ZF | F_SF | F_OF | F_PF;
    if (!strcmp(op, "neg")) g_gen.s->defined = F_ALL;
}

static void gen_shift(bool avoid_cx)
{
    static const char* const ops[] = {"shl", "shr", "sar", "rol", "ror", "rcl", "rcr"};
    const int k = (int)rnd(7);
    const int w = pick_width();
    // RCL and RCR (k = 5 and 6) shift CF in, so it must be defined.
    const bool through_carry = k >= 5;
    if (through_carry) need_flags(F_CF);
    int r = 0;
    // The destination never touches CX, because the count may be loaded into CL just before the
    // shift.
    const std::string dst = rm_operand(w, true, true, &r);
    uint32_t count;
    const int form = rnd(3);
    if (form == 0) {
        count = 1;
        emit(fmt("%s %s, 1", ops[k], dst.c_str()));
    } else {
        // Counts run past the width: one time in four 0..31, otherwise 0..w+1, e.g. 0..9 for a
        // byte.
        count = rnd(4) == 0 ? rnd(32) : rnd(w + 2);
        // Inside a loop the CL form is never used, since loading CL would change the loop counter.
        if (form == 1 || avoid_cx) {
            emit(fmt("%s %s, %u", ops[k], dst.c_str(), count));
        } else {
            emit(fmt("mov cl, %u", count));
            emit(fmt("%s %s, cl", ops[k], dst.c_str()));
        }
    }
    // The CPU masks the count to five bits, so 32 acts as 0; a count of 0 changes no flag and
    // leaves defined as it was.
    count &= 31;
    if (count == 0) return;
    unsigned& d = g_gen.s->defined;
    // SHL, SHR and SAR set all five flags, OF only for a count of 1. ROL and ROR set CF and OF (OF
    // again only at count 1) and leave ZF, SF and PF untouched, so those keep their earlier state.
    if (k <= 2) {
        d = count == 1 ? F_ALL : (F_ALL & ~F_OF);
    } else if (k <= 4) {
        d = count == 1 ? (d | F_CF | F_OF) : ((d | F_CF) & ~F_OF);
    } else {
        // RCL and RCR rotate through w + 1 bits at widths 8 and 16, so e.g. a byte rotate by 9
        // gives 9 % 9 = 0 and changes nothing; at width 32 the masked count is used as it is.
        const uint32_t eff = w == 8 ? count % 9 : w == 16 ? count % 17 : count;
        if (eff == 0) return;
        d = count == 1 ? (d | F_CF | F_OF) : ((d | F_CF) & ~F_OF);
    }
}

static void gen_mov(bool avoid_cx)
{
    const int w = pick_width();
    int r = 0;
    // Six kinds: immediate to r/m, load from memory (CS allowed, as nothing is written there),
    // store of a register, MOVZX/MOVSX, XCHG, and LEA.
    const int kind = rnd(6);
    if (kind == 0) {
        const std::string dst = rm_operand(w, true, avoid_cx, &r);
        emit(fmt("mov %s, 0x%X", dst.c_str(), edge_value(w)));
    } else if (kind == 1) {
        int d = pick_reg();
        while (avoid_cx && touches_cx(w, d)) d = pick_reg();
        emit(fmt("mov %s, %s", reg_name(w, d), mem_operand(w, false).c_str()));
    } else if (kind == 2) {
        emit(fmt("mov %s, %s", mem_operand(w, true).c_str(), reg_name(w, pick_reg())));
    } else if (kind == 3) {
        int d = pick_reg(avoid_cx);
        const int sw = rnd(2) ? 8 : 16;
        const char* op = rnd(2) ? "movzx" : "movsx";
        // A 16-bit source always takes a 32-bit destination; an 8-bit one takes 16 or 32 bits.
        const bool d32 = sw == 16 || rnd(2);
        const std::string src = rnd(2) ? mem_operand(sw, false) : std::string(reg_name(sw, pick_reg()));
        emit(fmt("%s %s, %s", op, d32 ? k_r32[d] : k_r16[d], src.c_str()));
    } else if (kind == 4) {
        int a = pick_reg(avoid_cx), b = pick_reg(avoid_cx);
        if (w == 8) {
            // At byte width both picks are cut to AL, CL, DL or BL (5 becomes 1, 6 becomes 2, 7
            // becomes 3), and a pick that lands on CL emits nothing, so a byte XCHG here only ever
            // uses AL, DL and BL.
            a &= 3;
            b &= 3;
            if (a == 1 || b == 1) return;
        }
        if (rnd(2)) emit(fmt("xchg %s, %s", reg_name(w, a), reg_name(w, b)));
        else emit(fmt("xchg %s, %s", mem_operand(w, true).c_str(), reg_name(w, a)));
    } else {
        const int d = pick_reg(avoid_cx);
        std::string m = mem_operand(16, false);
        // LEA takes no size or segment, so the prefix is cut: "word [ds:bx+si+0x1F]" becomes
        // "[ds:bx+si+0x1F]", then "[bx+si+0x1F]".
        m = m.substr(m.find('[') );
        const size_t colon = m.find(':');
        m = "[" + m.substr(colon + 1);
        // One LEA in three has a 32-bit destination, which receives the 16-bit effective address
        // zero-extended.
        emit(fmt("lea %s, %s", rnd(3) == 0 ? k_r32[d] : k_r16[d], m.c_str()));
    }
}

// Only gen_straight's unrestricted draws reach this, as it uses AX and DX and may load CX as the
// divisor.
static void gen_muldiv()
{
    const int w = pick_width();
    const int kind = rnd(5);
    // Registers used implicitly: AX/DX (and their wider forms); CX is free.
    if (kind <= 1) {
        emit(fmt("%s %s", kind ? "imul" : "mul", rnd(2) ? mem_operand(w, false).c_str() : reg_name(w, pick_reg())));
        // One-operand MUL and IMUL define CF and OF; ZF, SF and PF are removed from defined.
        g_gen.s->defined = (g_gen.s->defined | F_CF | F_OF) & ~(F_ZF | F_SF | F_PF);
    } else if (kind == 2 && w != 8) {
        // Two- and three-operand IMUL exist only at 16 and 32 bits; byte width falls through to
        // division. The three-operand immediate is the edge value minus 0x8000, so edge 0 gives
        // -32768 and edge 0xFFFF gives 32767.
        const int d = pick_reg();
        if (rnd(2)) emit(fmt("imul %s, %s", reg_name(w, d), rnd(2) ? mem_operand(w, false).c_str() : reg_name(w, pick_reg())));
        else emit(fmt("imul %s, %s, %d", reg_name(w, d), reg_name(w, pick_reg()), (int)(edge_value(16) & 0xFFFF) - 0x8000));
        g_gen.s->defined = (g_gen.s->defined | F_CF | F_OF) & ~(F_ZF | F_SF | F_PF);
    } else {
        // Division with a nonzero divisor and a quotient that fits.
        const bool sgn = rnd(2);
        const int dv = 1 + rnd(2) * 2;  // CX or BX family
        uint32_t d = edge_value(w);
        const uint32_t mask = w == 8 ? 0xFF : w == 16 ? 0xFFFF : 0xFFFFFFFF;
        // A zero divisor becomes 3, and for IDIV so does an all-ones one, so the divisor is never
        // 0, and never -1 for IDIV.
        if ((d & mask) == 0 || (sgn && (d & mask) == mask)) d = 3;
        emit(fmt("mov %s, 0x%X", reg_name(w, dv), d));
        // The dividend's upper half is the sign of AL/AX/EAX for IDIV, or zero for DIV; with a
        // zero upper half the quotient is at most the lower half, so it fits.
        if (w == 8) emit(sgn ? "cbw" : "mov ah, 0");
        if (w == 16) emit(sgn ? "cwd" : "xor dx, dx");
        if (w == 32) emit(sgn ? "cdq" : "xor edx, edx");
        if (sgn) {
            // -min / -1 cannot happen (divisor is never -1); min / small fits
            // only when the dividend is not the most negative value.
            emit(fmt("or %s, 1", w == 8 ? "al" : w == 16 ? "ax" : "eax"));
            // OR 1 makes the dividend odd, so it cannot be the most negative value, which is even,
            // and it is sign-extended again. Example at byte width: AL = 0x80 becomes 0x81, CBW
            // gives AX = 0xFF81 (-127), and -127 / 3 = -42 fits.
            if (w == 8) emit("cbw");
            if (w == 16) emit("cwd");
            if (w == 32) emit("cdq");
        }
        emit(fmt("%s %s", sgn ? "idiv" : "div", reg_name(w, dv)));
        // DIV and IDIV leave no tracked flag defined.
        g_gen.s->defined = 0;
    }
}

// SETcc or a forward Jcc over two instructions for any of the 16 conditions; uses[c] lists the
// flags that condition cc[c] reads, paired by position.
static void gen_setcc_jcc()
{
    static const char* const cc[] = {"o", "no", "b", "ae", "e", "ne", "be", "a", "s", "ns", "p", "np", "l", "ge", "le", "g"};
    static const unsigned uses[] = {F_OF, F_OF, F_CF, F_CF, F_ZF, F_ZF, F_CF | F_ZF, F_CF | F_ZF, F_SF, F_SF, F_PF, F_PF,
                                    F_SF | F_OF, F_SF | F_OF, F_ZF | F_SF | F_OF, F_ZF | F_SF | F_OF};
    const int c = (int)rnd(16);
    need_flags(uses[c]);
    if (rnd(2)) {
        int r = 0;
        // SETcc writes a byte r/m that is never CL or CH.
        const std::string dst = rm_operand(8, true, true, &r);
        emit(fmt("set%s %s", cc[c], dst.c_str()));
    } else {
        // A forward conditional skip over a few instructions.
        const std::string l = new_label();
        emit(fmt("j%s %s", cc[c], l.c_str()));
        // The skipped instructions change a register and memory, so the taken and the fall-through
        // paths differ in state as well as in flags.
        emit(fmt("add %s, 0x%X", k_r16[pick_reg()], edge_value(16)));
        emit(fmt("xor %s, %s", mem_operand(16, true).c_str(), k_r16[pick_reg()]));
        g_gen.s->code += l + ":\n";
        g_gen.s->defined = 0;  // the two paths may leave different flags
        need_flags(F_ALL);
    }
}

// Bit test, then optionally a bit scan and a double shift, at 16 or 32 bits.
static void gen_bits()
{
    const int w = rnd(2) ? 16 : 32;
    static const char* const ops[] = {"bt", "bts", "btr", "btc"};
    const char* op = ops[rnd(4)];
    const int kind = rnd(4);
    // Immediate bit offsets go up to 255, well past the operand width.
    if (kind == 0) emit(fmt("%s %s, %u", op, reg_name(w, pick_reg()), rnd(256)));
    else if (kind == 1) emit(fmt("%s %s, %s", op, reg_name(w, pick_reg()), reg_name(w, pick_reg())));
    else if (kind == 2) emit(fmt("%s %s, %u", op, mem_operand(w, true).c_str(), rnd(256)));
    else {
        const int r = g_gen.avoid_cx ? 3 : 1 + (int)rnd(2) * 2;  // CX or BX family holds a small bit offset
        emit(fmt("mov %s, %u", reg_name(w, r), rnd(64)));
        std::string m = mem_operand(w, true);
        // When the memory base would be BX while BX holds the bit offset, the operand becomes a
        // fixed DS address below 0x8000.
        if (m.find("bx") != std::string::npos && r == 3) m = fmt("%s [ds:0x%X]", size_word(w), rnd(0x8000));
        emit(fmt("%s %s, %s", op, m.c_str(), reg_name(w, r)));
    }
    // BT, BTS, BTR and BTC define only CF among the tracked flags, so defined is replaced rather
    // than extended.
    g_gen.s->defined = F_CF;
    if (rnd(3) == 0) {
        const int d = pick_reg();
        emit(fmt("%s %s, %s", rnd(2) ? "bsf" : "bsr", reg_name(w, d), reg_name(w, pick_reg())));
        // BSF and BSR leave only ZF tracked as defined.
        g_gen.s->defined = F_ZF;
    }
    if (rnd(3) == 0) {
        // SHLD/SHRD counts stay in 1..w-1 (1..15 or 1..31); OF is defined only for a count of 1.
        const uint32_t c = w == 16 ? 1 + rnd(15) : 1 + rnd(31);
        emit(fmt("%s %s, %s, %u", rnd(2) ? "shld" : "shrd", reg_name(w, pick_reg()), reg_name(w, pick_reg()), c));
        g_gen.s->defined = c == 1 ? F_ALL : F_ALL & ~F_OF;
    }
}

// Push/pop pairs, PUSHA/POPA, ENTER/LEAVE or a flag observation, each leaving SP where it started.
static void gen_stack()
{
    const int kind = rnd(6);
    if (kind == 0) {
        emit(fmt("push %s", k_r16[pick_reg()]));
        // POP into memory needs a writable operand, so no CS override.
        emit(fmt("pop %s", mem_operand(16, true).c_str()));
    } else if (kind == 1) {
        emit(fmt("push %s", mem_operand(16, false).c_str()));
        // pick_reg(true) keeps the POP destination off CX and, through index 5, off BP.
        emit(fmt("pop %s", k_r16[pick_reg(true)]));
    } else if (kind == 2) {
        emit(fmt("push dword 0x%X", rnd32()));
        emit(fmt("pop %s", k_r32[pick_reg(true)]));
    } else if (kind == 3) {
        emit("pusha");
        emit(fmt("mov %s, 0x%X", k_r16[pick_reg()], rnd(0x10000)));
        // POPA reloads every register the MOV could have written, so the MOV's value does not
        // survive.
        emit("popa");
    } else if (kind == 4) {
        // ENTER's frame size is even, 0..126, with nesting level 0..2; the MOV destination
        // excludes BP, which LEAVE uses to drop the frame.
        emit(fmt("enter %u, %u", rnd(64) * 2, rnd(3)));
        emit(fmt("mov %s, bp", k_r16[pick_reg(true)]));
        emit("leave");
    } else {
        observe_flags();
    }
}

static void gen_string()
{
    static const char* const ops[] = {"movs", "stos", "lods", "scas", "cmps"};
    static const char sz[] = {'b', 'w', 'd'};
    const int k = (int)rnd(5);
    const char s = sz[rnd(3)];
    // DF is set one time in three; the CLD at the end clears DF again for the code that follows.
    emit(rnd(3) == 0 ? "std" : "cld");
    // CX is 0 one time in four, otherwise 0..39.
    const uint32_t cx = rnd(4) == 0 ? 0 : rnd(40);
    emit(fmt("mov cx, %u", cx));
    std::string prefix;
    // SCAS and CMPS take REPE, REPNE or no prefix; MOVS and STOS take REP or none; LODS is never
    // repeated.
    if (k == 3 || k == 4) prefix = rnd(3) == 0 ? "" : rnd(2) ? "repe " : "repne ";
    else if (k != 2) prefix = rnd(3) == 0 ? "" : "rep ";
    // Overrides go only on MOVS, LODS and CMPS, the forms that read through DS:SI; the repeat
    // prefix is written before the override, e.g. "rep es movsw".
    const bool seg = (k == 0 || k == 2 || k == 4) && rnd(2);
    static const char* const segs[] = {"es", "cs", "ss", "fs", "gs"};
    if (seg) emit(fmt("%s%s%c", prefix.c_str(), fmt("%s %s", segs[rnd(5)], ops[k]).c_str(), s));
    else emit(fmt("%s%s%c", prefix.c_str(), ops[k], s));
    // Only SCAS and CMPS set flags here, and without a prefix they run once whatever CX holds.
    if (k == 3 || k == 4) {
        // With a repeat count of 0 the flags stay as they were.
        if (prefix.empty() || cx != 0) g_gen.s->defined = F_ALL;
    }
    emit("cld");
}

static void gen_misc()
{
    const int kind = rnd(8);
    switch (kind) {
    case 0: emit(rnd(2) ? "cbw" : "cwde"); break;
    case 1: emit(rnd(2) ? "cwd" : "cdq"); break;
    case 2: {
        const char* f = rnd(3) == 0 ? "cmc" : rnd(2) ? "clc" : "stc";
        // CMC reads CF, so it is defined first; CLC and STC set it outright.
        if (!strcmp(f, "cmc")) need_flags(F_CF);
        emit(f);
        g_gen.s->defined |= F_CF;
        break;
    }
    case 3:
        // LAHF copies CF, ZF, SF and PF into AH, so those must be defined first.
        need_flags(F_CF | F_ZF | F_SF | F_PF);
        emit("lahf");
        // AND 0xC7 clears bits 3 to 5 of AH, AF among them, and as an ALU op it also leaves all
        // five flags defined.
        emit("and ah, 0xC7");
        g_gen.s->defined = F_ALL;
        break;
    case 4:
        emit("sahf");
        // SAHF loads CF, ZF, SF and PF from AH, which always holds a register value; OF keeps its
        // state.
        g_gen.s->defined |= F_CF | F_ZF | F_SF | F_PF;
        break;
    // XLATB reads the byte at DS:BX + AL, or ES with the override, into AL.
    case 5: emit(rnd(2) ? "xlatb" : "es xlatb"); break;
    case 6: {
        // A far pointer with a safe segment, loaded by LDS/LES/LFS/LGS/LSS.
        static const char* const lx[] = {"lds", "les", "lfs", "lgs", "lss"};
        // LSS (index 4) is left out inside a subroutine, since it would move SS:SP, which in_sub
        // keeps.
        const int which = (int)rnd(g_gen.in_sub ? 4 : 5);
        static const char* const segs[] = {"ds", "es", "fs", "gs", "ss"};
        // The pointer lies below 0xFFF0 in one of the data segments, so its second word at +2
        // stays inside the segment.
        const std::string inner = fmt("[%s:0x%X]", segs[rnd(5)], rnd(0xFFF0));
        // For LSS the offset becomes SP, so it is kept even, like the prologue's SP.
        const uint32_t off = which == 4 ? (rnd(0x10000) & 0xFFFE) : rnd(0x10000);
        emit(fmt("mov word %s, 0x%X", inner.c_str(), off));
        std::string hi = inner;
        // Inserting before the closing bracket turns e.g. "[ds:0x1234]" into "[ds:0x1234+2]".
        hi.insert(hi.size() - 1, "+2");
        emit(fmt("mov word %s, 0x%X", hi.c_str(), safe_segment()));
        // LSS loads SP (index 4); the other loads target a register other than SP, CX or BP.
        const int d = which == 4 ? 4 : pick_reg(true);
        emit(fmt("%s %s, %s", lx[which], k_r16[d], inner.c_str()));
        break;
    }
    // Kind 7: a fresh data segment in DS, ES, FS or GS, loaded through AX.
    default: {
        emit(fmt("mov ax, 0x%04X", safe_segment()));
        static const char* const sr[] = {"ds", "es", "fs", "gs"};
        emit(fmt("mov %s, ax", sr[rnd(4)]));
        break;
    }
    }
}

// Emits n instructions from weighted families, with ALU and MOV two slots each. Under avoid_cx
// draws stop at 9, which leaves out gen_muldiv (10) and gen_string (11, through default), both of
// which may write CX.
static void gen_straight(int n, bool avoid_cx)
{
    for (int i = 0; i < n; i++) {
        switch (rnd(avoid_cx ? 10 : 12)) {
        case 0: case 1: gen_alu(avoid_cx); break;
        case 9: gen_misc(); break;
        case 2: gen_unary(avoid_cx); break;
        case 3: gen_shift(avoid_cx); break;
        case 4: case 5: gen_mov(avoid_cx); break;
        case 6: gen_setcc_jcc(); break;
        case 7: gen_bits(); break;
        case 8: gen_stack(); break;
        case 10: gen_muldiv(); break;
        default: gen_string(); break;
        }
    }
}

// Inside a LOOP body (CX survives): a call, or an inner loop that may call
// too.  Half the subroutines are placed after all sections, in another chunk
// than the loop, so their return comes back through the dispatcher into the
// middle of the loop.
static void gen_in_loop(int depth)
{
    // in_sub is saved and restored rather than cleared, since this function calls itself.
    const bool was_in_sub = g_gen.in_sub;
    g_gen.in_sub = true;  // keep SS:SP, which the loop's own stack use relies on
    // From depth 2 on only calls are made, so at most one inner loop nests inside the outer one;
    // at depth 1 two draws in three are calls.
    if (depth > 1 || rnd(3) != 0) {
        const std::string sub = fmt("sub%d", g_gen.label++);
        emit("call " + sub);
        section* s = g_gen.s;
        // The body is built in the section's code buffer so emit and the flag tracking apply to
        // it. Each subroutine has one call, made where its body's flags are tracked, so the
        // defined state after the body still holds after RET.
        const std::string saved = s->code;
        s->code = sub + ":\n";
        gen_straight(1 + rnd(3), true);
        emit("ret");
        (rnd(2) ? s->tail : g_gen.far_tail) += s->code;
        // The caller's code comes back; the body now sits in tail or far_tail.
        s->code = saved;
    } else {
        const std::string l = new_label();
        // The outer loop's CX is saved around the inner loop's own count of 1..4.
        emit("push cx");
        emit(fmt("mov cx, %u", 1 + rnd(4)));
        // Flags are made defined before the label, so every pass starts with all five defined.
        need_flags(F_ALL);
        g_gen.s->code += l + ":\n";
        gen_straight(1 + rnd(3), true);
        if (rnd(2)) gen_in_loop(depth + 1);
        // LOOP does not change flags, so the body's end must leave all five defined, as the first
        // pass had them at the label.
        need_flags(F_ALL);
        emit("loop " + l);
        emit("pop cx");
    }
    g_gen.in_sub = was_in_sub;
}

// Structures: loops, calls, jump and call tables.
static void gen_structure()
{
    // Five kinds: a counted loop, a JCXZ skip, a near call, a jump table and a call table.
    const int kind = rnd(5);
    if (kind == 0) {
        const std::string l = new_label();
        // The loop runs 1..12 times; avoid_cx stays on for its body, nested calls and loops
        // included, so the body's generators keep off CX.
        emit(fmt("mov cx, %u", 1 + rnd(12)));
        need_flags(F_ALL);
        g_gen.s->code += l + ":\n";
        g_gen.avoid_cx = true;
        gen_straight(1 + rnd(4), true);
        if (rnd(2)) gen_in_loop(1);
        g_gen.avoid_cx = false;
        // The next pass starts with the flags this one ends with.
        need_flags(F_ALL);
        const int loop_kind = rnd(3);
        if (loop_kind == 0) {
            emit(fmt("loop %s", l.c_str()));
        } else {
            need_flags(F_ZF);
            emit(fmt("%s %s", loop_kind == 1 ? "loope" : "loopne", l.c_str()));
        }
    } else if (kind == 1) {
        const std::string l = new_label();
        // CX is 0..2, so JCXZ skips the two instructions one time in three; they may write CX, as
        // nothing reads it afterwards.
        emit(fmt("mov cx, %u", rnd(3)));
        emit(fmt("jcxz %s", l.c_str()));
        gen_straight(2, false);
        g_gen.s->code += l + ":\n";
        g_gen.s->defined = 0;  // the two paths may leave different flags
        need_flags(F_ALL);
    } else if (kind == 2) {
        // A near call to an out-of-line subroutine.
        const std::string sub = fmt("sub%d", g_gen.label++);
        // Unlike gen_in_loop's calls, this subroutine always goes into the section's own tail, and
        // in_sub is on for its body.
        emit(fmt("call %s", sub.c_str()));
        section* s = g_gen.s;
        std::string saved = s->code;
        s->code.clear();
        s->code += sub + ":\n";
        g_gen.in_sub = true;
        gen_straight(1 + rnd(4), false);
        g_gen.in_sub = false;
        // RET 0 is the immediate form of RET with nothing extra popped.
        emit(rnd(3) == 0 ? "ret 0" : "ret");
        s->tail += s->code;
        s->code = saved;
    } else {
        // Jump table or call table, bounds-checked, through CS.
        const bool call = kind == 4;
        // Tables have 2..5 entries; the index is an even entry offset below n * 2, checked with
        // CMP/JA before the indirect transfer.
        const int n = 2 + rnd(4);
        const std::string tab = fmt("tab%d", g_gen.label++);
        const std::string join = new_label();
        const std::string reg = rnd(2) ? "bx" : "si";
        emit(fmt("mov %s, %u", reg.c_str(), rnd(n) * 2));
        emit(fmt("cmp %s, %u", reg.c_str(), (n - 1) * 2));
        emit(fmt("ja %s", join.c_str()));
        // The table sits in the section's tail in the code segment, so it is read through CS.
        emit(fmt("%s [cs:%s+%s]", call ? "call" : "jmp", reg.c_str(), tab.c_str()));
        if (!call) {
            // jmp: the cases come back to the join point.
            section* s = g_gen.s;
            std::string saved = s->code;
            std::string cases;
            std::string table = tab + ":";
            for (int i = 0; i < n; i++) {
                const std::string c = fmt("%s_%d", tab.c_str(), i);
                table += fmt("%s %s", i ? "," : " dw", c.c_str());
                s->code.clear();
                s->code += c + ":\n";
                emit(fmt("add %s, 0x%X", k_r16[pick_reg()], rnd(0x10000)));
                // Each case jumps back to sec_back_tabN, which is emitted right after the indirect
                // JMP and just before the join label, so both paths meet at one point.
                emit(fmt("jmp sec_back_%s", tab.c_str()));
                cases += s->code;
            }
            s->code = saved;
            s->tail += table + "\n" + cases;
            s->code += fmt("sec_back_%s:\n", tab.c_str());
        } else {
            std::string table = tab + ":";
            section* s = g_gen.s;
            std::string saved = s->code;
            std::string cases;
            for (int i = 0; i < n; i++) {
                const std::string c = fmt("%s_%d", tab.c_str(), i);
                table += fmt("%s %s", i ? "," : " dw", c.c_str());
                s->code.clear();
                s->code += c + ":\n";
                // Call cases return to the instruction after the indirect CALL.
                emit(fmt("xor %s, 0x%X", k_r16[pick_reg()], rnd(0x10000)));
                emit("ret");
                cases += s->code;
            }
            s->code = saved;
            s->tail += table + "\n" + cases;
        }
        // Whatever a case did, the tracked flags are reset and then made defined again at the
        // join.
        g_gen.s->code += join + ":\n";
        g_gen.s->defined = 0;
        need_flags(F_ALL);
    }
}

// ---- directed sections --------------------------------------------------------------------------

static std::vector<std::string> g_directed_list;

// Table sections: every AL value through one instruction, each result (AX and
// the flags in `mask` of the FLAGS image) stored at ES:DI.  `pre` runs before
// `op` in each pass; `bvals` are the values BL takes in successive passes.
static std::string table_body(const std::string& pre, const std::string& op, const std::vector<uint32_t>& bvals, uint32_t mask)
{
    // The static counter keeps tbN labels distinct over every call.
    static int n = 0;
    // Results go to ES = 0x3000 from DI = 0, four bytes per AL value; DI is not reset between BL
    // passes, so 13 passes fill 13 x 1024 = 13312 bytes.
    std::string b = "mov ax, 0x3000\nmov es, ax\nxor di, di\n";
    for (uint32_t v : bvals) {
        const std::string l = fmt("tb%d", n++);
        // CX counts 256 down to 1 and AL takes CL, so AL is 0x00 first (CL = 0 at CX = 256), then
        // 0xFF down to 0x01: all 256 values once per pass. AH is CL XOR 0x5A, so it varies as
        // well.
        b += fmt("mov bl, 0x%X\nxor bh, bh\nmov cx, 256\n%s:\nmov al, cl\nmov ah, cl\nxor ah, 0x5A\n", v, l.c_str());
        b += pre + "\n" + op + "\n";
        // The stack slot keeps the pushed image, AF included: overwrite it.
        b += fmt("pushf\npop dx\nand dx, 0x%X\npush dx\npop dx\nmov [es:di], ax\nmov [es:di+2], dx\nadd di, 4\nloop %s\n", mask,
                 l.c_str());
    }
    return b;
}

// add_case is the lambda that directed_cases passes in.
template <class F>
static void directed_bcd_and_io(F add_case)
{
    // Static counter for the bcd_entry, bcd_imm and far-jump label numbers, shared over the whole
    // function.
    static int n = 0;
    // BCD adjusts after every instruction that can leave AF for them, over
    // all 256 AL values and with CF in and out of the preceding instruction.
    const std::vector<uint32_t> bv = {0x00, 0x01, 0x06, 0x09, 0x0A, 0x0F, 0x10, 0x60, 0x66, 0x99, 0x9A, 0xF0, 0xFF};
    // A preceding instruction and how its input varies: kind 0 runs every BL value in bv, kind 1 a
    // single pass, kind 2 five AH images that SAHF loads.
    struct pre_op {
        const char* code;
        int kind;  // 0: uses BL, 1: unary, 2: SAHF
    };
    // The last entry puts MOV, XCHG, NOT and ROL between the ADD and the adjust; none of them
    // changes AF.
    static const pre_op pres[] = {
        {"add al, bl", 0}, {"clc\nadc al, bl", 0}, {"stc\nadc al, bl", 0}, {"sub al, bl", 0}, {"clc\nsbb al, bl", 0},
        {"stc\nsbb al, bl", 0}, {"cmp al, bl", 0}, {"add ax, bx", 0}, {"inc al", 1}, {"dec al", 1}, {"neg al", 1},
        {"and al, bl", 0}, {"or al, bl", 0}, {"xor al, bl", 0}, {"test al, bl", 0}, {"mov ah, bl\nsahf", 2},
        {"add al, bl\nmov dh, 3\nxchg si, si\nnot dh\nrol dh, 1", 0}};
    for (const char* x : {"daa", "das", "aaa", "aas"}) {
        // OF is undefined after DAA and DAS; AAA and AAS keep ZF, SF, PF, OF.
        const bool packed = x[1] == 'a' && x[0] == 'd';
        // Both masks leave AF out of the stored flags and differ only in bit 11, OF, which is kept
        // for AAA and AAS.
        const uint32_t mask = packed ? 0x00C5u : 0x08C5u;
        for (const pre_op& p : pres) {
            // Kind 1 uses BL = 0 once; kind 2 feeds five values through MOV AH, BL into SAHF.
            const std::vector<uint32_t> vals = p.kind == 0 ? bv : p.kind == 1 ? std::vector<uint32_t>{0} : std::vector<uint32_t>{0x00, 0x01, 0x10, 0x11, 0xD5};
            std::string desc = std::string(x) + " after " + p.code;
            for (char& ch : desc)
                if (ch == '\n') ch = '/';
            // Newlines in the pre code become slashes in the description, e.g. "daa after clc/adc
            // al, bl (all AL)".
            add_case("", table_body(p.code, x, vals, mask), F_ALL, desc + " (all AL)");
        }
        // Entered at a jump target: AF is not in sight and taken as 0 (it is
        // 0 here, which makes the translation exact).
        const std::string l = fmt("bcd_entry%d", n++);
        // 0x15 + 0x27 = 0x3C, and 5 + 7 = 12 does not carry out of the low digit, so AF is 0, as
        // the jump target assumes; DAA then gives 0x42, the BCD sum of 15 and 27. For DAA and DAS
        // OF is left out of the defined mask.
        add_case("mov ax, 0x0315\nmov bl, 0x27\nadd al, bl", fmt("jmp short %s\n%s:\n%s", l.c_str(), l.c_str(), x),
                 packed ? F_CF | F_ZF | F_SF | F_PF : F_ALL, std::string(x) + " at a block entry, AF assumed clear");
        // At an entry nothing branches to (its offset is only seen as an
        // immediate), AF still comes from the ADD that falls through to it.
        const std::string e = fmt("bcd_imm%d", n++);
        // MOV SI names the label only as an immediate; BL = 0x09 is the only pass, so the label
        // inside the loop body is emitted once.
        add_case(fmt("mov si, %s", e.c_str()), table_body("add al, bl", fmt("%s:\n%s", e.c_str(), x), {0x09}, mask), F_ALL,
                 std::string(x) + " at an entry known only from an immediate (all AL)");
    }
    // AAM and AAD with any base; AAM 0 is a divide error, which does nothing.
    for (uint32_t base : {0u, 1u, 2u, 7u, 10u, 16u, 0x55u, 0xFFu}) {
        // CMP AL, 0x80 sets flags before each pass; the stored mask 0xC4 keeps PF, ZF and SF and
        // leaves out CF.
        add_case("", table_body("cmp al, 0x80", fmt("aam %u", base), {0}, 0xC4), F_ALL, fmt("aam %u (all AL)", base));
        add_case("", table_body("cmp al, 0x80", fmt("aad %u", base), {0}, 0xC4), F_ALL, fmt("aad %u (all AL)", base));
    }
    // Division by zero does nothing, and keeps every flag an earlier
    // instruction left for a later reader.
    for (const char* op : {"div bl", "idiv bl", "div bx", "idiv bx", "div ebx", "idiv ebx", "div byte [0x40]", "idiv word [si+2]",
                           "aam 0"}) {
        // Every form divides by zero: EBX is cleared, and [0x40] and [si+2] (SI = 0x3E) hold the
        // zero word. CMP AX, 0x7000 with AX = 0x5678 sets CF and SF and clears ZF and OF; the
        // SETcc instructions then copy flags into registers.
        add_case("mov ax, 0x3000\nmov ds, ax\nmov si, 0x3E\nmov word [0x40], 0\nmov eax, 0x12345678\nmov edx, 0x9ABC\nxor ebx, ebx\n"
                 "cmp ax, 0x7000",
                 fmt("%s\nsetz cl\nsetc ch\nseto dl\nsets dh\nsetp bl", op), F_ALL, fmt("%s by zero does nothing", op));
    }
    // BOUND: in range nothing happens; out of range it is INT 5, then on.
    struct bound_case {
        int32_t lo, hi, idx;
    };
    // {10, 0, 5} has lo above hi, so no index is in range.
    static const bound_case bounds[] = {{0, 10, 5},  {0, 10, 0},   {0, 10, 10},   {0, 10, 11},     {0, 10, -1},
                                        {-5, 5, -6}, {-5, 5, -5},  {-32768, 32767, 0x1234}, {10, 0, 5}, {100, 200, 201}};
    for (const bound_case& c : bounds) {
        // 16-bit form: bounds as words at DS:0x40 and DS:0x42, the index in AX; the ADD after
        // BOUND shows execution carrying on.
        add_case(fmt("mov ax, 0x3000\nmov ds, ax\nmov word [0x40], 0x%X\nmov word [0x42], 0x%X\nmov ax, 0x%X", c.lo & 0xFFFF, c.hi & 0xFFFF,
                     c.idx & 0xFFFF),
                 "bound ax, [0x40]\nadd ax, 1", F_ALL, fmt("bound16 %d..%d idx %d", c.lo, c.hi, c.idx));
        // 32-bit form: the same numbers times 65536, in the upper half, e.g. -5 becomes
        // 0xFFFB0000, so the signed order matches the 16-bit case.
        add_case(fmt("mov ax, 0x3000\nmov ds, ax\nmov dword [0x40], 0x%X\nmov dword [0x44], 0x%X\nmov ecx, 0x%X", (uint32_t)c.lo * 65536u,
                     (uint32_t)c.hi * 65536u, (uint32_t)c.idx * 65536u),
                 "bound ecx, [0x40]", F_ALL, fmt("bound32 %d..%d idx %d (x 65536)", c.lo, c.hi, c.idx));
    }
    // Port input and output, single and string, every width, both directions.
    for (const char* op : {"in al, 0x60", "in ax, 0x40", "in eax, 0x40", "in al, dx", "in ax, dx", "in eax, dx", "out 0x43, al",
                           "out 0x40, ax", "out dx, al", "out dx, ax", "out dx, eax"})
        for (uint32_t port : {0x3C9u, 0xFFFFu})
            add_case(fmt("mov eax, 0x89ABCDEF\nmov dx, 0x%X", port), op, F_ALL, fmt("%s port %X", op, port));
    // String port I/O: 8 forms, with and without REP, DF 0 and 1, CX 0, 1 and 5, so 96 sections.
    for (const char* op : {"insb", "insw", "insd", "outsb", "outsw", "outsd", "es outsb", "fs outsw"})
        for (const char* rep : {"", "rep "})
            for (int df = 0; df < 2; df++)
                for (uint32_t cx : {0u, 1u, 5u}) {
                    // DS:0x200 and ES:0x200 hold different data, so ES and FS overrides read other
                    // bytes than DS; INS writes at ES:0x201, inside the dword at ES:0x200.
                    const std::string setup = fmt("mov ax, 0x3000\nmov ds, ax\nmov ax, 0x3100\nmov es, ax\nmov fs, ax\nmov si, 0x200\n"
                                                  "mov di, 0x201\nmov dword [0x200], 0x04030201\nmov dword [0x204], 0x08070605\n"
                                                  "mov dword [es:0x200], 0x14131211\nmov dx, 0x388\nmov cx, %u\n%s",
                                                  cx, df ? "std" : "cld");
                    add_case(setup, fmt("%s%s", rep, op), F_ALL, fmt("%s%s df=%d cx=%u", rep, op, df, cx));
                }
    // Far jumps into the program's own segment: direct, through a fixed
    // pointer in the code, and through a pointer written at run time.
    for (int k = 0; k < 2; k++) {
        // Each pass takes one number for the fj, fp/fjt and fjr labels, so both passes emit the
        // same code under different labels; 0x0610 is the segment of the code at linear 0x06100.
        const int i = n++;
        add_case("mov ax, 1", fmt("jmp 0x0610:fj%d\nmov ax, 2\nfj%d:\nadd ax, 5", i, i), F_ALL, "far jump, direct");
        // The far pointer is data inside the code, right after the JMP that reads it through CS.
        add_case("mov ax, 1", fmt("jmp far [cs:fp%d]\nfp%d: dw fjt%d, 0x0610\nfjt%d:\nadd ax, 7", i, i, i, i), F_ALL,
                 "far jump through a fixed pointer");
        // CX = 1, so JCXZ is not taken; the target is written to DS:0x40 at run time before JMP
        // FAR reads it.
        add_case("mov ax, 0x3000\nmov ds, ax\nmov cx, 1",
                 fmt("mov word [0x40], fjr%d\nmov word [0x42], 0x0610\njcxz fjr%d\njmp far [0x40]\nmov ax, 3\nfjr%d:\nadd ax, 9", i, i, i),
                 F_ALL, "far jump through a pointer in data");
    }
}

static void directed_cases()
{
    static const uint32_t v8[] = {0, 1, 0x7F, 0x80, 0xFF};
    static const uint32_t v16[] = {0, 1, 0x7F, 0x80, 0x7FFF, 0x8000, 0xFFFF};
    static const uint32_t v32[] = {0, 1, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 0x12345678};
    auto values = [](int w) -> std::vector<uint32_t> {
        if (w == 8) return {std::begin(v8), std::end(v8)};
        if (w == 16) return {std::begin(v16), std::end(v16)};
        return {std::begin(v32), std::end(v32)};
    };
    // Packs one section into a string: CMP AL, 0x55, which defines every flag at the section's
    // start, then setup, body, the defined mask and the description, separated by 0x1F bytes that
    // main splits on.
    auto add_case = [](const std::string& setup, const std::string& body, unsigned defined, const std::string& desc) {
        g_directed_list.push_back("cmp al, 0x55\n" + setup + "\x1F" + body + "\x1F" + std::to_string(defined) + "\x1F" + desc);
    };
    // Loads A and B at width w, then sets CF with STC or CLC after the MOVs.
    auto regs = [](int w, uint32_t a, uint32_t b, unsigned cf) {
        return fmt("mov %s, 0x%X\nmov %s, 0x%X\n%s", w == 8 ? "al" : w == 16 ? "ax" : "eax", a, w == 8 ? "bl" : w == 16 ? "bx" : "ebx", b,
                   cf ? "stc" : "clc");
    };
    // Per width: ALU, unary, shift, multiply and divide sections over the edge values.
    for (int w : {8, 16, 32}) {
        const char* A = w == 8 ? "al" : w == 16 ? "ax" : "eax";
        const char* B = w == 8 ? "bl" : w == 16 ? "bx" : "ebx";
        // ADC and SBB run with CF in both states; every other op runs once per (a, b) pair.
        for (const char* op : {"add", "adc", "sub", "sbb", "cmp", "and", "or", "xor", "test"})
            for (uint32_t a : values(w))
                for (uint32_t b : values(w))
                    for (unsigned cf = 0; cf < ((!strcmp(op, "adc") || !strcmp(op, "sbb")) ? 2u : 1u); cf++)
                        add_case(regs(w, a, b, cf), fmt("%s %s, %s", op, A, B), F_ALL, fmt("%s%d %X,%X cf=%u", op, w, a, b, cf));
        // Unary ops get CF = a & 1 beforehand, so INC and DEC are seen keeping a CF that varies.
        for (const char* op : {"inc", "dec", "neg", "not"})
            for (uint32_t a : values(w))
                add_case(regs(w, a, 0, a & 1), fmt("%s %s", op, A), F_ALL, fmt("%s%d %X", op, w, a));
        // Counts include 0, 1, values around the widths and 32, which the CPU masks to 0; CF is
        // set first, and only a count of 1 defines OF.
        for (const char* op : {"shl", "shr", "sar", "rol", "ror", "rcl", "rcr"})
            for (uint32_t a : values(w))
                for (uint32_t c : {0u, 1u, 2u, 7u, 8u, 9u, 15u, 16u, 17u, 31u, 32u}) {
                    const unsigned def = c == 1 ? F_ALL : F_ALL & ~F_OF;
                    add_case(regs(w, a, 0, 1) + fmt("\nmov cl, %u", c), fmt("%s %s, cl", op, A), def, fmt("%s%d %X by %u", op, w, a, c));
                }
        for (uint32_t a : values(w))
            for (uint32_t b : values(w)) {
                // MUL and IMUL forms record only CF and OF as defined.
                add_case(regs(w, a, b, 0), fmt("mul %s", B), F_CF | F_OF, fmt("mul%d %X,%X", w, a, b));
                add_case(regs(w, a, b, 0), fmt("imul %s", B), F_CF | F_OF, fmt("imul%d %X,%X", w, a, b));
                if (w != 8) add_case(regs(w, a, b, 0), fmt("imul %s, %s", A, B), F_CF | F_OF, fmt("imul2_%d %X,%X", w, a, b));
                if (w != 8) add_case(regs(w, a, b, 0), fmt("imul %s, %s, -3", A, B), F_CF | F_OF, fmt("imul3_%d %X,%X", w, a, b));
            }
        // Division: zero divisors do nothing (not run on the reference CPU,
        // which traps); quotients that overflow trap there too.
        for (uint32_t a : values(w))
            for (uint32_t b : values(w)) {
                if (b == 0) continue;
                const uint64_t mask = w == 8 ? 0xFF : w == 16 ? 0xFFFF : 0xFFFFFFFFull;
                const char* hi = w == 8 ? "ah" : w == 16 ? "dx" : "edx";
                // DIV: the upper half is cleared after the operands are loaded, so the quotient is
                // at most a and fits; no flag is recorded as defined.
                add_case(regs(w, a, b, 0) + fmt("\nmov %s, 0", hi), fmt("div %s", B), 0, fmt("div%d %X/%X", w, a, b));
                // IDIV is left out when the signed quotient would overflow, e.g. at byte width
                // -128 / -1 = 128 is above lim = 127.
                const int64_t sa = w == 8 ? (int8_t)a : w == 16 ? (int16_t)a : (int32_t)a;
                const int64_t sb = w == 8 ? (int8_t)b : w == 16 ? (int16_t)b : (int32_t)b;
                const int64_t q = sa / sb;
                const int64_t lim = (int64_t)(mask >> 1);
                if (q > lim || q < -lim - 1) continue;
                const char* ext = w == 8 ? "cbw" : w == 16 ? "cwd" : "cdq";
                add_case(regs(w, a, b, 0) + "\n" + ext, fmt("idiv %s", B), 0, fmt("idiv%d %X/%X", w, a, b));
            }
    }
    // Conditions after compares of edge values.
    static const char* const cc[] = {"o", "no", "b", "ae", "e", "ne", "be", "a", "s", "ns", "p", "np", "l", "ge", "le", "g"};
    // 7 x 7 x 16 = 784 SETcc sections after CMP AX, BX.
    for (uint32_t a : v16)
        for (uint32_t b : v16)
            for (const char* c : cc)
                add_case(regs(16, a, b, 0) + "\ncmp ax, bx", fmt("set%s dl", c), F_ALL, fmt("set%s %X,%X", c, a, b));
    // Bit tests, with register offsets reaching outside the addressed word.
    for (int bo : {0, 5, 15, 16, 31, 40, -1, -17})
        for (const char* op : {"bt", "bts", "btr", "btc"}) {
            // The register offset is signed, so -1 and -17 reach words below SI and 40 the word
            // past the dword at SI; data is stored at SI-8 and at SI.
            add_case(fmt("mov ax, 0x3000\nmov ds, ax\nmov si, 0x100\nmov dword [si-8], 0xA5A5F00F\nmov dword [si], 0x5A5A0FF0\nmov cx, %d", bo),
                     fmt("%s word [si], cx", op), F_CF, fmt("%s mem16 bit %d", op, bo));
            // In the register form the offset is taken modulo 32.
            add_case(fmt("mov eax, 0x5A5A0FF0\nmov ecx, %d", bo), fmt("%s eax, ecx", op), F_CF, fmt("%s reg32 bit %d", op, bo));
        }
    // SHLD/SHRD, MOVZX/MOVSX, conversions.
    for (uint32_t c : {1u, 4u, 15u, 16u})
        for (const char* op : {"shld", "shrd"}) {
            add_case("mov ax, 0x8421\nmov bx, 0xF00F", fmt("%s ax, bx, %u", op, c), c == 1 ? F_ALL : F_ALL & ~F_OF, fmt("%s16 %u", op, c));
            add_case("mov eax, 0x80000001\nmov ebx, 0x7FFFFFFE", fmt("%s eax, ebx, %u", op, c), c == 1 ? F_ALL : F_ALL & ~F_OF,
                     fmt("%s32 %u", op, c));
        }
    // Each conversion runs on six values; EDX holds a fixed value that CWD and CDQ overwrite.
    for (uint32_t a : {0u, 0x7Fu, 0x80u, 0xFFu, 0x7FFFu, 0x8000u})
        for (const char* op : {"movzx eax, bl", "movsx eax, bl", "movzx eax, bx", "movsx eax, bx", "movsx cx, bl", "cbw", "cwde", "cwd", "cdq"})
            add_case(fmt("mov ebx, 0x%X\nmov eax, 0x%X\nmov edx, 0x12345678", a, a), op, F_ALL, fmt("%s of %X", op, a));
    // Stack wrap, segment wrap, 20-bit wrap.
    add_case("mov ax, 0x4000\nmov ss, ax\nmov sp, 0\nmov bx, 0xBEEF", "push bx", F_ALL, "push with SP=0 wraps to FFFE");
    // SP = 0xFFFE, so POP reads there and SP wraps to 0.
    add_case("mov ax, 0x4000\nmov ss, ax\nmov sp, 0xFFFE\nmov word [ss:0xFFFE], 0x1234", "pop cx", F_ALL, "pop at FFFE wraps SP to 0");
    add_case("mov ax, 0x5000\nmov ds, ax\nmov bx, 0xFFFF\nmov ax, 0xA1B2", "mov [bx], ax", F_ALL, "word at offset FFFF");
    add_case("mov ax, 0x5000\nmov ds, ax\nmov bx, 0xFFFF\nmov byte [bx], 0x11\nmov byte [0], 0x22", "mov cx, [bx]", F_ALL,
             "word read at offset FFFF takes the next linear byte");
    // F000:FFFF is linear 0xFFFFF, so the word's second byte lands at linear 0.
    add_case("mov ax, 0xF000\nmov es, ax\nmov di, 0xFFFF\nmov ax, 0xC3D4", "mov [es:di], ax", F_ALL, "word at linear FFFFF wraps to 0");
    add_case("mov ax, 0xFFFF\nmov es, ax\nmov di, 0x0010\nmov eax, 0x11223344", "mov [es:di], eax", F_ALL, "FFFF:0010 is linear 0");
    add_case("mov ax, 0xF000\nmov fs, ax\nmov si, 0xFFFD", "mov edx, [fs:si]", F_ALL, "dword across the 20-bit wrap");
    // Segment FFFF reaches past 1 MiB: every kind of access lands at the
    // bottom of memory (the setups write there through segment 0).
    const char* const low = "xor ax, ax\nmov es, ax\nmov dword [es:0x20], 0x44332211\nmov dword [es:0x24], 0x88776655\n";
    // Each entry runs after low, which stores 0x44332211 and 0x88776655 at 0000:0020 and
    // 0000:0024. FFFF:0030 is linear 0x100020, which wraps to 0x20, so e.g. MOV CL, [0x32] reads
    // linear 0x22, the byte 0x33.
    static const struct {
        const char* setup;
        const char* op;
        const char* desc;
    } k_above_1m[] = {
        {"mov ax, 0xFFFF\nmov ds, ax\nmov bx, 0x35\nmov al, 0x6B", "mov [bx], al", "byte written at FFFF:0035"},
        {"mov ax, 0xFFFF\nmov ds, ax", "mov cl, [0x32]", "byte read at FFFF:0032"},
        {"mov ax, 0xFFFF\nmov ds, ax", "mov cx, [0x31]", "word read at FFFF:0031"},
        {"mov ax, 0xFFFF\nmov ds, ax\nmov ax, 0x1111", "add [0x33], ax", "word added to at FFFF:0033"},
        {"mov ax, 0xFFFF\nmov gs, ax", "mov edx, [gs:0x30]", "dword read at FFFF:0030"},
        {"mov ax, 0xFFFF\nmov ss, ax\nmov sp, 0x40\nmov bx, 0xCAFE", "push bx", "push at FFFF:003E"},
        {"mov ax, 0xFFFF\nmov ss, ax\nmov sp, 0x32", "pop cx", "pop at FFFF:0032"},
        {"mov ax, 0xFFFF\nmov ss, ax\nmov sp, 0x12\nmov ebx, 0xA1B2C3D4", "push ebx", "dword push across the 20-bit wrap"},
        {"mov ax, 0xFFFF\nmov ds, ax\nmov si, 0x0F\ncld", "lodsw", "lodsw across the 20-bit wrap"},
        {"mov ax, 0xFFFF\nmov es, ax\nmov di, 0x50\nmov ax, 0x9ABC\ncld", "stosw", "stosw at FFFF:0050"},
        {"mov ax, 0xFFFF\nmov ds, ax\nmov si, 0x31\nmov ax, 0xF000\nmov es, ax\nmov di, 0xFFFF\ncld", "movsw",
         "movsw from above 1 MiB to across the wrap"},
    };
    for (const auto& c : k_above_1m) add_case(std::string(low) + c.setup, c.op, F_ALL, c.desc);
    // Short routines are copied into their calls: one that returns elsewhere
    // (it replaces its return offset), and one that takes a stacked argument.
    add_case("mov ax, 0x4000\nmov ss, ax\nmov sp, 0x100",
             "call .sub\nmov ax, 0x1111\n.back:\nmov bx, 0x2222\njmp .done\n.sub:\npop si\npush .back\nret\n.done:", F_ALL,
             "routine that returns to another offset than its call's");
    // .sub, .back and .done are NASM local labels scoped by the section's sec_N label. In the
    // routine above .sub pops the return offset and pushes .back, so RET skips MOV AX; here the
    // argument sits at SS:BP+2 above the return offset and RET 2 drops it.
    add_case("mov ax, 0x4000\nmov ss, ax\nmov sp, 0x100",
             "push 0x1234\ncall .sub\njmp .done\n.sub:\nmov bp, sp\nmov ax, [ss:bp+2]\nadd ax, 1\nret 2\n.done:\nsetz cl",
             F_ALL, "routine with RET 2 reading its argument");
    // String instructions: CX = 0, DF = 1, overlapping copies, every size.
    for (const char* op : {"rep movsb", "rep movsw", "rep movsd", "rep stosb", "rep stosw", "rep stosd", "repe cmpsb", "repne scasw",
                           "lodsb", "lodsw", "lodsd", "movsb", "scasb", "cmpsw", "repe scasb", "repne cmpsd"})
        for (int df = 0; df < 2; df++)
            for (uint32_t cx : {0u, 1u, 7u}) {
                // SI = 0x200 and DI = 0x201 overlap by one byte in one segment, so forward and
                // backward copies differ; CMP AX, AX sets ZF before REPE/REPNE.
                std::string setup = fmt("mov ax, 0x3000\nmov ds, ax\nmov ax, 0x3000\nmov es, ax\nmov si, 0x200\nmov di, 0x201\n"
                                        "mov dword [0x200], 0x04030201\nmov dword [0x204], 0x08070605\nmov eax, 0x0605\nmov cx, %u\n%s\ncmp ax, ax",
                                        cx, df ? "std" : "cld");
                add_case(setup, op, F_ALL, fmt("%s df=%d cx=%u", op, df, cx));
            }
    // SI runs FFFE, FFFF, 0000, 0001: the offset wraps within DS.
    add_case("mov ax, 0x3000\nmov ds, ax\nmov es, ax\nmov si, 0xFFFE\nmov di, 0x10\nmov cx, 4\ncld", "rep movsb", F_ALL,
             "rep movsb with SI wrapping at 64 KiB");
    // DI runs FFFC, FFFE, 0000, 0002.
    add_case("mov ax, 0x3000\nmov es, ax\nmov di, 0xFFFC\nmov cx, 4\nmov eax, 0xDEADBEEF\ncld", "rep stosw", F_ALL,
             "rep stosw with DI wrapping at 64 KiB");
    // Loads of segment registers, XLAT, ENTER/LEAVE, PUSHA/POPA, LAHF/SAHF.
    add_case("mov ax, 0x3000\nmov ds, ax\nmov word [0x40], 0x1234\nmov word [0x42], 0x5678", "les di, [0x40]", F_ALL, "les");
    add_case("mov ax, 0x3000\nmov ds, ax\nmov word [0x40], 0x1234\nmov word [0x42], 0x5678", "lfs si, [0x40]", F_ALL, "lfs");
    add_case("mov ax, 0x3000\nmov ds, ax\nmov word [0x40], 0x1234\nmov word [0x42], 0x5678", "lgs dx, [0x40]", F_ALL, "lgs");
    // XLAT reads DS:BX + AL = DS:0x85, which holds 0x9C.
    add_case("mov ax, 0x3000\nmov ds, ax\nmov bx, 0x80\nmov al, 5\nmov byte [0x85], 0x9C", "xlatb", F_ALL, "xlat");
    add_case("mov ax, 0x4000\nmov ss, ax\nmov sp, 0x100\nmov bp, 0x2222", "enter 8, 0\nleave", F_ALL, "enter/leave level 0");
    add_case("mov ax, 0x4000\nmov ss, ax\nmov sp, 0x100\nmov bp, 0x80", "enter 4, 3\nmov ax, bp\nleave", F_ALL, "enter level 3");
    add_case("mov ax, 0x4000\nmov ss, ax\nmov sp, 0x100\nmov eax, 0x11112222\nmov ebx, 0x33334444", "pushad\nxor eax, eax\npopad", F_ALL,
             "pushad/popad");
    add_case("mov ax, 0x4000\nmov ss, ax\nmov sp, 0x100\nmov ax, 0x1111\nmov bx, 0x3333", "pusha\nmov ax, 0\npopa", F_ALL, "pusha/popa");
    // SAHF then LAHF round-trips AH; AND 0xC7 then clears bits 3 to 5, AF among them.
    for (uint32_t ah : {0x00u, 0xD5u, 0x41u, 0x80u})
        add_case(fmt("mov ah, 0x%X", ah), "sahf\nlahf\nand ah, 0xC7", F_ALL, fmt("sahf/lahf %X", ah));
    // AAM and AAD record only SF, ZF and PF; AAD gets AH = 7 above each AL value.
    for (uint32_t al : {0u, 9u, 0x63u, 0xFFu}) {
        add_case(fmt("mov ax, 0x%X", al), "aam", F_ZF | F_SF | F_PF, fmt("aam %X", al));
        add_case(fmt("mov ax, 0x%X", al | 0x0700u), "aad", F_ZF | F_SF | F_PF, fmt("aad %X", al));
    }
    directed_bcd_and_io(add_case);
}

// ---- output ----------------------------------------------------------------------------------------

int main(int argc, char** argv)
{
    // Defaults: random mode, seed 1, 100 sections, a single part.
    std::string mode = "random", asm_path, meta_path;
    unsigned seed = 1, count = 100, part = 0, parts = 1;
    // Options come in name/value pairs; unknown names are skipped with their value and a trailing
    // name without a value is ignored. strtoul with base 0 accepts decimal, 0x hex or leading-0
    // octal.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        const char* v = argv[i + 1];
        if (a == "--mode") mode = v;
        else if (a == "--seed") seed = (unsigned)strtoul(v, nullptr, 0);
        else if (a == "--sections") count = (unsigned)strtoul(v, nullptr, 0);
        else if (a == "--part") part = (unsigned)strtoul(v, nullptr, 0);
        else if (a == "--parts") parts = (unsigned)strtoul(v, nullptr, 0);
        else if (a == "--asm") asm_path = v;
        else if (a == "--meta") meta_path = v;
    }
    // Directed sections draw no random numbers, so the seed only affects random mode and the
    // header line.
    g_gen.rng.seed(seed);
    if (mode == "directed") {
        // Every directed case is built, then part K of P keeps entries K, K+P, K+2P, ...; e.g.
        // --part 1 --parts 4 keeps entries 1, 5, 9 and so on.
        directed_cases();
        for (size_t i = part; i < g_directed_list.size(); i += parts) {
            const std::string& c = g_directed_list[i];
            // The three 0x1F separators split the entry into setup, body, defined mask and
            // description.
            const size_t a = c.find('\x1F'), b = c.find('\x1F', a + 1), d = c.find('\x1F', b + 1);
            // g_gen.s is set after each emplace_back, as the vector may reallocate and move
            // earlier sections.
            g_gen.secs.emplace_back();
            section& s = g_gen.secs.back();
            g_gen.s = &s;
            // Emits each line of text; an empty line becomes a bare indent, and a trailing newline
            // adds no line.
            auto lines = [&](const std::string& text) {
                size_t p = 0;
                while (p < text.size()) {
                    size_t e = text.find('\n', p);
                    if (e == std::string::npos) e = text.size();
                    emit(text.substr(p, e - p));
                    p = e + 1;
                }
            };
            lines(c.substr(0, a));
            lines(c.substr(a + 1, b - a - 1));
            // The defined mask was stored as decimal text by std::to_string.
            s.defined = (unsigned)atoi(c.substr(b + 1, d - b - 1).c_str());
            s.desc = c.substr(d + 1);
        }
    } else {
        // Random sections: a full prologue, then 3..10 items, one in four a structure and the rest
        // a single straight-line instruction.
        for (unsigned i = 0; i < count; i++) {
            g_gen.secs.emplace_back();
            section& s = g_gen.secs.back();
            g_gen.s = &s;
            prologue_full();
            const int n = 3 + (int)rnd(8);
            for (int k = 0; k < n; k++) {
                if (rnd(4) == 0) gen_structure();
                else gen_straight(1, false);
            }
            s.desc = fmt("random seed %u section %u", seed, i);
        }
    }
    // The assembly file is written first; if either file cannot be opened, the program returns 1.
    FILE* f = fopen(asm_path.c_str(), "w");
    if (!f) return 1;
    fprintf(f, "; Generated by jk-testgen (%s, seed %u).\n%%include \"mz.inc\"\nMZ_BEGIN 0xF0\n", mode.c_str(), seed);
    // The word pair (section_table, count) follows MZ_BEGIN at 0xF0 and is padded to 0x100 (0xF4 +
    // 12 bytes). The entry code there compares BX unsigned with the last table offset, (N - 1) *
    // 2, so any larger BX ends at INT 3; e.g. with 3 sections BX = 6 stops.
    fprintf(f, "    dw section_table, %zu\n    times 0x100 - 0xF4 db 0\n", g_gen.secs.size());
    // The RET after the last INT 3 keeps the translator from decoding the
    // section table as code (whose stray immediates would become entries).
    fprintf(f, "entry:\n    cmp bx, %zu\n    ja no_section\n    jmp [cs:bx+section_table]\nno_section:\n    int 3\n    ret\n",
            (g_gen.secs.size() - 1) * 2);
    fprintf(f, "section_table:\n");
    for (size_t i = 0; i < g_gen.secs.size(); i++) fprintf(f, "    dw sec_%zu\n", i);
    for (size_t i = 0; i < g_gen.secs.size(); i++) {
        // Each section is sec_i, its code, the INT 3 that ends it, then its tail, which only calls
        // and jumps reach.
        fprintf(f, "sec_%zu:\n%s    int 3\n%s", i, g_gen.secs[i].code.c_str(), g_gen.secs[i].tail.c_str());
    }
    // far_tail comes after every section, apart from its callers.
    fprintf(f, "%s", g_gen.far_tail.c_str());
    fprintf(f, "MZ_END\n");
    fclose(f);
    FILE* m = fopen(meta_path.c_str(), "w");
    if (!m) return 1;
    fprintf(m, "// Generated by jk-testgen.\nstatic const test_section k_sections[] = {\n");
    for (const section& s : g_gen.secs) {
        std::string d = s.desc;
        // Quotes and backslashes become apostrophes, so the description stays a valid C string
        // literal.
        for (char& ch : d)
            if (ch == '"' || ch == '\\') ch = '\'';
        // Entries are {defined mask, description} in section order, matching sec_i and BX = 2i.
        fprintf(m, "    {%uu, \"%s\"},\n", s.defined, d.c_str());
    }
    fprintf(m, "};\n");
    fclose(m);
    return 0;
}
