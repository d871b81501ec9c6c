// A wave output device of the stand-in engine: the queue of written headers
// and their flags, the pause state and the played-sample count, and the
// client's notification. Backends play the queued blocks: the virtual device
// on the host clock, the ALSA device through libasound; each has a thread
// that hands the client its WOM_DONE notices when blocks finish.
#pragma once

#include <QuorWaveOut.h>

#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

struct QuorWaveOutDevice {
public:
    QuorWaveOutDevice(const WAVEFORMATEX& format, uint32_t counterStart);
    virtual ~QuorWaveOutDevice() = default;
    QuorWaveOutDevice(const QuorWaveOutDevice&) = delete;
    QuorWaveOutDevice& operator=(const QuorWaveOutDevice&) = delete;

    // Before the device is used: whom to notify (flags CALLBACK_*).
    void SetCallback(uint32_t kind, uintptr_t callback, uintptr_t instance);
    // Starts what delivers the notices; called once the callback is set.
    virtual void StartNotifying() {}
    // Delivers the notices still waiting and ends what delivers them; no
    // notice follows. Called before the device is destroyed.
    virtual void StopNotifying() {}
    // Sends `message` to the client (nothing without a callback); never
    // called with the device's lock held.
    void Notify(uint32_t message, WAVEHDR* header);

    MMRESULT Write(WAVEHDR* header);
    MMRESULT Unprepare(WAVEHDR* header);
    MMRESULT Pause();
    MMRESULT Restart();
    MMRESULT Reset();
    MMRESULT SetVolume(uint32_t volume);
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
    // Marks the first queued header done and takes it off the queue; with a
    // callback the header waits in m_notices for the notifying thread.
    void FinishFront();
    static void ChangeFlags(WAVEHDR* header, uint32_t set, uint32_t clear);
    // With m_mutex held: whether the gain leaves the samples as they are,
    // and `count` whole samples (all channels) of `in` at the gain into
    // `out`, channel `channelOf[c]` of the format feeding output channel c
    // (null: the same channel).
    bool UnityVolumeLocked() const { return m_volume == kUnityVolume; }
    void ScaleLocked(const int16_t* in, int16_t* out, size_t count, const int* channelOf = nullptr) const;

    // Without m_mutex: tells the notifying thread that notices wait or that
    // the time of the next one has changed.
    virtual void WakeNotifier() {}
    // With `lock` (on m_mutex) held: hands the waiting notices to the client
    // with the lock released meanwhile. False when there were none.
    bool DeliverNotices(std::unique_lock<std::mutex>& lock);

    std::mutex m_mutex;
    const WAVEFORMATEX m_format;
    std::deque<WAVEHDR*> m_queue;
    bool m_paused = false;
    uint64_t m_played = 0;  // samples per channel since the open or the last reset
    uint32_t m_callbackKind = CALLBACK_NULL;
    std::vector<WAVEHDR*> m_notices;  // finished, not yet notified
    bool m_wakeNotifier = false;     // set under m_mutex, acted on after it

private:
    // Runs `f` under m_mutex, then wakes the notifier when `f` asked for it.
    template <class F>
    auto Locked(F f);

    static constexpr uint32_t kUnityVolume = 0x80008000u;
    uint32_t m_volume = kUnityVolume;  // under m_mutex
    const uint32_t m_counterStart;
    uintptr_t m_callback = 0;
    uintptr_t m_instance = 0;
};
