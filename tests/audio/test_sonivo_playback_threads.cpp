// Whole playbacks through the player with SonivoSink on the stand-in
// mixer, ticked on the virtual clock: what the mixer channel played is the
// decoded sound (with the volume), tracks at 44.1 and 22.05 kHz keep their
// length and pitch at the mixer's 48 kHz, the pictures follow the sound and
// the clock runs forward to DONE.
#include "AudioTestSupport.h"

#include "../playback/PlayerHarness.h"
#include "FixtureSound.h"
#include "RateChangeCheck.h"
#include "audio/SonivoSink.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <unistd.h>

using namespace vptest;

namespace {

using SonivoPlaybackThreads = PlayerTest;

// The 16-bit samples of a WAV file the mixer recorded (after its 44-byte
// header).
std::vector<int16_t> ReadRecording(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
    std::vector<int16_t> samples;
    if (bytes.size() < 44) return samples;
    samples.resize((bytes.size() - 44) / 2);
    std::memcpy(samples.data(), bytes.data() + 44, samples.size() * 2);
    return samples;
}

// Frequency of one channel of interleaved sound from its rising zero
// crossings, over the middle of the sound (the first and last tenth left
// out).
double Frequency(const std::vector<int16_t>& sound, int channels, int channel, double rate) {
    const size_t frames = sound.size() / size_t(channels);
    const size_t first = frames / 10, last = frames - frames / 10;
    size_t crossings = 0, firstCrossing = 0, lastCrossing = 0;
    for (size_t i = first + 1; i < last; ++i) {
        if (sound[(i - 1) * channels + channel] < 0 && sound[i * channels + channel] >= 0) {
            if (crossings == 0) firstCrossing = i;
            lastCrossing = i;
            ++crossings;
        }
    }
    if (crossings < 2) return 0;
    return double(crossings - 1) * rate / double(lastCrossing - firstCrossing);
}

struct SonivoRun {
    std::vector<int16_t> played;  // what the channel played, stereo at 48 kHz
    std::vector<MediaTime> clock;  // the player's media time at each tick
    size_t written = 0;
    int64_t worstLag = 0;
    bool done = false;
    int errors = 0;
    MediaTime duration = 0;
};

// Plays the fixture through a player whose sink is a SonivoSink on mixer
// channel `channel`, recording what the channel plays.
// A sink on the stand-in mixer's channel.
SonivoSink* MixerSink(int32_t channel) {
    SonivoSink* sink = SonivoSink::Create();
    sink->SetHostFunctions(reinterpret_cast<intptr_t>(&OrvanSonivoAudio),
                           reinterpret_cast<intptr_t>(&OrvanSonivoPosition), channel);
    return sink;
}

SonivoRun PlayThroughMixer(const std::string& name, int32_t channel, float volume) {
    SonivoRun run;
    // Named after the process too: other test runs may share the folder.
    const std::string wav =
        ::testing::TempDir() + "sonivo_" + std::to_string(::getpid()) + "_" + std::to_string(channel) + ".wav";
    EXPECT_TRUE(OrvanSonivoRecord(channel, wav));
    {
        PlayerHarness h;
        SonivoSink* sink = MixerSink(channel);
        sink->SetVolume(volume);
        h.otherSink = sink;
        h.Open(name, true);
        run.done = h.TickUntil([&] {
            run.clock.push_back(h.player->GetMediaTime());
            return h.player->GetState() == DONE;
        });
        run.errors = h.errors;
        run.duration = h.player->GetDuration();
        run.written = h.written.size();
        for (int64_t lag : h.lags) run.worstLag = std::max(run.worstLag, lag < 0 ? -lag : lag);
    }
    EXPECT_TRUE(OrvanSonivoRecord(channel, ""));
    run.played = ReadRecording(wav);
    std::remove(wav.c_str());
    return run;
}

}  // namespace

