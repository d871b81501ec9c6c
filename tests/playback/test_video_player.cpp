// The player object over the real parser and decoders, ticked by the engine
// on the virtual clock with a CPU texture attached: states, pictures,
// errors, the texture protocol and the script's controls.
#include "decode/YuvToBgraAverage.h"
#include "playback/PlayerHarness.h"
#include "decode/DecodeTestSupport.h"
#include "webm/test_demuxer_support.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>

using namespace vptest;

namespace {

struct InfoMap : IVideoInfoMap {
    std::map<std::string, int32_t> values;
    void Set(const char* key, int32_t value) override { values[key] = value; }
};


using VideoPlayerTest = PlayerTest;
using VideoPlayerThreads = PlayerTest;

// States reported in playback order (each later than the one before, but
// BUFFERING and PLAYING may alternate), ending with DONE.
void ExpectStatesInOrder(const std::vector<int32_t>& states) {
    std::string text;
    for (int32_t s : states) text += std::to_string(s) + " ";
    SCOPED_TRACE("states " + text);
    ASSERT_GE(states.size(), 3u);
    EXPECT_LE(states[0], INITIAL_BUFFERING);  // metadata may be parsed before the first tick
    EXPECT_EQ(states.back(), DONE);
    for (size_t i = 1; i < states.size(); ++i) {
        EXPECT_NE(states[i], states[i - 1]);
        // Only BUFFERING leads back to PLAYING.
        if (states[i] < states[i - 1]) {
            EXPECT_EQ(states[i], PLAYING);
        }
    }
    EXPECT_NE(std::find(states.begin(), states.end(), PLAYING), states.end());
}

}  // namespace

TEST_F(VideoPlayerTest, UninitialisedPlayerReportsEmptyValues) {
    VideoPlayer* player = VideoPlayer::Create();
    ASSERT_NE(player, nullptr);
    EXPECT_EQ(OrvanLiveInstances("VideoPlayer"), liveBefore + 1);
    EXPECT_EQ(player->GetState(), UNINITIALIZED);
    EXPECT_FALSE(player->IsPaused());
    EXPECT_EQ(player->GetMediaTime(), 0u);
    EXPECT_EQ(player->GetDuration(), 0u);
    EXPECT_EQ(player->GetDownloadedMediaTime(), 0u);
    player->Pause();
    player->Seek(5);
    EXPECT_FALSE(player->Validate().IsFailure());
    InfoMap info;
    EXPECT_STREQ(player->GetVideoInfo(info).GetMessage(), "video not initialized");
    EXPECT_STREQ(player->Tick().GetMessage(), "video player is not initialized");
    ScriptResult result = player->Initialize(nullptr, nullptr, 0, false);
    EXPECT_EQ(result.kind, 12);
    EXPECT_STREQ(result.message, "need a valid stream");
    EXPECT_EQ(player->GetState(), UNINITIALIZED);
    void* out = nullptr;
    ASSERT_TRUE(player->QueryInterface(Zu::IID("VideoPlayer"), &out, 0));
    EXPECT_EQ(out, static_cast<void*>(player));
    player->Release();
    ASSERT_TRUE(player->QueryInterface(OrvanIidIWeakObject(), &out, 1));
    EXPECT_EQ(player->GetRefCount(), 2);
    static_cast<IWeakObject*>(out)->Release();
    EXPECT_TRUE(player->Notify(nullptr));
    player->Release();  // a teardown without a controller, collected by a tick
}

