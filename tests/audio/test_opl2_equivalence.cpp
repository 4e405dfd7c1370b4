// The production chip renderer against the clock-by-clock reference: random
// register streams, every output rate and mix option, counters near their
// wrap points, and save images loaded into fresh chips.  Samples are compared
// bit for bit and the chip records byte for byte after every render.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "audio/opl2.h"
#include "opl2_reference.h"

namespace {

struct chip_pair {
    opl2_chip fast;
    opl2_chip ref;
};

void write_both(chip_pair* p, uint8_t reg, uint8_t value)
{
    opl2_write_reg(&p->fast, reg, value);
    opl2_write_reg(&p->ref, reg, value);
}

// One register write of the kinds a music driver makes, chosen at random.
void random_write(chip_pair* p, std::mt19937* rng)
{
    auto pick = [&](uint32_t n) { return (uint32_t)((*rng)() % n); };
    static const uint8_t groups[] = {0x20, 0x40, 0x60, 0x80, 0xE0};
    const uint8_t value = (uint8_t)pick(256);
    switch (pick(10)) {
    case 0:
    case 1:
    case 2: {  // slot registers, unmapped offsets included
        const uint8_t reg = (uint8_t)(groups[pick(5)] + pick(0x16));
        uint8_t v = value;
        if ((reg & 0xE0) == 0x40 && pick(2)) v &= 0xC7;  // mostly loud
        write_both(p, reg, v);
        break;
    }
    case 3:
        write_both(p, (uint8_t)(0xA0 + pick(9)), value);
        break;
    case 4:
    case 5:  // block, fnum high bits and the key
        write_both(p, (uint8_t)(0xB0 + pick(9)), (uint8_t)(value & 0x3F));
        break;
    case 6:
        write_both(p, (uint8_t)(0xC0 + pick(9)), value);
        break;
    case 7:  // rhythm on about half of the time
        write_both(p, 0xBD, pick(2) ? value : (uint8_t)(value & 0xDF));
        break;
    case 8:
        write_both(p, 0x01, value);
        break;
    default:
        write_both(p, 0x08, value);
        break;
    }
}

size_t first_difference(const opl2_chip* a, const opl2_chip* b)
{
    const uint8_t* x = (const uint8_t*)a;
    const uint8_t* y = (const uint8_t*)b;
    size_t i = 0;
    while (i < sizeof *a && x[i] == y[i]) i++;
    return i;
}

// Renders `frames` on both chips and expects identical samples and records;
// *peak gets the largest magnitude rendered.
void render_and_compare(chip_pair* p, int frames, int stereo, int mute, int keep, const char* what,
                        float* peak = nullptr)
{
    std::vector<float> fl(frames > 0 ? frames : 1, 7.0f), fr(fl), rl(fl), rr(fl);
    opl2_generate_float(&p->fast, fl.data(), fr.data(), frames, stereo, mute, keep);
    opl2_ref_generate_float(&p->ref, rl.data(), rr.data(), frames, stereo, mute, keep);
    ASSERT_EQ(memcmp(fl.data(), rl.data(), fl.size() * sizeof(float)), 0) << what << ": left differs";
    ASSERT_EQ(memcmp(fr.data(), rr.data(), fr.size() * sizeof(float)), 0) << what << ": right differs";
    ASSERT_EQ(memcmp(&p->fast, &p->ref, sizeof p->fast), 0)
        << what << ": chip record differs first at byte " << first_difference(&p->fast, &p->ref);
    if (peak)
        for (int i = 0; i < frames; i++) *peak = std::max(*peak, std::max(std::fabs(fl[i]), std::fabs(fr[i])));
}

void init_pair(chip_pair* p, uint32_t rate)
{
    opl2_init(&p->fast, rate);
    memcpy(&p->ref, &p->fast, sizeof p->fast);
}

}  // namespace

TEST(Opl2Equivalence, RandomRegisterStreamsMatchTheReference)
{
    static const uint32_t rates[] = {44100, 48000, 22050, 11025, 8000, 96000, 192000, 49716, 1000, 50};
    std::mt19937 rng(20240611);
    long long frames_total = 0;
    float peak = 0.0f;
    for (int episode = 0; episode < 40; episode++) {
        chip_pair p;
        const uint32_t rate = rates[episode % 10];
        init_pair(&p, rate);
        for (int step = 0; step < 60; step++) {
            const int writes = (int)(rng() % 14);
            for (int w = 0; w < writes; w++) random_write(&p, &rng);
            int frames = (int)(rng() % 600);
            if (rng() % 16 == 0) frames = 2500 + (int)(rng() % 2000);
            if (rate < 2000) frames /= 50;
            const int stereo = (int)(rng() % 2), mute = rng() % 4 == 0, keep = (int)(rng() % 2);
            char what[96];
            snprintf(what, sizeof what, "episode %d step %d rate %u frames %d s%d m%d k%d", episode, step, rate,
                     frames, stereo, mute, keep);
            render_and_compare(&p, frames, stereo, mute, keep, what, &peak);
            if (HasFatalFailure()) return;
            frames_total += frames;
        }
    }
    EXPECT_GT(frames_total, 400000);
    EXPECT_GT(peak, 0.05f);  // the streams did make sound
}

