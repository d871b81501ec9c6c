// libFuzzer target: the Opus decoder over arbitrary headers and packets.
//
// Input: byte 0 picks the OpusHead (0: stereo, mapping family 0; 1: 5.1,
// family 1; otherwise the next byte gives the length of a header taken from
// the input). Then records, each: flags (bit 0 decode-only, bit 1 a flush
// marker before the packet), a timestamp step in ms (2 bytes, little
// endian), a DiscardPadding in ms (1 byte, signed), a packet length (2
// bytes) and the packet. Every PcmFrame is read to its last sample, and no
// tracked block may be left behind.
#include "decode/OpusDecoder.h"
#include "framework/FrameQueue.h"

#include <OrvanTesting.h>

#include <QUORMemory.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

const uint8_t kStereoHead[] = {'O', 'p', 'u', 's', 'H', 'e', 'a', 'd', 1, 2, 0x38, 1, 0x80, 0xBB, 0, 0, 0, 0, 0};
const uint8_t kSurroundHead[] = {'O', 'p', 'u', 's', 'H', 'e', 'a', 'd', 1, 6, 0x38, 1, 0x80, 0xBB,
                                 0,   0,   0,   0,   1,   4, 2, 0, 4, 1, 2, 3, 5};

class FuzzFrame final : public IEncodedFrame {
public:
    FuzzFrame(MediaTime timestamp, const uint8_t* data, uint32_t size, bool decodeOnly, int64_t padding,
              bool flush)
        : m_timestamp(timestamp), m_data(data), m_size(size), m_decodeOnly(decodeOnly), m_padding(padding),
          m_flush(flush) {}
    int32_t GetChunkCount() const override { return m_flush ? 0 : 1; }
    MediaTime GetTimestamp() const override { return m_timestamp; }
    bool IsFlushMarker() const override { return m_flush; }
    bool GetChunk(int32_t index, const uint8_t*& data, uint32_t& size) const override {
        if (m_flush || index != 0) return false;
        data = m_data;
        size = m_size;
        return true;
    }
    bool GetAlphaChunk(const uint8_t*&, uint32_t&) const override { return false; }
    bool IsDecodeOnly() const override { return m_decodeOnly; }
    int64_t GetDiscardPadding() const override { return m_padding; }

private:
    MediaTime m_timestamp;
    const uint8_t* m_data;
    uint32_t m_size;
    bool m_decodeOnly;
    int64_t m_padding;
    bool m_flush;
};

uint64_t LiveBlocks() {
    uint64_t total = 0;
    for (auto& [tag, count] : OrvanTrackedMemory()) total += count.blocks;
    return total;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint64_t before = LiveBlocks();
    size_t pos = 1;
    const uint8_t* header = kStereoHead;
    size_t headerSize = sizeof(kStereoHead);
    if (data[0] == 1) {
        header = kSurroundHead;
        headerSize = sizeof(kSurroundHead);
    } else if (data[0] > 1) {
        if (size < 2 || size - 2 < data[1]) return 0;
        header = data + 2;
        headerSize = data[1];
        pos = 2 + headerSize;
    }
    {
        AudioMetadata metadata;
        metadata.codec = AudioCodec_Opus;
        metadata.codecDelay = 6'500'000;
        metadata.codecData[0].Assign(header, uint32_t(headerSize), "fuzz/header");
        EncodedFrameQueue input(kFrameQueueUnlimited);
        OpusDecoder decoder(&metadata, &input);
        MediaTime time = 0;
        while (pos + 6 <= size) {
            const uint8_t flags = data[pos];
            time += MediaTime(data[pos + 1] | data[pos + 2] << 8) * 1'000'000;
            const int64_t padding = int64_t(int8_t(data[pos + 3])) * 1'000'000;
            size_t length = size_t(data[pos + 4] | data[pos + 5] << 8);
            pos += 6;
            if (length > size - pos) length = size - pos;
            if (flags & 2) input.Push(QUOR_NEW(FuzzFrame, "fuzz/frame", time, nullptr, 0, false, 0, true));
            input.Push(QUOR_NEW(FuzzFrame, "fuzz/frame", time, data + pos, uint32_t(length), (flags & 1) != 0,
                                padding, false));
            pos += length;
        }
        input.Close();
        volatile int sink = 0;
        if (decoder.GetError() == 0) {
            while (FramePtr<PcmFrame> frame = decoder.GetOutputQueue()->Pop()) {
                if (frame->channels != (frame->sampleCount ? decoder.GetChannels() : 0)) std::abort();
                const size_t values = size_t(frame->sampleCount) * size_t(frame->channels);
                for (size_t i = 0; i < values; ++i) sink = sink + frame->samples[i];
            }
        }
    }
    if (LiveBlocks() > before) {
        std::fprintf(stderr, "tracked blocks left behind\n");
        std::abort();
    }
    return 0;
}
