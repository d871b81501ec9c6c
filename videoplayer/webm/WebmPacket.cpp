/*
 * Lays out a block's record, frame table and payload in one allocation and hands out slices of it.
 * Create fixes both capacities; AddFrame and AddAddition then take payload bytes from the same
 * running offset, and the caller fills the returned memory. The accessors below turn the stored
 * offsets back into pointers, which stay valid until the packet is destroyed.
 */
#include "webm/WebmPacket.h"

#include "webm/WebmDemuxer.h"

#include <QUORMemory.h>

#include <new>

// The frame table starts right behind the record, so the record's size must keep the spans
// aligned.
static_assert(sizeof(WebmPacket) % alignof(WebmPacketSpan) == 0);

WebmPacket* WebmPacket::Create(unsigned frameCapacity, uint64_t payloadCapacity) {
    // The payload bound keeps every offset and size within the 32 bits of a span, and the total
    // within a 32-bit size_t.
    if (frameCapacity > kMaxFrames || payloadCapacity > (uint64_t(1) << 31)) return nullptr;
    size_t bytes = sizeof(WebmPacket) + frameCapacity * sizeof(WebmPacketSpan) + static_cast<size_t>(payloadCapacity);
    void* block = QUOR_MALLOC(bytes, kTag);
    if (!block) return nullptr;
    auto* packet = new (block) WebmPacket();
    // Payload() finds its start by skipping frameCapacity spans, so this must not change once
    // bytes have been handed out.
    packet->frameCapacity = frameCapacity;
    packet->payloadCapacity = payloadCapacity;
    return packet;
}

void WebmPacket::Destroy(WebmPacket* packet) {
    if (!packet) return;
    // Placement new built the record, so its destructor is run by hand before the block is
    // released.
    packet->~WebmPacket();
    QUOR_FREE(packet);
}

uint8_t* WebmPacket::AddFrame(uint64_t size) {
    // payloadSize never passes payloadCapacity through these checks, so PayloadRoom cannot wrap.
    // With a capacity of 100, frames of 60 and 30 get offsets 0 and 60; a further 11 bytes are
    // refused and nothing changes.
    if (frameCount >= frameCapacity || size > PayloadRoom()) return nullptr;
    WebmPacketSpan& span = Frames()[frameCount++];
    span.offset = static_cast<uint32_t>(payloadSize);
    span.size = static_cast<uint32_t>(size);
    payloadSize += size;
    return Payload() + span.offset;
}

uint8_t* WebmPacket::AddAddition(uint32_t moreIndex, uint64_t size) {
    if (additionCount >= kMaxAdditions || size > PayloadRoom()) return nullptr;
    WebmPacketAddition& addition = additions[additionCount++];
    // BlockAddID is 1 by default in Matroska, so an addition carries that id unless it is set
    // otherwise.
    addition.id = 1;
    addition.moreIndex = moreIndex;
    addition.span.offset = static_cast<uint32_t>(payloadSize);
    addition.span.size = static_cast<uint32_t>(size);
    payloadSize += size;
    return Payload() + addition.span.offset;
}

// ---- the demuxer's packet accessors ---------------------------------------

unsigned WebmPacketTrack(const WebmPacket* packet) { return packet->track; }

MediaTime WebmPacketTimestamp(const WebmPacket* packet) { return packet->timestamp; }

unsigned WebmPacketFrameCount(const WebmPacket* packet) { return packet->frameCount; }

bool WebmPacketFrame(const WebmPacket* packet, unsigned index, const uint8_t*& data, size_t& size) {
    if (index >= packet->frameCount) return false;
    const WebmPacketSpan& span = packet->Frames()[index];
    data = packet->Payload() + span.offset;
    size = span.size;
    return true;
}

bool WebmPacketAdditional(const WebmPacket* packet, uint64_t id, const uint8_t*& data, size_t& size) {
    // The first addition with the id wins if several share it; with no match, data and size are
    // left untouched.
    for (unsigned i = 0; i < packet->additionCount; ++i) {
        const WebmPacketAddition& addition = packet->additions[i];
        if (addition.id != id) continue;
        data = packet->Payload() + addition.span.offset;
        size = addition.span.size;
        return true;
    }
    return false;
}

int64_t WebmPacketDiscardPadding(const WebmPacket* packet) { return packet->discardPadding; }
MediaTime WebmPacketDuration(const WebmPacket* packet) { return packet->duration; }
unsigned WebmPacketAdditionCount(const WebmPacket* packet) { return packet->additionCount; }

void WebmFreePacket(WebmPacket* packet) { WebmPacket::Destroy(packet); }
