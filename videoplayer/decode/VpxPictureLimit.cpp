/*
 * Reads picture sizes out of a chunk's headers, without decoding, and holds them against the size
 * limits. PeekVpxChunkSize splits a VP9 chunk into its frames and asks libvpx about each one;
 * where libvpx gives no size, Vp9InterFrameSize parses the header bit by bit. The verdicts of the
 * frames are merged into one for the chunk, and nothing is remembered between calls.
 */
#include "decode/VpxPictureLimit.h"

#include <vpx/vp8dx.h>
#include <vpx/vpx_decoder.h>

#include <cstring>

bool VpxPictureSizeAllowed(uint32_t width, uint32_t height) {
    // Both limits apply: 16384 x 2025 is exactly the largest area and passes, while 8192 x 4320 is
    // refused although each side is short enough.
    return width <= kVpxMaxPictureSide && height <= kVpxMaxPictureSide &&
           uint64_t(width) * height <= kVpxMaxPictureArea;
}

namespace {

class BitReader {
public:
    BitReader(const uint8_t* data, uint32_t size) : m_data(data), m_size(size) {}
    // False once the data has run out.
    bool Read(int count, uint32_t& value) {
        value = 0;
        for (int i = 0; i < count; ++i, ++m_bit) {
            if (m_bit / 8 >= m_size) return false;
            // Takes the most significant bit first: from a byte 0x82 (1000 0010), Read(2) gives 2.
            // After a failed read the value holds only part of the bits and must not be used.
            value = (value << 1) | ((m_data[m_bit / 8] >> (7 - m_bit % 8)) & 1);
        }
        return true;
    }

private:
    const uint8_t* m_data;
    uint32_t m_size;
    uint64_t m_bit = 0;
};

// A VP9 inter frame may give its size outright instead of taking a
// reference picture's (libvpx's stream information does not read it). True
// with the size when it does.
bool Vp9InterFrameSize(const uint8_t* data, uint32_t size, uint32_t& width, uint32_t& height) {
    BitReader bits(data, size);
    uint32_t marker, low, high, v;
    if (!bits.Read(2, marker) || marker != 2 || !bits.Read(1, low) || !bits.Read(1, high)) return false;
    if (low + 2 * high == 3 && !bits.Read(1, v)) return false;  // reserved bit of profile 3
    uint32_t showExisting, frameType, showFrame, errorResilient, intraOnly = 0;
    // A frame that merely shows an earlier picture again has no size in its header.
    if (!bits.Read(1, showExisting) || showExisting) return false;
    if (!bits.Read(1, frameType) || frameType == 0) return false;  // key frames are read by libvpx
    if (!bits.Read(1, showFrame) || !bits.Read(1, errorResilient)) return false;
    if (!showFrame && !bits.Read(1, intraOnly)) return false;
    if (intraOnly) return false;  // read by libvpx
    if (!errorResilient && !bits.Read(2, v)) return false;  // reset_frame_context
    if (!bits.Read(8, v)) return false;                     // refresh_frame_flags
    for (int i = 0; i < 3; ++i)
        if (!bits.Read(4, v)) return false;                 // reference index and sign bias
    for (int i = 0; i < 3; ++i) {
        uint32_t foundRef;
        // The first set bit means the size comes from that reference. Only when all three are
        // clear do the explicit dimensions follow.
        if (!bits.Read(1, foundRef) || foundRef) return false;  // a reference's size
    }
    uint32_t w, h;
    if (!bits.Read(16, w) || !bits.Read(16, h)) return false;
    // The header stores each dimension less one: 1919 means 1920.
    width = w + 1;
    height = h + 1;
    return true;
}

// The frames of a VP9 chunk: one, or those a superframe index at its end
// lists.
template <class Visit>
void ForEachVp9Frame(const uint8_t* data, uint32_t size, Visit visit) {
    // Needs at least one byte; PeekVpxChunkSize returns early for an empty chunk.
    const uint8_t last = data[size - 1];
    if ((last & 0xe0) == 0xc0) {
        // For a last byte of 0xc9 each size takes 2 bytes and there are 2 frames, so the index is
        // 2 + 2 * 2 = 6 bytes long. The same byte must also open the index, or the chunk is
        // treated as a single frame.
        const uint32_t bytesPerSize = ((last >> 3) & 3) + 1, frames = (last & 7) + 1;
        const uint32_t indexSize = 2 + bytesPerSize * frames;
        if (size >= indexSize && data[size - indexSize] == last) {
            const uint8_t* entry = data + size - indexSize + 1;
            uint32_t offset = 0;
            for (uint32_t f = 0; f < frames; ++f) {
                uint32_t frameSize = 0;
                // Sizes are little endian: bytes 0x34 0x12 make 0x1234.
                for (uint32_t b = 0; b < bytesPerSize; ++b) frameSize |= uint32_t(*entry++) << (8 * b);
                // The subtraction cannot wrap, because each accepted frame fitted into what was
                // left. A bad size ends the walk, but frames already visited still count.
                if (frameSize == 0 || frameSize > size - indexSize - offset) return;
                visit(data + offset, frameSize);
                offset += frameSize;
            }
            return;
        }
    }
    visit(data, size);
}

}  // namespace

VpxChunkSize PeekVpxChunkSize(VideoCodec codec, const uint8_t* data, uint32_t size, bool& keyFrame) {
    keyFrame = false;
    if (!data || size == 0) return VpxChunkSize::kUnknown;
    vpx_codec_iface_t* iface = codec == VideoCodec_VP8 ? vpx_codec_vp8_dx() : vpx_codec_vp9_dx();
    VpxChunkSize result = VpxChunkSize::kUnknown;
    const auto look = [&](const uint8_t* frame, uint32_t frameSize) {
        vpx_codec_stream_info_t info;
        std::memset(&info, 0, sizeof(info));
        // libvpx checks this size field, so it has to be set before the peek.
        info.sz = sizeof(info);
        uint32_t width = 0, height = 0;
        if (vpx_codec_peek_stream_info(iface, frame, frameSize, &info) == VPX_CODEC_OK) {
            // One key frame in a superframe makes the whole chunk a key frame.
            keyFrame = keyFrame || info.is_kf != 0;
            width = info.w;
            height = info.h;
        }
        if ((width == 0 || height == 0) &&
            !(codec == VideoCodec_VP9 && Vp9InterFrameSize(frame, frameSize, width, height)))
            return;
        // Too large sticks: an acceptable size replaces only kUnknown, so allowed, too large,
        // allowed ends as kTooLarge.
        if (!VpxPictureSizeAllowed(width, height)) result = VpxChunkSize::kTooLarge;
        else if (result == VpxChunkSize::kUnknown) result = VpxChunkSize::kAllowed;
    };
    if (codec == VideoCodec_VP9) ForEachVp9Frame(data, size, look);
    else look(data, size);
    return result;
}
