// The decoders on real WebM files through the parser, against reference
// decodes made by ffmpeg (tests/fixtures/ref), and on the shared media.
#include "TestSupport.h"
#include "OpusTestHarness.h"
#include "VpxTestHarness.h"
#include "framework/MediaFactories.h"

#include "../../tools/vpinspect/DecodeRun.h"
#include "../../tools/vpinspect/Md5.h"

#include <vpx/vp8dx.h>
#include <vpx/vpx_decoder.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

using namespace vptest;

namespace {

struct RefPicture {
    MediaTime timestamp;
    std::string md5;
};

// ffmpeg framemd5 lines: "stream, dts, pts, duration, size, md5" with pts
// in milliseconds.
std::vector<RefPicture> ReadFrameMd5(const std::string& path) {
    std::vector<RefPicture> out;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::vector<std::string> fields;
        std::stringstream ss(line);
        std::string field;
        while (std::getline(ss, field, ',')) fields.push_back(field.substr(field.find_first_not_of(' ')));
        if (fields.size() != 6) continue;
        out.push_back({MediaTime(std::stoll(fields[2])) * kMs, fields[5]});
    }
    return out;
}

std::string Md5Of(std::initializer_list<std::pair<const uint8_t*, size_t>> parts) {
    Md5 md5;
    for (auto [data, size] : parts) md5.Update(data, size);
    return md5.HexDigest();
}

struct DecodedPicture {
    MediaTime timestamp;
    std::string md5;
    std::string alphaMd5;
    Planes planes;
};

// Checksums as ffmpeg computes them for the picture's own format: 4:2:0
// and 4:4:4 as stored; 4:2:2 (`halfChroma`) from every other chroma column
// of the spread frame, which holds the picture's chroma exactly.
class Recorder : public VpxDecoder::PictureObserver {
public:
    explicit Recorder(bool halfChroma = false) : m_halfChroma(halfChroma) {}
    void OnPicture(const YuvFrame& frame) override {
        DecodedPicture p{frame.timestamp, "", "-", CopyPlanes(frame)};
        const Planes& planes = p.planes;
        if (m_halfChroma) {
            Bytes u, v;
            for (uint32_t r = 0; r < frame.height; ++r)
                for (uint32_t x = 0; x < frame.width; x += 2) {
                    u.push_back(planes.u[size_t(r) * frame.width + x]);
                    v.push_back(planes.v[size_t(r) * frame.width + x]);
                }
            p.md5 = Md5Of({{planes.y.data(), planes.y.size()}, {u.data(), u.size()}, {v.data(), v.size()}});
        } else {
            p.md5 = Md5Of({{planes.y.data(), planes.y.size()},
                           {planes.u.data(), planes.u.size()},
                           {planes.v.data(), planes.v.size()}});
        }
        if (frame.a) p.alphaMd5 = Md5Of({{planes.a.data(), planes.a.size()}});
        std::lock_guard<std::mutex> lock(m_mutex);
        m_pictures.push_back(std::move(p));
    }
    std::vector<DecodedPicture> Pictures() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_pictures;
    }

private:
    bool m_halfChroma;
    std::mutex m_mutex;
    std::vector<DecodedPicture> m_pictures;
};

std::vector<DecodedPicture> DecodeFixture(const std::string& name, bool halfChroma, decoderun::Result& result,
                                          size_t& videoFrames, std::vector<Bytes>* bgra = nullptr,
                                          uint32_t decodeThreads = 0) {
    Recorder recorder(halfChroma);
    std::string message;
    videoFrames = 0;
    result = decoderun::DecodeVideoFile(
        FixturePath(name + ".webm"), &recorder,
        [&](const VideoFrame& frame) {
            ++videoFrames;
            if (bgra) bgra->emplace_back(frame.pixels, frame.pixels + size_t(frame.width) * frame.height * 4);
        },
        message, decodeThreads);
    EXPECT_NE(result, decoderun::kFailed) << message;
    return recorder.Pictures();
}

