// jk-com-wrap: wraps a DOS .COM program into an MZ file of our load
// convention, the image loaded at 0610:0000 and started at 0610:0100.
//
//   jk-com-wrap IN.COM OUT.EXE
//
// The image is the .COM preceded by 0x100 bytes of zeros: the place of its
// program segment prefix, which DOS lays out when it starts the program
// (dos_make_psp), with CS = DS = ES = SS = the prefix's segment and SP = FFFE
// as for any .COM.  The program's bytes are not changed.
#include <cstdint>
#include <cstdio>
#include <vector>

static void put16(std::vector<uint8_t>* v, size_t at, uint32_t x)
{
    (*v)[at] = (uint8_t)x;
    (*v)[at + 1] = (uint8_t)(x >> 8);
}

int main(int argc, char** argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: jk-com-wrap IN.COM OUT.EXE\n");
        return 2;
    }
    FILE* f = fopen(argv[1], "rb");
    if (!f) {
        fprintf(stderr, "jk-com-wrap: cannot open %s\n", argv[1]);
        return 1;
    }
    std::vector<uint8_t> com;
    for (int c; (c = fgetc(f)) != EOF;) com.push_back((uint8_t)c);
    fclose(f);
    if (com.empty() || com.size() + 0x100 > 0xFF00) {
        fprintf(stderr, "jk-com-wrap: %s is not a .COM program (%zu bytes)\n", argv[1], com.size());
        return 1;
    }
    std::vector<uint8_t> image(0x100, 0);
    image.insert(image.end(), com.begin(), com.end());

    // MZ header of two paragraphs, no relocations; the start registers of a
    // .COM (SS:SP = 0000:FFFE, CS:IP = 0000:0100, relative to the image).
    std::vector<uint8_t> out(32, 0);
    const size_t total = out.size() + image.size();
    out[0] = 'M';
    out[1] = 'Z';
    put16(&out, 2, (uint32_t)(total % 512));
    put16(&out, 4, (uint32_t)((total + 511) / 512));
    put16(&out, 8, 2);
    put16(&out, 0x0C, 0xFFFF);
    put16(&out, 0x10, 0xFFFE);
    put16(&out, 0x14, 0x100);
    put16(&out, 0x18, 0x1C);
    out.insert(out.end(), image.begin(), image.end());
    FILE* o = fopen(argv[2], "wb");
    if (!o || fwrite(out.data(), 1, out.size(), o) != out.size() || fclose(o) != 0) {
        fprintf(stderr, "jk-com-wrap: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
