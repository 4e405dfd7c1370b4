// jk-translate: ahead-of-time translation of a 16-bit real-mode MZ program
// into C++ chunks.  Shared records of the translator's passes.
#pragma once

#include <Zydis/Zydis.h>

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

// Flag bits used by the liveness pass (DF and IF are always kept in their
// slots and never computed lazily).
enum : uint8_t {
    FL_CF = 1,
    FL_ZF = 2,
    FL_SF = 4,
    FL_OF = 8,
    FL_PF = 16,
    FL_ALL = 31,
};

enum insn_flow {
    FLOW_SEQ,      // falls through to the next instruction
    FLOW_JCC,      // conditional direct branch (Jcc, LOOPcc, JCXZ) + fall-through
    FLOW_JMP,      // unconditional direct jump
    FLOW_CALL,     // near direct call; the return offset is an entry
    FLOW_IJMP,     // indirect near jump: returns the computed target
    FLOW_ICALL,    // indirect near call: pushes, returns the computed target
    FLOW_RET,      // RET, RET n, RETF, IRET: returns the popped offset
    FLOW_STOP,     // undecodable or unsupported: a run-time stop at this offset
};

struct insn {
    uint16_t off = 0;
    uint8_t len = 0;
    bool decoded = false;
    bool supported = true;
    std::string why;            // reason when not decoded or not supported
    ZydisDecodedInstruction zi{};
    ZydisDecodedOperand ops[ZYDIS_MAX_OPERAND_COUNT]{};
    std::string text;           // disassembly
    insn_flow flow = FLOW_SEQ;
    int target = -1;            // direct branch or call target
    std::vector<uint16_t> table_targets;  // resolved indirect targets
    uint16_t table_base = 0;    // the jump table read for them: first byte
    uint32_t table_bytes = 0;   //   and length
    bool indirect_unresolved = false;
    bool no_return = false;     // INT 21h with AH = 4Ch (program exit)
    bool far = false;           // far JMP (direct ones into the own segment become near)
    uint8_t use = 0, def = 0;   // flags read / definitely written
    uint8_t live_out = FL_ALL;
    uint8_t live_read = FL_ALL;  // flags a later instruction of the chunk reads (leaving it does not count)
    int chunk = -1;
};

enum profile_kind { PROFILE_PLAIN, PROFILE_ZX, PROFILE_MUS };

struct hint_set {
    std::vector<uint16_t> entries;
    std::vector<std::pair<uint32_t, uint32_t>> data;  // [first, last] inclusive
};

// A code pointer found in the image whose target became an entry.
struct found_pointer {
    uint16_t target = 0;
    uint16_t at = 0;     // where the (first) word pointing there is
    bool far = false;    // followed by the program's own segment
    bool imm = false;    // a 16-bit immediate operand of a known instruction
    int words = 1;       // words pointing there
    bool gap = false;    // no word: a routine after the end of known code, before the data segment
};

struct program {
    profile_kind profile = PROFILE_PLAIN;
    uint16_t load_segment = 0x0610;
    std::vector<uint8_t> image;       // relocated load image, code offset = index
    std::map<uint16_t, insn> code;    // every decoding start
    std::set<uint16_t> entries;       // dispatch entry offsets
    std::set<uint16_t> roots;         // program entries and hinted entries
    std::set<uint16_t> overlap_starts;
    hint_set hints;
    std::string hints_file;           // the hints file given (empty: none)
    std::vector<uint32_t> chunk_first;  // first offset held by each chunk (0x10000: empty)
    int chunk_count = 1;
    int min_chunk_insns = 512;
    std::vector<std::string> notes;     // report lines
    std::vector<std::string> af_assumed;  // BCD adjusts whose AF input is not in sight
    bool scan_pointers = true;            // look for code pointers anywhere in the image
    int explain_target = -1;              // print how the scan judges this offset
    std::vector<uint16_t> forced_cuts;    // chunk cuts asked for (ascending), instead of cuts by size
    std::set<uint16_t> pointer_entries;   // targets of code pointers taken
    std::vector<found_pointer> found_pointers;  // those that were not entries already, in the order taken
    size_t pointer_words = 0;             // candidate words of the last scan
    size_t pointer_taken_words = 0;       // of them, words whose target was taken
    std::map<std::string, size_t> pointer_rejects;  // rejected words by reason
    // What the compiler's start-up code shows of the memory layout.
    bool ds_is_cs = false;      // it sets DS to CS (a tiny-model program): DS-relative jump tables are in code
    uint32_t data_from = 0;     // it sets DS to CS + n paragraphs: data from n * 16 on (0: not known)
    int scan_restarts = 0;      // scans started again after a guess lost to stronger evidence
    std::vector<uint16_t> lost_guesses;  // the targets of those guesses
};

// ---- passes ---------------------------------------------------------------------

int mz_load(const char* path, uint16_t load_segment, std::vector<uint8_t>* image, std::string* error);
int hints_load(const char* path, hint_set* out, std::string* error);
void discover(program* p);
void assign_chunks(program* p);
void flags_liveness(program* p);
// Writes the chunk sources, the dispatcher and the report into out_dir.
int emit_all(program* p, const std::string& out_dir, const std::string& hints_path, const std::string& rebuild);

// ---- helpers shared by the passes ---------------------------------------------

bool is_in_data(const program* p, uint32_t off);
// What an instruction does to AF (the BCD adjusts read it).
enum af_kind {
    AF_KEEPS,     // leaves AF alone
    AF_COMPUTED,  // writes AF from its operands: computed into the local
    AF_CLEARS,    // writes AF = 0
    AF_UNKNOWN,   // leaves AF undefined, or hands control to code that may change it
};
af_kind af_effect(const insn& in);
bool is_bcd_adjust(ZydisMnemonic m);
// A coprocessor escape (opcodes D8-DF).  Code runs as on a PC without a
// coprocessor: these do nothing and store nothing.
bool is_x87(const insn& in);
// Flags read by a condition code mnemonic (Jcc, SETcc, CMOVcc share them).
uint8_t cond_flags(ZydisMnemonic m);
// What the code generator handles, and the string instructions among them.
bool supported_mnemonic(const insn& in);
bool is_string_op(ZydisMnemonic m);
int chunk_of(const program* p, uint16_t off);
