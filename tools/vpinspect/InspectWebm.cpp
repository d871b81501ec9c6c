// vpinspect info / packets: the WebM demuxer's view of a file.
#include "Commands.h"

#include "FileStream.h"
#include "webm/WebmDemuxer.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// A file opened with the demuxer, read on demand through a file stream.
class InspectedFile {
public:
    bool Open(const char* path) {
        m_path = path;
        m_stream = std::make_unique<FileStream>(path);
        if (!m_stream->IsOpen()) return Fail(std::strerror(errno));
        m_demuxer = std::make_unique<WebmDemuxer>(m_stream.get());
        if (!m_demuxer->Open()) return Fail("not a readable WebM file");
        return true;
    }

    bool Fail(const char* why) {
        std::fprintf(stderr, "vpinspect: %s: %s\n", m_path.c_str(), why);
        return false;
    }

    WebmDemuxer& Demuxer() { return *m_demuxer; }

    // The first track of a type, as the parser chooses its video and audio.
    int FirstTrack(WebmTrackType type) {
        for (unsigned i = 0; i < m_demuxer->GetTrackCount(); ++i)
            if (m_demuxer->GetTrackType(i) == type) return int(i);
        return -1;
    }

private:
    std::string m_path;
    std::unique_ptr<FileStream> m_stream;
    std::unique_ptr<WebmDemuxer> m_demuxer;
};

const char* TypeName(WebmTrackType type) {
    switch (type) {
        case WEBM_TRACK_VIDEO: return "video";
        case WEBM_TRACK_AUDIO: return "audio";
        default: return "other";
    }
}

// The codecs the player decodes; anything else it refuses.
const char* CodecName(WebmTrackType type, WebmCodec codec) {
    if (type == WEBM_TRACK_VIDEO && codec == WEBM_CODEC_VP8) return "VP8";
    if (type == WEBM_TRACK_VIDEO && codec == WEBM_CODEC_VP9) return "VP9";
    if (type == WEBM_TRACK_AUDIO && codec == WEBM_CODEC_VORBIS) return "Vorbis";
    return "unsupported";
}

void PrintTrack(WebmDemuxer& demuxer, unsigned track) {
    WebmTrackType type = demuxer.GetTrackType(track);
    std::printf("{\"index\": %u, \"type\": \"%s\", \"codec\": \"%s\"", track, TypeName(type),
                CodecName(type, demuxer.GetTrackCodec(track)));
    WebmVideoParams video;
    WebmAudioParams audio;
    if (type == WEBM_TRACK_VIDEO && demuxer.GetVideoParams(track, video)) {
        std::printf(", \"width\": %u, \"height\": %u, \"alpha\": %s", video.pixelWidth, video.pixelHeight,
                    video.alphaMode != 0 ? "true" : "false");
    } else if (type == WEBM_TRACK_AUDIO && demuxer.GetAudioParams(track, audio)) {
        std::printf(", \"channels\": %u, \"sample_rate\": %" PRId64 ", \"bits_per_sample\": %u", audio.channels,
                    static_cast<int64_t>(audio.samplingFrequency), audio.bitDepth);
        // The pieces the player keeps: one to three of them, else none.
        std::printf(", \"codec_data_sizes\": [");
        unsigned count = 0;
        if (demuxer.GetCodecDataCount(track, count) && count >= 1 && count <= 3) {
            for (unsigned i = 0; i < count; ++i) {
                const uint8_t* data;
                size_t size = 0;
                demuxer.GetCodecData(track, i, data, size);
                std::printf("%s%zu", i ? ", " : "", size);
            }
        }
        std::printf("]");
    }
    std::printf("}");
}

}  // namespace

int CommandInfo(int argc, char** argv) {
    if (argc != 1) {
        std::fprintf(stderr, "usage: vpinspect info FILE\n");
        return 2;
    }
    InspectedFile file;
    if (!file.Open(argv[0])) return 1;
    WebmDemuxer& demuxer = file.Demuxer();
    // 0 when the file declares no duration, as the player reports it.
    MediaTime duration = 0;
    if (!demuxer.GetDuration(duration)) duration = 0;
    std::printf("{\"duration_ns\": %" PRIu64 ", \"tracks\": [", duration);
    for (unsigned i = 0; i < demuxer.GetTrackCount(); ++i) {
        if (i) std::printf(", ");
        PrintTrack(demuxer, i);
    }
    std::printf("]}\n");
    return 0;
}

int CommandPackets(int argc, char** argv) {
    const char* path = nullptr;
    bool seek = false;
    MediaTime target = 0;
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--seek") == 0 && i + 1 < argc) {
            char* end;
            errno = 0;
            target = std::strtoull(argv[++i], &end, 10);
            if (errno || *end || argv[i][0] == '-') {
                std::fprintf(stderr, "vpinspect: --seek takes nanoseconds\n");
                return 2;
            }
            seek = true;
        } else if (!path) {
            path = argv[i];
        } else {
            path = nullptr;
            break;
        }
    }
    if (!path) {
        std::fprintf(stderr, "usage: vpinspect packets FILE [--seek NS]\n");
        return 2;
    }
    InspectedFile file;
    if (!file.Open(path)) return 1;
    WebmDemuxer& demuxer = file.Demuxer();
    if (seek) {
        int track = file.FirstTrack(WEBM_TRACK_VIDEO);
        if (track < 0) track = file.FirstTrack(WEBM_TRACK_AUDIO);
        if (track < 0 || !demuxer.TrackSeek(unsigned(track), target)) {
            file.Fail(track < 0 ? "no video or audio track to seek on" : "the seek failed");
            return 1;
        }
    }
    std::string line;
    for (;;) {
        WebmPacket* packet = nullptr;
        int result = demuxer.ReadPacket(packet);
        if (result == 0) break;
        if (result < 0) {
            std::fflush(stdout);
            file.Fail("read error (the stream is corrupt)");
            return 1;
        }
        if (!packet) continue;
        line = std::to_string(WebmPacketTrack(packet)) + ' ' + std::to_string(WebmPacketTimestamp(packet)) + ' ';
        for (unsigned i = 0; i < WebmPacketFrameCount(packet); ++i) {
            const uint8_t* data;
            size_t size = 0;
            WebmPacketFrame(packet, i, data, size);
            if (i) line += ',';
            line += std::to_string(size);
        }
        const uint8_t* alpha;
        size_t alphaSize;
        line += WebmPacketAdditional(packet, 1, alpha, alphaSize) ? ' ' + std::to_string(alphaSize) : " -";
        line += '\n';
        std::fputs(line.c_str(), stdout);
        WebmFreePacket(packet);
    }
    // Malformed data passed over is no error, but it is said.
    if (demuxer.GetSkippedBlockCount() > 0 || demuxer.GetResyncCount() > 0) {
        std::fflush(stdout);
        std::fprintf(stderr, "vpinspect: %s: %" PRIu64 " malformed blocks skipped, %" PRIu64
                     " times read on at the next Cluster\n", path, demuxer.GetSkippedBlockCount(),
                     demuxer.GetResyncCount());
    }
    return 0;
}