TEST_F(VideoPlayerThreads, InitialisingAgainHandsTheOldControllerToTheTeardown) {
    PlayerHarness h;
    h.Open("vp8_video_only.webm", false);
    ASSERT_TRUE(h.TickUntil([&] { return h.player->GetState() == PLAYING; }));
    OrvanClearStatistics();
    std::ifstream in(FixturePath("vp9_alpha.webm"), std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
    IOrvanStream* second = OrvanCreateBytesStream(bytes.data(), bytes.size());
    ASSERT_TRUE(h.player->Initialize(second, nullptr, 0, false).IsSuccess());
    // The first controller shares nothing with the new playback: it goes on
    // a teardown thread, which keeps the first stream until a later tick.
    EXPECT_EQ(h.player->GetStream(), second);
    EXPECT_EQ(h.stream->GetRefCount(), 2);
    EXPECT_EQ(second->GetRefCount(), 2);
    ASSERT_TRUE(CollectTeardowns());
    EXPECT_EQ(OrvanStatisticsValues("VideoPlayer/destructorTime").size(), 1u);
    EXPECT_EQ(h.stream->GetRefCount(), 1);  // the player let go of the first stream
    h.stream->Release();
    h.stream = second;
    ASSERT_TRUE(h.PlayToEnd());
    InfoMap info;
    EXPECT_FALSE(h.player->GetVideoInfo(info).IsFailure());
    EXPECT_EQ(info.values["hasAlpha"], 1);
}

TEST_F(VideoPlayerThreads, VideoInfoWaitsForTheMetadata) {
    IOrvanProgressiveStream* feed = OrvanCreateProgressiveStream();
    PlayerHarness h;
    h.stream = feed;
    ASSERT_TRUE(h.player->Initialize(feed, nullptr, 0, false).IsSuccess());
    for (int i = 0; i < 5; ++i) h.Tick();
    InfoMap info;
    EXPECT_STREQ(h.player->GetVideoInfo(info).GetMessage(), "video information is not yet parsed");
    EXPECT_EQ(h.player->GetState(), PARSING_METADATA);
    feed->Finish();  // nothing came: the header cannot be read
    ASSERT_TRUE(h.PlayToEnd());
    EXPECT_STREQ(h.player->GetVideoInfo(info).GetMessage(), "video information is not yet parsed");
    EXPECT_TRUE(info.values.empty());
}

TEST_F(VideoPlayerThreads, FixturesPlayToTheEndWithEveryPictureWrittenOnce) {
    struct Case { const char* file; bool sink; bool alpha; } cases[] = {
        {"vp8_vorbis.webm", true, false},
        {"vp9_vorbis.webm", true, false},
        {"vp8_video_only.webm", false, false},
        {"vp9_alpha.webm", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        PlayerHarness h;
        h.Open(c.file, c.sink);
        ASSERT_TRUE(h.PlayToEnd());
        ExpectStatesInOrder(h.states);
        std::vector<MediaTime> pictures = FixtureVideoTimestamps(c.file);
        // Every picture of the file is written once, in order.
        EXPECT_EQ(h.written, pictures);
        int64_t lag = 0;
        for (int64_t l : h.lags) lag = std::max(lag, l < 0 ? -l : l);
        std::printf("[ figures  ] %s: %zu of %zu pictures written, %d ticks, largest |clock - picture| %.1f ms\n",
                    c.file, h.written.size(), pictures.size(), h.ticks, lag / 1e6);
        ASSERT_FALSE(h.texture->GetWrites().empty());
        EXPECT_EQ(h.texture->GetWrites().back().pitch, 320 * 4);
        // The average colour handed on is that of the picture in the texture.
        float average[4];
        ComputeAverageColor(h.texture->GetPixels(), 320, 180, average);
        for (int i = 0; i < 4; ++i) EXPECT_EQ(h.texture->GetAverageColor()[i], average[i]) << i;
        EXPECT_GT(average[0] + average[1] + average[2], 0.0f);
        EXPECT_EQ(h.errors, 0);
        EXPECT_FALSE(h.player->Validate().IsFailure());
        InfoMap info;
        EXPECT_FALSE(h.player->GetVideoInfo(info).IsFailure());
        EXPECT_EQ(info.values["width"], 320);
        EXPECT_EQ(info.values["height"], 180);
        EXPECT_EQ(info.values["hasAlpha"], c.alpha ? 1 : 0);
        EXPECT_GT(h.player->GetDuration(), 0u);
        // After DONE the texture keeps the last picture.
        size_t writes = h.texture->GetWrites().size();
        for (int i = 0; i < 5; ++i) h.Tick();
        EXPECT_EQ(h.texture->GetWrites().size(), writes);
    }
}

TEST_F(VideoPlayerThreads, TextureProtocol) {
    // What on_create_textures sees and what reaches the texture, for the
    // texture attached before playing.
    enum Attach { kNone, kWrongSize, kNotReady };
    struct Case { const char* name; Attach attach; bool callbackAttaches; } cases[] = {
        {"no texture, callback does nothing", kNone, false},
        {"wrong size, callback does nothing", kWrongSize, false},
        {"wrong size, callback attaches one", kWrongSize, true},
        {"not ready, callback attaches one", kNotReady, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PlayerHarness h(c.attach == kWrongSize ? 64 : c.attach == kNotReady ? 320 : 0, 180);
        if (c.attach == kNotReady) h.texture->SetReady(false);
        IZelTestTexture* made = nullptr;
        std::vector<std::pair<int32_t, int32_t>> requests;
        std::vector<int32_t> statesAtRequest;
        OrvanSetTestCallback(h.player->OnCreateTextures(), [&](IRoot*, const std::vector<int32_t>& size) {
            requests.emplace_back(size.at(0), size.at(1));
            statesAtRequest.push_back(h.player->GetState());
            if (c.callbackAttaches && !made) {
                made = OrvanCreateTexture(size[0], size[1]);
                h.player->SetTexture(made);
            }
            return true;
        });
        h.Open("vp8_video_only.webm", false);
        // Nothing is asked for before PLAYING, though pictures are decoded.
        ASSERT_TRUE(h.TickUntil([&] {
            EXPECT_TRUE(requests.empty());
            return h.player->GetState() == INITIAL_BUFFERING;
        }));
        ASSERT_TRUE(h.TickUntil([&] { return h.player->GetState() == PLAYING; }));
        ASSERT_TRUE(h.TickUntil([&] { return h.player->GetMediaTime() > 500'000'000; }));
        ASSERT_FALSE(requests.empty());
        EXPECT_EQ(requests[0], std::make_pair(320, 180));
        for (int32_t s : statesAtRequest) EXPECT_GE(s, PLAYING);
        if (c.callbackAttaches) {
            // Asked once; the picture of that tick is written into the new texture.
            ASSERT_NE(made, nullptr);
            EXPECT_EQ(requests.size(), 1u);
            EXPECT_EQ(h.player->GetTexture(), made);
            EXPECT_GE(made->GetWrites().size(), 10u);
            if (h.texture) {
                EXPECT_TRUE(h.texture->GetWrites().empty());
            }
        } else if (c.attach == kWrongSize) {
            // Once per new picture, nothing written.
            EXPECT_TRUE(h.texture->GetWrites().empty());
            EXPECT_GE(requests.size(), 10u);
            EXPECT_LE(requests.size(), size_t(h.ticks));
        } else {
            EXPECT_GE(requests.size(), 20u);  // every tick while none is attached
        }
        h.player->SetTexture(nullptr);
        if (made) made->Release();
    }
}

TEST_F(VideoPlayerThreads, AttachingOrNotifyWritesTheCurrentPictureAgainAndClearMakesItBlack) {
    PlayerHarness h;
    h.Open("vp8_video_only.webm", false);
    ASSERT_TRUE(h.TickUntil([&] { return !h.texture->GetWrites().empty(); }));
    h.player->Pause();
    h.Tick();
    const size_t writes = h.texture->GetWrites().size();
    h.Tick();
    EXPECT_EQ(h.texture->GetWrites().size(), writes);  // paused: the same picture is not written again
    EXPECT_TRUE(h.player->Notify(nullptr));
    h.Tick();
    ASSERT_EQ(h.texture->GetWrites().size(), writes + 1);
    EXPECT_EQ(h.texture->GetWrites()[writes].hash, h.texture->GetWrites()[writes - 1].hash);

    h.player->ClearTextures();
    ASSERT_EQ(h.texture->GetWrites().size(), writes + 2);
    const uint8_t* p = h.texture->GetPixels();
    EXPECT_TRUE(std::all_of(p, p + 320 * 180 * 4, [](uint8_t b) { return b == 0; }));
    EXPECT_EQ(h.texture->GetAverageColor()[0], 0.0f);
    h.Tick();
    EXPECT_EQ(h.texture->GetWrites().size(), writes + 2);  // stays black until a new picture
    h.player->SetTexture(h.texture);
    h.Tick();
    EXPECT_EQ(h.texture->GetWrites().size(), writes + 3);
    EXPECT_TRUE(h.player->IsPaused());

    // A 0 x 0 texture, and none at all: clearing does nothing.
    IZelTestTexture* empty = OrvanCreateTexture(0, 0);
    h.player->SetTexture(empty);
    h.player->ClearTextures();
    EXPECT_TRUE(empty->GetWrites().empty());
    empty->Release();
    EXPECT_EQ(h.player->GetTexture(), nullptr);  // the holder let go when the texture died
    h.player->ClearTextures();
}

TEST_F(VideoPlayerThreads, SeeksWhilePlayingAndWhilePaused) {
    constexpr MediaTime kMsec = 1'000'000;
    struct Case { const char* name; MediaTime from, target; bool paused; } cases[] = {
        {"forward while playing", 300 * kMsec, 1500 * kMsec, false},
        {"back while playing", 1500 * kMsec, 400 * kMsec, false},
        {"forward while paused", 300 * kMsec, 1200 * kMsec, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PlayerHarness h;
        h.Open("vp8_vorbis.webm", true);
        ASSERT_TRUE(h.TickUntil([&] { return !h.written.empty() && h.written.back() >= c.from; }));
        // As a script's tick handler would, inside a tick.
        OrvanHostStep([&] {
            if (c.paused) h.player->Pause();
            h.player->Seek(c.target);
        });
        const size_t before = h.written.size();
        if (c.paused) {
            // It stays paused: the clock does not move on.
            ASSERT_TRUE(h.TickUntil([&] { return h.player->GetState() == PLAYING; }));
            for (int i = 0; i < 30; ++i) h.Tick();
            EXPECT_TRUE(h.player->IsPaused());
            EXPECT_EQ(h.player->GetState(), PLAYING);
            MediaTime at = h.player->GetMediaTime();
            h.Tick();
            EXPECT_EQ(h.player->GetMediaTime(), at);
            EXPECT_LT(at, c.target + 200 * kMsec);
            h.player->Resume();
        }
        ASSERT_TRUE(h.PlayToEnd());
        // The pictures written after the seek are every picture from the
        // first at or after the target on, once each, in order.
        std::vector<MediaTime> pictures = FixtureVideoTimestamps("vp8_vorbis.webm");
        const std::vector<MediaTime> expected(std::lower_bound(pictures.begin(), pictures.end(), c.target),
                                              pictures.end());
        EXPECT_EQ(std::vector<MediaTime>(h.written.begin() + before, h.written.end()), expected);
        EXPECT_EQ(h.errors, 0);
    }
}

TEST_F(VideoPlayerThreads, StateChangeCallbackSetLateSeesOnlyLaterChanges) {
    PlayerHarness h;
    OrvanScriptCallback& callback = h.player->OnStateChange();
    std::vector<int32_t> seen;
    OrvanSetTestCallback(callback, {});
    h.Open("vp8_video_only.webm", false);
    ASSERT_TRUE(h.TickUntil([&] { return h.player->GetState() == PLAYING; }));
    h.Tick();
    OrvanSetTestCallback(callback, [&](IRoot*, const std::vector<int32_t>&) {
        seen.push_back(h.player->GetState());
        return false;  // raising changes nothing
    });
    ASSERT_TRUE(h.PlayToEnd());
    h.Tick();
    EXPECT_EQ(seen, std::vector<int32_t>{DONE});
}

TEST_F(VideoPlayerThreads, PauseAndResumeKeepTheClockSteady) {
    PlayerHarness h;
    h.Open("vp8_vorbis.webm", true);
    ASSERT_TRUE(h.TickUntil([&] { return h.player->GetMediaTime() > 500'000'000; }));
    h.player->Pause();
    h.Tick();
    const MediaTime paused = h.player->GetMediaTime();
    const size_t writes = h.written.size();
    for (int i = 0; i < 50; ++i) h.Tick();
    EXPECT_EQ(h.player->GetMediaTime(), paused);
    EXPECT_EQ(h.written.size(), writes);
    h.player->Resume();
    EXPECT_FALSE(h.player->IsPaused());
    ASSERT_TRUE(h.TickUntil([&] { return h.player->GetMediaTime() != paused; }, 20));
    // Goes on from where it stood, without the paused time.
    EXPECT_LE(h.player->GetMediaTime(), paused + 3 * kTickStep);
    ASSERT_TRUE(h.PlayToEnd());
    EXPECT_TRUE(std::is_sorted(h.written.begin(), h.written.end()));
}

TEST_F(VideoPlayerThreads, LoopedPlaybackPassesTheEnd) {
    PlayerHarness h;
    h.Open("vp8_video_only.webm", false, true);
    ASSERT_TRUE(h.TickUntil([&] { return h.player->GetMediaTime() > 4'500'000'000; }));
    EXPECT_NE(h.player->GetState(), DONE);
    EXPECT_TRUE(std::is_sorted(h.written.begin(), h.written.end()));
    EXPECT_GT(h.written.back(), 4'000'000'000u);  // the third pass, with growing timestamps
    EXPECT_EQ(h.errors, 0);
}

TEST_F(VideoPlayerThreads, ProgressiveStreamFedSlowlyPlaysAsTheBytesArrive) {
    std::ifstream in(FixturePath("vp8_vorbis.webm"), std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
    IOrvanProgressiveStream* feed = OrvanCreateProgressiveStream();
    PlayerHarness h;
    h.stream = feed;
    h.sink = ExposedClockSink::Create();
    ASSERT_TRUE(h.player->Initialize(feed, h.sink, 0, false).IsSuccess());
    // A quarter at once, then less per tick than the playback uses: the
    // read thread waits inside the stream and the downloaded media time
    // follows the bytes.
    size_t fed = bytes.size() / 4;
    feed->Append(bytes.data(), fed);
    MediaTime downloaded = 0;
    int grew = 0, waited = 0;
    ASSERT_TRUE(h.TickUntil([&] {
        size_t n = std::min<size_t>(300, bytes.size() - fed);
        waited += feed->GetWaitingReaders() > 0;
        feed->Append(bytes.data() + fed, n);
        fed += n;
        if (fed == bytes.size()) feed->Finish();
        MediaTime now = h.player->GetDownloadedMediaTime();
        grew += now > downloaded;
        downloaded = now;
        return h.player->GetState() == DONE;
    }));
    EXPECT_GT(waited, 10);
    EXPECT_GE(grew, 2);
    EXPECT_EQ(h.states.back(), DONE);
    EXPECT_GE(h.written.size(), 54u);  // a picture can be late under load until ticks wait for the workers
    EXPECT_TRUE(std::is_sorted(h.written.begin(), h.written.end()));
    EXPECT_EQ(h.errors, 0);
}

// A file of one picture: the picture is current for a single tick, in which
// the script is asked for a texture; the texture it attaches inside the
// callback is written in that same tick, so the picture is shown once.
TEST_F(VideoPlayerThreads, AOnePictureFileIsShownInATextureMadeOnRequest) {
    vptest::VpxStreamSettings settings;
    settings.width = 64;
    settings.height = 48;
    const auto pictures = vptest::EncodeVpx(settings, 1);
    ASSERT_EQ(pictures.size(), 1u);
    const webmtest::Bytes file = webmtest::File(webmtest::VideoTrack(1, "V_VP8", 64, 48),
                                                webmtest::Cluster(0, webmtest::SimpleBlock(1, 0, pictures[0].data)));
    PlayerHarness h(0, 0);  // no texture attached
    IZelTestTexture* made = nullptr;
    OrvanSetTestCallback(h.player->OnCreateTextures(), [&](IRoot*, const std::vector<int32_t>& size) {
        if (!made) {
            made = OrvanCreateTexture(size.at(0), size.at(1));
            h.player->SetTexture(made);
        }
        return true;
    });
    h.OpenBytes(file, false);
    EXPECT_TRUE(h.PlayToEnd());
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->GetWrites().size(), 1u);
    h.player->SetTexture(nullptr);
    made->Release();
}
