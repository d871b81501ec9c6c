// A rate change in the middle of a tone, played through a sink under test:
// heard and clocked from the next tick.
#pragma once

#include "framework/IAudioSinkExposed.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace vptest {

// How the check hears a sink: a new sink for each run, the start of the
// listening before the playback, the frames heard so far after every tick,
// and at the end everything heard, interleaved.
struct SinkEar {
    std::function<IAudioSinkExposed*()> makeSink;
    std::function<void()> begin;
    std::function<size_t()> heardFrames;
    std::function<std::vector<int16_t>()> end;
    size_t channels = 1;
};

// Plays silent_tail.webm, a tone and then silence, and changes the rate to
// each of 0.5 and 2 once the clock is half way to the tone's end: from the
// tick after the change the clock moves by the new rate, the tone has no
// gap, and its last sample is heard when the clock reads its media time.
void ExpectARateChangeIsHeardAndClockedFromTheNextTick(const SinkEar& ear);

}  // namespace vptest
