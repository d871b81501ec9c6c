#include "decode/PcmRun.h"

#include "framework/FrameOwner.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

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

namespace {

// A run at 1000 samples per second (one sample a millisecond), mono, into
// a queue it owns; packets carry 1, 2, 3 ... so cuts show.
struct RunHarness : FrameOwner<PcmFrame> {
    RunHarness() { run.SetFormat(1000, 1); }
    void ReturnFrame(PcmFrame* frame) override { pool.Return(frame); }

    void Emit(int64_t timeMs, int32_t count) {
        run.Emit(
            count, timeMs * 1'000'000,
            [](int16_t* out, int32_t first, int32_t n) {
                for (int32_t i = 0; i < n; ++i) out[i] = int16_t(first + i + 1);
            },
            pool, queue, [] { return false; });
    }
    // Markers (their times in ms) and the samples between them, as text.
    std::string Take() {
        queue.Close();
        std::string out;
        while (FramePtr<PcmFrame> frame = queue.Pop()) {
            if (frame->IsTimestampMarker()) {
                out += "|" + std::to_string(frame->timestamp / 1'000'000) + ":";
                continue;
            }
            for (int32_t i = 0; i < frame->sampleCount; ++i) out += " " + std::to_string(frame->samples[i]);
        }
        return out;
    }

    QuorMutex mutex{"test", "mutex"};
    PcmFramePool pool{mutex, "test pool"};
    FrameQueue<PcmFrame> queue{kFrameQueueUnlimited, this};
    PcmRun run;
};

constexpr MediaTime kMsNs = 1'000'000;

}  // namespace

// Where sound goes: a run begins at its first sample; after a seek at the
// target, at once (sound before it cut, silence up to the first sound
// after it, the marker alone when none follows); in a loop, sound past its
// pass's end is cut and each pass's first sound goes exactly at its time.
TEST(PcmRun, PlacesSoundOnTheRunsTimeline) {
    const struct {
        const char* what;
        std::function<void(RunHarness&)> steps;
        const char* expected;
    } cases[] = {
        {"start", [](RunHarness& h) { h.Emit(5, 3); }, "|5: 1 2 3"},
        {"seek into a packet", [](RunHarness& h) {
             h.run.Restart(20 * kMsNs, 0, h.pool, h.queue);
             h.Emit(17, 5);
         }, "|20: 4 5"},
        {"seek before the sound", [](RunHarness& h) {
             h.run.Restart(20 * kMsNs, 0, h.pool, h.queue);
             h.Emit(23, 2);
         }, "|20: 0 0 0 1 2"},
        {"seek with no sound after it", [](RunHarness& h) {
             h.Emit(0, 2);
             h.run.Restart(20 * kMsNs, 0, h.pool, h.queue);
             h.Emit(10, 5);  // all before the target
             h.run.Finish(h.pool, h.queue);
         }, "|0: 1 2|20:"},
        {"flush without a target, no sound", [](RunHarness& h) {
             h.run.Restart(kNoMediaTime, 30 * kMsNs, h.pool, h.queue);
             h.run.Finish(h.pool, h.queue);
         }, "|30:"},
        {"decode-only sound only after a seek", [](RunHarness& h) {
             EXPECT_FALSE(h.run.PlaysDecodeOnly());
             h.run.Restart(20 * kMsNs, 0, h.pool, h.queue);
             EXPECT_TRUE(h.run.PlaysDecodeOnly());
         }, "|20:"},
        {"pass end and the next pass's start", [](RunHarness& h) {
             EXPECT_FALSE(h.run.EnterPass(0, 10 * kMsNs));
             h.Emit(0, 3);
             h.Emit(8, 4);  // within the gap tolerance: follows at once; two samples past the end go
             EXPECT_TRUE(h.run.EnterPass(10 * kMsNs, 20 * kMsNs));
             h.Emit(12, 2);  // exactly at its time: silence up to 12 ms
         }, "|0: 1 2 3 1 2 0 0 0 0 0 0 0 1 2"},
        {"a pass whose sound ran on", [](RunHarness& h) {
             h.run.EnterPass(0, kNoMediaTime);  // the length not known yet
             h.Emit(0, 12);
             EXPECT_TRUE(h.run.EnterPass(10 * kMsNs, 20 * kMsNs));
             h.Emit(10, 3);  // the head that overlaps the sound before goes
         }, "|0: 1 2 3 4 5 6 7 8 9 10 11 12 3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RunHarness h;
        c.steps(h);
        EXPECT_EQ(h.Take(), c.expected);
    }
}
