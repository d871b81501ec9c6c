// The stand-in for the engine's mixer: channels that each play interleaved
// stereo floats at 48 000 pairs per second on the host clock. A channel's
// counter grows by one per value played (two per pair) and wraps at 2^32;
// when its queue runs dry it stalls until more values come. What a
// channel plays can be recorded into a 16-bit WAV file.
#include "waveout/WaveOutRecording.h"

#include <OrvanTesting.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <deque>
#include <map>
#include <mutex>

namespace {

constexpr uint64_t kValuesPerSecond = 2 * 48000;
constexpr size_t kCapacity = 4 * 16384;  // values a channel takes ahead of playing

struct Channel {
    std::deque<float> queued;
    uint32_t counter = 0;
    uint64_t lastUpdate = 0;
    uint64_t owedNs = 0;  // time since lastUpdate not yet turned into whole values
    FILE* recording = nullptr;
    uint64_t recordedBytes = 0;
    int recordingError = 0;  // errno of the first failed write; nothing is written after it
};

struct Mixer {
    std::mutex mutex;
    std::map<int32_t, Channel> channels;
};

Mixer& State() {
    static Mixer* mixer = new Mixer;
    return *mixer;
}

// Plays what the clock says has played since the last look.
Channel& Update(int32_t index) {
    Channel& c = State().channels[index];
    uint64_t now = QuorGetTimestamp();
    if (c.lastUpdate == 0 || now < c.lastUpdate) c.lastUpdate = now;
    uint64_t ns = c.owedNs + (now - c.lastUpdate);
    c.lastUpdate = now;
    uint64_t due = ns * kValuesPerSecond / 1000000000ull;
    c.owedNs = ns - due * 1000000000ull / kValuesPerSecond;
    size_t played = size_t(std::min<uint64_t>(due, c.queued.size()));
    if (c.recording && played && c.recordingError == 0) {
        std::vector<int16_t> samples(played);
        for (size_t i = 0; i < played; ++i)
            samples[i] = int16_t(std::lround(std::clamp(c.queued[i], -1.0f, 32767.0f / 32768.0f) * 32768.0f));
        errno = 0;
        if (std::fwrite(samples.data(), 2, played, c.recording) == played) c.recordedBytes += played * 2;
        else c.recordingError = errno != 0 ? errno : EIO;
    }
    c.queued.erase(c.queued.begin(), c.queued.begin() + std::ptrdiff_t(played));
    c.counter += uint32_t(played);
    return c;
}

// Returns 0 or the errno of the recording's first failed write.
int StopRecording(Channel& c) {
    if (!c.recording) return 0;
    const int error = waveout::FinishWav(c.recording, 2, 48000, c.recordedBytes, c.recordingError);
    c.recording = nullptr;
    c.recordingError = 0;
    return error;
}

}  // namespace

uint32_t OrvanSonivoAudio(const float* values, int32_t count, int32_t channel) {
    std::lock_guard<std::mutex> lock(State().mutex);
    Channel& c = Update(channel);
    if (!values && count == -1) {
        c.queued.clear();
        return 0;
    }
    size_t room = kCapacity - std::min(kCapacity, c.queued.size());
    if (!values || count <= 0) return uint32_t(room);
    size_t taken = std::min(room, size_t(count));
    c.queued.insert(c.queued.end(), values, values + taken);
    return uint32_t(kCapacity - c.queued.size());
}

uint32_t OrvanSonivoPosition(int32_t channel) {
    std::lock_guard<std::mutex> lock(State().mutex);
    return Update(channel).counter;
}

void OrvanSonivoSetCounter(int32_t channel, uint32_t counter) {
    std::lock_guard<std::mutex> lock(State().mutex);
    Update(channel).counter = counter;
}

uint64_t OrvanSonivoQueued(int32_t channel) {
    std::lock_guard<std::mutex> lock(State().mutex);
    return Update(channel).queued.size();
}

bool OrvanSonivoRecord(int32_t channel, const std::string& wavPath) {
    std::lock_guard<std::mutex> lock(State().mutex);
    Channel& c = Update(channel);
    const int error = StopRecording(c);
    if (wavPath.empty()) {
        errno = error;
        return error == 0;
    }
    c.recording = waveout::StartWav(wavPath, 2, 48000);
    c.recordedBytes = 0;
    return c.recording != nullptr;
}
