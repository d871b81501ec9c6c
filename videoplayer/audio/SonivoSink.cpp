#include "audio/SonivoSink.h"

#include "framework/ModuleIdentifiers.h"

#include <QuorServices.h>

#include <samplerate.h>

#include <algorithm>
#include <cstring>

namespace {

constexpr uint64_t kNanosecondsPerSecond = 1'000'000'000;
// The silent channel takes as much ahead of playing as the engine's mixer.
constexpr uint64_t kSilentCapacity = 4 * SonivoSink::kHalfValues;
constexpr uint32_t kChunkPairs = 1024;   // input pairs converted at a time
constexpr uint32_t kResampledPairs = 4096;  // output pairs per resampler call
constexpr int32_t kMaxDownmixChannels = 8;

static_assert(std::atomic<float>::is_always_lock_free && sizeof(std::atomic<float>) == sizeof(float),
              "the engine reads and writes the volume as a plain float");

// `count` units at `rate` per second as nanoseconds (floor), in parts so that
// nothing overflows.
MediaTime UnitsToNanoseconds(uint64_t count, uint32_t rate) {
    if (rate == 0) return 0;
    return count / rate * 1'000'000'000ull + count % rate * 1'000'000'000ull / rate;
}

// Left and right gains of each channel of a frame in WAV order
// (FL FR FC LFE BL BR SL SR, with BC in place of BL BR for seven). The
// centre and the surrounds go into both sides at -3 dB, the LFE is left
// out, and the gains are scaled so that a side sums to one and never clips.
struct Downmix {
    float left[kMaxDownmixChannels];
    float right[kMaxDownmixChannels];
};

enum Speaker { FL, FR, FC, LFE, BL, BR, BC, SL, SR };

const Downmix* DownmixFor(int32_t channels) {
    static const Speaker layouts[kMaxDownmixChannels - 2][kMaxDownmixChannels] = {
        {FL, FR, FC},
        {FL, FR, BL, BR},
        {FL, FR, FC, BL, BR},
        {FL, FR, FC, LFE, BL, BR},
        {FL, FR, FC, LFE, BC, SL, SR},
        {FL, FR, FC, LFE, BL, BR, SL, SR},
    };
    static const auto tables = [] {
        constexpr float k = 0.70710678f;
        struct Tables {
            Downmix mixes[kMaxDownmixChannels - 2];
        } t{};
        for (int32_t n = 3; n <= kMaxDownmixChannels; ++n) {
            Downmix& mix = t.mixes[n - 3];
            float sum = 0;
            for (int32_t c = 0; c < n; ++c) {
                float l = 0, r = 0;
                switch (layouts[n - 3][c]) {
                    case FL: l = 1; break;
                    case FR: r = 1; break;
                    case FC: case BC: l = r = k; break;
                    case BL: case SL: l = k; break;
                    case BR: case SR: r = k; break;
                    case LFE: break;
                }
                mix.left[c] = l;
                mix.right[c] = r;
                sum += l;
            }
            for (int32_t c = 0; c < n; ++c) {
                mix.left[c] /= sum;
                mix.right[c] /= sum;
            }
        }
        return t;
    }();
    return channels >= 3 && channels <= kMaxDownmixChannels ? &tables.mixes[channels - 3] : nullptr;
}

// `count` samples of a frame from sample `first` as stereo pairs of floats
// (a sample of 32767 just below 1); the volume comes later.
void ToStereo(const PcmFrame& frame, uint32_t first, uint32_t count, float* out) {
    constexpr float gain = 1.0f / 32768.0f;
    const int32_t channels = frame.channels;
    const int16_t* in = frame.samples + size_t(first) * size_t(channels);
    if (channels == 1) {
        for (uint32_t i = 0; i < count; ++i) out[2 * i] = out[2 * i + 1] = float(in[i]) * gain;
    } else if (const Downmix* mix = DownmixFor(channels)) {
        for (uint32_t i = 0; i < count; ++i, in += channels) {
            float l = 0, r = 0;
            for (int32_t c = 0; c < channels; ++c) {
                l += mix->left[c] * float(in[c]);
                r += mix->right[c] * float(in[c]);
            }
            out[2 * i] = l * gain;
            out[2 * i + 1] = r * gain;
        }
    } else {
        // Two channels, or a layout without a known order: its first two.
        for (uint32_t i = 0; i < count; ++i, in += channels) {
            out[2 * i] = float(in[0]) * gain;
            out[2 * i + 1] = float(in[1]) * gain;
        }
    }
}

}  // namespace

