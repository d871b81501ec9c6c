#include "TestSupport.h"

#include "framework/TimeStretch.h"

#include <xmmintrin.h>

#include <cmath>
#include <thread>
#include <vector>

namespace {

constexpr uint32_t kRate = 44100;
constexpr double kTone = 440.0;

// A second and a half of a tone, put in 1024 samples at a time, then
// flushed: the whole output.
std::vector<float> Stretch(TimeStretch& stretch, double rate, int32_t channels) {
    EXPECT_TRUE(stretch.Reset(kRate, channels));
    stretch.SetRate(rate);
    const uint32_t total = kRate * 3 / 2;
    std::vector<float> in(size_t(total) * size_t(channels));
    for (uint32_t i = 0; i < total; ++i)
        for (int32_t c = 0; c < channels; ++c)
            in[size_t(i) * size_t(channels) + size_t(c)] = 0.5f * float(std::sin(2 * M_PI * kTone * i / kRate));
    std::vector<float> out;
    std::vector<float> buffer(4096 * size_t(channels));
    auto take = [&] {
        while (uint32_t n = stretch.Take(buffer.data(), 4096))
            out.insert(out.end(), buffer.begin(), buffer.begin() + std::ptrdiff_t(n) * channels);
    };
    for (uint32_t at = 0; at < total; at += 1024) {
        stretch.Put(&in[size_t(at) * size_t(channels)], std::min(1024u, total - at));
        take();
    }
    stretch.Flush();
    take();
    return out;
}

// Frequency of the first channel by its zero crossings, over the middle
// 80 % (the ends hold the stretcher's run-in and its flushed tail).
double Frequency(const std::vector<float>& out, int32_t channels) {
    const size_t samples = out.size() / size_t(channels);
    const size_t begin = samples / 10, end = samples - samples / 10;
    size_t crossings = 0;
    for (size_t i = begin + 1; i < end; ++i)
        if ((out[(i - 1) * size_t(channels)] < 0) != (out[i * size_t(channels)] < 0)) ++crossings;
    return double(crossings) / 2.0 / (double(end - begin - 1) / kRate);
}

}  // namespace

// Every rate: as many output samples as the input makes at that rate, at
// the input's pitch, mono and stereo.
TEST(TimeStretchTest, OutputLengthFollowsTheRateAndThePitchStays) {
    TimeStretch stretch;
    for (int32_t channels : {1, 2}) {
        for (double rate : {0.25, 0.5, 1.5, 2.0, 4.0}) {
            SCOPED_TRACE(testing::Message() << channels << " channels at " << rate);
            const std::vector<float> out = Stretch(stretch, rate, channels);
            const double expected = std::round(kRate * 3 / 2 / rate);
            EXPECT_NEAR(double(out.size() / size_t(channels)), expected, 1.0);
            EXPECT_NEAR(Frequency(out, channels), kTone, kTone * 0.01);
        }
    }
}

// The library's start-up code sets flush-to-zero and denormals-are-zero on
// the thread that loads it; the thread that first uses a stretcher keeps
// its own floating-point control word.
TEST(TimeStretchTest, LoadingTheLibraryLeavesTheFloatingPointModeAlone) {
    std::thread([] {
        // The control bits, not the exception flags arithmetic raises.
        constexpr unsigned kControl = ~0x3fu;
        const unsigned before = _mm_getcsr() & kControl;
        TimeStretch stretch;
        ASSERT_TRUE(stretch.Reset(kRate, 1));
        EXPECT_EQ(_mm_getcsr() & kControl, before);
        volatile float tiny = 1e-39f;  // a denormal
        EXPECT_NE(tiny * 0.5f, 0.0f);
    }).join();
}
