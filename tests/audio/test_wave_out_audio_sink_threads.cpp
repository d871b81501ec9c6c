// WaveOutAudioSink with its feeding thread, on the virtual clock and the
// virtual device: the clock, the ring of headers, pauses before and after
// the device exists, markers, the end of the input and after it, reuse by
// a second playback, a device that does not open, the 32-bit counter, and
// the sound of real files through the Vorbis decoder.
#include "AudioTestSupport.h"

#include "../decode/VorbisTestHarness.h"
#include "FixtureSound.h"
#include "audio/WaveOutAudioSink.h"

#include <algorithm>
#include <future>
#include <thread>

using namespace vptest;

namespace {

AudioMetadata Stereo44100() {
    AudioMetadata metadata;
    metadata.sampleRate = 44100;
    metadata.channels = 2;
    return metadata;
}

// A run of stereo sound: its timestamp marker, then `frames` frames of
// `count` samples, the first of them sample `first` of the sound.
void PushStereoRun(FrameQueue<PcmFrame>& queue, MediaTime timestamp, int frames, int count, int64_t first = 0) {
    queue.Push(MakePcmFrame(timestamp, 0, 0));
    for (int i = 0; i < frames; ++i) queue.Push(MakePcmFrame(0, 2, count, first + int64_t(i) * count));
}

// A sink on a queue of the test's own. The sink goes first: its thread
// leaves once the queue is closed.
struct SinkRig {
    explicit SinkRig(uint32_t rate = 44100, uint32_t channels = 2) {
        metadata.sampleRate = rate;
        metadata.channels = channels;
    }
    ~SinkRig() {
        queue.Close();
        sink.Stop();
    }
    void Push(PcmFrame* frame) { queue.Push(frame); }
    // Pushes `frames` frames of `count` samples continuing the sound.
    void PushSound(int frames, int count, int channels = 2) {
        for (int i = 0; i < frames; ++i, next += count) Push(MakePcmFrame(0, channels, count, next));
    }
    // A run: its timestamp marker, then `frames` frames of `count` samples.
    void PushRun(MediaTime timestamp, int frames, int count, int channels = 2) {
        Push(MakePcmFrame(timestamp, 0, 0));
        PushSound(frames, count, channels);
    }
    // The controller's part: paused at construction, started, resumed.
    void Begin() {
        sink.Pause();
        sink.Start(&metadata, &queue);
    }

    CountingPcmOwner owner;
    FrameQueue<PcmFrame> queue{30, &owner};
    AudioMetadata metadata;
    OrvanObject<WaveOutAudioSink> sink;
    int64_t next = 0;
};

// Media time of `samples` at `rate`, whole microseconds.
MediaTime At(uint64_t samples, uint32_t rate) { return samples * 1'000'000 / rate * 1000; }
// Samples the virtual device plays in `elapsed`.
uint64_t Due(MediaTime elapsed, uint32_t rate) { return elapsed * rate / kAudioSecond; }

bool Queued(uint64_t samples) {
    return WaitUntil([&] { return OrvanWaveOutQueuedSamples() == samples; });
}

using WaveOutAudioSinkThreads = VirtualAudioTest;

}  // namespace

TEST_F(WaveOutAudioSinkThreads, ClockStartsAtTheMarkerAndFollowsTheDevice) {
    SinkRig rig;
    rig.Begin();
    EXPECT_EQ(rig.sink.GetPosition(), 0u);
    const MediaTime t = 5 * kAudioSecond;
    rig.Push(MakePcmFrame(t, 0, 0));
    ASSERT_TRUE(WaitUntil([&] { return rig.sink.GetPosition() == t; }));
    // Paused before the device existed: it opens paused.
    rig.PushSound(3, 441);
    ASSERT_TRUE(Queued(3 * 441));
    OrvanAdvanceClock(100 * kAudioMs);
    EXPECT_EQ(rig.sink.GetPosition(), t);

    rig.sink.Resume();
    OrvanAdvanceClock(22676);  // one sample at 44.1 kHz: 22.676 us, kept as 22 us
    EXPECT_EQ(rig.sink.GetPosition(), t + 22000);
    OrvanAdvanceClock(10 * kAudioMs);
    EXPECT_EQ(rig.sink.GetPosition(), t + At(Due(10 * kAudioMs + 22676, 44100), 44100));

    rig.sink.Pause();
    const MediaTime paused = rig.sink.GetPosition();
    OrvanAdvanceClock(kAudioSecond);
    EXPECT_EQ(rig.sink.GetPosition(), paused);
    rig.sink.Resume();
    OrvanAdvanceClock(5 * kAudioMs);
    EXPECT_EQ(rig.sink.GetPosition(), t + At(Due(15 * kAudioMs + 22676, 44100), 44100));
    EXPECT_FALSE(rig.sink.IsFinished());
}