PublishedClassRecord& SonivoSink::RecordSlot() {
    static const Zu::InterfaceEntry interfaces[] = {
        {&OrvanIidIRoot(), 0}, {&IidSonivoSink(), 0}, {&IidIAudioSinkExposed(), 0}, {nullptr, 0}};
    static PublishedClassRecord slot(ClassRecord{ClsidSonivoSink(), &IidSonivoSink(), "", interfaces});
    return slot;
}

size_t SonivoSink::VolumeOffset() {
    // The IRoot is the first base, at the start of the object.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
    return offsetof(SonivoSink, m_volume);
#pragma GCC diagnostic pop
}

SonivoSink::SonivoSink()
    : m_threadMutex("SonivoSink", "m_threadMutex", 0), m_clockMutex("SonivoSink", "m_clockMutex", 0) {
    if (ZuOS) ZuOS->AddEventListener(this, 0);
}

SonivoSink::~SonivoSink() {
    if (ZuOS) ZuOS->RemoveEventListener(this, 0);
    Stop();
    if (m_resampler) src_delete(m_resampler);
}

void SonivoSink::SetHostFunctions(intptr_t audioFunction, intptr_t positionFunction, int32_t channel) {
    QuorMutexLock lock(m_clockMutex);
    m_audioFunction = reinterpret_cast<SonivoAudioFunction>(audioFunction);
    m_audioPositionFunction = reinterpret_cast<SonivoPositionFunction>(positionFunction);
    m_channel = channel;
}

void SonivoSink::Start(const AudioMetadata* metadata, FrameQueue<PcmFrame>* queue) {
    QuorMutexLock threadLock(m_threadMutex);
    if (m_thread.IsJoinable()) StopThread(true);
    if (m_carried && m_queue.load() != queue) m_carried.Release();
    m_metadata.store(metadata);
    m_queue.store(queue);
    // After a seek the new run begins with its marker: the clock is the
    // run's from now on, not the old base's until the thread gets there.
    MediaTime marker = 0;
    bool hasMarker = m_carried && m_carried->IsTimestampMarker();
    if (hasMarker)
        marker = m_carried->timestamp;
    else if (queue)
        hasMarker = queue->InspectFront([&](const PcmFrame& front) {
            marker = front.timestamp;
            return front.IsTimestampMarker();
        });
    if (hasMarker) {
        QuorMutexLock lock(m_clockMutex);
        m_bases[0] = Base{.time = marker};
        m_baseCount = 1;
    }
    if (queue) {
        m_flushCount = queue->FlushCount();
        m_thread = QuorThread::Start(&SonivoSink::FeedThread, this);
    }
}

void SonivoSink::Stop() { StopThread(false); }

