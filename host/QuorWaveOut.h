// The engine's wave output layer: a sound device that plays blocks of PCM
// samples handed to it in wave headers, in the order they were written, and
// counts the samples it has played.
//
// A client opens a device with a PCM format, prepares a header over its own
// samples, writes it, and later unprepares it; unpreparing answers
// WAVERR_STILLPLAYING until the device has finished with the block. The
// device keeps no copy of the samples: the block must stay valid until it has
// been unprepared. Sound with more than two channels is expected in the
// wave file channel order (front left, front right, front centre, low
// frequency, back left, back right, side left, side right).
#pragma once

#include <QuorServices.h>

#include <atomic>
#include <cstdint>

struct QuorWaveOutDevice;
using HWAVEOUT = QuorWaveOutDevice*;
using MMRESULT = uint32_t;

// Device id meaning "whichever device the host chose".
constexpr uint32_t WAVE_MAPPER = 0xffffffffu;
constexpr uint16_t WAVE_FORMAT_PCM = 1;
// Open flags: how the device tells its client that it has opened, that it
// has finished with a block (also every block a reset ends) and that it has
// closed.
// No notification; the client polls its headers.
constexpr uint32_t CALLBACK_NULL = 0;
// `callback` is a WaveOutProc, called with `instance` from a thread of the
// device for WOM_DONE (param1: the header), and from the opening and closing
// calls for WOM_OPEN and WOM_CLOSE. It must not call the wave output
// functions.
constexpr uint32_t CALLBACK_FUNCTION = 0x30000;
// `callback` is the address of an engine wait point (a QuorEventCount's
// Point()), signalled for each of the three messages; the point must stay
// valid until the device is closed.
constexpr uint32_t CALLBACK_EVENT = 0x50000;
constexpr uint32_t CALLBACK_TYPEMASK = 0x70000;

// Messages to a WaveOutProc.
constexpr uint32_t WOM_OPEN = 0x3BB;
constexpr uint32_t WOM_CLOSE = 0x3BC;
constexpr uint32_t WOM_DONE = 0x3BD;

constexpr MMRESULT MMSYSERR_NOERROR = 0;
constexpr MMRESULT MMSYSERR_ERROR = 1;
constexpr MMRESULT MMSYSERR_BADDEVICEID = 2;
constexpr MMRESULT MMSYSERR_INVALHANDLE = 5;
constexpr MMRESULT MMSYSERR_NODRIVER = 6;
constexpr MMRESULT MMSYSERR_NOMEM = 7;
constexpr MMRESULT MMSYSERR_INVALFLAG = 10;
constexpr MMRESULT MMSYSERR_INVALPARAM = 11;
constexpr MMRESULT WAVERR_BADFORMAT = 32;
constexpr MMRESULT WAVERR_STILLPLAYING = 33;
constexpr MMRESULT WAVERR_UNPREPARED = 34;

// Header flags.
constexpr uint32_t WHDR_DONE = 0x01;      // the device has finished with the block
constexpr uint32_t WHDR_PREPARED = 0x02;  // prepared, not yet unprepared
constexpr uint32_t WHDR_INQUEUE = 0x10;   // written and not yet finished

// Position formats.
constexpr uint32_t TIME_MS = 0x01;
constexpr uint32_t TIME_SAMPLES = 0x02;
constexpr uint32_t TIME_BYTES = 0x04;

struct WAVEFORMATEX {
    uint16_t wFormatTag;       // WAVE_FORMAT_PCM
    uint16_t nChannels;
    uint32_t nSamplesPerSec;   // per channel
    uint32_t nAvgBytesPerSec;  // nBlockAlign * nSamplesPerSec
    uint16_t nBlockAlign;      // nChannels * wBitsPerSample / 8
    uint16_t wBitsPerSample;   // 16
    uint16_t cbSize;           // extra format bytes: 0
};

struct WAVEHDR {
    char* lpData;              // the samples, interleaved
    uint32_t dwBufferLength;   // bytes
    uint32_t dwBytesRecorded;
    uintptr_t dwUser;
    uint32_t dwFlags;          // WHDR_*; changed by the device while queued
    uint32_t dwLoops;
    WAVEHDR* lpNext;
    uintptr_t reserved;
};

struct MMTIME {
    uint32_t wType;  // TIME_*: asked for, and on return the format given
    union {
        uint32_t ms;
        uint32_t sample;  // samples per channel since the device was opened or reset
        uint32_t cb;
    } u;
};

// The flags of a header that may be queued on a device: the device updates
// them from its own thread.
inline uint32_t WaveOutHeaderFlags(WAVEHDR& header) {
    return std::atomic_ref<uint32_t>(header.dwFlags).load(std::memory_order_acquire);
}

using WaveOutProc = void (*)(HWAVEOUT device, uint32_t message, uintptr_t instance, uintptr_t param1,
                             uintptr_t param2);

// Opens a device (WAVE_MAPPER, or 0 for the first device) for the format,
// running (not paused), with its sample count at 0. `flags` is one of the
// CALLBACK_ values; a null callback with CALLBACK_FUNCTION or CALLBACK_EVENT
// is an invalid parameter.
ORVAN_API MMRESULT waveOutOpen(HWAVEOUT* device, uint32_t deviceId, const WAVEFORMATEX* format,
                               uintptr_t callback, uintptr_t instance, uint32_t flags);
// Fails with WAVERR_STILLPLAYING while headers are queued.
ORVAN_API MMRESULT waveOutClose(HWAVEOUT device);
ORVAN_API MMRESULT waveOutPrepareHeader(HWAVEOUT device, WAVEHDR* header, uint32_t headerSize);
ORVAN_API MMRESULT waveOutUnprepareHeader(HWAVEOUT device, WAVEHDR* header, uint32_t headerSize);
// Queues a prepared header behind those written before.
ORVAN_API MMRESULT waveOutWrite(HWAVEOUT device, WAVEHDR* header, uint32_t headerSize);
ORVAN_API MMRESULT waveOutPause(HWAVEOUT device);
ORVAN_API MMRESULT waveOutRestart(HWAVEOUT device);
// Stops playing, marks every queued header done and sets the sample count
// back to 0.
ORVAN_API MMRESULT waveOutReset(HWAVEOUT device);
// Sets the device's gain: the low word for the left channel (and a mono
// device), the high word for the right one, each in steps of 1/0x8000:
// 0 is silence, 0x8000 plays the samples as they are, 0xFFFF almost doubles
// them (results beyond 16 bits are clipped). Further channels take the mean
// of the two. A device opens at 0x80008000. It applies to the samples the
// device plays from then on (one buffer of the backend's may still play at
// the gain before).
ORVAN_API MMRESULT waveOutSetVolume(HWAVEOUT device, uint32_t volume);
// The 32-bit count of samples played: it wraps around.
ORVAN_API MMRESULT waveOutGetPosition(HWAVEOUT device, MMTIME* time, uint32_t timeSize);
