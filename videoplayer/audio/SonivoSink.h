// An audio sink that hands decoded sound to the engine's mixer through two
// host functions a script passes in: a write function (room query, write,
// reset) and a counter of the values a mixer channel has played. A feeding
// thread pops PcmFrames, makes stereo floats at the mixer's 48 000 pairs
// per second (downmixing and resampling as needed), applies the volume and
// fills one half of a double buffer; once per engine tick the sink's event
// listener hands a full half to the mixer when it has room for it.
//
// The playback clock is the mixer's counter, extended to 64 bits, counted
// from the first hand-over after a Start and placed on the media time of
// the timestamp markers; after the end of the input it goes on from the
// last sample on a stopwatch.
//
// A pause empties the channel at once, and the resume hands the mixer the
// sound again from where it stopped: the sink keeps a copy of what it handed
// over and does not let the mixer get further ahead than that copy holds.
// A sink without the mixer's functions plays into a silent channel of its
// own that keeps the mixer's time, so that its playback still ends.
//
// At a rate other than 1 the stereo floats at the output rate go through a
// TimeStretch before the halves, and each rate change starts a base of its
// own, whose pairs stand for `rate` input pairs each.
//
// A rate or volume change is heard from the next tick: the feeding thread
// keeps the input (stereo floats at the output rate, before stretching and
// before the volume) from the played pair on, and at a change it drops the
// halves not yet handed over, picks the pair the mixer will have reached by
// the next tick and feeds the kept input again from the input of that pair,
// at the new rate through a fresh stretcher (or as it is at 1). At the next tick the sink empties the
// channel, hands back the old sound up to that pair and then the new one;
// when the tick comes later than that, the new sound's first pairs, already
// due, are left out. The feeding thread stays after the end of the input
// for a change that comes while the last sound plays.
#pragma once

#include "audio/RateSpan.h"
#include "framework/IAudioSink.h"
#include "framework/IAudioSinkExposed.h"
#include "framework/PublishedClassRecord.h"
#include "framework/PausableStopwatch.h"
#include "framework/TimeStretch.h"

#include <OrvanObjectShell.h>

#include <QuorEventCount.h>
#include <QuorMutex.h>
#include <QuorThread.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

struct SRC_STATE_tag;

// The mixer's functions as the sink calls them.
// (values, count, channel): null values with count 0 asks for the room in
// values; null values with count -1 empties the channel; otherwise writes.
using SonivoAudioFunction = uint32_t (*)(const float* values, int32_t count, int32_t channel);
// The channel's played-values counter (two per pair), modulo 2^32.
using SonivoPositionFunction = uint32_t (*)(int32_t channel);

// As an engine object (made with Create) a player accepts it as its sink.
class SonivoSink : public IAudioSinkExposed, public IAudioSink, public IOrvanEvents {
public:
    static constexpr uint32_t kHalfValues = 16384;
    static constexpr uint32_t kOutputRate = 48000;
    // Values handed over and perhaps not yet played that the sink keeps for
    // a resume: at most this much is ever in the mixer.
    static constexpr uint32_t kReplayValues = 3 * kHalfValues;

    static const ClassRecord* Record() { return RecordSlot().Get(); }
    static PublishedClassRecord& RecordSlot();
    // A new engine object holding one reference.
    static SonivoSink* Create() { return OrvanCreateObject<SonivoSink>(); }
    const ClassRecord* GetClassInfo() override { return Record(); }
    // Byte offset of the volume (one 32-bit float) from the object's IRoot,
    // where the engine's script layer reads and writes it.
    static size_t VolumeOffset();

    SonivoSink();
    ~SonivoSink() override;
    SonivoSink(const SonivoSink&) = delete;
    SonivoSink& operator=(const SonivoSink&) = delete;

    // The mixer's two functions (as addresses) and the channel to play on.
    // A sink without both functions calls neither: it plays into a silent
    // channel of its own.
    void SetHostFunctions(intptr_t audioFunction, intptr_t positionFunction, int32_t channel);

    // Stops a running thread first (a Start after a seek restarts the
    // channel and the clock), then feeds the queue on a new thread.
    void Start(const AudioMetadata* metadata, FrameQueue<PcmFrame>* queue) override;
    // Ends the thread, empties the mixer channel and returns the clock to its
    // base time; the pause count belongs to whoever paused and is kept.
    void Stop() override;
    void Pause() override;
    void Resume() override;
    MediaTime GetPosition() override;
    // The input has ended and the clock has passed the end of its sound.
    bool IsFinished() override;