void SonivoSink::StopThread(bool keepCarried) {
    QuorMutexLock threadLock(m_threadMutex);
    if (m_thread.IsJoinable()) {
        m_stopRequested.store(true);
        m_halfFreed.Signal();
        m_thread.Join();
        m_stopRequested.store(false);
    }
    if (!keepCarried) m_carried.Release();
    QuorMutexLock lock(m_clockMutex);
    if (!keepCarried) {
        m_metadata.store(nullptr);
        m_queue.store(nullptr);
    }
    m_started = false;
    m_handoverState.store(2);
    m_fill[0] = m_fill[1] = 0;
    m_half = 0;
    m_pairsHanded = 0;
    m_pairsTaken = 0;
    m_pairsWritten = 0;
    m_playedValues = 0;
    m_framesPopped = 0;
    m_inputEnded.store(false);
    // The base time stays until the next marker; pairs count from zero again.
    m_bases[0] = Base{.time = m_bases[m_baseCount - 1].time};
    m_baseCount = 1;
    m_endStarted = false;
    m_endStopwatch.Reset();
    m_swapPending = false;
    m_tickSeen = false;
    HostResetLocked();
}

// ---- the mixer, or the silent channel ------------------------------------

uint32_t SonivoSink::HostRoomLocked() {
    if (HasHost()) return m_audioFunction(nullptr, 0, m_channel);
    AdvanceSilentChannelLocked();
    return uint32_t(kSilentCapacity - std::min(kSilentCapacity, m_silent.queued));
}

void SonivoSink::HostWriteLocked(const float* values, uint32_t count) {
    if (count == 0) return;
    if (HasHost()) {
        m_audioFunction(values, int32_t(count), m_channel);
        return;
    }
    AdvanceSilentChannelLocked();
    m_silent.queued += count;
}

void SonivoSink::HostResetLocked() {
    if (m_audioFunction) m_audioFunction(nullptr, -1, m_channel);
    if (HasHost()) return;
    AdvanceSilentChannelLocked();
    m_silent.queued = 0;
}

uint32_t SonivoSink::HostPositionLocked() {
    if (HasHost()) return m_audioPositionFunction(m_channel);
    AdvanceSilentChannelLocked();
    return m_silent.counter;
}

void SonivoSink::AdvanceSilentChannelLocked() {
    constexpr uint64_t kValuesPerSecond = 2 * kOutputRate;
    const uint64_t now = QuorGetTimestamp();
    if (m_silent.lastUpdate == 0 || now < m_silent.lastUpdate) m_silent.lastUpdate = now;
    const uint64_t ns = m_silent.owedNs + (now - m_silent.lastUpdate);
    m_silent.lastUpdate = now;
    const uint64_t due = ns / kNanosecondsPerSecond * kValuesPerSecond +
                         ns % kNanosecondsPerSecond * kValuesPerSecond / kNanosecondsPerSecond;
    m_silent.owedNs = ns - UnitsToNanoseconds(due, uint32_t(kValuesPerSecond));
    const uint64_t played = std::min(due, m_silent.queued);
    m_silent.queued -= played;
    m_silent.counter += uint32_t(played);
}

// ---- pause ---------------------------------------------------------------

// The channel is emptied at once: what it held and had not played is handed
// to it again on the resume, from m_replay.
void SonivoSink::Pause() {
    QuorMutexLock lock(m_clockMutex);
    if (m_pauseCount == 0 && m_started) {
        const uint64_t played = PlayedPairsLocked();
        HostResetLocked();
        m_lastReading = HostPositionLocked();
        m_playedValues = 2 * played;
        m_pairsHanded = played;
    }
    ++m_pauseCount;
    m_endStopwatch.Pause();
}

// A sink started while paused, whose first half is ready, starts its sound
// at the resume rather than at the next tick: the clock runs from then on.
void SonivoSink::Resume() {
    bool handed = false;
    {
        QuorMutexLock lock(m_clockMutex);
        if (--m_pauseCount == 0) {
            if (m_started) {
                // What the counter did meanwhile was not our sound.
                m_lastReading = HostPositionLocked();
                if (m_swapPending)
                    handed = SwapLocked();
                else
                    HandBackLocked();
            } else {
                handed = HandOverLocked();
            }
        }
        m_endStopwatch.Resume();
    }
    if (handed) m_halfFreed.Signal();
}