// The volume is the device's gain: set before the device exists it is there
// from the first sample, set from the main thread while the sink's thread
// plays it applies from that moment on, and the device a marker reopens
// keeps it.
TEST_F(WaveOutAudioSinkThreads, VolumeAppliesFromTheMomentItIsSetAndSurvivesAReopen) {
    OrvanWaveOutStartRecording();
    SinkRig rig;
    rig.sink.SetVolume(0.5f);
    rig.Begin();
    rig.sink.Resume();
    rig.PushRun(0, 4, 441);
    ASSERT_TRUE(Queued(4 * 441));
    OrvanAdvanceClock(10 * kAudioMs);
    rig.sink.SetVolume(2.0f);
    EXPECT_EQ(rig.sink.GetVolume(), 2.0f);
    OrvanAdvanceClock(10 * kAudioMs);
    const int64_t quiet = int64_t(Due(10 * kAudioMs, 44100)), loud = int64_t(Due(20 * kAudioMs, 44100)) - quiet;

    rig.queue.Flush();
    rig.Push(MakePcmFrame(kAudioSecond, 0, 0));
    ASSERT_TRUE(WaitUntil([&] { return OrvanWaveOutOpenDevices() == 0; }));
    rig.next = 100000;
    rig.PushSound(2, 441);
    rig.queue.Close();
    ASSERT_TRUE(AdvanceUntil([&] { return rig.sink.IsFinished(); }));

    // 0x4000 and 0xFFFF in the device's steps of 1/0x8000, clipped.
    auto scaled = [](std::vector<int16_t> samples, int32_t word) {
        for (int16_t& s : samples) s = int16_t(std::clamp<int32_t>((s * word + 0x4000) >> 15, -32768, 32767));
        return samples;
    };
    std::vector<int16_t> expected = scaled(ExpectedSamples(2, 0, quiet), 0x4000);
    for (const std::vector<int16_t>& part :
         {scaled(ExpectedSamples(2, quiet, loud), 0xffff), scaled(ExpectedSamples(2, 100000, 2 * 441), 0xffff)})
        expected.insert(expected.end(), part.begin(), part.end());
    EXPECT_EQ(OrvanWaveOutStopRecording().samples, expected);
}

TEST_F(WaveOutAudioSinkThreads, RingHoldsTenFramesAndReturnsThemWhenPlayed) {
    SinkRig rig;
    rig.Begin();  // the device stays paused, so nothing finishes
    rig.PushRun(0, 15, 441);
    // Ten written, one in hand waiting for the first slot, four queued.
    ASSERT_TRUE(WaitUntil([&] { return rig.queue.Count() == 4; }));
    ASSERT_TRUE(Queued(10 * 441));
    EXPECT_EQ(rig.owner.returned.load(), 1);  // the marker

    rig.sink.Resume();
    OrvanAdvanceClock(11 * kAudioMs);  // the first frame has played
    ASSERT_TRUE(WaitUntil([&] { return rig.queue.Count() == 3; }));
    EXPECT_EQ(rig.owner.returned.load(), 2);
    // All fifteen written: five slots have been used twice.
    ASSERT_TRUE(AdvanceUntil([&] { return rig.owner.returned.load() == 6; }));
    rig.queue.Close();
    ASSERT_TRUE(AdvanceUntil([&] { return rig.sink.IsFinished(); }));
    EXPECT_EQ(rig.owner.returned.load(), 16);
}

