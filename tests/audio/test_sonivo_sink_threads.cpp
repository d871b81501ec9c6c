// SonivoSink with its feeding thread against a fake mixer (two functions
// over a table of the test's own), ticked by hand on the virtual clock: the
// values handed over, the clock and its 32-bit counter, pauses, Stop and
// Start, the end of the input, a sink without host functions, and a Stop
// from another thread in the middle of a hand-over.
#include "AudioTestSupport.h"

#include "audio/SonivoSink.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <future>
#include <thread>

using namespace vptest;

namespace {

constexpr int32_t kChannel = 3;

// The fake mixer: room as the test sets it, every write kept, a counter the
// test moves.
struct FakeMixer {
    std::mutex mutex;
    uint32_t room = 1u << 20;
    std::atomic<uint32_t> counter{0};
    std::vector<float> written;
    int writes = 0;
    int resets = 0;
    int wrongChannel = 0;
    // Set: each write holds the call this long (real time), to be caught
    // in the middle of it.
    std::chrono::milliseconds writeDelay{0};
    std::atomic<bool> inWrite{false};
    std::atomic<bool> resetDuringWrite{false};

    size_t WrittenCount() {
        std::lock_guard<std::mutex> lock(mutex);
        return written.size();
    }
    std::vector<float> Written() {
        std::lock_guard<std::mutex> lock(mutex);
        return written;
    }
};

FakeMixer* g_mixer = nullptr;

uint32_t FakeAudio(const float* values, int32_t count, int32_t channel) {
    FakeMixer& m = *g_mixer;
    if (channel != kChannel) ++m.wrongChannel;
    if (!values && count == -1) {
        if (m.inWrite.load()) m.resetDuringWrite.store(true);
        std::lock_guard<std::mutex> lock(m.mutex);
        ++m.resets;
        return 0;
    }
    if (!values) {
        std::lock_guard<std::mutex> lock(m.mutex);
        return m.room;
    }
    m.inWrite.store(true);
    if (m.writeDelay.count() > 0) std::this_thread::sleep_for(m.writeDelay);
    {
        std::lock_guard<std::mutex> lock(m.mutex);
        m.written.insert(m.written.end(), values, values + count);
        ++m.writes;
    }
    m.inWrite.store(false);
    return 0;
}

uint32_t FakePosition(int32_t) { return g_mixer->counter.load(); }

// 48 000 pairs per second: the nanoseconds of `pairs` pairs.
MediaTime Pairs(uint64_t pairs) { return pairs * 1'000'000'000ull / 48000; }

// A sink wired to the fake mixer, fed from a queue of the test's own.
struct SonivoRig {
    explicit SonivoRig(uint32_t rate = 48000, bool withHost = true) {
        g_mixer = &mixer;
        metadata.sampleRate = rate;
        metadata.channels = 2;
        if (withHost)
            sink.SetHostFunctions(reinterpret_cast<intptr_t>(&FakeAudio), reinterpret_cast<intptr_t>(&FakePosition),
                                  kChannel);
        else
            sink.SetHostFunctions(0, 0, 0);
    }
    ~SonivoRig() {
        queue.Close();
        sink.Stop();
        EXPECT_EQ(mixer.wrongChannel, 0);

    }
    // As the controller starts a playback: paused, started, resumed.
    void Begin() {
        sink.Pause();
        sink.Start(&metadata, &queue);
        sink.Resume();
    }
    // Ticks until the mixer holds `values` values; false when that never
    // comes (WaitUntil's bound). The clock moves on a millisecond before
    // each tick, so that the feeding thread's poll for a free half looks
    // again.
    bool TickUntilWritten(size_t values) {
        return WaitUntil([&] {
            OrvanAdvanceClock(kAudioMs);
            OrvanTick();
            return mixer.WrittenCount() >= values;
        });
    }
    // Ticks until the feeding thread has met the end of the input and the
    // last half is handed over.
    bool TickUntilEnded(size_t values) {
        return TickUntilWritten(values) && WaitUntil([&] {
            OrvanAdvanceClock(kAudioMs);
            OrvanTick();
            sink.GetPosition();
            return queue.Count() == 0 && mixer.WrittenCount() == values;
        });
    }

    FakeMixer mixer;
    CountingPcmOwner owner;
    FrameQueue<PcmFrame> queue{30, &owner};
    AudioMetadata metadata;
    OrvanObject<SonivoSink> sink;
};

using SonivoSinkThreads = VirtualAudioTest;

int16_t Extremes(int channel, int64_t index) {
    static const int16_t values[] = {32767, -32768, 1, -1, 0, 12345};
    return int16_t(values[(index + channel * 3) % 6]);
}

}  // namespace

// What reaches the mixer: mono as equal left and right, stereo in order,
// the volume applied without clipping, silence at volume 0.
TEST_F(SonivoSinkThreads, HandsOverStereoFloatsWithTheVolumeApplied) {
    struct Case {
        const char* name;
        int channels;
        float volume;
    } cases[] = {{"mono", 1, 1.0f}, {"stereo", 2, 1.0f}, {"volume 0", 2, 0.0f}, {"volume 2", 2, 2.0f},
                 {"volume 0.5 mono", 1, 0.5f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SonivoRig rig;
        rig.sink.SetVolume(c.volume);
        constexpr int kCount = 3000;
        rig.queue.Push(MakePcmFrame(0, 0, 0));
        rig.queue.Push(MakePcmFrame(0, c.channels, kCount, 0, Extremes));
        rig.queue.Close();
        rig.Begin();
        ASSERT_TRUE(rig.TickUntilWritten(2 * kCount));
        const std::vector<float> written = rig.mixer.Written();
        ASSERT_EQ(written.size(), size_t(2 * kCount));
        float largest = 0;
        for (int i = 0; i < kCount; ++i) {
            const int16_t left = Extremes(0, i);
            const int16_t right = c.channels == 1 ? left : Extremes(1, i);
            ASSERT_EQ(written[2 * i], float(left) * c.volume / 32768.0f) << i;
            ASSERT_EQ(written[2 * i + 1], float(right) * c.volume / 32768.0f) << i;
            largest = std::max(largest, written[2 * i]);
        }
        if (c.volume == 2.0f) {
            EXPECT_LT(largest, 2.0f);
            EXPECT_GT(largest, 1.999f);
        }
    }
}

// Six channels in WAV order (FL FR FC LFE BL BR) become both fronts, the
// centre and the surrounds at -3 dB on their sides, without the LFE, scaled
// so that a side cannot clip.
TEST_F(SonivoSinkThreads, MoreThanTwoChannelsAreDownmixedToTheFrontPair) {
    const float k = 0.70710678f;
    const float side = 1 + 2 * k;
    struct Case {
        int16_t fl, fr, fc, lfe, bl, br;
        float left, right;  // expected, in units of a sample
    } cases[] = {
        {1000, 0, 0, 0, 0, 0, 1000 / side, 0},
        {0, 1000, 0, 0, 0, 0, 0, 1000 / side},
        {0, 0, 1000, 0, 0, 0, 1000 * k / side, 1000 * k / side},
        {0, 0, 0, 30000, 0, 0, 0, 0},
        {0, 0, 0, 0, 1000, -2000, 1000 * k / side, -2000 * k / side},
        {32767, 32767, 32767, 32767, 32767, 32767, 32767, 32767},
    };
    for (const Case& c : cases) {
        SonivoRig rig;
        const int16_t channel[] = {c.fl, c.fr, c.fc, c.lfe, c.bl, c.br};
        rig.queue.Push(MakePcmFrame(0, 0, 0));
        rig.queue.Push(MakePcmFrame(0, 6, 100, 0, [&](int ch, int64_t) { return channel[ch]; }));
        rig.queue.Close();
        rig.Begin();
        ASSERT_TRUE(rig.TickUntilWritten(200));
        const std::vector<float> written = rig.mixer.Written();
        EXPECT_NEAR(written[10] * 32768, c.left, 0.01) << c.fl << " " << c.fc << " " << c.bl;
        EXPECT_NEAR(written[11] * 32768, c.right, 0.01) << c.fr << " " << c.fc << " " << c.br;
        EXPECT_LT(written[10], 1.0f);
    }
}

// Before the first hand-over the clock is the last marker's time, also
// while the mixer has no room; from the hand-over on it follows the
// counter, whatever its value was then.
TEST_F(SonivoSinkThreads, TheClockIsTheMarkerUntilTheFirstHandOverThenTheCounter) {
    SonivoRig rig;
    rig.mixer.room = 0;
    rig.mixer.counter = 777777;
    EXPECT_EQ(rig.sink.GetPosition(), 0u);
    rig.queue.Push(MakePcmFrame(5 * kAudioSecond, 0, 0));
    rig.queue.Push(MakePcmFrame(0, 2, 20000));
    rig.Begin();
    EXPECT_EQ(rig.sink.GetPosition(), 5 * kAudioSecond);
    for (int i = 0; i < 20; ++i) {
        OrvanAdvanceClock(100 * kAudioMs);
        OrvanTick();
    }
    EXPECT_EQ(rig.mixer.WrittenCount(), 0u);
    EXPECT_EQ(rig.sink.GetPosition(), 5 * kAudioSecond);
    rig.mixer.room = 1u << 20;
    ASSERT_TRUE(rig.TickUntilWritten(SonivoSink::kHalfValues));
    EXPECT_EQ(rig.sink.GetPosition(), 5 * kAudioSecond);
    rig.mixer.counter += 9600;  // 4800 pairs
    EXPECT_EQ(rig.sink.GetPosition(), 5 * kAudioSecond + Pairs(4800));
}

// A marker in the middle of the input (a break in the timestamps) places
// the sound after it on its own time, while the sound before it, still in
// the mixer, keeps the old run's time.
TEST_F(SonivoSinkThreads, AMarkerWithinTheInputPlacesTheSoundAfterIt) {
    SonivoRig rig;
    rig.queue.Push(MakePcmFrame(0, 0, 0));
    rig.queue.Push(MakePcmFrame(0, 2, 4800));
    rig.queue.Push(MakePcmFrame(10 * kAudioSecond, 0, 0));
    rig.queue.Push(MakePcmFrame(0, 2, 4800));
    rig.queue.Close();
    rig.Begin();
    ASSERT_TRUE(rig.TickUntilEnded(4 * 4800));
    struct Step {
        uint32_t values;
        MediaTime expected;
    } steps[] = {{4800, Pairs(2400)}, {9000, Pairs(4500)}, {9600, 10 * kAudioSecond},
                 {11600, 10 * kAudioSecond + Pairs(1000)}};
    for (const Step& step : steps) {
        rig.mixer.counter = step.values;
        EXPECT_EQ(rig.sink.GetPosition(), step.expected) << step.values;
    }
}

// The counter wraps at 2^32 (after about 12 h at 96 000 values a second):
// across the wrap and past a whole turn the clock goes on forward.
TEST_F(SonivoSinkThreads, TheCounterIsExtendedPastItsWrap) {
    SonivoRig rig;
    const uint32_t start = 0xffffffffu - 999;
    rig.mixer.counter = start;
    rig.queue.Push(MakePcmFrame(kAudioSecond, 0, 0));
    rig.queue.Push(MakePcmFrame(0, 2, 20000));
    rig.Begin();
    ASSERT_TRUE(rig.TickUntilWritten(SonivoSink::kHalfValues));
    uint64_t played = 0;
    MediaTime last = rig.sink.GetPosition();
    EXPECT_EQ(last, kAudioSecond);
    for (uint32_t step : {1000u, 2000u, 0x7fffffffu, 0x7fffffffu, 0x40000000u, 0x7fffffffu, 0x7fffffffu}) {
        played += step;
        rig.mixer.counter = uint32_t(start + played);
        const MediaTime now = rig.sink.GetPosition();
        EXPECT_EQ(now, kAudioSecond + Pairs(played / 2)) << played;
        EXPECT_GT(now, last);
        last = now;
    }
    EXPECT_GT(played, uint64_t(1) << 33);
}

// Stop empties the mixer channel once and starts the counting again: a new
// run reads its own marker until its first hand-over, then its own sound.
TEST_F(SonivoSinkThreads, StopAndStartResetTheChannelOnceAndRestartTheClock) {
    SonivoRig rig;
    rig.queue.Push(MakePcmFrame(2 * kAudioSecond, 0, 0));
    rig.queue.Push(MakePcmFrame(0, 2, 20000));
    rig.Begin();
    ASSERT_TRUE(rig.TickUntilWritten(SonivoSink::kHalfValues));
    rig.mixer.counter += 2000;
    EXPECT_EQ(rig.sink.GetPosition(), 2 * kAudioSecond + Pairs(1000));
    EXPECT_EQ(rig.mixer.resets, 0);

    // A seek: the queue is flushed and starts again with a marker, then the
    // controller starts the sink again (which stops it first).
    rig.queue.Flush();
    rig.queue.Push(MakePcmFrame(7 * kAudioSecond, 0, 0));
    rig.queue.Push(MakePcmFrame(0, 2, 4800));
    rig.queue.Close();
    rig.sink.Start(&rig.metadata, &rig.queue);
    EXPECT_EQ(rig.mixer.resets, 1);
    EXPECT_EQ(rig.sink.GetPosition(), 7 * kAudioSecond);
    const size_t before = rig.mixer.WrittenCount();
    ASSERT_TRUE(rig.TickUntilEnded(before + 9600));
    rig.mixer.counter += 4000;
    EXPECT_EQ(rig.sink.GetPosition(), 7 * kAudioSecond + Pairs(2000));
    EXPECT_EQ(rig.mixer.resets, 1);
    rig.sink.Stop();
    EXPECT_EQ(rig.mixer.resets, 2);
    // The base time survives the stop.
    EXPECT_EQ(rig.sink.GetPosition(), 7 * kAudioSecond);
}

// A pause empties the channel and hands nothing over, and the clock stands
// whatever the counter does; the resume hands the unplayed rest back first.
TEST_F(SonivoSinkThreads, APauseEmptiesTheChannelAndTheResumeHandsBackWhatHadNotPlayed) {
    SonivoRig rig;
    rig.queue.Push(MakePcmFrame(0, 0, 0));
    for (int i = 0; i < 20; ++i) rig.queue.Push(MakePcmFrame(0, 2, 4800));
    rig.Begin();
    ASSERT_TRUE(rig.TickUntilWritten(SonivoSink::kHalfValues));
    rig.mixer.counter += 4000;  // 2000 pairs played
    rig.sink.Pause();
    EXPECT_EQ(rig.mixer.resets, 1);
    // The thread fills the other half meanwhile; none of it goes out, and
    // the clock stands whatever the counter does.
    const std::vector<float> before = rig.mixer.Written();
    for (int i = 0; i < 50; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        OrvanAdvanceClock(16 * kAudioMs);
        OrvanTick();
    }
    EXPECT_EQ(rig.mixer.WrittenCount(), before.size());
    rig.mixer.counter += 8000;
    EXPECT_EQ(rig.sink.GetPosition(), Pairs(2000));
    // The resume hands over the unplayed rest of what the channel held.
    rig.sink.Resume();
    const std::vector<float> after = rig.mixer.Written();
    ASSERT_EQ(after.size(), before.size() + before.size() - 4000);
    EXPECT_TRUE(std::equal(after.begin() + std::ptrdiff_t(before.size()), after.end(), before.begin() + 4000));
    EXPECT_EQ(rig.sink.GetPosition(), Pairs(2000));
    rig.mixer.counter += 2000;
    EXPECT_EQ(rig.sink.GetPosition(), Pairs(3000));
    EXPECT_TRUE(rig.TickUntilWritten(after.size() + 1));
}

// The mixer is never further ahead of what has played than a resume could
// hand back: with room to spare, no more than three halves wait in it.
TEST_F(SonivoSinkThreads, TheMixerHoldsNoMoreThanTheSinkKeepsForAResume) {
    SonivoRig rig;
    rig.queue.Push(MakePcmFrame(0, 0, 0));
    for (int i = 0; i < 25; ++i) rig.queue.Push(MakePcmFrame(0, 2, 4800));
    rig.Begin();
    ASSERT_TRUE(rig.TickUntilWritten(SonivoSink::kReplayValues));
    for (int i = 0; i < 20; ++i) {
        OrvanAdvanceClock(kAudioMs);
        OrvanTick();
    }
    EXPECT_EQ(rig.mixer.WrittenCount(), SonivoSink::kReplayValues);
    rig.mixer.counter += SonivoSink::kHalfValues;  // one half played
    EXPECT_TRUE(rig.TickUntilWritten(SonivoSink::kReplayValues + SonivoSink::kHalfValues));
}

// After the end of the input the stopwatch takes over once every handed
// pair has played (not half of them), and the sink is finished once the
// clock passes the end of the sound.
TEST_F(SonivoSinkThreads, TheEndStopwatchStartsWhenTheHandedSoundHasPlayed) {
    SonivoRig rig;
    const MediaTime t = 3 * kAudioSecond;
    rig.queue.Push(MakePcmFrame(t, 0, 0));
    rig.queue.Push(MakePcmFrame(0, 2, 4800));  // 100 ms
    rig.queue.Close();
    rig.Begin();
    ASSERT_TRUE(rig.TickUntilEnded(9600));
    rig.mixer.counter += 4800;  // half played
    EXPECT_EQ(rig.sink.GetPosition(), t + 50 * kAudioMs);
    OrvanAdvanceClock(200 * kAudioMs);
    EXPECT_EQ(rig.sink.GetPosition(), t + 50 * kAudioMs);
    EXPECT_FALSE(rig.sink.IsFinished());
    rig.mixer.counter += 4800;  // all played
    EXPECT_EQ(rig.sink.GetPosition(), t + 100 * kAudioMs);
    EXPECT_FALSE(rig.sink.IsFinished());
    OrvanAdvanceClock(kAudioMs);
    EXPECT_EQ(rig.sink.GetPosition(), t + 101 * kAudioMs);
    EXPECT_TRUE(rig.sink.IsFinished());
    // A mixer that counts on past the end adds nothing to the stopwatch.
    rig.mixer.counter += 96000;
    EXPECT_EQ(rig.sink.GetPosition(), t + 101 * kAudioMs);
}

// The sink serves a second playback after a Stop: the stopwatch of the first
// one's end is gone, and the pause count the first controller gave back
// leaves the second one in charge of its own pauses.
TEST_F(SonivoSinkThreads, ASecondPlaybackAfterStopStartsFromItsOwnClock) {
    SonivoRig rig;
    rig.queue.Push(MakePcmFrame(0, 0, 0));
    rig.queue.Push(MakePcmFrame(0, 2, 4800));
    rig.queue.Close();
    rig.Begin();
    ASSERT_TRUE(rig.TickUntilEnded(9600));
    rig.mixer.counter += 9600;
    rig.sink.GetPosition();
    OrvanAdvanceClock(5 * kAudioSecond);
    EXPECT_EQ(rig.sink.GetPosition(), 100 * kAudioMs + 5 * kAudioSecond);
    // The first controller goes: paused by the player, stopped, resumed.
    rig.sink.Pause();
    rig.sink.Stop();
    rig.sink.Resume();

    FrameQueue<PcmFrame> second(30, &rig.owner);
    second.Push(MakePcmFrame(0, 0, 0));
    second.Push(MakePcmFrame(0, 2, 4800));
    second.Close();
    rig.sink.Pause();
    rig.sink.Start(&rig.metadata, &second);
    EXPECT_EQ(rig.sink.GetPosition(), 0u);
    rig.sink.Resume();
    ASSERT_TRUE(rig.TickUntilWritten(2 * 9600));
    rig.mixer.counter += 4800;
    EXPECT_EQ(rig.sink.GetPosition(), 50 * kAudioMs);
    rig.sink.Stop();
}

// Without host functions the sink plays into a silent channel that keeps
// the mixer's time: the clock runs through the sound and the sink finishes,
// and neither function is ever called.
TEST_F(SonivoSinkThreads, ASinkWithoutHostFunctionsPlaysOnTheClockAndFinishes) {
    SonivoRig rig(48000, false);
    rig.queue.Push(MakePcmFrame(4 * kAudioSecond, 0, 0));
    rig.queue.Push(MakePcmFrame(0, 2, 4800));  // 100 ms
    rig.queue.Close();
    rig.Begin();
    std::vector<MediaTime> clock;
    ASSERT_TRUE(WaitUntil([&] {
        OrvanAdvanceClock(16 * kAudioMs);
        OrvanTick();
        clock.push_back(rig.sink.GetPosition());
        return rig.sink.IsFinished();
    }));
    EXPECT_TRUE(std::is_sorted(clock.begin(), clock.end()));
    EXPECT_GE(clock.back(), 4 * kAudioSecond + 100 * kAudioMs);
    EXPECT_LT(clock.back(), 4 * kAudioSecond + 200 * kAudioMs);
    // Some tick saw the sound in the middle: the clock followed it.
    EXPECT_TRUE(std::any_of(clock.begin(), clock.end(), [](MediaTime t) {
        return t > 4 * kAudioSecond && t < 4 * kAudioSecond + 100 * kAudioMs;
    }));
    rig.sink.Stop();
    EXPECT_EQ(rig.mixer.resets + rig.mixer.writes, 0);
}

// Stop on another thread (a teardown) while a hand-over is under way waits
// for it: the reset never lands inside a write, and after Stop the clock
// is back at its base.
TEST_F(SonivoSinkThreads, StopOnAnotherThreadWaitsForAHandOverInProgress) {
    SonivoRig rig;
    rig.mixer.writeDelay = std::chrono::milliseconds(30);
    rig.queue.Push(MakePcmFrame(kAudioSecond, 0, 0));
    for (int i = 0; i < 10; ++i) rig.queue.Push(MakePcmFrame(0, 2, 4800));
    rig.Begin();
    std::atomic<bool> stopped{false};
    std::thread teardown([&] {
        while (!rig.mixer.inWrite.load()) std::this_thread::sleep_for(std::chrono::microseconds(100));
        rig.sink.Stop();
        stopped.store(true);
    });
    ASSERT_TRUE(WaitUntil([&] {
        OrvanTick();
        return stopped.load();
    }));
    teardown.join();
    EXPECT_FALSE(rig.mixer.resetDuringWrite.load());
    EXPECT_EQ(rig.mixer.resets, 1);
    rig.mixer.counter += 5000;
    EXPECT_EQ(rig.sink.GetPosition(), kAudioSecond);
}

// The engine's script layer reads and writes the volume at a fixed offset
// from the object's IRoot.
TEST(SonivoSink, TheVolumeLiesAtItsOffsetFromTheRoot) {
    TrackedMemoryCheck memory;
    SonivoSink* sink = SonivoSink::Create();
    ASSERT_NE(sink, nullptr);
    IRoot* root = sink->GetRoot();
    auto* volume = reinterpret_cast<float*>(reinterpret_cast<char*>(root) + SonivoSink::VolumeOffset());
    EXPECT_EQ(*volume, 1.0f);
    *volume = 0.5f;
    EXPECT_EQ(sink->GetVolume(), 0.5f);
    sink->SetVolume(0.25f);
    EXPECT_EQ(*volume, 0.25f);
    root->Release();
}

// A mixer that never has room leaves the feeding thread waiting for a free
// half; Stop reaches it there, with the virtual clock standing.
TEST_F(SonivoSinkThreads, StopReachesTheThreadWaitingForAFreeHalf) {
    SonivoRig rig;
    rig.mixer.room = 0;
    rig.queue.Push(MakePcmFrame(0, 0, 0));
    for (int i = 0; i < 20; ++i) rig.queue.Push(MakePcmFrame(0, 2, 4800));
    rig.Begin();
    ASSERT_TRUE(WaitUntil([&] { return rig.queue.Count() < 20; }));
    ASSERT_TRUE(OrvanSettle());
    OrvanTick();
    EXPECT_EQ(rig.mixer.WrittenCount(), 0u);
    auto stop = std::async(std::launch::async, [&] { rig.sink.Stop(); });
    const bool stopped = stop.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    EXPECT_TRUE(stopped);
    if (!stopped) {  // a hand-over frees the thread, so the test can go on
        std::lock_guard<std::mutex> lock(rig.mixer.mutex);
        rig.mixer.room = 1u << 20;
    }
    while (!stopped && stop.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) OrvanTick();
    stop.get();
}

// A rate change while paused: nothing goes to the mixer and the clock
// stands; after the resume the mixer gets the input on from exactly the
// pair the clock reads (back at 1 the sound is the input itself, so
// nothing skipped or repeated shows).
TEST_F(SonivoSinkThreads, ARateChangeWhilePausedHandsTheInputOnFromThePlayedPair) {
    SonivoRig rig;
    rig.sink.SetRate(2.0);
    rig.queue.Push(MakePcmFrame(0, 0, 0));
    for (int i = 0; i < 10; ++i) rig.queue.Push(MakePcmFrame(0, 2, 4800, 4800 * i));
    rig.queue.Close();
    rig.Begin();
    ASSERT_TRUE(rig.TickUntilWritten(SonivoSink::kHalfValues));
    rig.mixer.counter += 4000;  // 2000 pairs played: 4000 of input at 2
    rig.sink.Pause();
    const MediaTime paused = rig.sink.GetPosition();
    EXPECT_EQ(paused, Pairs(4000));
    const size_t before = rig.mixer.WrittenCount();
    rig.sink.SetRate(1.0);
    for (int i = 0; i < 20; ++i) {
        OrvanAdvanceClock(kAudioMs);
        OrvanTick();
    }
    EXPECT_EQ(rig.mixer.WrittenCount(), before);
    EXPECT_EQ(rig.sink.GetPosition(), paused);
    rig.sink.Resume();
    ASSERT_TRUE(rig.TickUntilWritten(before + SonivoSink::kHalfValues));
    const std::vector<float> written = rig.mixer.Written();
    const std::vector<int16_t> expected = ExpectedSamples(2, 4000, SonivoSink::kHalfValues / 2);
    for (size_t i = 0; i < expected.size(); ++i) ASSERT_EQ(written[before + i], float(expected[i]) / 32768.0f) << i;
    rig.mixer.counter += 2000;
    EXPECT_EQ(rig.sink.GetPosition(), paused + Pairs(1000));
}

// A change after the end of the input, while the last sound plays: the
// feeding thread, still there, takes the rest of the input again at the
// new rate, and the clock reaches the end of the sound at the new speed.
TEST_F(SonivoSinkThreads, ARateChangeAfterTheEndOfTheInputTakesTheRestAgain) {
    SonivoRig rig;
    rig.queue.Push(MakePcmFrame(0, 0, 0));
    rig.queue.Push(MakePcmFrame(0, 2, 12000));  // 250 ms
    rig.queue.Close();
    rig.Begin();
    ASSERT_TRUE(rig.TickUntilEnded(24000));
    rig.mixer.counter += 4000;  // 2000 pairs played
    for (int i = 0; i < 2; ++i) {  // the last tick saw none play: the change is made at the played pair
        OrvanAdvanceClock(kAudioMs);
        OrvanTick();
    }
    const int resets = rig.mixer.resets;
    rig.sink.SetRate(2.0);
    ASSERT_TRUE(WaitUntil([&] {
        OrvanAdvanceClock(kAudioMs);
        OrvanTick();
        return rig.mixer.resets > resets && rig.mixer.WrittenCount() > 24000;
    }));
    const size_t again = rig.mixer.WrittenCount() - 24000;
    EXPECT_NEAR(double(again), 2 * 10000 / 2.0, 500);  // 10 000 pairs of input at 2
    EXPECT_FALSE(rig.sink.IsFinished());
    rig.mixer.counter += uint32_t(again);
    EXPECT_NEAR(double(rig.sink.GetPosition()), double(250 * kAudioMs), double(5 * kAudioMs));
    OrvanAdvanceClock(20 * kAudioMs);
    EXPECT_TRUE(rig.sink.IsFinished());
}