bool SonivoSink::HandBackLocked() {
    while (m_pairsHanded < m_pairsTaken) {
        const uint64_t at = (2 * m_pairsHanded) % kReplayValues;
        uint64_t count = std::min<uint64_t>(2 * (m_pairsTaken - m_pairsHanded), kReplayValues - at);
        count = std::min<uint64_t>(count, HostRoomLocked() & ~1u);
        if (count == 0) return false;
        HostWriteLocked(&m_replay[at], uint32_t(count));
        m_pairsHanded += count / 2;
    }
    return true;
}

void SonivoSink::KeepForReplayLocked(const float* values, uint32_t count, uint64_t pair) {
    uint64_t at = (2 * pair) % kReplayValues;
    while (count > 0) {
        const uint32_t n = uint32_t(std::min<uint64_t>(count, kReplayValues - at));
        std::memcpy(&m_replay[at], values, n * sizeof(float));
        values += n;
        count -= n;
        at = 0;
    }
}

void SonivoSink::OnEvent(int32_t, int32_t, void*, void*, void*) {
    bool handed;
    {
        QuorMutexLock lock(m_clockMutex);
        // The engine writes the volume straight into its field: the feeding
        // thread learns of a change here.
        if (m_volume.load(std::memory_order_relaxed) != m_volumeSeen) {
            m_volumeSeen = m_volume.load(std::memory_order_relaxed);
            m_halfFreed.Signal();
        }
        // A paused sink hands nothing over: the channel was emptied.
        if (m_pauseCount != 0) {
            m_tickSeen = false;
            return;
        }
        if (m_started) {
            // How far the mixer gets from one tick to the next: where a
            // rate change made now will be heard.
            const uint64_t played = PlayedPairsLocked();
            if (m_tickSeen)
                m_tickPairs = std::min<uint64_t>(played - std::min(played, m_lastTickPair), kOutputRate / 10);
            m_lastTickPair = played;
            m_tickSeen = true;
        }
        if (m_swapPending) {
            handed = SwapLocked();
        } else {
            if (m_started && !HandBackLocked()) return;
            handed = HandOverLocked();
        }
    }
    if (handed) m_halfFreed.Signal();
}

bool SonivoSink::SwapLocked() {
    const int32_t state = m_handoverState.load();
    if (state >= 2) return false;
    const uint64_t played = PlayedPairsLocked();
    HostResetLocked();
    m_lastReading = HostPositionLocked();
    m_playedValues = 2 * played;
    if (played <= m_swapPair) {
        // The old sound up to the change, from the copy kept for a resume.
        m_pairsHanded = played;
        m_pairsTaken = m_swapPair;
        HandBackLocked();
    } else {
        // The tick came late: the new sound's pairs already due are left
        // out, so that it plays on at its time.
        const uint32_t skip = uint32_t(std::min<uint64_t>(2 * (played - m_swapPair), m_fill[state]));
        std::memmove(m_halves[state], m_halves[state] + skip, (m_fill[state] - skip) * sizeof(float));
        m_fill[state] -= skip;
        m_pairsTaken = m_swapPair + skip / 2;
        m_pairsHanded = m_pairsTaken;
        if (m_fill[state] == 0) {
            m_swapPair = m_pairsTaken;
            m_handoverState.exchange(3);
            return true;
        }
    }
    m_swapPending = false;
    return HandOverLocked();
}

bool SonivoSink::HandOverLocked() {
    const int32_t state = m_handoverState.load();
    if (state >= 2) return false;
    const uint32_t fill = m_fill[state];
    if (HostRoomLocked() < fill) return false;
    // No further ahead than a resume could hand back.
    if (m_started && 2 * (m_pairsTaken - std::min(m_pairsTaken, PlayedPairsLocked())) + fill > kReplayValues)
        return false;
    if (!m_started) {
        m_started = true;
        m_startReading = HostPositionLocked();
        m_lastReading = m_startReading;
        m_playedValues = 0;
    }
    KeepForReplayLocked(m_halves[state], fill, m_pairsTaken);
    m_pairsTaken += fill / 2;
    m_pairsHanded = m_pairsTaken;
    HostWriteLocked(m_halves[state], fill);
    m_handoverState.exchange(3);
    return true;
}

