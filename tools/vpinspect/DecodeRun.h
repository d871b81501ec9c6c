// Runs the module's WebM parser and decoders over a whole file, without a
// clock (every picture is presented, the skip threshold is never set): the
// core of `vpinspect frames` and `vpinspect audio`, also used by the tests
// that compare the decoders with reference decodes.
#pragma once

#include "FileStream.h"
#include "decode/VorbisDecoder.h"
#include "decode/VpxDecoder.h"
#include "framework/MediaFactories.h"

#include <QUORMemory.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace decoderun {

enum Result {
    kDecoded = 0,    // the whole track
    kFailed = 1,     // nothing decoded: see the message
    kCorrupt = 2,    // decoded up to a packet the parser could not read
    kRefused = 3,    // the video decoder refused pictures: see the message
};

// A parser over a file read on demand, destroyed with its queues closed.
class ParsedFile {
public:
    ~ParsedFile() {
        if (!m_parser) return;
        m_parser->CloseQueues();
        if (m_release) m_release();
        QuorDelete(m_parser);
    }

    bool Open(const std::string& path, unsigned mask, int32_t audioTrack, std::string& message) {
        m_stream = std::make_unique<FileStream>(path);
        if (!m_stream->IsOpen()) {
            message = "cannot open " + path;
            return false;
        }
        m_parser = CreateVideoContainerParser(m_stream.get(), mask, audioTrack, false);
        if (!m_parser) {
            message = "cannot create the parser";
            return false;
        }
        m_parser->GetVideoMetadata();  // waits until the header has been read
        if (m_parser->GetError() != 0) {
            message = "not a readable WebM file";
            return false;
        }
        return true;
    }

    IVideoContainerParser* Parser() { return m_parser; }
    // Called before the parser goes: destroys the decoder reading its queue.
    void OnRelease(std::function<void()> release) { m_release = std::move(release); }
    Result Finish() const { return m_parser->GetError() == 0 ? kDecoded : kCorrupt; }

private:
    std::unique_ptr<FileStream> m_stream;
    IVideoContainerParser* m_parser = nullptr;
    std::function<void()> m_release;
};

// Decodes the first video track. `observer` sees every YuvFrame on the
// decode thread; `onFrame` every VideoFrame, in order, on the calling thread.
// `decodeThreads` as VpxDecoder takes it (0: chosen by the picture size).
inline Result DecodeVideoFile(const std::string& path, VpxDecoder::PictureObserver* observer,
                              const std::function<void(const VideoFrame&)>& onFrame, std::string& message,
                              uint32_t decodeThreads = 0) {
    ParsedFile file;
    if (!file.Open(path, kStreamMaskVideo, 0, message)) return kFailed;
    const VideoMetadata* metadata = file.Parser()->GetVideoMetadata();
    EncodedFrameQueue* queue = file.Parser()->GetVideoQueue();
    if (!queue) {
        message = "no video track";
        return kFailed;
    }
    if (metadata->codec != VideoCodec_VP8 && metadata->codec != VideoCodec_VP9) {
        message = "the video codec is not VP8 or VP9";
        return kFailed;
    }
    VpxDecoder* decoder = QUOR_NEW(VpxDecoder, "vpinspect/VpxDecoder", metadata, queue, observer, decodeThreads);
    if (!decoder) {
        message = "cannot create the decoder";
        return kFailed;
    }
    file.OnRelease([decoder] { QuorDelete(decoder); });
    while (FramePtr<VideoFrame> frame = decoder->GetOutputQueue()->Pop()) onFrame(*frame);
    if (decoder->GetError() != 0) {
        message = "the video decoder refused a picture larger than it takes (16384 pixels a side, 7680 x 4320 in all)";
        return kRefused;
    }
    return file.Finish();
}

// Decodes audio track `track` (0 = the first audio track); `onFrame` sees
// every PcmFrame, timestamp markers included, in order; `onFormat`, when
// given, the decoder's sound format (from the codec's header) first.
inline Result DecodeAudioFile(const std::string& path, int32_t track,
                              const std::function<void(const PcmFrame&)>& onFrame, std::string& message,
                              const std::function<void(const AudioMetadata&)>& onFormat = nullptr) {
    ParsedFile file;
    if (!file.Open(path, kStreamMaskAudio, track, message)) return kFailed;
    const AudioMetadata* metadata = file.Parser()->GetAudioMetadata();
    EncodedFrameQueue* queue = file.Parser()->GetAudioQueue();
    if (!queue) {
        message = "no audio track";
        return kFailed;
    }
    IAudioDecoder* decoder = CreateAudioDecoder(metadata, queue);
    if (!decoder) {
        message = "the audio codec is not Vorbis or Opus";
        return kFailed;
    }
    file.OnRelease([decoder] { QuorDelete(decoder); });
    if (decoder->GetError() != 0) {
        message = "the codec headers were rejected";
        return kFailed;
    }
    if (onFormat) onFormat(*decoder->GetOutputMetadata());
    while (FramePtr<PcmFrame> frame = decoder->GetOutputQueue()->Pop()) onFrame(*frame);
    return file.Finish();
}

}  // namespace decoderun
