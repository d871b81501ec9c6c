#include "audio/WaveOutAudioSink.h"

#include "framework/ModuleIdentifiers.h"

#include <QuorServices.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

// Samples at `rate` as nanoseconds, truncated to whole microseconds first;
// seconds and remainder apart so that nothing overflows.
MediaTime SamplesToNanoseconds(uint64_t samples, uint32_t rate) {
    if (rate == 0) return 0;
    const uint64_t micro = samples / rate * 1'000'000 + samples % rate * 1'000'000 / rate;
    return micro * 1000;
}

void LogLine(const char* text) {
    static const QuorLogChannel_t channel{"_videoplayer", "Main"};
    QUOR::LogFuncChannel(channel, 0, 0, text);
}

int16_t ToSample(float value) {
    const float scaled = std::clamp(value * 32768.0f, -32768.0f, 32767.0f);
    return int16_t(std::lrint(scaled));
}

bool HasInputAgain(FrameQueue<PcmFrame>* queue) { return !queue->IsClosed() || queue->Count() > 0; }

// The device's gain word for a volume: 0x8000 is 1, the same on both sides.
uint32_t DeviceVolume(float volume) {
    const float steps = std::clamp(volume, 0.0f, 2.0f) * 32768.0f;
    const uint32_t word = std::min<uint32_t>(uint32_t(std::lround(steps)), 0xffffu);
    return word | word << 16;
}

}  // namespace

PublishedClassRecord& WaveOutAudioSink::RecordSlot() {
    static const Zu::InterfaceEntry interfaces[] = {
        {&OrvanIidIRoot(), 0}, {&IidWaveOutAudioSink(), 0}, {&IidIAudioSinkExposed(), 0}, {nullptr, 0}};
    static PublishedClassRecord slot(ClassRecord{ClsidWaveOutAudioSink(), &IidWaveOutAudioSink(), "", interfaces});
    return slot;
}

WaveOutAudioSink::WaveOutAudioSink()
    : m_waveOutMutex("WaveOutAudioSink", "m_waveOutMutex", 0), m_threadMutex("WaveOutAudioSink", "m_threadMutex", 0) {}

WaveOutAudioSink::~WaveOutAudioSink() { Stop(); }

void WaveOutAudioSink::Start(const AudioMetadata* metadata, FrameQueue<PcmFrame>* queue) {
    QuorMutexLock threadLock(m_threadMutex);
    bool ended;
    {
        QuorMutexLock lock(m_waveOutMutex);
        m_metadata.store(metadata);
        m_queue.store(queue);
        ended = m_threadEnded;
    }
    if (ended) {
        // The thread left at the end of an earlier input (it takes no lock
        // after saying so); a seek has brought new sound since.
        m_thread.Join();
        QuorMutexLock lock(m_waveOutMutex);
        m_threadEnded = false;
        m_finished.store(false);
    }
    HoldPositionForNewRun(queue);
    if (!m_thread.IsJoinable()) m_thread = QuorThread::Start(&WaveOutAudioSink::FeedThread, this);
}

// After a seek the queue starts with the new run's timestamp marker, while
// the device may still hold sound of the run before it: until the feeding
// thread reaches the marker, the position is the marker's time, not the old
// run's (pictures would rush past or be dropped as late). The marker is
// looked at under the queue lock and the hold set under the sink's lock,
// the one the feeding thread takes to rebase, so the hold never outlives
// the marker. The sound of the old run still in the device is dropped at
// once: the device resumes right after Start, before the feeding thread
// (perhaps still waiting for a buffer) gets to the marker and closes it.
void WaveOutAudioSink::HoldPositionForNewRun(FrameQueue<PcmFrame>* queue) {
    QuorMutexLock lock(m_waveOutMutex);
    MediaTime marker = 0;
    if (queue && queue->InspectFront([&](const PcmFrame& front) {
            marker = front.timestamp;
            return front.IsTimestampMarker();
        })) {
        m_heldPosition = marker;
        m_positionHeld = true;
        if (m_waveOut) waveOutReset(m_waveOut);
    }
}

