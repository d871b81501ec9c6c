#include "framework/TimeStretch.h"

#include <QuorServices.h>

#include <SoundTouch.h>

#include <dlfcn.h>
#include <xmmintrin.h>

#include <new>

#ifndef VP_SOUNDTOUCH_LIBRARY
#define VP_SOUNDTOUCH_LIBRARY "libSoundTouch.so.1"
#endif

namespace {

// Short processing sequences and overlap: the sound's content stays within
// about 12 ms (the seek window) of media time of where the rate puts it (the default,
// tempo-dependent sequences wander by up to 35 ms and hold several times the
// latency). The seek window is wide enough to find a splice that fits a low
// tone in each channel of a stereo pair at once (220 Hz against 330 Hz: at
// 8 ms the pitch moved by up to 0.7 %); the pitch stays within 0.1 % at
// every rate.
constexpr int kSequenceMs = 20;
constexpr int kSeekWindowMs = 12;
constexpr int kOverlapMs = 5;

using Touch = soundtouch::SoundTouch;

// The library's entry points, looked up once. It is loaded on first use and
// not at the module's load: the library's start-up code sets the loading
// thread's floating-point control word to flush denormals to zero (it is
// built for fast maths), which would change the arithmetic of the whole
// game that loads the module. The word is put back right after the load,
// on the one thread the start-up code ran on.
struct Library {
    void (*construct)(Touch*) = nullptr;
    void (*destruct)(Touch*) = nullptr;
    void (*setSampleRate)(Touch*, unsigned) = nullptr;
    void (*setChannels)(Touch*, unsigned) = nullptr;
    void (*setTempo)(Touch*, double) = nullptr;
    bool (*setSetting)(Touch*, int, int) = nullptr;
    void (*putSamples)(Touch*, const float*, unsigned) = nullptr;
    unsigned (*receiveSamples)(Touch*, float*, unsigned) = nullptr;
    void (*flush)(Touch*) = nullptr;
    void (*clear)(Touch*) = nullptr;
    unsigned (*numUnprocessedSamples)(const Touch*) = nullptr;
    bool loaded = false;
};

template <class Function>
bool Find(void* handle, const char* name, Function& function) {
    function = reinterpret_cast<Function>(dlsym(handle, name));
    return function != nullptr;
}

const Library& Load() {
    static const Library library = [] {
        Library l;
        const unsigned controlWord = _mm_getcsr();
        void* handle = dlopen(VP_SOUNDTOUCH_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        _mm_setcsr(controlWord);
        if (handle && Find(handle, "_ZN10soundtouch10SoundTouchC1Ev", l.construct) &&
            Find(handle, "_ZN10soundtouch10SoundTouchD1Ev", l.destruct) &&
            Find(handle, "_ZN10soundtouch10SoundTouch13setSampleRateEj", l.setSampleRate) &&
            Find(handle, "_ZN10soundtouch10SoundTouch11setChannelsEj", l.setChannels) &&
            Find(handle, "_ZN10soundtouch10SoundTouch8setTempoEd", l.setTempo) &&
            Find(handle, "_ZN10soundtouch10SoundTouch10setSettingEii", l.setSetting) &&
            Find(handle, "_ZN10soundtouch10SoundTouch10putSamplesEPKfj", l.putSamples) &&
            Find(handle, "_ZN10soundtouch10SoundTouch14receiveSamplesEPfj", l.receiveSamples) &&
            Find(handle, "_ZN10soundtouch10SoundTouch5flushEv", l.flush) &&
            Find(handle, "_ZN10soundtouch10SoundTouch5clearEv", l.clear) &&
            Find(handle, "_ZNK10soundtouch10SoundTouch21numUnprocessedSamplesEv", l.numUnprocessedSamples)) {
            l.loaded = true;
        } else {
            static const QuorLogChannel_t channel{"_videoplayer", "Main"};
            QUOR::LogFuncChannel(channel, 0, 0,
                                 "TimeStretch: " VP_SOUNDTOUCH_LIBRARY
                                 " could not be loaded; the sound plays at its own speed");
        }
        return l;
    }();
    return library;
}

}  // namespace

TimeStretch::TimeStretch() = default;

TimeStretch::~TimeStretch() { Release(); }

void TimeStretch::Release() {
    if (!m_touch) return;
    Load().destruct(m_touch);
    ::operator delete(static_cast<void*>(m_touch), std::align_val_t(alignof(Touch)));
    m_touch = nullptr;
}

bool TimeStretch::Reset(uint32_t sampleRate, int32_t channels) {
    const Library& library = Load();
    if (!library.loaded || channels <= 0) return false;
    if (m_touch && sampleRate == m_sampleRate && channels == m_channels) {
        library.clear(m_touch);
    } else {
        // A new format needs a new pipeline: the library sizes its buffers
        // for the channel count.
        Release();
        void* storage = ::operator new(sizeof(Touch), std::align_val_t(alignof(Touch)));
        m_touch = static_cast<Touch*>(storage);
        library.construct(m_touch);
        library.setSampleRate(m_touch, sampleRate);
        library.setChannels(m_touch, unsigned(channels));
        library.setTempo(m_touch, m_rate);
        library.setSetting(m_touch, SETTING_SEQUENCE_MS, kSequenceMs);
        library.setSetting(m_touch, SETTING_SEEKWINDOW_MS, kSeekWindowMs);
        library.setSetting(m_touch, SETTING_OVERLAP_MS, kOverlapMs);
        m_sampleRate = sampleRate;
        m_channels = channels;
    }
    return true;
}

void TimeStretch::SetRate(double rate) {
    if (rate == m_rate) return;
    m_rate = rate;
    if (m_touch) Load().setTempo(m_touch, rate);
}

void TimeStretch::Put(const float* samples, uint32_t count) {
    if (count == 0 || !m_touch) return;
    Load().putSamples(m_touch, samples, count);
}

uint32_t TimeStretch::Take(float* out, uint32_t maxCount) {
    return m_touch ? Load().receiveSamples(m_touch, out, maxCount) : 0;
}

void TimeStretch::Flush() {
    if (m_touch && Load().numUnprocessedSamples(m_touch) > 0) Load().flush(m_touch);
}
