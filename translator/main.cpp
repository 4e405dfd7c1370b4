// jk-translate: command line.
//
//   jk-translate --input FILE --profile zx|mus|plain --out DIR
//                [--load-segment SEG] [--hints FILE] [--chunks N]
//                [--rebuild "COMMAND"] [--min-chunk-insns N] [--pointer-scan on|off]
//                [--explain OFFSET] [--cut-at OFFSET]...
//   jk-translate --stamp --input FILE --symbol NAME --build-dir DIR --out FILE.cpp
//
// --explain prints how the scan for code pointers judged the words pointing
// at OFFSET (hexadecimal) in each round.  --cut-at (for tests, repeatable)
// starts a chunk at OFFSET (hexadecimal) instead of cutting by size; the
// chunk count becomes the number of cuts plus one.
//
// Writes DIR/zx_chunk_NN.cpp (N chunks) and DIR/zx_dispatch_gen.cpp for the
// zx and plain profiles, DIR/mus_chunk.cpp for the mus profile, and a report
// (DIR/zx_report.txt or DIR/mus_report.txt).  Untranslatable code is reported
// and becomes a run-time stop; it never fails the build.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>
#include <string>

#include "core/crc32.h"
#include "translator/translate.h"

static void usage(void)
{
    fprintf(stderr,
            "usage: jk-translate --input FILE --profile zx|mus|plain --out DIR [--load-segment SEG]\n"
            "                    [--hints FILE] [--learned-dir DIR] [--chunks N] [--rebuild COMMAND] [--pointer-scan on|off]\n"
            "                    [--explain OFFSET] [--cut-at OFFSET]...\n");
}

// The size and CRC-32 of an executable, recorded for the start-up check
// (stamp.cpp).
int stamp_main(int argc, char** argv);

int main(int argc, char** argv)
{
    if (argc > 1 && !strcmp(argv[1], "--stamp")) return stamp_main(argc - 1, argv + 1);
    std::string input, out_dir, hints, learned_dir, rebuild = "cmake --build <your build directory>";
    std::string profile = "plain";
    program p;
    long load_segment = -1;
    int chunks = -1;
    for (int i = 1; i < argc; i++) {
        const std::string a = argv[i];
        const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
        if (!v) {
            usage();
            return 2;
        }
        if (a == "--input") input = v;
        else if (a == "--out") out_dir = v;
        else if (a == "--hints") hints = v;
        else if (a == "--learned-dir") learned_dir = v;
        else if (a == "--profile") profile = v;
        else if (a == "--rebuild") rebuild = v;
        else if (a == "--load-segment") load_segment = strtol(v, nullptr, 0);
        else if (a == "--chunks") chunks = atoi(v);
        else if (a == "--min-chunk-insns") p.min_chunk_insns = atoi(v);
        else if (a == "--pointer-scan" && (!strcmp(v, "on") || !strcmp(v, "off"))) p.scan_pointers = !strcmp(v, "on");
        else if (a == "--explain") p.explain_target = (int)(strtoul(v, nullptr, 16) & 0xFFFF);
        else if (a == "--cut-at") p.forced_cuts.push_back((uint16_t)strtoul(v, nullptr, 16));
        else {
            usage();
            return 2;
        }
        i++;
    }
    if (profile == "zx") p.profile = PROFILE_ZX;
    else if (profile == "mus") p.profile = PROFILE_MUS;
    else if (profile == "plain") p.profile = PROFILE_PLAIN;
    else {
        usage();
        return 2;
    }
    if (input.empty() || out_dir.empty()) {
        usage();
        return 2;
    }
    if (load_segment < 0) load_segment = p.profile == PROFILE_MUS ? 0x0120 : 0x0610;
    p.load_segment = (uint16_t)load_segment;
    p.chunk_count = p.profile == PROFILE_MUS ? 1 : (chunks > 0 ? chunks : 16);
    std::sort(p.forced_cuts.begin(), p.forced_cuts.end());
    if (!p.forced_cuts.empty() && p.profile != PROFILE_MUS) p.chunk_count = (int)p.forced_cuts.size() + 1;

    std::string err;
    if (!mz_load(input.c_str(), p.load_segment, &p.image, &err)) {
        fprintf(stderr, "jk-translate: %s\n", err.c_str());
        return 1;
    }
    if (!hints.empty() && !hints_load(hints.c_str(), &p.hints, &err)) {
        fprintf(stderr, "jk-translate: %s\n", err.c_str());
        return 1;
    }
    // What a run of these very files learned while it played them through
    // the interpreter: jadekite-XXXXXXXX.hints (the file's CRC-32).
    if (!learned_dir.empty()) {
        std::ifstream in(input, std::ios::binary);
        const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        char name[32];
        snprintf(name, sizeof name, "jadekite-%08X.hints", crc32_update(0, bytes.data(), bytes.size()));
        const std::string learned = learned_dir + "/" + name;
        if (!hints_load(learned.c_str(), &p.hints, &err)) {
            fprintf(stderr, "jk-translate: %s\n", err.c_str());
            return 1;
        }
    }
    switch (p.profile) {
    case PROFILE_ZX:
        // Game start, timer-interrupt handler, and the wait loops that return
        // to the execution loop for save states.
        for (uint16_t r : {0x0100, 0xEF1B, 0x235A, 0x2368, 0xEE8A}) p.roots.insert((uint16_t)r);
        break;
    case PROFILE_MUS:
        p.roots.insert(0x0000);
        break;
    case PROFILE_PLAIN:
        p.roots.insert(0x0100);
        break;
    }
    p.hints_file = hints;
    discover(&p);
    assign_chunks(&p);
    if (!emit_all(&p, out_dir, hints.empty() ? "the hints file" : hints, rebuild)) {
        fprintf(stderr, "jk-translate: cannot write into %s\n", out_dir.c_str());
        return 1;
    }
    return 0;
}
