// A wave output device of the stand-in engine: the queue of written headers
// and their flags, the pause state and the played-sample count. Backends
// play the queued blocks: the virtual device on the host clock, the ALSA
// device through libasound.
#pragma once

#include <QuorWaveOut.h>

#include <cstdint>
#include <deque>
#include <mutex>

struct QuorWaveOutDevice {
public:
    QuorWaveOutDevice(const WAVEFORMATEX& format, uint32_t counterStart);
    virtual ~QuorWaveOutDevice() = default;
    QuorWaveOutDevice(const QuorWaveOutDevice&) = delete;
    QuorWaveOutDevice& operator=(const QuorWaveOutDevice&) = delete;

    MMRESULT Write(WAVEHDR* header);
    MMRESULT Unprepare(WAVEHDR* header);
    MMRESULT Pause();
    MMRESULT Restart();
    MMRESULT Reset();
    uint32_t Position();
    bool HasQueued();
    // Samples written and not yet played.
    uint64_t QueuedSamples();
    const WAVEFORMATEX& Format() const { return m_format; }

protected:
    // The following run with m_mutex held.
    // Brings the playback up to the present.
    virtual void Update() = 0;
    virtual void OnWrite() {}
    virtual void OnPause() {}
    virtual void OnRestart() {}
    // Drops what the backend still holds; the queue is emptied afterwards.
    virtual void OnReset() {}

    // Bytes of the first queued block played already.
    virtual uint32_t FrontPlayedBytes() const { return 0; }
    // Marks the first queued header done and takes it off the queue.
    void FinishFront();
    static void ChangeFlags(WAVEHDR* header, uint32_t set, uint32_t clear);

    std::mutex m_mutex;
    const WAVEFORMATEX m_format;
    std::deque<WAVEHDR*> m_queue;
    bool m_paused = false;
    uint64_t m_played = 0;  // samples per channel since the open or the last reset

private:
    const uint32_t m_counterStart;
};
