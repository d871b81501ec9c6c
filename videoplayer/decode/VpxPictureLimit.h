// The largest picture the video decoder accepts: at most 16384 pixels in
// either dimension (the largest texture graphics hardware takes) and at
// most 7680 x 4320 pixels in all (8K UHD). Larger pictures are refused
// before libvpx or the frame pools allocate for them.
#pragma once

#include "framework/MediaTypes.h"

#include <cstdint>

constexpr uint32_t kVpxMaxPictureSide = 16384;
constexpr uint64_t kVpxMaxPictureArea = uint64_t(7680) * 4320;

bool VpxPictureSizeAllowed(uint32_t width, uint32_t height);

// What a chunk's own header says about its picture size, read without
// decoding: VP8 key frames, VP9 key and intra-only frames, and VP9 inter
// frames that do not take a reference picture's size carry one (every frame
// of a VP9 superframe is read). `keyFrame` tells whether the chunk is a key
// frame.
enum class VpxChunkSize {
    kUnknown,  // no size in the header (an inter frame, or unreadable)
    kAllowed,
    kTooLarge,
};
VpxChunkSize PeekVpxChunkSize(VideoCodec codec, const uint8_t* data, uint32_t size, bool& keyFrame);
