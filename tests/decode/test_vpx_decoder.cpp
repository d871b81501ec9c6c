#include "TestFrames.h"
#include "TestSupport.h"
#include "VpxTestHarness.h"

#include "decode/VpxPictureLimit.h"
#include "decode/YuvToBgra.h"
#include "framework/MediaFactories.h"

#include <QUORMemory.h>

#include <cmath>

using namespace vptest;

namespace {

const char* CodecName(VideoCodec codec) { return codec == VideoCodec_VP8 ? "VP8" : "VP9"; }

void ExpectSamePlanes(const Planes& actual, const Planes& expected, const std::string& what) {
    EXPECT_EQ(actual.width, expected.width) << what;
    EXPECT_EQ(actual.height, expected.height) << what;
    EXPECT_EQ(actual.chromaShift, expected.chromaShift) << what;
    EXPECT_TRUE(actual.y == expected.y) << what << ": Y plane differs";
    EXPECT_TRUE(actual.u == expected.u) << what << ": U plane differs";
    EXPECT_TRUE(actual.v == expected.v) << what << ": V plane differs";
}

// A colour stream and its alpha stream of the default size.
struct StreamWithAlpha {
    VpxStreamSettings settings;
    std::vector<EncodedPicture> pictures;
    std::vector<EncodedPicture> alpha;
};

StreamWithAlpha EncodeWithAlpha(VideoCodec codec, int keyInterval, int count) {
    StreamWithAlpha s;
    s.settings.codec = codec;
    s.settings.keyInterval = keyInterval;
    s.pictures = EncodeVpx(s.settings, count);
    s.alpha = EncodeVpx(s.settings, count, PaintAlpha);
    return s;
}

}  // namespace

TEST(VpxDecoder, FactoryAndUnsupportedCodec) {
    TrackedMemoryCheck memory;
    EncodedFrameQueue input(kFrameQueueUnlimited);
    VideoMetadata metadata;
    EXPECT_EQ(CreateVideoDecoder(&metadata, &input), nullptr);
    EXPECT_EQ(CreateVideoDecoder(nullptr, &input), nullptr);
    for (VideoCodec codec : {VideoCodec_VP8, VideoCodec_VP9}) {
        metadata.codec = codec;
        IVideoDecoder* decoder = CreateVideoDecoder(&metadata, &input);
        ASSERT_NE(decoder, nullptr);
        EXPECT_EQ(OrvanTrackedMemoryForTag("CreateVideoDecoder/VpxDecoder").blocks, 1u);
        EXPECT_EQ(decoder->GetError(), 0);
        input.Close();
        QuorDelete(decoder);
        input.Flush();
    }

    // Constructed directly for an unsupported codec: error 1 at once, no
    // thread, and an output queue that stays open and empty.
    metadata.codec = VideoCodec_Unsupported;
    const uint64_t threadsBefore = OrvanTrackedAllocationsForTag("QuorThread::params");
    {
        VpxDecoder decoder(&metadata, &input);
        EXPECT_EQ(decoder.GetError(), 1);
        input.Push(MakeFrame(0, Bytes(16, 0)));
        EXPECT_EQ(decoder.GetOutputQueue()->Count(), 0u);
        EXPECT_FALSE(decoder.GetOutputQueue()->IsClosed());
        EXPECT_FALSE(decoder.GetOutputQueue()->TryPop());
        EXPECT_EQ(input.Count(), 1u) << "nothing consumes the input";
    }
    EXPECT_EQ(OrvanTrackedAllocationsForTag("QuorThread::params"), threadsBefore);
    input.Flush();
}

