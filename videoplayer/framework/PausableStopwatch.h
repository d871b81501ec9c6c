// A stopwatch over the host's timestamps whose pauses nest: it stands still
// from the first Pause until the matching last Resume. It can run at a rate
// other than the host clock's (a playback clock at another speed).
#pragma once

#include <cstdint>

class PausableStopwatch {
public:
    // Starts measuring from zero. The pause depth is kept: a stopwatch
    // started while paused reads 0 until it is resumed.
    void Start();
    // Back to never started (reads 0 until the next Start); the pause depth
    // is kept.
    void Reset();
    void Pause();
    void Resume();
    // Counts `rate` nanoseconds for each nanosecond of host time from now
    // on; what it counted before stays. Kept across Start and Reset.
    void SetRate(double rate);
    double GetRate() const { return m_rate; }
    // Time counted while not paused since the last Start, with microsecond
    // resolution; 0 before the first Start.
    uint64_t GetElapsedNanoseconds() const;

    int32_t GetPauseCount() const { return m_pauseCount; }

private:
    uint64_t m_start = 0;        // timestamp at the last start or resume
    uint64_t m_frequency = 0;    // ticks per second, read at the last start
    uint64_t m_accumulated = 0;  // ticks counted before the last pause
    uint64_t m_counted = 0;      // ns counted at earlier rates since the last start
    double m_rate = 1.0;
    bool m_started = false;
    int32_t m_pauseCount = 0;
};
