// Copying libvpx pictures into YuvFrames. Every picture is stored as 8-bit
// 4:2:0 (chromaShift 1) or 8-bit 4:4:4 (chromaShift 0): higher bit depths are
// rounded down to 8 bits, 4:2:2 and 4:4:0 chroma is replicated into a 4:4:4
// frame, and VP9's RGB pictures (sRGB colour space) are turned into 4:4:4
// YUV with the BT.601 video-range matrix the BGRA conversion inverts.
#pragma once

#include "framework/Frames.h"
#include "framework/MediaTypes.h"
#include "framework/VideoColour.h"

#include <vpx/vpx_image.h>

#include <cstdint>

// The YuvFrame shape an image is stored in.
struct VpxPictureShape {
    uint32_t width = 0;
    uint32_t height = 0;
    int32_t chromaShift = 0;
};

// False when the image cannot be shown: an empty picture, a format other
// than planar 4:2:0, 4:2:2, 4:4:0 or 4:4:4 (only 4:4:4 for RGB), or a bit
// depth outside 8..16.
bool GetVpxPictureShape(const vpx_image_t& image, VpxPictureShape& shape);

// True when the image's planes are already what a YuvFrame of `shape` holds
// (8-bit YUV with the frame's subsampling in both directions), so that a
// frame can refer to them instead of a copy.
bool IsVpxPictureStoredAsDecoded(const vpx_image_t& image, const VpxPictureShape& shape);
// The same for the alpha picture of a frame of `shape`: its plane 0, 8-bit,
// of the frame's size.
bool IsVpxAlphaStoredAsDecoded(const vpx_image_t& alpha, const VpxPictureShape& shape);

// Copies the Y, U and V planes of `image` into `frame`, which has the shape
// GetVpxPictureShape gave for it. Reads only within the image's displayed
// area and its strides.
void CopyVpxPicture(const vpx_image_t& image, YuvFrame& frame);

// Fills the frame's alpha plane from plane 0 of the decoded alpha picture.
// Without an alpha picture, or when its format cannot be read or its size
// differs from the frame's, the plane is made opaque (255) so that the frame
// keeps its shape.
void CopyVpxAlpha(const vpx_image_t* alpha, YuvFrame& frame);

// The colour signal of a decoded picture's bitstream: VP9's colour space and
// range when it gives a colour space (a stream that leaves it unknown still
// signals full range by its range bit); nothing for VP8, whose images carry
// no signal. An sRGB picture is stored as BT.601 video-range YUV (see
// CopyVpxPicture) and says so.
VideoColour VpxBitstreamColour(const vpx_image_t& image, VideoCodec codec);
