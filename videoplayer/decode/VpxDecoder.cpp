#include "decode/VpxDecoder.h"

#include "decode/VpxDecodeThreads.h"
#include "decode/VpxImageCopy.h"
#include "decode/VpxPictureLimit.h"
#include "decode/YuvToBgra.h"
#include "framework/ThreadPriority.h"

#include <QuorServices.h>

#include <vpx/vp8dx.h>

#include <cstring>

namespace {

constexpr uint32_t kQueueLimit = 5;
// A key frame this close before the threshold is still presented.
constexpr MediaTime kKeyFrameGrace = 10'000'000;
// Pictures this far behind the threshold are not decoded when a key frame
// waits in the input: a decoder that has fallen so far behind rarely
// catches up, and decoding what will not be shown only keeps it behind.
constexpr MediaTime kFarBehind = 500'000'000;
// A decoder that stays far behind over this much of its stream is not
// catching up (the processor has no time for it): it leaves the pictures
// out until the next key frame even before that is queued, instead of
// decoding, ever later, pictures nobody sees with time other players need.
// A decoder that is merely late for a moment catches up well within it.
constexpr MediaTime kNotCatchingUp = 1'000'000'000;
// A pause after a chunk that failed, so that failing chunks cannot keep the
// decode thread busy (nothing downstream fills up to make it wait).
constexpr uint32_t kFailedChunkPauseMs = 1;
// Failed chunks in a row, with none decoded before, after which the stream
// counts as undecodable (a looped stream never ends to show it).
constexpr uint32_t kUndecodableRun = 30;

vpx_codec_iface_t* DecoderInterface(VideoCodec codec) {
    return codec == VideoCodec_VP8 ? vpx_codec_vp8_dx() : vpx_codec_vp9_dx();
}

}  // namespace

VpxDecoder::VpxDecoder(const VideoMetadata* metadata, EncodedFrameQueue* inputQueue, PictureObserver* observer,
                       uint32_t decodeThreads)
    : m_poolMutex("VpxDecoder", "m_poolMutex"),
      m_frameBuffers(m_poolMutex, "VpxDecoder::m_frameBuffers"),
      m_yuvPool(m_poolMutex, "VpxDecoder::m_yuvPool"),
      m_yuvRecordPool(m_poolMutex, "VpxDecoder::m_yuvRecordPool"),
      m_videoPool(m_poolMutex, "VpxDecoder::m_videoPool"),
      m_yuvQueue(kQueueLimit, this),
      m_inputQueue(inputQueue),
      m_outputQueue(kQueueLimit, this),
      m_videoCodec(metadata ? metadata->codec : VideoCodec_Unsupported),
      m_trackColour(metadata ? metadata->colour : VideoColour()),
      m_observer(observer),
      m_decodeThreads(decodeThreads > 0 ? decodeThreads
                      : metadata     ? VpxDecodeThreadsFor(metadata->width, metadata->height)
                                     : 1) {
    std::memset(&m_codec, 0, sizeof(m_codec));
    std::memset(&m_alphaCodec, 0, sizeof(m_alphaCodec));
    if (m_videoCodec != VideoCodec_VP8 && m_videoCodec != VideoCodec_VP9) {
        m_error = 1;
        return;
    }
    m_convertThread = QuorThread::Start(&VpxDecoder::ConvertThread, this);
    m_decodeThread = QuorThread::Start(&VpxDecoder::DecodeThread, this);
}

VpxDecoder::~VpxDecoder() {
    // The stop flag goes first: a flush marker handled after the queues are
    // closed below reopens them, and the decode thread then sees the flag
    // and closes them again, so that no thread stays blocked on them.
    m_stop = true;
    m_outputQueue.Close();
    m_yuvQueue.Close();
    // A running decoder can be dropped before its owner has closed the
    // input (its error appeared while it ran); nothing else reads the
    // input, and closing it releases a decode thread waiting in Pop.
    if (m_decodeThread.IsJoinable() && m_inputQueue) m_inputQueue->Close();
    if (m_decodeThread.IsJoinable()) m_decodeThread.Join();
    if (m_convertThread.IsJoinable()) m_convertThread.Join();
    // Members go in reverse order: the queues hand their frames back to the
    // pools, the pools free VideoFrames, then YuvFrames, then the mutex goes.
}

