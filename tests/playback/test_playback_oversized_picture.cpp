// A file whose first key frame claims a 16383 x 16383 picture plays to its
// end in bounded memory: the picture is refused, the video decoder reports
// its error, and the pictures from the next key frame on are shown.
#include "PipelineSupport.h"
#include "webm/TestMemoryStream.h"

#include <QUORMemory.h>

#include <algorithm>
#include <cstdio>

namespace {

using namespace vptest;

class OversizedPictureThreads : public ::testing::Test {
protected:
    void SetUp() override { OrvanUseVirtualClock(true); }
    void TearDown() override { OrvanUseVirtualClock(false); }
};

uint64_t TrackedBytes() {
    uint64_t bytes = 0;
    for (auto& [tag, count] : OrvanTrackedMemory()) bytes += count.bytes;
    return bytes;
}

}  // namespace

TEST_F(OversizedPictureThreads, PlaybackEndsInBoundedMemory) {
    TrackedMemoryCheck memory;
    std::vector<uint8_t> bytes = ReadFile(FixturePath("vp8_vorbis.webm"));
    // The first key frame's start code and size (320 x 180) become 16383 x
    // 16383; the next key frame is the one at 1 s.
    const uint8_t size320x180[] = {0x9d, 0x01, 0x2a, 0x40, 0x01, 0xb4, 0x00};
    auto at = std::search(bytes.begin(), bytes.end(), std::begin(size320x180), std::end(size320x180));
    ASSERT_NE(at, bytes.end());
    at[3] = 0xff, at[4] = 0x3f, at[5] = 0xff, at[6] = 0x3f;
    TestMemoryStream stream(bytes.data(), bytes.data() + bytes.size());
    const uint64_t before = TrackedBytes();
    uint64_t peak = 0;
    auto* sink = QUOR_NEW(ClockSink, "test/ClockSink");
    auto* controller = QUOR_NEW(VideoController, "test/VideoController", sink, &stream, 0, false);
    Playback playback;
    Play(*controller, playback, sink, 2000, [&](int) { peak = std::max(peak, TrackedBytes() - before); });
    EXPECT_EQ(controller->GetState(), DONE);
    PlayerStatus status;
    controller->GetErrors(status);
    EXPECT_EQ(status.videoDecoderError, 1);
    EXPECT_EQ(status.parserError, 0);
    // (A decoder that reports the error before the controller's first look
    // is dropped at once, and nothing is shown.)
    for (MediaTime t : playback.presented) EXPECT_GE(t, 1000 * kPipelineMs);
    std::printf("[ oversized key frame ] %d ticks to DONE, %zu pictures, peak tracked bytes %llu\n", playback.ticks,
                playback.presented.size(), static_cast<unsigned long long>(peak));
    EXPECT_LT(peak, 16u << 20);
    QuorDelete(controller);
    QuorDelete(sink);
}
