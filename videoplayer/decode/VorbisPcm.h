// Conversion of libvorbis's floating-point output to interleaved signed
// 16-bit samples.
#pragma once

#include <cstdint>

// sample * 32767 + 0.5 in single precision, truncated toward zero and
// clamped to the 16-bit range (NaN becomes 0).
int16_t VorbisSampleToInt16(float sample);

// Interleaves `count` samples of each of `channels` channels into
// out[i * channels + c], output channel c taken from pcm[order[c]] (from
// pcm[c] without an order).
void InterleaveVorbisPcm(const float* const* pcm, int32_t channels, int32_t count, int16_t* out,
                         const uint8_t* order = nullptr);
