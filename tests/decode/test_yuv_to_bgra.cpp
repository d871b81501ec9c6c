#include "TestSupport.h"
#include "decode/DecodeTestSupport.h"

#include "decode/YuvToBgra.h"
#include "decode/YuvToBgraAverage.h"

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

using vptest::FloatYuvToBgr;
using vptest::LumaWeights;

namespace {

// Planes of a test picture laid out as a decoder fills a YuvFrame.
struct TestPicture {
    uint32_t width = 0;
    uint32_t height = 0;
    int shift = 1;
    VideoColour colour{YuvMatrix::Bt601, YuvRange::Video};
    std::vector<uint8_t> y, u, v, a;

    // Every chroma sample of an odd size: (n + 1) / 2 per direction in 4:2:0.
    TestPicture(uint32_t w, uint32_t h, int chromaShift, bool alpha)
        : width(w), height(h), shift(chromaShift), y(size_t(w) * h),
          u(size_t((w + chromaShift) >> chromaShift) * ((h + chromaShift) >> chromaShift)), v(u.size()),
          a(alpha ? y.size() : 0) {}

    uint32_t ChromaWidth() const { return (width + shift) >> shift; }

    YuvFrame Frame() const {
        YuvFrame f{};
        f.y = const_cast<uint8_t*>(y.data());
        f.u = u.empty() ? nullptr : const_cast<uint8_t*>(u.data());
        f.v = v.empty() ? nullptr : const_cast<uint8_t*>(v.data());
        f.a = a.empty() ? nullptr : const_cast<uint8_t*>(a.data());
        f.width = width;
        f.height = height;
        f.timestamp = 0;
        f.chromaShift = shift;
        f.colour = colour;
        return f;
    }
};

void Fill(std::vector<uint8_t>& plane, std::mt19937& rng) {
    for (uint8_t& b : plane) b = uint8_t(rng());
}

TestPicture RandomPicture(uint32_t w, uint32_t h, int shift, bool alpha, std::mt19937& rng) {
    TestPicture p(w, h, shift, alpha);
    Fill(p.y, rng);
    Fill(p.u, rng);
    Fill(p.v, rng);
    Fill(p.a, rng);
    return p;
}

TestPicture UniformPicture(uint32_t w, uint32_t h, int shift, uint8_t y, uint8_t cb, uint8_t cr) {
    TestPicture p(w, h, shift, false);
    std::fill(p.y.begin(), p.y.end(), y);
    std::fill(p.u.begin(), p.u.end(), cb);
    std::fill(p.v.begin(), p.v.end(), cr);
    return p;
}

struct Output {
    std::vector<uint8_t> pixels;
    float average[4];
};

// Converts into storage that starts on a 64-byte line, or `offset` bytes
// past one: rows on a line take the vector routines' streaming stores.
Output Convert(YuvToBgraFunction convert, const TestPicture& picture, size_t offset = 0) {
    Output out;
    const size_t size = size_t(picture.width) * picture.height * 4;
    std::vector<uint8_t> storage(size + 64 + offset);
    const uintptr_t start = reinterpret_cast<uintptr_t>(storage.data());
    uint8_t* pixels = storage.data() + (64 - start % 64) % 64 + offset;
    // Poisoned so that a pixel left unwritten shows.
    std::fill(pixels, pixels + size, 0xCD);
    std::fill(std::begin(out.average), std::end(out.average), -1.0f);
    convert(picture.Frame(), pixels, out.average);
    out.pixels.assign(pixels, pixels + size);
    return out;
}

std::vector<YuvToBgraRoutineInfo> SupportedRoutines() {
    std::vector<YuvToBgraRoutineInfo> routines;
    for (const YuvToBgraRoutineInfo& info : kYuvToBgraRoutines)
        if (IsYuvToBgraRoutineSupported(info.routine)) routines.push_back(info);
    return routines;
}

std::vector<YuvToBgraRoutineInfo> VectorRoutines() {
    std::vector<YuvToBgraRoutineInfo> routines = SupportedRoutines();
    routines.erase(routines.begin());  // the reference
    return routines;
}

// Every byte and the four averages, exactly; reports the first differing
// pixel.
void ExpectSameOutput(const Output& expected, const Output& actual) {
    ASSERT_EQ(expected.pixels.size(), actual.pixels.size());
    if (expected.pixels != actual.pixels) {
        size_t i = 0;
        while (expected.pixels[i] == actual.pixels[i]) ++i;
        ADD_FAILURE() << "pixel " << i / 4 << " byte " << i % 4 << ": expected " << int(expected.pixels[i])
                      << ", got " << int(actual.pixels[i]);
    }
    for (int c = 0; c < 4; ++c) EXPECT_EQ(expected.average[c], actual.average[c]) << "average " << c;
}

void ExpectEveryPixel(const Output& out, uint8_t b, uint8_t g, uint8_t r, uint8_t a) {
    for (size_t i = 0; i < out.pixels.size(); i += 4) {
        const uint8_t* p = &out.pixels[i];
        if (p[0] != b || p[1] != g || p[2] != r || p[3] != a) {
            ADD_FAILURE() << "pixel " << i / 4 << " is " << int(p[0]) << "," << int(p[1]) << "," << int(p[2]) << ","
                          << int(p[3]) << ", expected " << int(b) << "," << int(g) << "," << int(r) << "," << int(a);
            return;
        }
    }
}


const VideoColour kEveryColour[] = {
    {YuvMatrix::Bt601, YuvRange::Video},  {YuvMatrix::Bt601, YuvRange::Full},  {YuvMatrix::Bt709, YuvRange::Video},
    {YuvMatrix::Bt709, YuvRange::Full},   {YuvMatrix::Bt2020, YuvRange::Video}, {YuvMatrix::Bt2020, YuvRange::Full},
    {YuvMatrix::Smpte240, YuvRange::Video}, {YuvMatrix::Smpte240, YuvRange::Full},
};

std::string ColourName(VideoColour c) { return std::string(YuvMatrixName(c.matrix)) + " " + YuvRangeName(c.range); }

// The conversion written out on its own: each constant round(65536 x c) of
// the inverse matrix scaled to 0..255 (BT.601 video range: the long-standing
// 1.164, 2.018, 0.391, 0.813 and 1.596 times 65536, rounded down), the sum
// rounded half up by floor division, then clamped.
void FormulaPixel(VideoColour colour, int y, int cb, int cr, uint8_t bgr[3]) {
    double kr, kb;
    LumaWeights(colour.matrix, kr, kb);
    const double kg = 1 - kr - kb;
    const bool video = colour.range == YuvRange::Video;
    const double ys = video ? 255.0 / 219 : 1.0, cs = video ? 255.0 / 224 : 1.0;
    auto fixed = [](double c) { return int64_t(std::llround(65536 * c)); };
    int64_t luma = fixed(ys), blueU = fixed(cs * 2 * (1 - kb)), greenU = fixed(cs * 2 * (1 - kb) * kb / kg),
            greenV = fixed(cs * 2 * (1 - kr) * kr / kg), redV = fixed(cs * 2 * (1 - kr));
    if (colour.matrix == YuvMatrix::Bt601 && video)
        luma = 76283, blueU = 132251, greenU = 25624, greenV = 53280, redV = 104595;
    const int64_t yp = luma * (y - (video ? 16 : 0)), up = cb - 128, vp = cr - 128;
    const int64_t sums[3] = {yp + blueU * up, yp - greenU * up - greenV * vp, yp + redV * vp};
    for (int c = 0; c < 3; ++c) {
        const int64_t twice = 2 * sums[c] + 65536;  // 2 (sum / 65536 + 1/2), in units of 1/65536
        int64_t value = twice >= 0 ? twice / 131072 : -((-twice + 131071) / 131072);
        bgr[c] = uint8_t(value < 0 ? 0 : value > 255 ? 255 : value);
    }
}

}  // namespace