    // Once per engine tick: hands the waiting half to the mixer.
    void OnEvent(int32_t event, int32_t flags, void* a, void* b, void* c) override;

    float GetVolume() const { return m_volume.load(std::memory_order_relaxed); }
    // Heard from the next tick, as a rate change is.
    void SetVolume(float volume) {
        m_volume.store(volume, std::memory_order_relaxed);
        m_halfFreed.Signal();
    }
    // From the next frame the feeding thread takes.
    void SetRate(double rate) override;

private:
    static constexpr int kBaseCount = 16;
    static constexpr uint32_t kStretchPairs = 1024;  // pairs taken from the stretcher at a time

    // Where a run of sound, or a stretch of it at one rate, begins, in
    // output pairs counted since the last Stop and kept input pairs.
    using Base = RateSpan;
    // A timestamp marker in the kept input: its run begins at input pair
    // `input`.
    struct Mark {
        uint64_t input = 0;
        MediaTime time = 0;
    };

    bool HasHost() const { return m_audioFunction && m_audioPositionFunction; }
    // The mixer's calls, or those of the silent channel without a host;
    // with m_clockMutex held.
    uint32_t HostRoomLocked();
    void HostWriteLocked(const float* values, uint32_t count);
    void HostResetLocked();
    uint32_t HostPositionLocked();
    void AdvanceSilentChannelLocked();
    // Hands the mixer what a pause took back from it, as far as it has room;
    // true when nothing is left to hand again.
    bool HandBackLocked();
    bool HandOverLocked();  // the waiting half to the host; true when handed
    // After a rate change, once the first new half waits: the channel is
    // emptied and given the old sound up to the change's pair, then the new
    // half; true when it was.
    bool SwapLocked();
    // Copies a handed block into m_replay at pair `pair`.
    void KeepForReplayLocked(const float* values, uint32_t count, uint64_t pair);
    // Stop, keeping a new run's marker that the thread took for the next
    // Start when `keepCarried`.
    void StopThread(bool keepCarried);
    void FeedThread();
    // The input side: a frame, or the resampler's tail, as stereo floats at
    // the output rate onto the kept input.
    void KeepFrame(const PcmFrame& frame);
    void Resample(const float* pairs, uint32_t count, bool last);
    void KeepValues(const float* values, uint32_t count);
    uint64_t KeptEnd() const { return m_keptStart + m_kept.size() / 2; }
    // Lets go of the kept input the mixer has played.
    void ForgetPlayedInput();
    // The output side: the kept input from m_inputPairs on, through the
    // stretcher when it is in use, into the halves, starting each marker's
    // run on the way and taking up a rate change; false on a stop.
    bool Output();
    bool OutputChanged() const {
        return m_nextRate.load() != m_appliedRate || m_volume.load(std::memory_order_relaxed) != m_appliedVolume;
    }
    // A rate or volume change: drops the halves not handed over and moves
    // the output back to the change's pair.
    void Retake();
    void StartStretch();
    // Values at the output rate, through the stretcher when it is in use;
    // false on a stop or a rate change.
    bool EmitValues(const float* values, uint32_t count);
    bool AppendValues(const float* values, uint32_t count);
    bool DrainStretch();
    bool EndStretch();
    // The end of the input: the last half published; false on a stop or a
    // rate change.
    bool FinishOutput(uint32_t sampleRate);
    void BeginRun(const Mark& mark);
    // With m_clockMutex held: a new base at the pairs written so far.
    void AddBaseLocked(const Base& base);
    // Publishes the current half once the other is free; false on a stop
    // or a rate change.
    bool PublishHalf();
    bool WaitForFreeHalf();
    // With m_clockMutex held.
    uint64_t PlayedPairsLocked();
    // The newest base at or before the pair: older ones hold sound from
    // before the last marker or rate change, still playing out of the mixer.
    const Base& BaseAtLocked(uint64_t pair) const;
    MediaTime PairToTimeLocked(uint64_t pair) const;
    uint64_t PairToInputLocked(uint64_t pair) const { return BaseAtLocked(pair).InputAt(pair); }

