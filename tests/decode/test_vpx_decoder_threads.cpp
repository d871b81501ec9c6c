// The decoder's two threads blocking on full queues and waking up.
#include "TestSupport.h"
#include "VpxTestHarness.h"

using namespace vptest;

namespace {

std::vector<EncodedPicture> SmallStream(int count, VideoCodec codec = VideoCodec_VP8) {
    VpxStreamSettings settings;
    settings.codec = codec;
    settings.width = 32;
    settings.height = 32;
    return EncodeVpx(settings, count);
}

// Pushes the pictures and waits until the pipeline is stopped on full
// queues: 5 pictures in the output, one held by the convert thread, 5 in the
// YUV queue and one more held by the decode thread, `rest` frames left in
// the input.
void FillPipeline(VpxHarness& h, const std::vector<EncodedPicture>& pictures, size_t rest) {
    h.PushStream(pictures);
    ASSERT_TRUE(WaitUntil([&] {
        return h.decoder->GetOutputQueue()->Count() == 5 && h.decoder->GetYuvQueue()->Count() == 5 &&
               h.input.Count() == rest && h.log.Count() == 12;
    }));
}

}  // namespace

// A flush marker empties both queues: nothing decoded before it reaches the
// output afterwards, and the threshold is cleared.
TEST(VpxDecoderThreads, FlushMarkerEmptiesBothQueues) {
    TrackedMemoryCheck memory;
    const auto pictures = SmallStream(15);
    VpxHarness h(VideoCodec_VP8);
    FillPipeline(h, std::vector<EncodedPicture>(pictures.begin(), pictures.begin() + 12), 0);

    const MediaTime after = 60'000 * kMs;
    h.Push(MakeFlushMarker(after));
    for (int i = 12; i < 15; ++i) h.Push(MakeFrame(after + MediaTime(i) * kMs, pictures[i].data));
    h.decoder->SetSkipThreshold(50'000 * kMs);

    // One picture taken lets every thread move on to the marker.
    ASSERT_TRUE(h.decoder->GetOutputQueue()->Pop());
    ASSERT_TRUE(WaitUntil([&] {
        MediaTime first = 0;
        return h.decoder->GetOutputQueue()->TimestampAt(0, first) && first >= after;
    }));
    EXPECT_EQ(h.decoder->GetSkipThreshold(), 0u);
    const auto out = h.Drain();
    EXPECT_EQ(out, (std::vector<MediaTime>{after + 12 * kMs, after + 13 * kMs, after + 14 * kMs}));
}

// Destroying the decoder while both threads wait in Push on full queues
// returns, and every frame goes back.
TEST(VpxDecoderThreads, DestructionWhileBlockedInPush) {
    TrackedMemoryCheck memory;
    for (VideoCodec codec : {VideoCodec_VP8, VideoCodec_VP9}) {
        const auto stream = SmallStream(14, codec);
        VpxHarness h(codec);
        FillPipeline(h, stream, 2);
        h.input.Close();
        h.decoder.reset();
        EXPECT_EQ(h.input.Count(), 2u);
    }
}

// A picture that became late while it waited is dropped when a newer one
// waits behind it; the last one available is converted all the same.
TEST(VpxDecoderThreads, LatePicturesDroppedWhileNewerWait) {
    TrackedMemoryCheck memory;
    const auto pictures = SmallStream(9);
    VpxHarness h(VideoCodec_VP8);
    // Pictures 0-4 fill the output, 5 waits in the convert thread, 6-8 in
    // the YUV queue. Picture 5 is never late.
    const MediaTime times[] = {0, 1, 2, 3, 4, 200'000, 6, 7, 8};
    for (int i = 0; i < 9; ++i) h.Push(MakeFrame(times[i] * kMs, pictures[i].data));
    h.input.Close();
    ASSERT_TRUE(WaitUntil([&] {
        return h.decoder->GetYuvQueue()->IsClosed() && h.decoder->GetYuvQueue()->Count() == 3 &&
               h.decoder->GetOutputQueue()->Count() == 5;
    }));
    h.decoder->SetSkipThreshold(100'000 * kMs);
    EXPECT_EQ(h.Drain(), (std::vector<MediaTime>{0, 1 * kMs, 2 * kMs, 3 * kMs, 4 * kMs, 200'000 * kMs, 8 * kMs}));
}

// A decoder whose error appears while it runs (an oversized first key
// frame) can be destroyed before its input is closed, as an owner that drops
// failed decoders at once does: the destruction returns.
TEST(VpxDecoderThreads, DestroyedWithItsInputOpen) {
    TrackedMemoryCheck memory;
    EncodedFrameQueue input(kFrameQueueUnlimited);
    VideoMetadata metadata;
    metadata.codec = VideoCodec_VP8;
    std::optional<VpxDecoder> decoder(std::in_place, &metadata, &input);
    input.Push(MakeFrame(0, SizeHeader(VideoCodec_VP8, false, 16383, 16383)));
    ASSERT_TRUE(WaitUntil([&] { return decoder->GetError() == 1 && input.Count() == 0; }));
    decoder.reset();
    EXPECT_TRUE(input.IsClosed());
}