// The planes of the YuvFrames (copies, or VP9's decoded buffers) equal
// libvpx's own output (strides honoured, odd sizes with the chroma of the whole 2 x 2 blocks), every
// picture reaches the output in order as its BGRA conversion, and the end of
// the input closes both queues.
TEST(VpxDecoder, DecodesPicturesAsLibvpxDoes) {
    struct Case { VideoCodec codec; uint32_t width, height; } cases[] = {
        {VideoCodec_VP8, 64, 48}, {VideoCodec_VP9, 64, 48}, {VideoCodec_VP8, 33, 17}, {VideoCodec_VP9, 35, 19}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(CodecName(c.codec)) + " " + std::to_string(c.width) + "x" + std::to_string(c.height));
        TrackedMemoryCheck memory;
        VpxStreamSettings settings;
        settings.codec = c.codec;
        settings.width = c.width;
        settings.height = c.height;
        settings.keyInterval = 4;
        const auto pictures = EncodeVpx(settings, 8);
        const auto expected = DecodeVpxDirect(c.codec, pictures);
        ASSERT_EQ(expected.size(), pictures.size());

        VpxHarness h(c.codec);
        h.PushStream(pictures);
        std::vector<VideoFrame> frames;
        std::vector<Bytes> pixels;
        h.input.Close();
        while (FramePtr<VideoFrame> frame = h.decoder->GetOutputQueue()->Pop()) {
            frames.push_back(*frame);
            pixels.emplace_back(frame->pixels, frame->pixels + size_t(frame->width) * frame->height * 4);
        }
        EXPECT_TRUE(h.decoder->GetYuvQueue()->IsClosed());
        EXPECT_TRUE(h.decoder->GetOutputQueue()->IsClosed());
        EXPECT_FALSE(h.decoder->GetOutputQueue()->Pop());

        const auto logged = h.log.Pictures();
        ASSERT_EQ(logged.size(), expected.size());
        ASSERT_EQ(frames.size(), expected.size());
        for (size_t i = 0; i < expected.size(); ++i) {
            ExpectSamePlanes(logged[i], expected[i], "picture " + std::to_string(i));
            EXPECT_TRUE(logged[i].a.empty());
            EXPECT_EQ(logged[i].referred, c.codec == VideoCodec_VP9) << "VP9 pictures are not copied";
            EXPECT_EQ(logged[i].timestamp, i * 33 * kMs);
            EXPECT_EQ(frames[i].timestamp, i * 33 * kMs);
            ASSERT_EQ(uint32_t(frames[i].width), c.width);
            ASSERT_EQ(uint32_t(frames[i].height), c.height);
            // The BGRA picture is the conversion of exactly these planes.
            Planes p = logged[i];
            YuvFrame yuv{p.y.data(), p.u.data(), p.v.data(), nullptr, p.width, p.height, 0, p.chromaShift};
            Bytes converted(pixels[i].size());
            float average[4];
            ConvertYuvToBgraReference(yuv, converted.data(), average);
            EXPECT_TRUE(converted == pixels[i]) << "picture " << i;
            for (int k = 0; k < 4; ++k) EXPECT_EQ(frames[i].averageColor[k], average[k]);
        }
    }
}

// With the threshold at 1.000 s: a picture at or after it is presented, an
// earlier one only when it is a key frame no more than 10 ms before it.
TEST(VpxDecoder, SkipRule) {
    struct Row { bool key; MediaTime t; bool presented; };
    const Row rows[] = {
        {true, 995 * kMs, true},   {false, 995 * kMs, false}, {true, 989 * kMs, false}, {false, 1000 * kMs, true},
        {true, 1000 * kMs, true},  {false, 1010 * kMs, true}, {true, 990 * kMs, true},  {false, 500 * kMs, false},
    };
    const int count = int(std::size(rows));
    for (VideoCodec codec : {VideoCodec_VP8, VideoCodec_VP9}) {
        SCOPED_TRACE(CodecName(codec));
        VpxStreamSettings settings;
        settings.codec = codec;
        settings.keyInterval = 2;  // key, non-key, key, ...
        const auto pictures = EncodeVpx(settings, count);
        ASSERT_EQ(pictures.size(), size_t(count));

        VpxHarness h(codec);
        h.decoder->SetSkipThreshold(1000 * kMs);
        std::vector<MediaTime> expected;
        for (int i = 0; i < count; ++i) {
            ASSERT_EQ(pictures[i].key, rows[i].key) << "row " << i;
            h.Push(MakeFrame(rows[i].t, pictures[i].data));
            if (rows[i].presented) expected.push_back(rows[i].t);
        }
        h.Drain();
        EXPECT_EQ(h.log.Timestamps(), expected);
    }
}

