// A VorbisDecoder on a test-owned input queue.
#pragma once

#include "DecodeTestSupport.h"

#include "decode/VorbisDecoder.h"

#include <cmath>
#include <optional>
#include <vector>

namespace vptest {

struct PcmOut {
    MediaTime timestamp = 0;
    int32_t channels = 0;
    int32_t sampleCount = 0;
    std::vector<int16_t> samples;
    bool IsMarker() const { return channels == 0 && sampleCount == 0; }
};

inline PcmOut CopyPcm(const PcmFrame& frame) {
    PcmOut out;
    out.timestamp = frame.timestamp;
    out.channels = frame.channels;
    out.sampleCount = frame.sampleCount;
    out.samples.assign(frame.samples, frame.samples + size_t(frame.channels) * frame.sampleCount);
    return out;
}

// A 440 Hz tone at half scale on the left channel, silence on the others.
inline float LeftTone(int channel, int i) {
    return channel == 0 ? 0.5f * std::sin(float(i) * 2.0f * 3.14159265f * 440.0f / 44100.0f) : 0.0f;
}

// The samples of every frame but the markers, in order.
inline std::vector<int16_t> JoinSamples(const std::vector<PcmOut>& frames) {
    std::vector<int16_t> out;
    for (const PcmOut& f : frames) out.insert(out.end(), f.samples.begin(), f.samples.end());
    return out;
}

struct VorbisHarness {
    explicit VorbisHarness(const VorbisStream& stream) {
        FillVorbisMetadata(stream, metadata);
        decoder.emplace(&metadata, &input);
    }
    // With a container that declares another channel count and rate.
    VorbisHarness(const VorbisStream& stream, uint32_t metadataChannels, uint32_t metadataRate) {
        FillVorbisMetadata(stream, metadata);
        metadata.channels = metadataChannels;
        metadata.sampleRate = metadataRate;
        decoder.emplace(&metadata, &input);
    }
    ~VorbisHarness() {
        input.Close();
        decoder.reset();
    }

    FrameQueue<PcmFrame>& Output() { return *decoder->GetOutputQueue(); }

    // Pushes packets [first, last) with timestamps index * 10 ms.
    void PushPackets(const VorbisStream& stream, size_t first, size_t last, bool decodeOnly = false) {
        for (size_t i = first; i < last; ++i)
            input.Push(MakeFrame(MediaTime(i) * 10 * kMs, stream.packets[i], std::nullopt, decodeOnly));
    }

    // Pushes packets [first, last) with the given timestamps (one per packet
    // of the stream).
    void PushTimed(const VorbisStream& stream, size_t first, size_t last, const std::vector<MediaTime>& timestamps) {
        for (size_t i = first; i < last; ++i) input.Push(MakeFrame(timestamps[i], stream.packets[i]));
    }

    std::vector<PcmOut> Take(size_t count) {
        std::vector<PcmOut> out;
        while (out.size() < count) {
            FramePtr<PcmFrame> frame = Output().Pop();
            if (!frame) break;
            out.push_back(CopyPcm(*frame));
        }
        return out;
    }

    std::vector<PcmOut> Drain() {
        input.Close();
        return Take(~size_t(0));
    }

    AudioMetadata metadata;
    EncodedFrameQueue input{kFrameQueueUnlimited};
    std::optional<VorbisDecoder> decoder;
};

}  // namespace vptest
