/*
 * Keeps a run's position as a start time plus a count of samples, and converts between the two, so
 * rounding does not build up from packet to packet. Restart and EnterPass only set flags for what
 * the next sound needs, apart from the marker a seek target queues at once. Place consumes those
 * flags when sound arrives, trimming it and working out the silence before it, and Finish settles
 * a marker still owed at the end of the input.
 */
#include "decode/PcmRun.h"

#include "decode/AudioDecodeLoop.h"

#include <cstring>
#include <limits>

namespace {

constexpr uint64_t kNsPerSecond = 1'000'000'000;
constexpr uint64_t kSilenceFrameSamples = 1024;

// samples / rate seconds in nanoseconds, saturating.
MediaTime SamplesToNs(uint64_t samples, uint64_t rate) {
    // Whole seconds and the remainder are scaled apart, because samples * 1e9 would overflow 64
    // bits on long runs.
    const uint64_t seconds = samples / rate;
    if (seconds > kNoMediaTime / kNsPerSecond) return kNoMediaTime;
    return seconds * kNsPerSecond + (samples % rate) * kNsPerSecond / rate;
}

// The number of samples (rounded to the nearest) that last `ns` at `rate`,
// saturating.
uint64_t NsToSamples(MediaTime ns, uint64_t rate) {
    const uint64_t seconds = ns / kNsPerSecond;
    if (seconds > ~uint64_t(0) / rate / 2) return ~uint64_t(0);
    // Adding half a second's worth before dividing rounds to nearest: at 48 kHz, 10416 ns gives 0
    // samples and 10417 ns gives 1.
    return seconds * rate + ((ns % kNsPerSecond) * rate + kNsPerSecond / 2) / kNsPerSecond;
}

// How many samples, the first at `from`, begin before `to` (to > from).
uint64_t SamplesBefore(int64_t from, int64_t to, uint64_t rate) {
    const uint64_t ns = uint64_t(to - from);
    const uint64_t seconds = ns / kNsPerSecond;
    if (seconds > ~uint64_t(0) / rate / 2) return ~uint64_t(0);
    // Rounds up, since a sample that begins just before `to` counts: at 48 kHz, 20833 ns holds 1
    // and 20834 ns holds 2.
    return seconds * rate + ((ns % kNsPerSecond) * rate + kNsPerSecond - 1) / kNsPerSecond;
}

MediaTime ToMediaTime(int64_t time) { return time < 0 ? 0 : MediaTime(time); }

}  // namespace

int64_t PcmSamplesToNs(int64_t samples, int64_t rate) {
    const int64_t ns = int64_t(kNsPerSecond);
    return samples / rate * ns + samples % rate * ns / rate;
}

int64_t PcmNsToSamples(int64_t ns, int64_t rate) {
    const int64_t second = int64_t(kNsPerSecond);
    return ns / second * rate + (ns % second * rate + second / 2) / second;
}

int64_t PcmSignedTime(MediaTime time) {
    constexpr int64_t kCap = std::numeric_limits<int64_t>::max() / 4;
    return time > MediaTime(kCap) ? kCap : int64_t(time);
}

void PcmRun::SetFormat(uint32_t rate, int32_t channels, MediaTime breakGap) {
    m_rate = rate ? rate : 1;
    m_channels = channels > 0 ? channels : 1;
    m_breakGap = breakGap;
}

void PcmRun::Start(MediaTime timestamp, uint32_t rate) {
    m_start = timestamp;
    m_samples = 0;
    m_rate = rate ? rate : 1;
}

MediaTime PcmRun::End() const {
    const MediaTime played = SamplesToNs(m_samples, m_rate);
    // Compared by subtraction, as the sum itself could wrap.
    return played > kNoMediaTime - m_start ? kNoMediaTime : m_start + played;
}

uint64_t PcmRun::GapBefore(MediaTime timestamp) const {
    const MediaTime end = End();
    // The first test also keeps the unsigned subtraction from wrapping. At 48 kHz a lead of 40 ms
    // gives 0, one of 50 ms gives 2400 samples.
    if (timestamp <= end || timestamp - end <= kPcmGapTolerance) return 0;
    return NsToSamples(timestamp - end, m_rate);
}