TEST(YuvToBgra, EdgeValuesInEveryRoutineAndLayout) {
    struct Case { uint8_t y, cb, cr, b, g, r; } cases[] = {
        {16, 128, 128, 0, 0, 0},       {235, 128, 128, 255, 255, 255}, {255, 128, 128, 255, 255, 255},
        {0, 128, 128, 0, 0, 0},        {81, 90, 240, 0, 0, 254},       {41, 240, 110, 255, 0, 0},
        {145, 54, 34, 1, 255, 0},
    };
    for (const YuvToBgraRoutineInfo& routine : SupportedRoutines()) {
        for (int shift : {0, 1}) {
            for (const Case& c : cases) {
                SCOPED_TRACE(::testing::Message() << routine.name << " shift " << shift << " Y " << int(c.y)
                                                  << " Cb " << int(c.cb) << " Cr " << int(c.cr));
                // Wide enough for the vector body and an odd tail.
                const Output out = Convert(routine.function, UniformPicture(37, 3, shift, c.y, c.cb, c.cr));
                ExpectEveryPixel(out, c.b, c.g, c.r, 255);
                // The opaque black case (Y 16) averages to (0, 0, 0, 1).
                EXPECT_FLOAT_EQ(out.average[0], c.r / 255.0f);
                EXPECT_FLOAT_EQ(out.average[1], c.g / 255.0f);
                EXPECT_FLOAT_EQ(out.average[2], c.b / 255.0f);
                EXPECT_EQ(out.average[3], 1.0f);
            }
        }
    }
}

