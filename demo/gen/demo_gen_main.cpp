// demo-gen: writes the demo game's data files and the NASM include files.
//   demo-gen <data dir> <include dir>
#include <cstdio>
#include <string>

#include "demo/gen/demo_art.h"

// Builds the demo content, encodes it as the game's data files and writes each one into the data
// directory, then writes the three NASM include texts into the include directory. write_file
// returns 0 with a message on stderr; main stops at the first failed write with exit status 1, and
// a wrong argument count gives status 2.
static int write_file(const std::string& path, const void* p, size_t n)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) {
        std::fprintf(stderr, "demo-gen: cannot write %s\n", path.c_str());
        return 0;
    }
    size_t w = std::fwrite(p, 1, n, f);
    // A write counts only if every byte went out and the close succeeded, since buffered bytes are
    // flushed at close.
    int ok = std::fclose(f) == 0 && w == n;
    if (!ok) std::fprintf(stderr, "demo-gen: short write %s\n", path.c_str());
    return ok;
}

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: demo-gen <data dir> <include dir>\n");
        return 2;
    }
    static demo_content content;
    demo_build_content(&content);
    demo_files files;
    demo_build_files(content, &files);
    const std::string data = argv[1], inc = argv[2];
    for (const auto& f : files.files)
        if (!write_file(data + "/" + f.name, f.bytes.data(), f.bytes.size())) return 1;
    // Part 0, the equates, goes to zx_gen.inc; part 1, the tables, goes to zx_gen_data.inc.
    std::string zx = demo_zx_include(content, files, 0);
    std::string zxd = demo_zx_include(content, files, 1);
    if (!write_file(inc + "/zx_gen_data.inc", zxd.data(), zxd.size())) return 1;
    std::string mus = demo_mus_include();
    if (!write_file(inc + "/zx_gen.inc", zx.data(), zx.size())) return 1;
    if (!write_file(inc + "/mus_gen.inc", mus.data(), mus.size())) return 1;
    return 0;
}
