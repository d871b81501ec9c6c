#include "decode/PcmRun.h"

#include <cstring>

namespace {

constexpr uint64_t kNsPerSecond = 1'000'000'000;
constexpr uint64_t kSilenceFrameSamples = 1024;

// samples / rate seconds in nanoseconds, saturating.
MediaTime SamplesToNs(uint64_t samples, uint64_t rate) {
    const uint64_t seconds = samples / rate;
    if (seconds > kNoMediaTime / kNsPerSecond) return kNoMediaTime;
    return seconds * kNsPerSecond + (samples % rate) * kNsPerSecond / rate;
}

// The number of samples (rounded to the nearest) that last `ns` at `rate`,
// saturating.
uint64_t NsToSamples(MediaTime ns, uint64_t rate) {
    const uint64_t seconds = ns / kNsPerSecond;
    if (seconds > ~uint64_t(0) / rate / 2) return ~uint64_t(0);
    return seconds * rate + ((ns % kNsPerSecond) * rate + kNsPerSecond / 2) / kNsPerSecond;
}

}  // namespace

void PcmRun::Start(MediaTime timestamp, uint32_t rate) {
    m_start = timestamp;
    m_samples = 0;
    m_rate = rate ? rate : 1;
}

MediaTime PcmRun::End() const {
    const MediaTime played = SamplesToNs(m_samples, m_rate);
    return played > kNoMediaTime - m_start ? kNoMediaTime : m_start + played;
}

uint64_t PcmRun::GapBefore(MediaTime timestamp) const {
    const MediaTime end = End();
    if (timestamp <= end || timestamp - end <= kPcmGapTolerance) return 0;
    return NsToSamples(timestamp - end, m_rate);
}

int32_t PcmRun::SilenceFrameSize(uint64_t remaining) {
    uint64_t n = kSilenceFrameSamples;
    while (n > remaining) n >>= 1;
    return int32_t(n);
}

void PcmRun::QueueSilenceFrame(int32_t samples, int32_t channels, PcmFramePool& pool, FrameQueue<PcmFrame>& queue) {
    if (PcmFrame* frame = pool.Acquire(channels, samples)) {
        frame->timestamp = End();
        frame->sampleCount = samples;
        frame->channels = channels;
        std::memset(frame->samples, 0, size_t(samples) * size_t(channels) * sizeof(int16_t));
        queue.Push(frame);
    }
    Advance(uint64_t(samples));
}
