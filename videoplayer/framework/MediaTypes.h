// Basic media types shared by every component.
#pragma once

#include <cstdint>

// Media time: unsigned nanoseconds.
using MediaTime = uint64_t;
constexpr MediaTime kNoMediaTime = ~MediaTime(0);
// The latest media time a packet or a seek can carry: times at or above
// 2^63 ns are malformed, so none reaches kNoMediaTime.
constexpr MediaTime kLastMediaTime = 0x7fffffffffffffffull;

enum VideoCodec : int32_t { VideoCodec_Unsupported = 0, VideoCodec_VP8 = 1, VideoCodec_VP9 = 2 };
enum AudioCodec : int32_t { AudioCodec_Unsupported = 0, AudioCodec_Vorbis = 1, AudioCodec_Opus = 2 };

// Playback states; script-visible as the State enumeration.
enum ControllerState : int32_t {
    UNINITIALIZED = 0,
    PARSING_METADATA = 1,
    INITIAL_BUFFERING = 2,
    PLAYING = 3,
    BUFFERING = 4,
    FINISHING_BUFFERING = 5,
    DONE = 6,
};