void WaveOutAudioSink::Stop() {
    QuorMutexLock threadLock(m_threadMutex);
    if (m_thread.IsJoinable()) {
        m_stopRequested.store(true);
        m_wake.Signal();
        m_thread.Join();
    }
    m_metadata.store(nullptr);
    m_queue.store(nullptr);
    QuorMutexLock lock(m_waveOutMutex);
    m_stopRequested.store(false);
    m_finished.store(false);
    m_threadEnded = false;
    m_deviceless = false;
    m_playedTime = 0;
    m_baseTime = 0;
    m_positionHeld = false;
    m_endStopwatch.Reset();
}

void WaveOutAudioSink::Pause() {
    {
        QuorMutexLock lock(m_waveOutMutex);
        if (m_waveOut && m_pauseCount == 0) waveOutPause(m_waveOut);
        ++m_pauseCount;
        m_endStopwatch.Pause();
    }
    m_wake.Signal();  // the pacing without a device waits on the stopwatch
}

void WaveOutAudioSink::Resume() {
    {
        QuorMutexLock lock(m_waveOutMutex);
        --m_pauseCount;
        if (m_waveOut && m_pauseCount == 0) waveOutRestart(m_waveOut);
        m_endStopwatch.Resume();
    }
    m_wake.Signal();
}

float WaveOutAudioSink::GetVolume() {
    QuorMutexLock lock(m_waveOutMutex);
    return m_volume;
}

void WaveOutAudioSink::SetVolume(float volume) {
    QuorMutexLock lock(m_waveOutMutex);
    m_volume = volume;
    if (m_waveOut) waveOutSetVolume(m_waveOut, DeviceVolume(volume));
}

void WaveOutAudioSink::SetRate(double rate) {
    m_nextRate.store(rate);
    {
        QuorMutexLock lock(m_waveOutMutex);
        m_endStopwatch.SetRate(rate);
    }
    m_wake.Signal();  // the feeding thread may wait for a block to finish
}

MediaTime WaveOutAudioSink::GetPosition() {
    QuorMutexLock lock(m_waveOutMutex);
    if (m_positionHeld) return m_heldPosition;
    if (m_waveOut) return DevicePositionLocked() + m_baseTime;
    return m_playedTime + m_baseTime + m_endStopwatch.GetElapsedNanoseconds();
}

MediaTime WaveOutAudioSink::DevicePositionLocked() {
    MMTIME time{};
    time.wType = TIME_SAMPLES;
    if (waveOutGetPosition(m_waveOut, &time, sizeof(time)) == MMSYSERR_NOERROR && time.wType == TIME_SAMPLES) {
        // The count wraps at 2^32; the difference between two looks does not.
        m_deviceSamples += uint32_t(time.u.sample - m_lastReading);
        m_lastReading = time.u.sample;
    }
    return OutputToTimeLocked(m_deviceSamples);
}

MediaTime WaveOutAudioSink::OutputToTimeLocked(uint64_t sample) const {
    // Without a span the run played at 1.
    if (!m_spanned) return SamplesToNanoseconds(sample, m_deviceRate);
    return m_span.time + SamplesToNanoseconds(m_span.InputPast(sample), m_deviceRate);
}

uint64_t WaveOutAudioSink::OutputToInputLocked(uint64_t sample) const {
    if (!m_spanned) return sample;
    return m_span.InputAt(sample);
}

HWAVEOUT WaveOutAudioSink::DetachDeviceLocked() {
    HWAVEOUT device = m_waveOut;
    m_waveOut = nullptr;
    return device;
}

// Off m_waveOutMutex: a device can take its time to close (ALSA drains and
// joins its thread), and GetPosition takes that lock every tick. The
// feeding thread alone uses the headers.
void WaveOutAudioSink::CloseDevice(HWAVEOUT device) {
    if (device) {
        waveOutReset(device);
        for (int i = 0; i < kHeaderCount; ++i)
            if (m_prepared[i]) waveOutUnprepareHeader(device, &m_headers[i], sizeof(WAVEHDR));
        waveOutClose(device);
    }
    for (int i = 0; i < kHeaderCount; ++i) {
        m_headers[i] = WAVEHDR{};
        m_prepared[i] = false;
    }
}

