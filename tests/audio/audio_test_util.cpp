// Audio test helpers: a private working folder, files and WAV images, PNG plots, a reference sinc conversion.
#include "audio_test_util.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "audio/sinc_kernel.h"
#include "tests/common/png_write.h"

void test_enter_private_dir(const char* name)
{
    // Under the test's build folder whatever the current directory is, so a
    // run from the source tree leaves nothing behind; a temporary folder of
    // its own when the build folder is gone or read-only.
    std::error_code ec;
    const std::filesystem::path dir = std::filesystem::path(JK_AUDIO_TEST_BUILD_DIR) / name;
    std::filesystem::create_directories(dir, ec);
    // Returns at the first folder that can be both created and entered; otherwise the fallback
    // runs, and its own failure is only reported through perror, leaving the current directory
    // unchanged.
    if (!ec && chdir(dir.c_str()) == 0) return;
    const char* tmp = getenv("TMPDIR");
    // mkdtemp rewrites the trailing XXXXXX in place, which is why the pattern is handed over
    // through data() and then used as the folder name; an empty TMPDIR counts as unset.
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/jk_" + name + "_XXXXXX";
    if (!mkdtemp(pattern.data()) || chdir(pattern.c_str()) != 0) perror("private test folder");
}

// Without an error_code this form throws on failure, unlike test_rm_tree below.
void test_mkdirs(const std::string& path) { std::filesystem::create_directories(path); }

void test_rm_tree(const std::string& path)
{
    std::error_code ec;
    // Errors land in ec and are dropped, so removing a tree that does not exist is not an error.
    std::filesystem::remove_all(path, ec);
}

void test_write_file(const std::string& path, const std::vector<uint8_t>& bytes)
{
    FILE* f = fopen(path.c_str(), "wb");
    // A path that cannot be opened writes nothing and reports nothing.
    if (!f) return;
    if (!bytes.empty()) fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
}

// Little-endian, as RIFF stores its fields; only the low 16 bits of x are kept.
static void put16(std::vector<uint8_t>& v, uint32_t x)
{
    v.push_back((uint8_t)x);
    v.push_back((uint8_t)(x >> 8));
}

static void put32(std::vector<uint8_t>& v, uint32_t x)
{
    put16(v, x & 0xFFFF);
    put16(v, x >> 16);
}

// Only the first four characters of id are written, so id needs at least four. An odd body gets a
// pad byte that its size field does not count: a 3-byte body takes 4 + 4 + 3 + 1 = 12 bytes.
static void put_chunk(std::vector<uint8_t>& v, const std::string& id, const std::vector<uint8_t>& body)
{
    v.insert(v.end(), id.begin(), id.begin() + 4);
    put32(v, (uint32_t)body.size());
    v.insert(v.end(), body.begin(), body.end());
    if (body.size() & 1) v.push_back(0);
}