TEST_F(WaveOutAudioSinkThreads, EndOfInputFinishesAfterTheLastSampleAndTheClockGoesOn) {
    SinkRig rig;
    rig.Begin();
    const MediaTime t = 2 * kAudioSecond;
    rig.PushRun(t, 5, 441);  // 50 ms
    rig.queue.Close();
    ASSERT_TRUE(Queued(5 * 441));
    rig.sink.Resume();
    OrvanAdvanceClock(49 * kAudioMs);
    EXPECT_EQ(rig.sink.GetPosition(), t + At(Due(49 * kAudioMs, 44100), 44100));
    EXPECT_FALSE(rig.sink.IsFinished());

    ASSERT_TRUE(AdvanceUntil([&] { return rig.sink.IsFinished(); }));
    const MediaTime end = rig.sink.GetPosition();
    EXPECT_GE(end, t + At(5 * 441, 44100));
    // Past the last sample the clock runs on a stopwatch, which pauses too.
    OrvanAdvanceClock(kAudioSecond);
    EXPECT_EQ(rig.sink.GetPosition(), end + kAudioSecond);
    rig.sink.Pause();
    OrvanAdvanceClock(kAudioSecond);
    EXPECT_EQ(rig.sink.GetPosition(), end + kAudioSecond);
    rig.sink.Resume();
    OrvanAdvanceClock(250 * kAudioMs);
    EXPECT_EQ(rig.sink.GetPosition(), end + 1250 * kAudioMs);
    EXPECT_TRUE(rig.sink.IsFinished());
}

TEST_F(WaveOutAudioSinkThreads, MarkerClosesTheDeviceAndTheNextFrameReopensItPaused) {
    OrvanWaveOutStartRecording();
    SinkRig rig;
    rig.Begin();
    rig.sink.Resume();
    rig.PushRun(0, 4, 441);
    ASSERT_TRUE(Queued(4 * 441));
    const uint64_t opens = OrvanWaveOutOpenCount();
    OrvanAdvanceClock(15 * kAudioMs);
    EXPECT_EQ(rig.sink.GetPosition(), At(Due(15 * kAudioMs, 44100), 44100));

    // A seek while paused: the marker of the new run closes the device.
    rig.sink.Pause();
    const MediaTime t = 7 * kAudioSecond;
    rig.queue.Flush();
    rig.Push(MakePcmFrame(t, 0, 0));
    ASSERT_TRUE(WaitUntil([&] { return OrvanWaveOutOpenDevices() == 0; }));
    EXPECT_EQ(rig.sink.GetPosition(), t);
    rig.next = 100000;
    rig.PushSound(2, 441);
    ASSERT_TRUE(Queued(2 * 441));
    EXPECT_EQ(OrvanWaveOutOpenCount(), opens + 1);
    OrvanAdvanceClock(kAudioSecond);
    EXPECT_EQ(rig.sink.GetPosition(), t);
    rig.sink.Resume();
    OrvanAdvanceClock(5 * kAudioMs);
    EXPECT_EQ(rig.sink.GetPosition(), t + At(Due(5 * kAudioMs, 44100), 44100));

    rig.queue.Close();
    ASSERT_TRUE(AdvanceUntil([&] { return rig.sink.IsFinished(); }));
    // What played of the first run, then all of the second.
    std::vector<int16_t> expected = ExpectedSamples(2, 0, int64_t(Due(15 * kAudioMs, 44100)));
    std::vector<int16_t> second = ExpectedSamples(2, 100000, 2 * 441);
    expected.insert(expected.end(), second.begin(), second.end());
    EXPECT_EQ(OrvanWaveOutStopRecording().samples, expected);
}

TEST_F(WaveOutAudioSinkThreads, StopReturnsTheSinkToItsConstructedStateForTheNextPlayback) {
    // The first playback ends while paused twice (its start and the user).
    CountingPcmOwner owner;
    AudioMetadata metadata = Stereo44100();
    OrvanObject<WaveOutAudioSink> sink;
    {
        FrameQueue<PcmFrame> queue(30, &owner);
        sink.Pause();
        sink.Start(&metadata, &queue);
        sink.Resume();
        PushStereoRun(queue, 9 * kAudioSecond, 3, 441);
        ASSERT_TRUE(Queued(3 * 441));
        OrvanAdvanceClock(15 * kAudioMs);
        sink.Pause();
        EXPECT_GT(sink.GetPosition(), 9 * kAudioSecond);
        sink.Pause();
        queue.Close();
        sink.Stop();
        sink.Resume();
        sink.Resume();
    }
    EXPECT_EQ(sink.GetPosition(), 0u);
    EXPECT_FALSE(sink.IsFinished());
    EXPECT_EQ(OrvanWaveOutOpenDevices(), 0u);

    // The second plays with sound and a clock from its own marker.
    OrvanWaveOutStartRecording();
    FrameQueue<PcmFrame> queue(30, &owner);
    sink.Pause();
    sink.Start(&metadata, &queue);
    PushStereoRun(queue, 0, 3, 441);
    queue.Close();
    ASSERT_TRUE(Queued(3 * 441));
    EXPECT_EQ(sink.GetPosition(), 0u);
    sink.Resume();
    OrvanAdvanceClock(20 * kAudioMs);
    EXPECT_EQ(sink.GetPosition(), At(Due(20 * kAudioMs, 44100), 44100));
    ASSERT_TRUE(AdvanceUntil([&] { return sink.IsFinished(); }));
    EXPECT_EQ(OrvanWaveOutStopRecording().samples, ExpectedSamples(2, 0, 3 * 441));
    sink.Stop();
    EXPECT_EQ(owner.returned.load(), 8);
}

