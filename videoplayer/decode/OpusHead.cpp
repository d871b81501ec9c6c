/*
 * Turns an Opus track's codec data into the stream counts and channel table of an OpusHead.
 * ParseOpusHead checks the size before it reads the bytes behind it; MapOpusChannelsToWavOrder
 * then permutes the parsed table, once only, since a second call would permute it again.
 */
#include "decode/OpusHead.h"

#include "decode/ChannelOrder.h"

#include <cstring>

namespace {

constexpr uint32_t kFixedSize = 19;  // up to and including the mapping family

uint32_t ReadLe16(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }
uint32_t ReadLe32(const uint8_t* p) { return ReadLe16(p) | ReadLe16(p + 2) << 16; }


}  // namespace

bool ParseOpusHead(const uint8_t* data, uint32_t size, OpusHead& head) {
    // Fields are stored as they are read, so after a false return head may hold part of a rejected
    // header.
    head = OpusHead();
    if (!data || size < kFixedSize || std::memcmp(data, "OpusHead", 8) != 0) return false;
    if ((data[8] >> 4) != 0) return false;  // a major version this decoder does not know
    head.channels = data[9];
    head.preSkip = int32_t(ReadLe16(data + 10));
    head.inputRate = ReadLe32(data + 12);
    // The gain is signed: 0xFF00 becomes -256, which is -1 dB.
    head.outputGain = int16_t(uint16_t(ReadLe16(data + 16)));
    head.mappingFamily = data[18];
    if (head.channels < 1) return false;
    switch (head.mappingFamily) {
    case 0:
        if (head.channels > 2) return false;
        head.streams = 1;
        head.coupledStreams = head.channels - 1;
        head.mapping[0] = 0;
        head.mapping[1] = 1;
        return true;
    case 1: {
        if (head.channels > OpusHead::kMaxChannels || size < kFixedSize + 2 + uint32_t(head.channels)) return false;
        head.streams = data[19];
        head.coupledStreams = data[20];
        if (head.streams < 1 || head.coupledStreams > head.streams || head.streams + head.coupledStreams > 255)
            return false;
        // A coupled stream yields two channels: 4 streams, 2 of them coupled, give 6, so entries 0
        // to 5 and 255 pass.
        const int coded = head.streams + head.coupledStreams;
        for (int i = 0; i < head.channels; ++i) {
            const uint8_t entry = data[21 + i];
            if (entry != 255 && entry >= coded) return false;
            head.mapping[i] = entry;
        }
        return true;
    }
    default:
        return false;
    }
}

void MapOpusChannelsToWavOrder(OpusHead& head) {
    if (head.mappingFamily != 1 || head.channels < 3 || head.channels > OpusHead::kMaxChannels) return;
    uint8_t vorbisOrder[OpusHead::kMaxChannels];
    // Works from a copy, because the loop overwrites entries that later channels still have to
    // read.
    std::memcpy(vorbisOrder, head.mapping, sizeof(vorbisOrder));
    for (int i = 0; i < head.channels; ++i) head.mapping[i] = vorbisOrder[VorbisToWavOrder(head.channels)[i]];
}
