// The controller over the real parser and decoders, stepped tick by tick on
// the virtual clock as the player steps it: a file plays from the first
// picture to DONE, a seek lands at the target, and nothing is left behind.
#include "PipelineSupport.h"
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
        Play(*controller, playback, sink, 3000);
        EXPECT_EQ(controller->GetState(), DONE);
        EXPECT_EQ(playback.states.back(), DONE);
        // Every picture is shown once, in order (the clock never outruns the
        // decoder here for long: buffering pauses it).
        EXPECT_TRUE(std::is_sorted(playback.presented.begin(), playback.presented.end()));
        EXPECT_GE(playback.presented.size(), c.pictures * 9 / 10);
        EXPECT_LE(playback.presented.size(), c.pictures);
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

// The first picture shown after the seek whose timestamp lies in [from,
// until); every picture shown from there on must come later than the one
// before. Null when there is none.
static const MediaTime* FirstShownAfterSeek(const Playback& playback, size_t before, MediaTime from,
                                            MediaTime until) {
    auto first = std::find_if(playback.presented.begin() + before, playback.presented.end(),
                              [&](MediaTime t) { return t >= from && t < until; });
    if (first == playback.presented.end()) return nullptr;
    EXPECT_TRUE(std::is_sorted(first, playback.presented.end()));
    return &*first;
}

// A seek forward skips what lies between: after the seek no picture from
// the skipped stretch is shown (not even one the decoder had converted
// before it saw the seek), and a seek back shows the stretch again. Playback goes on from the target: the first
// picture at or after it comes within 100 ms of it, then every picture is
// later than the one before.
static std::string Shown(const Playback& playback, size_t before) {
    std::string text = "shown (ms):";
    for (size_t i = 0; i < playback.presented.size(); ++i)
        text += (i == before ? " | " : " ") + std::to_string(playback.presented[i] / kMs);
    return text;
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
        const MediaTime seekPoint = playback.presented[before - 1];
        const MediaTime* first = FirstShownAfterSeek(playback, before, c.target, kNoMediaTime);
        ASSERT_NE(first, nullptr);
        if (c.target > seekPoint) {
            EXPECT_LT(*first, c.target + 100 * kMs) << Shown(playback, before);
        }
        for (size_t i = before; i < playback.presented.size(); ++i) {
            MediaTime t = playback.presented[i];
            if (c.target > seekPoint) {
                EXPECT_FALSE(t > seekPoint && t < c.target) << "skipped picture shown: " << t;
            }
        }
        if (c.target < seekPoint) {
            // The stretch from the target to the old position is shown again.
            size_t again = std::count_if(playback.presented.begin() + before, playback.presented.end(),
                                         [&](MediaTime t) { return t >= c.target && t < seekPoint; });
            EXPECT_LT(*first, seekPoint) << Shown(playback, before);
            EXPECT_GE(again, size_t((seekPoint - c.target) / (34 * kMs)) / 3) << Shown(playback, before);
        }
    }
}

TEST_F(PlaybackPipelineThreads, SeekBackAfterTheDecodersReachedTheEnd) {
    // Near the end the decoders have taken all of their input; a seek back
    // must bring them to life again instead of leaving the playback waiting.
    vptest::TrackedMemoryCheck memory;
    constexpr MediaTime kTarget = 500 * kMs;
    size_t before = 0;
    Playback playback = PlayWithSeek("vp8_vorbis.webm", 1900 * kMs, kNoMediaTime, kTarget, before);
    // Pictures from before the seek point are shown again, in order, up to
    // the end. (Right after the seek the sink may still report the position
    // of the run before until the new run's first sound reaches it, so the
    // first pictures can pass quickly.)
    EXPECT_NE(FirstShownAfterSeek(playback, before, kTarget, 1900 * kMs), nullptr);
    EXPECT_GE(playback.presented.back(), 1900 * kMs);
}