// Decodes a fixture whose every picture is also in ref/NAME.framemd5: the
// planes must equal ffmpeg's, and every picture must have been converted.
std::vector<DecodedPicture> DecodeAsReference(const std::string& name, std::vector<Bytes>& bgra) {
    decoderun::Result result;
    size_t videoFrames;
    auto pictures = DecodeFixture(name, false, result, videoFrames, &bgra);
    EXPECT_EQ(result, decoderun::kDecoded);
    const auto reference = ReadFrameMd5(FixturePath("ref/" + name + ".framemd5"));
    EXPECT_FALSE(reference.empty());
    EXPECT_EQ(pictures.size(), reference.size());
    EXPECT_EQ(bgra.size(), pictures.size());
    for (size_t i = 0; i < pictures.size() && i < reference.size(); ++i)
        EXPECT_EQ(pictures[i].md5, reference[i].md5) << "picture " << i;
    if (bgra.size() != pictures.size()) pictures.clear();
    return pictures;
}

}  // namespace

// Every picture's planes are bit-exact with ffmpeg's own VP8/VP9 decoders,
// at the same timestamps; the alpha planes with libvpx's alpha decode;
// whatever number of threads libvpx decodes with. VP9 pictures stored as
// decoded (4:2:0 and 4:4:4, with alpha) refer to libvpx's buffers; VP8 and
// 4:2:2 ones are copies.
TEST(DecodeFixtures, PicturesMatchReferenceDecodes) {
    struct Case { const char* name; bool alpha; bool halfChroma; decoderun::Result result; bool referred; } cases[] = {
        {"vp8_vorbis", false, false, decoderun::kDecoded, false},
        {"vp8_video_only", false, false, decoderun::kDecoded, false},
        {"vp9_vorbis", false, false, decoderun::kDecoded, true},
        {"vp8_alpha", true, false, decoderun::kDecoded, false},
        {"vp9_alpha", true, false, decoderun::kDecoded, true},
        {"vp9_444", false, false, decoderun::kDecoded, true},
        {"vp9_422", false, true, decoderun::kDecoded, false},
        {"truncated", false, false, decoderun::kCorrupt, false},
    };
    for (uint32_t threads : {1u, 2u, 4u})
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(threads) + " decode threads");
        TrackedMemoryCheck memory;
        decoderun::Result result;
        size_t videoFrames;
        const auto pictures = DecodeFixture(c.name, c.halfChroma, result, videoFrames, nullptr, threads);
        EXPECT_EQ(result, c.result);
        const auto reference = ReadFrameMd5(FixturePath(std::string("ref/") + c.name + ".framemd5"));
        ASSERT_FALSE(reference.empty());
        ASSERT_EQ(pictures.size(), reference.size());
        EXPECT_EQ(videoFrames, pictures.size()) << "every picture is converted";
        const auto alphaReference =
            c.alpha ? ReadFrameMd5(FixturePath(std::string("ref/") + c.name + ".alpha.framemd5"))
                    : std::vector<RefPicture>();
        if (c.alpha) {
            ASSERT_EQ(alphaReference.size(), pictures.size());
        }
        for (size_t i = 0; i < pictures.size(); ++i) {
            EXPECT_EQ(pictures[i].timestamp, reference[i].timestamp) << "picture " << i;
            EXPECT_EQ(pictures[i].md5, reference[i].md5) << "picture " << i;
            const std::string expectedAlpha = c.alpha ? alphaReference[i].md5 : "-";
            EXPECT_EQ(pictures[i].alphaMd5, expectedAlpha) << "alpha of picture " << i;
            EXPECT_EQ(pictures[i].planes.referred, c.referred) << "picture " << i;
        }
    }
}