void VpxDecoder::SetSkipThreshold(MediaTime threshold) { m_skipThreshold.store(threshold); }

void VpxDecoder::ReturnFrame(YuvFrame* frame) {
    if (frame && frame->RefersToBuffers()) {
        QuorMutexLock lock(m_poolMutex);
        for (PictureBuffer*& buffer : frame->buffers) {
            m_frameBuffers.Drop(buffer);
            buffer = nullptr;
        }
        m_yuvRecordPool.Return(frame);
        return;
    }
    m_yuvPool.Return(frame);
}

void VpxDecoder::ReturnFrame(VideoFrame* frame) { m_videoPool.Return(frame); }

YuvFrame* VpxDecoder::AcquireYuvFrame(uint32_t width, uint32_t height, int32_t chromaShift, bool hasAlpha) {
    return m_yuvPool.Acquire(width, height, chromaShift, hasAlpha);
}

VideoFrame* VpxDecoder::AcquireVideoFrame(int32_t width, int32_t height) { return m_videoPool.Acquire(width, height); }

// ---- decode thread ----------------------------------------------------------

void VpxDecoder::DecodeThread() {
    tmTaskletZone zone(2, "VpxDecoder::DecodeThread");
    LowerPictureThreadPriority();
    m_codecReady = InitCodec(m_codec);
    while (!m_stop && m_inputQueue) {
        EncodedFramePtr frame = m_inputQueue->Pop();
        if (!frame) {
            // End of input. A seek reopens the input; its flush marker then
            // reopens both of this decoder's queues.
            if (m_failedRun > 0 && !m_decodedAny) m_error = 1;
            ShowLastDecodeOnlyPicture();
            m_yuvQueue.Close();
            if (!m_inputQueue->WaitForReopen(m_stop)) break;
            continue;
        }
        if (frame->IsFlushMarker()) {
            m_generation = frame->GetSeekGeneration();
            m_lastDecodeOnly = kNoMediaTime;
            m_presentedSinceFlush = false;
            m_previousPicture = kNoMediaTime;
            m_skippingToKeyFrame = false;
            m_farBehindFrom = kNoMediaTime;
            HandleFlushMarker();
            continue;
        }
        const int32_t count = frame->GetChunkCount();
        for (int32_t i = 0; i < count && !m_stop; ++i) {
            // A chunk that shows nothing because it failed is not paced by
            // a full output queue: without a pause, a looped file whose
            // chunks all fail would keep this thread and the parser's
            // replay busy for ever.
            if (DecodeChunk(*frame, i)) {
                m_decodedAny = true;
                m_failedRun = 0;
                continue;
            }
            // A single chunk that fails is skipped silently; a stream none of
            // whose chunks ever decode is reported.
            if (++m_failedRun >= kUndecodableRun && !m_decodedAny) m_error = 1;
            QuorThreadSleep(kFailedChunkPauseMs);
        }
    }
    m_yuvQueue.Close();
    m_alphaThread.Stop();
    if (m_codecReady) vpx_codec_destroy(&m_codec);
    if (m_alphaReady) vpx_codec_destroy(&m_alphaCodec);
}

// One thread keeps libvpx's defaults. With more, VP9 also decodes rows in
// parallel (not only tile columns); VP8 uses them when the stream has
// several token partitions. The pictures are the same whatever the count.
bool VpxDecoder::InitCodec(vpx_codec_ctx_t& codec) {
    vpx_codec_dec_cfg_t config;
    std::memset(&config, 0, sizeof(config));
    config.threads = m_decodeThreads;
    const bool threaded = m_decodeThreads > 1;
    if (vpx_codec_dec_init(&codec, DecoderInterface(m_videoCodec), threaded ? &config : nullptr, 0) != VPX_CODEC_OK)
        return false;
    if (m_videoCodec == VideoCodec_VP9) {
        if (threaded) vpx_codec_control(&codec, VP9D_SET_ROW_MT, 1);
        // When this fails libvpx keeps its own buffers and every picture
        // is copied.
        m_frameBuffers.Serve(codec);
    }
    return true;
}

void VpxDecoder::HandleFlushMarker() {
    m_outputQueue.Flush();
    m_yuvQueue.Flush();
    // The marker tells the convert thread to drop what it converted from
    // frames before the discontinuity. When it cannot be allocated, the
    // flush above still removed everything queued so far.
    if (YuvFrame* marker = AllocateYuvFrame(0, 0, 1, false)) m_yuvQueue.Push(marker);
    m_skipThreshold.store(0);
    if (m_stop) {
        m_outputQueue.Close();
        m_yuvQueue.Close();
    }
}

