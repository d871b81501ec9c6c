// Decoded frame records. Each is one tracked block: the record followed by
// its payload, with the payload pointers pointing into the same block.
#pragma once

#include "MediaTypes.h"
#include "VideoColour.h"

#include <cstddef>
#include <cstdint>

// Interleaved signed 16-bit sound. channels == 0 and sampleCount == 0 is a
// timestamp marker: the media time of the sound that follows.
struct PcmFrame {
    MediaTime timestamp;
    int32_t sampleCount;  // samples per channel
    int32_t channels;
    int16_t* samples;     // sampleCount * channels values; sample i of channel c at i * channels + c

    bool IsTimestampMarker() const { return sampleCount == 0; }
};

// A BGRA8 picture, rows top to bottom, pitch width * 4.
struct VideoFrame {
    int32_t width;
    int32_t height;
    MediaTime timestamp;
    uint8_t* pixels;
    float averageColor[4];  // R, G, B, A, each 0..1
    uint32_t generation = 0;  // the seek generation of the input it was made from
    // Time since the picture before it in the stream, whether or not that
    // one was decoded or shown; 0 when not known (the first after a flush).
    MediaTime spacing = 0;
};

// Memory a decoder decoded a picture into, which a YuvFrame can refer to
// instead of holding a copy (defined by the decoder that owns it).
struct PictureBuffer;

// A planar picture. chromaShift 1: 4:2:0 (u and v are ((width + 1) >> 1) x
// ((height + 1) >> 1): an odd size keeps its last chroma column and row);
// chromaShift 0: 4:4:4. Width and height 0 mark a flush. `colour` is the
// matrix and range the picture is converted with (never unspecified).
//
// The planes either follow the record in the same block, row after row, or
// lie in the decoder's buffers named in `buffers` (colour, then alpha), rows
// `yPitch`, `uvPitch` and `aPitch` bytes apart. A pitch of 0 means rows that
// follow each other (the plane's width). The frame's owner lets go of the
// buffers when the frame comes back to it.
struct YuvFrame {
    uint8_t* y;
    uint8_t* u;
    uint8_t* v;
    uint8_t* a;  // null when the picture has no alpha plane
    uint32_t width;
    uint32_t height;
    MediaTime timestamp;
    int32_t chromaShift;
    VideoColour colour{YuvMatrix::Bt601, YuvRange::Video};
    uint32_t generation = 0;  // the seek generation of the input it was made from
    MediaTime spacing = 0;    // as in VideoFrame
    uint32_t yPitch = 0;
    uint32_t uvPitch = 0;
    uint32_t aPitch = 0;
    PictureBuffer* buffers[2] = {nullptr, nullptr};

    bool IsFlushMarker() const { return width == 0; }
    bool RefersToBuffers() const { return buffers[0] != nullptr || buffers[1] != nullptr; }
    uint32_t ChromaWidth() const { return (width + chromaShift) >> chromaShift; }
    uint32_t ChromaHeight() const { return (height + chromaShift) >> chromaShift; }
    size_t YPitch() const { return yPitch ? yPitch : width; }
    size_t UvPitch() const { return uvPitch ? uvPitch : ChromaWidth(); }
    size_t APitch() const { return aPitch ? aPitch : width; }
    const uint8_t* YRow(uint32_t r) const { return y + r * YPitch(); }
    const uint8_t* URow(uint32_t r) const { return u + r * UvPitch(); }
    const uint8_t* VRow(uint32_t r) const { return v + r * UvPitch(); }
    const uint8_t* ARow(uint32_t r) const { return a ? a + r * APitch() : nullptr; }
};