void WaveOutAudioSink::FeedThread() {
    m_slot = 0;
    while (!m_stopRequested.load()) {
        FrameQueue<PcmFrame>* queue = m_queue.load();
        // Read before the pop: a flush after it shows that the frame in hand
        // belongs to the sound before a seek.
        const uint64_t flushes = queue->FlushCount();
        if (RateChanged()) Retake(m_nextRate.load());
        if (m_waveOut && m_inputWritten < KeptEnd()) {
            if (flushes == m_keptFlushes) {
                FeedKeptInput(queue, flushes);
                continue;
            }
            // A seek came: what was not written belongs to the sound before it.
            m_kept.resize(size_t(m_inputWritten - m_keptStart) * size_t(m_deviceChannels));
        }
        FramePtr<PcmFrame> frame = queue->Pop();
        if (!frame) {
            // The stretcher's tail is the end of the sound.
            if (m_stretching) EndStretch(queue, flushes);
            EndOfInput end = WaitUntilPlayedOut(queue);
            if (end == EndOfInput::Stopped) break;
            if (end == EndOfInput::PlayedOut && FinishInput(queue)) return;
            continue;
        }
        if (frame->IsTimestampMarker()) {
            Rebase(frame->timestamp);
            continue;
        }
        if (frame->channels <= 0) continue;
        if (!m_waveOut && !m_deviceless) {
            OpenDevice(*frame);
            // Without the library the sound (and so the clock) stays at 1.
            if (m_waveOut && m_queuedRate != 1.0 && StartStretch(m_queuedRate)) {
                QuorMutexLock lock(m_waveOutMutex);
                m_span = Span{.rate = m_queuedRate};
                m_spanned = true;
            }
        }
        if (m_deviceless) {
            PlayWithoutDevice(*frame, queue, flushes);
            continue;
        }
        // The device plays one format; sound in another channel count is skipped.
        if (frame->channels != m_deviceChannels) continue;
        KeepInput(*frame, flushes);
        if (m_stretching)
            StretchFrame(std::move(frame), queue, flushes);
        else
            WriteFrame(std::move(frame), queue, flushes);
    }
    EndAfterStop();
}

void WaveOutAudioSink::Rebase(MediaTime timestamp) {
    HWAVEOUT device;
    {
        QuorMutexLock lock(m_waveOutMutex);
        device = DetachDeviceLocked();
        m_playedTime = 0;
        m_baseTime = timestamp;
        m_positionHeld = false;
        m_deviceless = false;
        m_endStopwatch.Reset();
    }
    CloseDevice(device);
    for (FramePtr<PcmFrame>& held : m_held) held.Release();
    m_slot = 0;
    m_pacedSamples = 0;
    m_stretching = false;
    m_kept.clear();
    m_keptStart = 0;
}

uint32_t WaveOutAudioSink::SampleRate() const {
    const AudioMetadata* metadata = m_metadata.load();
    return metadata ? metadata->sampleRate : 0;
}

void WaveOutAudioSink::OpenDevice(const PcmFrame& frame) {
    const uint32_t rate = SampleRate();
    WAVEFORMATEX format{};
    format.wFormatTag = WAVE_FORMAT_PCM;
    format.nChannels = uint16_t(frame.channels);
    format.nSamplesPerSec = rate;
    format.wBitsPerSample = 16;
    format.nBlockAlign = uint16_t(format.nChannels * 2);
    format.nAvgBytesPerSec = format.nBlockAlign * rate;
    format.cbSize = 0;

    // Opened off m_waveOutMutex (an ALSA open can be slow), running: nothing
    // is written before it is published under the lock with the pause
    // count of that moment.
    HWAVEOUT device = nullptr;
    const MMRESULT result = waveOutOpen(&device, WAVE_MAPPER, &format,
                                        reinterpret_cast<uintptr_t>(m_wake.Point()), 0, CALLBACK_EVENT);
    QuorMutexLock lock(m_waveOutMutex);
    if (result != MMSYSERR_NOERROR) {
        char text[160];
        std::snprintf(text, sizeof(text),
                      "WaveOutAudioSink: the sound device did not open for %d channels at %u Hz (error %u); "
                      "playing on without sound",
                      frame.channels, rate, unsigned(result));
        LogLine(text);
        m_deviceless = true;
        m_endStopwatch.Start();
        return;
    }
    m_waveOut = device;
    m_deviceRate = rate;
    m_deviceChannels = frame.channels;
    m_deviceSamples = 0;
    m_lastReading = 0;
    m_spanned = false;
    m_inputWritten = 0;
    m_outputWritten = 0;
    m_stretching = false;
    m_kept.clear();
    m_keptStart = 0;
    m_queuedRate = m_nextRate.load();
    MMTIME time{};
    time.wType = TIME_SAMPLES;
    if (waveOutGetPosition(device, &time, sizeof(time)) == MMSYSERR_NOERROR && time.wType == TIME_SAMPLES)
        m_lastReading = time.u.sample;
    waveOutSetVolume(device, DeviceVolume(m_volume));
    if (m_pauseCount != 0) waveOutPause(device);
}

