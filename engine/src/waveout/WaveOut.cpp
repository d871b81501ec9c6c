// The wave output calls: handle checks, the choice of backend, and the
// testing controls over both.
#include "waveout/AlsaWaveOutDevice.h"
#include "waveout/VirtualWaveOutDevice.h"

#include <OrvanTesting.h>

#include <condition_variable>
#include <mutex>
#include <set>
#include <string>

namespace {

// The registry behind the handles, with `mutex` guarding its fields. An open copies backend,
// alsaPcm and virtualCounterStart, so changing them leaves devices that are already open as they
// are.
struct Devices {
    std::mutex mutex;
    std::set<QuorWaveOutDevice*> open;
    OrvanWaveOutBackend backend = OrvanWaveOutBackend::Mapper;
    std::string alsaPcm = "default";
    OrvanWaveOutBackend lastOpened = OrvanWaveOutBackend::Mapper;
    uint64_t opens = 0;
    uint32_t virtualCounterStart = 0;
    bool holdOpensAndCloses = false;
    uint32_t heldCalls = 0;
    std::condition_variable released;
};

Devices& State() {
    // Allocated once and not deleted, so calls made during static destruction still find it.
    static Devices* state = new Devices;
    return *state;
}

// The calls on one device come from one client at a time (its close
// included), so the device is used outside the registry lock.
QuorWaveOutDevice* Find(HWAVEOUT device) {
    Devices& d = State();
    std::lock_guard<std::mutex> lock(d.mutex);
    // The handle is compared as a pointer and not dereferenced, so an unknown or null one simply
    // gives null.
    return d.open.count(device) ? device : nullptr;
}

// A test's stand-in for a device that takes its time to open or close.
void WaitWhileHeld() {
    Devices& d = State();
    std::unique_lock<std::mutex> lock(d.mutex);
    if (!d.holdOpensAndCloses) return;
    ++d.heldCalls;
    // The wait gives up the mutex, so other calls go on and the hold can be lifted from another
    // thread.
    d.released.wait(lock, [&] { return !d.holdOpensAndCloses; });
    --d.heldCalls;
}

bool IsPlayableFormat(const WAVEFORMATEX& f) {
    // The sizes must agree with each other: 16-bit stereo at 44100 Hz needs nBlockAlign 4 and
    // nAvgBytesPerSec 176400. The lower bounds also keep the rate and block size nonzero, which
    // the devices divide by.
    return f.wFormatTag == WAVE_FORMAT_PCM && f.wBitsPerSample == 16 && f.nChannels >= 1 && f.nChannels <= 8 &&
           f.nSamplesPerSec >= 1000 && f.nSamplesPerSec <= 768000 && f.nBlockAlign == f.nChannels * 2 &&
           f.nAvgBytesPerSec == f.nSamplesPerSec * f.nBlockAlign;
}

}  // namespace