// Odd sizes keep every chroma sample: the planes equal ffmpeg's decode of
// the yuv420p pictures, and the red right column and blue bottom row (all
// red at 1x1 and 2x1) keep their colours instead of taking the grey of
// their neighbours.
TEST(DecodeFixtures, OddSizesKeepTheirLastColourColumnAndRow) {
    for (const char* codec : {"vp8", "vp9"}) {
        for (const char* size : {"321x241", "3x3", "2x1", "1x1"}) {
            const std::string name = std::string("edge_") + codec + "_" + size;
            SCOPED_TRACE(name);
            TrackedMemoryCheck memory;
            std::vector<Bytes> bgra;
            const auto pictures = DecodeAsReference(name, bgra);
            ASSERT_FALSE(pictures.empty());
            for (size_t i = 0; i < pictures.size(); ++i) {
                const uint32_t w = pictures[i].planes.width, h = pictures[i].planes.height;
                ASSERT_EQ(pictures[i].planes.u.size(), size_t((w + 1) / 2) * ((h + 1) / 2));
                const bool allRed = h == 1;
                // Red is (0, 0, 254), blue (255, 0, 0) and the grey inside
                // (Y 126) 128 in B, G, R; a little coding noise is allowed.
                auto expect = [&](uint32_t x, uint32_t r, int b, int g, int red) {
                    const uint8_t* p = &bgra[i][(size_t(r) * w + x) * 4];
                    EXPECT_TRUE(std::abs(p[0] - b) <= 8 && std::abs(p[1] - g) <= 8 && std::abs(p[2] - red) <= 8)
                        << "picture " << i << " pixel " << x << "," << r << " is " << int(p[0]) << "," << int(p[1])
                        << "," << int(p[2]);
                };
                for (uint32_t r = 0; r < h; ++r)
                    for (uint32_t x = 0; x < w; ++x) {
                        if (allRed || (x == w - 1 && r < h - 1)) expect(x, r, 0, 0, 254);
                        else if (r == h - 1) expect(x, r, 255, 0, 0);
                        else if (x == w - 2 || r == h - 2) expect(x, r, 128, 128, 128);
                    }
            }
        }
    }
}

