#include "waveout/AlsaWaveOutDevice.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <mutex>

namespace {

constexpr unsigned kLatencyMicroseconds = 100000;
constexpr size_t kScratchSamples = 4096;
// The shortest wait of the writer: the PCM's delay and room move in steps,
// so a wait computed from the rate can end a little before they show it.
constexpr auto kShortestWait = std::chrono::milliseconds(1);

// Position in the wave file order of each ALSA channel.
constexpr int kAlsaOrder6[6] = {0, 1, 4, 5, 2, 3};
constexpr int kAlsaOrder8[8] = {0, 1, 4, 5, 2, 3, 6, 7};

// libasound reports configuration trouble on stderr by default; a device
// that cannot open is an ordinary answer here.
void QuietErrors(const char*, int, const char*, int, const char*, ...) {}

}  // namespace

AlsaWaveOutDevice* AlsaWaveOutDevice::Open(const WAVEFORMATEX& format, const std::string& pcmName) {
    static std::once_flag quiet;
    std::call_once(quiet, [] { snd_lib_error_set_handler(&QuietErrors); });

    snd_pcm_t* pcm = nullptr;
    if (snd_pcm_open(&pcm, pcmName.c_str(), SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK) < 0) return nullptr;
    bool ok = snd_pcm_set_params(pcm, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED, format.nChannels,
                                 format.nSamplesPerSec, 1, kLatencyMicroseconds) == 0;
    if (ok) {
        // Start as soon as one period is there, so that a short sound plays too.
        snd_pcm_uframes_t bufferSize = 0, periodSize = 0;
        snd_pcm_sw_params_t* sw = nullptr;
        if (snd_pcm_get_params(pcm, &bufferSize, &periodSize) == 0 && snd_pcm_sw_params_malloc(&sw) == 0) {
            if (snd_pcm_sw_params_current(pcm, sw) == 0 &&
                snd_pcm_sw_params_set_start_threshold(pcm, sw, std::max<snd_pcm_uframes_t>(periodSize, 1)) == 0)
                snd_pcm_sw_params(pcm, sw);
            snd_pcm_sw_params_free(sw);
        }
    }
    snd_pcm_uframes_t bufferSize = 0, periodSize = 0;
    if (ok && snd_pcm_get_params(pcm, &bufferSize, &periodSize) != 0) periodSize = 0;
    if (!ok) {
        snd_pcm_close(pcm);
        return nullptr;
    }
    return new AlsaWaveOutDevice(format, pcm, std::max<snd_pcm_uframes_t>(periodSize, 1));
}

AlsaWaveOutDevice::AlsaWaveOutDevice(const WAVEFORMATEX& format, snd_pcm_t* pcm, snd_pcm_uframes_t periodSize)
    : QuorWaveOutDevice(format, 0),
      m_pcm(pcm),
      m_periodSize(uint64_t(periodSize)),
      m_channelMap(format.nChannels == 6 ? kAlsaOrder6 : format.nChannels == 8 ? kAlsaOrder8 : nullptr) {
    m_scratch.resize(kScratchSamples * format.nChannels);
    m_thread = std::thread(&AlsaWaveOutDevice::WriterThread, this);
}

AlsaWaveOutDevice::~AlsaWaveOutDevice() {
    StopNotifying();
    snd_pcm_drop(m_pcm);
    snd_pcm_close(m_pcm);
}

void AlsaWaveOutDevice::StopNotifying() {
    if (!m_thread.joinable()) return;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_closing = true;
    }
    m_wake.notify_all();
    m_thread.join();
}

void AlsaWaveOutDevice::WakeNotifier() { m_wake.notify_all(); }

// Writes while the PCM takes samples, hands the client its notices, and
// otherwise sleeps until the PCM should have room for the next period or
// the first written block should have played, whichever comes first, or
// until a client call wakes it.
void AlsaWaveOutDevice::WriterThread() {
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        Update();
        m_wakeNotifier = false;
        if (DeliverNotices(lock)) continue;
        if (m_closing) return;
        if (!m_paused && m_writing < m_queue.size() && WriteSome()) continue;
        const auto now = std::chrono::steady_clock::now();
        std::optional<std::chrono::nanoseconds> wait = NextWaitLocked();
        if (!wait)
            m_wake.wait(lock);
        else
            m_wake.wait_until(lock, now + std::max<std::chrono::nanoseconds>(*wait, kShortestWait));
    }
}

