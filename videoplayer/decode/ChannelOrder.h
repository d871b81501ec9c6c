// Channel orders: Vorbis (and Opus mapping family 1) order channels as
// L C R for three channels and FL C FR RL RR LFE for 5.1; sound leaves the
// decoders in WAV order (FL FR FC LFE BL BR SL SR), the order devices and
// mixers take.
#pragma once

#include <cstdint>

constexpr int32_t kMaxOrderedChannels = 8;

// For n channels (1 to 8): output channel i in WAV order is channel
// map[i] in Vorbis order. Null for other counts (their order is kept).
const uint8_t* VorbisToWavOrder(int32_t channels);
