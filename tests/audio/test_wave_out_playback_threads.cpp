// The controller over the real parser and decoders with WaveOutAudioSink on
// the virtual device, ticked on the virtual clock: the fixtures play to
// DONE with their whole sound on the device, also after a seek back.
#include "AudioTestSupport.h"

#include "../playback/PipelineSupport.h"
#include "../playback/PlayerHarness.h"
#include "FixtureSound.h"
#include "RateChangeCheck.h"
#include "webm/TestMemoryStream.h"

#include <algorithm>
#include <cstdlib>

using namespace vptest;

namespace {

using WaveOutPlaybackThreads = VirtualAudioTest;

}  // namespace

TEST_F(WaveOutPlaybackThreads, FixturesPlayToDoneWithTheirWholeSoundOnTheDevice) {
    for (const char* name : {"vp8_vorbis.webm", "vp9_vorbis.webm"}) {
        SCOPED_TRACE(name);
        const std::vector<int16_t> decoded = DecodedSound(FixturePath(name));
        ASSERT_FALSE(decoded.empty());
        std::vector<uint8_t> bytes = ReadFile(FixturePath(name));
        TestMemoryStream stream(bytes.data(), bytes.data() + bytes.size());
        OrvanWaveOutStartRecording();
        OrvanObject<WaveOutAudioSink> sink;
        auto* controller = QUOR_NEW(VideoController, "test/VideoController", &sink, &stream, 0, false);
        Playback playback;
        Play(*controller, playback, nullptr, 3000);
        EXPECT_EQ(controller->GetState(), DONE);
        EXPECT_TRUE(std::is_sorted(playback.presented.begin(), playback.presented.end()));
        EXPECT_GE(playback.presented.size(), 54u);
        QuorDelete(controller);
        OrvanWaveRecording played = OrvanWaveOutStopRecording();
        EXPECT_EQ(played.samples.size(), decoded.size());
        EXPECT_TRUE(played.samples == decoded);
        EXPECT_EQ(sink.GetPosition(), 0u);  // stopped: as constructed
    }
}

TEST_F(WaveOutPlaybackThreads, SeekBackPlaysTheSoundFromTheTargetOnAndReachesDone) {
    const char* name = "vp8_vorbis.webm";
    std::vector<uint8_t> bytes = ReadFile(FixturePath(name));
    TestMemoryStream stream(bytes.data(), bytes.data() + bytes.size());
    OrvanObject<WaveOutAudioSink> sink;
    auto* controller = QUOR_NEW(VideoController, "test/VideoController", &sink, &stream, 0, false);
    Playback playback;
    bool sought = false;
    MediaTime before = 0;
    Play(*controller, playback, nullptr, 3000, [&](int) {
        if (!sought && controller->GetState() == PLAYING && sink.GetPosition() > 1500 * kAudioMs) {
            before = sink.GetPosition();
            OrvanWaveOutStartRecording();
            controller->Seek(500 * kAudioMs);
            sought = true;
        }
    });
    ASSERT_TRUE(sought);
    EXPECT_EQ(controller->GetState(), DONE);
    QuorDelete(controller);
    OrvanWaveRecording played = OrvanWaveOutStopRecording();
    // From the seek on the device played the new run only, from about the
    // target to the end of the sound, and that is the decoded sound (the
    // first packet after the seek overlaps a different predecessor, so the
    // comparison leaves out its first 100 ms).
    const std::vector<int16_t> decoded = DecodedSound(FixturePath(name));
    const double seconds = double(played.samples.size()) / 2 / 44100;
    const double expected = double(decoded.size()) / 2 / 44100 - 0.5;
    EXPECT_NEAR(seconds, expected, 0.05);
    const size_t compared = played.samples.size() - 2 * 4410;
    ASSERT_LT(compared, decoded.size());
    EXPECT_TRUE(std::equal(played.samples.end() - compared, played.samples.end(), decoded.end() - compared));
    EXPECT_GT(before, 1500 * kAudioMs);
}

