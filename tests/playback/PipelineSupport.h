// The controller over the real parser and decoders, stepped tick by tick on
// the virtual clock as the player steps it: a clock-driven sink and the tick
// loop shared by the end-to-end playback tests.
#pragma once

#include "TestSupport.h"
#include "framework/IAudioSink.h"
#include "framework/PausableStopwatch.h"
#include "playback/VideoController.h"

#include <QuorThread.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

namespace vptest {

constexpr MediaTime kPipelineMs = 1'000'000;
constexpr MediaTime kTick = 16 * kPipelineMs;

inline std::vector<uint8_t> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// A sink that plays on the host clock: its feeding thread takes sound only
// while not paused and at most 200 ms ahead of the clock (as a device with a
// few buffers would), and the clock runs from the timestamp of the last
// marker.
class ClockSink : public IAudioSink {
public:
    ~ClockSink() override { Halt(); }
    void Start(const AudioMetadata* metadata, FrameQueue<PcmFrame>* queue) override {
        Halt();
        std::lock_guard<std::mutex> lock(m_mutex);
        m_rate = metadata->sampleRate ? metadata->sampleRate : 48000;
        m_queue = queue;
        m_stop = false;
        m_ended = false;
        m_consumed = 0;  // a new run: its marker is taken at once
        // The position is the new run's from the start: a queue whose front
        // is a timestamp marker rebases the clock now, not only once the
        // feeding thread reaches it (a seek back would otherwise report the
        // old run's position for a while).
        if (PcmFrame* front = queue->PeekAt(0); front && front->IsTimestampMarker()) {
            m_base = front->timestamp;
            m_clock.Start();
            m_played = 0;
        }
        m_thread = QuorThread::Start(&ClockSink::Feed, this);
    }
    // Back to the constructed state but for the pauses, which their
    // controllers give back: a next run's clock starts from 0.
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
    // A controller torn down on another thread stops the sink and resumes
    // its pauses there while the main thread still ticks the sink.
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
    // Sound taken from the queue over the sink's whole life, in ns.
    MediaTime SoundTaken() const { return m_taken.load(); }

    // Main thread, each tick: a new run (a marker) restarts the clock
    // (Start keeps a pause in force); the feeding thread learns how far the
    // clock has played.
    void Tick() {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_restart.exchange(false)) {
            // The new run's time and its clock change together.
            m_base = m_pendingBase.load();
            m_clock.Start();
        }
        m_played = m_clock.GetElapsedNanoseconds();
        m_paused = m_pauses > 0;
    }

private:
    void Halt() {
        m_stop = true;
        if (m_thread.IsJoinable()) m_thread.Join();
        m_queue = nullptr;
    }

    void Feed() {
        while (!m_stop) {
            if (m_paused || m_consumed.load() > m_played.load() + 200 * kPipelineMs) {
                QuorThreadSleep(1);
                continue;
            }
            FramePtr<PcmFrame> frame = m_queue->Pop();
            if (!frame) {
                m_ended = true;
                return;
            }
            if (frame->IsTimestampMarker()) {
                m_pendingBase = frame->timestamp;
                m_consumed = 0;
                m_played = 0;
                m_restart = true;
            }
            const MediaTime duration = MediaTime(frame->sampleCount) * 1'000'000'000 / m_rate;
            m_consumed += duration;
            m_taken += duration;
        }
    }

    FrameQueue<PcmFrame>* m_queue = nullptr;
    uint32_t m_rate = 48000;
    QuorThread m_thread;
    std::atomic<bool> m_stop{false}, m_ended{false}, m_restart{false}, m_paused{true};
    std::atomic<MediaTime> m_base{0}, m_pendingBase{0}, m_consumed{0}, m_played{0}, m_taken{0};
    PausableStopwatch m_clock;
    int m_pauses = 0;
    std::atomic<int> m_stopCalls{0};
    std::mutex m_mutex;
};

struct Playback {
    std::vector<MediaTime> presented;  // distinct current pictures, in order
    std::vector<ControllerState> states;
    int ticks = 0;
};

// Ticks until DONE (or a bound of ticks), recording the pictures shown.
// Each tick is a host step, as the player's tick would be: the worker
// threads have settled when it begins and when it ends.
inline void Play(VideoController& controller, Playback& playback, ClockSink* sink, int maxTicks,
         const std::function<void(int)>& onTick = {}) {
    for (; playback.ticks < maxTicks && controller.GetState() != DONE; ++playback.ticks) {
        if (onTick) OrvanHostStep([&] { onTick(playback.ticks); });
        OrvanAdvanceClock(kTick);
        OrvanHostStep([&] {
            if (sink) sink->Tick();
            controller.Update();
        });
        if (playback.states.empty() || playback.states.back() != controller.GetState())
            playback.states.push_back(controller.GetState());
        if (VideoFrame* frame = controller.GetCurrentFrame())
            if (playback.presented.empty() || playback.presented.back() != frame->timestamp)
                playback.presented.push_back(frame->timestamp);
    }
}

}  // namespace vptest