TEST_F(WaveOutAudioSinkThreads, TeardownStopsTheSinkWhileTheNextPlaybackPausesIt) {
    CountingPcmOwner owner;
    AudioMetadata metadata = Stereo44100();
    OrvanObject<WaveOutAudioSink> sink;
    FrameQueue<PcmFrame> first(30, &owner);
    sink.Pause();
    sink.Start(&metadata, &first);
    PushStereoRun(first, kAudioSecond, 12, 441);
    ASSERT_TRUE(Queued(10 * 441));

    // The first playback's teardown, while the second is being made.
    std::thread teardown([&] {
        first.Close();
        sink.Stop();
        sink.Resume();
    });
    sink.Pause();
    for (int i = 0; i < 200; ++i) (void)sink.GetPosition();
    teardown.join();
    EXPECT_EQ(sink.GetPosition(), 0u);

    OrvanWaveOutStartRecording();
    FrameQueue<PcmFrame> second(30, &owner);
    sink.Start(&metadata, &second);
    PushStereoRun(second, 0, 3, 441);
    second.Close();
    ASSERT_TRUE(Queued(3 * 441));
    sink.Resume();
    ASSERT_TRUE(AdvanceUntil([&] { return sink.IsFinished(); }));
    EXPECT_EQ(OrvanWaveOutStopRecording().samples, ExpectedSamples(2, 0, 3 * 441));
    sink.Stop();
}

TEST_F(WaveOutAudioSinkThreads, StartAfterTheInputEndedPlaysTheNewRun) {
    SinkRig rig;
    rig.Begin();
    rig.sink.Resume();
    rig.PushRun(0, 2, 441);
    rig.queue.Close();
    ASSERT_TRUE(AdvanceUntil([&] { return rig.sink.IsFinished(); }));
    OrvanAdvanceClock(kAudioSecond);  // the silent tail

    // A seek back: the controller pauses, flushes, waits for sound, starts.
    OrvanWaveOutStartRecording();
    rig.sink.Pause();
    rig.queue.Flush();
    const MediaTime t = 10 * kAudioMs;
    rig.Push(MakePcmFrame(t, 0, 0));
    rig.next = 441;
    rig.PushSound(3, 441);
    rig.queue.Close();
    rig.sink.Start(&rig.metadata, &rig.queue);
    EXPECT_FALSE(rig.sink.IsFinished());
    ASSERT_TRUE(Queued(3 * 441));
    EXPECT_EQ(rig.sink.GetPosition(), t);
    rig.sink.Resume();
    OrvanAdvanceClock(20 * kAudioMs);
    EXPECT_EQ(rig.sink.GetPosition(), t + At(Due(20 * kAudioMs, 44100), 44100));
    ASSERT_TRUE(AdvanceUntil([&] { return rig.sink.IsFinished(); }));
    EXPECT_EQ(OrvanWaveOutStopRecording().samples, ExpectedSamples(2, 441, 3 * 441));

    // A seek into the silent tail: a marker and no sound. The clock runs
    // from the target on the stopwatch and the sink finishes again.
    rig.sink.Pause();
    rig.queue.Flush();
    const MediaTime tail = 3 * kAudioSecond;
    rig.Push(MakePcmFrame(tail, 0, 0));
    rig.queue.Close();
    rig.sink.Start(&rig.metadata, &rig.queue);
    ASSERT_TRUE(WaitUntil([&] { return rig.sink.IsFinished(); }));
    EXPECT_EQ(rig.sink.GetPosition(), tail);
    rig.sink.Resume();
    OrvanAdvanceClock(300 * kAudioMs);
    EXPECT_EQ(rig.sink.GetPosition(), tail + 300 * kAudioMs);
}