bool VpxDecoder::AcceptChunkSize(const IEncodedFrame& frame, int32_t index) {
    const uint8_t* data = nullptr;
    uint32_t size = 0;
    bool keyFrame = false;
    bool tooLarge = false;
    if (frame.GetChunk(index, data, size) && data && size > 0)
        tooLarge = PeekVpxChunkSize(m_videoCodec, data, size, keyFrame) == VpxChunkSize::kTooLarge;
    bool alphaKeyFrame = false;
    if (frame.GetAlphaChunk(data, size) && data && size > 0)
        tooLarge = tooLarge || PeekVpxChunkSize(m_videoCodec, data, size, alphaKeyFrame) == VpxChunkSize::kTooLarge;
    if (tooLarge) {
        m_error = 1;
        m_refusedPicture = true;
        return false;
    }
    // The pictures after a refused one refer to it.
    if (m_refusedPicture && !keyFrame) return false;
    m_refusedPicture = false;
    return true;
}

bool VpxDecoder::SkipToKeyFrame(const IEncodedFrame& frame, int32_t index) {
    // An alpha stream's key frames need not fall on the colour stream's.
    if (!m_alphaDecided || m_alphaActive || frame.IsDecodeOnly()) return false;
    const uint8_t* data = nullptr;
    uint32_t size = 0;
    if (!frame.GetChunk(index, data, size) || !data || size == 0) return false;
    bool keyFrame = false;
    PeekVpxChunkSize(m_videoCodec, data, size, keyFrame);
    if (keyFrame) {
        m_skippingToKeyFrame = false;
        m_farBehindFrom = kNoMediaTime;
        return false;
    }
    if (m_skippingToKeyFrame) return true;
    const MediaTime threshold = m_skipThreshold.load();
    const MediaTime timestamp = frame.GetTimestamp();
    if (threshold <= timestamp || threshold - timestamp <= kFarBehind) {
        m_farBehindFrom = kNoMediaTime;
        return false;
    }
    if (m_farBehindFrom == kNoMediaTime || timestamp < m_farBehindFrom) m_farBehindFrom = timestamp;
    if (timestamp - m_farBehindFrom >= kNotCatchingUp) {
        m_skippingToKeyFrame = true;
        return true;
    }
    const VideoCodec codec = m_videoCodec;
    m_skippingToKeyFrame = m_inputQueue->AnyQueued([codec](const IEncodedFrame& queued) {
        const uint8_t* bytes = nullptr;
        uint32_t length = 0;
        bool key = false;
        if (queued.IsFlushMarker() || !queued.GetChunk(0, bytes, length) || !bytes || length == 0) return false;
        PeekVpxChunkSize(codec, bytes, length, key);
        return key;
    });
    return m_skippingToKeyFrame;
}

bool VpxDecoder::DecodeChunk(const IEncodedFrame& frame, int32_t index) {
    if (!AcceptChunkSize(frame, index)) return false;
    if (SkipToKeyFrame(frame, index)) {
        m_previousPicture = frame.GetTimestamp();
        return true;
    }
    // The alpha stream is decided by the first chunk: it is decoded for the
    // decoder's whole life exactly when that chunk carries alpha data. It is
    // coded with the picture's codec, and decoded on the alpha thread while
    // the colour picture is decoded here.
    const uint8_t* alphaData = nullptr;
    uint32_t alphaSize = 0;
    bool alphaBegun = false;
    if (frame.GetAlphaChunk(alphaData, alphaSize) && alphaData && alphaSize > 0) {
        if (!m_alphaDecided) {
            m_alphaReady = InitCodec(m_alphaCodec);
            m_alphaDecided = true;
            m_alphaActive = true;
            m_alphaThread.Start(&m_alphaCodec);
        }
        if (m_alphaActive) {
            m_alphaThread.Begin(alphaData, alphaSize);
            alphaBegun = true;
        }
    } else {
        m_alphaDecided = true;
    }

    // An empty chunk carries no picture (libvpx would take it for the end
    // of the stream).
    const uint8_t* data = nullptr;
    uint32_t size = 0;
    if (m_observer) m_observer->BeforeDecode();
    const bool decoded = frame.GetChunk(index, data, size) && data && size > 0 &&
                         vpx_codec_decode(&m_codec, data, size, nullptr, 0) == VPX_CODEC_OK;
    // A chunk whose alpha fails shows no picture; the colour stream has
    // still decoded it, so the pictures that refer to it stay intact.
    const bool alphaDecoded = !alphaBegun || m_alphaThread.Wait();
    if (!decoded || !alphaDecoded) return false;

    const MediaTime timestamp = frame.GetTimestamp();
    if (frame.IsDecodeOnly()) {
        m_skipThreshold.store(0);
        m_lastDecodeOnly = timestamp;
        m_previousPicture = timestamp;
        return true;
    }
    m_lastDecodeOnly = kNoMediaTime;
    m_presentedSinceFlush = true;
    if (ShouldPresent(timestamp, data, size)) QueuePictures(timestamp);
    m_previousPicture = timestamp;
    return true;
}