// Envelope registers rewritten in the middle of every envelope phase, the
// rate-0 holds included (an attack, decay or release at rate 0 keeps its
// level; a decay whose sustain level drops to or below the level ends at once).
TEST(Opl2Equivalence, EnvelopeRegistersRewrittenMidPhase)
{
    struct step {
        uint8_t reg, value;
        int frames;  // 0: write reg, else render this many frames
    };
    // Channel 0 carrier (slot offset 03h) and modulator (00h); each script
    // starts from a keyed channel whose carrier attacks at rate 15 (instant)
    // or 9.
    const std::vector<std::vector<step>> scripts = {
        {{0x63, 0xF0, 0}, {0x83, 0x50, 0}, {0xB0, 0x31, 0}, {0x00, 0, 50}, {0x83, 0x00, 0}, {0x00, 0, 200}},  // decay at rate 0, sl -> 0
        {{0x63, 0xF0, 0}, {0x83, 0x50, 0}, {0xB0, 0x31, 0}, {0x00, 0, 50}, {0x83, 0x30, 0}, {0x00, 0, 200}},  // sl lowered but above
        {{0x63, 0xF3, 0}, {0x83, 0x85, 0}, {0xB0, 0x31, 0}, {0x00, 0, 300}, {0x63, 0xF0, 0}, {0x00, 0, 300}},  // decay rate set to 0
        {{0x63, 0xF7, 0}, {0x83, 0xF5, 0}, {0xB0, 0x31, 0}, {0x00, 0, 2000}, {0x83, 0x15, 0}, {0x00, 0, 300}},  // slow decay, sl dropped below the level
        {{0x63, 0x94, 0}, {0x83, 0x55, 0}, {0xB0, 0x31, 0}, {0x00, 0, 7}, {0x63, 0x04, 0}, {0x00, 0, 300}},   // attack rate set to 0
        {{0x63, 0xF4, 0}, {0x83, 0x25, 0}, {0xB0, 0x31, 0}, {0x00, 0, 100}, {0xB0, 0x11, 0}, {0x00, 0, 40},
         {0x83, 0x20, 0}, {0x00, 0, 300}, {0x83, 0x2F, 0}, {0x00, 0, 2000}},  // release held at rate 0, then fast
        {{0x63, 0x00, 0}, {0x83, 0x00, 0}, {0xB0, 0x31, 0}, {0x00, 0, 50}, {0xB0, 0x11, 0}, {0x00, 0, 50},
         {0xB0, 0x31, 0}, {0x00, 0, 50}},  // ar 0 then rr 0: held at 511 yet running
        {{0x63, 0xF4, 0}, {0x83, 0x2F, 0}, {0xB0, 0x31, 0}, {0x00, 0, 100}, {0xB0, 0x11, 0}, {0x00, 0, 20},
         {0xB0, 0x31, 0}, {0x00, 0, 200}},  // key-on again during the release
        {{0x63, 0xA2, 0}, {0x23, 0x01, 0}, {0x83, 0x37, 0}, {0xB0, 0x31, 0}, {0x00, 0, 400}, {0x23, 0x21, 0},
         {0x00, 0, 400}, {0x23, 0x01, 0}, {0x00, 0, 400}},  // egt switched during sustain and decay
    };
    for (size_t k = 0; k < scripts.size(); k++) {
        for (int stereo = 0; stereo < 2; stereo++) {
            chip_pair p;
            init_pair(&p, 44100);
            const uint8_t setup[][2] = {{0x20, 0x21}, {0x40, 0x10}, {0x60, 0xF4}, {0x80, 0x44}, {0x23, 0x21},
                                        {0x43, 0x00}, {0xC0, 0x0E}, {0xA0, 0x98}};
            for (auto& r : setup) write_both(&p, r[0], r[1]);
            for (const step& s : scripts[k]) {
                if (s.frames) {
                    char what[64];
                    snprintf(what, sizeof what, "script %zu stereo %d", k, stereo);
                    render_and_compare(&p, s.frames, stereo, 0, 0, what);
                    if (HasFatalFailure()) return;
                } else {
                    write_both(&p, s.reg, s.value);
                }
            }
        }
    }
}

