#include "waveout/VirtualWaveOutDevice.h"

#include "waveout/WaveOutRecording.h"

#include <algorithm>

namespace {
constexpr uint64_t kNanosecondsPerSecond = 1'000'000'000;
}

VirtualWaveOutDevice::VirtualWaveOutDevice(const WAVEFORMATEX& format, uint32_t counterStart)
    : QuorWaveOutDevice(format, counterStart), m_lastUpdate(QuorGetTimestamp()) {}

void VirtualWaveOutDevice::Update() {
    const uint64_t now = QuorGetTimestamp();
    const uint64_t elapsed = now > m_lastUpdate ? now - m_lastUpdate : 0;
    m_lastUpdate = std::max(now, m_lastUpdate);
    if (m_paused) return;
    if (m_queue.empty()) {
        m_remainder = 0;  // an idle device starts the next block from scratch
        return;
    }
    // Samples due in the elapsed time, the fraction carried to the next call.
    unsigned __int128 units = static_cast<unsigned __int128>(elapsed) * m_format.nSamplesPerSec + m_remainder;
    uint64_t due = static_cast<uint64_t>(units / kNanosecondsPerSecond);
    m_remainder = static_cast<uint64_t>(units % kNanosecondsPerSecond);

    const uint32_t blockAlign = m_format.nBlockAlign;
    while (!m_queue.empty()) {
        WAVEHDR* header = m_queue.front();
        const uint64_t left = (header->dwBufferLength - m_frontOffset) / blockAlign;
        if (left == 0) {  // also a trailing partial sample, which is never played
            m_frontOffset = 0;
            FinishFront();
            continue;
        }
        if (due == 0) break;
        const uint64_t take = std::min(left, due);
        waveout::RecordPlayed(m_format.nChannels, m_format.nSamplesPerSec, header->lpData + m_frontOffset,
                              size_t(take) * blockAlign);
        m_frontOffset += uint32_t(take * blockAlign);
        m_played += take;
        due -= take;
    }
    if (m_queue.empty()) m_remainder = 0;
}

void VirtualWaveOutDevice::OnReset() {
    m_frontOffset = 0;
    m_remainder = 0;
}
