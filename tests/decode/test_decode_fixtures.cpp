// The decoders on real WebM files through the parser, against reference
// decodes made by ffmpeg (tests/fixtures/ref), and on the shared media.
#include "TestSupport.h"
#include "VpxTestHarness.h"

#include "../../tools/vpinspect/DecodeRun.h"
#include "../../tools/vpinspect/Md5.h"
#include "decode/VorbisPcm.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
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

std::vector<int16_t> ReadS16(const std::string& path) {
    std::vector<int16_t> out;
    std::ifstream in(path, std::ios::binary);
    uint8_t pair[2];
    while (in.read(reinterpret_cast<char*>(pair), 2)) out.push_back(int16_t(uint16_t(pair[0] | pair[1] << 8)));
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
        const size_t n = size_t(frame.width) * frame.height;
        if (m_halfChroma) {
            Bytes u, v;
            for (uint32_t r = 0; r < frame.height; ++r)
                for (uint32_t x = 0; x < frame.width; x += 2) {
                    u.push_back(frame.u[size_t(r) * frame.width + x]);
                    v.push_back(frame.v[size_t(r) * frame.width + x]);
                }
            p.md5 = Md5Of({{frame.y, n}, {u.data(), u.size()}, {v.data(), v.size()}});
        } else {
            const size_t c = size_t(frame.ChromaWidth()) * frame.ChromaHeight();
            p.md5 = Md5Of({{frame.y, n}, {frame.u, c}, {frame.v, c}});
        }
        if (frame.a) p.alphaMd5 = Md5Of({{frame.a, n}});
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
                                          size_t& videoFrames, std::vector<Bytes>* bgra = nullptr) {
    Recorder recorder(halfChroma);
    std::string message;
    videoFrames = 0;
    result = decoderun::DecodeVideoFile(
        FixturePath(name + ".webm"), &recorder,
        [&](const VideoFrame& frame) {
            ++videoFrames;
            if (bgra) bgra->emplace_back(frame.pixels, frame.pixels + size_t(frame.width) * frame.height * 4);
        },
        message);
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
// at the same timestamps; the alpha planes with libvpx's alpha decode.
TEST(DecodeFixtures, PicturesMatchReferenceDecodes) {
    struct Case { const char* name; bool alpha; bool halfChroma; decoderun::Result result; } cases[] = {
        {"vp8_vorbis", false, false, decoderun::kDecoded}, {"vp8_video_only", false, false, decoderun::kDecoded},
        {"vp9_vorbis", false, false, decoderun::kDecoded},
        {"vp8_alpha", true, false, decoderun::kDecoded},   {"vp9_alpha", true, false, decoderun::kDecoded},
        {"vp9_444", false, false, decoderun::kDecoded},    {"vp9_422", false, true, decoderun::kDecoded},
        {"truncated", false, false, decoderun::kCorrupt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TrackedMemoryCheck memory;
        decoderun::Result result;
        size_t videoFrames;
        const auto pictures = DecodeFixture(c.name, c.halfChroma, result, videoFrames);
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

// vp9_10bit (4:2:0, 10 bits) holds the same pictures as vp9_444: rounded
// to 8 bits they look the same.
TEST(DecodeFixtures, HighBitDepthPlaysWithItsColours) {
    decoderun::Result result;
    size_t frames;
    const auto deep = DecodeFixture("vp9_10bit", false, result, frames);
    const auto full = DecodeFixture("vp9_444", false, result, frames);
    const auto reference = ReadFrameMd5(FixturePath("ref/vp9_10bit.framemd5"));
    ASSERT_EQ(deep.size(), reference.size());
    ASSERT_EQ(deep.size(), full.size());
    for (size_t i = 0; i < deep.size(); ++i) {
        EXPECT_EQ(deep[i].timestamp, reference[i].timestamp);
        EXPECT_EQ(deep[i].planes.chromaShift, 1);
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

// The decoded sound equals ffmpeg's Vorbis decode within the difference of
// the two float-to-16-bit rules (ffmpeg rounds x * 32768; the decoder
// truncates x * 32767 + 0.5) and of the two decoders' arithmetic; one
// timestamp marker leads it.
TEST(DecodeFixtures, SoundMatchesReferenceDecodes) {
    struct Case { const char* file; int32_t track; const char* reference; int channels; } cases[] = {
        {"vp8_vorbis", 0, "vp8_vorbis", 2},
        {"vorbis_audio_only", 0, "vorbis_audio_only", 1},
        {"two_audio", 0, "two_audio.a0", 2},
        {"two_audio", 1, "two_audio.a1", 1},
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
        EXPECT_EQ(markers, std::vector<MediaTime>{0});
        EXPECT_EQ(channels, c.channels);
        const auto reference = ReadS16(FixturePath(std::string("ref/") + c.reference + ".s16le"));
        ASSERT_EQ(samples.size(), reference.size()) << "no offset between the two decodes";
        int maxDifference = 0, maxRawDifference = 0;
        double total = 0;
        for (size_t i = 0; i < samples.size(); ++i) {
            maxRawDifference = std::max(maxRawDifference, std::abs(int(samples[i]) - int(reference[i])));
            // The reference's sample taken back to a float and converted by
            // the decoder's rule.
            const int rescaled = VorbisSampleToInt16(float(reference[i]) / 32768.0f);
            const int difference = std::abs(int(samples[i]) - rescaled);
            maxDifference = std::max(maxDifference, difference);
            total += difference;
        }
        std::printf("  %s: %zu samples, max difference %d (mean %.3f), %d before re-rounding\n", c.reference,
                    samples.size(), maxDifference, total / double(samples.size()), maxRawDifference);
        EXPECT_LE(maxDifference, 1);
    }
}

// Real files made by others, some of them broken: the decoders get through
// each without a crash, a hang or a leaked block.
TEST(DecodeFixtures, SharedMediaDecodesSafely) {
    const std::string folder = SharedMediaPath("");
    if (!std::filesystem::exists(folder)) GTEST_SKIP() << "no shared media";
    std::vector<std::string> files;
    for (const char* dir : {"real", "libwebm/invalid"})
        if (std::filesystem::exists(folder + dir))
            for (const auto& entry : std::filesystem::directory_iterator(folder + dir))
                if (entry.path().extension() == ".webm" && entry.file_size() < 300'000) files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    for (const std::string& path : files) {
        SCOPED_TRACE(path);
        TrackedMemoryCheck memory;
        std::string message;
        size_t pictures = 0, sound = 0;
        decoderun::DecodeVideoFile(path, nullptr, [&](const VideoFrame&) { ++pictures; }, message);
        decoderun::DecodeAudioFile(path, 0, [&](const PcmFrame& f) { sound += size_t(f.sampleCount); }, message);
        std::printf("  %s: %zu pictures, %zu samples per channel\n", std::filesystem::path(path).filename().c_str(),
                    pictures, sound);
    }
}
