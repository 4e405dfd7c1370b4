// The benchmark guest's algorithm (cpu_guest.asm) in plain C++, in a file of
// its own so that it is compiled with exactly the flags of the generated
// chunks and never inlined into the timing loop.
#include <cstdint>
#include <cstring>

uint16_t bench_native_run(uint16_t* es, uint16_t* fs, uint32_t words, uint32_t rounds);

// DX = DX * 33 + AX, XOR (DX >> 3): the guest's mix_one.
static uint16_t mix_one(uint16_t dx, uint16_t ax)
{
    const uint16_t t = (uint16_t)(dx * 33u + ax);
    return (uint16_t)(t ^ (t >> 3));
}

uint16_t bench_native_run(uint16_t* es, uint16_t* fs, uint32_t words, uint32_t rounds)
{
    uint16_t dx = 0;
    for (uint32_t bx = rounds; bx != 0; bx--) {
        uint16_t ax = (uint16_t)bx;
        for (uint32_t i = 0; i < words; i++, ax = (uint16_t)(ax + 3)) es[i] = ax;
        memmove(fs, es, words * 2);
        for (uint32_t i = 0; i < words; i++) dx = mix_one(dx, fs[i]);
        for (uint32_t i = 0; i < words; i++) dx = (uint16_t)(dx + es[i]);
    }
    return dx;
}