uint64_t SonivoSink::PlayedPairsLocked() {
    // The counter wraps at 2^32; the difference between two looks does not.
    // While paused the channel is empty and the position stands.
    if (m_pauseCount == 0) {
        const uint32_t reading = HostPositionLocked();
        m_playedValues += uint32_t(reading - m_lastReading);
        m_lastReading = reading;
    }
    // After the end the stopwatch is the clock: a mixer that counts on past
    // the last sound it was given plays silence.
    const uint64_t played = m_playedValues / 2;
    return m_inputEnded.load() ? std::min(played, m_pairsHanded) : played;
}

const SonivoSink::Base& SonivoSink::BaseAtLocked(uint64_t pair) const {
    for (int i = m_baseCount - 1; i > 0; --i)
        if (pair >= m_bases[i].output) return m_bases[i];
    return m_bases[0];
}

MediaTime SonivoSink::PairToTimeLocked(uint64_t pair) const {
    const Base& base = BaseAtLocked(pair);
    return base.time + UnitsToNanoseconds(base.InputPast(pair), kOutputRate);
}

void SonivoSink::AddBaseLocked(const Base& base) {
    // Bases the mixer has played past are no longer looked at; the oldest
    // goes when there is no room.
    const uint64_t played = m_started ? PlayedPairsLocked() : 0;
    int gone = 0;
    while (gone + 1 < m_baseCount && m_bases[gone + 1].output <= played) ++gone;
    if (m_baseCount == kBaseCount && gone == 0) gone = 1;
    std::copy(m_bases + gone, m_bases + m_baseCount, m_bases);
    m_baseCount -= gone;
    if (m_baseCount > 1 && m_bases[m_baseCount - 1].output == base.output) --m_baseCount;
    m_bases[m_baseCount++] = base;
}

void SonivoSink::SetRate(double rate) {
    m_nextRate.store(rate);
    {
        QuorMutexLock lock(m_clockMutex);
        m_endStopwatch.SetRate(rate);
    }
    m_halfFreed.Signal();  // the feeding thread may wait for a free half
}

MediaTime SonivoSink::GetPosition() {
    QuorMutexLock lock(m_clockMutex);
    if (!m_started) return m_bases[m_baseCount - 1].time;
    const uint64_t played = PlayedPairsLocked();
    // Nothing left to hand over and all of it played: the stopwatch goes on.
    if (m_inputEnded.load() && m_handoverState.load() >= 2 && played >= m_pairsTaken && !m_endStarted) {
        m_endStarted = true;
        m_endStopwatch.Start();
    }
    return PairToTimeLocked(played) + m_endStopwatch.GetElapsedNanoseconds();
}

bool SonivoSink::IsFinished() {
    QuorMutexLock lock(m_clockMutex);
    if (!m_inputEnded.load() || !m_metadata.load()) return false;
    return GetPosition() > m_inputEndTime;
}

