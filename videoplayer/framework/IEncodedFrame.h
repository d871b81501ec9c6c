// One encoded packet (or a flush marker) on its way from the parser to a
// decoder. Frames are tracked allocations destroyed through the virtual
// destructor (QuorDelete).
#pragma once

#include "MediaTypes.h"

#include <QUORMemory.h>

#include <cstdint>
#include <memory>

class IEncodedFrame {
public:
    virtual ~IEncodedFrame() = default;
    virtual int32_t GetChunkCount() const = 0;
    virtual MediaTime GetTimestamp() const = 0;
    virtual bool IsFlushMarker() const = 0;
    virtual bool GetChunk(int32_t index, const uint8_t*& data, uint32_t& size) const = 0;
    virtual bool GetAlphaChunk(const uint8_t*& data, uint32_t& size) const = 0;
    virtual bool IsDecodeOnly() const = 0;
    // A flush marker's seek generation: the number of the seek it completes
    // (1 for the first). Decoders stamp what they make after it with it, so
    // a consumer can tell frames from before a seek. 0 before any seek.
    virtual uint32_t GetSeekGeneration() const { return 0; }
    // Nanoseconds of padding the encoder added at the end of the block's
    // sound (the block's DiscardPadding), to be cut from its decoded end;
    // 0 when there is none. Frames of no container have none.
    virtual int64_t GetDiscardPadding() const { return 0; }
    // A flush marker's seek target: the media time playback goes on from
    // (the frames before it are decode-only). kNoMediaTime when the marker
    // names none.
    virtual MediaTime GetSeekTarget() const { return kNoMediaTime; }
    // Looped playback: the media time span [start, end) of the pass the
    // frame belongs to (end kNoMediaTime while the pass length is not yet
    // known). False outside looped playback.
    virtual bool GetLoopPass(MediaTime& start, MediaTime& end) const {
        (void)start;
        (void)end;
        return false;
    }
};

struct EncodedFrameDeleter {
    void operator()(IEncodedFrame* frame) const { QuorDelete(frame); }
};
using EncodedFramePtr = std::unique_ptr<IEncodedFrame, EncodedFrameDeleter>;
