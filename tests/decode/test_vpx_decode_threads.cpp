#include "TestSupport.h"

#include "decode/VpxDecodeThreads.h"

#include <sched.h>
#include "decode/VpxDecoder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

using namespace vptest;

namespace {

// Sets VIDEOPLAYER_DECODE_THREADS for the scope, restoring what was there.
class ScopedCapVariable {
public:
    explicit ScopedCapVariable(const char* value) {
        if (const char* old = std::getenv(kName)) m_old = old;
        if (value) setenv(kName, value, 1);
        else unsetenv(kName);
    }
    ~ScopedCapVariable() {
        if (m_old) setenv(kName, m_old->c_str(), 1);
        else unsetenv(kName);
    }

private:
    static constexpr const char* kName = "VIDEOPLAYER_DECODE_THREADS";
    std::optional<std::string> m_old;
};

}  // namespace

TEST(VpxDecodeThreads, ChosenBySizeCoresAndCap) {
    struct Case { uint32_t width, height, cores, cap, expected; } cases[] = {
        // Small pictures decode on the decode thread alone.
        {320, 180, 16, 0, 1}, {640, 360, 16, 0, 1}, {1279, 720, 16, 0, 1},
        // Steps by area: 720p, 1080p, 2160p (portrait counts the same).
        {1280, 720, 16, 0, 2}, {720, 1280, 16, 0, 2}, {1920, 1080, 16, 0, 4}, {1080, 1920, 16, 0, 4},
        {2560, 1440, 16, 0, 4}, {3840, 2160, 16, 0, 6}, {7680, 4320, 16, 0, 6},
        // Never more than the cores minus one; one core or an unknown count: 1.
        {3840, 2160, 4, 0, 3}, {1920, 1080, 2, 0, 1}, {3840, 2160, 1, 0, 1}, {3840, 2160, 0, 0, 1},
        // The host's cap; a cap above the choice changes nothing.
        {3840, 2160, 16, 1, 1}, {3840, 2160, 16, 3, 3}, {1920, 1080, 16, 6, 4}, {640, 360, 16, 4, 1},
        {0, 0, 16, 0, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ChooseVpxDecodeThreads(c.width, c.height, c.cores, c.cap), c.expected)
            << c.width << "x" << c.height << " cores " << c.cores << " cap " << c.cap;
}

TEST(VpxDecodeThreads, CapFromTheEnvironment) {
    struct Case { const char* value; uint32_t expected; } cases[] = {
        {nullptr, 0}, {"", 0}, {"1", 1}, {"3", 3}, {"0", 0}, {"-2", 0}, {"two", 0}, {"2x", 0}, {"1000", 64},
    };
    for (const Case& c : cases) {
        ScopedCapVariable variable(c.value);
        EXPECT_EQ(VpxDecodeThreadCap(), c.expected) << (c.value ? c.value : "(unset)");
    }
    ScopedCapVariable one("1");
    EXPECT_EQ(VpxDecodeThreadsFor(3840, 2160), 1u);
}

// The cores are those the process may use, not the machine's: pinned to
// two, a 2160p stream gets one decode thread.
TEST(VpxDecodeThreads, CoresAreThoseTheAffinityAllows) {
    cpu_set_t old;
    ASSERT_EQ(sched_getaffinity(0, sizeof(old), &old), 0);
    if (CPU_COUNT(&old) < 3) GTEST_SKIP() << "fewer than three cores to choose from";
    cpu_set_t two;
    CPU_ZERO(&two);
    for (int cpu = 0, chosen = 0; cpu < CPU_SETSIZE && chosen < 2; ++cpu)
        if (CPU_ISSET(cpu, &old)) {
            CPU_SET(cpu, &two);
            ++chosen;
        }
    ASSERT_EQ(sched_setaffinity(0, sizeof(two), &two), 0);
    const uint32_t cores = UsableCores();
    const uint32_t threads = VpxDecodeThreadsFor(3840, 2160);
    ASSERT_EQ(sched_setaffinity(0, sizeof(old), &old), 0);
    EXPECT_EQ(cores, 2u);
    EXPECT_EQ(threads, 1u);
    EXPECT_EQ(UsableCores(), uint32_t(CPU_COUNT(&old)));
}

// The decoder takes the count the rule gives for its track's picture size,
// or the one it is given.
TEST(VpxDecodeThreads, DecoderTakesTheRuleOrTheGivenCount) {
    TrackedMemoryCheck memory;
    EncodedFrameQueue input(kFrameQueueUnlimited);
    input.Close();
    VideoMetadata metadata;
    metadata.codec = VideoCodec_VP9;
    metadata.width = 3840;
    metadata.height = 2160;
    {
        VpxDecoder chosen(&metadata, &input);
        EXPECT_EQ(chosen.GetDecodeThreads(), VpxDecodeThreadsFor(3840, 2160));
        VpxDecoder given(&metadata, &input, nullptr, 3);
        EXPECT_EQ(given.GetDecodeThreads(), 3u);
    }
    metadata.width = 320;
    metadata.height = 180;
    VpxDecoder small(&metadata, &input);
    EXPECT_EQ(small.GetDecodeThreads(), 1u);
}