// Pixel rows 2k and 2k + 1 share chroma row k, columns likewise; the last
// row or column of an odd size has a chroma row or column of its own.
TEST(YuvToBgra, OddSized420PicturesKeepTheirLastChromaRowAndColumn) {
    std::mt19937 rng(7);
    for (const YuvToBgraRoutineInfo& routine : SupportedRoutines()) {
        for (auto [width, height] : {std::pair{5u, 5u}, {37u, 5u}, {33u, 3u}, {3u, 3u}, {2u, 1u}, {1u, 1u}}) {
            SCOPED_TRACE(::testing::Message() << routine.name << " " << width << "x" << height);
            const TestPicture picture = RandomPicture(width, height, 1, false, rng);
            // The same picture with its chroma spread out to one sample per pixel.
            TestPicture spread(width, height, 0, false);
            spread.y = picture.y;
            const uint32_t cw = picture.ChromaWidth();
            ASSERT_EQ(cw, (width + 1) / 2);
            for (uint32_t r = 0; r < height; ++r) {
                for (uint32_t x = 0; x < width; ++x) {
                    spread.u[r * width + x] = picture.u[(r / 2) * cw + x / 2];
                    spread.v[r * width + x] = picture.v[(r / 2) * cw + x / 2];
                }
            }
            ExpectSameOutput(Convert(ConvertYuvToBgraReference, spread), Convert(routine.function, picture));
        }
    }
    // One red pixel, and a red pair, stay red (they have a chroma sample).
    for (const YuvToBgraRoutineInfo& routine : SupportedRoutines())
        for (uint32_t width : {1u, 2u})
            ExpectEveryPixel(Convert(routine.function, UniformPicture(width, 1, 1, 81, 90, 240)), 0, 0, 254, 255);
}