// Through the player as a game runs it: every picture written into the
// texture once, in order, and the whole sound on the device, for Vorbis and
// Opus sound.
TEST_F(WaveOutPlaybackThreads, PlayerPlaysPicturesAndSoundToDone) {
    for (const char* name : {"vp8_vorbis.webm", "opus_audio.webm"}) {
        SCOPED_TRACE(name);
        const std::vector<int16_t> decoded = DecodedSound(FixturePath(name));
        const size_t pictures = FixtureVideoTimestamps(name).size();
        OrvanWaveOutStartRecording();
        {
            PlayerHarness h;
            h.otherSink = WaveOutAudioSink::Create();
            h.Open(name, true);
            EXPECT_TRUE(h.PlayToEnd());
            EXPECT_EQ(h.errors, 0);
            EXPECT_EQ(h.written, FixtureVideoTimestamps(name));
            int64_t worst = 0;
            for (int64_t lag : h.lags) worst = std::max(worst, lag < 0 ? -lag : lag);
            std::printf("[ player with sound ] %s: %zu of %zu pictures, largest |clock - picture| %.1f ms\n", name,
                        h.written.size(), pictures, double(worst) / 1e6);
        }
        OrvanWaveRecording played = OrvanWaveOutStopRecording();
        EXPECT_TRUE(played.samples == decoded) << played.samples.size() << " vs " << decoded.size();
    }
}

// A seek with the real sink: right after it the device may still hold the
// old run's sound, but the clock is the new run's from the start, so every
// picture from the target on is written, at its own pace (none rushed past
// or dropped as late because of the old position), forward and back.
TEST_F(WaveOutPlaybackThreads, AfterASeekEveryPictureFromTheTargetIsWritten) {
    constexpr MediaTime kMs = 1'000'000;
    const char* name = "no_cues.webm";
    const std::vector<MediaTime> all = FixtureVideoTimestamps(name);
    struct Case { MediaTime at, target; } cases[] = {{1500 * kMs, 400 * kMs}, {400 * kMs, 2000 * kMs}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target / kMs);
        PlayerHarness h;
        h.otherSink = WaveOutAudioSink::Create();
        h.Open(name, true);
        ASSERT_TRUE(h.TickUntil([&] { return !h.written.empty() && h.written.back() >= c.at; }));
        const size_t before = h.written.size();
        OrvanHostStep([&] { h.player->Seek(c.target); });  // as from a tick handler
        EXPECT_TRUE(h.PlayToEnd());
        // Every picture from the first at or after the target on is written,
        // once each, in order.
        std::vector<MediaTime> expected;
        for (MediaTime t : all)
            if (t >= c.target) expected.push_back(t);
        const std::vector<MediaTime> after(h.written.begin() + before, h.written.end());
        EXPECT_EQ(after, expected);
        int64_t worst = 0;
        for (size_t i = before; i < h.lags.size(); ++i) worst = std::max(worst, h.lags[i] < 0 ? -h.lags[i] : h.lags[i]);
        std::printf("[ seek with sound ] %llu -> %llu ms: %zu of %zu pictures, largest |clock - picture| %.1f ms\n",
                    (unsigned long long)(c.at / kMs), (unsigned long long)(c.target / kMs), after.size(),
                    expected.size(), double(worst) / 1e6);
    }
}

// Rate changes from the main thread while the feeding thread stretches: the
// clock runs forward to DONE, the pictures come in order with the clock,
// and the device plays sound at every rate.
TEST_F(WaveOutPlaybackThreads, RateChangesWhilePlayingKeepTheClockAndThePicturesGoing) {
    OrvanWaveOutStartRecording();
    {
        PlayerHarness h;
        h.otherSink = WaveOutAudioSink::Create();
        h.Open("vp8_vorbis.webm", true);
        ExpectRateChangesKeepPlaying(h, {2.0, 0.5, 1.5, 1.0, 4.0});
    }
    OrvanWaveRecording played = OrvanWaveOutStopRecording();
    EXPECT_GT(played.samples.size(), 2u * 44100 / 4);
}

// A rate change in the middle of the tone is heard and clocked from the
// next tick: the sound handed to the device is taken back and played again
// at the new rate, so the clock moves by the new rate from there, and the
// tone ends on the device when the clock reads its media time (the sound
// played so far is read after every tick).
TEST_F(WaveOutPlaybackThreads, ARateChangeIsHeardAndClockedFromTheNextTick) {
    std::vector<int16_t> heard;
    SinkEar ear;
    ear.makeSink = [] { return WaveOutAudioSink::Create(); };
    ear.begin = [&] {
        heard.clear();
        OrvanWaveOutStartRecording();
    };
    ear.heardFrames = [&] {
        const OrvanWaveRecording more = OrvanWaveOutStopRecording();
        OrvanWaveOutStartRecording();
        EXPECT_TRUE(more.samples.empty() || more.channels == 1);
        heard.insert(heard.end(), more.samples.begin(), more.samples.end());
        return heard.size();
    };
    ear.end = [&] {
        OrvanWaveOutStopRecording();
        return heard;
    };
    ExpectARateChangeIsHeardAndClockedFromTheNextTick(ear);
}