// Decode-only frames are decoded (later pictures still decode correctly
// from them) but present nothing, and each one resets the threshold, also
// when it was set again in the middle of a decode-only run.
TEST(VpxDecoder, DecodeOnlyFramesResetThreshold) {
    for (VideoCodec codec : {VideoCodec_VP8, VideoCodec_VP9}) {
        SCOPED_TRACE(CodecName(codec));
        VpxStreamSettings settings;
        settings.codec = codec;
        const auto pictures = EncodeVpx(settings, 6);
        const auto expected = DecodeVpxDirect(codec, pictures);

        VpxHarness h(codec);
        h.decoder->SetSkipThreshold(5000 * kMs);
        for (int i = 0; i < 3; ++i) h.Push(MakeFrame(MediaTime(i) * kMs, pictures[i].data, std::nullopt, true));
        h.Push(MakeFrame(100 * kMs, pictures[3].data));
        ASSERT_TRUE(WaitUntil([&] { return h.log.Count() == 1; }));
        EXPECT_EQ(h.decoder->GetSkipThreshold(), 0u);

        h.decoder->SetSkipThreshold(5000 * kMs);
        h.Push(MakeFrame(150 * kMs, pictures[4].data, std::nullopt, true));
        h.Push(MakeFrame(200 * kMs, pictures[5].data));
        h.Drain();

        const auto logged = h.log.Pictures();
        ASSERT_EQ(logged.size(), 2u);
        EXPECT_EQ(logged[0].timestamp, 100 * kMs);
        EXPECT_EQ(logged[1].timestamp, 200 * kMs);
        ExpectSamePlanes(logged[0], expected[3], "after the first decode-only run");
        ExpectSamePlanes(logged[1], expected[5], "after the second decode-only run");
    }
}

// The first chunk decides whether the decoder decodes alpha for its whole
// life. The alpha stream is coded with the picture's codec.
TEST(VpxDecoder, AlphaDecidedByFirstChunk) {
    for (VideoCodec codec : {VideoCodec_VP8, VideoCodec_VP9}) {
        SCOPED_TRACE(CodecName(codec));
        const auto [settings, pictures, alpha] = EncodeWithAlpha(codec, 3, 6);
        const auto expectedAlpha = DecodeVpxDirect(codec, alpha);
        ASSERT_EQ(expectedAlpha.size(), 6u);

        {
            VpxHarness h(codec);
            h.PushStream(pictures, 33 * kMs, &alpha);
            EXPECT_EQ(h.Drain().size(), 6u);
            const auto logged = h.log.Pictures();
            ASSERT_EQ(logged.size(), 6u);
            for (size_t i = 0; i < logged.size(); ++i)
                EXPECT_TRUE(logged[i].a == expectedAlpha[i].y) << "alpha plane of picture " << i;
        }
        {
            VpxHarness h(codec);
            h.Push(MakeFrame(0, pictures[0].data));
            for (size_t i = 1; i < pictures.size(); ++i)
                h.Push(MakeFrame(i * 33 * kMs, pictures[i].data, alpha[i].data));
            EXPECT_EQ(h.Drain().size(), 6u);
            for (const Planes& p : h.log.Pictures()) EXPECT_TRUE(p.a.empty()) << "no alpha plane at " << p.timestamp;
        }
    }
}

// A chunk whose alpha data fails to decode yields no picture; decoding goes
// on with the next chunk, whose colour picture is intact. A picture whose
// alpha is missing or of another size gets an opaque alpha plane (a VP9
// picture is then copied instead of referring to libvpx's buffers).
TEST(VpxDecoder, AlphaFailuresAndMismatches) {
    for (VideoCodec codec : {VideoCodec_VP8, VideoCodec_VP9}) {
        SCOPED_TRACE(CodecName(codec));
        const auto [settings, pictures, alpha] = EncodeWithAlpha(codec, 1, 4);
        VpxStreamSettings small = settings;
        small.width = 32;
        small.height = 24;
        const auto smallAlpha = EncodeVpx(small, 4, PaintAlpha);
        const auto expectedColour = DecodeVpxDirect(codec, pictures);
        const auto expectedAlpha = DecodeVpxDirect(codec, alpha);
        const Bytes opaque(size_t(settings.width) * settings.height, 255);

        VpxHarness h(codec);
        h.Push(MakeFrame(0, pictures[0].data, alpha[0].data));
        h.Push(MakeFrame(10 * kMs, pictures[1].data, Bytes{0x01}));       // alpha fails: no picture
        h.Push(MakeFrame(20 * kMs, pictures[2].data, smallAlpha[2].data)); // alpha of another size
        h.Push(MakeFrame(30 * kMs, pictures[3].data));                     // no alpha data
        h.Drain();
        const auto logged = h.log.Pictures();
        ASSERT_EQ(logged.size(), 3u);
        EXPECT_EQ(logged[0].timestamp, 0u);
        EXPECT_TRUE(logged[0].a == expectedAlpha[0].y);
        EXPECT_EQ(logged[0].referred, codec == VideoCodec_VP9);
        EXPECT_EQ(logged[1].timestamp, 20 * kMs);
        EXPECT_TRUE(logged[1].a == opaque);
        EXPECT_EQ(logged[2].timestamp, 30 * kMs);
        EXPECT_TRUE(logged[2].a == opaque);
        for (size_t i = 1; i < logged.size(); ++i) {
            EXPECT_FALSE(logged[i].referred) << "picture " << i;
            EXPECT_TRUE(logged[i].y == expectedColour[i + 1].y) << "colour of picture " << i;
        }
    }

    // The colour picture of a chunk whose alpha failed is still decoded, so
    // the pictures after it, which refer to it, come out as libvpx gives them.
    VpxStreamSettings inter;
    inter.keyInterval = 4;
    const auto interPictures = EncodeVpx(inter, 4);
    const auto interAlpha = EncodeVpx(inter, 4, PaintAlpha);
    const auto expectedColour = DecodeVpxDirect(VideoCodec_VP8, interPictures);
    VpxHarness g(VideoCodec_VP8);
    for (int i = 0; i < 4; ++i)
        g.Push(MakeFrame(MediaTime(i) * 10 * kMs, interPictures[i].data, i == 1 ? Bytes{0x01} : interAlpha[i].data));
    g.Drain();
    const auto after = g.log.Pictures();
    ASSERT_EQ(after.size(), 3u);
    EXPECT_EQ(after[1].timestamp, 20 * kMs);
    for (size_t i = 1; i < after.size(); ++i)
        EXPECT_TRUE(after[i].y == expectedColour[i + 1].y) << "colour of picture " << i + 1;
}

