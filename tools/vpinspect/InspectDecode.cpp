// vpinspect frames / audio: decode a file with the module's parser and
// decoders and print checksums of the pictures or write the sound.
#include "Commands.h"
#include "DecodeRun.h"
#include "Md5.h"
#include "PngWriter.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace {

// Planes are read row by row: a frame may refer to the decoder's buffers,
// whose rows are further apart than the picture is wide.
std::string PlanesMd5(const YuvFrame& frame) {
    // One digest covers the three planes in Y, U, V order. Only the picture's own width of each
    // row goes in, so the padding between rows does not change it, and the value equals that of
    // the same planes packed tightly one after another.
    Md5 md5;
    for (uint32_t r = 0; r < frame.height; ++r) md5.Update(frame.YRow(r), frame.width);
    for (uint32_t r = 0; r < frame.ChromaHeight(); ++r) md5.Update(frame.URow(r), frame.ChromaWidth());
    for (uint32_t r = 0; r < frame.ChromaHeight(); ++r) md5.Update(frame.VRow(r), frame.ChromaWidth());
    return md5.HexDigest();
}

std::string AlphaMd5(const YuvFrame& frame) {
    // A picture without an alpha plane gets "-" in place of a digest, so lines printed with
    // --alpha keep the same number of fields.
    if (!frame.a) return "-";
    Md5 md5;
    for (uint32_t r = 0; r < frame.height; ++r) md5.Update(frame.ARow(r), frame.width);
    return md5.HexDigest();
}

// What is printed for one picture. It holds digests rather than pixels, so it stays valid after
// the frame is gone. Entries made for --bgra leave alphaMd5 empty, because CommandFrames takes the
// alpha column from the observer's list.
struct PictureLine {
    MediaTime timestamp;
    uint32_t width;
    uint32_t height;
    std::string md5;
    std::string alphaMd5;
};

// Checksums every YuvFrame as the decode thread queues it.
class PlaneChecksums : public VpxDecoder::PictureObserver {
public:
    void OnPicture(const YuvFrame& frame) override {
        // The hashing is done before the lock is taken, so the lock covers only the append.
        PictureLine line{frame.timestamp, frame.width, frame.height, PlanesMd5(frame), AlphaMd5(frame)};
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lines.push_back(std::move(line));
    }
    // Returns a copy made under the lock. CommandFrames asks for it after DecodeVideoFile has
    // returned, when the decoder has been deleted and the list is complete.
    std::vector<PictureLine> Lines() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_lines;
    }

private:
    // Guards m_lines, which is filled on the decode thread and read on the command's thread.
    std::mutex m_mutex;
    std::vector<PictureLine> m_lines;
};

int Fail(const std::string& message) {
    std::fprintf(stderr, "vpinspect: %s\n", message.c_str());
    return 1;
}

// Returns 2 for bad arguments, where Fail returns 1 for a run that went wrong. A command other
// than "frames" gets the audio text.
int Usage(const char* command) {
    if (std::strcmp(command, "frames") == 0)
        std::fprintf(stderr, "usage: vpinspect frames FILE [--bgra] [--alpha] [--png DIR [--every N]]\n");
    else
        std::fprintf(stderr, "usage: vpinspect audio FILE [--track N] --out PCM\n");
    return 2;
}

// Reports a stream that broke off; what was decoded before is printed.
int Finish(decoderun::Result result, const std::string& message) {
    // DecodeRun fills in the message for these two results only; a corrupt stream comes without
    // one, so its text is supplied here.
    if (result == decoderun::kFailed || result == decoderun::kRefused) return Fail(message);
    if (result == decoderun::kCorrupt) return Fail("the stream is corrupt; output ends at the damaged packet");
    return 0;
}

}  // namespace

