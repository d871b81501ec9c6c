// VP9 pictures that travel in libvpx's buffers: a buffer is reused only once
// libvpx has released it and no YuvFrame refers to it, through waiting
// queues, flushes and destruction.
#include "TestSupport.h"
#include "VpxTestHarness.h"

#include "decode/VpxFrameBufferPool.h"
#include "decode/YuvToBgra.h"

#include <vpx/vp8dx.h>

using namespace vptest;

namespace {

constexpr const char* kBufferTag = "VpxDecoder::FrameBuffer";

std::vector<EncodedPicture> Vp9Stream(int count, uint32_t width = 32, uint32_t height = 32) {
    VpxStreamSettings settings;
    settings.codec = VideoCodec_VP9;
    settings.width = width;
    settings.height = height;
    return EncodeVpx(settings, count);
}

Bytes Bgra(const Planes& p, VideoColour colour) {
    YuvFrame yuv{};
    yuv.y = const_cast<uint8_t*>(p.y.data());
    yuv.u = const_cast<uint8_t*>(p.u.data());
    yuv.v = const_cast<uint8_t*>(p.v.data());
    yuv.width = p.width;
    yuv.height = p.height;
    yuv.chromaShift = p.chromaShift;
    yuv.colour = colour;
    Bytes out(size_t(p.width) * p.height * 4);
    float average[4];
    ConvertYuvToBgraReference(yuv, out.data(), average);
    return out;
}

// Pops pictures until `count` of those at or after `from` have come out,
// checking each against the conversion of picture index(timestamp) of
// `expected`, which the decode thread had queued. Returns the timestamps
// from `from` on.
std::vector<MediaTime> ExpectOutput(VpxHarness& h, size_t count, MediaTime from, const std::vector<Planes>& expected,
                                    const std::function<size_t(MediaTime)>& index) {
    const VideoColour colour = h.log.Pictures().at(0).colour;
    std::vector<MediaTime> out;
    while (out.size() < count) {
        FramePtr<VideoFrame> frame = h.decoder->GetOutputQueue()->Pop();
        EXPECT_TRUE(frame) << "output " << out.size();
        if (!frame) break;
        const size_t i = index(frame->timestamp);
        EXPECT_LT(i, expected.size());
        if (i >= expected.size()) break;
        const Bytes pixels(frame->pixels, frame->pixels + size_t(frame->width) * frame->height * 4);
        EXPECT_TRUE(pixels == Bgra(expected[i], colour)) << "picture " << i << " was overwritten";
        if (frame->timestamp >= from) out.push_back(frame->timestamp);
    }
    return out;
}

// Waits until both queues are full and the decode thread has decoded one
// more picture, which waits in libvpx for room (`queued` decoded in all).
bool PipelineFull(VpxHarness& h, size_t queued) {
    return WaitUntil([&] {
        return h.decoder->GetOutputQueue()->Count() == 5 && h.decoder->GetYuvQueue()->Count() == 5 &&
               h.log.Count() == queued - 1;
    });
}

}  // namespace

