// Loading, code discovery and chunk assignment (the flag-liveness pass is liveness.cpp).
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <sstream>

#include "translator/translate.h"

// ---- MZ image ---------------------------------------------------------------------

static uint16_t le16(const uint8_t* b) { return (uint16_t)(b[0] | (b[1] << 8)); }

int mz_load(const char* path, uint16_t load_segment, std::vector<uint8_t>* image, std::string* error)
{
    std::ifstream f(path, std::ios::binary);
    if (!f) {
        *error = std::string("cannot open ") + path;
        return 0;
    }
    std::vector<uint8_t> file((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    if (file.size() < 32 || file[0] != 'M' || file[1] != 'Z') {
        *error = std::string("not an MZ executable: ") + path;
        return 0;
    }
    const size_t relocs = le16(&file[6]);
    const size_t header = (size_t)le16(&file[8]) * 16u;
    const size_t table = le16(&file[0x18]);
    if (header >= file.size()) {
        *error = "MZ header larger than the file";
        return 0;
    }
    image->assign(file.begin() + (long)header, file.end());
    // Relocations as the loader applies them: segment words are increased by
    // the load segment.  Entries cut off by the end of the file are skipped.
    for (size_t i = 0; i < relocs; i++) {
        const size_t at = table + 4 * i;
        if (at + 4 > file.size()) break;
        const uint32_t off = le16(&file[at]);
        const uint32_t seg = le16(&file[at + 2]);
        const uint32_t pos = seg * 16u + off;
        if (pos + 1 < image->size()) {
            const uint16_t v = (uint16_t)(le16(&(*image)[pos]) + load_segment);
            (*image)[pos] = (uint8_t)v;
            (*image)[pos + 1] = (uint8_t)(v >> 8);
        }
    }
    return 1;
}

// ---- hints ---------------------------------------------------------------------------
//   entry 0x1234            an extra entry offset
//   data 0x2000 0x20FF      an inclusive range of offsets that hold data
//   # comment

int hints_load(const char* path, hint_set* out, std::string* error)
{
    std::ifstream f(path);
    if (!f) return 1;  // an absent hints file is an empty one
    std::string line;
    int n = 0;
    while (std::getline(f, line)) {
        n++;
        const size_t hash = line.find('#');
        if (hash != std::string::npos) line.resize(hash);
        std::istringstream ls(line);
        std::string word;
        if (!(ls >> word)) continue;
        unsigned long a = 0, b = 0;
        std::string sa, sb;
        char* end = nullptr;
        if (word == "entry" && (ls >> sa)) {
            a = strtoul(sa.c_str(), &end, 0);
            if (*end == 0 && a <= 0xFFFF) {
                out->entries.push_back((uint16_t)a);
                continue;
            }
        } else if (word == "data" && (ls >> sa >> sb)) {
            a = strtoul(sa.c_str(), &end, 0);
            const bool ok_a = *end == 0;
            b = strtoul(sb.c_str(), &end, 0);
            if (ok_a && *end == 0 && a <= b && b <= 0xFFFF) {
                out->data.push_back({(uint32_t)a, (uint32_t)b});
                continue;
            }
        }
        *error = std::string(path) + ":" + std::to_string(n) + ": expected 'entry OFFSET' or 'data FIRST LAST'";
        return 0;
    }
    return 1;
}

bool is_in_data(const program* p, uint32_t off)
{
    for (const auto& r : p->hints.data)
        if (off >= r.first && off <= r.second) return true;
    return false;
}

// ---- decoding ---------------------------------------------------------------------------

static ZydisDecoder g_decoder;
static ZydisFormatter g_formatter;

static bool is_jcc(ZydisMnemonic m)
{
    switch (m) {
    case ZYDIS_MNEMONIC_JB: case ZYDIS_MNEMONIC_JBE: case ZYDIS_MNEMONIC_JCXZ: case ZYDIS_MNEMONIC_JECXZ:
    case ZYDIS_MNEMONIC_JL: case ZYDIS_MNEMONIC_JLE: case ZYDIS_MNEMONIC_JNB: case ZYDIS_MNEMONIC_JNBE:
    case ZYDIS_MNEMONIC_JNL: case ZYDIS_MNEMONIC_JNLE: case ZYDIS_MNEMONIC_JNO: case ZYDIS_MNEMONIC_JNP:
    case ZYDIS_MNEMONIC_JNS: case ZYDIS_MNEMONIC_JNZ: case ZYDIS_MNEMONIC_JO: case ZYDIS_MNEMONIC_JP:
    case ZYDIS_MNEMONIC_JS: case ZYDIS_MNEMONIC_JZ: case ZYDIS_MNEMONIC_LOOP: case ZYDIS_MNEMONIC_LOOPE:
    case ZYDIS_MNEMONIC_LOOPNE:
        return true;
    default:
        return false;
    }
}

static void decode_at(const program* p, uint16_t off, insn* out, bool text = true)
{
    out->off = off;
    out->decoded = false;
    if (off >= p->image.size()) {
        out->why = "outside the program image";
        out->flow = FLOW_STOP;
        return;
    }
    size_t avail = std::min<size_t>(15, p->image.size() - off);
    avail = std::min<size_t>(avail, 0x10000u - off);
    if (ZYAN_FAILED(ZydisDecoderDecodeFull(&g_decoder, &p->image[off], avail, &out->zi, out->ops))) {
        out->why = "undecodable bytes";
        out->flow = FLOW_STOP;
        out->len = 1;
        return;
    }
    out->decoded = true;
    out->len = out->zi.length;
    if (text) {
        char buf[256];
        ZydisFormatterFormatInstruction(&g_formatter, &out->zi, out->ops, out->zi.operand_count_visible, buf, sizeof buf,
                                        off, ZYAN_NULL);
        out->text = buf;
    }
    const ZydisMnemonic m = out->zi.mnemonic;
    const ZydisDecodedOperand& o0 = out->ops[0];
    const uint16_t next = (uint16_t)(off + out->len);
    auto rel_target = [&]() { return (int)(uint16_t)(next + (int32_t)o0.imm.value.s); };
    if (is_jcc(m)) {
        out->flow = FLOW_JCC;
        out->target = rel_target();
    } else if (m == ZYDIS_MNEMONIC_JMP) {
        if (out->zi.meta.branch_type == ZYDIS_BRANCH_TYPE_FAR) {
            // Code never changes CS: a far jump into the program's own
            // segment is a jump to that offset; one elsewhere stops the run.
            out->far = true;
            if (o0.type == ZYDIS_OPERAND_TYPE_POINTER) {
                if (o0.ptr.segment == p->load_segment) {
                    out->flow = FLOW_JMP;
                    out->target = (int)(uint16_t)o0.ptr.offset;
                } else {
                    out->flow = FLOW_STOP;
                    out->supported = false;
                    char why[64];
                    snprintf(why, sizeof why, "far jump to %04X:%04X, outside the program's segment", o0.ptr.segment,
                             (unsigned)(o0.ptr.offset & 0xFFFF));
                    out->why = why;
                }
            } else {
                out->flow = FLOW_IJMP;  // the segment is checked when it runs
            }
        } else if (o0.type == ZYDIS_OPERAND_TYPE_IMMEDIATE) {
            out->flow = FLOW_JMP;
            out->target = rel_target();
        } else {
            out->flow = FLOW_IJMP;
        }
    } else if (m == ZYDIS_MNEMONIC_CALL) {
        if (out->zi.meta.branch_type == ZYDIS_BRANCH_TYPE_FAR) {
            out->flow = FLOW_SEQ;  // far calls go to the sound-effect driver
        } else if (o0.type == ZYDIS_OPERAND_TYPE_IMMEDIATE) {
            out->flow = FLOW_CALL;
            out->target = rel_target();
        } else {
            out->flow = FLOW_ICALL;
        }
    } else if (m == ZYDIS_MNEMONIC_RET || m == ZYDIS_MNEMONIC_IRET) {
        out->flow = FLOW_RET;
    } else {
        out->flow = FLOW_SEQ;
    }
}

// ---- indirect targets ---------------------------------------------------------------------

static ZydisRegister reg_family(ZydisRegister r)
{
    switch (r) {
    case ZYDIS_REGISTER_AL: case ZYDIS_REGISTER_AH: case ZYDIS_REGISTER_AX: case ZYDIS_REGISTER_EAX: return ZYDIS_REGISTER_EAX;
    case ZYDIS_REGISTER_CL: case ZYDIS_REGISTER_CH: case ZYDIS_REGISTER_CX: case ZYDIS_REGISTER_ECX: return ZYDIS_REGISTER_ECX;
    case ZYDIS_REGISTER_DL: case ZYDIS_REGISTER_DH: case ZYDIS_REGISTER_DX: case ZYDIS_REGISTER_EDX: return ZYDIS_REGISTER_EDX;
    case ZYDIS_REGISTER_BL: case ZYDIS_REGISTER_BH: case ZYDIS_REGISTER_BX: case ZYDIS_REGISTER_EBX: return ZYDIS_REGISTER_EBX;
    case ZYDIS_REGISTER_SP: case ZYDIS_REGISTER_ESP: return ZYDIS_REGISTER_ESP;
    case ZYDIS_REGISTER_BP: case ZYDIS_REGISTER_EBP: return ZYDIS_REGISTER_EBP;
    case ZYDIS_REGISTER_SI: case ZYDIS_REGISTER_ESI: return ZYDIS_REGISTER_ESI;
    case ZYDIS_REGISTER_DI: case ZYDIS_REGISTER_EDI: return ZYDIS_REGISTER_EDI;
    default: return r;
    }
}

// The instruction that ends exactly where `off` starts, if any.
static const insn* previous_insn(const program* p, uint16_t off)
{
    auto it = p->code.lower_bound(off);
    for (int back = 0; back < 4 && it != p->code.begin(); back++) {
        --it;
        if (it->second.decoded && (uint32_t)it->second.off + it->second.len == off) return &it->second;
    }
    return nullptr;
}

static bool plausible_code(program* p, uint16_t t)
{
    if (t >= p->image.size() || is_in_data(p, t)) return false;
    insn probe;
    decode_at(p, t, &probe);
    return probe.decoded;
}

// A table of near code pointers at cs:base.  The count comes from a bounds
// check (cmp idx, N / ja) shortly before the jump when there is one; without
// one the table runs while its words look like code offsets.
static void resolve_table(program* p, insn* in, const ZydisDecodedOperand& mem, uint16_t at)
{
    const uint32_t base = (uint32_t)(uint16_t)mem.mem.disp.value;
    ZydisRegister idx = mem.mem.base != ZYDIS_REGISTER_NONE ? mem.mem.base : mem.mem.index;
    if (idx == ZYDIS_REGISTER_NONE) {
        // One pointer at a fixed place.
        if (base + 1 < p->image.size()) {
            const uint16_t t = le16(&p->image[base]);
            if (plausible_code(p, t)) {
                in->table_targets.push_back(t);
                return;
            }
        }
        in->indirect_unresolved = true;
        return;
    }
    int count = -1;
    bool scaled = false;
    const insn* prev = previous_insn(p, at);
    for (int steps = 0; prev && steps < 8; steps++) {
        const ZydisMnemonic m = prev->zi.mnemonic;
        const ZydisDecodedOperand& a = prev->ops[0];
        const ZydisDecodedOperand& b = prev->ops[1];
        const bool on_idx = a.type == ZYDIS_OPERAND_TYPE_REGISTER && reg_family(a.reg.value) == reg_family(idx);
        if (on_idx && m == ZYDIS_MNEMONIC_SHL && b.type == ZYDIS_OPERAND_TYPE_IMMEDIATE &&
            b.imm.value.u == 1)
            scaled = true;
        if (on_idx && m == ZYDIS_MNEMONIC_ADD && b.type == ZYDIS_OPERAND_TYPE_REGISTER && b.reg.value == a.reg.value)
            scaled = true;
        // MOV BX, AX: the index was worked out (and checked) in AX.
        if (on_idx && m == ZYDIS_MNEMONIC_MOV && b.type == ZYDIS_OPERAND_TYPE_REGISTER && a.size == 16 && b.size == 16)
            idx = b.reg.value;
        if (on_idx && m == ZYDIS_MNEMONIC_CMP && b.type == ZYDIS_OPERAND_TYPE_IMMEDIATE) {
            // Which conditional follows the compare decides inclusive or not.
            const insn* after = nullptr;
            auto it = p->code.find((uint16_t)(prev->off + prev->len));
            if (it != p->code.end()) after = &it->second;
            const uint64_t n = b.imm.value.u & 0xFFFF;
            if (after && (after->zi.mnemonic == ZYDIS_MNEMONIC_JNBE || after->zi.mnemonic == ZYDIS_MNEMONIC_JBE))
                count = (int)n + 1;
            else if (after && (after->zi.mnemonic == ZYDIS_MNEMONIC_JNB || after->zi.mnemonic == ZYDIS_MNEMONIC_JB))
                count = (int)n;
            if (count >= 0 && !scaled) count = (count + 1) / 2;  // a byte offset into the table
            break;
        }
        prev = previous_insn(p, prev->off);
    }
    const bool bounded = count >= 0;
    if (!bounded) count = 256;
    for (int i = 0; i < count && i < 32768; i++) {
        const uint32_t at_word = base + 2u * (uint32_t)i;
        if (at_word + 1 >= p->image.size()) break;
        if (!bounded && p->code.count((uint16_t)at_word)) break;  // ran into code
        const uint16_t t = le16(&p->image[at_word]);
        if (!plausible_code(p, t)) {
            if (bounded) continue;
            break;
        }
        in->table_targets.push_back(t);
        in->table_base = (uint16_t)base;
        in->table_bytes = 2u * (uint32_t)(i + 1);
    }
    if (in->table_targets.empty() || !bounded) in->indirect_unresolved = true;
}

static void resolve_indirect(program* p, insn* in)
{
    const ZydisDecodedOperand& o0 = in->ops[0];
    if (in->far) {
        // JMP FAR [cs:fixed]: one offset:segment pair in the image.
        const uint32_t at = (uint32_t)(uint16_t)o0.mem.disp.value;
        const uint32_t seg_at = at + (in->zi.operand_width == 32 ? 4u : 2u);
        if (o0.mem.segment == ZYDIS_REGISTER_CS && o0.mem.base == ZYDIS_REGISTER_NONE &&
            o0.mem.index == ZYDIS_REGISTER_NONE && seg_at + 1 < p->image.size() &&
            le16(&p->image[seg_at]) == p->load_segment && plausible_code(p, le16(&p->image[at]))) {
            in->table_targets.push_back(le16(&p->image[at]));
            return;
        }
        in->indirect_unresolved = true;
        return;
    }
    // In a program whose DS is its CS, a table read through DS is in code too.
    auto in_code = [&](const ZydisDecodedOperand& o) {
        return o.mem.segment == ZYDIS_REGISTER_CS || (p->ds_is_cs && o.mem.segment == ZYDIS_REGISTER_DS);
    };
    if (o0.type == ZYDIS_OPERAND_TYPE_MEMORY) {
        if (in_code(o0)) {
            resolve_table(p, in, o0, in->off);
            return;
        }
    } else if (o0.type == ZYDIS_OPERAND_TYPE_REGISTER) {
        // mov reg, [cs:table+idx] ; jmp reg
        const insn* prev = previous_insn(p, in->off);
        if (prev && prev->zi.mnemonic == ZYDIS_MNEMONIC_MOV && prev->ops[0].type == ZYDIS_OPERAND_TYPE_REGISTER &&
            prev->ops[0].reg.value == o0.reg.value && prev->ops[1].type == ZYDIS_OPERAND_TYPE_MEMORY &&
            in_code(prev->ops[1])) {
            resolve_table(p, in, prev->ops[1], prev->off);
            return;
        }
    }
    in->indirect_unresolved = true;
}

// ---- the flow walk ---------------------------------------------------------------------------
// Decodes from every offset on the work list and follows fall-through,
// direct branches and calls, and the targets of resolved jump tables.

// Each decoded instruction keeps its origin: 0 for code that the program's
// entries reach (certain code), else 1 + the code pointer target the scan
// guessed it from; what a walk reaches inherits the origin of where it came
// from.
struct flow_walk {
    program* p = nullptr;
    std::deque<std::pair<uint16_t, uint32_t>> work;  // offset, origin
    std::set<uint16_t> return_points;
    std::set<uint16_t> indirect_targets;
    std::vector<uint32_t> imm_pointers;
    uint32_t origin = 0;               // of what is being walked
    std::vector<uint32_t> owner = std::vector<uint32_t>(0x10000, 0);  // origin of each decoded offset
};

static void walk_visit(flow_walk* w, uint32_t t)
{
    if (t <= 0xFFFF && !w->p->code.count((uint16_t)t)) w->work.push_back({(uint16_t)t, w->origin});
}

// MOV AH, 4Ch or MOV AX, 4Cxxh: the INT 21h after it ends the program.
static bool sets_exit_function(const insn& prev)
{
    return prev.decoded && prev.zi.mnemonic == ZYDIS_MNEMONIC_MOV && prev.ops[1].type == ZYDIS_OPERAND_TYPE_IMMEDIATE &&
           prev.ops[0].type == ZYDIS_OPERAND_TYPE_REGISTER &&
           ((prev.ops[0].reg.value == ZYDIS_REGISTER_AH && prev.ops[1].imm.value.u == 0x4C) ||
            (prev.ops[0].reg.value == ZYDIS_REGISTER_AX && (prev.ops[1].imm.value.u >> 8) == 0x4C));
}

static bool is_int21(const insn& in)
{
    return in.decoded && in.zi.mnemonic == ZYDIS_MNEMONIC_INT && in.ops[0].imm.value.u == 0x21;
}

static void walk_take_targets(flow_walk* w, const insn& in)
{
    for (uint16_t t : in.table_targets) {
        walk_visit(w, t);
        w->indirect_targets.insert(t);
    }
}

static void walk_run(flow_walk* w)
{
    program* p = w->p;
    while (!w->work.empty()) {
        const uint16_t off = w->work.front().first;
        w->origin = w->work.front().second;
        w->work.pop_front();
        if (p->code.count(off)) continue;
        if (is_in_data(p, off)) continue;  // becomes a fault at run time
        insn in;
        decode_at(p, off, &in);
        insn& ref = p->code[off] = in;
        w->owner[off] = w->origin;
        const uint16_t next = (uint16_t)(off + ref.len);
        if (is_int21(ref)) {
            const insn* prev = previous_insn(p, off);
            if (prev && sets_exit_function(*prev)) ref.no_return = true;
        }
        switch (ref.flow) {
        case FLOW_SEQ:
            if (ref.no_return) break;
            walk_visit(w, next);
            if (ref.decoded) {
                const ZydisMnemonic m = ref.zi.mnemonic;
                const ZydisDecodedOperand& src = ref.ops[ref.zi.mnemonic == ZYDIS_MNEMONIC_PUSH ? 0 : 1];
                if ((m == ZYDIS_MNEMONIC_MOV || m == ZYDIS_MNEMONIC_PUSH) && src.type == ZYDIS_OPERAND_TYPE_IMMEDIATE &&
                    src.size == 16)
                    w->imm_pointers.push_back((uint16_t)src.imm.value.u);
            }
            break;
        case FLOW_JCC:
            walk_visit(w, (uint32_t)ref.target);
            walk_visit(w, next);
            break;
        case FLOW_JMP:
            walk_visit(w, (uint32_t)ref.target);
            break;
        case FLOW_CALL:
            walk_visit(w, (uint32_t)ref.target);
            walk_visit(w, next);
            w->return_points.insert(next);
            break;
        case FLOW_ICALL:
        case FLOW_IJMP:
            if (ref.flow == FLOW_ICALL) {
                walk_visit(w, next);
                w->return_points.insert(next);
            }
            resolve_indirect(p, &ref);
            walk_take_targets(w, ref);
            break;
        case FLOW_RET:
        case FLOW_STOP:
            break;
        }
    }
}

// Jump tables whose bounds checks were decoded after the jump itself.
static void walk_retry_tables(flow_walk* w)
{
    for (auto& [off, in] : w->p->code) {
        if ((in.flow == FLOW_IJMP || in.flow == FLOW_ICALL) && in.indirect_unresolved) {
            in.table_targets.clear();
            in.indirect_unresolved = false;
            resolve_indirect(w->p, &in);
            w->origin = w->owner[off];
            walk_take_targets(w, in);
        }
    }
}

// ---- code pointers anywhere in the image ------------------------------------------------------
// Every 16-bit word of the image, at every byte offset, whose value is an
// offset inside the image is a candidate code pointer; with the program's own
// segment in the word after it, it is a far pointer and counts the same way.
// Words that belong to the encoding of a known instruction are not
// candidates, except the 16-bit immediate of a MOV or PUSH (the operands of
// arithmetic are numbers, sizes and data addresses).  A candidate is taken, and
// its target becomes an entry, when decoding there is plausible code:
//
//  - Target at the start of a known instruction: taken when it already is an
//    entry or is the target of a direct call (a routine).  Labels that only
//    jumps reach are not taken from data (data words hit them by chance far
//    more often than tables point at them); a MOV or PUSH immediate is taken
//    at any known instruction.
//  - Target inside a jump table that a known jump reads: never.
//  - Target in bytes not decoded yet: it does not start with text
//    (looks_like_text) nor on a zero byte (padding, a string's end); all
//    that is reachable from it (fall-through, direct branches and calls; at
//    most k_probe_limit instructions) decodes cleanly, every path ends in
//    RET/RETF/IRET, a JMP, an INT 21h exit, an indirect jump, or joins known
//    code at the start of an instruction, never
//    entering a known instruction or jump table in its middle; no instruction
//    is one a program never runs (probe_reject).
//  - Target inside a known instruction (an overlapping decoding): the same,
//    and besides it must stay out of step with the known decoding (no path
//    joins known code, each ends in its own RET/RETF/IRET/JMP).
//  - Weak cases need a table: an overlapping decoding, or one of a single
//    instruction (a lone RET byte), is taken only from a word next to another
//    plausible pointer with another value.
//
// Order matters, since code taken first decides how the bytes around it
// decode.  In each round the targets of new code are tried by tiers: those
// in a table (a neighbour word, two bytes away, or four for far pointers, is
// a plausible pointer with another value), behind a far pointer or opening
// as compilers open routines (PUSH BP; MOV BP, SP), then MOV or PUSH
// immediates, then lone words; within a tier by evidence.  A target that
// lies inside an instruction of another plausible decoding waits for the
// others.  Once a tier took new code, the scan starts again (the words
// inside that code stop being candidates: a routine only a table reaches is
// full of words that look like pointers until it is decoded).  In a program
// whose start-up shows where its data segment begins (find_layout), no code
// is guessed past it, and the code segment's stretches after known code
// that open as routines are taken last.  The round that takes no new code
// gives the final verdicts: known routines that words point at become
// entries; a target taken earlier that no word points at any more (its
// words all turned out to be inside code) is no entry when that code is
// certain or was guessed from strong evidence, and stays one otherwise; a
// target taken earlier that the routine around it, found later, runs into
// is a label, no entry.
//
// Every decoding keeps its origin (flow_walk::owner).  A guess loses, and
// the scan starts again from the certain code without it, when a routine's
// opening found later runs into its code (and it opens no routine itself),
// or when its code covers the words of a table of pointers taken before it
// (and it came from weaker evidence).
//
// A wrong guess costs code size only: the decoded bytes become one more
// entry that nothing runs.

static const int k_probe_limit = 16384;
static const int k_scan_rounds = 64;  // the last one only judges
static const int k_scan_restarts = 8;  // scans started again after a guess lost (each costs a scan)

// What the game's code never contains, though random bytes often decode so.
static const char* probe_reject(const program* p, const insn& in)
{
    if (!in.decoded) return "undecodable bytes";
    if (!in.supported || !supported_mnemonic(in)) return "an instruction the translator does not handle";
    const uint8_t* b = &p->image[in.off];
    if (in.len >= 2 && b[0] == 0 && b[1] == 0) return "zero bytes";
    const ZydisMnemonic m = in.zi.mnemonic;
    // WAIT comes before a coprocessor instruction (compilers for the 8086 put
    // one before each) or after one that stores; far from any it is a byte
    // of data.
    if (m == ZYDIS_MNEMONIC_FWAIT) {
        if (in.off + 1u < p->image.size() && (p->image[in.off + 1u] & 0xF8) == 0xD8) return nullptr;
        for (uint32_t back = 2; back <= 4 && back <= in.off; back++)
            if ((p->image[in.off - back] & 0xF8) == 0xD8) return nullptr;
    }
    switch (m) {
    case ZYDIS_MNEMONIC_HLT: case ZYDIS_MNEMONIC_INT3: case ZYDIS_MNEMONIC_INTO: case ZYDIS_MNEMONIC_INT1:
    case ZYDIS_MNEMONIC_BOUND: case ZYDIS_MNEMONIC_ARPL: case ZYDIS_MNEMONIC_SALC: case ZYDIS_MNEMONIC_FWAIT:
    case ZYDIS_MNEMONIC_PAUSE:
        return "an instruction a program never runs";
    case ZYDIS_MNEMONIC_INT:
        switch (in.ops[0].imm.value.u & 0xFF) {
        case 0x10: case 0x16: case 0x1A: case 0x20: case 0x21: case 0x33: case 0x67: case 0x88: break;
        default: return "an interrupt no DOS program calls";
        }
        break;
    default:
        break;
    }
    // A coprocessor instruction in code a probe reaches: one that compilers
    // for the 8086 write after a WAIT, or one of the control instructions a
    // start-up's probe uses without it.  Other escape bytes are data.
    if (is_x87(in)) {
        switch (m) {
        case ZYDIS_MNEMONIC_FNINIT: case ZYDIS_MNEMONIC_FNCLEX: case ZYDIS_MNEMONIC_FNSTCW: case ZYDIS_MNEMONIC_FNSTSW:
        case ZYDIS_MNEMONIC_FNSTENV: case ZYDIS_MNEMONIC_FNSAVE: case ZYDIS_MNEMONIC_FLDCW: case ZYDIS_MNEMONIC_FLDENV:
        case ZYDIS_MNEMONIC_FRSTOR: case ZYDIS_MNEMONIC_FNOP:
            break;
        default:
            if (in.off == 0 || p->image[in.off - 1] != 0x9B) return "a coprocessor instruction without WAIT";
        }
    }
    if (in.zi.attributes & ZYDIS_ATTRIB_HAS_LOCK) return "a LOCK prefix";
    if (in.zi.attributes & ZYDIS_ATTRIB_HAS_ADDRESSSIZE) return "32-bit addressing";
    for (int i = 0; i < in.zi.raw.prefix_count; i++)
        if (in.zi.raw.prefixes[i].type == ZYDIS_PREFIX_TYPE_IGNORED) return "a prefix without effect";
    if (in.zi.attributes & ZYDIS_ATTRIB_HAS_SEGMENT) {
        bool mem = is_string_op(m);
        for (int i = 0; i < in.zi.operand_count_visible; i++) mem = mem || in.ops[i].type == ZYDIS_OPERAND_TYPE_MEMORY;
        if (!mem) return "a prefix without effect";
    }
    if (in.far) {
        if (in.flow == FLOW_STOP || in.flow == FLOW_IJMP) return "a far jump";
    }
    if (m == ZYDIS_MNEMONIC_CALL && in.zi.meta.branch_type == ZYDIS_BRANCH_TYPE_FAR && p->profile != PROFILE_ZX)
        return "a far call";
    // A near indirect jump through a register or memory ends a block, as an
    // unresolved one does in the flow walk (a library's longjmp returns with
    // JMP CX).
    return nullptr;
}

// One decoded instruction as the probe sees it (kept per offset).
struct probe_insn {
    int8_t state = 0;  // 0 not decoded yet, 1 acceptable, -1 rejected
    uint8_t len = 0;
    uint8_t flow = FLOW_STOP;
    bool exit_setup = false;  // MOV AH, 4Ch and the like
    bool int21 = false;
    int32_t target = -1;
    const char* why = nullptr;
};

enum : uint8_t { BYTE_FREE = 0, BYTE_START = 1, BYTE_INSIDE = 2, BYTE_TABLE = 3 };
enum : uint8_t { IMM_NONE = 0, IMM_MOV = 1 };

struct pointer_scan {
    flow_walk* w = nullptr;
    size_t n = 0;                    // bytes of the image that code offsets reach
    std::vector<uint8_t> bytes;      // BYTE_* of each offset, from the known code
    std::vector<uint8_t> imm16;      // IMM_MOV where a known MOV's or PUSH's 16-bit immediate starts
    std::set<uint16_t> call_targets;
    size_t built_for = (size_t)-1;   // size of the code map `bytes` was built from
    std::vector<probe_insn> probes;
    std::vector<uint32_t> seen, inside;  // per offset: the probe that decoded it / that it lies inside
    uint32_t stamp = 0;
    std::set<uint16_t> taken;        // targets taken so far
    uint16_t why_at = 0;             // the instruction a probe failed at
    int32_t clash_at = -1;           // the byte of known code or table a failed probe ran into
    const std::set<uint16_t>* lost = nullptr;  // guesses that lost to stronger evidence: not taken again
};

static void scan_refresh(pointer_scan* s)
{
    const program* p = s->w->p;
    if (s->built_for == p->code.size()) return;
    s->built_for = p->code.size();
    s->bytes.assign(s->n, BYTE_FREE);
    s->imm16.assign(s->n, IMM_NONE);
    s->call_targets.clear();
    for (const auto& [off, in] : p->code) {
        if (!in.decoded) continue;
        for (uint32_t k = 1; k < in.len && off + k < s->n; k++)
            if (s->bytes[off + k] == BYTE_FREE) s->bytes[off + k] = BYTE_INSIDE;
        if (off < s->n) s->bytes[off] = BYTE_START;
        for (uint32_t k = 0; k < in.table_bytes && in.table_base + k < s->n; k++)
            if (s->bytes[in.table_base + k] == BYTE_FREE) s->bytes[in.table_base + k] = BYTE_TABLE;
        if (in.flow == FLOW_CALL) s->call_targets.insert((uint16_t)in.target);
        const bool mov = in.zi.mnemonic == ZYDIS_MNEMONIC_MOV || in.zi.mnemonic == ZYDIS_MNEMONIC_PUSH;
        for (const auto& imm : in.zi.raw.imm)
            if (mov && imm.size == 16 && !imm.is_relative && off + imm.offset < s->n) s->imm16[off + imm.offset] = IMM_MOV;
    }
}

static const probe_insn& probe_decode(pointer_scan* s, uint16_t off)
{
    probe_insn& d = s->probes[off];
    if (d.state) return d;
    insn in;
    decode_at(s->w->p, off, &in, false);
    d.len = in.len ? in.len : 1;
    d.flow = (uint8_t)in.flow;
    d.target = in.target;
    d.why = probe_reject(s->w->p, in);
    d.state = d.why ? -1 : 1;
    d.exit_setup = sets_exit_function(in);
    d.int21 = is_int21(in);
    return d;
}

static bool printable(uint8_t c) { return c >= 0x20 && c < 0x7F; }

// Text at `t` (a string, or a string after the NUL of the one before):
// printable bytes ended by NUL or "$", or within the first 16 bytes six
// printable bytes in a row with a space, digit, sign or lower-case letter
// among them, or twelve of any kind.  (Runs of PUSH, POP, INC and DEC are
// printable capitals too, so those alone need the longer run.)
static bool looks_like_text(const program* p, uint32_t t, size_t n)
{
    if (t < n && p->image[t] == 0) t++;
    size_t k = 0;
    while (t + k < n && printable(p->image[t + k])) k++;
    if (k >= 1 && t + k < n && (p->image[t + k] == 0 || p->image[t + k] == '$')) return true;
    size_t run = 0;
    bool wordish = false;
    for (uint32_t o = t; o < t + 16 && o < n; o++) {
        const uint8_t c = p->image[o];
        if (!printable(c)) {
            run = 0;
            wordish = false;
            continue;
        }
        run++;
        wordish = wordish || c < 0x40 || c >= 0x60;
        if ((run >= 6 && wordish) || run >= 12) return true;
    }
    return false;
}

// Whether decoding from `t` is plausible code (null) or why not; `count`
// receives the number of instructions it decoded and of joins with known code.
static const char* probe_code(pointer_scan* s, uint16_t t, bool overlapping, int* count_out,
                              std::vector<std::pair<uint16_t, uint8_t>>* decoded = nullptr)
{
    const program* p = s->w->p;
    s->why_at = t;
    s->clash_at = -1;
    if (looks_like_text(p, t, s->n)) return "text";
    if (p->image[t] == 0) return "starts on a zero byte (padding or the end of a string)";
    s->stamp++;
    struct item {
        uint16_t off;
        bool after_exit_setup;
    };
    std::vector<item> stack{{t, false}};
    int& count = *count_out;
    count = 0;
    while (!stack.empty()) {
        const item it = stack.back();
        stack.pop_back();
        const uint16_t o = it.off;
        if (o >= s->n) { s->why_at = o; return "runs off the image"; }
        if (is_in_data(p, o)) { s->why_at = o; return "runs into data"; }
        if (p->data_from && o >= p->data_from) { s->why_at = o; return "runs into the data segment"; }
        if (s->seen[o] == s->stamp) continue;
        if (s->inside[o] == s->stamp) { s->why_at = o; return "jumps into its own instructions"; }
        if (s->bytes[o] == BYTE_START) {
            if (overlapping) { s->why_at = o; return "falls back into step with known code"; }
            count++;  // joins known code: the run goes on there
            continue;
        }
        if (s->bytes[o] == BYTE_TABLE) { s->why_at = o; s->clash_at = o; return "runs into a jump table"; }
        if (s->bytes[o] == BYTE_INSIDE && !overlapping) {
            s->why_at = o;
            s->clash_at = o;
            return "runs into the middle of a known instruction";
        }
        const probe_insn& d = probe_decode(s, o);
        s->why_at = o;
        if (d.state < 0) return d.why;
        if (++count > k_probe_limit) return "too long";
        s->seen[o] = s->stamp;
        if (decoded) decoded->push_back({o, d.len});
        for (uint32_t k = 1; k < d.len; k++) {
            const uint32_t b = (uint32_t)o + k;
            if (b >= s->n) { s->why_at = o; return "runs off the image"; }
            if (s->seen[b] == s->stamp) return "jumps into its own instructions";
            if (s->bytes[b] == BYTE_TABLE) { s->clash_at = (int32_t)b; return "runs into a jump table"; }
            if (!overlapping && s->bytes[b] != BYTE_FREE) {
                s->clash_at = (int32_t)b;
                return "runs into the middle of a known instruction";
            }
            s->inside[b] = s->stamp;
        }
        const uint32_t next = (uint32_t)o + d.len;
        auto go = [&](uint32_t to, bool exit_setup) {
            if (to > 0xFFFF) return false;
            stack.push_back({(uint16_t)to, exit_setup});
            return true;
        };
        switch ((insn_flow)d.flow) {
        case FLOW_SEQ:
            if (d.int21 && it.after_exit_setup) break;  // the program ends here
            if (!go(next, d.exit_setup)) { s->why_at = o; return "runs off the image"; }
            break;
        case FLOW_JCC:
            if (!go((uint32_t)d.target, false) || !go(next, false)) { s->why_at = o; return "runs off the image"; }
            break;
        case FLOW_JMP:
            if (!go((uint32_t)d.target, false)) { s->why_at = o; return "runs off the image"; }
            break;
        case FLOW_CALL:
            if (!go((uint32_t)d.target, false) || !go(next, false)) { s->why_at = o; return "runs off the image"; }
            break;
        case FLOW_ICALL:
            if (!go(next, false)) { s->why_at = o; return "runs off the image"; }
            break;
        case FLOW_IJMP:
        case FLOW_RET:
            break;
        case FLOW_STOP:
            return "an instruction the translator does not handle";
        }
    }
    return nullptr;
}

struct pointer_word {
    uint16_t at;
    bool far;
    bool imm;   // a MOV or PUSH immediate
};

// Whether `t` is taken as an entry (null) or why not.  `witnessed`: a word
// pointing there sits in a table (a neighbour is a plausible pointer too).
static bool after_block_end(const program* p, uint32_t t);

static const char* judge_target(pointer_scan* s, uint16_t t, const std::vector<pointer_word>& words, bool witnessed)
{
    const program* p = s->w->p;
    if (is_in_data(p, t)) return "points into data";
    if (p->data_from && t >= p->data_from) return "points into the data segment";
    if (s->bytes[t] == BYTE_START) {
        if (s->taken.count(t) || p->roots.count(t) || s->w->return_points.count(t) || s->w->indirect_targets.count(t) ||
            s->call_targets.count(t))
            return nullptr;
        for (const pointer_word& w : words)
            if (w.imm) return nullptr;
        return "a label inside known code that only jumps reach";
    }
    if (s->bytes[t] == BYTE_TABLE) return "points into a jump table";
    if (s->lost && s->lost->count(t)) {
        s->why_at = t;
        return "its decoding ran over a stronger candidate";
    }
    const bool overlapping = s->bytes[t] == BYTE_INSIDE;
    // A routine that only returns (a library's default handler), right
    // after the end of known code: whatever follows it.
    if (!overlapping && p->image[t] == 0xC3 && after_block_end(p, t)) return nullptr;
    int count = 0;
    const char* why = probe_code(s, t, overlapping, &count);
    if (why) return why;
    if (!witnessed && overlapping) return "an overlapping decoding outside a table";
    if (!witnessed && count < 2 && !after_block_end(p, t)) return "a single instruction outside a table";
    return nullptr;
}

// --explain: how the scan judged one target, each time it did.
static void explain(const program* p, int round, uint16_t t, const std::vector<pointer_word>& list, const char* why,
                    int why_at)
{
    if (p->explain_target != (int)t) return;
    printf("pointer scan round %d: %04X, %zu word%s (first at %04X): %s", round, t, list.size(), list.size() == 1 ? "" : "s",
           list[0].at, why ? why : "taken");
    if (why && why_at >= 0) printf(" (at %04X)", why_at);
    printf("\n");
}

// A routine's opening as compilers write it: PUSH BP; MOV BP, SP (either encoding).
static bool prologue_at(const program* p, uint32_t t)
{
    if (t + 3 > p->image.size()) return false;
    const uint8_t* b = &p->image[t];
    return b[0] == 0x55 && ((b[1] == 0x89 && b[2] == 0xE5) || (b[1] == 0x8B && b[2] == 0xEC));
}

// Whether known code ends a block right before `t` (a RET, a jump, the
// program's exit), with at most 15 zero bytes of padding between: where a
// compiler or linker starts the next routine.
static bool after_block_end(const program* p, uint32_t t)
{
    uint32_t e = t;
    for (int pad = 0; pad < 16; pad++) {
        const insn* prev = previous_insn(p, (uint16_t)e);
        if (prev) {
            return prev->flow == FLOW_RET || prev->flow == FLOW_JMP || prev->flow == FLOW_IJMP ||
                   (prev->flow == FLOW_SEQ && prev->no_return);
        }
        if (e == 0 || p->image[e - 1] != 0) return false;
        e--;
    }
    return false;
}

// The known instruction (or jump table) holding byte `x`, and the origin of
// the decoding that made it.
static uint32_t owner_of_byte(const flow_walk* w, uint32_t x)
{
    const program* p = w->p;
    auto it = p->code.upper_bound((uint16_t)x);
    for (int back = 0; back < 16 && it != p->code.begin(); back++) {
        --it;
        if (it->second.decoded && (uint32_t)it->first + it->second.len > x) return w->owner[it->first];
    }
    for (const auto& [off, in] : p->code)
        if (in.table_bytes && x >= in.table_base && x < (uint32_t)in.table_base + in.table_bytes) return w->owner[off];
    return 0;
}

// Returns the target of a guess that lost to stronger evidence (the caller
// bans it and starts the scan again from the certain code), or -1.
static int scan_code_pointers(flow_walk* w, const std::set<uint16_t>* lost, bool may_ban)
{
    program* p = w->p;
    pointer_scan s;
    s.w = w;
    s.lost = lost;
    s.n = std::min<size_t>(p->image.size(), 0x10000);
    if (s.n < 2) return -1;
    s.probes.assign(s.n, probe_insn{});
    s.seen.assign(s.n, 0);
    s.inside.assign(s.n, 0);
    std::set<uint16_t> decoded_here;  // targets whose code the scan decoded
    // Strength of each target taken (0: a table, a far pointer or a routine's
    // prologue; 1: an immediate; 2: a lone word), whether a neighbour word
    // backed it, and where its words were.
    std::map<uint16_t, int> strength;
    std::map<uint16_t, std::vector<uint16_t>> taken_words;
    std::set<uint16_t> gap_taken;
    std::set<uint16_t> tabled;  // targets taken from a table of pointers (or a far pointer)  // routines after the end of known code, in the code segment
    for (int round = 0; round < k_scan_rounds; round++) {
        scan_refresh(&s);
        std::map<uint16_t, std::vector<pointer_word>> by_target;
        size_t words = 0;
        for (size_t i = 0; i + 1 < s.n; i++) {
            const uint16_t v = le16(&p->image[i]);
            if (v >= s.n) continue;
            const uint8_t imm = s.imm16[i];
            auto code_byte = [&](size_t at) { return s.bytes[at] == BYTE_START || s.bytes[at] == BYTE_INSIDE; };
            if (!imm && (code_byte(i) || code_byte(i + 1))) continue;
            const bool far = !imm && i + 3 < s.n && le16(&p->image[i + 2]) == p->load_segment;
            by_target[v].push_back({(uint16_t)i, far, imm == IMM_MOV});
            words++;
        }
        // First verdicts against the code known now, for the evidence.
        std::vector<uint8_t> good_word(s.n, 0);
        std::vector<std::pair<uint16_t, const std::vector<pointer_word>*>> order;
        for (const auto& [t, list] : by_target) {
            const char* why = judge_target(&s, t, list, true);
            if (p->explain_target == (int)t) printf("(first look) ");
            explain(p, round, t, list, why, s.bytes[t] == BYTE_FREE || s.bytes[t] == BYTE_INSIDE ? s.why_at : -1);
            if (!why)
                for (const pointer_word& pw : list) good_word[pw.at] = 1;
            order.push_back({t, &list});
        }
        // Evidence: 2 per word, 2 more for a far pointer or an immediate, 1
        // per plausible neighbour with another value (the next or previous
        // entry of a table).  A neighbour holding the same value does not
        // count: repeated values are data (a buffer address kept in several
        // fields, say).
        auto neighbours = [&](const pointer_word& pw) {
            const int step = pw.far ? 4 : 2;
            const uint16_t v = le16(&p->image[pw.at]);
            auto other = [&](size_t at) { return good_word[at] && le16(&p->image[at]) != v; };
            return (pw.at >= step && other(pw.at - step) ? 1 : 0) + ((size_t)pw.at + step < s.n && other(pw.at + step) ? 1 : 0);
        };
        auto score = [&](const std::vector<pointer_word>& list) {
            int sc = 0;
            for (const pointer_word& pw : list) sc += 2 + (pw.far || pw.imm ? 2 : 0) + neighbours(pw);
            return sc;
        };
        auto witnessed = [&](const std::vector<pointer_word>& list) {
            for (const pointer_word& pw : list)
                if (neighbours(pw)) return true;
            return false;
        };
        auto base_tier = [&](uint16_t t, const std::vector<pointer_word>& list) {
            bool imm = false;
            for (const pointer_word& pw : list) {
                if (pw.far || neighbours(pw)) return 0;
                imm = imm || pw.imm;
            }
            if (prologue_at(p, t)) return 0;
            return imm ? 1 : 2;
        };
        std::vector<int> scores;
        for (auto& [t, list] : order) scores.push_back(score(*list));
        std::vector<size_t> idx(order.size());
        for (size_t i = 0; i < idx.size(); i++) idx[i] = i;
        std::stable_sort(idx.begin(), idx.end(), [&](size_t a, size_t b) { return scores[a] > scores[b]; });

        // New code first, by tiers (see above); a target inside an
        // instruction of another plausible decoding goes three tiers later.
        std::vector<uint8_t> shadowed(s.n, 0);
        for (const auto& [t, list] : by_target) {
            if (s.bytes[t] != BYTE_FREE || !good_word[list[0].at]) continue;
            std::vector<std::pair<uint16_t, uint8_t>> decoded;
            int count = 0;
            if (probe_code(&s, t, false, &count, &decoded)) continue;
            for (auto [o, len] : decoded)
                for (uint32_t k = 1; k < len && o + k < s.n; k++) shadowed[o + k] = 1;
        }
        auto tier = [&](uint16_t t, const std::vector<pointer_word>& list) {
            return (shadowed[t] ? 3 : 0) + base_tier(t, list);
        };
        bool grew = false;
        const bool last_round = round == k_scan_rounds - 1;
        for (int level = 0; level < 6 && !grew && !last_round; level++) {
            for (size_t k : idx) {
                const uint16_t t = order[k].first;
                const std::vector<pointer_word>& list = *order[k].second;
                scan_refresh(&s);
                if (s.bytes[t] == BYTE_START || tier(t, list) != level) continue;
                const char* why = judge_target(&s, t, list, witnessed(list));
                explain(p, round, t, list, why, s.bytes[t] == BYTE_FREE || s.bytes[t] == BYTE_INSIDE ? s.why_at : -1);
                if (why) {
                    // A routine's opening that runs into code guessed from
                    // a target that is no routine's opening: that guess
                    // loses (words that look like a table turn up inside
                    // code not decoded yet; a routine's opening rarely
                    // turns up by chance).
                    if (p->explain_target == (int)t && s.clash_at >= 0) {
                        const uint32_t g = owner_of_byte(w, (uint32_t)s.clash_at);
                        if (g) printf("  (that code was guessed from %04X)\n", g - 1);
                        else printf("  (that code is certain)\n");
                    }
                    if (may_ban && s.clash_at >= 0 && s.bytes[t] == BYTE_FREE && prologue_at(p, t)) {
                        const uint32_t g = owner_of_byte(w, (uint32_t)s.clash_at);
                        if (g && strength.count((uint16_t)(g - 1)) && !prologue_at(p, g - 1)) {
                            if (p->explain_target == (int)t || p->explain_target == (int)(g - 1))
                                printf("pointer scan round %d: %04X runs into the code guessed from %04X, which loses\n", round,
                                       t, g - 1);
                            return (int)(g - 1);
                        }
                    }
                    continue;
                }
                s.taken.insert(t);
                decoded_here.insert(t);
                if (!strength.count(t)) strength[t] = base_tier(t, list);
                for (const pointer_word& pw : list)
                    if (pw.far || neighbours(pw)) tabled.insert(t);
                auto& tw = taken_words[t];
                for (const pointer_word& pw : list) tw.push_back(pw.at);
                w->origin = (uint32_t)t + 1;
                walk_visit(w, t);
                walk_run(w);
                grew = true;
            }
        }
        // In a program whose data segment is known to start after the last
        // routine, the bytes before it are code: an undecoded stretch right
        // after the end of a block that opens as a routine (a prologue, or
        // after zero padding, or a lone RET) and decodes plausibly is a
        // routine no word points at (a library's, linked and never called).
        // Other stretches are dead code inside routines (a jump after a
        // jump) and stay undecoded.
        if (!grew && !last_round && p->data_from) {
            std::vector<uint16_t> gaps;
            for (const auto& [off, in] : p->code) {
                uint32_t e = (uint32_t)off + in.len;
                if (!in.decoded || e >= p->data_from || s.bytes[e] != BYTE_FREE) continue;
                const uint32_t end = e;
                while (e < p->data_from && p->image[e] == 0 && e < end + 15) e++;
                if (e >= p->data_from || s.bytes[e] != BYTE_FREE || !after_block_end(p, e)) continue;
                if (e > end || prologue_at(p, e) || p->image[e] == 0xC3) gaps.push_back((uint16_t)e);
            }
            for (uint16_t t : gaps) {
                scan_refresh(&s);
                int count = 0;
                if (s.bytes[t] != BYTE_FREE || (lost && lost->count(t))) continue;
                if (p->image[t] != 0xC3 && probe_code(&s, t, false, &count)) continue;  // (a lone RET: see judge_target)
                gap_taken.insert(t);
                strength[t] = 0;  // the code segment holds code only
                w->origin = (uint32_t)t + 1;
                walk_visit(w, t);
                walk_run(w);
                grew = true;
            }
        }
        if (grew) {
            walk_retry_tables(w);
            walk_run(w);
            continue;
        }
        // Nothing new to decode: the verdicts of this round are final.  Known
        // routines that words point at become entries.  A target taken in an
        // earlier round whose words all turned out to be inside code decoded
        // since is no entry when that code is certain; when it is a guess,
        // the guess loses if the target's evidence was stronger (or a table),
        // and the entry stays otherwise.
        p->pointer_words = words;
        p->pointer_taken_words = 0;
        p->pointer_rejects.clear();
        p->found_pointers.clear();
        // A target taken before the routine around it was found, that the
        // code of that routine (certain, or guessed from strong evidence)
        // now runs into from the instruction before it: a label inside the
        // routine, which data words only hit by chance.
        auto mid_routine = [&](uint16_t t, const std::vector<pointer_word>& list) -> const char* {
            if (!s.taken.count(t) || s.bytes[t] != BYTE_START || p->roots.count(t) || w->return_points.count(t) || w->indirect_targets.count(t) ||
                s.call_targets.count(t) || prologue_at(p, t))
                return nullptr;
            for (const pointer_word& pw : list)
                if (pw.imm || pw.far) return nullptr;
            const insn* prev = previous_insn(p, t);
            if (!prev || prev->no_return || (prev->flow != FLOW_SEQ && prev->flow != FLOW_JCC)) return nullptr;
            const uint32_t g = w->owner[prev->off];
            if (g == (uint32_t)t + 1) return nullptr;
            if (g && !(strength.count((uint16_t)(g - 1)) && strength[(uint16_t)(g - 1)] == 0)) return nullptr;
            return "a label inside a routine found after it";
        };
        std::set<uint16_t> taken;
        for (size_t k : idx) {
            const uint16_t t = order[k].first;
            const std::vector<pointer_word>& list = *order[k].second;
            const char* why = mid_routine(t, list);
            if (!why) why = judge_target(&s, t, list, witnessed(list));
            explain(p, round, t, list, why, s.bytes[t] == BYTE_FREE || s.bytes[t] == BYTE_INSIDE ? s.why_at : -1);
            if (why) {
                p->pointer_rejects[why] += list.size();
                continue;
            }
            p->pointer_taken_words += list.size();
            taken.insert(t);
            bool entry_already = p->roots.count(t) || w->return_points.count(t) || w->indirect_targets.count(t);
            for (const pointer_word& pw : list) entry_already = entry_already || pw.imm;  // as before the scan
            if (entry_already && !decoded_here.count(t)) continue;
            if (w->indirect_targets.count(t)) continue;  // a jump table's target: an entry for that
            found_pointer f;
            f.target = t;
            f.at = list[0].at;
            f.far = list[0].far;
            f.imm = s.imm16[list[0].at] != IMM_NONE;
            f.words = (int)list.size();
            p->found_pointers.push_back(f);
        }
        for (uint16_t t : s.taken) {
            if (taken.count(t) || !taken_words.count(t)) continue;
            bool certain = false;
            uint32_t guess = 0;
            for (uint16_t at : taken_words[t]) {
                for (uint32_t b = at; b < (uint32_t)at + 2; b++) {
                    if (s.bytes[b] != BYTE_START && s.bytes[b] != BYTE_INSIDE) continue;
                    // Code guessed from a routine's opening, a table or a
                    // far pointer, or found in the code segment after known
                    // code, counts as certain here.
                    const uint32_t g = owner_of_byte(w, b);
                    if (!g || (g != (uint32_t)t + 1 && strength.count((uint16_t)(g - 1)) && strength[(uint16_t)(g - 1)] == 0))
                        certain = true;
                    else if (g != (uint32_t)t + 1) guess = g;
                }
            }
            if (certain || !guess) continue;
            const uint16_t gt = (uint16_t)(guess - 1);
            if (may_ban && tabled.count(t) && strength.count(gt) && strength[gt] > 0 && !tabled.count(gt) &&
                !prologue_at(p, gt)) {
                if (p->explain_target == (int)t || p->explain_target == (int)gt)
                    printf("pointer scan: the code guessed from %04X covers the words pointing at %04X, and loses\n", gt, t);
                return gt;
            }
            // Still reachable from words that were pointers when it was taken.
            taken.insert(t);
            found_pointer f;
            f.target = t;
            f.at = taken_words[t][0];
            f.words = (int)taken_words[t].size();
            p->found_pointers.push_back(f);
        }
        for (uint16_t t : gap_taken) {
            if (taken.count(t) || p->code.count(t) == 0) continue;
            taken.insert(t);
            found_pointer f;
            f.target = t;
            f.at = t;
            f.gap = true;
            p->found_pointers.push_back(f);
        }
        s.taken = taken;
        break;
    }
    for (uint16_t t : s.taken) p->pointer_entries.insert(t);
    return -1;
}

// What the start-up code shows of the memory layout: its first MOV DS, reg
// (along the straight run of instructions and direct jumps from the
// program's first instruction), with reg loaded from CS (DS = CS: a
// tiny-model program) or from CS plus a constant (bcc's -Md programs: the
// data segment begins that many paragraphs on, after the last routine).
// Interrupt handlers that point DS at CS for a while do not count.
static void find_layout(program* p, uint16_t start)
{
    uint16_t at = start;
    const insn* mov_ds = nullptr;
    for (int steps = 0; steps < 64 && p->code.count(at); steps++) {
        const insn& in = p->code.at(at);
        if (!in.decoded) return;
        if (in.zi.mnemonic == ZYDIS_MNEMONIC_MOV && in.ops[0].type == ZYDIS_OPERAND_TYPE_REGISTER &&
            in.ops[0].reg.value == ZYDIS_REGISTER_DS) {
            mov_ds = &in;
            break;
        }
        if (in.flow == FLOW_JMP) at = (uint16_t)in.target;
        else if (in.flow == FLOW_SEQ || in.flow == FLOW_JCC || in.flow == FLOW_CALL) at = (uint16_t)(in.off + in.len);
        else return;
    }
    if (!mov_ds || mov_ds->ops[1].type != ZYDIS_OPERAND_TYPE_REGISTER) return;
    const ZydisRegister r = mov_ds->ops[1].reg.value;
    uint32_t added = 0;
    bool from_cs = false;
    const insn* prev = previous_insn(p, mov_ds->off);
    for (int steps = 0; prev && steps < 12; steps++, prev = previous_insn(p, prev->off)) {
        if (prev->ops[0].type != ZYDIS_OPERAND_TYPE_REGISTER || prev->ops[0].reg.value != r ||
            prev->zi.mnemonic == ZYDIS_MNEMONIC_PUSH || prev->zi.mnemonic == ZYDIS_MNEMONIC_CMP ||
            prev->zi.mnemonic == ZYDIS_MNEMONIC_TEST)
            continue;
        if (prev->zi.mnemonic == ZYDIS_MNEMONIC_ADD && prev->ops[1].type == ZYDIS_OPERAND_TYPE_IMMEDIATE) {
            added += (uint32_t)prev->ops[1].imm.value.u & 0xFFFF;
            continue;
        }
        from_cs = prev->zi.mnemonic == ZYDIS_MNEMONIC_MOV && prev->ops[1].type == ZYDIS_OPERAND_TYPE_REGISTER &&
                  prev->ops[1].reg.value == ZYDIS_REGISTER_CS;
        break;
    }
    if (!from_cs) return;
    if (added == 0) {
        p->ds_is_cs = true;
        return;
    }
    const uint32_t data_from = added * 16u;
    if (data_from >= p->image.size()) return;
    // Certain code past the boundary would contradict it.
    for (const auto& [off, in] : p->code)
        if (off >= data_from) return;
    p->data_from = data_from;
}

// ---- discovery ---------------------------------------------------------------------------

void discover(program* p)
{
    ZydisDecoderInit(&g_decoder, ZYDIS_MACHINE_MODE_REAL_16, ZYDIS_STACK_WIDTH_16);
    ZydisFormatterInit(&g_formatter, ZYDIS_FORMATTER_STYLE_INTEL);
    for (uint16_t e : p->hints.entries) p->roots.insert(e);

    // The code the program's entries reach.  The second pass resolves jump
    // tables whose bounds checks were decoded after the jump itself.
    flow_walk w;
    auto walk_certain = [&]() {
        p->code.clear();
        w = flow_walk{};
        w.p = p;
        for (uint16_t r : p->roots) w.work.push_back({r, 0});
        walk_run(&w);
        walk_retry_tables(&w);
        walk_run(&w);
        if (p->scan_pointers) {
            p->ds_is_cs = false;
            p->data_from = 0;
            find_layout(p, p->profile == PROFILE_MUS ? 0 : 0x0100);
            if (p->ds_is_cs) {
                walk_retry_tables(&w);  // tables read through DS are in code
                walk_run(&w);
            }
        }
    };
    walk_certain();
    if (p->scan_pointers) {
        // A guess that loses to stronger evidence is banned and the scan
        // starts again from the certain code, walked anew.
        std::set<uint16_t> lost;
        for (;;) {
            const int loser = scan_code_pointers(&w, &lost, p->scan_restarts < k_scan_restarts);
            if (loser < 0) break;
            lost.insert((uint16_t)loser);
            p->lost_guesses.push_back((uint16_t)loser);
            p->scan_restarts++;
            p->pointer_entries.clear();
            walk_certain();
        }
    }

    // Entries known from the flow alone; cross-chunk targets are added when
    // the chunks are cut.
    for (uint16_t r : p->roots) p->entries.insert(r);
    for (uint16_t r : w.return_points) p->entries.insert(r);
    for (uint16_t t : w.indirect_targets) p->entries.insert(t);
    for (uint16_t t : p->pointer_entries) p->entries.insert(t);
    // Code offsets stored as immediates (handlers installed through DOS, code
    // pointers kept in variables): taken when they land on decoded code.
    for (uint32_t v : w.imm_pointers)
        if (p->code.count((uint16_t)v) && p->code[(uint16_t)v].decoded) p->entries.insert((uint16_t)v);

    // Overlapping decodings: each decoding start where the bytes of another
    // instruction are entered in their middle is an entry of its own.
    uint32_t prev_end = 0;
    uint16_t prev_off = 0;
    bool have_prev = false;
    for (auto& [off, in] : p->code) {
        if (have_prev && off < prev_end) {
            p->overlap_starts.insert(off);
            p->overlap_starts.insert(prev_off);
        }
        if (!have_prev || (uint32_t)off + in.len > prev_end) {
            prev_end = (uint32_t)off + in.len;
            prev_off = off;
        }
        have_prev = true;
    }
    for (uint16_t o : p->overlap_starts) p->entries.insert(o);
}

// ---- chunks ---------------------------------------------------------------------------------

int chunk_of(const program* p, uint16_t off)
{
    int k = 0;
    for (int i = 0; i < p->chunk_count; i++)
        if (p->chunk_first[(size_t)i] <= off) k = i;
    return k;
}

// AF is not kept in the guest record, so a BCD adjust takes it from the
// instruction that leaves it when that one is in sight: earlier in the same
// run of instructions that fall through to each other and keep AF between
// them.  A chunk cut inside that run would hide it (the adjust would start a
// chunk with AF unknown), so such a cut moves back to that instruction.
// Returns the cut to use instead of offs[s], or offs[s].
static uint32_t cut_keeping_af(const program* p, const std::vector<uint16_t>& offs, size_t s,
                               const std::set<uint16_t>& branch_targets)
{
    uint32_t cut = offs[s];
    for (size_t j = s; j < offs.size() && j < s + 32; j++) {
        const insn& adjust = p->code.at(offs[j]);
        if (!adjust.decoded || !adjust.supported || !is_bcd_adjust(adjust.zi.mnemonic)) continue;
        for (size_t i = j; i > 0 && !branch_targets.count(offs[i]); i--) {
            const insn& prev = p->code.at(offs[i - 1]);
            if ((uint32_t)prev.off + prev.len != offs[i] || (prev.flow != FLOW_SEQ && prev.flow != FLOW_JCC) || prev.no_return)
                break;
            const af_kind a = af_effect(prev);
            if (a == AF_KEEPS) continue;
            if (a != AF_UNKNOWN && i - 1 < s) cut = std::min<uint32_t>(cut, prev.off);
            break;
        }
    }
    return cut;
}

void assign_chunks(program* p)
{
    std::vector<uint16_t> offs;
    for (auto& [off, in] : p->code) offs.push_back(off);
    const size_t n = offs.size();
    const size_t k = (size_t)std::max(1, p->chunk_count);
    // Small programs get fewer chunks: each holds at least min_chunk_insns.
    size_t k_used = std::max<size_t>(1, std::min(k, n / (size_t)std::max(1, p->min_chunk_insns)));
    p->chunk_first.assign(k, 0x10000u);
    p->chunk_first[0] = 0;
    std::vector<size_t> starts;  // index in offs of each cut
    if (!p->forced_cuts.empty()) {
        for (uint16_t c : p->forced_cuts) {
            const size_t at = (size_t)(std::lower_bound(offs.begin(), offs.end(), c) - offs.begin());
            if (at > 0 && at < n && (starts.empty() || at > starts.back())) starts.push_back(at);
        }
    } else {
        for (size_t c = 1; c < k_used; c++) starts.push_back(n * c / k_used);
    }
    std::set<uint16_t> branch_targets;
    for (const auto& [off, in] : p->code)
        if (in.flow == FLOW_JCC || in.flow == FLOW_JMP || in.flow == FLOW_CALL) branch_targets.insert((uint16_t)in.target);
    size_t used = 1;
    for (size_t i = 0; i < starts.size() && used < k; i++) {
        const size_t start = starts[i];
        if (start == 0 || start >= n) continue;
        const uint32_t first = cut_keeping_af(p, offs, start, branch_targets);
        if (first <= p->chunk_first[used - 1]) continue;
        p->chunk_first[used++] = first;
    }
    // Chunk ranges are ascending; a lookup takes the last first-offset <= off.
    for (auto& [off, in] : p->code) in.chunk = chunk_of(p, off);
    // Direct flow that crosses a chunk boundary enters the other chunk through
    // the dispatcher.
    for (auto& [off, in] : p->code) {
        auto cross = [&](uint32_t t) {
            if (t > 0xFFFF) return;
            if (chunk_of(p, (uint16_t)t) != in.chunk) p->entries.insert((uint16_t)t);
        };
        const uint16_t next = (uint16_t)(off + in.len);
        switch (in.flow) {
        case FLOW_SEQ:
            if (!in.no_return) cross(next);
            break;
        case FLOW_JCC: cross((uint32_t)in.target); cross(next); break;
        case FLOW_JMP:
        case FLOW_CALL: cross((uint32_t)in.target); break;
        default: break;
        }
    }
}