void WaveOutAudioSink::WriteFrame(FramePtr<PcmFrame> frame, FrameQueue<PcmFrame>* queue, uint64_t flushes) {
    if (!WaitForSlot(queue, flushes)) return;
    const uint32_t count = uint32_t(frame->sampleCount);
    if (!WriteBlock(frame->samples, count)) return;
    m_inputWritten += count;
    m_held[(m_slot + kHeaderCount - 1) % kHeaderCount] = std::move(frame);
}

bool WaveOutAudioSink::WaitForSlot(FrameQueue<PcmFrame>* queue, uint64_t flushes) {
    WAVEHDR& header = m_headers[m_slot];
    if (m_prepared[m_slot]) {
        // The oldest block in flight: the device signals m_wake when it is
        // done, Stop when it wants the thread, the queue at a seek.
        for (;;) {
            const uint64_t woken = m_wake.Read();
            const uint64_t reopened = queue->ReopenEvent().Read();
            if (waveOutUnprepareHeader(m_waveOut, &header, sizeof(WAVEHDR)) != WAVERR_STILLPLAYING) break;
            if (m_stopRequested.load() || queue->FlushCount() != flushes || RateChanged()) return false;
            QuorEventCount::WaitAny({{m_wake, woken}, {queue->ReopenEvent(), reopened}});
        }
        m_prepared[m_slot] = false;
    }
    m_held[m_slot].Release();
    return true;
}

bool WaveOutAudioSink::WriteBlock(const int16_t* samples, uint32_t count) {
    WAVEHDR& header = m_headers[m_slot];
    header = WAVEHDR{};
    header.lpData = reinterpret_cast<char*>(const_cast<int16_t*>(samples));
    header.dwBufferLength = uint32_t(m_deviceChannels) * count * 2;
    if (waveOutPrepareHeader(m_waveOut, &header, sizeof(WAVEHDR)) != MMSYSERR_NOERROR) return false;
    m_prepared[m_slot] = true;
    waveOutWrite(m_waveOut, &header, sizeof(WAVEHDR));
    m_outputWritten += count;
    m_slot = (m_slot + 1) % kHeaderCount;
    return true;
}

// The frame's sound goes into the stretcher and whatever comes out of it
// into the device.
void WaveOutAudioSink::StretchFrame(FramePtr<PcmFrame> frame, FrameQueue<PcmFrame>* queue, uint64_t flushes) {
    StretchSamples(frame->samples, uint32_t(frame->sampleCount), queue, flushes);
}

bool WaveOutAudioSink::StretchSamples(const int16_t* samples, uint32_t count, FrameQueue<PcmFrame>* queue,
                                      uint64_t flushes) {
    const size_t values = size_t(count) * size_t(m_deviceChannels);
    m_floats.resize(std::max<size_t>(values, size_t(kStretchBlock) * size_t(m_deviceChannels)));
    for (size_t i = 0; i < values; ++i) m_floats[i] = float(samples[i]) * (1.0f / 32768.0f);
    m_stretch.Put(m_floats.data(), count);
    m_inputWritten += count;
    return DrainStretch(queue, flushes);
}

