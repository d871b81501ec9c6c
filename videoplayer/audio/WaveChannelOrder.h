// Vorbis orders the channels of surround sound differently from wave
// devices: for 5.1 Vorbis has front left, centre, front right, rear left,
// rear right, low frequency; a wave device takes front left, front right,
// centre, low frequency, rear left, rear right.
#pragma once

#include <cstdint>

// Reorders interleaved samples from Vorbis order into wave order, in place.
// Mono, stereo, quadraphonic and more than eight channels are the same in
// both orders and stay as they are.
void ReorderVorbisToWaveChannels(int16_t* samples, int32_t channels, int32_t sampleCount);