// At 48 kHz the mixer plays exactly the decoded sound, scaled by the volume,
// for Vorbis and Opus tracks, and the playback ends in DONE.
TEST_F(SonivoPlaybackThreads, TheMixerPlaysTheDecodedSoundWithTheVolume) {
    const int64_t sinksBefore = OrvanLiveInstances("SonivoSink");
    struct Case {
        const char* name;
        float volume;
    } cases[] = {{"vp9_vorbis.webm", 1.0f}, {"opus_audio.webm", 0.5f}};
    int32_t channel = 20;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<int16_t> decoded = DecodedSound(FixturePath(c.name));
        ASSERT_FALSE(decoded.empty());
        SonivoRun run = PlayThroughMixer(c.name, channel++, c.volume);
        EXPECT_TRUE(run.done);
        EXPECT_EQ(run.errors, 0);
        EXPECT_TRUE(std::is_sorted(run.clock.begin(), run.clock.end()));
        std::vector<int16_t> expected(decoded.size());
        std::transform(decoded.begin(), decoded.end(), expected.begin(),
                       [&](int16_t s) { return int16_t(std::lround(float(s) * c.volume)); });
        EXPECT_EQ(run.played.size(), expected.size());
        EXPECT_TRUE(run.played == expected);
    }
    EXPECT_EQ(OrvanLiveInstances("SonivoSink"), sinksBefore);
}

// Tracks at 44.1 and 22.05 kHz are resampled to the mixer's rate: the
// sound keeps its length and its tones, the pictures stay with it and the
// clock ends at the end of the media.
TEST_F(SonivoPlaybackThreads, OtherRatesKeepTheirLengthAndPitch) {
    struct Case {
        const char* name;
        double rate;
        int channels;
        double leftTone, rightTone;
        bool video;
    } cases[] = {{"vp8_vorbis.webm", 44100, 2, 440, 660, true}, {"vorbis_audio_only.webm", 22050, 1, 330, 330, false}};
    int32_t channel = 30;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<int16_t> decoded = DecodedSound(FixturePath(c.name));
        ASSERT_FALSE(decoded.empty());
        const double decodedSeconds = double(decoded.size()) / c.channels / c.rate;
        EXPECT_NEAR(Frequency(decoded, c.channels, 0, c.rate), c.leftTone, c.leftTone * 0.005);
        SonivoRun run = PlayThroughMixer(c.name, channel++, 1.0f);
        EXPECT_TRUE(run.done);
        EXPECT_EQ(run.errors, 0);
        EXPECT_TRUE(std::is_sorted(run.clock.begin(), run.clock.end()));
        // The length to a few pairs (the resampler's tail included).
        const double playedSeconds = double(run.played.size()) / 2 / 48000;
        EXPECT_NEAR(playedSeconds, decodedSeconds, 0.25e-3);
        EXPECT_NEAR(Frequency(run.played, 2, 0, 48000), c.leftTone, c.leftTone * 0.005);
        EXPECT_NEAR(Frequency(run.played, 2, 1, 48000), c.rightTone, c.rightTone * 0.005);
        // The clock at DONE: the end of the sound, plus at most a few ticks;
        // the player reports no time past the file's duration.
        ASSERT_FALSE(run.clock.empty());
        const double endSeconds = double(run.clock.back()) / 1e9;
        EXPECT_GE(endSeconds, std::min(decodedSeconds, double(run.duration) / 1e9));
        EXPECT_LE(run.clock.back(), run.duration);
        EXPECT_LT(endSeconds, decodedSeconds + 0.1);
        if (c.video) {
            const size_t pictures = FixtureVideoTimestamps(c.name).size();
            EXPECT_EQ(run.written, pictures);
            EXPECT_LT(run.worstLag, 50 * kAudioMs);
        }
        std::printf("[ sonivo ] %s: %.4f s played of %.4f s decoded, %zu pictures, largest |clock - picture| %.1f ms\n",
                    c.name, playedSeconds, decodedSeconds, run.written, double(run.worstLag) / 1e6);
    }
}

