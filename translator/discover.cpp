// Loading, code discovery, chunk assignment and the flag-liveness pass.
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

// Flags read by a condition code mnemonic (Jcc, SETcc, CMOVcc share them).
uint8_t cond_flags(ZydisMnemonic m);

static void decode_at(program* p, uint16_t off, insn* out)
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
    char buf[256];
    ZydisFormatterFormatInstruction(&g_formatter, &out->zi, out->ops, out->zi.operand_count_visible, buf, sizeof buf,
                                    off, ZYAN_NULL);
    out->text = buf;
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
    const ZydisRegister idx = mem.mem.base != ZYDIS_REGISTER_NONE ? mem.mem.base : mem.mem.index;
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
    if (o0.type == ZYDIS_OPERAND_TYPE_MEMORY) {
        if (o0.mem.segment == ZYDIS_REGISTER_CS) {
            resolve_table(p, in, o0, in->off);
            return;
        }
    } else if (o0.type == ZYDIS_OPERAND_TYPE_REGISTER) {
        // mov reg, [cs:table+idx] ; jmp reg
        const insn* prev = previous_insn(p, in->off);
        if (prev && prev->zi.mnemonic == ZYDIS_MNEMONIC_MOV && prev->ops[0].type == ZYDIS_OPERAND_TYPE_REGISTER &&
            prev->ops[0].reg.value == o0.reg.value && prev->ops[1].type == ZYDIS_OPERAND_TYPE_MEMORY &&
            prev->ops[1].mem.segment == ZYDIS_REGISTER_CS) {
            resolve_table(p, in, prev->ops[1], prev->off);
            return;
        }
    }
    in->indirect_unresolved = true;
}

// ---- discovery ---------------------------------------------------------------------------

void discover(program* p)
{
    ZydisDecoderInit(&g_decoder, ZYDIS_MACHINE_MODE_REAL_16, ZYDIS_STACK_WIDTH_16);
    ZydisFormatterInit(&g_formatter, ZYDIS_FORMATTER_STYLE_INTEL);
    for (uint16_t e : p->hints.entries) p->roots.insert(e);

    std::deque<uint16_t> work(p->roots.begin(), p->roots.end());
    std::set<uint16_t> return_points;
    std::set<uint16_t> indirect_targets;
    std::vector<uint32_t> imm_pointers;
    auto visit = [&](uint32_t t) {
        if (t <= 0xFFFF && !p->code.count((uint16_t)t)) work.push_back((uint16_t)t);
    };
    // Two rounds: the second resolves jump tables whose bounds checks were
    // decoded after the jump itself.
    for (int round = 0; round < 2; round++) {
        while (!work.empty()) {
            const uint16_t off = work.front();
            work.pop_front();
            if (p->code.count(off)) continue;
            if (is_in_data(p, off)) continue;  // becomes a fault at run time
            insn in;
            decode_at(p, off, &in);
            insn& ref = p->code[off] = in;
            const uint16_t next = (uint16_t)(off + ref.len);
            if (ref.decoded && ref.zi.mnemonic == ZYDIS_MNEMONIC_INT && ref.ops[0].imm.value.u == 0x21) {
                // mov ah, 4Ch / mov ax, 4Cxxh right before: the program ends here.
                const insn* prev = previous_insn(p, off);
                if (prev && prev->zi.mnemonic == ZYDIS_MNEMONIC_MOV && prev->ops[1].type == ZYDIS_OPERAND_TYPE_IMMEDIATE &&
                    prev->ops[0].type == ZYDIS_OPERAND_TYPE_REGISTER &&
                    ((prev->ops[0].reg.value == ZYDIS_REGISTER_AH && prev->ops[1].imm.value.u == 0x4C) ||
                     (prev->ops[0].reg.value == ZYDIS_REGISTER_AX && (prev->ops[1].imm.value.u >> 8) == 0x4C)))
                    ref.no_return = true;
            }
            switch (ref.flow) {
            case FLOW_SEQ:
                if (ref.no_return) break;
                visit(next);
                if (ref.decoded) {
                    const ZydisMnemonic m = ref.zi.mnemonic;
                    const ZydisDecodedOperand& src = ref.ops[ref.zi.mnemonic == ZYDIS_MNEMONIC_PUSH ? 0 : 1];
                    if ((m == ZYDIS_MNEMONIC_MOV || m == ZYDIS_MNEMONIC_PUSH) && src.type == ZYDIS_OPERAND_TYPE_IMMEDIATE &&
                        src.size == 16)
                        imm_pointers.push_back((uint16_t)src.imm.value.u);
                }
                break;
            case FLOW_JCC:
                visit((uint32_t)ref.target);
                visit(next);
                break;
            case FLOW_JMP:
                visit((uint32_t)ref.target);
                break;
            case FLOW_CALL:
                visit((uint32_t)ref.target);
                visit(next);
                return_points.insert(next);
                break;
            case FLOW_ICALL:
            case FLOW_IJMP:
                if (ref.flow == FLOW_ICALL) {
                    visit(next);
                    return_points.insert(next);
                }
                resolve_indirect(p, &ref);
                for (uint16_t t : ref.table_targets) {
                    visit(t);
                    indirect_targets.insert(t);
                }
                break;
            case FLOW_RET:
            case FLOW_STOP:
                break;
            }
        }
        if (round == 0) {
            for (auto& [off, in] : p->code) {
                if ((in.flow == FLOW_IJMP || in.flow == FLOW_ICALL) && in.indirect_unresolved) {
                    in.table_targets.clear();
                    in.indirect_unresolved = false;
                    resolve_indirect(p, &in);
                    for (uint16_t t : in.table_targets) {
                        visit(t);
                        indirect_targets.insert(t);
                    }
                }
            }
        }
    }

    // Entries known from the flow alone; cross-chunk targets are added when
    // the chunks are cut.
    for (uint16_t r : p->roots) p->entries.insert(r);
    for (uint16_t r : return_points) p->entries.insert(r);
    for (uint16_t t : indirect_targets) p->entries.insert(t);
    // Code offsets stored as immediates (handlers installed through DOS, code
    // pointers kept in variables): taken when they land on decoded code.
    for (uint32_t v : imm_pointers)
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
    size_t used = 1;
    for (size_t c = 1; c < k_used; c++) {
        const size_t start = n * c / k_used;
        if (start == 0 || start >= n) continue;
        const uint32_t first = offs[start];
        if (first <= p->chunk_first[used - 1]) continue;
        p->chunk_first[used++] = first;
    }
    if (used == 0) p->chunk_first[0] = 0;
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
