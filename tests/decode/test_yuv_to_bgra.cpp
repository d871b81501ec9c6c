#include "TestSupport.h"

#include "decode/YuvToBgra.h"
#include "decode/YuvToBgraAverage.h"

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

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

Output Convert(YuvToBgraFunction convert, const TestPicture& picture) {
    Output out;
    // Poisoned so that a pixel left unwritten shows.
    out.pixels.assign(size_t(picture.width) * picture.height * 4, 0xCD);
    std::fill(std::begin(out.average), std::end(out.average), -1.0f);
    convert(picture.Frame(), out.pixels.data(), out.average);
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

// Every vector routine against the reference on random planes of every size
// up to 67 x 67, both chroma layouts, with and without alpha, and a few
// large pictures.
TEST(YuvToBgra, VectorRoutinesMatchTheReferenceOnRandomPictures) {
    std::vector<YuvToBgraRoutineInfo> routines = VectorRoutines();
    if (routines.empty()) GTEST_SKIP() << "no vector routine on this CPU";
    std::mt19937 rng(1234);
    auto check = [&](uint32_t w, uint32_t h, int shift, bool alpha) {
        const TestPicture picture = RandomPicture(w, h, shift, alpha, rng);
        const Output expected = Convert(ConvertYuvToBgraReference, picture);
        for (const YuvToBgraRoutineInfo& routine : routines) {
            SCOPED_TRACE(::testing::Message() << routine.name << " " << w << "x" << h << " shift " << shift
                                              << (alpha ? " alpha" : ""));
            const Output out = Convert(routine.function, picture);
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

// Every combination of Y, Cb and Cr once, in 4:4:4 strips.
TEST(YuvToBgra, VectorRoutinesMatchTheReferenceForEverySampleTriple) {
    std::vector<YuvToBgraRoutineInfo> routines = VectorRoutines();
    if (routines.empty()) GTEST_SKIP() << "no vector routine on this CPU";
    constexpr uint32_t kWidth = 65536, kRows = 16;
    TestPicture strip(kWidth, kRows, 0, false);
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
            SCOPED_TRACE(::testing::Message() << routine.name << " Cr from " << first);
            ExpectSameOutput(expected, Convert(routine.function, strip));
        }
        if (::testing::Test::HasFailure()) return;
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