MMRESULT waveOutOpen(HWAVEOUT* device, uint32_t deviceId, const WAVEFORMATEX* format, uintptr_t callback,
                     uintptr_t instance, uint32_t flags) {
    if (!device || !format) return MMSYSERR_INVALPARAM;
    *device = nullptr;
    const uint32_t kind = flags & CALLBACK_TYPEMASK;
    // A flag bit outside the callback type is refused, not ignored.
    if (flags != kind || (kind != CALLBACK_NULL && kind != CALLBACK_FUNCTION && kind != CALLBACK_EVENT))
        return MMSYSERR_INVALFLAG;
    if (kind != CALLBACK_NULL && callback == 0) return MMSYSERR_INVALPARAM;
    if (deviceId != WAVE_MAPPER && deviceId != 0) return MMSYSERR_BADDEVICEID;
    if (!IsPlayableFormat(*format)) return WAVERR_BADFORMAT;
    // Comes before the settings are read, so a backend chosen while this call is held applies to
    // it.
    WaitWhileHeld();

    OrvanWaveOutBackend backend;
    std::string alsaPcm;
    uint32_t counterStart;
    {
        Devices& d = State();
        std::lock_guard<std::mutex> lock(d.mutex);
        // Copied so that the device is opened without the registry lock.
        backend = d.backend;
        alsaPcm = d.alsaPcm;
        counterStart = d.virtualCounterStart;
    }
    // Noted before Mapper is resolved below: an explicit Alsa choice fails if the PCM cannot open,
    // while Mapper falls back to the virtual device.
    const bool forced = backend == OrvanWaveOutBackend::Alsa;
    // On the virtual clock only the virtual device keeps time with the host.
    if (backend == OrvanWaveOutBackend::Mapper)
        backend = OrvanIsVirtualClock() ? OrvanWaveOutBackend::Virtual : OrvanWaveOutBackend::Alsa;
    QuorWaveOutDevice* opened = nullptr;
    if (backend == OrvanWaveOutBackend::Alsa) {
        opened = AlsaWaveOutDevice::Open(*format, alsaPcm);
        if (!opened && forced) return MMSYSERR_NODRIVER;
        // Keeps lastOpened true to the device that was really made.
        if (!opened) backend = OrvanWaveOutBackend::Virtual;
    }
    if (!opened) opened = new VirtualWaveOutDevice(*format, counterStart);
    // The callback has to be set first, because StartNotifying looks at its kind to decide whether
    // a thread is needed.
    opened->SetCallback(kind, callback, instance);
    opened->StartNotifying();
    {
        Devices& d = State();
        std::lock_guard<std::mutex> lock(d.mutex);
        d.open.insert(opened);
        d.lastOpened = backend;
        ++d.opens;
    }
    *device = opened;
    // Sent once the handle is stored and registered, and with the registry unlocked, so a callback
    // can already use the device.
    opened->Notify(WOM_OPEN, nullptr);
    return MMSYSERR_NOERROR;
}

MMRESULT waveOutClose(HWAVEOUT device) {
    QuorWaveOutDevice* d = Find(device);
    if (!d) return MMSYSERR_INVALHANDLE;
    // A refused close leaves the device registered and usable.
    if (d->HasQueued()) return WAVERR_STILLPLAYING;
    WaitWhileHeld();
    {
        Devices& state = State();
        std::lock_guard<std::mutex> lock(state.mutex);
        // Taken out before the device is stopped and deleted, so OrvanWaveOutQueuedSamples, which
        // walks the set under this lock, cannot reach a dying device.
        state.open.erase(d);
    }
    // The device's own thread delivers what is left and ends: the close is
    // the last notice.
    d->StopNotifying();
    d->Notify(WOM_CLOSE, nullptr);
    delete d;
    return MMSYSERR_NOERROR;
}

MMRESULT waveOutPrepareHeader(HWAVEOUT device, WAVEHDR* header, uint32_t headerSize) {
    if (!Find(device)) return MMSYSERR_INVALHANDLE;
    if (!header || headerSize < sizeof(WAVEHDR) || !header->lpData || header->dwBufferLength == 0)
        return MMSYSERR_INVALPARAM;
    std::atomic_ref<uint32_t> flags(header->dwFlags);
    if (flags.load() & WHDR_INQUEUE) return WAVERR_STILLPLAYING;
    // Other flag bits are kept, and preparing a header again just clears its done mark.
    flags.store((flags.load() | WHDR_PREPARED) & ~WHDR_DONE);
    return MMSYSERR_NOERROR;
}

MMRESULT waveOutUnprepareHeader(HWAVEOUT device, WAVEHDR* header, uint32_t headerSize) {
    QuorWaveOutDevice* d = Find(device);
    if (!d) return MMSYSERR_INVALHANDLE;
    if (!header || headerSize < sizeof(WAVEHDR)) return MMSYSERR_INVALPARAM;
    return d->Unprepare(header);
}

MMRESULT waveOutWrite(HWAVEOUT device, WAVEHDR* header, uint32_t headerSize) {
    QuorWaveOutDevice* d = Find(device);
    if (!d) return MMSYSERR_INVALHANDLE;
    if (!header || headerSize < sizeof(WAVEHDR)) return MMSYSERR_INVALPARAM;
    return d->Write(header);
}