// A seek back and one forward: the clock is the new run's from the seek on
// and runs forward, every picture from the target on is written in order,
// and the sound after the seek is the rest of the media.
TEST_F(SonivoPlaybackThreads, AfterASeekTheClockAndThePicturesFollowTheNewRun) {
    const char* name = "no_cues.webm";
    const std::vector<MediaTime> all = FixtureVideoTimestamps(name);
    struct Case {
        MediaTime at, target;
    } cases[] = {{1500 * kAudioMs, 400 * kAudioMs}, {400 * kAudioMs, 2000 * kAudioMs}};
    int32_t channel = 40;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target / kAudioMs);
        PlayerHarness h;
        SonivoSink* sink = SonivoSink::Create();
        sink->SetHostFunctions(reinterpret_cast<intptr_t>(&OrvanSonivoAudio),
                               reinterpret_cast<intptr_t>(&OrvanSonivoPosition), channel++);
        h.otherSink = sink;
        h.Open(name, true);
        ASSERT_TRUE(h.TickUntil([&] { return !h.written.empty() && h.written.back() >= c.at; }));
        const size_t before = h.written.size();
        OrvanHostStep([&] { h.player->Seek(c.target); });  // as from a tick handler
        std::vector<MediaTime> clock;
        EXPECT_TRUE(h.TickUntil([&] {
            if (h.player->GetState() == PLAYING) clock.push_back(h.player->GetMediaTime());
            return h.player->GetState() == DONE;
        }));
        ASSERT_FALSE(clock.empty());
        EXPECT_GE(clock.front(), c.target);
        EXPECT_LT(clock.front(), c.target + 100 * kAudioMs);
        EXPECT_TRUE(std::is_sorted(clock.begin(), clock.end()));
        std::vector<MediaTime> expected;
        for (MediaTime t : all)
            if (t >= c.target) expected.push_back(t);
        EXPECT_EQ(std::vector<MediaTime>(h.written.begin() + before, h.written.end()), expected);
        int64_t worst = 0;
        for (size_t i = before; i < h.lags.size(); ++i) worst = std::max(worst, h.lags[i] < 0 ? -h.lags[i] : h.lags[i]);
        EXPECT_LT(worst, 50 * kAudioMs);
    }
}

// A 5.1 track reaches the mixer as its downmix: each side is its front,
// the centre and its surround at -3 dB, scaled together so that it cannot
// clip; the LFE (a 60 Hz tone in this fixture) is left out.
TEST_F(SonivoPlaybackThreads, FiveOneSoundIsDownmixedToStereo) {
    const char* name = "opus_51.webm";
    const std::vector<int16_t> decoded = DecodedSound(FixturePath(name));
    ASSERT_FALSE(decoded.empty());
    SonivoRun run = PlayThroughMixer(name, 50, 1.0f);
    EXPECT_TRUE(run.done);
    ASSERT_EQ(run.played.size(), decoded.size() / 6 * 2);
    const double k = std::sqrt(0.5), side = 1 + 2 * k;
    int worst = 0;
    for (size_t i = 0; i < decoded.size() / 6; ++i) {
        const int16_t* s = &decoded[6 * i];  // FL FR FC LFE BL BR
        const long left = std::lround((s[0] + k * s[2] + k * s[4]) / side);
        const long right = std::lround((s[1] + k * s[2] + k * s[5]) / side);
        worst = std::max<int>(worst, int(std::labs(run.played[2 * i] - left)));
        worst = std::max<int>(worst, int(std::labs(run.played[2 * i + 1] - right)));
    }
    EXPECT_LE(worst, 1);
}