// Counters started next to their wrap points (the tremolo position even out
// of its range, as a raw record can hold it), with every generator busy.
TEST(Opl2Equivalence, CountersAcrossTheirWrapPoints)
{
    struct {
        uint32_t eg_counter, vib_counter, trem_pos;
    } cases[] = {
        {0xFFFFFF80u, 0xFFFFFC10u, 13400u}, {0xFFFFFFFFu, 1023u, 13439u}, {5u, 0xFFFFFFFFu, 6719u},
        {100u, 7 * 1024 - 3, 20000u},       {0u, 0u, 0xFFFFFFFFu},
    };
    std::mt19937 rng(7);
    for (auto& t : cases) {
        chip_pair p;
        init_pair(&p, 44100);
        for (int w = 0; w < 400; w++) random_write(&p, &rng);
        for (int ch = 0; ch < 9; ch++) {  // key everything with tremolo and vibrato on
            write_both(&p, (uint8_t)(0xB0 + ch), 0x00);
            write_both(&p, (uint8_t)(0xB0 + ch), (uint8_t)(0x20 | (rng() & 0x1F)));
        }
        write_both(&p, 0xBD, 0xFF);
        for (opl2_chip* c : {&p.fast, &p.ref}) {
            c->eg_counter = t.eg_counter;
            c->vib_counter = t.vib_counter;
            c->trem_pos = t.trem_pos;
            for (auto& ch : c->channel)
                for (auto& s : ch.slot) s.am = s.vib = 1;
        }
        render_and_compare(&p, 3000, 1, 0, 0, "wrap, stereo");
        render_and_compare(&p, 3000, 0, 0, 0, "wrap, mono");
        if (HasFatalFailure()) return;
    }
}

// A save image copied into a fresh chip renders exactly what the original goes
// on to render, also after passing through opl2_sanitize as the loader does.
TEST(Opl2Equivalence, SavedImageLoadedIntoFreshChipContinuesIdentically)
{
    std::mt19937 rng(99);
    for (int round = 0; round < 6; round++) {
        chip_pair p;
        init_pair(&p, 44100);
        for (int step = 0; step < 20; step++) {
            for (int w = 0; w < 12; w++) random_write(&p, &rng);
            std::vector<float> l(700), r(700);
            opl2_generate_float(&p.fast, l.data(), r.data(), 700, round & 1, 0, 0);
        }
        uint8_t image[OPL2_CHIP_IMAGE_SIZE];
        memcpy(image, &p.fast, sizeof image);

        opl2_chip loaded, sanitized;
        opl2_init(&loaded, 22050);  // a chip that has lived a different life
        for (int w = 0; w < 50; w++) opl2_write_reg(&loaded, (uint8_t)(0x20 + (rng() % 0xD6)), (uint8_t)rng());
        std::vector<float> junk(300);
        opl2_generate_float(&loaded, junk.data(), junk.data(), 300, 1, 0, 0);
        memcpy(&loaded, image, sizeof image);
        memcpy(&sanitized, image, sizeof image);
        opl2_sanitize(&sanitized);
        ASSERT_EQ(memcmp(&sanitized, image, sizeof image), 0) << "a valid image is left as it is";

        std::vector<float> a(2000), b(2000), c(2000), d(2000);
        for (int step = 0; step < 4; step++) {
            for (int w = 0; w < 6; w++) {
                const uint8_t reg = (uint8_t)(0xA0 + rng() % 0x20), v = (uint8_t)rng();
                opl2_write_reg(&p.fast, reg, v);
                opl2_write_reg(&loaded, reg, v);
                opl2_write_reg(&sanitized, reg, v);
            }
            opl2_generate_float(&p.fast, a.data(), b.data(), 2000, 1, 0, 0);
            opl2_generate_float(&loaded, c.data(), d.data(), 2000, 1, 0, 0);
            ASSERT_EQ(memcmp(a.data(), c.data(), a.size() * 4), 0) << round << " " << step;
            ASSERT_EQ(memcmp(b.data(), d.data(), b.size() * 4), 0) << round << " " << step;
            opl2_generate_float(&sanitized, c.data(), d.data(), 2000, 1, 0, 0);
            ASSERT_EQ(memcmp(a.data(), c.data(), a.size() * 4), 0) << round << " " << step;
        }
        EXPECT_EQ(memcmp(&p.fast, &loaded, sizeof loaded), 0);
    }
}
