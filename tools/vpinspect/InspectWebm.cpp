// vpinspect info / packets: the WebM demuxer's view of a file.
#include "Commands.h"

#include "FileStream.h"
#include "decode/VpxImageCopy.h"
#include "webm/WebmDemuxer.h"

#include <vpx/vp8dx.h>
#include <vpx/vpx_decoder.h>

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
    // Must return true before Demuxer or FirstTrack is used, since both dereference m_demuxer. The
    // path is stored first because Fail prints it.
    bool Open(const char* path) {
        m_path = path;
        m_stream = std::make_unique<FileStream>(path);
        if (!m_stream->IsOpen()) return Fail(std::strerror(errno));
        m_demuxer = std::make_unique<WebmDemuxer>(m_stream.get());
        if (!m_demuxer->Open()) return Fail("not a readable WebM file");
        return true;
    }

    // Returns false so that Open can report and return in one statement. The commands also call it
    // for later errors and choose their own exit status.
    bool Fail(const char* why) {
        std::fprintf(stderr, "vpinspect: %s: %s\n", m_path.c_str(), why);
        return false;
    }

    WebmDemuxer& Demuxer() { return *m_demuxer; }

    // The first track of a type, as the parser chooses its video and audio.
    int FirstTrack(WebmTrackType type) {
        // Gives the lowest matching track index, or -1 when the file has no track of that type.
        for (unsigned i = 0; i < m_demuxer->GetTrackCount(); ++i)
            if (m_demuxer->GetTrackType(i) == type) return int(i);
        return -1;
    }

private:
    std::string m_path;
    // Declared before the demuxer, which holds a plain pointer to it: members are destroyed in
    // reverse order, so the demuxer goes first.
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
    // Type and codec must agree: a codec id on a track of the wrong type is printed as
    // unsupported.
    if (type == WEBM_TRACK_VIDEO && codec == WEBM_CODEC_VP8) return "VP8";
    if (type == WEBM_TRACK_VIDEO && codec == WEBM_CODEC_VP9) return "VP9";
    if (type == WEBM_TRACK_AUDIO && codec == WEBM_CODEC_VORBIS) return "Vorbis";
    if (type == WEBM_TRACK_AUDIO && codec == WEBM_CODEC_OPUS) return "Opus";
    return "unsupported";
}

// The colour signal in the bitstream of each video track's first picture
// (unspecified where that picture says nothing or does not decode), found by
// reading from the first cluster until every video track has had a frame.
std::vector<VideoColour> FirstPictureColours(WebmDemuxer& demuxer) {
    // The result has one entry per track of any type, so CommandInfo can index it by track number.
    // Entries of tracks that are not VP8 or VP9 video keep the default.
    const unsigned count = demuxer.GetTrackCount();
    std::vector<VideoColour> colours(count);
    std::vector<bool> pending(count, false);
    // Counts the true entries in pending, which lets the loop stop early. With VP9 on track 0 and
    // Opus on track 1 it starts at 1, and reading ends at the first video frame that is not empty.
    unsigned left = 0;
    for (unsigned i = 0; i < count; ++i) {
        const WebmCodec codec = demuxer.GetTrackCodec(i);
        if (demuxer.GetTrackType(i) == WEBM_TRACK_VIDEO && (codec == WEBM_CODEC_VP8 || codec == WEBM_CODEC_VP9)) {
            pending[i] = true;
            ++left;
        }
    }
    WebmPacket* packet = nullptr;
    // The end of the file and a read error both end the search quietly; tracks still pending keep
    // the default colour.
    while (left > 0 && demuxer.ReadPacket(packet) == 1) {
        // A read can succeed without delivering a packet. The track is then set to count, which is
        // out of range, so the test below fails before the packet is touched.
        const unsigned track = packet ? WebmPacketTrack(packet) : count;
        const uint8_t* data = nullptr;
        size_t size = 0;
        // Only the packet's first frame is looked at. An empty one leaves the track pending, so
        // its next packet is tried.
        if (track < count && pending[track] && WebmPacketFrame(packet, 0, data, size) && size > 0) {
            // Cleared before the decode is tried, so a picture that does not decode is not
            // followed by another attempt on the same track.
            pending[track] = false;
            --left;
            const bool vp9 = demuxer.GetTrackCodec(track) == WEBM_CODEC_VP9;
            vpx_codec_ctx_t codec;
            // Each track gets a decoder of its own for a single picture. It is destroyed only if
            // its initialisation succeeded.
            if (vpx_codec_dec_init(&codec, vp9 ? vpx_codec_vp9_dx() : vpx_codec_vp8_dx(), nullptr, 0) == VPX_CODEC_OK) {
                if (vpx_codec_decode(&codec, data, unsigned(size), nullptr, 0) == VPX_CODEC_OK) {
                    vpx_codec_iter_t iter = nullptr;
                    // The image belongs to the codec context, so its colour is read before the
                    // context is destroyed.
                    if (const vpx_image_t* image = vpx_codec_get_frame(&codec, &iter))
                        colours[track] = VpxBitstreamColour(*image, vp9 ? VideoCodec_VP9 : VideoCodec_VP8);
                }
                vpx_codec_destroy(&codec);
            }
        }
        // Freed after the decode, which reads the data taken from this packet. The pointer is then
        // cleared, so a next read that delivers nothing cannot lead to a second free.
        if (packet) WebmFreePacket(packet);
        packet = nullptr;
    }
    return colours;
}