// VP9 pictures other than 8-bit 4:2:0 play with their colours: depths above
// 8 bits are rounded to 8, 4:2:2 and 4:4:0 chroma is spread to 4:4:4.
TEST(VpxDecoder, OtherPictureFormats) {
    struct Case { vpx_img_fmt_t format; unsigned depth; int32_t chromaShift; const char* name; } cases[] = {
        {VPX_IMG_FMT_I444, 8, 0, "4:4:4"},
        {VPX_IMG_FMT_I422, 8, 0, "4:2:2"},
        {VPX_IMG_FMT_I440, 8, 0, "4:4:0"},
        {VPX_IMG_FMT_I42016, 10, 1, "4:2:0 10-bit"},
        {VPX_IMG_FMT_I42216, 10, 0, "4:2:2 10-bit"},
        {VPX_IMG_FMT_I44416, 12, 0, "4:4:4 12-bit"},
    };
    // Odd sizes too: every chroma column and row is kept, (n + 1) / 2 per
    // subsampled direction.
    bool skippedDeep = false;
    for (const Case& c : cases) {
        for (auto [width, height] : {std::pair{34u, 22u}, {35u, 23u}}) {
            SCOPED_TRACE(::testing::Message() << c.name << " " << width << "x" << height);
            if (c.depth > 8 && !Vp9HighBitDepthAvailable()) {
                skippedDeep = true;
                continue;
            }
            VpxStreamSettings settings;
            settings.codec = VideoCodec_VP9;
            settings.width = width;
            settings.height = height;
            settings.format = c.format;
            settings.bitDepth = c.depth;
            const auto pictures = EncodeVpx(settings, 3);
            const auto expected = DecodeVpxDirect(VideoCodec_VP9, pictures);
            ASSERT_EQ(expected.size(), 3u);

            VpxHarness h(VideoCodec_VP9);
            h.PushStream(pictures);
            EXPECT_EQ(h.Drain().size(), 3u);
            const auto logged = h.log.Pictures();
            ASSERT_EQ(logged.size(), 3u);
            for (size_t i = 0; i < logged.size(); ++i) {
                EXPECT_EQ(logged[i].chromaShift, c.chromaShift);
                ExpectSamePlanes(logged[i], expected[i], "picture " + std::to_string(i));
            }

            // And the colours are those painted (the codec is nearly lossless
            // at this quality).
            const Planes painted = PaintedPlanes(settings, 0);
            EXPECT_LT(MeanDifference(logged[0].y, painted.y), 3.0);
            EXPECT_LT(MeanDifference(logged[0].u, painted.u), 3.0);
            EXPECT_LT(MeanDifference(logged[0].v, painted.v), 3.0);
        }
    }
    if (skippedDeep) GTEST_SKIP() << "libvpx was built without high bit depth: only the 8-bit cases ran";
}