// Each fixture's matrix and range from its signalling (bitstream first, then
// the Colour element, else BT.601 video range), and every BGRA byte within
// one level of the floating-point inverse of that matrix over the planes,
// which are ffmpeg's own decode (equal MD5s).
TEST(DecodeFixtures, PicturesAreConvertedWithTheirSignalledColours) {
    struct Case { const char* name; VideoColour colour; } cases[] = {
        {"vp9_bt709", {YuvMatrix::Bt709, YuvRange::Video}},
        {"vp9_full", {YuvMatrix::Bt601, YuvRange::Full}},
        {"vp9_bt2020_full", {YuvMatrix::Bt2020, YuvRange::Full}},
        {"vp8_bt709", {YuvMatrix::Bt709, YuvRange::Video}},            // Colour element only
        {"vp9_bt709_colour601", {YuvMatrix::Bt709, YuvRange::Video}},  // the bitstream wins
        {"vp9_vorbis", {YuvMatrix::Bt601, YuvRange::Video}},           // untagged
        {"vp8_vorbis", {YuvMatrix::Bt601, YuvRange::Video}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TrackedMemoryCheck memory;
        std::vector<Bytes> bgra;
        const auto pictures = DecodeAsReference(c.name, bgra);
        ASSERT_FALSE(pictures.empty());
        double worst = 0;
        for (size_t i = 0; i < pictures.size(); ++i) {
            const Planes& p = pictures[i].planes;
            EXPECT_EQ(p.colour, c.colour) << "picture " << i;
            ASSERT_EQ(p.chromaShift, 1);
            const uint32_t cw = (p.width + 1) / 2;
            for (uint32_t r = 0; r < p.height; ++r)
                for (uint32_t x = 0; x < p.width; ++x) {
                    const size_t at = size_t(r) * p.width + x, chroma = size_t(r / 2) * cw + x / 2;
                    double exact[3];
                    FloatYuvToBgr(c.colour, p.y[at], p.u[chroma], p.v[chroma], exact);
                    for (int k = 0; k < 3; ++k)
                        worst = std::max(worst, std::abs(std::clamp(exact[k], 0.0, 255.0) - bgra[i][4 * at + k]));
                }
        }
        std::printf("  %s: %s %s, %zu pictures, largest difference from the floating-point inverse %.4f\n", c.name,
                    YuvMatrixName(c.colour.matrix), YuvRangeName(c.colour.range), pictures.size(), worst);
        EXPECT_LT(worst, 1.0);
    }
}

// A fixture's video track decoded by libvpx directly (packets from the
// module's parser, no module decoder): per picture the MD5 over its planes
// as libvpx stores them (two little-endian bytes per sample above 8 bits),
// as ffmpeg's framemd5 computes it, and the planes rounded to 8 bits.
struct DirectPicture {
    std::string md5;
    Planes planes;
};

std::vector<DirectPicture> DecodeWithLibvpx(const std::string& name) {
    std::vector<DirectPicture> out;
    decoderun::ParsedFile file;
    std::string message;
    if (!file.Open(FixturePath(name + ".webm"), kStreamMaskVideo, 0, message)) {
        ADD_FAILURE() << message;
        return out;
    }
    vpx_codec_ctx_t codec;
    const bool vp8 = file.Parser()->GetVideoMetadata()->codec == VideoCodec_VP8;
    if (vpx_codec_dec_init(&codec, vp8 ? vpx_codec_vp8_dx() : vpx_codec_vp9_dx(), nullptr, 0) != VPX_CODEC_OK) {
        ADD_FAILURE() << "libvpx";
        return out;
    }
    while (EncodedFramePtr frame = file.Parser()->GetVideoQueue()->Pop()) {
        for (int32_t i = 0; i < frame->GetChunkCount(); ++i) {
            const uint8_t* data = nullptr;
            uint32_t size = 0;
            if (!frame->GetChunk(i, data, size) || vpx_codec_decode(&codec, data, size, nullptr, 0) != VPX_CODEC_OK)
                continue;
            vpx_codec_iter_t iter = nullptr;
            while (const vpx_image_t* image = vpx_codec_get_frame(&codec, &iter)) {
                Md5 md5;
                const size_t bytes = (image->fmt & VPX_IMG_FMT_HIGHBITDEPTH) ? 2 : 1;
                for (int plane = 0; plane < 3; ++plane) {
                    const unsigned xs = plane ? image->x_chroma_shift : 0, ys = plane ? image->y_chroma_shift : 0;
                    const size_t width = (image->d_w + xs) >> xs, height = (image->d_h + ys) >> ys;
                    for (size_t r = 0; r < height; ++r)
                        md5.Update(image->planes[plane] + ptrdiff_t(r) * image->stride[plane], width * bytes);
                }
                out.push_back({md5.HexDigest(), ImageToPlanes(*image)});
            }
        }
    }
    vpx_codec_destroy(&codec);
    return out;
}

// vp9_10bit (4:2:0, 10 bits): libvpx decodes exactly ffmpeg's pictures (the
// framemd5 of its 10-bit planes), and the decoder holds them rounded to 8
// bits. The module's own MD5s cannot equal ffmpeg's: they cover 8-bit
// planes, ffmpeg's the 10-bit ones. The pictures are those of vp9_444, so
// they also look the same.
TEST(DecodeFixtures, HighBitDepthPlaysWithItsColours) {
    if (!(vpx_codec_get_caps(vpx_codec_vp9_dx()) & VPX_CODEC_CAP_HIGHBITDEPTH))
        GTEST_SKIP() << "libvpx was built without high bit depth";
    decoderun::Result result;
    size_t frames;
    const auto deep = DecodeFixture("vp9_10bit", false, result, frames);
    EXPECT_EQ(result, decoderun::kDecoded);
    const auto full = DecodeFixture("vp9_444", false, result, frames);
    const auto reference = ReadFrameMd5(FixturePath("ref/vp9_10bit.framemd5"));
    const auto direct = DecodeWithLibvpx("vp9_10bit");
    ASSERT_EQ(deep.size(), reference.size());
    ASSERT_EQ(direct.size(), reference.size());
    ASSERT_EQ(deep.size(), full.size());
    for (size_t i = 0; i < deep.size(); ++i) {
        EXPECT_EQ(deep[i].timestamp, reference[i].timestamp);
        EXPECT_EQ(direct[i].md5, reference[i].md5) << "picture " << i;
        EXPECT_EQ(deep[i].planes.chromaShift, 1);
        EXPECT_TRUE(deep[i].planes.y == direct[i].planes.y) << "picture " << i;
        EXPECT_TRUE(deep[i].planes.u == direct[i].planes.u) << "picture " << i;
        EXPECT_TRUE(deep[i].planes.v == direct[i].planes.v) << "picture " << i;
        EXPECT_LT(MeanDifference(deep[i].planes.y, full[i].planes.y), 4.0) << "picture " << i;
        // The 4:4:4 picture's chroma at the even columns of the even rows.
        Bytes u, v;
        for (uint32_t r = 0; r + 1 < full[i].planes.height; r += 2)
            for (uint32_t x = 0; x + 1 < full[i].planes.width; x += 2) {
                u.push_back(full[i].planes.u[size_t(r) * full[i].planes.width + x]);
                v.push_back(full[i].planes.v[size_t(r) * full[i].planes.width + x]);
            }
        EXPECT_LT(MeanDifference(deep[i].planes.u, u), 6.0) << "picture " << i;
        EXPECT_LT(MeanDifference(deep[i].planes.v, v), 6.0) << "picture " << i;
    }
}

// The decoded samples against ffmpeg's, both raw and after taking ffmpeg's
// sample back to a float and converting it by the decoder's rule, written
// out here (x * 32767 + 0.5 in single precision, truncated toward zero).
struct SoundDifference {
    int maxRaw = 0;
    double meanRaw = 0;
    int maxRule = 0;
    double meanRule = 0;
    // Mean signed difference from the rule over the positive and over the
    // negative reference samples: a rounding bias of the decoder shows here.
    double biasPositive = 0, biasNegative = 0;
};

SoundDifference CompareSound(const int16_t* samples, const int16_t* reference, size_t count) {
    SoundDifference d;
    size_t positive = 0, negative = 0;
    for (size_t i = 0; i < count; ++i) {
        const int raw = std::abs(int(samples[i]) - int(reference[i]));
        d.maxRaw = std::max(d.maxRaw, raw);
        d.meanRaw += raw;
        const float v = float(reference[i]) / 32768.0f * 32767.0f + 0.5f;
        const int rule = int(std::clamp(std::trunc(v), -32768.0f, 32767.0f));
        const int signedDifference = int(samples[i]) - rule;
        d.maxRule = std::max(d.maxRule, std::abs(signedDifference));
        d.meanRule += std::abs(signedDifference);
        if (reference[i] > 0) d.biasPositive += signedDifference, ++positive;
        if (reference[i] < 0) d.biasNegative += signedDifference, ++negative;
    }
    d.meanRaw /= double(std::max<size_t>(count, 1));
    d.meanRule /= double(std::max<size_t>(count, 1));
    d.biasPositive /= double(std::max<size_t>(positive, 1));
    d.biasNegative /= double(std::max<size_t>(negative, 1));
    return d;
}

// The decoded sound equals ffmpeg's Vorbis decode within the difference of
// the two float-to-16-bit rules (ffmpeg rounds x * 32768; the decoder
// truncates x * 32767 + 0.5) and of the two decoders' arithmetic; one
// timestamp marker leads it, at the time of its first sample: the second
// block's (the first packet gives no sound).
TEST(DecodeFixtures, SoundMatchesReferenceDecodes) {
    struct Case { const char* file; int32_t track; const char* reference; int channels; MediaTime first; } cases[] = {
        {"vp8_vorbis", 0, "vp8_vorbis", 2, 3 * kMs},
        {"vorbis_audio_only", 0, "vorbis_audio_only", 1, 12 * kMs},
        {"two_audio", 0, "two_audio.a0", 2, 3 * kMs},
        {"two_audio", 1, "two_audio.a1", 1, 3 * kMs},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reference);
        TrackedMemoryCheck memory;
        std::vector<int16_t> samples;
        std::vector<MediaTime> markers;
        int channels = 0;
        std::string message;
        const auto result = decoderun::DecodeAudioFile(
            FixturePath(std::string(c.file) + ".webm"), c.track,
            [&](const PcmFrame& frame) {
                if (frame.IsTimestampMarker()) {
                    markers.push_back(frame.timestamp);
                    return;
                }
                channels = frame.channels;
                samples.insert(samples.end(), frame.samples, frame.samples + size_t(frame.sampleCount) * frame.channels);
            },
            message);
        ASSERT_EQ(result, decoderun::kDecoded) << message;
        EXPECT_EQ(markers, std::vector<MediaTime>{c.first});
        EXPECT_EQ(channels, c.channels);
        const auto reference = ReadS16(FixturePath(std::string("ref/") + c.reference + ".s16le"));
        ASSERT_EQ(samples.size(), reference.size()) << "no offset between the two decodes";
        const SoundDifference d = CompareSound(samples.data(), reference.data(), samples.size());
        std::printf("  %s: %zu samples, raw difference max %d (mean %.3f); from the rule max %d (mean %.3f, "
                    "bias %+.3f / %+.3f)\n",
                    c.reference, samples.size(), d.maxRaw, d.meanRaw, d.maxRule, d.meanRule, d.biasPositive,
                    d.biasNegative);
        // Raw: the two rules differ by up to |x| + 1 and the two decoders'
        // arithmetic by a little.
        EXPECT_LE(d.maxRaw, 2);
        // By the rule (applied to ffmpeg's already rounded samples): the
        // decoders' arithmetic. On these files the decoder's samples lie
        // about a quarter step below the rule's on positive samples and as
        // much above it on negative ones; an offset in the decoder's rounding
        // breaks that symmetry, a change of its scale moves the spread.
        EXPECT_LE(d.maxRule, 1);
        EXPECT_LT(d.meanRule, 0.35);
        EXPECT_LT(std::abs(d.biasPositive + d.biasNegative), 0.05);
        EXPECT_GT(d.biasNegative - d.biasPositive, 0.4);
        EXPECT_LT(d.biasNegative - d.biasPositive, 0.7);
    }
}