// A seek whose target lies after the start of the last picture (within its
// interval) finds only pictures before the target, decoded but not shown:
// at the end of the input the last of them is shown after all. It is still
// the decoder's latest picture, as nothing was decoded after it.
void VpxDecoder::ShowLastDecodeOnlyPicture() {
    if (m_lastDecodeOnly != kNoMediaTime && !m_presentedSinceFlush) QueuePictures(m_lastDecodeOnly);
    m_lastDecodeOnly = kNoMediaTime;
    m_presentedSinceFlush = true;
}

bool VpxDecoder::ShouldPresent(MediaTime timestamp, const uint8_t* data, uint32_t size) const {
    const MediaTime threshold = m_skipThreshold.load();
    if (timestamp >= threshold) return true;
    if (threshold - timestamp > kKeyFrameGrace) return false;
    // The key-frame flag comes from the chunk's own header: the decoder's
    // stream information keeps reporting the first key frame on VP9.
    vpx_codec_stream_info_t info;
    std::memset(&info, 0, sizeof(info));
    info.sz = sizeof(info);
    vpx_codec_peek_stream_info(DecoderInterface(m_videoCodec), data, size, &info);
    return info.is_kf != 0;
}

void VpxDecoder::QueuePictures(MediaTime timestamp) {
    vpx_codec_iter_t iter = nullptr;
    while (const vpx_image_t* image = vpx_codec_get_frame(&m_codec, &iter)) {
        // A size change that no header showed before decoding.
        if (!VpxPictureSizeAllowed(image->d_w, image->d_h)) {
            m_error = 1;
            continue;
        }
        VpxPictureShape shape;
        if (!GetVpxPictureShape(*image, shape)) continue;  // a format we cannot show
        const vpx_image_t* alpha = nullptr;
        if (m_alphaActive) {
            vpx_codec_iter_t alphaIter = nullptr;
            alpha = vpx_codec_get_frame(&m_alphaCodec, &alphaIter);
        }
        // The image stays valid until the next decode: it is taken into a
        // frame only once the YUV queue has room, so that no frame waits
        // for a place.
        if (!m_yuvQueue.WaitForRoom()) continue;
        YuvFrame* frame = ReferToPicture(*image, alpha, shape);
        if (!frame) frame = CopyPicture(*image, alpha, shape);
        if (!frame) continue;
        frame->timestamp = timestamp;
        frame->generation = m_generation;
        frame->spacing =
            m_previousPicture != kNoMediaTime && timestamp > m_previousPicture ? timestamp - m_previousPicture : 0;
        frame->colour = ResolveVideoColour(VpxBitstreamColour(*image, m_videoCodec), m_trackColour);
        if (m_observer) m_observer->OnPicture(*frame);
        m_yuvQueue.Push(frame);
    }
}