// VP9 RGB pictures (G, B, R in the three planes) keep their colours.
TEST(VpxDecoder, RgbPictures) {
    VpxStreamSettings settings;
    settings.codec = VideoCodec_VP9;
    settings.format = VPX_IMG_FMT_I444;
    settings.colorSpace = VPX_CS_SRGB;
    const int rgb[3] = {200, 60, 30};
    const auto pictures = EncodeVpx(settings, 2, [&](int, vpx_image_t& image) {
        const int planeValue[3] = {rgb[1], rgb[2], rgb[0]};  // G, B, R
        for (int p = 0; p < 3; ++p)
            for (uint32_t y = 0; y < image.d_h; ++y)
                std::memset(image.planes[p] + y * image.stride[p], planeValue[p], image.d_w);
    });
    VpxHarness h(VideoCodec_VP9);
    h.PushStream(pictures);
    h.input.Close();
    int frames = 0;
    while (FramePtr<VideoFrame> frame = h.decoder->GetOutputQueue()->Pop()) {
        ++frames;
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(frame->averageColor[c] * 255.0f, float(rgb[c]), 4.0f) << "channel " << c;
        const uint8_t* centre = frame->pixels + (size_t(frame->height / 2) * frame->width + frame->width / 2) * 4;
        EXPECT_NEAR(centre[2], rgb[0], 4);
        EXPECT_NEAR(centre[1], rgb[1], 4);
        EXPECT_NEAR(centre[0], rgb[2], 4);
    }
    EXPECT_EQ(frames, 2);
}

// The matrix and range of each picture: the VP9 bitstream's when it gives a
// colour space (or full range), else the track's, else BT.601 video range;
// VP8 pictures take the track's. The BGRA picture is converted with it.
TEST(VpxDecoder, PicturesTakeTheirColourFromTheBitstreamThenTheTrack) {
    using M = YuvMatrix;
    using R = YuvRange;
    struct Case {
        VideoCodec codec;
        vpx_color_space_t space;
        vpx_color_range_t range;
        VideoColour track, expected;
    } cases[] = {
        {VideoCodec_VP9, VPX_CS_BT_709, VPX_CR_STUDIO_RANGE, {}, {M::Bt709, R::Video}},
        {VideoCodec_VP9, VPX_CS_BT_2020, VPX_CR_FULL_RANGE, {}, {M::Bt2020, R::Full}},
        {VideoCodec_VP9, VPX_CS_SMPTE_240, VPX_CR_STUDIO_RANGE, {M::Bt601, R::Full}, {M::Smpte240, R::Video}},
        {VideoCodec_VP9, VPX_CS_SMPTE_170, VPX_CR_STUDIO_RANGE, {M::Bt709, R::Video}, {M::Bt601, R::Video}},
        {VideoCodec_VP9, VPX_CS_BT_601, VPX_CR_FULL_RANGE, {}, {M::Bt601, R::Full}},
        {VideoCodec_VP9, VPX_CS_UNKNOWN, VPX_CR_STUDIO_RANGE, {M::Bt709, R::Full}, {M::Bt709, R::Full}},
        {VideoCodec_VP9, VPX_CS_UNKNOWN, VPX_CR_FULL_RANGE, {M::Bt709, R::Video}, {M::Bt709, R::Full}},
        {VideoCodec_VP9, VPX_CS_UNKNOWN, VPX_CR_STUDIO_RANGE, {M::Unspecified, R::Full}, {M::Bt601, R::Full}},
        {VideoCodec_VP9, VPX_CS_UNKNOWN, VPX_CR_STUDIO_RANGE, {}, {M::Bt601, R::Video}},
        {VideoCodec_VP8, VPX_CS_UNKNOWN, VPX_CR_STUDIO_RANGE, {M::Bt2020, R::Full}, {M::Bt2020, R::Full}},
        {VideoCodec_VP8, VPX_CS_UNKNOWN, VPX_CR_STUDIO_RANGE, {}, {M::Bt601, R::Video}},
        // RGB pictures are stored as BT.601 video-range YUV whatever the track says.
        {VideoCodec_VP9, VPX_CS_SRGB, VPX_CR_FULL_RANGE, {M::Bt709, R::Full}, {M::Bt601, R::Video}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << CodecName(c.codec) << " space " << int(c.space) << " range "
                                          << int(c.range) << " track " << YuvMatrixName(c.track.matrix) << " "
                                          << YuvRangeName(c.track.range));
        VpxStreamSettings settings;
        settings.codec = c.codec;
        settings.colorSpace = c.space;
        settings.colorRange = c.range;
        if (c.space == VPX_CS_SRGB) settings.format = VPX_IMG_FMT_I444;
        const auto pictures = EncodeVpx(settings, 2);
        VpxHarness h(c.codec, c.track);
        h.PushStream(pictures);
        h.input.Close();
        std::vector<Bytes> pixels;
        while (FramePtr<VideoFrame> frame = h.decoder->GetOutputQueue()->Pop())
            pixels.emplace_back(frame->pixels, frame->pixels + size_t(frame->width) * frame->height * 4);
        const auto logged = h.log.Pictures();
        ASSERT_EQ(logged.size(), 2u);
        ASSERT_EQ(pixels.size(), 2u);
        for (size_t i = 0; i < logged.size(); ++i) {
            Planes p = logged[i];
            EXPECT_EQ(p.colour, c.expected) << "picture " << i << ": " << YuvMatrixName(p.colour.matrix) << " "
                                            << YuvRangeName(p.colour.range);
            YuvFrame yuv{p.y.data(), p.u.data(), p.v.data(), nullptr, p.width, p.height, 0, p.chromaShift,
                         c.expected};
            Bytes converted(pixels[i].size());
            float average[4];
            ConvertYuvToBgraReference(yuv, converted.data(), average);
            EXPECT_EQ(converted, pixels[i]) << "picture " << i;
        }
    }
}