TEST_F(WaveOutAudioSinkThreads, SeekWhileTheLastSoundWaitsOnAPausedDevicePlaysOnlyTheNewRun) {
    OrvanWaveOutStartRecording();
    SinkRig rig;
    rig.Begin();
    rig.PushRun(0, 3, 441);
    rig.queue.Close();
    ASSERT_TRUE(Queued(3 * 441));
    ASSERT_TRUE(WaitUntil([&] { return rig.queue.Count() == 0; }));
    OrvanAdvanceClock(kAudioSecond);  // paused: nothing plays, the thread waits

    rig.queue.Flush();
    const MediaTime t = 4 * kAudioSecond;
    rig.next = 5000;
    rig.PushRun(t, 2, 441);
    rig.queue.Close();
    rig.sink.Start(&rig.metadata, &rig.queue);
    // The feeding thread sees the new run at its next look at the device;
    // the device is paused, so the clock moving on plays nothing.
    ASSERT_TRUE(AdvanceUntil([&] { return OrvanWaveOutQueuedSamples() == 2 * 441; }));
    EXPECT_EQ(rig.sink.GetPosition(), t);
    rig.sink.Resume();
    ASSERT_TRUE(AdvanceUntil([&] { return rig.sink.IsFinished(); }));
    EXPECT_EQ(OrvanWaveOutStopRecording().samples, ExpectedSamples(2, 5000, 2 * 441));
}

TEST_F(WaveOutAudioSinkThreads, SeekWhileTheRingIsFullOnAPausedDeviceDropsTheOldSound) {
    OrvanWaveOutStartRecording();
    SinkRig rig;
    rig.Begin();
    rig.PushRun(kAudioSecond, 15, 441);
    // Ten frames written, one in hand waiting for a slot that stays busy.
    ASSERT_TRUE(WaitUntil([&] { return rig.queue.Count() == 4; }));

    rig.queue.Flush();
    const MediaTime t = 6 * kAudioSecond;
    rig.next = 20000;
    rig.PushRun(t, 2, 441);
    rig.queue.Close();
    // The frame in hand belongs to the old run: the marker comes next, once
    // the feeding thread looks at the (paused) device again.
    ASSERT_TRUE(AdvanceUntil([&] { return rig.sink.GetPosition() == t; }));
    rig.sink.Start(&rig.metadata, &rig.queue);
    rig.sink.Resume();
    ASSERT_TRUE(AdvanceUntil([&] { return rig.sink.IsFinished(); }));
    EXPECT_EQ(OrvanWaveOutStopRecording().samples, ExpectedSamples(2, 20000, 2 * 441));
}

TEST_F(WaveOutAudioSinkThreads, DeviceThatDoesNotOpenIsLoggedAndAStopwatchKeepsTheClock) {
    OrvanWaveOutUseBackend(OrvanWaveOutBackend::Alsa, "vptest_no_such_pcm");
    OrvanClearLogLines();
    SinkRig rig;
    rig.Begin();
    const MediaTime t = 3 * kAudioSecond;
    rig.PushRun(t, 5, 441);  // 50 ms
    rig.queue.Close();
    ASSERT_TRUE(WaitUntil([&] { return !OrvanLogLines().empty(); }));
    EXPECT_EQ(OrvanLogLines()[0].text.rfind("WaveOutAudioSink: the sound device did not open", 0), 0u)
        << OrvanLogLines()[0].text;
    OrvanAdvanceClock(kAudioSecond);
    EXPECT_EQ(rig.sink.GetPosition(), t);  // still paused

    rig.sink.Resume();
    OrvanAdvanceClock(20 * kAudioMs);
    EXPECT_EQ(rig.sink.GetPosition(), t + 20 * kAudioMs);
    // Frames are taken at the pace they would play: two have passed.
    ASSERT_TRUE(WaitUntil([&] { return rig.owner.returned.load() == 3; }));
    EXPECT_FALSE(rig.sink.IsFinished());
    ASSERT_TRUE(AdvanceUntil([&] { return rig.sink.IsFinished(); }));
    const MediaTime end = rig.sink.GetPosition();
    EXPECT_GE(end, t + 50 * kAudioMs);
    OrvanAdvanceClock(kAudioSecond);
    EXPECT_EQ(rig.sink.GetPosition(), end + kAudioSecond);
    EXPECT_EQ(OrvanLogLines().size(), 1u);
}

