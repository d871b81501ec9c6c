// __init__ again on a player: a fresh start (no error, no picture shown),
// never held up by the old playback's stream, and a controller that cannot
// be made is reported like any other error.
#include "decode/DecodeTestSupport.h"
#include "playback/PlayerHarness.h"
#include "playback/VideoPlayerDeleter.h"
#include "webm/test_demuxer_support.h"

#include <array>
#include <chrono>
#include <cstring>
#include <fstream>
#include <future>
#include <iterator>
#include <thread>

using namespace vptest;

namespace {

using PlayerReinitThreads = PlayerTest;

std::vector<uint8_t> FixtureBytes(const std::string& name) {
    std::ifstream in(FixturePath(name), std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), {});
}

// A file of one 64x48 picture at 0 ms in one flat colour (Y, U, V).
webmtest::Bytes OnePictureFile(uint8_t y, uint8_t u, uint8_t v) {
    VpxStreamSettings settings;
    const auto pictures = EncodeVpx(settings, 1, [&](int, vpx_image_t& image) {
        const uint8_t values[3] = {y, u, v};
        for (int plane = 0; plane < 3; ++plane) {
            const unsigned width = plane ? (image.d_w + 1) / 2 : image.d_w;
            const unsigned height = plane ? (image.d_h + 1) / 2 : image.d_h;
            for (unsigned row = 0; row < height; ++row)
                std::memset(image.planes[plane] + row * image.stride[plane], values[plane], width);
        }
    });
    EXPECT_EQ(pictures.size(), 1u);
    return webmtest::File(webmtest::VideoTrack(1, "V_VP8", 64, 48),
                          webmtest::Cluster(0, webmtest::SimpleBlock(1, 0, pictures.at(0).data)));
}

// The texture's middle pixel as {B, G, R}.
std::array<int, 3> MiddlePixel(IZelTestTexture* texture) {
    const uint8_t* p = texture->GetPixels() + (size_t(texture->GetHeight() / 2) * texture->GetWidth() +
                                               size_t(texture->GetWidth() / 2)) * 4;
    return {p[0], p[1], p[2]};
}

}  // namespace

TEST_F(PlayerReinitThreads, TheNewFilesPictureIsWrittenEvenWithTheTimestampLastShown) {
    PlayerHarness h(64, 48);
    h.OpenBytes(OnePictureFile(81, 90, 240), false);  // red
    ASSERT_TRUE(h.PlayToEnd());
    ASSERT_EQ(h.texture->GetWrites().size(), 1u);
    EXPECT_GT(MiddlePixel(h.texture)[2], 200);
    const webmtest::Bytes blue = OnePictureFile(41, 240, 110);
    IOrvanStream* second = OrvanCreateBytesStream(blue.data(), blue.size());
    ASSERT_TRUE(h.player->Initialize(second, nullptr, 0, false).IsSuccess());
    h.stream->Release();
    h.stream = second;
    ASSERT_TRUE(h.TickUntil([&] { return h.player->GetState() == DONE && h.texture->GetWrites().size() >= 2; }));
    EXPECT_EQ(h.texture->GetWrites().size(), 2u);
    const auto pixel = MiddlePixel(h.texture);
    EXPECT_GT(pixel[0], 200);
    EXPECT_LT(pixel[2], 60);
    EXPECT_EQ(h.player->GetLastFrameTimestamp(), 0u);
}

TEST_F(PlayerReinitThreads, ANewPlaybackStartsWithoutTheOldError) {
    PlayerHarness h;
    h.Open("truncated_header.webm", false);
    ASSERT_TRUE(h.TickUntil([&] { return h.errors == 1; }));
    EXPECT_STREQ(h.player->Validate().GetMessage(), "video stream is invalid (could not read metadata)");
    // A healthy file plays to its end without an error ...
    const std::vector<uint8_t> healthy = FixtureBytes("vp8_video_only.webm");
    IOrvanStream* second = OrvanCreateBytesStream(healthy.data(), healthy.size());
    ASSERT_TRUE(h.player->Initialize(second, nullptr, 0, false).IsSuccess());
    EXPECT_FALSE(h.player->Validate().IsFailure());
    ASSERT_TRUE(h.PlayToEnd());
    EXPECT_FALSE(h.player->Validate().IsFailure());
    EXPECT_EQ(h.errors, 1);
    EXPECT_GE(h.written.size(), 60u);
    second->Release();
    // ... and the error of the next one reaches on_error again.
    IOrvanStream* empty = OrvanCreateBytesStream(nullptr, 0);
    ASSERT_TRUE(h.player->Initialize(empty, nullptr, 0, false).IsSuccess());
    empty->Release();
    ASSERT_TRUE(h.TickUntil([&] { return h.errors == 2; }));
    EXPECT_STREQ(h.player->Validate().GetMessage(), "video stream is invalid (could not read metadata)");
}