// Without a frame to put it in, a picture is dropped and decoding goes on;
// without a buffer to decode VP9 into, the stream resumes at the next key
// frame once allocations work again.
TEST(VpxDecoder, AllocationFailureDropsPictures) {
    struct Case { VideoCodec codec; const char* tag; int keyInterval; int failing; } cases[] = {
        {VideoCodec_VP8, "VpxDecoder::YuvFrame", 0, 3},
        {VideoCodec_VP9, "VpxDecoder::YuvFrame", 0, 3},
        {VideoCodec_VP9, "VpxDecoder::FrameBuffer", 2, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(CodecName(c.codec)) + ", " + c.tag);
        TrackedMemoryCheck memory;
        VpxStreamSettings settings;
        settings.codec = c.codec;
        settings.keyInterval = c.keyInterval;
        const auto pictures = EncodeVpx(settings, 4);
        const auto expected = DecodeVpxDirect(c.codec, pictures);
        VpxHarness h(c.codec);
        OrvanFailAllocationsForTag(c.tag);
        for (int i = 0; i < c.failing; ++i) h.Push(MakeFrame(MediaTime(i) * kMs, pictures[i].data));
        // A frame without chunks: once it has been taken, the others are done.
        h.Push(Stamp(0));
        ASSERT_TRUE(WaitUntil([&] { return h.input.Count() == 0; }));
        OrvanFailAllocationsForTag("");
        std::vector<MediaTime> after;
        for (int i = c.failing; i < 4; ++i) {
            after.push_back(MediaTime(i) * kMs);
            h.Push(MakeFrame(after.back(), pictures[i].data));
        }
        EXPECT_EQ(h.Drain(), after);
        const auto logged = h.log.Pictures();
        ASSERT_EQ(logged.size(), after.size());
        for (size_t i = 0; i < logged.size(); ++i) {
            ExpectSamePlanes(logged[i], expected[c.failing + i], "a picture after the failures");
            EXPECT_EQ(logged[i].referred, c.codec == VideoCodec_VP9);
        }
    }
    TrackedMemoryCheck memory;
    VpxStreamSettings settings;
    const auto pictures = EncodeVpx(settings, 4);
    VpxHarness h(VideoCodec_VP8);
    OrvanFailAllocationsForTag("VideoFrame");
    h.PushStream(pictures);
    EXPECT_TRUE(h.Drain().empty());
    OrvanFailAllocationsForTag("");
    EXPECT_EQ(h.log.Count(), pictures.size());
}

