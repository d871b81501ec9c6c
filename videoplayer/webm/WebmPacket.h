// The memory of one demuxed block: a single tracked allocation holding the
// packet record, the frame table and the payload bytes (the laced frames and
// the BlockAdditional data, read straight from the stream into it).
#pragma once

#include "framework/MediaTypes.h"

#include <cstddef>
#include <cstdint>

struct WebmPacketSpan {
    uint32_t offset;  // into the payload
    uint32_t size;
};

struct WebmPacketAddition {
    uint64_t id;         // BlockAddID
    uint32_t moreIndex;  // which BlockMore of the group it came from
    WebmPacketSpan span;
};

class WebmPacket {
public:
    static constexpr const char* kTag = "WebmDemuxer/packet";
    // BlockMore entries beyond this many in one block are passed over.
    static constexpr unsigned kMaxAdditions = 4;
    // A lace count is one byte: 256 frames at the most.
    static constexpr unsigned kMaxFrames = 256;

    // Null when the memory cannot be had. `payloadCapacity` is at most 64 MiB.
    static WebmPacket* Create(unsigned frameCapacity, uint64_t payloadCapacity);
    static void Destroy(WebmPacket* packet);

    WebmPacketSpan* Frames() { return reinterpret_cast<WebmPacketSpan*>(this + 1); }
    const WebmPacketSpan* Frames() const { return reinterpret_cast<const WebmPacketSpan*>(this + 1); }
    uint8_t* Payload() { return reinterpret_cast<uint8_t*>(Frames() + frameCapacity); }
    const uint8_t* Payload() const { return reinterpret_cast<const uint8_t*>(Frames() + frameCapacity); }
    uint64_t PayloadRoom() const { return payloadCapacity - payloadSize; }

    // Reserves `size` payload bytes for a new frame; null when the frame
    // table or the payload is full.
    uint8_t* AddFrame(uint64_t size);
    // Reserves `size` payload bytes for a BlockAdditional of BlockMore
    // `moreIndex`; null when there is no room.
    uint8_t* AddAddition(uint32_t moreIndex, uint64_t size);

    unsigned track = 0;
    MediaTime timestamp = 0;
    unsigned frameCount = 0;
    unsigned frameCapacity = 0;
    unsigned additionCount = 0;
    uint64_t payloadSize = 0;
    uint64_t payloadCapacity = 0;
    int64_t discardPadding = 0;  // ns
    uint64_t duration = 0;       // BlockDuration, ns; 0 when absent
    WebmPacketAddition additions[kMaxAdditions] = {};

private:
    WebmPacket() = default;
};