TEST_F(WaveOutAudioSinkThreads, ClockKeepsGrowingThroughTheDeviceCounterWrap) {
    // The counter wraps half a second in.
    OrvanWaveOutSetVirtualCounterStart(uint32_t(0x100000000ull - 24000));
    SinkRig rig(48000);
    rig.Begin();
    rig.sink.Resume();
    rig.PushRun(0, 15, 4800);  // 1.5 s
    rig.queue.Close();
    ASSERT_TRUE(Queued(10 * 4800));
    MediaTime elapsed = 0;
    for (int step = 0; step < 140; ++step) {
        OrvanAdvanceClock(10 * kAudioMs);
        elapsed += 10 * kAudioMs;
        // Each block played makes room for the next, which the thread writes.
        const uint64_t played = Due(elapsed, 48000);
        const uint64_t written = std::min<uint64_t>(15, 10 + played / 4800) * 4800;
        ASSERT_TRUE(Queued(written > played ? written - played : 0));
        ASSERT_EQ(rig.sink.GetPosition(), elapsed) << "after " << elapsed / kAudioMs << " ms";
    }
    ASSERT_TRUE(AdvanceUntil([&] { return rig.sink.IsFinished(); }));
    EXPECT_GE(rig.sink.GetPosition(), 1500 * kAudioMs);
}

TEST_F(WaveOutAudioSinkThreads, PauseAndResumeFromAnotherThreadKeepTheClockMonotonic) {
    SinkRig rig;
    rig.Begin();
    rig.sink.Resume();
    rig.PushRun(0, 20, 441);
    std::atomic<bool> done{false};
    std::thread pauser([&] {
        for (int i = 0; i < 2000; ++i) {
            rig.sink.Pause();
            rig.sink.Resume();
        }
        done = true;
    });
    MediaTime last = 0;
    while (!done.load()) {
        OrvanAdvanceClock(10000);
        MediaTime now = rig.sink.GetPosition();
        EXPECT_GE(now, last);
        last = now;
    }
    pauser.join();
    rig.queue.Close();
    ASSERT_TRUE(AdvanceUntil([&] { return rig.sink.IsFinished(); }));
    EXPECT_EQ(rig.owner.returned.load(), 21);
}

TEST_F(WaveOutAudioSinkThreads, StopWhileWaitingForASlotReturnsEveryFrame) {
    CountingPcmOwner owner;
    AudioMetadata metadata = Stereo44100();
    {
        FrameQueue<PcmFrame> queue(30, &owner);
        OrvanObject<WaveOutAudioSink> sink;
        sink.Pause();
        sink.Start(&metadata, &queue);
        PushStereoRun(queue, 0, 20, 441);
        ASSERT_TRUE(WaitUntil([&] { return queue.Count() == 9; }));
        queue.Close();
        sink.Stop();
        EXPECT_EQ(owner.returned.load(), 12);
        EXPECT_EQ(OrvanWaveOutOpenDevices(), 0u);
        sink.Resume();
    }
    EXPECT_EQ(owner.returned.load(), 21);
}

// The sound of real files through the parser and the Vorbis decoder: what
// the virtual device played is exactly the decoded sound.
TEST_F(WaveOutAudioSinkThreads, DevicePlaysExactlyTheDecodedSoundOfTheFixtures) {
    for (const char* name : {"vp8_vorbis.webm", "vp9_vorbis.webm", "vorbis_audio_only.webm"}) {
        SCOPED_TRACE(name);
        const std::vector<int16_t> decoded = DecodedSound(FixturePath(name));
        ASSERT_FALSE(decoded.empty());
        OrvanWaveOutStartRecording();
        OrvanObject<WaveOutAudioSink> sink;
        FileSoundRun run;
        std::string message;
        ASSERT_TRUE(run.Start(FixturePath(name), sink, message)) << message;
        const AudioMetadata* metadata = run.Metadata();
        ASSERT_TRUE(AdvanceUntil([&] { return sink.IsFinished(); }, 5 * kAudioMs));
        OrvanWaveRecording played = OrvanWaveOutStopRecording();
        EXPECT_EQ(played.sampleRate, metadata->sampleRate);
        EXPECT_EQ(played.channels, metadata->channels);
        EXPECT_EQ(played.samples.size(), decoded.size());
        EXPECT_TRUE(played.samples == decoded);
        // The clock ends at the sound's length and goes on from there.
        const uint64_t samples = decoded.size() / metadata->channels;
        EXPECT_GE(sink.GetPosition(), At(samples, metadata->sampleRate));
    }
}

