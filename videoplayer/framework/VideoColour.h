// How a picture's Y, Cb and Cr samples map to R, G and B: the matrix of
// coefficients and the sample range.
#pragma once

#include <cstdint>

enum class YuvMatrix : uint8_t {
    Unspecified = 0,  // as a signal: none given
    Bt601,            // also SMPTE 170M and BT.470 System B/G
    Bt709,
    Bt2020,           // non-constant luminance
    Smpte240,
};

enum class YuvRange : uint8_t {
    Unspecified = 0,  // as a signal: none given
    Video,            // Y 16..235, Cb and Cr 16..240
    Full,             // 0..255
};

struct VideoColour {
    YuvMatrix matrix = YuvMatrix::Unspecified;
    YuvRange range = YuvRange::Unspecified;

    bool operator==(const VideoColour&) const = default;
};

// What the conversion uses: each part from the first of the signals that
// gives it (the bitstream's, then the container's), BT.601 video range
// where neither does.
inline VideoColour ResolveVideoColour(VideoColour bitstream, VideoColour container) {
    VideoColour c;
    c.matrix = bitstream.matrix != YuvMatrix::Unspecified    ? bitstream.matrix
               : container.matrix != YuvMatrix::Unspecified ? container.matrix
                                                              : YuvMatrix::Bt601;
    c.range = bitstream.range != YuvRange::Unspecified    ? bitstream.range
              : container.range != YuvRange::Unspecified ? container.range
                                                           : YuvRange::Video;
    return c;
}

inline const char* YuvMatrixName(YuvMatrix matrix) {
    switch (matrix) {
        case YuvMatrix::Bt601: return "bt601";
        case YuvMatrix::Bt709: return "bt709";
        case YuvMatrix::Bt2020: return "bt2020";
        case YuvMatrix::Smpte240: return "smpte240";
        default: return "unspecified";
    }
}

inline const char* YuvRangeName(YuvRange range) {
    switch (range) {
        case YuvRange::Video: return "video";
        case YuvRange::Full: return "full";
        default: return "unspecified";
    }
}