// However many pictures pass, the pools hold no more frames and buffers
// than can be in use at once: 5 queued in each queue, plus the one each
// thread and the consumer hold; for VP9 also the buffers libvpx decodes
// into (its 8 references and the picture it decodes, besides those the
// frames refer to; twice over with the alpha stream). The decoder's
// threads, the alpha one included, start once.
TEST(VpxDecoder, PoolsAllocateNothingPerFrame) {
    const char* tags[] = {"VpxDecoder::YuvFrame", "VideoFrame", "VpxDecoder::FrameBuffer"};
    for (VideoCodec codec : {VideoCodec_VP8, VideoCodec_VP9}) {
        VpxStreamSettings settings;
        settings.codec = codec;
        settings.width = 32;
        settings.height = 32;
        settings.keyInterval = 30;
        const auto pictures = EncodeVpx(settings, 150);
        const auto alpha = EncodeVpx(settings, 150, PaintAlpha);
        for (bool withAlpha : {false, true})
            for (uint32_t threads : {1u, 2u}) {
                const uint64_t buffers = codec == VideoCodec_VP9 ? (8 + 1 + 7) * (withAlpha ? 2 : 1) : 0;
                const uint64_t most[] = {8, 8, buffers};
                SCOPED_TRACE(std::string(CodecName(codec)) + (withAlpha ? ", alpha, " : ", ") +
                             std::to_string(threads) + " threads");
                uint64_t before[3];
                for (int t = 0; t < 3; ++t) before[t] = OrvanTrackedAllocationsForTag(tags[t]);
                const uint64_t threadsBefore = OrvanTrackedAllocationsForTag("QuorThread::params");
                {
                    TrackedMemoryCheck memory;
                    VpxHarness h(codec, VideoColour(), threads);
                    h.PushStream(pictures, 33 * kMs, withAlpha ? &alpha : nullptr);
                    EXPECT_EQ(h.Drain().size(), pictures.size());
                    EXPECT_EQ(h.log.Pictures().back().referred, codec == VideoCodec_VP9);
                }
                for (int t = 0; t < 3; ++t)
                    EXPECT_LE(OrvanTrackedAllocationsForTag(tags[t]) - before[t], most[t]) << tags[t];
                EXPECT_EQ(OrvanTrackedAllocationsForTag("QuorThread::params") - threadsBefore, withAlpha ? 3u : 2u);
            }
    }
}

