#include "decode/PcmRun.h"

#include <gtest/gtest.h>

// The gap before a packet, in samples at the run's rate: nothing within
// 40 ms of the run's end or before it; rounded to the nearest sample; no
// overflow however far the timestamps lie.
TEST(PcmRun, GapBeforeAPacket) {
    constexpr MediaTime kMs = 1'000'000;
    const struct { MediaTime start; uint32_t rate; uint64_t samples; MediaTime timestamp; uint64_t gap; } cases[] = {
        {0, 48000, 0, 40 * kMs, 0},
        {0, 48000, 0, 40 * kMs + 1, 1920},
        {0, 44100, 44100, 1050 * kMs, 2205},
        {0, 44100, 44100, 900 * kMs, 0},                   // behind the run's end
        {1000 * kMs, 22050, 11025, 1500 * kMs, 0},         // exactly at the end
        {1000 * kMs, 22050, 11025, 2000 * kMs + 22676, 11026},  // rounded to the nearest
        {0, 48000, 0, MediaTime(1) << 62, (uint64_t(1) << 62) / 1'000'000'000 * 48000 + 20515},  // .427387904 s
        {kNoMediaTime - 10, 48000, 48000, kNoMediaTime, 0},  // the end saturates
    };
    for (const auto& c : cases) {
        PcmRun run;
        run.Start(c.start, c.rate);
        run.Advance(c.samples);
        EXPECT_EQ(run.GapBefore(c.timestamp), c.gap) << c.start << " + " << c.samples << " / " << c.rate << " to "
                                                     << c.timestamp;
    }
}