// Inputs through every routine against the formula written out above, for
// every matrix and range. Among them sums that fall exactly on a half level
// (which the rounding term takes up) and one unit either side of it, found
// for each matrix and range: a rounding term off by one changes their bytes.
TEST(YuvToBgra, EveryRoutineFollowsTheFormulaForEveryMatrixAndRange) {
    struct Input { uint8_t y, cb, cr; } inputs[] = {
        // half-level sums and their neighbours
        {101, 49, 30}, {32, 86, 93}, {64, 173, 30}, {64, 2, 104}, {64, 83, 226}, {203, 28, 16}, {26, 189, 16},
        {92, 203, 128}, {47, 173, 128}, {64, 2, 15}, {64, 39, 154}, {128, 254, 241}, {68, 49, 240},
        {74, 38, 114}, {64, 6, 80}, {23, 36, 184}, {38, 33, 37}, {64, 2, 254}, {20, 58, 198},
        // black, white, grey, the extremes and strong colours
        {16, 128, 128}, {235, 128, 128}, {0, 128, 128}, {255, 128, 128}, {126, 128, 128}, {0, 0, 0},
        {255, 255, 255}, {0, 255, 0}, {255, 0, 255}, {81, 90, 240}, {41, 240, 110}, {145, 54, 34},
        {170, 166, 16}, {106, 202, 222}, {210, 16, 146},
    };
    constexpr uint32_t kCount = sizeof inputs / sizeof inputs[0];
    // Enough pixels per row for the vector bodies, with a scalar tail.
    constexpr uint32_t kWidth = 2 * kCount + 3;
    for (VideoColour colour : kEveryColour) {
        TestPicture picture(kWidth, 2, 0, false);
        picture.colour = colour;
        std::vector<uint8_t> expected(size_t(kWidth) * 2 * 4);
        for (uint32_t i = 0; i < kWidth * 2; ++i) {
            // Row 1 holds the inputs shifted, so that each also sits in a tail.
            const Input& in = inputs[(i + (i >= kWidth ? kWidth - 5 : 0)) % kCount];
            picture.y[i] = in.y, picture.u[i] = in.cb, picture.v[i] = in.cr;
            FormulaPixel(colour, in.y, in.cb, in.cr, &expected[4 * i]);
            expected[4 * i + 3] = 255;
        }
        for (const YuvToBgraRoutineInfo& routine : SupportedRoutines()) {
            const Output out = Convert(routine.function, picture);
            for (uint32_t i = 0; i < kWidth * 2; ++i) {
                if (std::memcmp(&out.pixels[4 * i], &expected[4 * i], 4) != 0) {
                    const uint8_t* p = &out.pixels[4 * i];
                    ADD_FAILURE() << routine.name << " " << ColourName(colour) << " Y " << int(picture.y[i])
                                  << " Cb " << int(picture.u[i]) << " Cr " << int(picture.v[i]) << ": got "
                                  << int(p[0]) << "," << int(p[1]) << "," << int(p[2]) << ", expected "
                                  << int(expected[4 * i]) << "," << int(expected[4 * i + 1]) << ","
                                  << int(expected[4 * i + 2]);
                    break;
                }
            }
        }
    }
}