    SonivoAudioFunction m_audioFunction = nullptr;
    SonivoPositionFunction m_audioPositionFunction = nullptr;
    int32_t m_channel = 0;
    std::atomic<const AudioMetadata*> m_metadata{nullptr};
    std::atomic<FrameQueue<PcmFrame>*> m_queue{nullptr};
    QuorThread m_thread;
    std::atomic<float> m_volume{1.0f};
    std::atomic<bool> m_stopRequested{false};
    std::atomic<bool> m_inputEnded{false};
    std::atomic<int32_t> m_handoverState{2};
    int32_t m_pauseCount = 0;
    // Signalled when OnEvent frees a half, and by Stop.
    QuorEventCount m_halfFreed{"SonivoSink::FeedThread"};

    // Serialises Start and Stop, which the main thread and a teardown
    // thread can call on a sink that serves one playback after another.
    QuorMutex m_threadMutex;
    // The clock and every host call: a hand-over, a position reading and the
    // reset of a Stop never interleave.
    QuorMutex m_clockMutex;

    // Under m_clockMutex.
    bool m_started = false;        // a half has been handed over since the last Stop
    uint32_t m_startReading = ~0u;  // the counter at the first hand-over
    uint32_t m_lastReading = 0;    // the counter at the last look
    uint64_t m_playedValues = 0;   // counted since the first hand-over, never wrapping
    uint64_t m_pairsHanded = 0;    // pairs the mixer has been given (back to the played ones at a pause)
    uint64_t m_pairsTaken = 0;     // pairs taken from the halves; those past m_pairsHanded wait in m_replay
    // The latest bases, oldest first: the last marker's run and the rate
    // changes in it, and those before it still playing out of the mixer.
    Base m_bases[kBaseCount];
    int m_baseCount = 1;
    MediaTime m_inputEndTime = 0;  // media time at the end of the popped sound
    bool m_endStarted = false;
    PausableStopwatch m_endStopwatch;  // paused in step with m_pauseCount
    // A rate change waits for its first half: the channel takes the new
    // sound from pair m_swapPair on.
    bool m_swapPending = false;
    uint64_t m_swapPair = 0;
    float m_volumeSeen = 1.0f;      // the volume at the last tick
    uint64_t m_tickPairs = 0;       // pairs played from one tick to the next
    uint64_t m_lastTickPair = 0;
    bool m_tickSeen = false;

    // The double buffer: the feeding thread fills a half and its m_fill
    // entry, then publishes it through m_handoverState; OnEvent reads it
    // only while the state names it.
    float m_halves[2][kHalfValues] = {};
    uint32_t m_fill[2] = {0, 0};

    // Under m_clockMutex: the last kReplayValues values handed over, pair p
    // at value (2 p) modulo kReplayValues.
    float m_replay[kReplayValues] = {};

    // The channel of a sink without a host, under m_clockMutex: it plays
    // what it holds at the mixer's rate and stalls when dry.
    struct SilentChannel {
        uint64_t queued = 0;  // values
        uint32_t counter = 0;
        uint64_t lastUpdate = 0;
        uint64_t owedNs = 0;
    } m_silent;

    // Feeding thread only (and Start and Stop once the thread is joined).
    // A seek flushes the queue while the thread still runs: the new run's
    // marker, popped by the old thread, waits here for the next thread.
    FramePtr<PcmFrame> m_carried;
    uint64_t m_flushCount = 0;  // the queue's flush count when the thread began
    int m_half = 0;
    uint64_t m_pairsWritten = 0;
    uint64_t m_framesPopped = 0;  // since the last marker
    MediaTime m_runTime = 0;      // the last marker's time
    SRC_STATE_tag* m_resampler = nullptr;
    double m_resampleRatio = 1.0;
    bool m_resampling = false;
    std::atomic<double> m_nextRate{1.0};
    double m_appliedRate = 1.0;      // the rate and the volume of the output since the last change
    float m_appliedVolume = 1.0f;
    TimeStretch m_stretch;
    bool m_stretching = false;
    std::vector<float> m_kept;       // input pairs from m_keptStart on
    uint64_t m_keptStart = 0;
    std::vector<Mark> m_marks;       // the markers in the kept input, in order
    size_t m_nextMark = 0;           // the first one the output has not reached
    uint64_t m_inputPairs = 0;       // kept input pairs the output has taken
    MediaTime m_stretchTime = 0;     // where the stretching began: media time,
    uint64_t m_stretchInput = 0;     // and m_inputPairs
};
