/*
 * Allocates each frame as one block, with any sample data of its own behind the struct, so a
 * single free releases both. A refused size or a failed allocation gives null, which Acquire
 * passes on to its caller. Acquire looks for a returned frame first and calls an allocator only
 * after the pool's lock is released.
 */
#include "FramePools.h"

#include <QUORMemory.h>

namespace {

// Payload sizes above this are refused rather than attempted.
constexpr uint64_t kMaxPayload = uint64_t(1) << 32;

// Rounds up to a multiple of 16, which keeps the data behind a header aligned relative to the
// block: 40 becomes 48, and 48 stays 48.
size_t RoundUp(size_t n) { return (n + 15) & ~size_t(15); }

constexpr uintptr_t kPixelAlignment = 64;

}  // namespace

PcmFrame* AllocatePcmFrame(int32_t channels, int32_t sampleCount) {
    // Checked before the casts below, which would turn a negative count into a huge unsigned one.
    // Zero is accepted and gives an empty payload.
    if (channels < 0 || sampleCount < 0) return nullptr;
    uint64_t payload = uint64_t(channels) * uint64_t(sampleCount) * 2;
    if (payload > kMaxPayload) return nullptr;
    size_t header = RoundUp(sizeof(PcmFrame));
    auto* block = static_cast<uint8_t*>(QUOR_MALLOC(header + payload, "PcmFrame"));
    if (!block) return nullptr;
    auto* frame = reinterpret_cast<PcmFrame*>(block);
    frame->timestamp = 0;
    frame->sampleCount = sampleCount;
    frame->channels = channels;
    frame->samples = reinterpret_cast<int16_t*>(block + header);
    return frame;
}

YuvFrame* AllocateYuvFrame(uint32_t width, uint32_t height, int32_t chromaShift, bool hasAlpha) {
    if (chromaShift < 0 || chromaShift > 1) return nullptr;
    uint64_t n = uint64_t(width) * height;
    // Every chroma sample of an odd size: (n + 1) >> 1 per direction.
    uint64_t c = uint64_t((uint64_t(width) + chromaShift) >> chromaShift) * ((uint64_t(height) + chromaShift) >> chromaShift);
    // A 5 x 3 picture with shift 1 has n = 15 and c = 3 * 2 = 6, so it takes 27 bytes, or 42 with
    // alpha. The planes lie in the order Y, U, V, A.
    uint64_t payload = n + 2 * c + (hasAlpha ? n : 0);
    if (payload > kMaxPayload) return nullptr;
    size_t header = RoundUp(sizeof(YuvFrame));
    auto* block = static_cast<uint8_t*>(QUOR_MALLOC(header + payload, "VpxDecoder::YuvFrame"));
    if (!block) return nullptr;
    auto* frame = new (block) YuvFrame{};
    uint8_t* p = block + header;
    frame->y = p;
    frame->u = p + n;
    frame->v = p + n + c;
    frame->a = hasAlpha ? p + n + 2 * c : nullptr;
    frame->width = width;
    frame->height = height;
    frame->timestamp = 0;
    frame->chromaShift = chromaShift;
    return frame;
}

YuvFrame* AllocateYuvFrameRecord() {
    auto* frame = static_cast<YuvFrame*>(QUOR_MALLOC(sizeof(YuvFrame), "VpxDecoder::YuvFrame"));
    if (frame) new (frame) YuvFrame{};
    return frame;
}

VideoFrame* AllocateVideoFrame(int32_t width, int32_t height) {
    if (width < 0 || height < 0) return nullptr;
    uint64_t payload = uint64_t(width) * uint64_t(height) * 4;
    if (payload > kMaxPayload) return nullptr;
    // The pixels start on a 64-byte line of their own, so that rows of a
    // width that is a multiple of 16 take the converters' streaming stores.
    const size_t header = sizeof(VideoFrame) + kPixelAlignment - 1;
    auto* block = static_cast<uint8_t*>(QUOR_MALLOC(header + payload, "VideoFrame"));
    if (!block) return nullptr;
    auto* frame = reinterpret_cast<VideoFrame*>(block);
    frame->width = width;
    frame->height = height;
    frame->timestamp = 0;
    frame->generation = 0;
    frame->spacing = 0;
    const uintptr_t first = reinterpret_cast<uintptr_t>(block) + sizeof(VideoFrame);
    // Rounds the first address after the struct up to a 64-byte line: 0x1028 becomes 0x1040. This
    // skips at most 63 bytes, the spare room counted in the header, so the pixels still fit.
    frame->pixels = block + (((first + kPixelAlignment - 1) & ~(kPixelAlignment - 1)) - reinterpret_cast<uintptr_t>(block));
    for (float& c : frame->averageColor) c = 0.0f;
    return frame;
}

// ---- pools ------------------------------------------------------------------

PcmFrame* PcmFramePool::Acquire(int32_t channels, int32_t sampleCount) {
    {
        QuorMutexLock lock(m_mutex);
        // Searches from the newest frame back and leaves those that do not match in the pool,
        // unlike the picture pools. A reused frame keeps its old timestamp and samples.
        for (size_t i = m_frames.size(); i-- > 0;) {
            PcmFrame* frame = m_frames[i];
            if (frame->channels == channels && frame->sampleCount == sampleCount) {
                m_frames.erase(i);
                return frame;
            }
        }
    }
    return AllocatePcmFrame(channels, sampleCount);
}

YuvFrame* YuvFramePool::Acquire(uint32_t width, uint32_t height, int32_t chromaShift, bool hasAlpha) {
    if (YuvFrame* frame = TakeLastIf([&](const YuvFrame& f) {
            return f.width == width && f.height == height && f.chromaShift == chromaShift &&
                   (f.a != nullptr) == hasAlpha;
        }))
        return frame;
    return AllocateYuvFrame(width, height, chromaShift, hasAlpha);
}

void YuvFramePool::Return(YuvFrame* frame) {
    // A pooled marker would be the next frame taken, fit no real picture size and cost an
    // allocation while usable frames lay beneath it.
    if (frame && frame->IsFlushMarker()) {
        QUOR_FREE(frame);
        return;
    }
    FramePool::Return(frame);
}

YuvFrame* YuvRecordPool::Acquire() {
    // A reused record still holds the values of its last picture, hence the caller's duty to set
    // every field.
    if (YuvFrame* frame = TakeLastIf([](const YuvFrame&) { return true; })) return frame;
    return AllocateYuvFrameRecord();
}

VideoFrame* VideoFramePool::Acquire(int32_t width, int32_t height) {
    if (VideoFrame* frame = TakeLastIf([&](const VideoFrame& f) { return f.width == width && f.height == height; }))
        return frame;
    return AllocateVideoFrame(width, height);
}