MMRESULT waveOutPause(HWAVEOUT device) {
    QuorWaveOutDevice* d = Find(device);
    return d ? d->Pause() : MMSYSERR_INVALHANDLE;
}

MMRESULT waveOutRestart(HWAVEOUT device) {
    QuorWaveOutDevice* d = Find(device);
    return d ? d->Restart() : MMSYSERR_INVALHANDLE;
}

MMRESULT waveOutReset(HWAVEOUT device) {
    QuorWaveOutDevice* d = Find(device);
    return d ? d->Reset() : MMSYSERR_INVALHANDLE;
}

MMRESULT waveOutSetVolume(HWAVEOUT device, uint32_t volume) {
    QuorWaveOutDevice* d = Find(device);
    return d ? d->SetVolume(volume) : MMSYSERR_INVALHANDLE;
}

MMRESULT waveOutGetPosition(HWAVEOUT device, MMTIME* time, uint32_t timeSize) {
    QuorWaveOutDevice* d = Find(device);
    if (!d) return MMSYSERR_INVALHANDLE;
    if (!time || timeSize < sizeof(MMTIME)) return MMSYSERR_INVALPARAM;
    const uint32_t samples = d->Position();
    const WAVEFORMATEX& format = d->Format();
    switch (time->wType) {
        case TIME_SAMPLES:
            time->u.sample = samples;
            break;
        case TIME_MS:
            // 66150 samples at 44100 Hz give 1500 ms. The product needs 64 bits: in 32 it would
            // overflow after 4,294,967 samples, about 97 seconds at that rate.
            time->u.ms = uint32_t(uint64_t(samples) * 1000 / format.nSamplesPerSec);
            break;
        default:
            // TIME_BYTES itself lands here too. For a type not handled above, the rewritten wType
            // tells the caller which unit it got.
            time->wType = TIME_BYTES;
            time->u.cb = samples * format.nBlockAlign;
            break;
    }
    return MMSYSERR_NOERROR;
}

// Runs `f` on the registry under its lock.
template <class F>
auto Locked(F f) {
    // The mutex is not recursive, so `f` must not call anything that takes the registry lock
    // again, such as Find or State users like WaitWhileHeld.
    Devices& d = State();
    std::lock_guard<std::mutex> lock(d.mutex);
    return f(d);
}

void OrvanWaveOutUseBackend(OrvanWaveOutBackend backend, const std::string& alsaPcm) {
    Locked([&](Devices& d) {
        d.backend = backend;
        d.alsaPcm = alsaPcm;
    });
}

// Mapper until the first successful open, then the backend actually used, so a fallback shows as
// Virtual.
OrvanWaveOutBackend OrvanWaveOutLastOpenedBackend() {
    return Locked([](Devices& d) { return d.lastOpened; });
}

// Counts successful opens; closing a device does not lower it.
uint64_t OrvanWaveOutOpenCount() {
    return Locked([](Devices& d) { return d.opens; });
}

uint32_t OrvanWaveOutOpenDevices() {
    return Locked([](Devices& d) { return uint32_t(d.open.size()); });
}

// Affects virtual devices opened later; an ALSA device starts its counter at 0.
void OrvanWaveOutSetVirtualCounterStart(uint32_t samples) {
    Locked([&](Devices& d) { d.virtualCounterStart = samples; });
}

void OrvanWaveOutHoldOpensAndCloses(bool hold) {
    Locked([&](Devices& d) { d.holdOpensAndCloses = hold; });
    // The flag was changed under the lock that the waiters test it with, so none can miss this.
    // After `hold` is set to true, woken waiters just go back to waiting.
    State().released.notify_all();
}

// Lets a test see that an open or close has really reached the hold before it goes on.
uint32_t OrvanWaveOutHeldCalls() {
    return Locked([](Devices& d) { return d.heldCalls; });
}

uint64_t OrvanWaveOutQueuedSamples() {
    return Locked([](Devices& d) {
        uint64_t samples = 0;
        // Runs with the registry locked, which keeps each device from being closed and deleted
        // during the walk. QueuedSamples must therefore not call back into the registry.
        for (QuorWaveOutDevice* device : d.open) samples += device->QueuedSamples();
        return samples;
    });
}
