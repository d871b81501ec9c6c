// Audio sinks for end-to-end tests that play on the host clock.
#pragma once

#include "framework/IAudioSink.h"
#include "framework/IAudioSinkExposed.h"
#include "playback/PausableStopwatch.h"

#include <OrvanObjectShell.h>
#include <QuorThread.h>

#include <atomic>
#include <mutex>
#include <thread>

namespace vptest {

// A sink that plays on the host clock: its feeding thread takes sound only
// while not paused and at most 200 ms ahead of the clock (as a device with a
// few buffers would), and the clock runs from the timestamp of the last
// marker.
class ClockSink : public IAudioSink {
public:
    ClockSink() = default;
    ~ClockSink() override { Halt(); }
    void Start(const AudioMetadata* metadata, FrameQueue<PcmFrame>* queue) override {
        Halt();
        m_rate = metadata->sampleRate ? metadata->sampleRate : 48000;
        m_queue = queue;
        m_stop = false;
        m_ended = false;
        m_consumed = 0;  // a new run: its marker is taken at once
        m_thread = QuorThread::Start(&ClockSink::Feed, this);
    }
    // Back to the constructed state but for the pauses, which their
    // controllers give back: the next run's clock starts from 0.
    void Stop() override {
        ++m_stopCalls;
        Halt();
        std::lock_guard<std::mutex> lock(m_mutex);
        m_base = 0;
        m_consumed = 0;
        m_played = 0;
        m_ended = false;
        m_restart = false;
        m_clock = PausableStopwatch();
        if (m_pauses > 0) m_clock.Pause();
    }
    void Halt() {
        m_stop = true;
        if (m_thread.IsJoinable()) m_thread.Join();
        m_queue = nullptr;
    }
    // A controller torn down on another thread resumes its pauses there
    // while the main thread still ticks the sink.
    void Pause() override {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_pauses++ == 0) m_clock.Pause();
    }
    void Resume() override {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (--m_pauses == 0) m_clock.Resume();
    }
    MediaTime GetPosition() override {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_base.load() + m_clock.GetElapsedNanoseconds();
    }
    bool IsFinished() override { return m_ended && m_played.load() >= m_consumed.load(); }
    int Pauses() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_pauses;
    }
    bool IsStarted() const { return m_thread.IsJoinable(); }
    int StopCalls() const { return m_stopCalls.load(); }

    // Main thread, each tick: a new run (a marker) restarts the clock
    // (Start keeps a pause in force); the feeding thread learns how far the
    // clock has played.
    void Tick() {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_restart.exchange(false)) m_clock.Start();
        m_played = m_clock.GetElapsedNanoseconds();
        m_paused = m_pauses > 0;
    }

private:
    void Feed() {
        while (!m_stop) {
            if (m_paused || m_consumed.load() > m_played.load() + 200'000'000) {
                QuorThreadSleep(1);
                continue;
            }
            FramePtr<PcmFrame> frame = m_queue->Pop();
            if (!frame) {
                m_ended = true;
                return;
            }
            if (frame->IsTimestampMarker()) {
                m_base = frame->timestamp;
                m_consumed = 0;
                m_played = 0;
                m_restart = true;
            }
            m_consumed += MediaTime(frame->sampleCount) * 1'000'000'000 / m_rate;
        }
    }

    FrameQueue<PcmFrame>* m_queue = nullptr;
    uint32_t m_rate = 48000;
    QuorThread m_thread;
    std::atomic<bool> m_stop{false}, m_ended{false}, m_restart{false}, m_paused{true};
    std::atomic<MediaTime> m_base{0}, m_consumed{0}, m_played{0};
    PausableStopwatch m_clock;
    int m_pauses = 0;
    std::atomic<int> m_stopCalls{0};
    std::mutex m_mutex;
};

// The same sink as an engine object a player accepts; it steps itself on
// every engine tick (made before the player, it ticks first). It notes
// the sinks destroyed off the main thread or while still started.
class ExposedClockSink : public IAudioSinkExposed, public ClockSink, public IOrvanEvents {
public:
    static const ClassRecord* Record();
    static ExposedClockSink* Create() { return OrvanCreateObject<ExposedClockSink>(); }
    const ClassRecord* GetClassInfo() override { return Record(); }

    ExposedClockSink();
    ~ExposedClockSink() override;
    void OnEvent(int32_t, int32_t, void*, void*, void*) override { Tick(); }

    static std::atomic<int> destroyedBadly;
    static std::thread::id mainThread;
};

}  // namespace vptest
