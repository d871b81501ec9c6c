// The Vorbis decode thread blocking on its queues and waking up.
#include "TestSupport.h"
#include "VorbisTestHarness.h"

using namespace vptest;

namespace {

const VorbisStream& LongStream() {
    static const VorbisStream stream = EncodeVorbis(2, 44100, 44100 * 2, LeftTone);
    return stream;
}

}  // namespace

// A decoder blocked in Push on its full output goes on when the output is
// flushed (as on a seek), and stops when it is destroyed.
TEST(VorbisDecoderThreads, BlockedPushWakesOnFlushAndDestruction) {
    TrackedMemoryCheck memory;
    const VorbisStream& stream = LongStream();
    ASSERT_GE(stream.packets.size(), 70u);
    VorbisHarness h(stream);
    h.PushPackets(stream, 0, stream.packets.size());
    ASSERT_TRUE(WaitUntil([&] { return h.Output().Count() == 30; }));
    const uint32_t waiting = h.input.Count();
    EXPECT_GT(waiting, 0u);

    h.Output().Flush();
    ASSERT_TRUE(WaitUntil([&] { return h.Output().Count() == 30 && h.input.Count() < waiting; }));
    PcmFrame* first = h.Output().PeekAt(0);
    ASSERT_NE(first, nullptr);
    EXPECT_FALSE(first->IsTimestampMarker()) << "only a flush marker in the input starts a new run";

    h.input.Close();
    h.decoder.reset();
}

// Destroying a decoder that waits for input returns once its owner has
// closed the input.
TEST(VorbisDecoderThreads, DestructionWhileWaitingForInput) {
    TrackedMemoryCheck memory;
    VorbisHarness h(LongStream());
    h.PushPackets(LongStream(), 0, 3);
    ASSERT_TRUE(WaitUntil([&] { return h.Output().Count() == 3 && h.input.Count() == 0; }));
    h.input.Close();
    h.decoder.reset();
}

// Silence for a long gap goes out at the pace of the consumer, within the
// queue's limit, and ends at a seek: once both queues are flushed, the
// flush marker's run follows a few frames later.
TEST(VorbisDecoderThreads, SeekEndsTheSilenceOfALongGap) {
    TrackedMemoryCheck memory;
    const VorbisStream& stream = LongStream();
    VorbisHarness h(stream);
    h.PushPackets(stream, 0, 3);
    // Ten hours later.
    h.input.Push(MakeFrame(36'000'000 * kMs, stream.packets[3]));
    ASSERT_TRUE(WaitUntil([&] { return h.Output().Count() == 30 && h.input.Count() == 0; }));
    // The queue's frames and the one in hand, and no more.
    EXPECT_TRUE(WaitUntil([] { return OrvanTrackedMemoryForTag("PcmFrame").blocks == 31u; }));
    EXPECT_EQ(h.Output().Count(), 30u);

    // A seek, as the parser and the controller carry it out.
    h.input.Flush();
    h.Output().Flush();
    h.input.Push(MakeFlushMarker(100 * kMs));
    h.PushPackets(stream, 10, 14);
    size_t stale = 0;
    for (;;) {
        FramePtr<PcmFrame> frame = h.Output().Pop();
        ASSERT_TRUE(frame);
        if (frame->IsTimestampMarker()) {
            EXPECT_EQ(frame->timestamp, 110 * kMs) << "the first packet after the seek gives no sound";
            break;
        }
        ASSERT_LT(++stale, 5u) << "the silence goes on after the seek";
    }
    const auto after = h.Drain();
    ASSERT_EQ(after.size(), 3u);
    for (const PcmOut& f : after) EXPECT_GE(f.timestamp, 110 * kMs);
}
