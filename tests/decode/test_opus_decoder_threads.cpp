// The Opus decode thread blocking on its queues and waking up.
#include "OpusTestHarness.h"

using namespace vptest;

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
    ASSERT_TRUE(WaitUntil([&] {
        PcmFrame* front = h.decoder->GetOutputQueue()->PeekAt(0);
        return front && front->IsTimestampMarker() && h.input.Count() == 0;
    }));
    // The fresh state drops its pre-skip (312 samples, the CodecDelay) again.
    EXPECT_EQ(h.decoder->GetOutputQueue()->PeekAt(0)->timestamp, h.packets[70].timestamp);

    h.Push(72, h.packets.size());
    h.input.Close();
    h.decoder.reset();
}
