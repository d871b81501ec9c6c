// A stopwatch over the host's timestamps whose pauses nest: it stands still
// from the first Pause until the matching last Resume.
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
    // Time counted while not paused since the last Start, with microsecond
    // resolution; 0 before the first Start.
    uint64_t GetElapsedNanoseconds() const;

    int32_t GetPauseCount() const { return m_pauseCount; }

private:
    uint64_t m_start = 0;        // timestamp at the last start or resume
    uint64_t m_frequency = 0;    // ticks per second, read at the last start
    uint64_t m_accumulated = 0;  // ticks counted before the last pause
    bool m_started = false;
    int32_t m_pauseCount = 0;
};
