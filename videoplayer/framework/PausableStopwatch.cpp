/*
 * Counts host ticks in two parts, those banked in m_accumulated and those since m_start, and
 * converts them on reading. The outermost Pause banks the running part and the last Resume moves
 * m_start, so paused time drops out.
 */
#include "framework/PausableStopwatch.h"

#include <QuorServices.h>

void PausableStopwatch::Start() {
    m_started = true;
    m_start = QuorGetTimestamp();
    m_frequency = QuorGetTimestampFrequency();
    m_accumulated = 0;
    m_counted = 0;
}

void PausableStopwatch::Reset() {
    m_started = false;
    m_accumulated = 0;
    m_counted = 0;
}

void PausableStopwatch::SetRate(double rate) {
    if (rate == m_rate) return;
    if (m_started && m_frequency != 0) {
        // Banked as nanoseconds before m_rate changes; otherwise the new rate would also scale the
        // ticks already counted.
        m_counted = GetElapsedNanoseconds();
        m_accumulated = 0;
        m_start = QuorGetTimestamp();
    }
    m_rate = rate;
}

void PausableStopwatch::Pause() {
    if (m_pauseCount == 0) m_accumulated += QuorGetTimestamp() - m_start;
    ++m_pauseCount;
}

void PausableStopwatch::Resume() {
    --m_pauseCount;
    if (m_pauseCount == 0) m_start = QuorGetTimestamp();
}

uint64_t PausableStopwatch::GetElapsedNanoseconds() const {
    if (!m_started || m_frequency == 0) return 0;
    uint64_t ticks = m_accumulated;
    if (m_pauseCount <= 0) ticks += QuorGetTimestamp() - m_start;
    // Whole seconds and the remainder apart, so that ticks * 10^6 cannot
    // overflow: with nanosecond ticks that product would wrap after about
    // five hours of running time.
    uint64_t micro = ticks / m_frequency * 1000000 + ticks % m_frequency * 1000000 / m_frequency;
    if (m_rate == 1.0) return m_counted + micro * 1000;
    // At rate 2, 1500000 microseconds become 3000000, which adds 3000000000 ns to m_counted.
    return m_counted + uint64_t(double(micro) * m_rate) * 1000;
}
