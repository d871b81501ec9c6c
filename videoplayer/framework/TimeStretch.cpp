#include "framework/TimeStretch.h"

#include <SoundTouch.h>

namespace {

// Short processing sequences, a narrow seek window and overlap: the sound's
// content stays within about 10 ms of media time of where the rate puts it
// (the default, tempo-dependent sequences wander by up to 35 ms and hold
// several times the latency), and the pitch stays within a fraction of a
// per cent at every rate.
constexpr int kSequenceMs = 20;
constexpr int kSeekWindowMs = 8;
constexpr int kOverlapMs = 5;

}  // namespace

TimeStretch::TimeStretch() : m_touch(std::make_unique<soundtouch::SoundTouch>()) {}

TimeStretch::~TimeStretch() = default;

void TimeStretch::Reset(uint32_t sampleRate, int32_t channels) {
    if (sampleRate != m_sampleRate || channels != m_channels) {
        // A new format needs a new pipeline: the library sizes its buffers
        // for the channel count.
        m_touch = std::make_unique<soundtouch::SoundTouch>();
        m_touch->setSampleRate(sampleRate);
        m_touch->setChannels(uint32_t(channels));
        m_touch->setTempo(m_rate);
        m_touch->setSetting(SETTING_SEQUENCE_MS, kSequenceMs);
        m_touch->setSetting(SETTING_SEEKWINDOW_MS, kSeekWindowMs);
        m_touch->setSetting(SETTING_OVERLAP_MS, kOverlapMs);
        m_sampleRate = sampleRate;
        m_channels = channels;
    } else {
        m_touch->clear();
    }
    m_input = 0;
}

void TimeStretch::SetRate(double rate) {
    if (rate == m_rate) return;
    m_rate = rate;
    if (m_channels > 0) m_touch->setTempo(rate);
}

void TimeStretch::Put(const float* samples, uint32_t count) {
    if (count == 0 || m_channels <= 0) return;
    m_touch->putSamples(samples, count);
    m_input += count;
}

uint32_t TimeStretch::Take(float* out, uint32_t maxCount) {
    if (m_channels <= 0) return 0;
    return m_touch->receiveSamples(out, maxCount);
}

void TimeStretch::Flush() {
    if (m_channels > 0 && m_touch->numUnprocessedSamples() > 0) m_touch->flush();
}

bool TimeStretch::IsEmpty() const {
    return m_channels <= 0 || (m_touch->numUnprocessedSamples() == 0 && m_touch->numSamples() == 0);
}
