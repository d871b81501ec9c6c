// A small WebM demuxer over libwebm's WebmParser, reading an IQuorStream:
// what the WebM parser needs of a demuxer and nothing more.
//
// Tracks are numbered by their position in the Tracks element (0 = first
// TrackEntry in file order). Times are nanoseconds.
#pragma once

#include "framework/MediaTypes.h"
#include "framework/VideoColour.h"

#include <IQuorStream.h>

#include <cstddef>
#include <cstdint>

enum WebmTrackType : int32_t { WEBM_TRACK_OTHER = 0, WEBM_TRACK_VIDEO = 1, WEBM_TRACK_AUDIO = 2, WEBM_TRACK_SUBTITLE = 3 };
enum WebmCodec : int32_t {
    WEBM_CODEC_OTHER = 0,
    WEBM_CODEC_VP8 = 1,
    WEBM_CODEC_VP9 = 2,
    WEBM_CODEC_VORBIS = 3,
    WEBM_CODEC_OPUS = 4,
    WEBM_CODEC_WEBVTT_SUBTITLES = 5,  // D_WEBVTT/SUBTITLES
    WEBM_CODEC_WEBVTT_CAPTIONS = 6,   // D_WEBVTT/CAPTIONS
};

struct WebmVideoParams {
    uint32_t pixelWidth = 0;
    uint32_t pixelHeight = 0;
    uint32_t alphaMode = 0;  // 0: no alpha; otherwise BlockAdditional id 1 carries it
    VideoColour colour;      // from Colour (MatrixCoefficients, Range); unspecified where it gives none
};

struct WebmAudioParams {
    double samplingFrequency = 0;
    uint32_t channels = 0;
    uint32_t bitDepth = 0;
    uint64_t codecDelay = 0;   // CodecDelay, ns
    uint64_t seekPreRoll = 0;  // SeekPreRoll, ns
};

// One SimpleBlock or BlockGroup: its laced frames and its BlockAdditions,
// read once into a single tracked allocation and never copied after that.
class WebmPacket;

unsigned WebmPacketTrack(const WebmPacket* packet);
// Cluster timecode + block timecode, times the TimecodeScale (a negative
// result reads as 0).
MediaTime WebmPacketTimestamp(const WebmPacket* packet);
unsigned WebmPacketFrameCount(const WebmPacket* packet);
bool WebmPacketFrame(const WebmPacket* packet, unsigned index, const uint8_t*& data, size_t& size);
// The BlockAdditional with the given BlockAddID; false when absent.
bool WebmPacketAdditional(const WebmPacket* packet, uint64_t id, const uint8_t*& data, size_t& size);
// The BlockGroup's DiscardPadding in ns; 0 when absent (and for SimpleBlocks).
int64_t WebmPacketDiscardPadding(const WebmPacket* packet);
// The BlockGroup's BlockDuration in ns; 0 when absent (and for SimpleBlocks).
MediaTime WebmPacketDuration(const WebmPacket* packet);
// How many BlockAdditionals the block carries.
unsigned WebmPacketAdditionCount(const WebmPacket* packet);
void WebmFreePacket(WebmPacket* packet);

class WebmDemuxer {
public:
    explicit WebmDemuxer(IQuorStream* stream);
    ~WebmDemuxer();
    WebmDemuxer(const WebmDemuxer&) = delete;
    WebmDemuxer& operator=(const WebmDemuxer&) = delete;

    // Reads the EBML header and the Segment up to the first Cluster
    // (SeekHead, Info, Tracks). False when the stream is not readable WebM.
    bool Open();

    // Segment duration; false (and 0) when the file declares none.
    bool GetDuration(MediaTime& duration) const;

    unsigned GetTrackCount() const;
    WebmTrackType GetTrackType(unsigned track) const;
    WebmCodec GetTrackCodec(unsigned track) const;
    bool GetVideoParams(unsigned track, WebmVideoParams& params) const;
    bool GetAudioParams(unsigned track, WebmAudioParams& params) const;
    // The track's LanguageBCP47 when it has one, else its Language ("eng"
    // when it gives none), at most 15 characters.
    const char* GetTrackLanguage(unsigned track) const;
    // The track's CodecID as the file gives it, at most 23 characters.
    const char* GetTrackCodecId(unsigned track) const;
    // Codec private data in pieces: Vorbis private data is Xiph-laced into
    // its header packets; Opus private data is one piece; other codecs fail.
    bool GetCodecDataCount(unsigned track, unsigned& count) const;
    bool GetCodecData(unsigned track, unsigned index, const uint8_t*& data, size_t& size) const;

    // Reads the next block in file order. 1: a block (packet set; it may be
    // null for a block that belongs to no known track), 0: end of the
    // stream, -1: read or parse error. The caller frees the packet.
    // The data ending between two elements is the end of the stream; ending
    // inside one (a cut file) is an error, and so is a stream read error.
    // Malformed data is passed over: a complete block that cannot be read
    // (a BlockGroup without a Block or with two, a block without frame
    // bytes, bad lacing, a time at or beyond 2^63 ns, ...) is skipped and
    // counted, and after bytes that are no element reading goes on at the
    // next Cluster ID (when the data ends before one, it is an error).
    // Empty laced frames are left out of their packet. After an error every
    // call fails until a TrackSeek succeeds.
    int ReadPacket(WebmPacket*& packet);

    // Blocks skipped as malformed so far, and the times reading went on at
    // the next Cluster after bytes that are no element.
    uint64_t GetSkippedBlockCount() const;
    uint64_t GetResyncCount() const;

    // Repositions reading at the cluster holding the last cue point of
    // `track` at or before `target` (through the Cues, read through the
    // SeekHead when they lie after the clusters; by scanning cluster headers
    // when the track has no cue points or they lead to no cluster: then the
    // last cluster starting at or before the target). A target before the
    // first cue point or every known cluster starts at the first cluster,
    // also when no cluster header can be read. True when reading has been
    // put there: every later ReadPacket reads from that cluster, after an
    // error or the end as well. False when the seek cannot be made: the
    // stream does not seek there, or the cluster lies beyond what the
    // 32-bit stream interface reaches (positions are never cut to 32 bits);
    // nothing changes then (reading goes on where it was, an error or the
    // end stays).
    bool TrackSeek(unsigned track, MediaTime target);

private:
    struct Impl;
    Impl* m_impl;
};
