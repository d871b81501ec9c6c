// A video decoder too slow for the clock, on the virtual clock: the sound
// plays on without a gap, and the decoder skips to a queued key frame
// instead of decoding, ever further behind, pictures nobody sees.
#include "VpxTestHarness.h"
#include "decode/VpxDecoder.h"
#include "playback/PipelineSupport.h"
#include "playback/PlayerHarness.h"
#include "webm/TestMemoryStream.h"

#include <QUORMemory.h>
#include <QuorServices.h>

#include <algorithm>
#include <string>

namespace {

using namespace vptest;

// Each picture costs this much decoding: 20 pictures a second of a 30
// pictures/s file, 1.5 times what the machine can do.
uint32_t g_decodeMs = 50;

struct SlowDecoding : VpxDecoder::PictureObserver {
    void OnPicture(const YuvFrame&) override {}
    void BeforeDecode() override { QuorThreadSleep(g_decodeMs); }
} g_slow;

IVideoDecoder* CreateSlowDecoder(const VideoMetadata* metadata, EncodedFrameQueue* queue) {
    return QUOR_NEW(VpxDecoder, "test/VpxDecoder", metadata, queue, &g_slow, 1u);
}

class VpxOverloadThreads : public ::testing::Test {
protected:
    void SetUp() override { OrvanUseVirtualClock(true); }
    void TearDown() override { OrvanUseVirtualClock(false); }
};

}  // namespace

// sample.webm: 5 s at 30 pictures/s, key frames at 0, 2 and 4 s. The
// decoder falls 50 ms behind soon after the pictures buffered before the
// start; without the skip it would never show another one. Half a second
// behind, it leaves the rest of the first two seconds undecoded, starts
// again at the key frame at 2 s and shows the pictures from there on time
// until it falls behind again, and the same from 4 s.
TEST_F(VpxOverloadThreads, SlowDecodingSkipsToTheNextKeyFrameAndTheSoundPlaysOn) {
    vptest::TrackedMemoryCheck memory;
    std::vector<uint8_t> bytes = ReadFile(vptest::FixturePath("sample.webm"));
    ASSERT_FALSE(bytes.empty());
    TestMemoryStream stream(bytes.data(), bytes.data() + bytes.size());
    auto* sink = QUOR_NEW(ClockSink, "test/ClockSink");
    MediaComponentFactories factories;
    factories.createVideoDecoder = &CreateSlowDecoder;
    auto* controller = QUOR_NEW(VideoController, "test/VideoController", sink, &stream, 0, false, factories);
    Playback playback;
    Play(*controller, playback, sink, 3000);
    EXPECT_EQ(controller->GetState(), DONE);

    // The sound: all of it, and the clock never paused for the pictures.
    EXPECT_GE(sink->SoundTaken(), 4900 * kMs);
    EXPECT_EQ(std::count(playback.states.begin(), playback.states.end(), BUFFERING), 0);
    EXPECT_EQ(sink->Pauses(), 0);

    // The pictures: in order, and a run of them after each key frame (at
    // 2 and 4 s) the decoder skipped to; nothing from the stretch skipped.
    std::string shown;
    for (MediaTime t : playback.presented) shown += std::to_string(t / kMs) + " ";
    EXPECT_TRUE(std::is_sorted(playback.presented.begin(), playback.presented.end())) << shown;
    auto between = [&](MediaTime from, MediaTime to) {
        return std::count_if(playback.presented.begin(), playback.presented.end(),
                             [&](MediaTime t) { return t >= from * kMs && t < to * kMs; });
    };
    EXPECT_GE(between(2000, 3000), 10) << shown;
    EXPECT_GE(between(4000, 5000), 10) << shown;
    EXPECT_EQ(between(1000, 2000), 0) << shown;
    PlayerStatus status;
    controller->GetErrors(status);
    EXPECT_FALSE(status.IsFailure()) << status.GetMessage();
    QuorDelete(controller);
    QuorDelete(sink);
}

// Which chunks the decoder leaves undecoded: pictures 33 ms apart, all
// queued at once, the clock 10 s past them. Far behind, the chunks before
// a queued key frame are left out (the first chunk, which decides the
// alpha stream, is always decoded); without a key frame to go on from,
// every chunk over the first second far behind is decoded and the rest
// left out; on time, or with an alpha stream, every chunk is decoded.
TEST_F(VpxOverloadThreads, FarBehindOnlyTheChunksBeforeAQueuedKeyFrameAreLeftOut) {
    struct Case {
        const char* name;
        int keyInterval;
        MediaTime threshold;
        bool alpha;
        int pictures;
        int decodes;
    } cases[] = {
        {"key frame at 12", 12, 10'000 * kMs, false, 24, 13},
        {"no later key frame", 0, 10'000 * kMs, false, 24, 24},
        // Far behind from picture 1 (33 ms): picture 32 (1056 ms) is the
        // first a second or more later, and the first left out.
        {"no later key frame, 2 s of pictures", 0, 10'000 * kMs, false, 60, 32},
        {"on time", 12, 0, false, 24, 24},
        {"with alpha", 12, 10'000 * kMs, true, 24, 24},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vptest::TrackedMemoryCheck memory;
        VpxStreamSettings settings;
        settings.width = 32;
        settings.height = 32;
        settings.keyInterval = c.keyInterval;
        const auto pictures = EncodeVpx(settings, c.pictures);
        const auto alpha = EncodeVpx(settings, c.pictures, PaintAlpha);
        VpxHarness h(VideoCodec_VP8);
        OrvanHostStep([&] {
            h.decoder->SetSkipThreshold(c.threshold);
            h.PushStream(pictures, 33 * kMs, c.alpha ? &alpha : nullptr);
            h.input.Close();
        });
        std::vector<MediaTime> shown;
        OrvanHostStep([&] { shown = h.Drain(); });
        EXPECT_EQ(h.log.decodes.load(), c.decodes);
        // On time every picture is shown; late, none.
        EXPECT_EQ(shown.size(), c.threshold == 0 ? size_t(c.pictures) : 0u);
    }
}

// A picture carries the time since the one before it in the stream, also
// when that one was never decoded: 24 pictures 100 ms apart, key frames at
// 0 and 12, the clock at 1.2 s. Pictures 1-11 are left out; 12 follows 11,
// 100 ms after it, not the 1.2 s since picture 0 (the last picture of a
// file lasts that long).
TEST_F(VpxOverloadThreads, PicturesCarryTheStreamSpacingAcrossASkip) {
    vptest::TrackedMemoryCheck memory;
    VpxStreamSettings settings;
    settings.width = 32;
    settings.height = 32;
    settings.keyInterval = 12;
    const auto pictures = EncodeVpx(settings, 24);
    VpxHarness h(VideoCodec_VP8);
    OrvanHostStep([&] {
        h.decoder->SetSkipThreshold(1200 * kMs);
        h.PushStream(pictures, 100 * kMs, nullptr);
        h.input.Close();
    });
    std::vector<std::pair<MediaTime, MediaTime>> shown;  // timestamp, spacing
    OrvanHostStep([&] {
        while (FramePtr<VideoFrame> frame = h.decoder->GetOutputQueue()->Pop())
            shown.emplace_back(frame->timestamp / kMs, frame->spacing / kMs);
    });
    ASSERT_EQ(shown.size(), 12u);
    for (size_t i = 0; i < shown.size(); ++i) {
        EXPECT_EQ(shown[i].first, MediaTime(1200 + 100 * i));
        EXPECT_EQ(shown[i].second, 100);
    }
}
