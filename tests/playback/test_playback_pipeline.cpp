// The controller over the real parser and decoders, stepped tick by tick on
// the virtual clock as the player steps it: a file plays from the first
// picture to DONE, a seek lands at the target, and nothing is left behind.
#include "PipelineSupport.h"
#include "PlayerHarness.h"
#include "webm/TestMemoryStream.h"

#include <QUORMemory.h>

#include <algorithm>

namespace {

using namespace vptest;
constexpr MediaTime kMs = 1'000'000;

class PlaybackPipelineThreads : public ::testing::Test {
protected:
    void SetUp() override { OrvanUseVirtualClock(true); }
    void TearDown() override { OrvanUseVirtualClock(false); }
};

}  // namespace

TEST_F(PlaybackPipelineThreads, FilesPlayToTheEndInOrder) {
    struct Case { const char* file; bool sink; size_t pictures; MediaTime sound; } cases[] = {
        {"vp8_video_only.webm", false, 60, 0},
        {"vp9_alpha.webm", false, 30, 0},
        {"vp8_vorbis.webm", true, 60, 2000 * kMs},
        {"live.webm", true, 60, 2000 * kMs},
        {"opus_audio.webm", true, 30, 1000 * kMs},  // VP8 + Opus
        {"opus_seek.webm", true, 60, 2000 * kMs},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        vptest::TrackedMemoryCheck memory;
        std::vector<uint8_t> bytes = ReadFile(vptest::FixturePath(c.file));
        ASSERT_FALSE(bytes.empty());
        TestMemoryStream stream(bytes.data(), bytes.data() + bytes.size());
        ClockSink* sink = c.sink ? QUOR_NEW(ClockSink, "test/ClockSink") : nullptr;
        auto* controller = QUOR_NEW(VideoController, "test/VideoController", sink, &stream, 0, false);
        Playback playback;
        // The picture on show counts against the decoder's five: no more
        // than five BGRA pictures are ever made.
        uint64_t pictures = 0;
        Play(*controller, playback, sink, 3000,
             [&](int) { pictures = std::max(pictures, vptest::LiveBlocks({"VideoFrame"})); });
        EXPECT_EQ(pictures, 5u);
        EXPECT_EQ(controller->GetState(), DONE);
        EXPECT_EQ(playback.states.back(), DONE);
        // Every picture is shown once, in order (the clock never outruns the
        // decoder: buffering pauses it).
        EXPECT_EQ(playback.presented, FixtureVideoTimestamps(c.file));
        EXPECT_EQ(playback.presented.size(), c.pictures);
        PlayerStatus status;
        controller->GetErrors(status);
        EXPECT_FALSE(status.IsFailure()) << status.GetMessage();
        QuorDelete(controller);
        if (sink) {
            EXPECT_EQ(sink->Pauses(), 0);
            // The whole track's sound went to the sink.
            EXPECT_GE(sink->SoundTaken(), c.sound);
            EXPECT_LE(sink->SoundTaken(), c.sound + 100 * kMs);
            QuorDelete(sink);
        }
    }
}

// Plays `file` with a sink; once a picture at or after `seekFrom` (and
// before `seekBefore`) is shown, seeks to `target`. Returns the pictures
// shown and, in `before`, how many of them came before the seek.
static Playback PlayWithSeek(const char* file, MediaTime seekFrom, MediaTime seekBefore, MediaTime target,
                             size_t& before) {
    std::vector<uint8_t> bytes = ReadFile(vptest::FixturePath(file));
    TestMemoryStream stream(bytes.data(), bytes.data() + bytes.size());
    auto* sink = QUOR_NEW(ClockSink, "test/ClockSink");
    auto* controller = QUOR_NEW(VideoController, "test/VideoController", sink, &stream, 0, false);
    Playback playback;
    before = 0;
    Play(*controller, playback, sink, 3000, [&](int) {
        if (before == 0 && controller->GetState() == PLAYING && !playback.presented.empty() &&
            playback.presented.back() >= seekFrom && playback.presented.back() < seekBefore) {
            before = playback.presented.size();
            controller->Seek(target);
        }
    });
    EXPECT_GT(before, 0u);
    EXPECT_EQ(controller->GetState(), DONE);
    QuorDelete(controller);
    EXPECT_EQ(sink->Pauses(), 0);
    QuorDelete(sink);
    return playback;
}

static std::string Shown(const Playback& playback, size_t before) {
    std::string text = "shown (ms):";
    for (size_t i = 0; i < playback.presented.size(); ++i)
        text += (i == before ? " | " : " ") + std::to_string(playback.presented[i] / kMs);
    return text;
}

// After the seek, every picture of the file from the first at or after the
// target on is shown, once each, in order: a seek forward skips what lies
// between (not even a picture the decoder had converted before it saw the
// seek is shown), a seek back shows the stretch again.
static void ExpectShownFromTarget(const char* file, const Playback& playback, size_t before, MediaTime target) {
    const std::vector<MediaTime> all = FixtureVideoTimestamps(file);
    const std::vector<MediaTime> expected(std::lower_bound(all.begin(), all.end(), target), all.end());
    EXPECT_EQ(std::vector<MediaTime>(playback.presented.begin() + before, playback.presented.end()), expected)
        << Shown(playback, before);
}

TEST_F(PlaybackPipelineThreads, SeekLandsAtTheTarget) {
    struct Case { MediaTime from, before, target; } cases[] = {
        {300 * kMs, 2000 * kMs, 2000 * kMs},   // forward
        {2200 * kMs, 2800 * kMs, 700 * kMs},   // backward
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        vptest::TrackedMemoryCheck memory;
        size_t before = 0;
        Playback playback = PlayWithSeek("no_cues.webm", c.from, c.before, c.target, before);
        ASSERT_GT(before, 0u);
        ExpectShownFromTarget("no_cues.webm", playback, before, c.target);
    }
}

TEST_F(PlaybackPipelineThreads, SeekBackAfterTheDecodersReachedTheEnd) {
    // Near the end the decoders have taken all of their input; a seek back
    // must bring them to life again instead of leaving the playback waiting.
    vptest::TrackedMemoryCheck memory;
    constexpr MediaTime kTarget = 500 * kMs;
    size_t before = 0;
    Playback playback = PlayWithSeek("vp8_vorbis.webm", 1900 * kMs, kNoMediaTime, kTarget, before);
    ExpectShownFromTarget("vp8_vorbis.webm", playback, before, kTarget);
}
