// A stretch of a sink's output played at one rate: output unit `output` (a
// sample or a pair, as the sink counts them) is media time `time` and input
// unit `input`, and each later output unit stands for `rate` input units.
// The sinks map the units they have played to media time and to their kept
// input through it.
#pragma once

#include "framework/MediaTypes.h"

#include <cstdint>

struct RateSpan {
    MediaTime time = 0;
    uint64_t output = 0;
    double rate = 1.0;
    uint64_t input = 0;

    // Input units from the span's start to output unit `at` (none before
    // the start); at 1 exactly the output units.
    uint64_t InputPast(uint64_t at) const {
        const uint64_t past = at > output ? at - output : 0;
        return rate == 1.0 ? past : uint64_t(double(past) * rate);
    }
    uint64_t InputAt(uint64_t at) const { return input + InputPast(at); }
};