void PcmRun::Restart(MediaTime target, MediaTime flushTime, PcmFramePool& pool, FrameQueue<PcmFrame>& queue) {
    m_cutBefore = target;
    m_flushTime = flushTime;
    // Forgets the pass, so that the first one entered after a flush is not reported as following
    // another.
    m_inPass = false;
    if (target != kNoMediaTime) {
        Start(target, m_rate);
        PushPcmTimestampMarker(pool, queue, target);
        m_needMarker = false;
        m_markerOwed = false;
        m_placeExactly = true;  // the first sound goes at its time: silence before it
    } else {
        m_needMarker = true;
        m_markerOwed = true;
        m_placeExactly = false;
    }
}

bool PcmRun::EnterPass(MediaTime start, MediaTime end) {
    const bool next = m_inPass && start != m_passStart;
    m_inPass = true;
    m_passStart = start;
    m_passEnd = end;
    // With a marker pending, the run will begin at the sound's own time, so there is nothing to
    // align it to.
    if (next && !m_needMarker) m_placeExactly = true;
    return next;
}

bool PcmRun::Place(int32_t& count, int64_t& time, int32_t& first, uint64_t& silence, PcmFramePool& pool,
                   FrameQueue<PcmFrame>& queue) {
    first = 0;
    silence = 0;
    if (count <= 0) return false;
    auto cutFront = [&](uint64_t samples) {
        // Nothing is left to play; count, time and first stay untouched.
        if (samples >= uint64_t(count)) return false;
        first += int32_t(samples);
        count -= int32_t(samples);
        time += int64_t(SamplesToNs(samples, m_rate));
        return true;
    };
    // A 960-sample packet starting 10 ms before the target at 48 kHz loses its first 480 samples
    // and then begins at the target.
    if (m_cutBefore != kNoMediaTime && time < PcmSignedTime(m_cutBefore) &&
        !cutFront(SamplesBefore(time, PcmSignedTime(m_cutBefore), m_rate)))
        return false;
    if (m_inPass && m_passEnd != kNoMediaTime) {
        const int64_t end = PcmSignedTime(m_passEnd);
        if (time >= end) return false;
        const uint64_t keep = SamplesBefore(time, end, m_rate);
        if (keep < uint64_t(count)) count = int32_t(keep);
    }
    const MediaTime start = ToMediaTime(time);
    // Skipped while exact placement is pending, so the wait after a seek target or before a new
    // pass is filled with silence however long it is.
    if (!m_needMarker && !m_placeExactly && m_breakGap != kNoMediaTime && start > End() &&
        start - End() > m_breakGap)
        m_needMarker = true;  // a break in the timestamps: a run of its own
    if (m_needMarker) {
        Start(start, m_rate);
        PushPcmTimestampMarker(pool, queue, start);
        m_needMarker = false;
        m_markerOwed = false;
        m_placeExactly = false;
    }
    if (m_placeExactly) {
        // Example at 48 kHz: with 96000 samples out, a pass whose sound is due 1.99 s into the run
        // has position 95520, so 480 samples are cut. A packet cut whole returns with the flag
        // still set, and the next packet is aligned instead.
        const uint64_t position = start > m_start ? NsToSamples(start - m_start, m_rate) : 0;
        if (position < m_samples && !cutFront(m_samples - position)) return false;
        m_placeExactly = false;
        if (position > m_samples) silence = position - m_samples;
    } else {
        // Within a pass, small jitter and overlaps are left alone; correcting them would cut or
        // pad the sound at packet borders.
        silence = GapBefore(start);
    }
    return true;
}

void PcmRun::Finish(PcmFramePool& pool, FrameQueue<PcmFrame>& queue) {
    if (!m_markerOwed) return;
    Start(m_flushTime, m_rate);
    PushPcmTimestampMarker(pool, queue, m_flushTime);
    m_markerOwed = false;
    m_needMarker = false;
}

int32_t PcmRun::SilenceFrameSize(uint64_t remaining) {
    // 1500 samples go out as 1024, 256, 128, 64, 16, 8 and 4.
    uint64_t n = kSilenceFrameSamples;
    while (n > remaining) n >>= 1;
    return int32_t(n);
}

void PcmRun::QueueSilenceFrame(int32_t samples, int32_t channels, PcmFramePool& pool, FrameQueue<PcmFrame>& queue) {
    if (PcmFrame* frame = pool.Acquire(channels, samples)) {
        // Read before Advance, while End() is still the time of this frame's first sample.
        frame->timestamp = End();
        frame->sampleCount = samples;
        frame->channels = channels;
        std::memset(frame->samples, 0, size_t(samples) * size_t(channels) * sizeof(int16_t));
        queue.Push(frame);
    }
    Advance(uint64_t(samples));
}