// A pause stops the mixer's channel at once and the resume carries on from
// there: no sound plays and the media time stands while paused, what the
// channel played over the whole run is the decoded sound exactly (no gap,
// nothing twice), and every picture is written once.
TEST_F(SonivoPlaybackThreads, APauseStopsTheSoundAtOnceAndTheResumeGoesOnFromThere) {
    const char* name = "vp9_vorbis.webm";  // 48 kHz: the mixer plays the samples as decoded
    const std::vector<int16_t> decoded = DecodedSound(FixturePath(name));
    ASSERT_FALSE(decoded.empty());
    const int32_t channel = 60;
    const std::string wav = ::testing::TempDir() + "sonivo_pause_" + std::to_string(::getpid()) + ".wav";
    ASSERT_TRUE(OrvanSonivoRecord(channel, wav));
    {
        PlayerHarness h;
        h.otherSink = MixerSink(channel);
        h.Open(name, true);
        ASSERT_TRUE(h.TickUntil([&] { return !h.written.empty() && h.written.back() >= 500 * kAudioMs; }));
        OrvanHostStep([&] { h.player->Pause(); });  // as from a tick handler
        const MediaTime at = h.player->GetMediaTime();
        const uint32_t counter = OrvanSonivoPosition(channel);
        EXPECT_EQ(OrvanSonivoQueued(channel), 0u);
        for (int i = 0; i < 60; ++i) {
            h.Tick();
            ASSERT_EQ(h.player->GetMediaTime(), at);
            ASSERT_EQ(OrvanSonivoPosition(channel), counter);
        }
        OrvanHostStep([&] { h.player->Resume(); });
        EXPECT_GT(OrvanSonivoQueued(channel), 0u);
        EXPECT_TRUE(h.TickUntil([&] { return h.player->GetState() == DONE; }));
        EXPECT_EQ(h.errors, 0);
        EXPECT_EQ(h.written, FixtureVideoTimestamps(name));
    }
    ASSERT_TRUE(OrvanSonivoRecord(channel, ""));
    const std::vector<int16_t> played = ReadRecording(wav);
    std::remove(wav.c_str());
    EXPECT_EQ(played.size(), decoded.size());
    EXPECT_TRUE(played == decoded);
}

// Rate changes from the main thread while the feeding thread stretches: the
// clock runs forward to DONE, the pictures come in order with the clock,
// and the mixer plays sound at every rate.
TEST_F(SonivoPlaybackThreads, RateChangesWhilePlayingKeepTheClockAndThePicturesGoing) {
    const int32_t channel = 70;
    const std::string wav = ::testing::TempDir() + "sonivo_rate_" + std::to_string(::getpid()) + ".wav";
    ASSERT_TRUE(OrvanSonivoRecord(channel, wav));
    {
        PlayerHarness h;
        h.otherSink = MixerSink(channel);
        h.Open("vp8_vorbis.webm", true);
        ExpectRateChangesKeepPlaying(h, {2.0, 0.5, 1.5, 1.0, 4.0});
    }
    EXPECT_TRUE(OrvanSonivoRecord(channel, ""));
    EXPECT_GT(ReadRecording(wav).size(), 2u * 48000 / 4);
    std::remove(wav.c_str());
}

// A rate change in the middle of the tone is heard and clocked from the
// next tick on the mixer as well: the sink takes back the sound it handed
// over past that tick and hands it again at the new rate (what the channel
// has played is counted after every tick and recorded for the tone's end).
TEST_F(SonivoPlaybackThreads, ARateChangeIsHeardAndClockedFromTheNextTick) {
    const int32_t channel = 80;
    const std::string wav = ::testing::TempDir() + "sonivo_rate_tick_" + std::to_string(::getpid()) + ".wav";
    uint32_t start = 0;
    SinkEar ear;
    ear.channels = 2;
    ear.makeSink = [&] { return MixerSink(channel); };
    ear.begin = [&] {
        start = OrvanSonivoPosition(channel);
        EXPECT_TRUE(OrvanSonivoRecord(channel, wav));
    };
    ear.heardFrames = [&] { return size_t(uint32_t(OrvanSonivoPosition(channel) - start) / 2); };
    ear.end = [&] {
        EXPECT_TRUE(OrvanSonivoRecord(channel, ""));
        std::vector<int16_t> heard = ReadRecording(wav);
        std::remove(wav.c_str());
        return heard;
    };
    ExpectARateChangeIsHeardAndClockedFromTheNextTick(ear);
}
