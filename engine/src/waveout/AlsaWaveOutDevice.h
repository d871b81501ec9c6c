// A wave device over an ALSA playback PCM. A thread of its own moves the
// queued blocks into the PCM without blocking and notifies the client; a
// block is done once the PCM has played its last sample. Sound with 6 or 8 channels is reordered
// from the wave file order into ALSA's (front, rear, centre, low frequency,
// side) on its way in, and sound at a gain other than 1 is scaled there.
#pragma once

#include "waveout/WaveOutDevice.h"

#include <alsa/asoundlib.h>

#include <chrono>
#include <condition_variable>
#include <optional>
#include <string>
#include <thread>
#include <vector>

class AlsaWaveOutDevice : public QuorWaveOutDevice {
public:
    // Null when the PCM cannot be opened for the format.
    static AlsaWaveOutDevice* Open(const WAVEFORMATEX& format, const std::string& pcmName);
    ~AlsaWaveOutDevice() override;

    void StopNotifying() override;

protected:
    void Update() override;
    void OnWrite() override;
    void OnPause() override;
    void OnRestart() override;
    void OnReset() override;
    void WakeNotifier() override;

private:
    AlsaWaveOutDevice(const WAVEFORMATEX& format, snd_pcm_t* pcm, snd_pcm_uframes_t periodSize);
    void WriterThread();
    // With m_mutex held: how long the writer may sleep before there is
    // something to do; none while nothing plays.
    std::optional<std::chrono::nanoseconds> NextWaitLocked();
    // Hands as much of the block being written as the PCM takes; false when
    // nothing could be handed over.
    bool WriteSome();

    snd_pcm_t* m_pcm;
    const uint64_t m_periodSize;  // samples
    const int* m_channelMap;  // wave order to ALSA order, or null
    std::vector<int16_t> m_scratch;
    std::condition_variable m_wake;
    bool m_closing = false;
    size_t m_writing = 0;           // index in m_queue of the block being written
    uint32_t m_writeOffset = 0;     // bytes of it written
    uint64_t m_written = 0;         // samples handed to the PCM since the open or the reset
    std::deque<uint64_t> m_blockEnds;  // for each fully written block: m_written after it
    std::thread m_thread;
};
