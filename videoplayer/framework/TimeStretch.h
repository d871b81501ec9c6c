// Changes the tempo of interleaved float sound while keeping its pitch
// (time-stretching, by the SoundTouch library, loaded on first use): at
// rate 2 a second of input comes out as half a second of output at the
// same pitch. The sinks put
// their sound through it only while the playback rate is not 1, so that at
// 1 the sound stays exactly as decoded.
//
// Output comes with a latency: the first input only shows up once the
// stretcher holds a processing sequence (a few tens of milliseconds), and
// Flush pushes out what it still holds. Output sample k of a run at a
// constant rate r stands for input sample k x r: the output's media time is
// counted from the input fed, not from the output.
#pragma once

#include <cstdint>

namespace soundtouch {
class SoundTouch;
}

class TimeStretch {
public:
    static constexpr double kMinRate = 0.25;
    static constexpr double kMaxRate = 4.0;

    TimeStretch();
    ~TimeStretch();
    TimeStretch(const TimeStretch&) = delete;
    TimeStretch& operator=(const TimeStretch&) = delete;

    // Empties the stretcher and sets the format (channels 1 to 16) when it
    // differs from the current one. False when the library is not there
    // (logged once): the stretcher then passes nothing through.
    bool Reset(uint32_t sampleRate, int32_t channels);
    uint32_t SampleRate() const { return m_sampleRate; }
    int32_t Channels() const { return m_channels; }
    // Takes effect for the input not yet processed.
    void SetRate(double rate);
    double Rate() const { return m_rate; }

    // `count` samples of Channels() interleaved values each.
    void Put(const float* samples, uint32_t count);
    // Up to `maxCount` samples of output; the number taken.
    uint32_t Take(float* out, uint32_t maxCount);
    // Processes what the stretcher still holds into output (as many
    // samples as that input makes at the rate), ready for Take.
    void Flush();

private:
    void Release();

    soundtouch::SoundTouch* m_touch = nullptr;  // made in Reset
    uint32_t m_sampleRate = 0;
    int32_t m_channels = 0;
    double m_rate = 1.0;
};
