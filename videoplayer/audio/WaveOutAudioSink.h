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
//
// At a rate other than 1 the frames go through a TimeStretch into blocks of
// the sink's own, and the clock maps the device's sample count through a
// span: from its first output sample on, one output sample stands for
// `rate` input samples. At exactly 1 the frames are written in place as
// ever.
//
// A rate change is heard at once: the feeding thread keeps a copy of the
// input from the played position on, and at a change it resets the device
// (taking back every block not yet played), starts the span at the played
// sample and feeds the kept input again from the input sample played last,
// through a fresh stretcher at the new rate (or in copies at 1).
#pragma once

#include "audio/RateSpan.h"
#include "framework/IAudioSink.h"
#include "framework/IAudioSinkExposed.h"
#include "framework/PublishedClassRecord.h"
#include "framework/PausableStopwatch.h"

#include <OrvanObjectShell.h>

#include <QuorEventCount.h>
#include <QuorMutex.h>
#include <QuorThread.h>
#include <QuorWaveOut.h>

#include "framework/TimeStretch.h"

#include <atomic>
#include <cstdint>
#include <vector>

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
    // The feeding thread takes the sound not yet played back and plays it
    // again at the new rate.
    void SetRate(double rate) override;

private:
    enum class EndOfInput { PlayedOut, Reopened, Stopped };
    static constexpr uint32_t kStretchBlock = 1024;  // output samples per stretched block

    // The clock's mapping from output samples (counted since the device
    // opened) to media time past the run's base and to input samples.
    using Span = RateSpan;

    void FeedThread();
    void Rebase(MediaTime timestamp);
    uint32_t SampleRate() const;
    void OpenDevice(const PcmFrame& frame);
    void WriteFrame(FramePtr<PcmFrame> frame, FrameQueue<PcmFrame>* queue, uint64_t flushes);
    // Waits until the header at m_slot is free; false on a stop or a seek.
    bool WaitForSlot(FrameQueue<PcmFrame>* queue, uint64_t flushes);
    // Writes `count` samples at m_slot and moves on to the next slot.
    bool WriteBlock(const int16_t* samples, uint32_t count);
    void StretchFrame(FramePtr<PcmFrame> frame, FrameQueue<PcmFrame>* queue, uint64_t flushes);
    // Stretches `count` samples at `samples` into the device; false on a
    // stop, a seek or a rate change.
    bool StretchSamples(const int16_t* samples, uint32_t count, FrameQueue<PcmFrame>* queue, uint64_t flushes);
    // A fresh stretcher at `rate`; false when the library is not there.
    bool StartStretch(double rate);
    // Keeps a copy of the frame's input, and lets go of what has played.
    void KeepInput(const PcmFrame& frame, uint64_t flushes);
    uint64_t KeptEnd() const;
    // A rate change: takes back what the device has not played and starts
    // the clock's span at the played sample.
    void Retake(double rate);
    // The kept input from m_inputWritten on, into the device again.
    void FeedKeptInput(FrameQueue<PcmFrame>* queue, uint64_t flushes);
    bool RateChanged() const { return m_waveOut && m_nextRate.load() != m_queuedRate; }
    // The stretcher's output into the device; false on a stop or a seek.
    bool DrainStretch(FrameQueue<PcmFrame>* queue, uint64_t flushes);
    // Flushes the stretcher's tail out and leaves it.
    void EndStretch(FrameQueue<PcmFrame>* queue, uint64_t flushes);
    void PlayWithoutDevice(const PcmFrame& frame, FrameQueue<PcmFrame>* queue, uint64_t flushes);
    EndOfInput WaitUntilPlayedOut(FrameQueue<PcmFrame>* queue);
    // True when the thread ends here; false when the input came back.
    bool FinishInput(FrameQueue<PcmFrame>* queue);
    void EndAfterStop();

    // With m_waveOutMutex held.
    MediaTime DevicePositionLocked();
    MediaTime OutputToTimeLocked(uint64_t sample) const;
    uint64_t OutputToInputLocked(uint64_t sample) const;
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
    Span m_span;                   // the clock's mapping since the last rate change,
    bool m_spanned = false;        // none while the run has played at 1 only

    // Feeding thread only.
    bool m_prepared[kHeaderCount] = {};
    FramePtr<PcmFrame> m_held[kHeaderCount];
    int m_slot = 0;
    uint64_t m_pacedSamples = 0;  // consumed without a device since the clock started
    std::atomic<double> m_nextRate{1.0};
    TimeStretch m_stretch;
    bool m_stretching = false;        // the frames go through m_stretch
    double m_queuedRate = 1.0;        // the rate of the sound written to the device
    uint64_t m_inputWritten = 0;      // input samples written (or stretched) since the device opened
    uint64_t m_outputWritten = 0;     // samples written to the device since it opened
    std::vector<int16_t> m_blocks[kHeaderCount];  // stretched blocks, one per header
    std::vector<float> m_floats;      // a frame as floats, or stretched output
    std::vector<int16_t> m_kept;      // input from sample m_keptStart on, not yet known to be played
    uint64_t m_keptStart = 0;
    uint64_t m_keptFlushes = 0;       // the queue's flush count when the last frame was kept
};