// 7.1 sound encoded with libvorbis: the device gets exactly what the
// decoder gives, in the decoder's (wave) channel order, in the format of the
// decoder's output. (libvorbisenc leaks in its 5.1 setup, so not six.)
TEST_F(WaveOutAudioSinkThreads, DecodedSurroundSoundReachesTheDeviceAsDecoded) {
    auto signal = [](int channel, int i) {
        return 0.1f * float(channel + 1) * std::sin(float(i) * 0.01f * float(channel + 1));
    };
    VorbisStream stream = EncodeVorbis(8, 48000, 9600, signal);
    std::vector<int16_t> expected;
    {
        VorbisHarness harness(stream);
        harness.PushPackets(stream, 0, stream.packets.size());
        for (const PcmOut& frame : harness.Drain()) expected.insert(expected.end(), frame.samples.begin(), frame.samples.end());
    }
    ASSERT_FALSE(expected.empty());
    OrvanWaveOutStartRecording();
    {
        VorbisHarness harness(stream);
        OrvanObject<WaveOutAudioSink> sink;
        sink.Pause();
        sink.Start(harness.decoder->GetOutputMetadata(), &harness.Output());
        sink.Resume();
        harness.PushPackets(stream, 0, stream.packets.size());
        harness.input.Close();
        ASSERT_TRUE(AdvanceUntil([&] { return sink.IsFinished(); }, 5 * kAudioMs));
        harness.Output().Close();
        sink.Stop();
    }
    OrvanWaveRecording played = OrvanWaveOutStopRecording();
    EXPECT_EQ(played.channels, 8);
    EXPECT_EQ(played.sampleRate, 48000u);
    EXPECT_TRUE(played.samples == expected);
}

// The seek as the controller makes it: paused, the decoded queue flushed and
// filled with the new run, then Start again. The device still holds ten
// frames of the old run and the feeding thread waits for a free header, yet
// from Start on the position is the new run's marker time, until the thread
// reaches the marker and the clock follows the device again.
TEST_F(WaveOutAudioSinkThreads, AfterASeekThePositionIsTheNewRunsAtOnce) {
    SinkRig rig;
    rig.Begin();
    rig.sink.Resume();
    rig.PushRun(3 * kAudioSecond, 12, 441);  // ten fill the ring, one waits in the thread
    ASSERT_TRUE(Queued(10 * 441));
    OrvanAdvanceClock(kAudioMs);
    EXPECT_GT(rig.sink.GetPosition(), 3 * kAudioSecond);

    rig.sink.Pause();
    rig.queue.Flush();
    const MediaTime target = kAudioSecond / 2;
    rig.PushRun(target, 5, 441);
    rig.sink.Start(&rig.metadata, &rig.queue);
    // (The thread may be between taking the marker and rebasing on it.)
    EXPECT_TRUE(WaitUntil([&] { return rig.sink.GetPosition() == target; }))
        << rig.sink.GetPosition();
    rig.sink.Resume();
    // The old sound plays out and the thread reaches the marker: the clock
    // runs from the target, never from the old run's position.
    OrvanAdvanceClock(300 * kAudioMs);
    const MediaTime now = rig.sink.GetPosition();
    EXPECT_GE(now, target);
    EXPECT_LE(now, target + 300 * kAudioMs);
}

// Stop reaches the feeding thread in each of its waits, with the queue
// still open and the virtual clock standing: a busy slot and the end of the
// input on a paused device (the device will not finish a block), and the
// pacing of a sink without a device while paused.
TEST_F(WaveOutAudioSinkThreads, StopEndsEachWaitOfTheFeedingThread) {
    struct Case {
        const char* what;
        int frames;
        bool closed;
        bool deviceless;
        uint32_t leftInQueue;
    } cases[] = {
        {"a busy slot", 20, false, false, 9},
        {"the end of the input", 3, true, false, 0},
        {"the pacing without a device", 5, false, true, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.deviceless) OrvanWaveOutUseBackend(OrvanWaveOutBackend::Alsa, "vptest_no_such_pcm");
        {
            SinkRig rig;
            rig.Begin();  // paused
            rig.PushRun(kAudioSecond, c.frames, 441);
            if (c.closed) rig.queue.Close();
            ASSERT_TRUE(WaitUntil([&] { return rig.queue.Count() == c.leftInQueue; }));
            ASSERT_TRUE(OrvanSettle());
            auto stop = std::async(std::launch::async, [&] { rig.sink.Stop(); });
            const bool stopped = stop.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
            EXPECT_TRUE(stopped);
            if (!stopped) rig.sink.Resume();  // frees the wait, so the test can go on
            stop.get();
            if (stopped) rig.sink.Resume();
            rig.queue.Close();
            rig.queue.Flush();
            EXPECT_EQ(rig.owner.returned.load(), c.frames + 1);
        }
        OrvanWaveOutUseBackend(OrvanWaveOutBackend::Virtual);
    }
}

