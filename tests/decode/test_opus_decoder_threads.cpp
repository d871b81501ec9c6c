// The Opus decode thread blocking on its queues and waking up.
#include "OpusTestHarness.h"

using namespace vptest;

namespace {

// Waits until the decoder has taken all its input and a new run's marker
// leads its output.
bool WaitForNewRun(OpusHarness& h) {
    return WaitUntil([&] {
        PcmFrame* front = h.decoder->GetOutputQueue()->PeekAt(0);
        return front && front->IsTimestampMarker() && h.input.Count() == 0;
    });
}

}  // namespace

// A decoder blocked in Push on its full output goes on when the output is
// flushed (as on a seek) and when a flush marker arrives meanwhile, and
// stops when it is destroyed.
TEST(OpusDecoderThreads, BlockedPushWakesOnFlushAndDestruction) {
    TrackedMemoryCheck memory;
    OpusHarness h("opus_seek.webm");
    ASSERT_GE(h.packets.size(), 90u);
    h.Push(0, 60);
    ASSERT_TRUE(WaitUntil([&] { return h.decoder->GetOutputQueue()->Count() == 30; }));
    const uint32_t waiting = h.input.Count();
    EXPECT_GT(waiting, 0u);

    h.decoder->GetOutputQueue()->Flush();
    ASSERT_TRUE(WaitUntil([&] { return h.decoder->GetOutputQueue()->Count() == 30 && h.input.Count() < waiting; }));
    PcmFrame* first = h.decoder->GetOutputQueue()->PeekAt(0);
    ASSERT_NE(first, nullptr);
    EXPECT_FALSE(first->IsTimestampMarker()) << "only a flush marker in the input starts a new run";

    // A seek while the decoder waits: its marker leads the new run.
    h.PushFlushMarker(h.packets[70].timestamp);
    h.Push(70, 72);
    h.decoder->GetOutputQueue()->Flush();
    ASSERT_TRUE(WaitForNewRun(h));
    // The fresh state drops its pre-skip (312 samples, the CodecDelay) again.
    EXPECT_EQ(h.decoder->GetOutputQueue()->PeekAt(0)->timestamp, h.packets[70].timestamp);

    h.Push(72, h.packets.size());
    h.input.Close();
    h.decoder.reset();
}

// A seek while the decoder fills a long gap with silence (blocked on its
// full output): the flushes of the seek end the silence, and the new run
// follows at once.
TEST(OpusDecoderThreads, SeekEndsTheSilenceOfAGap) {
    TrackedMemoryCheck memory;
    OpusHarness h("opus_seek.webm");
    h.Push(0, 20);
    h.Push(20, 21, false, 9'000 * int64_t(kMs));  // 9 s of silence before it
    ASSERT_TRUE(WaitUntil([&] { return h.decoder->GetOutputQueue()->Count() == 30 && h.input.Count() == 0; }));

    // The parser's flush and marker, and the controller's flush.
    h.input.Flush();
    h.PushFlushMarker(h.packets[50].timestamp);
    h.Push(50, 52);
    h.decoder->GetOutputQueue()->Flush();
    ASSERT_TRUE(WaitForNewRun(h));
    EXPECT_EQ(h.decoder->GetOutputQueue()->PeekAt(0)->timestamp, h.packets[50].timestamp);
    h.input.Close();
    h.decoder.reset();
}
