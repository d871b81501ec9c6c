// An audio sink that plays decoded sound on the engine's wave output device
// and takes the playback clock from the device's sample count. A feeding
// thread pops PcmFrames and writes each one, in place, through a ring of 10
// wave headers; a frame goes back to its pool once the device is done with
// it. The thread waits on the device's completion event for a free header.
// Each timestamp marker closes the device and restarts the clock from the
// marker's media time; the next frame with samples opens it again. The
// device is opened and closed off the lock that GetPosition takes.
//
// After the end of the input the clock goes on from the last sample on a
// stopwatch, and a device that does not open is replaced by the same
// stopwatch, which the feeding thread follows in place of the device.
//
// The volume is the device's gain (waveOutSetVolume), so a change is heard
// as soon as the device plays on, not only from the next frame written.
#pragma once

#include "framework/IAudioSink.h"
#include "framework/IAudioSinkExposed.h"
#include "framework/PublishedClassRecord.h"
#include "framework/PausableStopwatch.h"

#include <OrvanObjectShell.h>

#include <QuorEventCount.h>
#include <QuorMutex.h>
#include <QuorThread.h>
#include <QuorWaveOut.h>

#include <atomic>
#include <cstdint>

// As an engine object (made with Create) a player accepts it as its sink.
class WaveOutAudioSink : public IAudioSinkExposed, public IAudioSink {
public:
    static constexpr int kHeaderCount = 10;

    static const ClassRecord* Record() { return RecordSlot().Get(); }
    static PublishedClassRecord& RecordSlot();
    // A new engine object holding one reference.
    static WaveOutAudioSink* Create() { return OrvanCreateObject<WaveOutAudioSink>(); }
    const ClassRecord* GetClassInfo() override { return Record(); }

    WaveOutAudioSink();
    ~WaveOutAudioSink() override;
    WaveOutAudioSink(const WaveOutAudioSink&) = delete;
    WaveOutAudioSink& operator=(const WaveOutAudioSink&) = delete;

    // Starts the feeding thread, or starts it again when it ended at the end
    // of an earlier input; a running thread goes on with the queue.
    void Start(const AudioMetadata* metadata, FrameQueue<PcmFrame>* queue) override;
    // Ends the thread and returns the sink to its constructed state, apart
    // from the pause count, which belongs to whoever paused.
    void Stop() override;
    void Pause() override;
    void Resume() override;
    MediaTime GetPosition() override;
    bool IsFinished() override { return m_finished.load(); }

    // The gain the device plays the sound at, from 0 to 2 (1 as decoded;
    // the caller keeps to that range): set on the open device at once and
    // on every device opened later.
    float GetVolume();
    void SetVolume(float volume);

private:
    enum class EndOfInput { PlayedOut, Reopened, Stopped };

    void FeedThread();
    void Rebase(MediaTime timestamp);
    uint32_t SampleRate() const;
    void OpenDevice(const PcmFrame& frame);
    void WriteFrame(FramePtr<PcmFrame> frame, FrameQueue<PcmFrame>* queue, uint64_t flushes);
    void PlayWithoutDevice(const PcmFrame& frame, FrameQueue<PcmFrame>* queue, uint64_t flushes);
    EndOfInput WaitUntilPlayedOut(FrameQueue<PcmFrame>* queue);
    // True when the thread ends here; false when the input came back.
    bool FinishInput(FrameQueue<PcmFrame>* queue);
    void EndAfterStop();

    // With m_waveOutMutex held.
    MediaTime DevicePositionLocked();
    // The device handle, taken away from GetPosition, Pause and Resume.
    HWAVEOUT DetachDeviceLocked();
    // Feeding thread, without the lock: closes a detached device.
    void CloseDevice(HWAVEOUT device);
    void HoldPositionForNewRun(FrameQueue<PcmFrame>* queue);

    HWAVEOUT m_waveOut = nullptr;
    WAVEHDR m_headers[kHeaderCount] = {};
    std::atomic<const AudioMetadata*> m_metadata{nullptr};
    std::atomic<FrameQueue<PcmFrame>*> m_queue{nullptr};
    int32_t m_pauseCount = 0;
    std::atomic<bool> m_finished{false};
    std::atomic<bool> m_stopRequested{false};
    // The feeding thread's wake-up: signalled by the device when it is done
    // with a block (its completion event), by Stop, Pause and Resume.
    QuorEventCount m_wake{"WaveOutAudioSink::FeedThread"};
    QuorThread m_thread;
    QuorMutex m_waveOutMutex;
    // Serialises Start and Stop, which a sink that serves one playback after
    // another can see from the main thread and a teardown thread at once.
    QuorMutex m_threadMutex;
    MediaTime m_playedTime = 0;
    MediaTime m_baseTime = 0;

    // Under m_waveOutMutex as well.
    bool m_positionHeld = false;  // a new run waits for its marker: the position is m_heldPosition
    MediaTime m_heldPosition = 0;
    float m_volume = 1.0f;
    bool m_threadEnded = false;   // the thread is done and only waits to be joined
    bool m_deviceless = false;    // the device did not open: m_endStopwatch is the clock
    PausableStopwatch m_endStopwatch;  // paused in step with m_pauseCount
    uint32_t m_deviceRate = 0;
    int32_t m_deviceChannels = 0;
    uint32_t m_lastReading = 0;    // the device's 32-bit sample count at the last look
    uint64_t m_deviceSamples = 0;  // samples played since the device opened, never wrapping

    // Feeding thread only.
    bool m_prepared[kHeaderCount] = {};
    FramePtr<PcmFrame> m_held[kHeaderCount];
    int m_slot = 0;
    uint64_t m_pacedSamples = 0;  // consumed without a device since the clock started
};
