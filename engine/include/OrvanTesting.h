// Inspection and control of the stand-in engine, for tests, tools and host
// programs. The module itself never includes this header.
#pragma once

#include <QuorServices.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct OrvanTagCount {
    uint64_t blocks = 0;
    uint64_t bytes = 0;
};

// Live tracked blocks and bytes per tag (tags with nothing live are left out).
ORVAN_API std::map<std::string, OrvanTagCount> OrvanTrackedMemory();
ORVAN_API OrvanTagCount OrvanTrackedMemoryForTag(const std::string& tag);
// Total allocations ever made under a tag (live or freed).
ORVAN_API uint64_t OrvanTrackedAllocationsForTag(const std::string& tag);
// Makes every allocation under `tag` fail (empty tag: none).
ORVAN_API void OrvanFailAllocationsForTag(const std::string& tag);

struct OrvanLogLine {
    std::string module;
    std::string channel;
    int type;
    std::string text;
};
ORVAN_API std::vector<OrvanLogLine> OrvanLogLines();
ORVAN_API void OrvanClearLogLines();
// Mirror log lines to stderr as they are written.
ORVAN_API void OrvanEchoLog(bool echo);

// Values added to a statistics entry, in order.
ORVAN_API std::vector<uint64_t> OrvanStatisticsValues(const std::string& name);
ORVAN_API void OrvanClearStatistics();

// Clock: real (monotonic, nanosecond ticks) by default. In virtual mode the
// clock stands still until the host advances it.
ORVAN_API void OrvanUseVirtualClock(bool useVirtual);
ORVAN_API bool OrvanIsVirtualClock();
ORVAN_API void OrvanAdvanceClock(uint64_t nanoseconds);
ORVAN_API uint64_t OrvanClockNanoseconds();

struct OrvanMutexRecord {
    const void* mutex;
    std::string className;
    std::string memberName;
};
// The most recent registrations (at most 4096), oldest first.
ORVAN_API std::vector<OrvanMutexRecord> OrvanRegisteredMutexes();

// ---- wave output ----------------------------------------------------------
// The device WAVE_MAPPER opens: by default ALSA's PCM when it opens (on the
// real clock), else the virtual device, which plays on the host clock.
// Forcing ALSA makes an open fail when the PCM does not open.
enum class OrvanWaveOutBackend { Mapper, Virtual, Alsa };
ORVAN_API void OrvanWaveOutUseBackend(OrvanWaveOutBackend backend, const std::string& alsaPcm = "default");
// The backend of the most recent successful open (Mapper before any).
ORVAN_API OrvanWaveOutBackend OrvanWaveOutLastOpenedBackend();
// Successful opens so far, and devices open now.
ORVAN_API uint64_t OrvanWaveOutOpenCount();
ORVAN_API uint32_t OrvanWaveOutOpenDevices();
// Samples written to the open devices and not played yet.
ORVAN_API uint64_t OrvanWaveOutQueuedSamples();
// Virtual devices opened from now on count their played samples from this
// value (0 by default), to bring the 32-bit counter close to its wrap.
ORVAN_API void OrvanWaveOutSetVirtualCounterStart(uint32_t samples);

// What the virtual devices play, in order, in the format of the first
// device that played. With a path the samples go into that WAV file
// (finished by the stop) instead of memory. False when the file cannot be
// made.
struct OrvanWaveRecording {
    uint16_t channels = 0;
    uint32_t sampleRate = 0;
    std::vector<int16_t> samples;  // interleaved
};
ORVAN_API bool OrvanWaveOutStartRecording(const std::string& wavPath = std::string());
ORVAN_API OrvanWaveRecording OrvanWaveOutStopRecording();