// Straight on libvpx: pictures held while the stream decodes on keep their
// samples, though libvpx has released most of their buffers; once let go
// the buffers serve the rest of the stream, which allocates nothing more;
// destroying the context leaves every buffer free.
TEST(VpxFrameBufferPool, HeldPicturesOutliveTheirReleaseByLibvpx) {
    TrackedMemoryCheck memory;
    const auto pictures = Vp9Stream(40);
    const auto expected = DecodeVpxDirect(VideoCodec_VP9, pictures);
    ASSERT_EQ(expected.size(), pictures.size());
    QuorMutex mutex("test", "m_poolMutex");
    VpxFrameBufferPool pool(mutex, "test/frameBuffers");
    vpx_codec_ctx_t codec;
    ASSERT_EQ(vpx_codec_dec_init(&codec, vpx_codec_vp9_dx(), nullptr, 0), VPX_CODEC_OK);
    ASSERT_TRUE(pool.Serve(codec));

    auto decode = [&](size_t i) -> const vpx_image_t* {
        EXPECT_EQ(vpx_codec_decode(&codec, pictures[i].data.data(), uint32_t(pictures[i].data.size()), nullptr, 0),
                  VPX_CODEC_OK);
        vpx_codec_iter_t iter = nullptr;
        return vpx_codec_get_frame(&codec, &iter);
    };
    std::vector<std::pair<vpx_image_t, PictureBuffer*>> held;
    for (size_t i = 0; i < 16; ++i) {
        const vpx_image_t* image = decode(i);
        ASSERT_NE(image, nullptr);
        PictureBuffer* buffer = pool.BufferOf(*image, 3);
        ASSERT_NE(buffer, nullptr) << "picture " << i << " is in one of the pool's buffers";
        pool.Hold(buffer);
        held.emplace_back(*image, buffer);
    }
    size_t releasedByLibvpx = 0;
    for (size_t i = 0; i < held.size(); ++i) {
        releasedByLibvpx += held[i].second->inDecoder ? 0 : 1;
        const Planes planes = ImageToPlanes(held[i].first);
        EXPECT_TRUE(planes.y == expected[i].y && planes.u == expected[i].u && planes.v == expected[i].v)
            << "held picture " << i << " was overwritten";
    }
    EXPECT_GT(releasedByLibvpx, held.size() / 2) << "the stream refers back to few pictures";

    for (auto& [image, buffer] : held) pool.Drop(buffer);
    const size_t buffers = pool.Count();
    const uint64_t allocations = OrvanTrackedAllocationsForTag(kBufferTag);
    for (size_t i = held.size(); i < pictures.size(); ++i) {
        const vpx_image_t* image = decode(i);
        ASSERT_NE(image, nullptr);
        EXPECT_TRUE(ImageToPlanes(*image).y == expected[i].y) << "picture " << i;
    }
    EXPECT_EQ(pool.Count(), buffers);
    EXPECT_EQ(OrvanTrackedAllocationsForTag(kBufferTag), allocations);
    vpx_codec_destroy(&codec);
    EXPECT_EQ(pool.FreeCount(), pool.Count());
}

// Pictures that wait in both queues while the decoder runs ahead are
// converted from their own samples, with one libvpx thread or two; every
// one referred to libvpx's buffers. Then a flush marker arrives with the
// queues full: the pictures after it are intact too (libvpx's reference
// pictures survived the flush of the frames that shared their buffers).
TEST(VpxFrameBuffersThreads, PicturesWaitingInTheQueuesStayIntactAcrossAFlush) {
    TrackedMemoryCheck memory;
    const auto pictures = Vp9Stream(48);
    const auto expected = DecodeVpxDirect(VideoCodec_VP9, pictures);
    ASSERT_EQ(expected.size(), pictures.size());
    for (uint32_t threads : {1u, 2u}) {
        SCOPED_TRACE(std::to_string(threads) + " libvpx threads");
        VpxHarness h(VideoCodec_VP9, VideoColour(), threads);
        const MediaTime step = 33 * kMs;
        for (int i = 0; i < 24; ++i) h.Push(MakeFrame(MediaTime(i) * step, pictures[i].data));
        ASSERT_TRUE(PipelineFull(h, 12));
        auto index = [&](MediaTime t) { return size_t(t / step); };
        EXPECT_EQ(ExpectOutput(h, 24, 0, expected, index).size(), 24u);

        // Full again, then the marker: what was queued is flushed while the
        // decoder goes on with the stream after it. Pictures the convert
        // thread took before the flush may still come out ahead of the
        // marker; they are intact too.
        for (int i = 24; i < 36; ++i) h.Push(MakeFrame(MediaTime(i) * step, pictures[i].data));
        ASSERT_TRUE(PipelineFull(h, 36));
        const MediaTime after = 60'000 * kMs;
        h.Push(MakeFlushMarker(after));
        std::vector<MediaTime> expectedAfter;
        for (int i = 36; i < 48; ++i) {
            expectedAfter.push_back(after + MediaTime(i) * kMs);
            h.Push(MakeFrame(expectedAfter.back(), pictures[i].data));
        }
        EXPECT_EQ(ExpectOutput(h, 12, after, expected,
                               [&](MediaTime t) { return t >= after ? size_t((t - after) / kMs) : index(t); }),
                  expectedAfter);
        for (const Planes& p : h.log.Pictures()) EXPECT_TRUE(p.referred) << "picture at " << p.timestamp;
        h.input.Close();
        EXPECT_FALSE(h.decoder->GetOutputQueue()->Pop());
    }
}

