// The module's video pipeline over one file, as a player runs it without a
// clock: the WebM parser and VpxDecoder (decode and convert threads), every
// picture drained from the output queue as it comes. Prints one line:
//   pictures N threads T seconds S
// (T: the libvpx threads the decoder chose for the track's picture size, or
// the count given, to try other counts).
// CPU time and peak memory are measured from outside, over the whole process.
//
//   bench_pipeline FILE [THREADS]
#include "../tools/vpinspect/DecodeRun.h"
#include "decode/VpxDecodeThreads.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: bench_pipeline FILE [THREADS]\n");
        return 2;
    }
    const uint32_t given = argc == 3 ? uint32_t(std::strtoul(argv[2], nullptr, 10)) : 0;
    std::string message;
    uint32_t threads = 0;
    {
        decoderun::ParsedFile file;
        if (!file.Open(argv[1], kStreamMaskVideo, 0, message)) {
            std::fprintf(stderr, "%s\n", message.c_str());
            return 1;
        }
        if (const VideoMetadata* metadata = file.Parser()->GetVideoMetadata())
            threads = VpxDecodeThreadsFor(metadata->width, metadata->height);
    }
    if (given > 0) threads = given;

    const auto start = std::chrono::steady_clock::now();
    long pictures = 0;
    long checksum = 0;
    const decoderun::Result result = decoderun::DecodeVideoFile(
        argv[1], nullptr,
        [&](const VideoFrame& frame) {
            ++pictures;
            checksum += frame.pixels[0];  // the picture is touched, as an uploader would
        },
        message, given);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (result != decoderun::kDecoded) {
        std::fprintf(stderr, "decoding failed: %s\n", message.c_str());
        return 1;
    }
    std::printf("pictures %ld threads %u seconds %.3f (checksum %ld)\n", pictures, threads, seconds, checksum);
    return 0;
}
