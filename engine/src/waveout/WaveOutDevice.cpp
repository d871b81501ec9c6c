#include "waveout/WaveOutDevice.h"

QuorWaveOutDevice::QuorWaveOutDevice(const WAVEFORMATEX& format, uint32_t counterStart)
    : m_format(format), m_counterStart(counterStart) {}

void QuorWaveOutDevice::ChangeFlags(WAVEHDR* header, uint32_t set, uint32_t clear) {
    std::atomic_ref<uint32_t> flags(header->dwFlags);
    uint32_t value = flags.load(std::memory_order_relaxed);
    flags.store((value | set) & ~clear, std::memory_order_release);
}

MMRESULT QuorWaveOutDevice::Write(WAVEHDR* header) {
    std::lock_guard<std::mutex> lock(m_mutex);
    Update();
    uint32_t flags = WaveOutHeaderFlags(*header);
    if (!(flags & WHDR_PREPARED)) return WAVERR_UNPREPARED;
    if (flags & WHDR_INQUEUE) return WAVERR_STILLPLAYING;
    ChangeFlags(header, WHDR_INQUEUE, WHDR_DONE);
    m_queue.push_back(header);
    OnWrite();
    return MMSYSERR_NOERROR;
}

MMRESULT QuorWaveOutDevice::Unprepare(WAVEHDR* header) {
    std::lock_guard<std::mutex> lock(m_mutex);
    Update();
    if (WaveOutHeaderFlags(*header) & WHDR_INQUEUE) return WAVERR_STILLPLAYING;
    ChangeFlags(header, 0, WHDR_PREPARED);
    return MMSYSERR_NOERROR;
}

MMRESULT QuorWaveOutDevice::Pause() {
    std::lock_guard<std::mutex> lock(m_mutex);
    Update();
    if (!m_paused) {
        m_paused = true;
        OnPause();
    }
    return MMSYSERR_NOERROR;
}

MMRESULT QuorWaveOutDevice::Restart() {
    std::lock_guard<std::mutex> lock(m_mutex);
    Update();
    if (m_paused) {
        m_paused = false;
        OnRestart();
    }
    return MMSYSERR_NOERROR;
}

MMRESULT QuorWaveOutDevice::Reset() {
    std::lock_guard<std::mutex> lock(m_mutex);
    Update();
    OnReset();
    while (!m_queue.empty()) FinishFront();
    m_played = 0;
    return MMSYSERR_NOERROR;
}

uint32_t QuorWaveOutDevice::Position() {
    std::lock_guard<std::mutex> lock(m_mutex);
    Update();
    return static_cast<uint32_t>(m_counterStart + m_played);
}

bool QuorWaveOutDevice::HasQueued() {
    std::lock_guard<std::mutex> lock(m_mutex);
    Update();
    return !m_queue.empty();
}

uint64_t QuorWaveOutDevice::QueuedSamples() {
    std::lock_guard<std::mutex> lock(m_mutex);
    Update();
    uint64_t bytes = 0;
    for (WAVEHDR* header : m_queue) bytes += header->dwBufferLength;
    if (!m_queue.empty()) bytes -= FrontPlayedBytes();
    return bytes / m_format.nBlockAlign;
}

void QuorWaveOutDevice::FinishFront() {
    WAVEHDR* header = m_queue.front();
    m_queue.pop_front();
    ChangeFlags(header, WHDR_DONE, WHDR_INQUEUE);
}
