/*
 * The client's playback calls share one path: Locked takes m_mutex, lets the backend catch up
 * through Update, runs the call's body and wakes the notifying thread once the lock is free. A
 * written header waits in m_queue until FinishFront takes it off, and with a callback it goes on
 * through m_notices to DeliverNotices. The client is called without the lock, so its callback may
 * use the device without a deadlock on m_mutex.
 */
#include "waveout/WaveOutDevice.h"

#include <algorithm>
#include <utility>

QuorWaveOutDevice::QuorWaveOutDevice(const WAVEFORMATEX& format, uint32_t counterStart)
    : m_format(format), m_counterStart(counterStart) {}

void QuorWaveOutDevice::SetCallback(uint32_t kind, uintptr_t callback, uintptr_t instance) {
    // The ALSA device's thread runs already.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_callbackKind = kind;
    m_callback = callback;
    m_instance = instance;
}

void QuorWaveOutDevice::Notify(uint32_t message, WAVEHDR* header) {
    if (m_callbackKind == CALLBACK_EVENT) {
        QuorWaitPointSignal(reinterpret_cast<QuorWaitPoint*>(m_callback));
    } else if (m_callbackKind == CALLBACK_FUNCTION) {
        reinterpret_cast<WaveOutProc>(m_callback)(this, message, m_instance, reinterpret_cast<uintptr_t>(header), 0);
    }
}

bool QuorWaveOutDevice::DeliverNotices(std::unique_lock<std::mutex>& lock) {
    if (m_notices.empty()) return false;
    std::vector<WAVEHDR*> done;
    // Taking the whole batch leaves m_notices empty for blocks that finish while the lock is
    // released. After a true result the caller must look at the device's state afresh.
    done.swap(m_notices);
    lock.unlock();
    // One signal tells an event's waiter about every block done so far.
    if (m_callbackKind == CALLBACK_EVENT)
        Notify(WOM_DONE, done.back());
    else
        for (WAVEHDR* header : done) Notify(WOM_DONE, header);
    lock.lock();
    return true;
}

template <class F>
auto QuorWaveOutDevice::Locked(F f) {
    std::unique_lock<std::mutex> lock(m_mutex);
    // Runs first so that `f` sees the present state; a wake asked for here is picked up below too.
    // `f` must not call another method that uses Locked, since m_mutex is not recursive.
    Update();
    auto result = f();
    const bool wake = std::exchange(m_wakeNotifier, false);
    lock.unlock();
    if (wake) WakeNotifier();
    return result;
}

void QuorWaveOutDevice::ChangeFlags(WAVEHDR* header, uint32_t set, uint32_t clear) {
    std::atomic_ref<uint32_t> flags(header->dwFlags);
    // The load and the store are separate steps, so callers hold m_mutex to keep changes from
    // overlapping.
    uint32_t value = flags.load(std::memory_order_relaxed);
    flags.store((value | set) & ~clear, std::memory_order_release);
}

MMRESULT QuorWaveOutDevice::Write(WAVEHDR* header) {
    return Locked([&]() -> MMRESULT {
        uint32_t flags = WaveOutHeaderFlags(*header);
        if (!(flags & WHDR_PREPARED)) return WAVERR_UNPREPARED;
        if (flags & WHDR_INQUEUE) return WAVERR_STILLPLAYING;
        ChangeFlags(header, WHDR_INQUEUE, WHDR_DONE);
        // Only a first block changes when the next notice is due.
        if (m_queue.empty()) m_wakeNotifier = true;
        m_queue.push_back(header);
        OnWrite();
        return MMSYSERR_NOERROR;
    });
}

MMRESULT QuorWaveOutDevice::Unprepare(WAVEHDR* header) {
    return Locked([&]() -> MMRESULT {
        if (WaveOutHeaderFlags(*header) & WHDR_INQUEUE) return WAVERR_STILLPLAYING;
        ChangeFlags(header, 0, WHDR_PREPARED);
        return MMSYSERR_NOERROR;
    });
}

MMRESULT QuorWaveOutDevice::Pause() {
    return Locked([&] {
        if (!m_paused) {
            m_paused = true;
            m_wakeNotifier = true;
            OnPause();
        }
        return MMSYSERR_NOERROR;
    });
}

MMRESULT QuorWaveOutDevice::Restart() {
    return Locked([&] {
        if (m_paused) {
            m_paused = false;
            m_wakeNotifier = true;
            OnRestart();
        }
        return MMSYSERR_NOERROR;
    });
}

MMRESULT QuorWaveOutDevice::Reset() {
    return Locked([&] {
        OnReset();
        while (!m_queue.empty()) FinishFront();
        m_played = 0;
        m_wakeNotifier = true;
        return MMSYSERR_NOERROR;
    });
}

MMRESULT QuorWaveOutDevice::SetVolume(uint32_t volume) {
    return Locked([&] {
        m_volume = volume;
        return MMSYSERR_NOERROR;
    });
}

void QuorWaveOutDevice::ScaleLocked(const int16_t* in, int16_t* out, size_t count, const int* channelOf) const {
    const int channels = m_format.nChannels;
    // Each half of the volume is a gain with 0x8000 as 1: left in the low 16 bits, right in the
    // high.
    const int32_t left = int32_t(m_volume & 0xffff);
    const int32_t right = int32_t(m_volume >> 16);
    int32_t gains[8];
    for (int c = 0; c < channels && c < 8; ++c) {
        const int source = channelOf ? channelOf[c] : c;
        // The input channel decides the gain: mono takes left, channels past the second the mean
        // of both.
        gains[c] = channels == 1 || source == 0 ? left : source == 1 ? right : (left + right) / 2;
    }
    for (size_t i = 0; i < count; ++i)
        for (int c = 0; c < channels; ++c) {
            const int16_t sample = in[i * channels + (channelOf ? channelOf[c] : c)];
            // Rounds to nearest: 1001 at gain 0x4000 is 500.5 and becomes 501. Gains reach almost
            // 2, so 30000 at 0xffff comes to 59999 and is clamped to 32767.
            const int32_t scaled = (int32_t(sample) * gains[c] + 0x4000) >> 15;
            out[i * channels + c] = int16_t(std::clamp<int32_t>(scaled, -32768, 32767));
        }
}

uint32_t QuorWaveOutDevice::Position() {
    // The sum wraps at 32 bits: start 0xffffff00 with 0x200 samples played reads 0x100.
    return Locked([&] { return static_cast<uint32_t>(m_counterStart + m_played); });
}

bool QuorWaveOutDevice::HasQueued() {
    return Locked([&] { return !m_queue.empty(); });
}

uint64_t QuorWaveOutDevice::QueuedSamples() {
    return Locked([&] {
        uint64_t bytes = 0;
        for (WAVEHDR* header : m_queue) bytes += header->dwBufferLength;
        // Two 4096-byte blocks with 1024 bytes of the first played leave 7168 bytes, or 1792
        // samples at a block align of 4.
        if (!m_queue.empty()) bytes -= FrontPlayedBytes();
        return bytes / m_format.nBlockAlign;
    });
}

void QuorWaveOutDevice::FinishFront() {
    WAVEHDR* header = m_queue.front();
    m_queue.pop_front();
    // The flags change before the notice goes out; without a callback they are the only sign the
    // client gets.
    ChangeFlags(header, WHDR_DONE, WHDR_INQUEUE);
    if (m_callbackKind != CALLBACK_NULL) {
        m_notices.push_back(header);
        m_wakeNotifier = true;
    }
}