// Prints one JSON object without a line break; CommandInfo adds the commas and the enclosing
// array. If the track's parameters cannot be read, the object ends after the codec.
void PrintTrack(WebmDemuxer& demuxer, unsigned track, VideoColour bitstream) {
    WebmTrackType type = demuxer.GetTrackType(track);
    std::printf("{\"index\": %u, \"type\": \"%s\", \"codec\": \"%s\"", track, TypeName(type),
                CodecName(type, demuxer.GetTrackCodec(track)));
    WebmVideoParams video;
    WebmAudioParams audio;
    if (type == WEBM_TRACK_VIDEO && demuxer.GetVideoParams(track, video)) {
        std::printf(", \"width\": %u, \"height\": %u, \"alpha\": %s", video.pixelWidth, video.pixelHeight,
                    video.alphaMode != 0 ? "true" : "false");
        // What the conversion uses for the first picture.
        const VideoColour colour = ResolveVideoColour(bitstream, video.colour);
        std::printf(", \"matrix\": \"%s\", \"range\": \"%s\"", YuvMatrixName(colour.matrix),
                    YuvRangeName(colour.range));
    } else if (type == WEBM_TRACK_AUDIO && demuxer.GetAudioParams(track, audio)) {
        // The rate is printed as a whole number; the cast drops any fraction.
        std::printf(", \"channels\": %u, \"sample_rate\": %" PRId64 ", \"bits_per_sample\": %u", audio.channels,
                    static_cast<int64_t>(audio.samplingFrequency), audio.bitDepth);
        // The pieces the player keeps: one to three of them, else none.
        std::printf(", \"codec_data_sizes\": [");
        unsigned count = 0;
        // With four or more pieces the list is printed empty, the same as with none.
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
    // argv holds only what follows the subcommand, so the file name is argv[0].
    if (argc != 1) {
        std::fprintf(stderr, "usage: vpinspect info FILE\n");
        return 2;
    }
    InspectedFile file;
    if (!file.Open(argv[0])) return 1;
    WebmDemuxer& demuxer = file.Demuxer();
    // 0 when the file declares no duration, as the player reports it.
    MediaTime duration = 0;
    // Set again on failure, so the result does not depend on what the call left in the variable.
    if (!demuxer.GetDuration(duration)) duration = 0;
    // This reads packets and moves the demuxer on from the start. Nothing after it needs the
    // position: only track properties are printed.
    const std::vector<VideoColour> colours = FirstPictureColours(demuxer);
    std::printf("{\"duration_ns\": %" PRIu64 ", \"tracks\": [", duration);
    for (unsigned i = 0; i < demuxer.GetTrackCount(); ++i) {
        if (i) std::printf(", ");
        PrintTrack(demuxer, i, colours[i]);
    }
    std::printf("]}\n");
    return 0;
}

// Prints a line per packet: track, timestamp in nanoseconds, frame sizes joined by commas, and the
// size of the alpha data or "-". Three frames on track 1 at 20 ms could give "1 20000000
// 300,310,290 -".
int CommandPackets(int argc, char** argv) {
    const char* path = nullptr;
    bool seek = false;
    MediaTime target = 0;
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--seek") == 0 && i + 1 < argc) {
            char* end;
            errno = 0;
            target = std::strtoull(argv[++i], &end, 10);
            // errno catches a number too large for 64 bits and *end catches trailing text. The
            // minus sign needs its own test, because strtoull accepts "-1" and wraps it to a huge
            // value.
            if (errno || *end || argv[i][0] == '-') {
                std::fprintf(stderr, "vpinspect: --seek takes nanoseconds\n");
                return 2;
            }
            seek = true;
        } else if (!path) {
            path = argv[i];
        } else {
            // A second path clears the first, so the check below prints the usage.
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
        // The seek goes by the video track when there is one, and by audio only in files without
        // video.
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
        // Zero is the end of the file and a negative result is an error. A positive one may still
        // come without a packet, which is passed over below.
        if (result == 0) break;
        if (result < 0) {
            // Flushes the packet lines first, so the error appears after them when both streams go
            // to the same place.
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
        // alphaSize is used only when the call returns true, since it has no value of its own
        // before that.
        line += WebmPacketAdditional(packet, 1, alpha, alphaSize) ? ' ' + std::to_string(alphaSize) : " -";
        line += '\n';
        std::fputs(line.c_str(), stdout);
        WebmFreePacket(packet);
    }
    // Malformed data passed over is no error, but it is said.
    if (demuxer.GetSkippedBlockCount() > 0 || demuxer.GetResyncCount() > 0) {
        // These counts go to stderr, which keeps stdout to packet lines, and the exit status stays
        // 0.
        std::fflush(stdout);
        std::fprintf(stderr, "vpinspect: %s: %" PRIu64 " malformed blocks skipped, %" PRIu64
                     " times read on at the next Cluster\n", path, demuxer.GetSkippedBlockCount(),
                     demuxer.GetResyncCount());
    }
    return 0;
}