void SonivoSink::FeedThread() {
    m_half = 0;
    if (m_stopRequested.load()) return;
    FrameQueue<PcmFrame>* queue = m_queue.load();
    const AudioMetadata* metadata = m_metadata.load();
    const uint32_t rate = metadata && metadata->sampleRate ? metadata->sampleRate : kOutputRate;
    m_resampleRatio = double(kOutputRate) / double(rate);
    m_resampling = rate != kOutputRate && src_is_valid_ratio(m_resampleRatio);
    if (m_resampling && !m_resampler) {
        int error = 0;
        m_resampler = src_new(SRC_SINC_MEDIUM_QUALITY, 2, &error);
        m_resampling = m_resampler != nullptr;
    }
    if (m_resampler) src_reset(m_resampler);
    m_stretching = false;
    m_appliedRate = m_nextRate.load();
    m_appliedVolume = m_volume.load();
    m_kept.clear();
    m_keptStart = 0;
    m_marks.clear();
    m_nextMark = 0;
    m_inputPairs = 0;

    for (;;) {
        FramePtr<PcmFrame> frame = m_carried ? std::move(m_carried) : queue->Pop();
        if (queue->FlushCount() != m_flushCount) {
            // A seek emptied the queue: what follows belongs to the next
            // Start, which stops this thread. A marker popped meanwhile
            // starts that run; any other frame is from before the seek.
            if (frame && frame->IsTimestampMarker()) m_carried = std::move(frame);
            return;
        }
        if (!frame) break;
        ForgetPlayedInput();
        if (frame->IsTimestampMarker()) {
            // The resampler's tail belongs to the run before.
            if (m_resampling) {
                Resample(nullptr, 0, true);
                src_reset(m_resampler);
            }
            m_marks.push_back(Mark{KeptEnd(), frame->timestamp});
            m_runTime = frame->timestamp;
            m_framesPopped = 0;
        } else if (frame->channels > 0 && frame->sampleCount > 0) {
            KeepFrame(*frame);
            m_framesPopped += uint64_t(frame->sampleCount);
        }
        frame.Release();
        if (!Output()) return;
    }

    // End of the input: the resampler's tail, then the last half, even when
    // it is empty. A rate change while the last sound plays takes the kept
    // input again; the thread waits for that, or for the stop.
    if (m_resampling) Resample(nullptr, 0, true);
    for (;;) {
        if (!Output()) return;
        if (!FinishOutput(rate)) {
            if (m_stopRequested.load()) return;
            continue;
        }
        for (;;) {
            const uint64_t seen = m_halfFreed.Read();
            if (m_stopRequested.load()) return;
            if (OutputChanged()) break;
            m_halfFreed.Wait(seen);
        }
    }
}

bool SonivoSink::FinishOutput(uint32_t sampleRate) {
    if (!EndStretch() || !WaitForFreeHalf()) return false;
    // Published and ended together: the clock never sees the end while the
    // last half still waits.
    QuorMutexLock lock(m_clockMutex);
    m_inputEndTime = m_runTime + UnitsToNanoseconds(m_framesPopped, sampleRate);
    m_handoverState.exchange(m_half);
    m_inputEnded.store(true);
    return true;
}

void SonivoSink::KeepFrame(const PcmFrame& frame) {
    // The volume is applied on the way into the halves, so that a change
    // can be heard before the kept input has played.
    float pairs[2 * kChunkPairs];
    const uint32_t total = uint32_t(frame.sampleCount);
    for (uint32_t first = 0; first < total; first += kChunkPairs) {
        const uint32_t count = std::min(kChunkPairs, total - first);
        ToStereo(frame, first, count, pairs);
        if (m_resampling)
            Resample(pairs, count, false);
        else
            KeepValues(pairs, 2 * count);
    }
}

void SonivoSink::Resample(const float* pairs, uint32_t count, bool last) {
    float out[2 * kResampledPairs];
    SRC_DATA data{};
    // The library refuses a null input even when it takes none of it, and
    // one that overlaps the output.
    static const float kNoInput[2] = {0, 0};
    data.data_in = pairs ? pairs : kNoInput;
    data.input_frames = long(count);
    data.src_ratio = m_resampleRatio;
    data.end_of_input = last ? 1 : 0;
    for (;;) {
        data.data_out = out;
        data.output_frames = long(kResampledPairs);
        if (src_process(m_resampler, &data) != 0) return;  // the rest of this sound is lost
        if (data.output_frames_gen > 0) KeepValues(out, uint32_t(2 * data.output_frames_gen));
        if (data.input_frames_used > 0) {
            data.data_in += 2 * data.input_frames_used;
            data.input_frames -= data.input_frames_used;
        }
        if (data.output_frames_gen == 0 && (last || data.input_frames_used == 0)) return;
        if (!last && data.input_frames == 0 && data.output_frames_gen < long(kResampledPairs)) return;
    }
}

