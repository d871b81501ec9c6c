// An OpusDecoder on a test-owned input queue, fed with the packets of a
// fixture file, and the fixtures' libopus reference decodes.
#pragma once

#include "DecodeTestSupport.h"
#include "TestSupport.h"
#include "VorbisTestHarness.h"

#include "../../tools/vpinspect/DecodeRun.h"
#include "decode/OpusDecoder.h"

#include <fstream>
#include <optional>
#include <vector>

namespace vptest {

struct OpusPacket {
    MediaTime timestamp = 0;
    Bytes data;
    int64_t discardPadding = 0;
};

// The packets of a fixture's first audio track, and its metadata.
inline std::vector<OpusPacket> ReadOpusPackets(const std::string& fixture, AudioMetadata& metadata) {
    std::vector<OpusPacket> packets;
    decoderun::ParsedFile file;
    std::string message;
    if (!file.Open(FixturePath(fixture), kStreamMaskAudio, 0, message)) {
        ADD_FAILURE() << message;
        return packets;
    }
    metadata = *file.Parser()->GetAudioMetadata();
    EncodedFrameQueue* queue = file.Parser()->GetAudioQueue();
    while (EncodedFramePtr frame = queue ? queue->Pop() : EncodedFramePtr()) {
        const uint8_t* data;
        uint32_t size;
        if (frame->IsFlushMarker() || !frame->GetChunk(0, data, size)) continue;
        packets.push_back({frame->GetTimestamp(), Bytes(data, data + size), frame->GetDiscardPadding()});
    }
    return packets;
}

inline std::vector<int16_t> ReadS16(const std::string& path) {
    std::vector<int16_t> out;
    std::ifstream in(path, std::ios::binary);
    uint8_t pair[2];
    while (in.read(reinterpret_cast<char*>(pair), 2)) out.push_back(int16_t(uint16_t(pair[0] | pair[1] << 8)));
    return out;
}

// A fake frame with a DiscardPadding.
class PaddedFrame final : public FakeEncodedFrame {
public:
    PaddedFrame(const OpusPacket& packet, MediaTime timestamp, bool decodeOnly)
        : FakeEncodedFrame(timestamp, {packet.data}, std::nullopt, decodeOnly, false),
          m_padding(packet.discardPadding) {}
    int64_t GetDiscardPadding() const override { return m_padding; }

private:
    int64_t m_padding;
};

// The sound of a decoder's output split into runs, each led by its marker.
struct SoundRun {
    MediaTime marker = 0;
    int32_t channels = 0;
    std::vector<int16_t> samples;
    size_t SampleCount() const { return channels ? samples.size() / size_t(channels) : 0; }
};

inline std::vector<SoundRun> SplitRuns(const std::vector<PcmOut>& frames) {
    std::vector<SoundRun> runs;
    for (const PcmOut& f : frames) {
        if (f.IsMarker()) {
            runs.push_back({f.timestamp, 0, {}});
            continue;
        }
        if (runs.empty()) runs.push_back({});  // sound without a marker: a fault the tests see
        runs.back().channels = f.channels;
        runs.back().samples.insert(runs.back().samples.end(), f.samples.begin(), f.samples.end());
    }
    return runs;
}

struct OpusHarness {
    explicit OpusHarness(const std::string& fixture) : packets(ReadOpusPackets(fixture, metadata)) {
        decoder.emplace(&metadata, &input);
    }
    ~OpusHarness() {
        input.Close();
        decoder.reset();
    }

    // Pushes packets [first, last), shifted by `shift` ns.
    void Push(size_t first, size_t last, bool decodeOnly = false, int64_t shift = 0) {
        for (size_t i = first; i < last && i < packets.size(); ++i)
            input.Push(QUOR_NEW(PaddedFrame, "test/encoded frame", packets[i],
                                MediaTime(int64_t(packets[i].timestamp) + shift), decodeOnly));
    }
    void PushFlushMarker(MediaTime timestamp) { input.Push(MakeFlushMarker(timestamp)); }

    std::vector<SoundRun> DrainRuns() {
        input.Close();
        std::vector<PcmOut> out;
        while (FramePtr<PcmFrame> frame = decoder->GetOutputQueue()->Pop()) out.push_back(CopyPcm(*frame));
        return SplitRuns(out);
    }

    AudioMetadata metadata;
    std::vector<OpusPacket> packets;
    EncodedFrameQueue input{kFrameQueueUnlimited};
    std::optional<OpusDecoder> decoder;
};

}  // namespace vptest
