// VP8/VP9 video decoder with optional alpha. Two threads: DecodeThread
// decodes encoded frames into planar YuvFrames (m_yuvQueue), ConvertThread
// turns them into BGRA VideoFrames (the output queue); a third decodes the
// alpha stream, when there is one, beside each colour picture. Pictures that
// are too late for the clock (SetSkipThreshold) are decoded but not presented;
// far behind it, decoding skips ahead to a queued key frame.
//
// VP9 decodes into buffers of the decoder's own (m_frameBuffers), and a
// picture that needs no conversion travels as a YuvFrame that refers to
// them until the convert thread is done with it; VP8 pictures, and pictures
// stored in another form than decoded, are copied into the frame.
#pragma once

#include "decode/VpxAlphaThread.h"
#include "decode/VpxFrameBufferPool.h"
#include "decode/VpxImageCopy.h"
#include "framework/FramePools.h"
#include "framework/FrameQueue.h"
#include "framework/Frames.h"
#include "framework/IVideoDecoder.h"
#include "framework/Metadata.h"

#include <QuorMutex.h>
#include <QuorThread.h>

#include <vpx/vpx_decoder.h>

#include <atomic>
#include <cstdint>

class VpxDecoder : public IVideoDecoder, public FrameOwner<YuvFrame>, public FrameOwner<VideoFrame> {
public:
    // Sees every picture the decode thread queues for conversion, on the
    // decode thread, just before it is queued (tools use it to checksum the
    // decoded planes). It must not keep the frame.
    class PictureObserver {
    public:
        virtual void OnPicture(const YuvFrame& frame) = 0;
        // Just before each chunk is handed to libvpx, on the decode thread
        // (tests make the decoder slow with it).
        virtual void BeforeDecode() {}

    protected:
        ~PictureObserver() = default;
    };

    // Starts both threads when the codec is VP8 or VP9; otherwise GetError
    // reports 1 and nothing runs: the output queue then stays open and
    // empty. The metadata and the input queue are
    // borrowed; the observer, when given, must outlive the decoder.
    // `decodeThreads` 0 lets the track's picture size choose how many
    // threads libvpx decodes with (VpxDecodeThreads.h); tools and tests can
    // name the count.
    VpxDecoder(const VideoMetadata* metadata, EncodedFrameQueue* inputQueue, PictureObserver* observer = nullptr,
               uint32_t decodeThreads = 0);
    // Precondition: every VideoFrame taken from the output queue has been
    // released. A running decoder closes its input queue if its owner has
    // not yet done so.
    ~VpxDecoder() override;
    // A picture refused while decoding sets the error too; only a decoder
    // without threads never started.
    bool CouldNotStart() override { return !m_decodeThread.IsJoinable(); }
    VpxDecoder(const VpxDecoder&) = delete;
    VpxDecoder& operator=(const VpxDecoder&) = delete;

    FrameQueue<VideoFrame>* GetOutputQueue() override { return &m_outputQueue; }
    void SetSkipThreshold(MediaTime threshold) override;
    // 1 also once a picture larger than the decoder takes (VpxPictureLimit.h)
    // was refused; decoding goes on with the next key frame of a size it
    // takes. 1 too for a stream none of whose chunks decode (at the end of
    // its input, or after a long run of failures).
    int32_t GetError() override { return m_error.load(); }

    void ReturnFrame(YuvFrame* frame) override;
    void ReturnFrame(VideoFrame* frame) override;

    // For tests: the internal queue between the two threads, the current
    // threshold, and the buffers libvpx decodes VP9 into.
    FrameQueue<YuvFrame>* GetYuvQueue() { return &m_yuvQueue; }
    VpxFrameBufferPool& GetFrameBuffers() { return m_frameBuffers; }
    MediaTime GetSkipThreshold() const { return m_skipThreshold.load(); }
    // The threads libvpx decodes each stream with.
    uint32_t GetDecodeThreads() const { return m_decodeThreads; }

private:
    YuvFrame* AcquireYuvFrame(uint32_t width, uint32_t height, int32_t chromaShift, bool hasAlpha);
    VideoFrame* AcquireVideoFrame(int32_t width, int32_t height);

    void DecodeThread();
    void ConvertThread();
    // Decodes one chunk of an encoded frame and queues its pictures.
    // False when the chunk was refused or failed to decode.
    bool DecodeChunk(const IEncodedFrame& frame, int32_t index);
    // False for a chunk whose picture or alpha picture is too large, and for
    // the chunks after it until a key frame of an acceptable size.
    bool AcceptChunkSize(const IEncodedFrame& frame, int32_t index);
    bool ShouldPresent(MediaTime timestamp, const uint8_t* data, uint32_t size) const;
    // True for a chunk left undecoded because decoding fell far behind the
    // clock and a key frame is queued to go on from (the chunks up to that
    // key frame are left out too).
    bool SkipToKeyFrame(const IEncodedFrame& frame, int32_t index);
    void QueuePictures(MediaTime timestamp);
    // A frame that refers to the decoded picture (and alpha picture) in
    // m_frameBuffers; null when it cannot, and the picture is copied.
    YuvFrame* ReferToPicture(const vpx_image_t& image, const vpx_image_t* alpha, const VpxPictureShape& shape);
    YuvFrame* CopyPicture(const vpx_image_t& image, const vpx_image_t* alpha, const VpxPictureShape& shape);
    void HandleFlushMarker();
    bool WaitForConvertInput();
    void ShowLastDecodeOnlyPicture();
    bool InitCodec(vpx_codec_ctx_t& codec);

    QuorMutex m_poolMutex;
    VpxFrameBufferPool m_frameBuffers;  // outlives every frame and both contexts
    YuvFramePool m_yuvPool;
    YuvRecordPool m_yuvRecordPool;  // frames that refer to m_frameBuffers
    VideoFramePool m_videoPool;
    FrameQueue<YuvFrame> m_yuvQueue;
    EncodedFrameQueue* m_inputQueue;
    FrameQueue<VideoFrame> m_outputQueue;
    vpx_codec_ctx_t m_codec;
    vpx_codec_ctx_t m_alphaCodec;
    VpxAlphaThread m_alphaThread;  // decodes into m_alphaCodec beside the colour picture
    VideoCodec m_videoCodec;
    VideoColour m_trackColour;  // the container's colour signal, for pictures whose bitstream gives none
    PictureObserver* m_observer;
    uint32_t m_decodeThreads;
    uint32_t m_generation = 0;  // decode thread: the seek generation of the last flush marker
    std::atomic<uint64_t> m_skipThreshold{0};
    std::atomic<bool> m_stop{false};
    QuorThread m_decodeThread;
    QuorThread m_convertThread;
    std::atomic<int32_t> m_error{0};

    // Decode-thread state.
    bool m_codecReady = false;
    bool m_alphaDecided = false;
    bool m_alphaActive = false;
    bool m_alphaReady = false;
    bool m_refusedPicture = false;
    bool m_decodedAny = false;  // a chunk has decoded since the decoder started
    uint32_t m_failedRun = 0;   // chunks failed in a row
    MediaTime m_lastDecodeOnly = kNoMediaTime;  // the last chunk decoded, when it was decode-only
    MediaTime m_previousPicture = kNoMediaTime;  // the last picture's chunk decoded or skipped
    bool m_presentedSinceFlush = false;        // a picture was queued since the last flush marker
    bool m_skippingToKeyFrame = false;
    MediaTime m_farBehindFrom = kNoMediaTime;  // the first chunk of a run decoded far behind
};