void SonivoSink::KeepValues(const float* values, uint32_t count) { m_kept.insert(m_kept.end(), values, values + count); }

void SonivoSink::ForgetPlayedInput() {
    uint64_t played;
    {
        QuorMutexLock lock(m_clockMutex);
        if (!m_started) return;
        played = PairToInputLocked(PlayedPairsLocked());
    }
    // What has played is let go of once it is half the copy; the output
    // and a rate change only ever go back to the played pair.
    played = std::clamp(played, m_keptStart, std::min(m_inputPairs, KeptEnd()));
    const size_t gone = size_t(played - m_keptStart) * 2;
    if (gone == 0 || gone * 2 < m_kept.size()) return;
    m_kept.erase(m_kept.begin(), m_kept.begin() + std::ptrdiff_t(gone));
    m_keptStart = played;
    size_t passed = 0;
    while (passed < m_nextMark && m_marks[passed].input < played) ++passed;
    m_marks.erase(m_marks.begin(), m_marks.begin() + std::ptrdiff_t(passed));
    m_nextMark -= passed;
}

bool SonivoSink::Output() {
    for (;;) {
        if (m_stopRequested.load()) return false;
        if (OutputChanged()) Retake();
        if (m_nextMark < m_marks.size() && m_marks[m_nextMark].input <= m_inputPairs) {
            // The stretcher's tail belongs to the run before the marker.
            if (!EndStretch()) continue;
            BeginRun(m_marks[m_nextMark++]);
            continue;
        }
        const uint64_t end = m_nextMark < m_marks.size() ? m_marks[m_nextMark].input : KeptEnd();
        if (m_inputPairs >= end) return true;
        if (!m_stretching && m_appliedRate != 1.0) StartStretch();
        const uint32_t count = uint32_t(std::min<uint64_t>(kChunkPairs, end - m_inputPairs));
        // The kept input does not move while the output reads it: the
        // feeding thread alone adds to it, between outputs.
        const float* values = m_kept.data() + size_t(m_inputPairs - m_keptStart) * 2;
        EmitValues(values, 2 * count);
    }
}

// The sound from the pair the mixer will have reached at the next tick
// (at most what it holds) is made again at the new rate; until that tick
// the mixer plays the old sound on, and the clock counts it by the bases
// before that pair.
void SonivoSink::Retake() {
    const double rate = m_nextRate.load();
    m_appliedRate = rate;
    m_appliedVolume = m_volume.load();
    // Without the library the sound (and so the clock) stays at 1.
    const bool stretch = rate != 1.0 && m_stretch.Reset(kOutputRate, 2);
    uint64_t input;
    {
        QuorMutexLock lock(m_clockMutex);
        // All of it played: only the end's stopwatch is left, at the new rate.
        if (m_endStarted) return;
        uint64_t pair = 0;
        if (m_started) {
            const uint64_t played = PlayedPairsLocked();
            const uint64_t lead = m_pauseCount == 0 ? m_tickPairs : 0;
            pair = std::max(played, std::min(played + lead, m_pairsTaken));
            // A change before the last one was heard goes back no further
            // than that one's pair: the mixer's sound past it is older.
            if (m_swapPending) pair = std::min(pair, std::max(played, m_swapPair));
        }
        const MediaTime time = PairToTimeLocked(pair);
        input = std::clamp(PairToInputLocked(pair), m_keptStart, KeptEnd());
        while (m_baseCount > 1 && m_bases[m_baseCount - 1].output >= pair) --m_baseCount;
        const Base base{time, pair, stretch ? rate : 1.0, input};
        if (m_bases[0].output >= pair)
            m_bases[0] = base;
        else
            AddBaseLocked(base);
        m_handoverState.store(2);
        m_fill[0] = m_fill[1] = 0;
        m_half = 0;
        m_pairsWritten = pair;
        m_swapPending = m_started;
        m_swapPair = pair;
        m_inputEnded.store(false);
        m_stretchTime = time;
        m_stretchInput = input;
    }
    m_stretching = stretch;
    if (stretch) m_stretch.SetRate(rate);
    m_inputPairs = input;
    m_nextMark = size_t(std::lower_bound(m_marks.begin(), m_marks.end(), input,
                                         [](const Mark& mark, uint64_t at) { return mark.input < at; }) -
                        m_marks.begin());
}