// Grey, black, white and the primaries and secondaries, taken to Y, Cb and
// Cr by each matrix and range (rounded to bytes), come back at the floating
// point inverse rounded: exactly, in every routine and both layouts.
TEST(YuvToBgra, NamedColoursComeBackAtTheirExactValues) {
    const uint8_t rgb[][3] = {{128, 128, 128}, {0, 0, 0},     {255, 255, 255}, {255, 0, 0}, {0, 255, 0},
                              {0, 0, 255},     {0, 255, 255}, {255, 0, 255},   {255, 255, 0}};
    for (VideoColour colour : kEveryColour) {
        double kr, kb;
        LumaWeights(colour.matrix, kr, kb);
        const bool video = colour.range == YuvRange::Video;
        for (const auto& c : rgb) {
            const double r = c[0] / 255.0, g = c[1] / 255.0, b = c[2] / 255.0;
            const double l = kr * r + (1 - kr - kb) * g + kb * b;
            const double pb = (b - l) / (2 * (1 - kb)), pr = (r - l) / (2 * (1 - kr));
            auto byte = [](double v) { return uint8_t(std::lround(v < 0 ? 0 : v > 255 ? 255 : v)); };
            const uint8_t y = byte(video ? 16 + 219 * l : 255 * l);
            const uint8_t cb = byte(128 + (video ? 224 : 255) * pb), cr = byte(128 + (video ? 224 : 255) * pr);
            double exact[3];
            FloatYuvToBgr(colour, y, cb, cr, exact);
            uint8_t expected[3];
            for (int i = 0; i < 3; ++i) expected[i] = byte(std::floor(exact[i] + 0.5));
            for (const YuvToBgraRoutineInfo& routine : SupportedRoutines()) {
                for (int shift : {0, 1}) {
                    SCOPED_TRACE(::testing::Message() << routine.name << " " << ColourName(colour) << " shift "
                                                      << shift << " RGB " << int(c[0]) << "," << int(c[1]) << ","
                                                      << int(c[2]));
                    TestPicture picture = UniformPicture(37, 3, shift, y, cb, cr);
                    picture.colour = colour;
                    ExpectEveryPixel(Convert(routine.function, picture), expected[0], expected[1], expected[2], 255);
                }
            }
        }
    }
}

// Every byte of every matrix and range lies within one level of the
// floating-point inverse, over every Y and Cb with every fifth Cr.
TEST(YuvToBgra, EveryMatrixAndRangeIsWithinOneLevelOfTheFloatingPointInverse) {
    constexpr uint32_t kWidth = 65536;
    TestPicture strip(kWidth, 1, 0, false);
    for (uint32_t x = 0; x < kWidth; ++x) strip.y[x] = uint8_t(x), strip.u[x] = uint8_t(x >> 8);
    for (VideoColour colour : kEveryColour) {
        strip.colour = colour;
        double worst = 0;
        for (uint32_t cr = 0; cr < 256; cr += 5) {
            std::fill(strip.v.begin(), strip.v.end(), uint8_t(cr));
            const Output out = Convert(ConvertYuvToBgra, strip);
            for (uint32_t x = 0; x < kWidth; ++x) {
                double exact[3];
                FloatYuvToBgr(colour, strip.y[x], strip.u[x], cr, exact);
                for (int c = 0; c < 3; ++c)
                    worst = std::max(worst, std::abs(std::clamp(exact[c], 0.0, 255.0) - out.pixels[4 * x + c]));
            }
        }
        std::printf("  %s: largest difference %.4f\n", ColourName(colour).c_str(), worst);
        EXPECT_LT(worst, 1.0) << ColourName(colour);
    }
}

// Every vector routine against the reference on random planes of every size
// up to 67 x 67, both chroma layouts, with and without alpha, and a few
// large pictures; the sizes take the matrices and ranges in turn, so that
// each meets every layout and many widths and heights.
TEST(YuvToBgra, VectorRoutinesMatchTheReferenceOnRandomPictures) {
    std::vector<YuvToBgraRoutineInfo> routines = VectorRoutines();
    if (routines.empty()) GTEST_SKIP() << "no vector routine on this CPU";
    std::mt19937 rng(1234);
    size_t turn = 0;
    auto check = [&](uint32_t w, uint32_t h, int shift, bool alpha) {
        TestPicture picture = RandomPicture(w, h, shift, alpha, rng);
        picture.colour = kEveryColour[turn++ % std::size(kEveryColour)];
        const Output expected = Convert(ConvertYuvToBgraReference, picture);
        // Into rows on 64-byte lines and rows off them.
        for (const YuvToBgraRoutineInfo& routine : routines)
            for (size_t offset : {size_t(0), size_t(16)}) {
                SCOPED_TRACE(::testing::Message() << routine.name << " " << w << "x" << h << " shift " << shift
                                                  << (alpha ? " alpha " : " ") << ColourName(picture.colour)
                                                  << " offset " << offset);
                const Output out = Convert(routine.function, picture, offset);
                ExpectSameOutput(expected, out);
                if (alpha) {
                    for (size_t i = 0; i < picture.a.size(); ++i)
                        if (out.pixels[4 * i + 3] != picture.a[i]) {
                            ADD_FAILURE() << "alpha of pixel " << i << " not copied";
                            break;
                        }
                }
            }
        return !::testing::Test::HasFailure();
    };
    for (int shift : {0, 1})
        for (bool alpha : {false, true})
            for (uint32_t h = 1; h <= 67; ++h)
                for (uint32_t w = 1; w <= 67; ++w)
                    if (!check(w, h, shift, alpha)) return;
    for (auto [w, h] : {std::pair{640u, 360u}, {1920u, 1080u}, {1921u, 1081u}, {1283u, 722u}})
        for (int shift : {0, 1})
            for (bool alpha : {false, true})
                if (!check(w, h, shift, alpha)) return;
}