bool WaveOutAudioSink::StartStretch(double rate) {
    if (!m_stretch.Reset(m_deviceRate, m_deviceChannels)) return false;
    m_stretch.SetRate(rate);
    m_stretching = true;
    return true;
}

void WaveOutAudioSink::KeepInput(const PcmFrame& frame, uint64_t flushes) {
    m_keptFlushes = flushes;
    const size_t channels = size_t(m_deviceChannels);
    uint64_t played;
    {
        QuorMutexLock lock(m_waveOutMutex);
        DevicePositionLocked();
        played = OutputToInputLocked(m_deviceSamples);
    }
    // What has played is let go of once it is half the copy.
    played = std::clamp(played, m_keptStart, std::min(m_inputWritten, KeptEnd()));
    const size_t gone = size_t(played - m_keptStart) * channels;
    if (gone > 0 && gone * 2 >= m_kept.size()) {
        m_kept.erase(m_kept.begin(), m_kept.begin() + std::ptrdiff_t(gone));
        m_keptStart = played;
    }
    m_kept.insert(m_kept.end(), frame.samples, frame.samples + size_t(frame.sampleCount) * channels);
}

uint64_t WaveOutAudioSink::KeptEnd() const {
    return m_deviceChannels > 0 ? m_keptStart + m_kept.size() / size_t(m_deviceChannels) : m_keptStart;
}

// The device is paused while its played count is read and its blocks are
// taken back, so that the sound goes on from exactly the sample heard last.
void WaveOutAudioSink::Retake(double rate) {
    m_queuedRate = rate;
    m_stretching = false;
    // Without the library the sound (and so the clock) stays at 1.
    if (rate != 1.0 && !StartStretch(rate)) return;
    {
        QuorMutexLock lock(m_waveOutMutex);
        if (m_pauseCount == 0) waveOutPause(m_waveOut);
        DevicePositionLocked();
        const uint64_t played = m_deviceSamples;
        const MediaTime time = OutputToTimeLocked(played);
        const uint64_t input = std::clamp(OutputToInputLocked(played), m_keptStart, KeptEnd());
        waveOutReset(m_waveOut);
        MMTIME position{};
        position.wType = TIME_SAMPLES;
        if (waveOutGetPosition(m_waveOut, &position, sizeof(position)) == MMSYSERR_NOERROR &&
            position.wType == TIME_SAMPLES)
            m_lastReading = position.u.sample;
        if (m_pauseCount == 0) waveOutRestart(m_waveOut);
        m_span = Span{time, played, rate, input};
        m_spanned = true;
        m_outputWritten = played;
        m_inputWritten = input;
    }
    for (int i = 0; i < kHeaderCount; ++i) {
        if (m_prepared[i]) waveOutUnprepareHeader(m_waveOut, &m_headers[i], sizeof(WAVEHDR));
        m_prepared[i] = false;
        m_held[i].Release();
    }
}

void WaveOutAudioSink::FeedKeptInput(FrameQueue<PcmFrame>* queue, uint64_t flushes) {
    const size_t channels = size_t(m_deviceChannels);
    while (m_inputWritten < KeptEnd()) {
        const uint32_t count = uint32_t(std::min<uint64_t>(kStretchBlock, KeptEnd() - m_inputWritten));
        const int16_t* samples = m_kept.data() + size_t(m_inputWritten - m_keptStart) * channels;
        if (m_stretching) {
            if (!StretchSamples(samples, count, queue, flushes)) return;
            continue;
        }
        if (!WaitForSlot(queue, flushes)) return;
        std::vector<int16_t>& block = m_blocks[m_slot];
        block.assign(samples, samples + size_t(count) * channels);
        if (!WriteBlock(block.data(), count)) return;
        m_inputWritten += count;
    }
}

bool WaveOutAudioSink::DrainStretch(FrameQueue<PcmFrame>* queue, uint64_t flushes) {
    const size_t channels = size_t(m_deviceChannels);
    m_floats.resize(std::max(m_floats.size(), size_t(kStretchBlock) * channels));
    for (;;) {
        const uint32_t count = m_stretch.Take(m_floats.data(), kStretchBlock);
        if (count == 0) return true;
        if (!WaitForSlot(queue, flushes)) return false;
        std::vector<int16_t>& block = m_blocks[m_slot];
        block.resize(size_t(count) * channels);
        for (size_t i = 0; i < block.size(); ++i) block[i] = ToSample(m_floats[i]);
        if (!WriteBlock(block.data(), count)) return false;
    }
}