YuvFrame* VpxDecoder::ReferToPicture(const vpx_image_t& image, const vpx_image_t* alpha,
                                     const VpxPictureShape& shape) {
    if (!IsVpxPictureStoredAsDecoded(image, shape) || image.stride[1] != image.stride[2]) return nullptr;
    PictureBuffer* colourBuffer = m_frameBuffers.BufferOf(image, 3);
    if (!colourBuffer) return nullptr;
    PictureBuffer* alphaBuffer = nullptr;
    if (m_alphaActive) {
        // A missing or unusable alpha picture is made opaque by the copy.
        if (!alpha || !IsVpxAlphaStoredAsDecoded(*alpha, shape)) return nullptr;
        alphaBuffer = m_frameBuffers.BufferOf(*alpha, 1);
        if (!alphaBuffer) return nullptr;
    }
    YuvFrame* frame = m_yuvRecordPool.Acquire();
    if (!frame) return nullptr;
    frame->y = image.planes[0];
    frame->u = image.planes[1];
    frame->v = image.planes[2];
    frame->a = alphaBuffer ? alpha->planes[0] : nullptr;
    frame->width = shape.width;
    frame->height = shape.height;
    frame->chromaShift = shape.chromaShift;
    frame->yPitch = uint32_t(image.stride[0]);
    frame->uvPitch = uint32_t(image.stride[1]);
    frame->aPitch = alphaBuffer ? uint32_t(alpha->stride[0]) : 0;
    // Held before the next decode can let libvpx release the buffers.
    QuorMutexLock lock(m_poolMutex);
    frame->buffers[0] = colourBuffer;
    frame->buffers[1] = alphaBuffer;
    m_frameBuffers.Hold(colourBuffer);
    m_frameBuffers.Hold(alphaBuffer);
    return frame;
}

YuvFrame* VpxDecoder::CopyPicture(const vpx_image_t& image, const vpx_image_t* alpha, const VpxPictureShape& shape) {
    YuvFrame* frame = AcquireYuvFrame(shape.width, shape.height, shape.chromaShift, m_alphaActive);
    if (!frame) return nullptr;
    CopyVpxPicture(image, *frame);
    CopyVpxAlpha(alpha, *frame);
    return frame;
}

// ---- convert thread ---------------------------------------------------------

// End of input, until a flush marker reopens the YUV queue. Meanwhile the
// output stays ended, also when the owner's flush at a seek has reopened it:
// a seek that reaches no more input brings no flush marker, and nothing more
// is converted until one comes. False once the decoder stops.
bool VpxDecoder::WaitForConvertInput() {
    for (;;) {
        const uint64_t seenInput = m_yuvQueue.ReopenEvent().Read();
        const uint64_t seenOutput = m_outputQueue.ReopenEvent().Read();
        if (m_stop) return false;
        // While the input is ended the output stays ended: a flush of the
        // output (a seek that reaches no more input) must not reopen it.
        if (!m_outputQueue.IsClosed()) {
            m_outputQueue.Close();
            continue;
        }
        if (!m_yuvQueue.IsClosed() || m_yuvQueue.Count() > 0) return true;
        // Woken by the decode thread reopening the input (its flush), by a
        // flush of the output, and by the destructor's closes.
        QuorEventCount::WaitAny({{m_yuvQueue.ReopenEvent(), seenInput}, {m_outputQueue.ReopenEvent(), seenOutput}});
    }
}

void VpxDecoder::ConvertThread() {
    tmTaskletZone zone(2, "VpxDecoder::ConvertThread");
    LowerPictureThreadPriority();
    while (!m_stop) {
        FramePtr<YuvFrame> yuv = m_yuvQueue.Pop();
        if (!yuv) {
            if (!WaitForConvertInput()) break;
            continue;
        }
        if (yuv->IsFlushMarker()) {
            // Drops what was converted from frames before the discontinuity.
            m_outputQueue.Flush();
            continue;
        }
        // A late picture is dropped while a newer one is waiting. It is
        // converted only once the output has room for it: no BGRA picture
        // waits for a place in the queue, and one that became late
        // meanwhile is not converted.
        if (yuv->timestamp < m_skipThreshold.load() && m_yuvQueue.Count() > 0) continue;
        if (!m_outputQueue.WaitForRoom()) continue;
        if (yuv->timestamp < m_skipThreshold.load() && m_yuvQueue.Count() > 0) continue;
        VideoFrame* video = AcquireVideoFrame(static_cast<int32_t>(yuv->width), static_cast<int32_t>(yuv->height));
        if (!video) continue;
        video->timestamp = yuv->timestamp;
        video->generation = yuv->generation;
        video->spacing = yuv->spacing;
        ConvertYuvToBgra(*yuv, video->pixels, video->averageColor);
        yuv.Release();
        m_outputQueue.Push(video);
    }
}
