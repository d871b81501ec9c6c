/*
 * Plays the queued blocks against the host clock. Update turns the time since its last call into
 * samples due, takes them from the front block onwards, passes them to the recording and finishes
 * the blocks they use up. With a callback, a thread repeats Update, delivers notices and sleeps
 * until FrontFinishLocked's time or a signal. FrontFinishLocked counts from the clock reading and
 * remainder that Update leaves, so it has to follow it under the same lock.
 */
#include "waveout/VirtualWaveOutDevice.h"

#include "waveout/WaveOutRecording.h"

#include <algorithm>

namespace {
constexpr uint64_t kNanosecondsPerSecond = 1'000'000'000;
}

VirtualWaveOutDevice::VirtualWaveOutDevice(const WAVEFORMATEX& format, uint32_t counterStart)
    : QuorWaveOutDevice(format, counterStart), m_lastUpdate(QuorGetTimestamp()) {}

VirtualWaveOutDevice::~VirtualWaveOutDevice() { StopNotifying(); }

void VirtualWaveOutDevice::StopNotifying() {
    if (!m_notifier.IsJoinable()) return;
    {
        // The lock is let go before the join, since the thread needs it to see m_closing and leave
        // its loop.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_closing = true;
    }
    m_notifierWake.Signal();
    m_notifier.Join();
}

void VirtualWaveOutDevice::StartNotifying() {
    if (m_callbackKind != CALLBACK_NULL) m_notifier = QuorThread::Start(&VirtualWaveOutDevice::NotifyThread, this);
}

void VirtualWaveOutDevice::NotifyThread() {
    tmTaskletZone zone(2, "VirtualWaveOutDevice::NotifyThread");
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        // Read before the state is looked at, so that a Signal arriving between here and the wait
        // ends the wait instead of being missed.
        const uint64_t seen = m_notifierWake.Read();
        Update();
        m_wakeNotifier = false;
        if (DeliverNotices(lock)) continue;
        if (m_closing) return;
        const uint64_t deadline = FrontFinishLocked();
        lock.unlock();
        m_notifierWake.WaitUntil(seen, deadline);
        lock.lock();
    }
}

uint64_t VirtualWaveOutDevice::FrontFinishLocked() const {
    if (m_paused || m_queue.empty()) return kQuorNoDeadline;
    const WAVEHDR* header = m_queue.front();
    const uint64_t left = (header->dwBufferLength - m_frontOffset) / m_format.nBlockAlign;
    if (left == 0) return m_lastUpdate;
    // Update plays floor((elapsed * rate + m_remainder) / 1e9) samples: the
    // block is through once that reaches `left`.
    const unsigned __int128 units = static_cast<unsigned __int128>(left) * kNanosecondsPerSecond - m_remainder;
    const uint64_t rate = m_format.nSamplesPerSec;
    // Rounded up so that Update finds the sample due on waking. With no remainder, one sample at
    // 44100 Hz takes 22675.7 ns: after 22675 ns Update still gets 0 samples, after 22676 ns it
    // gets 1.
    return m_lastUpdate + static_cast<uint64_t>((units + rate - 1) / rate);
}

void VirtualWaveOutDevice::Update() {
    const uint64_t now = QuorGetTimestamp();
    const uint64_t elapsed = now > m_lastUpdate ? now - m_lastUpdate : 0;
    m_lastUpdate = std::max(now, m_lastUpdate);
    // m_lastUpdate has already moved on, so time spent paused is not played after a restart.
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
        // Checked after the case above, so a block whose last sample was just taken still finishes
        // in this call.
        if (due == 0) break;
        const uint64_t take = std::min(left, due);
        const char* played = header->lpData + m_frontOffset;
        if (!UnityVolumeLocked()) {
            m_scaled.resize(size_t(take) * m_format.nChannels);
            ScaleLocked(reinterpret_cast<const int16_t*>(played), m_scaled.data(), size_t(take));
            played = reinterpret_cast<const char*>(m_scaled.data());
        }
        waveout::RecordPlayed(m_format.nChannels, m_format.nSamplesPerSec, played, size_t(take) * blockAlign);
        m_frontOffset += uint32_t(take * blockAlign);
        m_played += take;
        due -= take;
    }
    // Samples still due when the queue runs dry are dropped, and the fraction goes with them.
    if (m_queue.empty()) m_remainder = 0;
}

void VirtualWaveOutDevice::OnReset() {
    m_frontOffset = 0;
    m_remainder = 0;
}