// Two clips joined with mkvmerge, the first with 1.5 s of sound under 2 s
// of pictures: the gap in the sound is silent and the second clip's sound
// plays at its timestamps, where ffmpeg's decode with the gap filled from
// the timestamps has it.
TEST(DecodeFixtures, SoundAfterAGapKeepsItsTime) {
    TrackedMemoryCheck memory;
    std::vector<int16_t> samples;
    std::vector<MediaTime> markers;
    AudioMetadata format;
    std::string message;
    const auto result = decoderun::DecodeAudioFile(
        FixturePath("gap_joined.webm"), 0,
        [&](const PcmFrame& frame) {
            if (frame.IsTimestampMarker()) markers.push_back(frame.timestamp);
            samples.insert(samples.end(), frame.samples, frame.samples + size_t(frame.sampleCount) * frame.channels);
        },
        message, [&](const AudioMetadata& f) { format = f; });
    ASSERT_EQ(result, decoderun::kDecoded) << message;
    // The first packet gives no sound: the run begins with the second
    // packet of the first (laced) block, 256 samples in.
    EXPECT_EQ(markers, std::vector<MediaTime>{256ull * 1'000'000'000 / 22050}) << "one run, its gap filled";
    ASSERT_EQ(format.sampleRate, 22050u);
    ASSERT_EQ(format.channels, 1u);
    samples.insert(samples.begin(), 256, 0);  // laid on the media time
    const auto reference = ReadS16(FixturePath("ref/gap_joined.s16le"));
    const auto at = [](double seconds) { return size_t(seconds * 22050); };
    ASSERT_NEAR(double(samples.size()), double(reference.size()), 22.0) << "within 1 ms";
    ASSERT_GT(samples.size(), at(2.9));
    for (size_t i = at(1.56); i < at(1.99); ++i) ASSERT_EQ(samples[i], 0) << "sample " << i;
    const size_t from = at(2.05), count = std::min(samples.size(), reference.size()) - from;
    const SoundDifference d = CompareSound(samples.data() + from, reference.data() + from, count);
    EXPECT_LE(d.maxRaw, 2) << "the second clip's sound is not where ffmpeg puts it";
}

// The shared real files by the facts their manifest lists: every valid file
// decodes its VP8/VP9 track without an error, and its Vorbis track with the
// channel count and rate of the codec's header (which the manifest gives).
// Known-broken files, and libwebm's invalid ones, need only get through
// without a crash, a hang or a leaked block.
TEST(DecodeFixtures, SharedMediaDecodes) {
    const std::string folder = SharedMediaPath("");
    if (!std::filesystem::exists(folder + "real/MANIFEST.tsv")) GTEST_SKIP() << "no shared media";
    // Broken on purpose, by the manifest's notes.
    const std::set<std::string> broken = {
        "androidx-media_invalid-bitstream.webm",         // invalid VP9 bitstream
        "androidx-media_subsample_encrypted_altref.webm", // encrypted
    };
    struct Entry {
        std::string path, video, audio;
        bool valid;
    };
    std::vector<Entry> entries;
    std::ifstream manifest(folder + "real/MANIFEST.tsv");
    std::string line;
    std::getline(manifest, line);  // header: file bytes ... video alpha audio ...
    while (std::getline(manifest, line)) {
        std::vector<std::string> f;
        std::stringstream ss(line);
        std::string field;
        while (std::getline(ss, field, '\t')) f.push_back(field);
        if (f.size() < 9 || std::filesystem::path(f[0]).extension() != ".webm") continue;
        if (std::stoul(f[1]) > 600'000) continue;  // keeps the run short
        entries.push_back({folder + "real/" + f[0], f[6], f[8], broken.count(f[0]) == 0});
    }
    ASSERT_GE(entries.size(), 10u);
    if (std::filesystem::exists(folder + "libwebm/invalid"))
        for (const auto& e : std::filesystem::directory_iterator(folder + "libwebm/invalid"))
            if (e.path().extension() == ".webm") entries.push_back({e.path(), "", "", false});
    for (const Entry& e : entries) {
        SCOPED_TRACE(e.path);
        TrackedMemoryCheck memory;
        std::string message;
        size_t pictures = 0, sound = 0;
        AudioMetadata format;
        const auto video =
            decoderun::DecodeVideoFile(e.path, nullptr, [&](const VideoFrame&) { ++pictures; }, message);
        const std::string videoMessage = message;
        const auto audio = decoderun::DecodeAudioFile(
            e.path, 0, [&](const PcmFrame& f) { sound += size_t(f.sampleCount); }, message,
            [&](const AudioMetadata& f) { format = f; });
        std::printf("  %s: %zu pictures, %zu samples per channel\n", std::filesystem::path(e.path).filename().c_str(),
                    pictures, sound);
        if (!e.valid) continue;
        if (e.video.rfind("vp8", 0) == 0 || e.video.rfind("vp9", 0) == 0) {
            EXPECT_EQ(video, decoderun::kDecoded) << videoMessage;
            EXPECT_GT(pictures, 0u);
        }
        // "vorbis/CHANNELSch/RATE" for the first audio track.
        unsigned channels = 0, rate = 0;
        if (std::sscanf(e.audio.c_str(), "vorbis/%uch/%u", &channels, &rate) == 2) {
            EXPECT_EQ(audio, decoderun::kDecoded) << message;
            EXPECT_GT(sound, 0u);
            EXPECT_EQ(format.channels, channels);
            EXPECT_EQ(format.sampleRate, rate);
        }
    }
}

namespace {

// The sound of a fixture's first audio track after a seek to `target` made
// before the decoder starts, as a player makes it (both tracks read, the
// seek on the video track), split into runs.
std::vector<SoundRun> SoundAfterSeek(const char* fixture, MediaTime target) {
    decoderun::ParsedFile file;
    std::string message;
    if (!file.Open(FixturePath(fixture), kStreamMaskAudio | kStreamMaskVideo, 0, message)) {
        ADD_FAILURE() << message;
        return {};
    }
    file.Parser()->Seek(target);
    IAudioDecoder* decoder = CreateAudioDecoder(file.Parser()->GetAudioMetadata(), file.Parser()->GetAudioQueue());
    if (!decoder) {
        ADD_FAILURE() << "no decoder";
        return {};
    }
    file.OnRelease([decoder] { QuorDelete(decoder); });
    std::vector<PcmOut> frames;
    while (FramePtr<PcmFrame> frame = decoder->GetOutputQueue()->Pop()) frames.push_back(CopyPcm(*frame));
    std::vector<SoundRun> runs = SplitRuns(frames);
    // The reader may have queued a packet from where it was reading before
    // it carried out the seek, and the decoder may have taken it before the
    // seek's flush: that sound forms runs of its own ahead of the seek's
    // run, which begins with the target as its marker. A player tells them
    // apart by that marker; so does this.
    for (size_t i = runs.size(); i-- > 1;) {
        if (runs[i].marker == target) {
            runs.erase(runs.begin(), runs.begin() + ptrdiff_t(i));
            break;
        }
    }
    return runs;
}

std::vector<SoundRun> WholeSound(const char* fixture) {
    std::vector<PcmOut> frames;
    std::string message;
    EXPECT_EQ(decoderun::DecodeAudioFile(FixturePath(fixture), 0, [&](const PcmFrame& f) { frames.push_back(CopyPcm(f)); },
                                         message),
              decoderun::kDecoded)
        << message;
    return SplitRuns(frames);
}

}  // namespace

// A seek whose target falls inside a laced block (mkvmerge laces up to 8
// Vorbis packets, about 190 ms, into a block): the run begins at the target
// itself, and its sound is the whole decode's, sample for sample, from the
// target on. Where exactly is up to the container: mkvmerge's block
// timestamps lie up to 1.8 ms before the sound's place in a continuous
// decode, and after a seek the sound follows the block's timestamp.
TEST(DecodeFixtures, SeekIntoALacedVorbisBlockStartsAtTheTarget) {
    for (const char* fixture : {"laced_xiph.webm", "laced_ebml.webm"}) {
        const std::vector<SoundRun> whole = WholeSound(fixture);
        ASSERT_EQ(whole.size(), 1u);
        const int64_t rate = 44100;
        // The first packet gives no sound: the decode begins 128 samples in.
        ASSERT_EQ(whole[0].marker, MediaTime(128 * int64_t(1'000'000'000) / rate));
        const std::vector<int16_t>& all = whole[0].samples;
        for (MediaTime target : {700 * kMs, 1234 * kMs, 1580 * kMs}) {
            SCOPED_TRACE(std::string(fixture) + " " + std::to_string(target / kMs) + " ms");
            TrackedMemoryCheck memory;
            const std::vector<SoundRun> runs = SoundAfterSeek(fixture, target);
            ASSERT_EQ(runs.size(), 1u);
            EXPECT_EQ(runs[0].marker, target);
            const std::vector<int16_t>& got = runs[0].samples;
            ASSERT_GT(got.size(), 1000u);
            // Where the run's sound lies in the whole decode, as media time.
            const auto at = std::search(all.begin(), all.end(), got.begin(), got.begin() + 1000);
            ASSERT_NE(at, all.end()) << "the sound after the seek is not the file's";
            const int64_t landing = ((at - all.begin()) / 2 + 128) * int64_t(1'000'000'000) / rate;
            std::printf("  %s, seek to %llu ms: the sound lands at %+.2f ms\n", fixture,
                        (unsigned long long)(target / kMs), double(landing - int64_t(target)) / 1e6);
            EXPECT_LE(std::abs(landing - int64_t(target)), 2 * int64_t(kMs));
            EXPECT_TRUE(std::equal(got.begin(), got.end(), at, all.end())) << "the rest differs";
            EXPECT_EQ(all.end() - at, ptrdiff_t(got.size())) << "the run ends where the file's sound ends";
        }
    }
}

// A real recording whose last block carries a DiscardPadding of 8 ms: it
// plays the 36 000 samples ffmpeg plays, not the 36 096 decoded.
TEST(DecodeFixtures, VorbisDiscardPaddingOfARealRecording) {
    const std::string path = std::string(VP_SHARED_MEDIA_DIR) + "/real/androidx-media_bbb_1ch_12kHz_q10_vorbis.webm";
    if (!std::filesystem::exists(path)) GTEST_SKIP() << "no shared media";
    TrackedMemoryCheck memory;
    size_t samples = 0;
    std::string message;
    ASSERT_EQ(decoderun::DecodeAudioFile(path, 0, [&](const PcmFrame& f) { samples += size_t(f.sampleCount); },
                                         message),
              decoderun::kDecoded)
        << message;
    EXPECT_EQ(samples, 36000u);
}

// 2 s of pictures with 1.2 s of sound: after a seek past the sound the run
// is its marker alone, at the target, so that the sink's clock goes on from
// there; a seek before the end of the sound starts the run at the target
// and plays on to where the whole decode ends.
TEST(DecodeFixtures, SeekPastTheLastSoundGivesTheMarkerAlone) {
    const struct { const char* fixture; MediaTime target; int64_t rate; bool sound; } cases[] = {
        {"silent_tail.webm", 1500 * kMs, 44100, false},
        {"silent_tail_opus.webm", 1500 * kMs, 48000, false},
        {"silent_tail.webm", 1999 * kMs, 44100, false},
        {"silent_tail.webm", 1100 * kMs, 44100, true},
        {"silent_tail_opus.webm", 1100 * kMs, 48000, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.fixture) + " " + std::to_string(c.target / kMs) + " ms");
        TrackedMemoryCheck memory;
        const std::vector<SoundRun> runs = SoundAfterSeek(c.fixture, c.target);
        ASSERT_EQ(runs.size(), 1u);
        EXPECT_EQ(runs[0].marker, c.target);
        if (!c.sound) {
            EXPECT_EQ(runs[0].SampleCount(), 0u);
            continue;
        }
        const auto end = [&](const SoundRun& run) {
            return int64_t(run.marker) + int64_t(run.SampleCount()) * 1'000'000'000 / c.rate;
        };
        const std::vector<SoundRun> whole = WholeSound(c.fixture);
        ASSERT_EQ(whole.size(), 1u);
        EXPECT_GT(runs[0].SampleCount(), size_t(c.rate / 20));
        EXPECT_LE(std::abs(end(runs[0]) - end(whole[0])), int64_t(kMs));
    }
}
