/*
 * Moves a virtual clock by hand and checks a stopwatch's reading after each step, so the expected
 * times are exact and need no real waiting. The tests cover nested pauses, restarts, rounding,
 * long runs and rate changes. The fixture turns the virtual clock on before each test and off
 * after it.
 */
#include "TestSupport.h"

#include "framework/PausableStopwatch.h"

namespace {

constexpr uint64_t kMs = 1'000'000;

class PausableStopwatchTest : public ::testing::Test {
protected:
    void SetUp() override { OrvanUseVirtualClock(true); }
    void TearDown() override { OrvanUseVirtualClock(false); }
};

}  // namespace

TEST_F(PausableStopwatchTest, PausesNestAndStartKeepsTheDepth) {
    PausableStopwatch watch;
    OrvanAdvanceClock(5 * kMs);
    EXPECT_EQ(watch.GetElapsedNanoseconds(), 0u);  // never started

    watch.Pause();  // before Start: Start keeps the pause
    watch.Start();
    OrvanAdvanceClock(10 * kMs);
    EXPECT_EQ(watch.GetElapsedNanoseconds(), 0u);
    watch.Resume();
    OrvanAdvanceClock(10 * kMs);
    EXPECT_EQ(watch.GetElapsedNanoseconds(), 10 * kMs);

    watch.Pause();
    watch.Pause();
    OrvanAdvanceClock(7 * kMs);
    watch.Resume();
    OrvanAdvanceClock(7 * kMs);
    EXPECT_EQ(watch.GetElapsedNanoseconds(), 10 * kMs);  // still paused once
    watch.Resume();
    // Only this step counts after the second Resume: 10 ms + 3 ms = 13 ms. The 14 ms spent under
    // the nested pauses add nothing.
    OrvanAdvanceClock(3 * kMs);
    EXPECT_EQ(watch.GetElapsedNanoseconds(), 13 * kMs);

    watch.Start();  // restarts from zero while running
    OrvanAdvanceClock(1 * kMs);
    EXPECT_EQ(watch.GetElapsedNanoseconds(), 1 * kMs);
}

TEST_F(PausableStopwatchTest, MicrosecondResolutionAndNoOverflowOnLongRuns) {
    PausableStopwatch watch;
    watch.Start();
    OrvanAdvanceClock(1'999);
    EXPECT_EQ(watch.GetElapsedNanoseconds(), 1'000u);
    // Six hours: ticks * 10^6 would not fit in 64 bits.
    const uint64_t sixHours = 6ull * 3600 * 1000 * kMs;
    // The clock now stands at six hours + 2'500 ns since Start. Rounding down applies to the
    // total, not to each step: rounded separately, the two steps would give only six hours + 1'000
    // ns.
    OrvanAdvanceClock(sixHours - 1'999 + 2'500);
    EXPECT_EQ(watch.GetElapsedNanoseconds(), sixHours + 2'000);
}

// A rate change counts from that moment on, running or paused, and stays
// through a restart.
TEST_F(PausableStopwatchTest, RunsAtItsRateFromEachChangeOn) {
    PausableStopwatch watch;
    watch.Start();
    OrvanAdvanceClock(10 * kMs);
    watch.SetRate(2.0);
    OrvanAdvanceClock(10 * kMs);
    EXPECT_EQ(watch.GetElapsedNanoseconds(), 30 * kMs);
    watch.Pause();
    watch.SetRate(0.5);
    OrvanAdvanceClock(10 * kMs);
    EXPECT_EQ(watch.GetElapsedNanoseconds(), 30 * kMs);
    watch.Resume();
    // Half rate adds 5 ms to the 30 ms already counted.
    OrvanAdvanceClock(10 * kMs);
    EXPECT_EQ(watch.GetElapsedNanoseconds(), 35 * kMs);
    watch.Start();
    OrvanAdvanceClock(8 * kMs);
    EXPECT_EQ(watch.GetElapsedNanoseconds(), 4 * kMs);
    EXPECT_EQ(watch.GetRate(), 0.5);
}
