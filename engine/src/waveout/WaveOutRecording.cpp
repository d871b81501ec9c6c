/*
 * Holds one recording for the whole process, guarded by its mutex. Starting picks memory or a WAV
 * file, RecordPlayed appends blocks while the recording is active, and stopping hands the result
 * over and leaves a blank state. The format is known only from the first block, so a file begins
 * with a header that has zeros for format and data size, and the stop rewrites it.
 */
#include "waveout/WaveOutRecording.h"

#include <OrvanTesting.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace {

struct Recording {
    std::mutex mutex;
    bool active = false;
    OrvanWaveRecording data;  // format and, without a file, the samples (and the write error)
    FILE* file = nullptr;
    uint64_t fileBytes = 0;   // sample bytes written to the file
};

Recording& State() {
    // Never deleted, so a thread still playing during process exit finds a live mutex.
    static Recording* state = new Recording;
    return *state;
}

}  // namespace

namespace waveout {

static void PutLe(uint8_t* at, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) at[i] = uint8_t(value >> (8 * i));
}

// The 44-byte header of a PCM WAV file with `dataBytes` of 16-bit samples.
bool WriteWavHeader(FILE* file, uint16_t channels, uint32_t sampleRate, uint64_t dataBytes) {
    // Capped so that 36 + size, the RIFF length that leaves out the first 8 bytes, still fits 32
    // bits.
    uint32_t size = dataBytes > 0xffffffffull - 36 ? 0xffffffffu - 36 : uint32_t(dataBytes);
    uint8_t h[44];
    std::memcpy(h, "RIFF", 4);
    PutLe(h + 4, 36 + size, 4);
    std::memcpy(h + 8, "WAVEfmt ", 8);
    PutLe(h + 16, 16, 4);
    PutLe(h + 20, 1, 2);
    PutLe(h + 22, channels, 2);
    PutLe(h + 24, sampleRate, 4);
    PutLe(h + 28, sampleRate * channels * 2, 4);
    PutLe(h + 32, channels * 2, 2);
    PutLe(h + 34, 16, 2);
    std::memcpy(h + 36, "data", 4);
    PutLe(h + 40, size, 4);
    errno = 0;
    const bool written = std::fseek(file, 0, SEEK_SET) == 0 && std::fwrite(h, 1, sizeof(h), file) == sizeof(h) &&
                         std::fflush(file) == 0;
    // Saved before the seek below can change it. errno ends up nonzero even after success, so only
    // the return value tells of a failure.
    const int error = errno;
    std::fseek(file, 0, SEEK_END);
    errno = error != 0 ? error : EIO;
    return written;
}

FILE* StartWav(const std::string& path, uint16_t channels, uint32_t sampleRate) {
    FILE* file = std::fopen(path.c_str(), "wb+");
    if (!file || WriteWavHeader(file, channels, sampleRate, 0)) return file;
    const int error = errno;
    std::fclose(file);
    errno = error;
    return nullptr;
}

int FinishWav(FILE* file, uint16_t channels, uint32_t sampleRate, uint64_t dataBytes, int earlier) {
    int error = earlier;
    // The header is rewritten even after a failed sample write, so that it counts the blocks
    // written before the failure.
    if (!WriteWavHeader(file, channels, sampleRate, dataBytes) && error == 0) error = errno;
    errno = 0;
    if (std::fclose(file) != 0 && error == 0) error = errno != 0 ? errno : EIO;
    return error;
}

void RecordPlayed(uint16_t channels, uint32_t sampleRate, const char* bytes, size_t size) {
    Recording& r = State();
    std::lock_guard<std::mutex> lock(r.mutex);
    if (!r.active) return;
    if (r.data.channels == 0) {
        r.data.channels = channels;
        r.data.sampleRate = sampleRate;
    }
    if (r.file) {
        // After a failed write nothing more is written; the stop reports it.
        if (r.data.error != 0) return;
        errno = 0;
        if (std::fwrite(bytes, 1, size, r.file) != size) {
            r.data.error = errno != 0 ? errno : EIO;
            return;
        }
        r.fileBytes += size;
        return;
    }
    size_t first = r.data.samples.size();
    r.data.samples.resize(first + size / 2);
    // An odd last byte is dropped: 7 bytes add 3 samples.
    std::memcpy(r.data.samples.data() + first, bytes, size / 2 * 2);
}

}  // namespace waveout

bool OrvanWaveOutStartRecording(const std::string& wavPath) {
    // Must come before the lock, since it takes the same mutex. It finishes a running recording's
    // file and drops its result.
    OrvanWaveOutStopRecording();
    Recording& r = State();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.data = OrvanWaveRecording();
    r.fileBytes = 0;
    if (!wavPath.empty()) {
        r.file = waveout::StartWav(wavPath, 0, 0);
        if (!r.file) return false;
    }
    r.active = true;
    return true;
}

OrvanWaveRecording OrvanWaveOutStopRecording() {
    Recording& r = State();
    std::lock_guard<std::mutex> lock(r.mutex);
    if (r.file) {
        r.data.error = waveout::FinishWav(r.file, r.data.channels, r.data.sampleRate, r.fileBytes, r.data.error);
        r.file = nullptr;
    }
    r.active = false;
    OrvanWaveRecording result = std::move(r.data);
    // A moved-from object has no guaranteed content, so without this a stop with no recording
    // running could return leftovers.
    r.data = OrvanWaveRecording();
    return result;
}