// The picture size grows while pictures of the old size wait in the queues:
// libvpx asks for larger buffers, the small ones are freed only once the
// waiting pictures are done with them, and every picture of both sizes is
// converted from its own samples.
TEST(VpxFrameBuffersThreads, APictureSizeChangeWhilePicturesWait) {
    TrackedMemoryCheck memory;
    const auto small = Vp9Stream(12);
    const auto large = Vp9Stream(12, 64, 48);  // begins with a key frame
    std::vector<Planes> expected = DecodeVpxDirect(VideoCodec_VP9, small);
    for (Planes& p : DecodeVpxDirect(VideoCodec_VP9, large)) expected.push_back(std::move(p));
    ASSERT_EQ(expected.size(), 24u);
    VpxHarness h(VideoCodec_VP9);
    const MediaTime step = 33 * kMs;
    for (int i = 0; i < 12; ++i) h.Push(MakeFrame(MediaTime(i) * step, small[i].data));
    ASSERT_TRUE(PipelineFull(h, 12));
    for (int i = 0; i < 12; ++i) h.Push(MakeFrame(MediaTime(12 + i) * step, large[i].data));
    EXPECT_EQ(ExpectOutput(h, 24, 0, expected, [&](MediaTime t) { return size_t(t / step); }).size(), 24u);
    h.input.Close();
    EXPECT_FALSE(h.decoder->GetOutputQueue()->Pop());
}

// Destroying the decoder while pictures are out: with both queues full,
// with a flush marker on its way through them, and while the stream is
// still being decoded; with an alpha stream and without. libvpx lets go of
// every buffer when its context is destroyed, before the queued frames
// that refer to them come back; nothing is freed early (ASan) and every
// block is given back.
TEST(VpxFrameBuffersThreads, DestructionWithPicturesOut) {
    TrackedMemoryCheck memory;
    const auto pictures = Vp9Stream(30);
    VpxStreamSettings alphaSettings;
    alphaSettings.codec = VideoCodec_VP9;
    alphaSettings.width = alphaSettings.height = 32;
    const auto alpha = EncodeVpx(alphaSettings, 30, PaintAlpha);
    enum class When { QueuesFull, FlushOnItsWay, Decoding };
    for (When when : {When::QueuesFull, When::FlushOnItsWay, When::Decoding})
        for (bool withAlpha : {false, true}) {
            SCOPED_TRACE(std::to_string(int(when)) + (withAlpha ? " with alpha" : " without alpha"));
            VpxHarness h(VideoCodec_VP9);
            const int count = when == When::Decoding ? 30 : 14;
            for (int i = 0; i < count; ++i)
                h.Push(MakeFrame(MediaTime(i) * 33 * kMs, pictures[i].data,
                                 withAlpha ? std::optional<Bytes>(alpha[i].data) : std::nullopt));
            if (when == When::Decoding) {
                ASSERT_TRUE(WaitUntil([&] { return h.log.Count() >= 2; }));
                ASSERT_TRUE(h.decoder->GetOutputQueue()->Pop());
            } else {
                ASSERT_TRUE(PipelineFull(h, 12));
                if (when == When::FlushOnItsWay) {
                    h.Push(MakeFlushMarker(60'000 * kMs));
                    ASSERT_TRUE(h.decoder->GetOutputQueue()->Pop());
                }
            }
            EXPECT_GT(h.decoder->GetFrameBuffers().Count(), 0u);
            for (const Planes& p : h.log.Pictures()) EXPECT_TRUE(p.referred);
            h.input.Close();
            h.decoder.reset();
            EXPECT_EQ(OrvanTrackedMemoryForTag(kBufferTag).blocks, 0u);
        }
}