void SonivoSink::StartStretch() {
    if (!m_stretch.Reset(kOutputRate, 2)) return;
    m_stretch.SetRate(m_appliedRate);
    m_stretching = true;
    QuorMutexLock lock(m_clockMutex);
    // The stretcher is empty: the time is that of the pairs so far.
    m_stretchTime = PairToTimeLocked(m_pairsWritten);
    m_stretchInput = m_inputPairs;
    AddBaseLocked(Base{m_stretchTime, m_pairsWritten, m_appliedRate, m_inputPairs});
}

void SonivoSink::BeginRun(const Mark& mark) {
    QuorMutexLock lock(m_clockMutex);
    AddBaseLocked(Base{mark.time, m_pairsWritten, 1.0, mark.input});
}

bool SonivoSink::EmitValues(const float* values, uint32_t count) {
    m_inputPairs += count / 2;
    if (!m_stretching) return AppendValues(values, count);
    m_stretch.Put(values, count / 2);
    return DrainStretch();
}

bool SonivoSink::DrainStretch() {
    float out[2 * kStretchPairs];
    for (;;) {
        const uint32_t count = m_stretch.Take(out, kStretchPairs);
        if (count == 0) return true;
        if (!AppendValues(out, 2 * count)) return false;
    }
}

// The stretcher's tail goes out and the sound bypasses it from here on, at
// the media time of the input it took: what it held is counted in.
bool SonivoSink::EndStretch() {
    if (!m_stretching) return true;
    m_stretch.Flush();
    if (!DrainStretch()) return false;
    m_stretching = false;
    QuorMutexLock lock(m_clockMutex);
    const MediaTime time = m_stretchTime + UnitsToNanoseconds(m_inputPairs - m_stretchInput, kOutputRate);
    AddBaseLocked(Base{time, m_pairsWritten, 1.0, m_inputPairs});
    return true;
}

bool SonivoSink::AppendValues(const float* values, uint32_t count) {
    const float volume = m_appliedVolume;
    while (count > 0) {
        const uint32_t room = kHalfValues - m_fill[m_half];
        if (room == 0) {
            if (!PublishHalf()) return false;
            continue;
        }
        const uint32_t n = std::min(room, count);
        float* out = &m_halves[m_half][m_fill[m_half]];
        if (volume == 1.0f)
            std::memcpy(out, values, n * sizeof(float));
        else if (volume == 0.0f)
            std::fill(out, out + n, 0.0f);
        else
            for (uint32_t i = 0; i < n; ++i) out[i] = values[i] * volume;
        m_fill[m_half] += n;
        m_pairsWritten += n / 2;
        values += n;
        count -= n;
    }
    return true;
}

bool SonivoSink::PublishHalf() {
    if (!WaitForFreeHalf()) return false;
    m_handoverState.exchange(m_half);
    m_half = 1 - m_half;
    m_fill[m_half] = 0;
    return true;
}

bool SonivoSink::WaitForFreeHalf() {
    for (;;) {
        const uint64_t seen = m_halfFreed.Read();
        if (m_stopRequested.load() || OutputChanged()) return false;
        if (m_handoverState.load() >= 2) return true;
        m_halfFreed.Wait(seen);
    }
}
