// Inspection and control of the stand-in engine, for tests, tools and host
// programs. The module itself never includes this header.
#pragma once

#include <QuorServices.h>

#include <cstdint>
#include <functional>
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
// Mirror every log line to stderr as it is written (errors always are: lines
// of a type other than 0 and the tracebacks of script callbacks).
ORVAN_API void OrvanEchoLog(bool echo);

// Values added to a statistics entry, in order.
ORVAN_API std::vector<uint64_t> OrvanStatisticsValues(const std::string& name);
ORVAN_API std::map<std::string, std::vector<uint64_t>> OrvanAllStatistics();
ORVAN_API void OrvanClearStatistics();

// Clock: real (monotonic, nanosecond ticks) by default. In virtual mode the
// clock stands still until the host advances it, sleeps last until it has
// moved on far enough, and the worker threads take turns (one runs at a
// time, in a fixed order), so that what they do depends only on the host's
// calls. Advancing the clock returns once the workers have settled.
ORVAN_API void OrvanUseVirtualClock(bool useVirtual);
ORVAN_API bool OrvanIsVirtualClock();
ORVAN_API void OrvanAdvanceClock(uint64_t nanoseconds);
// Virtual clock: waits until every worker thread is blocked in a wait,
// sleeping until a later clock reading, or finished. False, with a log line
// (module "orvan", channel "Threads") and a line on stderr that name the
// threads still busy, when that takes longer than the guard (10 s of real
// time unless set; 0 restores the default). True at once on the real clock
// and on a worker thread.
ORVAN_API bool OrvanSettle();
ORVAN_API void OrvanSetSettleGuard(uint32_t milliseconds);
// Runs `step` on the calling thread as the host's turn: on the virtual
// clock the workers settle first, none runs during the step unless the step
// waits for it, and they settle again before this returns. On the real
// clock it just calls `step`.
ORVAN_API void OrvanHostStep(const std::function<void()>& step);
// Sets the virtual clock's reading (it need not be in virtual mode).
ORVAN_API void OrvanSetVirtualClock(uint64_t nanoseconds);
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
// While held, waveOutOpen and waveOutClose wait (in real time, as a slow
// device would) until the hold is lifted; the count of calls waiting so.
ORVAN_API void OrvanWaveOutHoldOpensAndCloses(bool hold);
ORVAN_API uint32_t OrvanWaveOutHeldCalls();

// What the virtual devices play, in order, in the format of the first
// device that played. With a path the samples go into that WAV file
// (finished by the stop) instead of memory. False when the file cannot be
// made.
struct OrvanWaveRecording {
    uint16_t channels = 0;
    uint32_t sampleRate = 0;
    std::vector<int16_t> samples;  // interleaved
    int error = 0;                 // errno of the first write to the file that failed
};
ORVAN_API bool OrvanWaveOutStartRecording(const std::string& wavPath = std::string());
ORVAN_API OrvanWaveRecording OrvanWaveOutStopRecording();

// ---- the mixer (sonivo) ------------------------------------------------------
// A channel plays interleaved stereo floats at 48 000 pairs per second on
// the host clock and stalls when it runs dry.
// (values, count, channel): null values and count -1 empties the channel's
// queue; null values otherwise asks for the room (in values); values are
// queued as far as there is room. Returns the room left.
ORVAN_API uint32_t OrvanSonivoAudio(const float* values, int32_t count, int32_t channel);
// Values the channel has played, modulo 2^32.
ORVAN_API uint32_t OrvanSonivoPosition(int32_t channel);
ORVAN_API void OrvanSonivoSetCounter(int32_t channel, uint32_t counter);
ORVAN_API uint64_t OrvanSonivoQueued(int32_t channel);
// Records what the channel plays from now on into a 16-bit stereo 48 kHz
// WAV file; an empty path ends the recording. False (errno set) when the
// file cannot be made, or, when a recording ends, when a write to it failed.
ORVAN_API bool OrvanSonivoRecord(int32_t channel, const std::string& wavPath);

// ---- engine objects: registry, ticks, callbacks, streams, textures --------
#include <IOrvanStream.h>
#include <IZelTextureRes.h>
#include <OrvanObjects.h>

#include <functional>

// One engine tick: every listener's OnEvent, on the calling thread, as a
// host step (see OrvanHostStep).
ORVAN_API void OrvanTick();
ORVAN_API size_t OrvanEventListenerCount();
// Live instances of a class (by class name) made through the object shell.
ORVAN_API int64_t OrvanLiveInstances(const std::string& className);
// Every class with live instances, by class name.
ORVAN_API std::map<std::string, int64_t> OrvanLiveInstanceCounts();
// Makes an instance through the factory a module registered for the class.
ORVAN_API bool OrvanCreateInstance(const std::string& className, const Zu::IID& iid, void** out);

// Stands in for a script callable: receives the object and the integer
// arguments; returning false acts as a call that raised.
using OrvanTestCallable = std::function<bool(IRoot* self, const std::vector<int32_t>& arguments)>;
// Sets (or, with an empty function, clears) the callable of a callback.
ORVAN_API void OrvanSetTestCallback(OrvanScriptCallback& callback, OrvanTestCallable function);

// A stream fed by the host; readers wait until their bytes are appended or
// the stream is finished.
class IOrvanProgressiveStream : public IOrvanStream {
public:
    // False, taking nothing, after Finish or past 2^31 - 1 bytes in all.
    virtual bool Append(const void* data, size_t size) = 0;
    virtual void Finish() = 0;
    virtual bool IsFinished() = 0;
    virtual size_t GetAvailable() = 0;
    // Threads waiting inside Read or Seek right now.
    virtual int32_t GetWaitingReaders() = 0;

protected:
    ~IOrvanProgressiveStream() = default;
};

// Streams start with one reference, the caller's. Null when the file
// cannot be opened.
ORVAN_API IOrvanStream* OrvanCreateFileStream(const char* path);
ORVAN_API IOrvanStream* OrvanCreateBytesStream(const void* data, size_t size);
ORVAN_API IOrvanProgressiveStream* OrvanCreateProgressiveStream();

struct OrvanTextureWrite {
    int32_t x, y, width, height, pitch;
    uint64_t hash;  // of the bytes handed in; 0 on a texture made without hashing
};

// The CPU texture's test face.
class IZelTestTexture : public IZelTextureRes {
public:
    virtual void SetReady(bool ready) = 0;
    virtual const uint8_t* GetPixels() = 0;  // width * height * 4 bytes, BGRA
    virtual const float* GetAverageColor() = 0;
    virtual const std::vector<OrvanTextureWrite>& GetWrites() = 0;

protected:
    ~IZelTestTexture() = default;
};

// A ready texture of the given size, all zero, with one reference. With
// hashWrites false a write is a plain copy (as an upload to the renderer
// would be) and its record carries no hash: the scripts' textures, whose
// writes cost what the host's own would.
ORVAN_API IZelTestTexture* OrvanCreateTexture(int32_t width, int32_t height, bool hashWrites = true);
