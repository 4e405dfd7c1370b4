// jk-com-wrap: wraps a DOS .COM program made by bcc -Md into an MZ file of
// our load convention: the image is loaded at 0610:0000 and started at
// 0610:0100 with DS = ES = 0600, SS:SP = 160E:0100.
//
//   jk-com-wrap IN.COM OUT.EXE
//
// The image is the .COM preceded by 0x100 bytes that stand in for its PSP
// (a .COM program expects CS to be its PSP's segment): an empty command
// line, an environment that is one empty paragraph, and the top of memory.
// A few instructions in the PSP's unused area point ES at that PSP and enter
// the compiler's start-up code after its DOS version check (our DOS answers
// no version query); the .COM's first instruction, its jump to that start-up
// code, is turned into a jump to them.  Nothing else of the program changes.
#include <cstdint>
#include <cstdio>
#include <vector>

static const uint32_t k_stub = 0x40;          // in the PSP's reserved bytes
static const uint32_t k_environment = 0xF0;   // one paragraph of zeros
// MOV AX, 3000h / INT 21h / CMP AL, 2 / JB: the version check.
static const uint8_t k_version_check[] = {0xB8, 0x00, 0x30, 0xCD, 0x21, 0x3C, 0x02, 0x72};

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
    if (com.size() < 3 || com[0] != 0xE9 || com.size() + 0x100 > 0xFF00) {
        fprintf(stderr, "jk-com-wrap: %s does not start with the start-up jump of a small .COM\n", argv[1]);
        return 1;
    }
    const uint32_t start = (0x103u + (uint32_t)(com[1] | (com[2] << 8))) & 0xFFFFu;
    const uint32_t at = start - 0x100;
    if (start < 0x100 || at + sizeof k_version_check + 1 > com.size()) {
        fprintf(stderr, "jk-com-wrap: start-up code at %04X is outside the program\n", start);
        return 1;
    }
    for (size_t i = 0; i < sizeof k_version_check; i++)
        if (com[at + i] != k_version_check[i]) {
            fprintf(stderr, "jk-com-wrap: no DOS version check at the start-up code (%04X)\n", start);
            return 1;
        }
    const uint32_t resume = start + sizeof k_version_check + 1;

    std::vector<uint8_t> image(0x100, 0);
    image.insert(image.end(), com.begin(), com.end());
    image[0x80] = 0;     // command line: empty
    image[0x81] = 0x0D;
    const uint8_t stub[] = {
        0x8C, 0xC8,                                // mov ax, cs
        0x8E, 0xC0,                                // mov es, ax          ; the PSP
        0x05, k_environment >> 4, 0x00,            // add ax, 000Fh
        0x26, 0xA3, 0x2C, 0x00,                    // mov [es:2Ch], ax   ; environment segment
        0x26, 0xC7, 0x06, 0x02, 0x00, 0xFF, 0x9F,  // mov word [es:2], 9FFFh ; top of memory
        0xE9, 0x00, 0x00,                          // jmp resume
    };
    for (size_t i = 0; i < sizeof stub; i++) image[k_stub + i] = stub[i];
    const uint32_t jmp_end = k_stub + sizeof stub;
    put16(&image, jmp_end - 2, (resume - jmp_end) & 0xFFFF);
    put16(&image, 0x101, (k_stub - 0x103) & 0xFFFF);

    // MZ header of two paragraphs, no relocations.
    std::vector<uint8_t> out(32, 0);
    const size_t total = out.size() + image.size();
    out[0] = 'M';
    out[1] = 'Z';
    put16(&out, 2, (uint32_t)(total % 512));
    put16(&out, 4, (uint32_t)((total + 511) / 512));
    put16(&out, 8, 2);
    put16(&out, 0x0C, 0xFFFF);
    put16(&out, 0x10, 0x100);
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