TEST_F(PlayerReinitThreads, InitialisingAgainOverAStalledStreamReturnsAtOnce) {
    const std::vector<uint8_t> bytes = FixtureBytes("vp8_vorbis.webm");
    enum Next { kOtherStreamAndSink, kSameSink, kSameStream };
    struct Case { const char* name; Next next; bool deferred; } cases[] = {
        // Nothing shared: the old controller goes to the teardown.
        {"another stream and sink", kOtherStreamAndSink, true},
        // Shared: the old controller goes inside the call, its read ended.
        {"the same sink", kSameSink, false},
        {"the same stream", kSameStream, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OrvanClearStatistics();
        PlayerHarness h;
        IOrvanProgressiveStream* stalled = OrvanCreateProgressiveStream();
        stalled->Append(bytes.data(), bytes.size() / 2);
        h.stream = stalled;
        h.sink = ExposedClockSink::Create();
        ASSERT_TRUE(h.player->Initialize(stalled, h.sink, 0, false).IsSuccess());
        ASSERT_TRUE(WaitUntil([&] {
            h.Tick();
            return stalled->GetWaitingReaders() == 1;
        }));
        IOrvanStream* next = c.next == kSameStream ? stalled : OrvanCreateBytesStream(bytes.data(), bytes.size());
        ExposedClockSink* nextSink = c.next == kSameSink ? h.sink : ExposedClockSink::Create();
        // On another thread, so that a call that blocks fails the test
        // instead of hanging it: the stream's end then lets it return.
        std::future<bool> call = std::async(std::launch::async, [&] {
            return h.player->Initialize(next, nextSink, 0, false).IsSuccess();
        });
        const bool returned = call.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
        if (!returned) stalled->Finish();
        EXPECT_TRUE(returned) << "Initialize waited for the stalled stream";
        EXPECT_TRUE(call.get());
        if (next != stalled) next->Release();  // the player holds them
        if (nextSink != h.sink) nextSink->Release();
        if (c.deferred) {
            EXPECT_EQ(VideoPlayerDeleter::GetPendingCount(), 1u);
        } else {
            EXPECT_EQ(OrvanStatisticsValues("VideoPlayer/destructorTime").size(), 1u);
            EXPECT_EQ(VideoPlayerDeleter::GetPendingCount(), 0u);
        }
        if (c.next == kSameStream) {
            // The stream reads again for the new playback once the old one
            // has gone: here it stays stalled, and the new reader waits.
            EXPECT_TRUE(WaitUntil([&] {
                h.Tick();
                return stalled->GetWaitingReaders() == 1;
            }));
            stalled->Finish();
        } else {
            ASSERT_TRUE(h.PlayToEnd());
            EXPECT_GE(h.written.size(), 55u);
        }
        ASSERT_TRUE(CollectTeardowns());
        EXPECT_EQ(OrvanStatisticsValues("VideoPlayer/destructorTime").size(), 1u);
        EXPECT_TRUE(WaitUntil([&] {
            h.Tick();
            return stalled->GetWaitingReaders() == 0;
        }));
    }
}

TEST_F(PlayerReinitThreads, AControllerThatCannotBeMadeIsReportedAndTheNextStartIsClean) {
    PlayerHarness h;
    OrvanFailAllocationsForTag("VideoPlayer.m_video");
    h.Open("vp8_video_only.webm", false);
    OrvanFailAllocationsForTag("");
    EXPECT_EQ(h.player->GetState(), DONE);
    for (int i = 0; i < 5; ++i) h.Tick();
    EXPECT_EQ(h.errors, 1);  // once
    EXPECT_STREQ(h.player->Validate().GetMessage(), "unexpected error");
    EXPECT_EQ(h.states, std::vector<int32_t>{DONE});
    EXPECT_EQ(h.player->GetMediaTime(), 0u);
    // The next __init__ plays, with no error.
    const std::vector<uint8_t> bytes = FixtureBytes("vp8_video_only.webm");
    IOrvanStream* second = OrvanCreateBytesStream(bytes.data(), bytes.size());
    ASSERT_TRUE(h.player->Initialize(second, nullptr, 0, false).IsSuccess());
    h.stream->Release();
    h.stream = second;
    EXPECT_FALSE(h.player->Validate().IsFailure());
    ASSERT_TRUE(h.PlayToEnd());
    EXPECT_EQ(h.errors, 1);
    EXPECT_GE(h.written.size(), 60u);
}