void WaveOutAudioSink::EndStretch(FrameQueue<PcmFrame>* queue, uint64_t flushes) {
    m_stretch.Flush();
    if (DrainStretch(queue, flushes)) m_stretching = false;
}

void WaveOutAudioSink::PlayWithoutDevice(const PcmFrame& frame, FrameQueue<PcmFrame>* queue, uint64_t flushes) {
    // The frame is held until the stopwatch has passed its last sample, as a
    // device would take its time to play it.
    m_pacedSamples += uint64_t(frame.sampleCount);
    const MediaTime end = SamplesToNanoseconds(m_pacedSamples, SampleRate());
    for (;;) {
        const uint64_t woken = m_wake.Read();
        const uint64_t reopened = queue->ReopenEvent().Read();
        uint64_t deadline = kQuorNoDeadline;  // paused: Resume signals m_wake
        {
            QuorMutexLock lock(m_waveOutMutex);
            const MediaTime elapsed = m_endStopwatch.GetElapsedNanoseconds();
            if (elapsed >= end) return;
            if (m_pauseCount == 0) deadline = QuorGetTimestamp() + (end - elapsed);
        }
        if (m_stopRequested.load() || queue->FlushCount() != flushes) return;
        QuorEventCount::WaitAny({{m_wake, woken}, {queue->ReopenEvent(), reopened}}, deadline);
    }
}

WaveOutAudioSink::EndOfInput WaveOutAudioSink::WaitUntilPlayedOut(FrameQueue<PcmFrame>* queue) {
    for (;;) {
        const uint64_t woken = m_wake.Read();
        const uint64_t reopened = queue->ReopenEvent().Read();
        bool playing = false;
        for (int i = 0; i < kHeaderCount; ++i) {
            if (!m_prepared[i]) continue;
            if (waveOutUnprepareHeader(m_waveOut, &m_headers[i], sizeof(WAVEHDR)) == WAVERR_STILLPLAYING)
                playing = true;
            else
                m_prepared[i] = false;
        }
        if (!playing) return EndOfInput::PlayedOut;
        if (m_stopRequested.load()) return EndOfInput::Stopped;
        if (HasInputAgain(queue) || RateChanged()) return EndOfInput::Reopened;
        QuorEventCount::WaitAny({{m_wake, woken}, {queue->ReopenEvent(), reopened}});
    }
}

bool WaveOutAudioSink::FinishInput(FrameQueue<PcmFrame>* queue) {
    HWAVEOUT device = nullptr;
    {
        QuorMutexLock lock(m_waveOutMutex);
        if (HasInputAgain(queue)) return false;
        if (m_waveOut) {
            m_playedTime = DevicePositionLocked();
            device = DetachDeviceLocked();
        }
    }
    CloseDevice(device);
    // Every frame is back in its pool before the sink says it finished.
    for (FramePtr<PcmFrame>& held : m_held) held.Release();
    {
        QuorMutexLock lock(m_waveOutMutex);
        // A seek that reopened the queue after the last look: Start comes
        // after it under this lock, so either it is seen here or Start sees
        // that the thread ended. (The next frame opens the device again.)
        if (HasInputAgain(queue)) return false;
        // Without a device the stopwatch is the clock already.
        if (!m_deviceless) m_endStopwatch.Start();
        m_finished.store(true);
        m_threadEnded = true;
    }
    return true;
}

void WaveOutAudioSink::EndAfterStop() {
    HWAVEOUT device = nullptr;
    {
        QuorMutexLock lock(m_waveOutMutex);
        if (m_waveOut) {
            m_playedTime = DevicePositionLocked();
            device = DetachDeviceLocked();
        }
    }
    CloseDevice(device);
    for (FramePtr<PcmFrame>& held : m_held) held.Release();
    {
        QuorMutexLock lock(m_waveOutMutex);
        m_threadEnded = true;
    }
}