// Two lists are built in one decode: PlaneChecksums hashes the decoder's planes on the decode
// thread, while the callback handles the converted BGRA pictures on this one. The options decide
// which list is printed. argv starts after the subcommand's name, hence the loops from 0.
int CommandFrames(int argc, char** argv) {
    const char* path = nullptr;
    bool bgra = false, alpha = false;
    const char* pngDir = nullptr;
    long every = 1;
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--bgra") == 0) bgra = true;
        else if (std::strcmp(argv[i], "--png") == 0 && i + 1 < argc) pngDir = argv[++i];
        else if (std::strcmp(argv[i], "--every") == 0 && i + 1 < argc) {
            char* end = nullptr;
            every = std::strtol(argv[++i], &end, 10);
            // The whole argument must be a number: "3x" stops at the x and is refused. Zero is
            // refused too, because the value divides the picture count below.
            if (*end != '\0' || every < 1) return Usage("frames");
        }
        else if (std::strcmp(argv[i], "--alpha") == 0) alpha = true;
        else if (!path && argv[i][0] != '-') path = argv[i];
        else return Usage("frames");
    }
    if (!path) return Usage("frames");
    if (pngDir) {
        std::error_code error;
        // A directory that is already there is not an error.
        std::filesystem::create_directories(pngDir, error);
        if (error) return Fail(std::string("cannot make ") + pngDir + ": " + error.message());
    }

    PlaneChecksums planes;
    std::vector<PictureLine> pictures;
    std::string message;
    size_t converted = 0;
    bool pngFailed = false;
    // The callback runs on this thread, so pictures, converted and pngFailed need no lock.
    const decoderun::Result result = decoderun::DecodeVideoFile(
        path, &planes,
        [&](const VideoFrame& frame) {
            // Pictures as the texture would receive them, for a look.
            if (pngDir && converted % size_t(every) == 0) {
                // The name carries the picture's index in the stream, not a count of files:
                // --every 3 writes frame_00000.png, frame_00003.png, frame_00006.png.
                char name[64];
                std::snprintf(name, sizeof(name), "/frame_%05zu.png", converted);
                // After one failed write the || skips the remaining ones. Decoding still runs to
                // its end, and the failure is reported afterwards.
                pngFailed = pngFailed || !png::WriteBgra(std::string(pngDir) + name, frame.pixels,
                                                         uint32_t(frame.width), uint32_t(frame.height));
            }
            ++converted;
            if (!bgra) return;
            Md5 md5;
            // The pixels are hashed as one run of four bytes each: a 320 x 240 picture gives
            // 307200 bytes. The size_t cast keeps the product from being computed in 32 bits.
            md5.Update(frame.pixels, size_t(frame.width) * frame.height * 4);
            pictures.push_back({frame.timestamp, uint32_t(frame.width), uint32_t(frame.height), md5.HexDigest(), ""});
        },
        message);
    // Only a run that decoded nothing stops here. Corrupt and refused streams go on to print the
    // pictures they yielded, and Finish then turns the result into exit status 1.
    if (result == decoderun::kFailed) return Fail(message);
    if (pngFailed) return Fail(std::string("cannot write pictures into ") + pngDir);

    const std::vector<PictureLine> yuv = planes.Lines();
    if (!bgra) pictures = yuv;
    for (size_t i = 0; i < pictures.size(); ++i) {
        const PictureLine& p = pictures[i];
        std::printf("%llu %u %u %s", static_cast<unsigned long long>(p.timestamp), p.width, p.height, p.md5.c_str());
        // Every picture is converted (no clock), so both lists match.
        if (alpha) std::printf(" %s", i < yuv.size() ? yuv[i].alphaMd5.c_str() : "-");
        std::printf("\n");
    }
    return Finish(result, message);
}

// Splits the decoder's output in two: the samples go to the --out file as bare 16-bit PCM, while
// the format and the timestamp markers go to stdout, the format line first.
int CommandAudio(int argc, char** argv) {
    const char* path = nullptr;
    const char* out = nullptr;
    int32_t track = 0;
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--track") == 0 && i + 1 < argc) {
            char* end = nullptr;
            const long value = std::strtol(argv[++i], &end, 10);
            // The upper bound is the largest int32_t, so the cast below keeps the value.
            if (*end != '\0' || value < 0 || value > 0x7fffffff) return Usage("audio");
            track = int32_t(value);
        } else if (std::strcmp(argv[i], "--out") == 0 && i + 1 < argc) {
            out = argv[++i];
        } else if (!path && argv[i][0] != '-') {
            path = argv[i];
        } else {
            return Usage("audio");
        }
    }
    if (!path || !out) return Usage("audio");
    // Opened before decoding, so a path that cannot be written fails at once.
    FILE* pcm = std::fopen(out, "wb");
    if (!pcm) return Fail(std::string("cannot write ") + out);

    bool writeFailed = false;
    std::vector<uint8_t> bytes;
    std::string message;
    const decoderun::Result result = decoderun::DecodeAudioFile(
        path, track,
        [&](const PcmFrame& frame) {
            if (frame.IsTimestampMarker()) {
                std::printf("MARKER %llu\n", static_cast<unsigned long long>(frame.timestamp));
                return;
            }
            // sampleCount is per channel: 960 samples in 2 channels are 1920 values, or 3840
            // bytes.
            const size_t count = size_t(frame.sampleCount) * frame.channels;
            bytes.resize(count * 2);
            for (size_t i = 0; i < count; ++i) {
                // Written low byte first whatever the host's byte order: -2 becomes 0xfffe and is
                // stored as fe ff.
                const uint16_t v = uint16_t(frame.samples[i]);
                bytes[2 * i] = uint8_t(v & 0xff);
                bytes[2 * i + 1] = uint8_t(v >> 8);
            }
            if (std::fwrite(bytes.data(), 1, bytes.size(), pcm) != bytes.size()) writeFailed = true;
        },
        message,
        [](const AudioMetadata& format) {
            std::printf("FORMAT %u %u\n", format.sampleRate, format.channels);
        });
    // Closing flushes what stdio still holds, so a full disk may show up only here. A write
    // failure is reported ahead of the decode result.
    if (std::fclose(pcm) != 0) writeFailed = true;
    if (writeFailed) return Fail(std::string("cannot write ") + out);
    return Finish(result, message);
}
