// A VpxDecoder on a test-owned input queue, with a log of every picture the
// decode thread queues.
#pragma once

#include "DecodeTestSupport.h"

#include "decode/VpxDecoder.h"

#include <atomic>
#include <mutex>
#include <optional>
#include <vector>

namespace vptest {

inline Planes CopyPlanes(const YuvFrame& frame) {
    Planes p;
    p.width = frame.width;
    p.height = frame.height;
    p.chromaShift = frame.chromaShift;
    p.timestamp = frame.timestamp;
    p.colour = frame.colour;
    p.referred = frame.RefersToBuffers();
    // Row by row: a frame that refers to the decoder's buffers has their
    // pitches.
    for (uint32_t r = 0; r < frame.height; ++r) {
        p.y.insert(p.y.end(), frame.YRow(r), frame.YRow(r) + frame.width);
        if (frame.a) p.a.insert(p.a.end(), frame.ARow(r), frame.ARow(r) + frame.width);
    }
    for (uint32_t r = 0; r < frame.ChromaHeight(); ++r) {
        p.u.insert(p.u.end(), frame.URow(r), frame.URow(r) + frame.ChromaWidth());
        p.v.insert(p.v.end(), frame.VRow(r), frame.VRow(r) + frame.ChromaWidth());
    }
    return p;
}

class PictureLog : public VpxDecoder::PictureObserver {
public:
    void BeforeDecode() override { ++decodes; }
    void OnPicture(const YuvFrame& frame) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_pictures.push_back(CopyPlanes(frame));
    }
    std::vector<Planes> Pictures() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_pictures;
    }
    size_t Count() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_pictures.size();
    }
    std::vector<MediaTime> Timestamps() {
        std::vector<MediaTime> out;
        for (const Planes& p : Pictures()) out.push_back(p.timestamp);
        return out;
    }

    std::atomic<int> decodes{0};  // chunks handed to libvpx

private:
    std::mutex m_mutex;
    std::vector<Planes> m_pictures;
};

struct VpxHarness {
    explicit VpxHarness(VideoCodec codec, VideoColour trackColour = VideoColour(), uint32_t decodeThreads = 0) {
        metadata.codec = codec;
        metadata.colour = trackColour;
        decoder.emplace(&metadata, &input, &log, decodeThreads);
    }
    ~VpxHarness() {
        input.Close();
        decoder.reset();
    }

    void Push(IEncodedFrame* frame) { input.Push(frame); }
    // Pushes the pictures with timestamps i * step (alpha from the second
    // stream when given).
    void PushStream(const std::vector<EncodedPicture>& pictures, MediaTime step = 33 * kMs,
                    const std::vector<EncodedPicture>* alpha = nullptr) {
        for (size_t i = 0; i < pictures.size(); ++i) {
            std::optional<Bytes> alphaData;
            if (alpha) alphaData = (*alpha)[i].data;
            Push(MakeFrame(MediaTime(i) * step, pictures[i].data, alphaData));
        }
    }

    // Ends the input and collects every VideoFrame until the output closes.
    std::vector<MediaTime> Drain() {
        input.Close();
        std::vector<MediaTime> out;
        while (FramePtr<VideoFrame> frame = decoder->GetOutputQueue()->Pop()) out.push_back(frame->timestamp);
        return out;
    }

    VideoMetadata metadata;
    EncodedFrameQueue input{kFrameQueueUnlimited};
    PictureLog log;
    std::optional<VpxDecoder> decoder;
};

}  // namespace vptest