std::optional<std::chrono::nanoseconds> AlsaWaveOutDevice::NextWaitLocked() {
    const uint64_t rate = m_format.nSamplesPerSec;
    auto samplesToTime = [rate](uint64_t samples) {
        return std::chrono::nanoseconds(int64_t(samples * 1'000'000'000ull / rate));
    };
    // A PCM that paused holds still; one that could not pause plays out.
    if (m_paused && snd_pcm_state(m_pcm) == SND_PCM_STATE_PAUSED) return std::nullopt;
    std::optional<std::chrono::nanoseconds> wait;
    if (!m_blockEnds.empty()) wait = samplesToTime(m_blockEnds.front() - std::min(m_blockEnds.front(), m_played));
    if (!m_paused && m_writing < m_queue.size()) {
        const snd_pcm_sframes_t room = snd_pcm_avail_update(m_pcm);
        const uint64_t free = room > 0 ? uint64_t(room) : 0;
        const std::chrono::nanoseconds untilRoom =
            free >= m_periodSize ? std::chrono::nanoseconds(0) : samplesToTime(m_periodSize - free);
        wait = wait ? std::min(*wait, untilRoom) : untilRoom;
    }
    return wait;
}

bool AlsaWaveOutDevice::WriteSome() {
    const uint32_t blockAlign = m_format.nBlockAlign;
    WAVEHDR* header = m_queue[m_writing];
    const uint64_t left = (header->dwBufferLength - m_writeOffset) / blockAlign;
    if (left > 0) {
        snd_pcm_sframes_t room = snd_pcm_avail_update(m_pcm);
        if (room < 0) {
            snd_pcm_recover(m_pcm, int(room), 1);
            return false;
        }
        if (room == 0) return false;
        uint64_t count = std::min<uint64_t>(left, uint64_t(room));
        const char* data = header->lpData + m_writeOffset;
        const bool unity = UnityVolumeLocked();
        if (m_channelMap || !unity) {
            count = std::min<uint64_t>(count, kScratchSamples);
            const int16_t* in = reinterpret_cast<const int16_t*>(data);
            const int channels = m_format.nChannels;
            if (unity) {
                for (uint64_t i = 0; i < count; ++i)
                    for (int c = 0; c < channels; ++c)
                        m_scratch[i * channels + c] = in[i * channels + m_channelMap[c]];
            } else {
                ScaleLocked(in, m_scratch.data(), size_t(count), m_channelMap);
            }
            data = reinterpret_cast<const char*>(m_scratch.data());
        }
        snd_pcm_sframes_t done = snd_pcm_writei(m_pcm, data, snd_pcm_uframes_t(count));
        if (done == -EAGAIN) return false;
        if (done < 0) {
            snd_pcm_recover(m_pcm, int(done), 1);
            return false;
        }
        m_writeOffset += uint32_t(uint64_t(done) * blockAlign);
        m_written += uint64_t(done);
        if (uint64_t(done) < left) return done > 0;
    }
    // The whole block is in the PCM.
    m_blockEnds.push_back(m_written);
    m_writeOffset = 0;
    ++m_writing;
    return true;
}

void AlsaWaveOutDevice::Update() {
    snd_pcm_sframes_t delay = 0;
    if (snd_pcm_delay(m_pcm, &delay) < 0 || delay < 0) delay = 0;  // after an underrun nothing is left
    const uint64_t pending = std::min<uint64_t>(uint64_t(delay), m_written);
    m_played = std::max(m_played, m_written - pending);
    while (!m_blockEnds.empty() && m_blockEnds.front() <= m_played) {
        m_blockEnds.pop_front();
        --m_writing;
        FinishFront();
    }
}

void AlsaWaveOutDevice::OnWrite() { m_wake.notify_all(); }

void AlsaWaveOutDevice::OnPause() {
    // Without hardware pause the PCM plays out what it holds and then runs dry.
    if (snd_pcm_state(m_pcm) == SND_PCM_STATE_RUNNING) snd_pcm_pause(m_pcm, 1);
}

void AlsaWaveOutDevice::OnRestart() {
    if (snd_pcm_state(m_pcm) == SND_PCM_STATE_PAUSED) snd_pcm_pause(m_pcm, 0);
    m_wake.notify_all();
}

void AlsaWaveOutDevice::OnReset() {
    snd_pcm_drop(m_pcm);
    snd_pcm_prepare(m_pcm);
    m_writing = 0;
    m_writeOffset = 0;
    m_written = 0;
    m_blockEnds.clear();
}