// A device that takes its time to open or close (a slow ALSA open) does not
// hold up GetPosition, which the main thread calls every tick: the sink
// opens and closes it off the lock GetPosition takes.
TEST_F(WaveOutAudioSinkThreads, GetPositionDoesNotWaitForTheDeviceToOpenOrClose) {
    using namespace std::chrono_literals;
    OrvanUseVirtualClock(false);  // the hold waits in real time
    SinkRig rig;
    rig.Begin();
    rig.sink.Resume();
    auto positionWhileHeld = [&](MediaTime expected, const char* what) {
        ASSERT_TRUE(WaitUntil([] { return OrvanWaveOutHeldCalls() == 1; })) << what;
        auto position = std::async(std::launch::async, [&] { return rig.sink.GetPosition(); });
        const bool prompt = position.wait_for(2s) == std::future_status::ready;
        OrvanWaveOutHoldOpensAndCloses(false);
        EXPECT_TRUE(prompt) << "GetPosition waited for the " << what;
        EXPECT_EQ(position.get(), expected) << what;
    };
    OrvanWaveOutHoldOpensAndCloses(true);
    rig.PushRun(2 * kAudioSecond, 3, 441);
    positionWhileHeld(2 * kAudioSecond, "open");
    ASSERT_TRUE(WaitUntil([] { return OrvanWaveOutOpenDevices() == 1; }));
    OrvanWaveOutHoldOpensAndCloses(true);
    rig.PushRun(5 * kAudioSecond, 1, 441);  // the marker closes the device
    positionWhileHeld(5 * kAudioSecond, "close");
}

// A rate change on a paused device: the device stays paused with the clock
// where it stood, and after the resume it plays the input on from exactly
// the sample the clock reads (back at 1 the sound is the input itself, so
// nothing skipped or repeated shows).
TEST_F(WaveOutAudioSinkThreads, RateChangeWhilePausedPlaysOnFromThePlayedSample) {
    SinkRig rig;
    rig.sink.SetRate(2.0);
    rig.Begin();
    rig.sink.Resume();
    rig.PushRun(0, 15, 4410);  // 1.5 s
    rig.queue.Close();
    ASSERT_TRUE(WaitUntil([&] { return OrvanWaveOutQueuedSamples() >= 5 * 1024; }));
    for (int step = 0; step < 25; ++step) OrvanAdvanceClock(10 * kAudioMs);
    rig.sink.Pause();
    const MediaTime paused = rig.sink.GetPosition();
    EXPECT_GT(paused, 300 * kAudioMs);  // media time at 2
    OrvanWaveOutStartRecording();
    rig.sink.SetRate(1.0);
    // Ten whole blocks: the input again at 1 (the stretched ones are shorter).
    ASSERT_TRUE(WaitUntil([&] { return OrvanWaveOutQueuedSamples() >= 10 * 1024; }));
    OrvanAdvanceClock(kAudioSecond);
    EXPECT_EQ(rig.sink.GetPosition(), paused);
    rig.sink.Resume();
    OrvanAdvanceClock(100 * kAudioMs);
    EXPECT_EQ(rig.sink.GetPosition(), paused + At(Due(100 * kAudioMs, 44100), 44100));
    const std::vector<int16_t> played = OrvanWaveOutStopRecording().samples;
    ASSERT_EQ(played.size(), 2 * Due(100 * kAudioMs, 44100));
    // The sample at the clock's reading (whole microseconds of it) comes first.
    int64_t first = int64_t(paused / 1000 * 44100 / 1'000'000);
    while (At(uint64_t(first + 1), 44100) <= paused) ++first;
    EXPECT_EQ(played, ExpectedSamples(2, first, int64_t(played.size() / 2)));
}
