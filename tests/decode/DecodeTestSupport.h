// Helpers for the decoder tests: an encoded frame of their own, and
// encoders (libvpx, libvorbisenc) that make small streams from synthetic
// pictures and sound, so that the tests need no media files.
#pragma once

#include "framework/FrameQueue.h"
#include "framework/IEncodedFrame.h"
#include "framework/MediaTypes.h"
#include "framework/Metadata.h"

#include <vpx/vpx_image.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace vptest {

using Bytes = std::vector<uint8_t>;

constexpr MediaTime kMs = 1'000'000;

// An encoded frame over copies of its chunks and its optional alpha data.
class FakeEncodedFrame : public IEncodedFrame {
public:
    FakeEncodedFrame(MediaTime timestamp, const std::vector<Bytes>& chunks, const std::optional<Bytes>& alpha,
                     bool decodeOnly, bool flushMarker)
        : m_timestamp(timestamp), m_chunks(chunks), m_alpha(alpha), m_decodeOnly(decodeOnly),
          m_flushMarker(flushMarker) {}

    int32_t GetChunkCount() const override { return m_flushMarker ? 0 : int32_t(m_chunks.size()); }
    MediaTime GetTimestamp() const override { return m_timestamp; }
    bool IsFlushMarker() const override { return m_flushMarker; }
    bool GetChunk(int32_t index, const uint8_t*& data, uint32_t& size) const override;
    bool GetAlphaChunk(const uint8_t*& data, uint32_t& size) const override;
    bool IsDecodeOnly() const override { return m_decodeOnly; }

private:
    MediaTime m_timestamp;
    std::vector<Bytes> m_chunks;
    std::optional<Bytes> m_alpha;
    bool m_decodeOnly;
    bool m_flushMarker;
};

// Tracked allocations, as the queues destroy frames with QuorDelete.
IEncodedFrame* MakeFrame(MediaTime timestamp, const Bytes& chunk, const std::optional<Bytes>& alpha = std::nullopt,
                         bool decodeOnly = false);
IEncodedFrame* MakeFlushMarker(MediaTime timestamp);


// ---- VP8/VP9 ------------------------------------------------------------------

struct EncodedPicture {
    Bytes data;
    bool key = false;
};

struct VpxStreamSettings {
    VideoCodec codec = VideoCodec_VP8;
    uint32_t width = 64;
    uint32_t height = 48;
    vpx_img_fmt_t format = VPX_IMG_FMT_I420;  // with VPX_IMG_FMT_HIGHBITDEPTH above 8 bits
    unsigned bitDepth = 8;
    int keyInterval = 0;  // 0: only the first picture is a key frame
    vpx_color_space_t colorSpace = VPX_CS_UNKNOWN;  // VP9 only
    vpx_color_range_t colorRange = VPX_CR_STUDIO_RANGE;  // VP9 only
};

// Fills picture `index` of a stream (planes of the image's format and depth).
using Painter = std::function<void(int index, vpx_image_t& image)>;

// A moving pattern with chroma that varies along both axes.
void PaintPattern(int index, vpx_image_t& image);
// An alpha picture: luma from a moving pattern, neutral chroma.
void PaintAlpha(int index, vpx_image_t& image);

// Encodes `count` pictures, one packet per picture.
std::vector<EncodedPicture> EncodeVpx(const VpxStreamSettings& settings, int count,
                                      const Painter& paint = PaintPattern);

// The source pictures the painter makes, for comparisons with the decoded
// ones.
struct Planes {
    uint32_t width = 0;
    uint32_t height = 0;
    int32_t chromaShift = 0;
    Bytes y, u, v, a;
    MediaTime timestamp = 0;
    VideoColour colour;  // what the decoder chose (decoded pictures only)
    bool referred = false;  // the frame referred to the decoder's buffers instead of a copy (decoded pictures only)
};

// An image in the shape the decoder stores it: 8 bits (rounded), 4:2:0
// kept, other subsamplings spread to 4:4:4.
Planes ImageToPlanes(const vpx_image_t& image);
// Decodes a stream directly with libvpx, each picture as ImageToPlanes.
std::vector<Planes> DecodeVpxDirect(VideoCodec codec, const std::vector<EncodedPicture>& pictures);
// Picture `index` as the painter made it, in the same shape.
Planes PaintedPlanes(const VpxStreamSettings& settings, int index, const Painter& paint = PaintPattern);
// A key frame header (or a VP9 inter frame's that gives its size outright),
// with nothing decodable behind it, that claims the given picture size.
Bytes SizeHeader(VideoCodec codec, bool inter, uint32_t width, uint32_t height);
bool Vp9HighBitDepthAvailable();
// Mean absolute difference of two planes of the same size (huge when the
// sizes differ).
double MeanDifference(const Bytes& a, const Bytes& b);

// The published luma weights Kr and Kb of a matrix (BT.601 for an
// unspecified one).
void LumaWeights(YuvMatrix matrix, double& kr, double& kb);

// Y, Cb, Cr to B, G, R (0..255, unclamped) by the published inverse of the
// matrix in floating point: Y from 16..235 (video range) or 0..255 (full),
// Cb and Cr from 128 +- 112 or 128 +- 127.5.
void FloatYuvToBgr(VideoColour colour, double y, double cb, double cr, double bgr[3]);

// ---- Vorbis -------------------------------------------------------------------

struct VorbisStream {
    Bytes headers[3];
    std::vector<Bytes> packets;
    int channels = 0;
    int rate = 0;
};

// Encodes `samples` samples per channel of signal(channel, index) (values
// in -1..1).
VorbisStream EncodeVorbis(int channels, int rate, int samples, const std::function<float(int, int)>& signal);

// Metadata for a Vorbis track with the stream's headers.
void FillVorbisMetadata(const VorbisStream& stream, AudioMetadata& metadata);

}  // namespace vptest