// The size limit: 16384 in either dimension and 7680 x 4320 pixels in all.
TEST(VpxDecoder, PictureSizeLimit) {
    const struct { uint32_t width, height; bool allowed; } cases[] = {
        {7680, 4320, true},  {7681, 4320, false}, {16384, 2025, true}, {16384, 2026, false},
        {16385, 1, false},   {1, 16385, false},   {16383, 16383, false}, {64, 48, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(VpxPictureSizeAllowed(c.width, c.height), c.allowed) << c.width << "x" << c.height;
}

// A frame that claims a picture larger than the limit is refused before
// anything is allocated for it, the decoder reports error 1, the inter
// frames after it are dropped, and decoding goes on at the next key frame.
// A bogus frame within the limit only fails to decode.
TEST(VpxDecoder, OversizedPictureIsRefused) {
    struct Case { VideoCodec codec; bool inter, superframe; uint32_t width, height; int32_t error; } cases[] = {
        {VideoCodec_VP8, false, false, 16383, 16383, 1}, {VideoCodec_VP9, false, false, 16385, 16, 1},
        {VideoCodec_VP9, false, false, 16384, 16384, 1}, {VideoCodec_VP9, true, false, 16385, 16, 1},
        {VideoCodec_VP9, true, false, 8000, 8000, 1},    {VideoCodec_VP9, true, true, 16385, 16, 1},
        {VideoCodec_VP9, false, true, 16385, 16, 1},
        {VideoCodec_VP8, false, false, 16383, 16, 0},    {VideoCodec_VP9, false, false, 320, 240, 0},
        {VideoCodec_VP9, true, false, 320, 240, 0},      {VideoCodec_VP9, true, true, 320, 240, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(CodecName(c.codec)) + (c.inter ? " inter " : " key ") +
                     (c.superframe ? "in a superframe " : "") + std::to_string(c.width) + "x" + std::to_string(c.height));
        TrackedMemoryCheck memory;
        VpxStreamSettings settings;
        settings.codec = c.codec;
        settings.keyInterval = 3;
        const auto pictures = EncodeVpx(settings, 6);
        ASSERT_TRUE(pictures[0].key && pictures[3].key && !pictures[1].key);
        bool keyFrame = false;
        Bytes header = SizeHeader(c.codec, c.inter, c.width, c.height);
        if (c.superframe) {
            // A frame that takes a reference's size first, then this one,
            // and the index: two frames, two bytes per size.
            Bytes first = SizeHeader(c.codec, true, 64, 48);
            first[3] |= 0x02;  // found_ref of the first reference (bit 30)
            Bytes chunk = first;
            chunk.insert(chunk.end(), header.begin(), header.end());
            const uint8_t marker = 0xc0 | (1 << 3) | 1;
            chunk.insert(chunk.end(), {marker, uint8_t(first.size()), uint8_t(first.size() >> 8),
                                       uint8_t(header.size()), uint8_t(header.size() >> 8), marker});
            header = chunk;
        }
        ASSERT_EQ(PeekVpxChunkSize(c.codec, header.data(), uint32_t(header.size()), keyFrame),
                  c.error ? VpxChunkSize::kTooLarge : VpxChunkSize::kAllowed);
        EXPECT_EQ(keyFrame, !c.inter);

        VpxHarness h(c.codec);
        h.Push(MakeFrame(0, pictures[0].data));
        h.Push(MakeFrame(33 * kMs, header));
        h.Push(MakeFrame(66 * kMs, pictures[1].data));
        h.Push(MakeFrame(100 * kMs, pictures[2].data));
        for (size_t i = 3; i < pictures.size(); ++i) h.Push(MakeFrame(MediaTime(i) * 33 * kMs + kMs, pictures[i].data));
        const auto shown = h.Drain();
        EXPECT_EQ(h.decoder->GetError(), c.error);
        if (!c.error) continue;
        EXPECT_EQ(shown, (std::vector<MediaTime>{0, 100 * kMs, 133 * kMs, 166 * kMs}))
            << "nothing between the refused key frame and the next one";
        for (const Planes& p : h.log.Pictures()) EXPECT_EQ(p.width, 64u);
    }
}

// A chunk that fails is skipped silently; a stream none of whose chunks
// decode reports the error, at the end of its input or, for a stream that
// never ends (a looped one), after a long run of failures.
TEST(VpxDecoder, AStreamThatNeverDecodesReportsTheError) {
    const Bytes garbage(200, 0x5a);
    struct Case { const char* name; int good; int bad; bool end; int32_t error; } cases[] = {
        {"three bad chunks, then the end", 0, 3, true, 1},
        {"one bad chunk among good ones", 3, 1, true, 0},
        {"a long run of bad chunks, no end", 0, 40, false, 1},
        {"a short run of bad chunks, no end", 0, 3, false, 0},
    };
    for (VideoCodec codec : {VideoCodec_VP8, VideoCodec_VP9}) {
        VpxStreamSettings settings;
        settings.codec = codec;
        const auto pictures = EncodeVpx(settings, 3);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(CodecName(codec)) + ": " + c.name);
            VpxHarness h(codec);
            MediaTime t = 0;
            for (int i = 0; i < c.good; ++i, t += 33 * kMs) h.Push(MakeFrame(t, pictures[size_t(i)].data));
            for (int i = 0; i < c.bad; ++i, t += 33 * kMs) h.Push(MakeFrame(t, garbage));
            if (c.end) {
                EXPECT_EQ(h.Drain().size(), size_t(c.good));
            } else {
                ASSERT_TRUE(WaitUntil([&] { return h.input.Count() == 0; }));
                QuorThreadSleep(5);
            }
            EXPECT_EQ(h.decoder->GetError(), c.error);
        }
    }
}

// After a seek into the last picture's interval, every picture is before
// the target (decode-only): at the end of the input the last of them is
// shown after all, as decoded. A decode-only run followed by a picture
// adds nothing (DecodeOnlyFramesResetThreshold).
TEST(VpxDecoder, TheLastDecodeOnlyPictureIsShownWhenNothingFollows) {
    for (VideoCodec codec : {VideoCodec_VP8, VideoCodec_VP9}) {
        SCOPED_TRACE(CodecName(codec));
        VpxStreamSettings settings;
        settings.codec = codec;
        const auto pictures = EncodeVpx(settings, 3);
        const auto expected = DecodeVpxDirect(codec, pictures);
        VpxHarness h(codec);
        for (int i = 0; i < 3; ++i) h.Push(MakeFrame(MediaTime(i) * 33 * kMs, pictures[size_t(i)].data, std::nullopt, true));
        EXPECT_EQ(h.Drain(), std::vector<MediaTime>{66 * kMs});
        const auto logged = h.log.Pictures();
        ASSERT_EQ(logged.size(), 1u);
        ExpectSamePlanes(logged[0], expected[2], "the last decode-only picture");
    }
}