// Every combination of Y, Cb and Cr once, in 4:4:4 strips, for every
// matrix and range.
TEST(YuvToBgra, VectorRoutinesMatchTheReferenceForEverySampleTriple) {
    std::vector<YuvToBgraRoutineInfo> routines = VectorRoutines();
    if (routines.empty()) GTEST_SKIP() << "no vector routine on this CPU";
    constexpr uint32_t kWidth = 65536, kRows = 16;
    TestPicture strip(kWidth, kRows, 0, false);
    for (VideoColour colour : kEveryColour) {
        strip.colour = colour;
        for (uint32_t first = 0; first < 256; first += kRows) {
            for (uint32_t r = 0; r < kRows; ++r) {
                for (uint32_t x = 0; x < kWidth; ++x) {
                    const size_t i = size_t(r) * kWidth + x;
                    strip.y[i] = uint8_t(x);
                    strip.u[i] = uint8_t(x >> 8);
                    strip.v[i] = uint8_t(first + r);
                }
            }
            const Output expected = Convert(ConvertYuvToBgraReference, strip);
            for (const YuvToBgraRoutineInfo& routine : routines) {
                SCOPED_TRACE(::testing::Message() << routine.name << " " << ColourName(colour) << " Cr from " << first);
                ExpectSameOutput(expected, Convert(routine.function, strip));
            }
            if (::testing::Test::HasFailure()) return;
        }
    }
}

// 255 * pixels passes 2^32 above 16 843 009 pixels; the averages still come
// out right.
TEST(YuvToBgra, AverageOfPicturesBeyondThirtyTwoBitSums) {
    const TestPicture white = UniformPicture(4106, 4106, 1, 235, 128, 128);
    std::vector<uint8_t> pixels(white.y.size() * 4);
    for (const YuvToBgraRoutineInfo& routine : SupportedRoutines()) {
        SCOPED_TRACE(routine.name);
        float average[4] = {};
        routine.function(white.Frame(), pixels.data(), average);
        for (float value : average) EXPECT_EQ(value, 1.0f);
    }
    float average[4] = {};
    ComputeAverageColor(pixels.data(), 4106, 4106, average);
    for (float value : average) EXPECT_EQ(value, 1.0f);
}

TEST(YuvToBgra, DispatcherUsesTheFastestSupportedRoutine) {
    const YuvToBgraRoutine fastest = FastestYuvToBgraRoutine();
    EXPECT_TRUE(IsYuvToBgraRoutineSupported(fastest));
    for (const YuvToBgraRoutineInfo& info : kYuvToBgraRoutines) {
        if (IsYuvToBgraRoutineSupported(info.routine)) {
            EXPECT_GE(int(fastest), int(info.routine)) << info.name;
        }
    }
    std::mt19937 rng(5);
    const TestPicture picture = RandomPicture(99, 31, 1, true, rng);
    ExpectSameOutput(Convert(ConvertYuvToBgraReference, picture), Convert(ConvertYuvToBgra, picture));
}