std::vector<uint8_t> test_wav_bytes(const test_wav_layout& s, const std::vector<uint8_t>& data)
{
    // Two channels of 16 bits give 4; a nonzero block_align overrides this, so a test can build a
    // header whose fields disagree.
    const uint16_t align = s.block_align ? s.block_align : (uint16_t)(s.channels * s.bits / 8);
    std::vector<uint8_t> fmt;
    put16(fmt, s.format);
    put16(fmt, s.channels);
    put32(fmt, s.rate);
    put32(fmt, s.rate * align);
    put16(fmt, align);
    put16(fmt, s.bits);
    // The thresholds decide the layout: 18 or more adds the extension size (22 when the extensible
    // tail follows, else 0), 40 or more adds the tail, so e.g. 20 behaves like 18.
    if (s.fmt_size >= 18) put16(fmt, s.fmt_size >= 40 ? 22 : 0);
    if (s.fmt_size >= 40) {
        put16(fmt, s.bits);  // valid bits
        put32(fmt, 3);       // channel mask
        put16(fmt, s.sub_format);
        static const uint8_t tail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                         0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
        fmt.insert(fmt.end(), tail, tail + 14);
        // With good_guid false the last GUID byte is inverted, spoiling the identifier.
        if (!s.good_guid) fmt.back() ^= 0xFF;
    }
    std::vector<uint8_t> body;
    body.insert(body.end(), {'W', 'A', 'V', 'E'});
    for (auto& c : s.chunks_before_fmt) put_chunk(body, c.first, c.second);
    put_chunk(body, "fmt ", fmt);
    for (auto& c : s.chunks_after_fmt) put_chunk(body, c.first, c.second);
    put_chunk(body, "data", data);
    std::vector<uint8_t> out = {'R', 'I', 'F', 'F'};
    // The RIFF size counts everything after its own field: the WAVE tag and every chunk with its
    // padding.
    put32(out, (uint32_t)body.size());
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

std::vector<uint8_t> test_wav_s16(uint32_t rate, uint16_t channels, uint32_t frames, int16_t (*f)(uint32_t, int))
{
    std::vector<uint8_t> data;
    // Samples are interleaved frame by frame, channel 0 first; the layout's other defaults give
    // format 1 at 16 bits with a computed block_align.
    for (uint32_t i = 0; i < frames; i++)
        for (int c = 0; c < channels; c++) put16(data, (uint16_t)f(i, c));
    test_wav_layout s;
    s.channels = channels;
    s.rate = rate;
    return test_wav_bytes(s, data);
}

FILE* test_memfile(const std::vector<uint8_t>& bytes)
{
    FILE* f = tmpfile();
    if (!f) return nullptr;
    if (!bytes.empty()) fwrite(bytes.data(), 1, bytes.size(), f);
    // Rewinds so the reader starts at byte 0; the file is gone once it is closed.
    rewind(f);
    return f;
}

// ---- PNG ---------------------------------------------------------------------

void test_image::init(int width, int height, uint8_t r, uint8_t g, uint8_t b)
{
    w = width;
    h = height;
    // Pixels are packed RGB rows, top row first, every one set to the given colour.
    rgb.assign((size_t)w * h * 3, 0);
    for (size_t i = 0; i < (size_t)w * h; i++) {
        rgb[3 * i] = r;
        rgb[3 * i + 1] = g;
        rgb[3 * i + 2] = b;
    }
}

void test_image::put(int x, int y, uint8_t r, uint8_t g, uint8_t b)
{
    // Points off the image are dropped, so plots may draw past the edges.
    if (x < 0 || y < 0 || x >= w || y >= h) return;
    uint8_t* p = &rgb[((size_t)y * w + x) * 3];
    p[0] = r;
    p[1] = g;
    p[2] = b;
}

void test_image::vline(int x, int y0, int y1, uint8_t r, uint8_t g, uint8_t b)
{
    // The endpoints may come in either order; both are drawn.
    if (y0 > y1) std::swap(y0, y1);
    for (int y = y0; y <= y1; y++) put(x, y, r, g, b);
}

bool test_write_png(const char* path, const test_image& img)
{
    // A nonzero return of png_write_rgb is taken as success.
    return png_write_rgb(path, img.rgb.data(), img.w, img.h) != 0;
}

double test_sinc_convert_frame(const std::vector<double>& src, uint32_t src_rate, uint32_t out_rate, uint64_t j)
{
    const double low = std::min(src_rate, out_rate);
    // When downsampling, scale is below 1, which stretches the kernel over more source samples and
    // lowers its cutoff to the output rate.
    const double scale = low / src_rate;  // source samples to samples of the lower rate
    // Integer arithmetic places frame j exactly: 44100 to 48000 at j = 10 gives 441000 / 48000, so
    // whole 9 and t_frac 9000 / 48000 = 0.1875.
    const uint64_t whole = j * src_rate / out_rate;
    const double t_frac = (double)(j * src_rate % out_rate) / out_rate;
    const double c = SINC_WHOLE_CUTOFF, half = SINC_WHOLE_HALF_WIDTH, beta = SINC_WHOLE_KAISER_BETA;
    // Covers half / scale source samples on each side plus one, so no tap inside the kernel is
    // missed; taps beyond it are skipped below.
    const int64_t reach = (int64_t)std::ceil(half / scale) + 1;
    double sum = 0.0, wsum = 0.0;
    for (int64_t m = (int64_t)whole - reach; m <= (int64_t)whole + reach; m++) {
        // Distance from the output position to source sample m, measured in samples of the lower
        // rate.
        const double v = ((double)((int64_t)whole - m) + t_frac) * scale;
        if (std::fabs(v) >= half) continue;
        const double x = M_PI * c * v;
        const double r = v / half;
        // The Kaiser window is divided by I0(beta) so its centre weight is 1; x == 0 takes the
        // sinc's limit instead of 0 / 0.
        const double h = (x == 0.0 ? 1.0 : std::sin(x) / x) * std::cyl_bessel_i(0.0, beta * std::sqrt(1.0 - r * r)) /
                         std::cyl_bessel_i(0.0, beta);
        wsum += h;
        // Samples before 0 or past the end count as silence, while their weight still enters wsum.
        if (m >= 0 && m < (int64_t)src.size()) sum += h * src[(size_t)m];
    }
    // Dividing by the weight sum makes a constant source come out unchanged away from the ends.
    return sum / wsum;
}
