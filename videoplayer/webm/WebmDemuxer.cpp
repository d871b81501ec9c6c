#include "webm/WebmDemuxer.h"

#include "webm/QuorStreamReader.h"
#include "webm/WebmLimits.h"
#include "webm/WebmPacket.h"
#include "webm/WebmSeekIndex.h"
#include "webm/WebmXiphLacing.h"

#include <QUORMemory.h>
#include <TrackableContainer.h>

#include <webm/callback.h>
#include <webm/webm_parser.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

namespace {

constexpr uint64_t kNoPosition = ~uint64_t(0);
constexpr uint32_t kClusterId = 0x1F43B675;
constexpr webm::Id kLanguageBcp47Id = static_cast<webm::Id>(0x22B59D);

struct WebmTrack {
    uint64_t number;
    WebmTrackType type;
    WebmCodec codec;
    bool paramsFit;  // the video or audio values fit their 32-bit fields
    WebmVideoParams video;
    WebmAudioParams audio;
    uint8_t* codecPrivate;  // tracked, "WebmDemuxer/codec private"
    size_t codecPrivateSize;
    char language[16];
    char codecId[24];  // CodecID as the file gives it (cut to 23 characters)
};

WebmCodec CodecFromId(const std::string& id) {
    if (id == "V_VP8") return WEBM_CODEC_VP8;
    if (id == "V_VP9") return WEBM_CODEC_VP9;
    if (id == "A_VORBIS") return WEBM_CODEC_VORBIS;
    if (id == "A_OPUS") return WEBM_CODEC_OPUS;
    if (id == "D_WEBVTT/SUBTITLES") return WEBM_CODEC_WEBVTT_SUBTITLES;
    if (id == "D_WEBVTT/CAPTIONS") return WEBM_CODEC_WEBVTT_CAPTIONS;
    return WEBM_CODEC_OTHER;
}

bool FitsIn32(uint64_t value) { return value <= std::numeric_limits<uint32_t>::max(); }

// Elements whose children the reading phase walks (blocks aside): the data
// ending between their children is the end of the stream, not a cut
// element, and parsing has come as far as their header when they begin.
bool IsWalkedMaster(webm::Id id) {
    switch (id) {
        case webm::Id::kSegment:
        case webm::Id::kCluster:
        case webm::Id::kBlockAdditions:
        case webm::Id::kBlockMore:
        case webm::Id::kSlices:
        case webm::Id::kTimeSlice:
            return true;
        default:
            return false;
    }
}

// The matrices and ranges the conversion knows; other values (identity,
// YCgCo, constant-luminance BT.2020, reserved) give no signal.
VideoColour ColourFromElement(const webm::Colour& colour) {
    VideoColour c;
    switch (colour.matrix_coefficients.value()) {
        case webm::MatrixCoefficients::kBt709: c.matrix = YuvMatrix::Bt709; break;
        case webm::MatrixCoefficients::kFcc:
        case webm::MatrixCoefficients::kBt470Bg:
        case webm::MatrixCoefficients::kSmpte170M: c.matrix = YuvMatrix::Bt601; break;
        case webm::MatrixCoefficients::kSmpte240M: c.matrix = YuvMatrix::Smpte240; break;
        case webm::MatrixCoefficients::kBt2020NonconstantLuminance: c.matrix = YuvMatrix::Bt2020; break;
        default: break;
    }
    switch (colour.range.value()) {
        case webm::Range::kBroadcast: c.range = YuvRange::Video; break;
        case webm::Range::kFull: c.range = YuvRange::Full; break;
        default: break;
    }
    return c;
}

}  // namespace

// The demuxer's state, and the libwebm callback that fills it. Feed runs
// until a callback returns a non-OK status: the callbacks pause it once the
// headers are read (at the first Cluster) and after each complete block.
// libwebm calls the pausing callback again when Feed resumes, so each pause
// is remembered and answered with OK the second time.
struct WebmDemuxer::Impl final : public webm::Callback {
    explicit Impl(IQuorStream* stream)
        : reader(stream), tracks("WebmDemuxer/tracks") {}
    ~Impl() override {
        DiscardBlock();
        for (WebmTrack& track : tracks) QUOR_FREE(track.codecPrivate);
    }

    // ---- state --------------------------------------------------------------
    QuorStreamReader reader;
    webm::WebmParser parser;
    bool opened = false;
    bool openAttempted = false;
    bool readingPhase = false;  // false while the headers are read
    char languageBcp47[16] = {};  // of the TrackEntry being read
    bool failed = false;        // a read or parse error: ReadPacket fails until a seek succeeds
    // The data has ended. libwebm may not resume a parse that met the end of
    // the data inside an element (it can assert), and a short read means the
    // data really ends there, so the parser is not fed again until a seek.
    bool atEnd = false;

    bool sawEbml = false;
    bool sawSegment = false;
    bool sawInfo = false;
    bool sawTracks = false;
    uint64_t tracksEnd = 0;
    uint64_t segmentDataStart = 0;
    uint64_t firstCluster = kNoPosition;
    uint64_t cuesPosition = kNoPosition;  // Segment-relative, from the SeekHead
    bool cuesLoaded = false;
    uint64_t timecodeScale = 1000000;
    bool hasDuration = false;
    MediaTime duration = 0;
    TrackableContainer<WebmTrack> tracks;
    WebmSeekIndex seekIndex;

    // Malformed data passed over: blocks skipped whole, and the times
    // reading went on at the next Cluster after bytes that are no element.
    uint64_t skippedBlocks = 0;
    uint64_t resyncs = 0;
    // Where parsing stands: the end of the last element begun (its header
    // for a walked master), the end of the last leaf element or block begun
    // (the data ending before it is a cut element), and where parsing last
    // started afresh after malformed data.
    uint64_t parsedTo = 0;
    uint64_t leafEnd = 0;
    uint64_t restartedAt = 0;

    // The block being read. A Cluster without a Timecode counts from 0.
    uint64_t clusterTimecode = 0;
    bool blockOpen = false;  // a SimpleBlock or BlockGroup has begun and not ended
    uint64_t blockDataStart = 0;  // of the last block element begun
    uint64_t blockEnd = 0;
    bool inGroup = false;
    bool skipGroup = false;
    bool groupHasBlock = false;
    uint64_t groupSize = 0;
    uint32_t blockMores = 0;
    WebmPacket* building = nullptr;
    WebmPacket* ready = nullptr;
    bool resumeAfterPacket = false;

    // ---- helpers ------------------------------------------------------------
    webm::Status Feed() {
        try {
            webm::Status status;
            do {
                status = parser.Feed(this, &reader);
            } while (status.code == webm::Status::kOkPartial);
            return status;
        } catch (...) {
            return WebmStatus(WEBM_OUT_OF_MEMORY);
        }
    }

    void DiscardBlock() {
        WebmPacket::Destroy(building);
        building = nullptr;
        WebmPacket::Destroy(ready);
        ready = nullptr;
        reader.CaptureSkip(0, 0, nullptr);
    }

    int FindTrack(uint64_t number) const {
        if (number == 0) return -1;
        for (size_t i = 0; i < tracks.size(); ++i)
            if (tracks[i].number == number) return static_cast<int>(i);
        return -1;
    }

    // Cluster timecode + block timecode, in ns; a negative sum reads as 0.
    // False for a time at or beyond 2^63 ns: no packet carries one, so none
    // can carry kNoMediaTime.
    bool BlockTimestamp(int16_t blockTimecode, MediaTime& timestamp) const {
        constexpr uint64_t kLimit = uint64_t(std::numeric_limits<int64_t>::max()) - 32768;
        if (clusterTimecode > kLimit) return false;
        int64_t timecode = static_cast<int64_t>(clusterTimecode) + blockTimecode;
        if (timecode < 0) {
            timestamp = 0;
            return true;
        }
        return WebmScaleTime(static_cast<uint64_t>(timecode), timecodeScale, timestamp) &&
               timestamp <= uint64_t(std::numeric_limits<int64_t>::max());
    }

    // Starts the packet of a block: frames go into it as they are read.
    webm::Status BeginPacket(const webm::Block& block, int track, uint64_t payloadCapacity) {
        MediaTime timestamp;
        if (!BlockTimestamp(block.timecode, timestamp)) return WebmStatus(WEBM_MALFORMED);
        if (block.num_frames < 1 || unsigned(block.num_frames) > WebmPacket::kMaxFrames)
            return WebmStatus(WEBM_MALFORMED);
        if (!building) building = WebmPacket::Create(unsigned(block.num_frames), payloadCapacity);
        if (!building) return WebmStatus(WEBM_OUT_OF_MEMORY);
        if (building->frameCapacity < unsigned(block.num_frames)) return WebmStatus(WEBM_MALFORMED);
        building->track = unsigned(track);
        building->timestamp = timestamp;
        return WebmOk();
    }

    webm::Status FinishPacket() {
        reader.CaptureSkip(0, 0, nullptr);
        if (building->frameCount == 0) return WebmStatus(WEBM_MALFORMED);  // no frame holds a byte
        ready = building;
        building = nullptr;
        resumeAfterPacket = true;
        blockOpen = false;
        return WebmStatus(WEBM_PACKET_READY);
    }

    // The data ended inside an element: a cut file, not the end of the stream.
    bool ReadingIsInsideElement() const { return reader.Position() < leafEnd; }

    // Parsing afresh from the reader's position, which starts an element.
    // libwebm's DidSeek abandons whatever it was parsing, a failed element
    // included (a new parser would cost far more: a file of bad blocks
    // restarts it once for each).
    void RestartParser() {
        parser.DidSeek();
        DiscardBlock();
        resumeAfterPacket = false;
        inGroup = skipGroup = groupHasBlock = false;
        blockOpen = false;
        blockEnd = leafEnd = 0;
        parsedTo = restartedAt = reader.Position();
    }

    void ResetReading() {
        webm::WebmParser fresh;
        parser.Swap(&fresh);
        RestartParser();
        failed = false;
        atEnd = false;
        clusterTimecode = 0;
    }

    // After malformed data: reading goes on after the bad block when its
    // end is known and the data reaches it, else at the next Cluster ID (a
    // block whose size runs past the data may have a size that is no size).
    // False when it cannot: no Cluster follows (the data is cut, or corrupt
    // up to its end), or the stream failed.
    bool Recover() {
        if (blockOpen && blockEnd != kNoPosition && reader.MoveTo(blockEnd)) {
            ++skippedBlocks;
            RestartParser();  // still inside the cluster: its timecode stays
            return true;
        }
        uint64_t from = std::max(blockOpen ? blockDataStart : parsedTo, restartedAt + 1);
        uint64_t cluster;
        if (reader.FindId(kClusterId, from, cluster) <= 0) return false;
        ++resyncs;
        if (!reader.MoveTo(cluster)) return false;
        RestartParser();
        clusterTimecode = 0;
        return true;
    }

    bool IsClusterAt(uint64_t position) {
        uint8_t id[4];
        uint64_t got = 0;
        if (!reader.Seek(position) || !reader.Read(sizeof id, id, &got).completed_ok()) return false;
        return ((uint32_t(id[0]) << 24) | (uint32_t(id[1]) << 16) | (uint32_t(id[2]) << 8) | id[3]) == kClusterId;
    }

    // The cluster to start reading from for a seek on `track`.
    bool FindSeekCluster(const WebmTrack& track, MediaTime target, uint64_t& position) {
        if (firstCluster == kNoPosition) return false;
        uint64_t targetTimecode = target / timecodeScale;
        // Cues after the clusters are read on the first seek that needs them.
        if (!cuesLoaded) {
            if (seekIndex.HasCues() || cuesPosition == kNoPosition ||
                cuesPosition > QuorStreamReader::kMaxPosition - segmentDataStart ||
                seekIndex.LoadCues(reader, segmentDataStart + cuesPosition))
                cuesLoaded = true;
        }
        if (seekIndex.HasCuesFor(track.number)) {
            uint64_t relative;
            if (!seekIndex.FindCue(track.number, targetTimecode, relative)) {
                position = firstCluster;  // the target lies before the first cue point
                return true;
            }
            if (relative <= QuorStreamReader::kMaxPosition - segmentDataStart &&
                IsClusterAt(segmentDataStart + relative)) {
                position = segmentDataStart + relative;
                return true;
            }
            // A cue point that leads to no cluster: find one by scanning.
        }
        if (seekIndex.FindCluster(reader, firstCluster, targetTimecode, position)) return true;
        // No cluster start is known (the first cluster's header cannot be
        // read): every target lies before the known clusters.
        position = firstCluster;
        return true;
    }

    // ---- libwebm callbacks ----------------------------------------------------
    webm::Status OnElementBegin(const webm::ElementMetadata& metadata, webm::Action* action) override {
        *action = webm::Action::kRead;
        if (readingPhase) NoteElement(metadata);
        switch (metadata.id) {
            case webm::Id::kEbml:
                if (readingPhase) return WebmStatus(WEBM_STOP);  // a second document: ours ends here
                break;
            case webm::Id::kSegment:
                if (readingPhase) return WebmStatus(WEBM_STOP);
                if (!sawEbml || sawSegment) return WebmStatus(WEBM_MALFORMED);
                sawSegment = true;
                segmentDataStart = metadata.position + metadata.header_size;
                break;
            case webm::Id::kCluster:
                if (!readingPhase) {
                    firstCluster = metadata.position;
                    return WebmStatus(WEBM_HEADERS_DONE);
                }
                clusterTimecode = 0;
                break;
            case webm::Id::kInfo:
                if (readingPhase || sawInfo) *action = webm::Action::kSkip;
                break;
            case webm::Id::kTracks:
                if (readingPhase || sawTracks) {
                    *action = webm::Action::kSkip;
                } else {
                    sawTracks = true;
                    tracksEnd = metadata.size == webm::kUnknownElementSize
                                    ? kNoPosition
                                    : metadata.position + metadata.header_size + metadata.size;
                }
                break;
            case webm::Id::kSeekHead:
            case webm::Id::kCues:
                if (readingPhase) *action = webm::Action::kSkip;
                break;
            case webm::Id::kTags:
            case webm::Id::kChapters:
                *action = webm::Action::kSkip;
                break;
            case webm::Id::kSimpleBlock:
            case webm::Id::kBlockGroup:
                blockOpen = true;
                blockDataStart = metadata.position + metadata.header_size;
                blockEnd = leafEnd = metadata.size == webm::kUnknownElementSize
                                         ? kNoPosition
                                         : metadata.position + metadata.header_size + metadata.size;
                break;
            case webm::Id::kBlockMore:
                if (inGroup) ++blockMores;
                break;
            case webm::Id::kTrackEntry:
                languageBcp47[0] = '\0';
                break;
            case webm::Id::kBlockAdditional:
                return BeginBlockAdditional(metadata, action);
            default:
                break;
        }
        if (*action == webm::Action::kSkip) return WebmOk();
        return WebmCheckElementSize(metadata, reader);
    }

    // Keeps track of how far parsing has come (reading phase only).
    void NoteElement(const webm::ElementMetadata& metadata) {
        if (metadata.position == webm::kUnknownElementPosition || metadata.header_size == webm::kUnknownHeaderSize)
            return;
        uint64_t dataStart = metadata.position + metadata.header_size;
        if (blockOpen && dataStart > blockEnd) blockOpen = false;  // the last block was passed over whole
        bool master = IsWalkedMaster(metadata.id);
        if (master || metadata.size == webm::kUnknownElementSize) {
            parsedTo = std::max(parsedTo, dataStart);
            if (!master) leafEnd = kNoPosition;
            return;
        }
        uint64_t end = dataStart + metadata.size;
        parsedTo = std::max(parsedTo, end);
        if (metadata.id != webm::Id::kSimpleBlock && metadata.id != webm::Id::kBlockGroup && blockOpen) return;
        leafEnd = end;
    }

    webm::Status BeginBlockAdditional(const webm::ElementMetadata& metadata, webm::Action* action) {
        webm::Status check = WebmCheckElementSize(metadata, reader);
        if (!check.completed_ok()) return check;
        // libwebm is told to skip the payload; the reader keeps the skipped
        // bytes in the packet instead.
        *action = webm::Action::kSkip;
        if (!inGroup || skipGroup) return WebmOk();
        if (!building) building = WebmPacket::Create(WebmPacket::kMaxFrames, groupSize);
        if (!building) return WebmStatus(WEBM_OUT_OF_MEMORY);
        uint8_t* destination = building->AddAddition(blockMores > 0 ? blockMores - 1 : 0, metadata.size);
        if (destination) reader.CaptureSkip(metadata.position + metadata.header_size, metadata.size, destination);
        return WebmOk();
    }

    // A TrackEntry's LanguageBCP47 is kept for OnTrackEntry (a value longer
    // than a language field holds is passed over); every other unknown
    // element is skipped.
    webm::Status OnUnknownElement(const webm::ElementMetadata& metadata, webm::Reader* source,
                                  uint64_t* bytesRemaining) override {
        if (readingPhase || metadata.id != kLanguageBcp47Id || metadata.size >= sizeof(languageBcp47))
            return webm::Callback::OnUnknownElement(metadata, source, bytesRemaining);
        const size_t size = static_cast<size_t>(metadata.size);
        while (*bytesRemaining > 0) {
            uint64_t got = 0;
            const size_t at = size - static_cast<size_t>(*bytesRemaining);
            const webm::Status status =
                source->Read(static_cast<size_t>(*bytesRemaining), reinterpret_cast<uint8_t*>(languageBcp47) + at, &got);
            *bytesRemaining -= got;
            // Not ok (the data ends, the read would block): libwebm calls again
            // to go on, and the bytes read so far stay where they are.
            if (!status.ok()) return status;
        }
        languageBcp47[size] = '\0';
        return WebmOk();
    }

    webm::Status OnEbml(const webm::ElementMetadata&, const webm::Ebml& ebml) override {
        const std::string& docType = ebml.doc_type.value();
        if (ebml.ebml_read_version.value() > 1 || ebml.ebml_max_id_length.value() > 4 ||
            ebml.ebml_max_size_length.value() > 8 || (docType != "webm" && docType != "matroska"))
            return WebmStatus(WEBM_MALFORMED);
        sawEbml = true;
        return WebmOk();
    }

    webm::Status OnSeek(const webm::ElementMetadata&, const webm::Seek& seek) override {
        if (!readingPhase && cuesPosition == kNoPosition && seek.id.value() == webm::Id::kCues &&
            seek.position.is_present())
            cuesPosition = seek.position.value();
        return WebmOk();
    }

    webm::Status OnInfo(const webm::ElementMetadata&, const webm::Info& info) override {
        if (readingPhase) return WebmOk();
        sawInfo = true;
        timecodeScale = info.timecode_scale.value();
        if (timecodeScale == 0) return WebmStatus(WEBM_MALFORMED);
        if (info.duration.is_present()) {
            double nanoseconds = info.duration.value() * double(timecodeScale);
            if (std::isfinite(nanoseconds) && nanoseconds >= 0 && nanoseconds < 18446744073709549568.0) {
                duration = static_cast<MediaTime>(nanoseconds);
                hasDuration = true;
            }
        }
        return WebmOk();
    }

    webm::Status OnTrackEntry(const webm::ElementMetadata&, const webm::TrackEntry& entry) override {
        if (readingPhase) return WebmOk();
        WebmTrack track = {};
        track.number = entry.track_number.value();
        track.codec = CodecFromId(entry.codec_id.value());
        track.paramsFit = true;
        switch (entry.track_type.value()) {
            case webm::TrackType::kVideo: {
                track.type = WEBM_TRACK_VIDEO;
                const webm::Video& video = entry.video.value();
                track.paramsFit = FitsIn32(video.pixel_width.value()) && FitsIn32(video.pixel_height.value()) &&
                                  FitsIn32(video.alpha_mode.value());
                track.video.pixelWidth = static_cast<uint32_t>(video.pixel_width.value());
                track.video.pixelHeight = static_cast<uint32_t>(video.pixel_height.value());
                track.video.alphaMode = static_cast<uint32_t>(video.alpha_mode.value());
                track.video.colour = ColourFromElement(video.colour.value());
                break;
            }
            case webm::TrackType::kAudio: {
                track.type = WEBM_TRACK_AUDIO;
                const webm::Audio& audio = entry.audio.value();
                track.paramsFit = FitsIn32(audio.channels.value()) && FitsIn32(audio.bit_depth.value());
                track.audio.samplingFrequency = audio.sampling_frequency.value();
                track.audio.channels = static_cast<uint32_t>(audio.channels.value());
                track.audio.bitDepth = static_cast<uint32_t>(audio.bit_depth.value());
                track.audio.codecDelay = entry.codec_delay.value();
                track.audio.seekPreRoll = entry.seek_pre_roll.value();
                break;
            }
            case webm::TrackType::kSubtitle:
                // Only the subtitles the module reads; other kinds stay unknown.
                track.type = track.codec == WEBM_CODEC_WEBVTT_SUBTITLES || track.codec == WEBM_CODEC_WEBVTT_CAPTIONS
                                 ? WEBM_TRACK_SUBTITLE
                                 : WEBM_TRACK_OTHER;
                break;
            default:
                track.type = WEBM_TRACK_OTHER;
                break;
        }
        // LanguageBCP47 (a newer element than the parser knows, read through
        // OnUnknownElement) takes the place of Language when present.
        const std::string& language = entry.language.value();
        std::snprintf(track.language, sizeof(track.language), "%s", languageBcp47[0] ? languageBcp47 : language.c_str());
        languageBcp47[0] = '\0';
        std::strncpy(track.codecId, entry.codec_id.value().c_str(), sizeof(track.codecId) - 1);
        const std::vector<uint8_t>& codecPrivate = entry.codec_private.value();
        if (!codecPrivate.empty()) {
            track.codecPrivate = static_cast<uint8_t*>(QUOR_MALLOC(codecPrivate.size(), "WebmDemuxer/codec private"));
            if (!track.codecPrivate) return WebmStatus(WEBM_OUT_OF_MEMORY);
            std::memcpy(track.codecPrivate, codecPrivate.data(), codecPrivate.size());
            track.codecPrivateSize = codecPrivate.size();
        }
        if (!tracks.push_back(track)) {
            QUOR_FREE(track.codecPrivate);
            return WebmStatus(WEBM_OUT_OF_MEMORY);
        }
        return WebmOk();
    }

    webm::Status OnCuePoint(const webm::ElementMetadata&, const webm::CuePoint& point) override {
        if (readingPhase) return WebmOk();
        return seekIndex.AddCuePoint(point) ? WebmOk() : WebmStatus(WEBM_OUT_OF_MEMORY);
    }

    webm::Status OnClusterBegin(const webm::ElementMetadata&, const webm::Cluster& cluster,
                                webm::Action* action) override {
        *action = webm::Action::kRead;
        clusterTimecode = cluster.timecode.value();
        return WebmOk();
    }

    webm::Status OnSimpleBlockBegin(const webm::ElementMetadata& metadata, const webm::SimpleBlock& block,
                                    webm::Action* action) override {
        *action = webm::Action::kRead;
        int track = FindTrack(block.track_number);
        if (track < 0) {
            *action = webm::Action::kSkip;  // a block of no track in the headers
            return WebmOk();
        }
        return BeginPacket(block, track, metadata.size);
    }

    webm::Status OnSimpleBlockEnd(const webm::ElementMetadata&, const webm::SimpleBlock&) override {
        if (resumeAfterPacket) {
            resumeAfterPacket = false;
            return WebmOk();
        }
        if (building) return FinishPacket();
        blockOpen = false;
        return WebmOk();
    }

    webm::Status OnBlockGroupBegin(const webm::ElementMetadata& metadata, webm::Action* action) override {
        *action = webm::Action::kRead;
        inGroup = true;
        skipGroup = false;
        groupHasBlock = false;
        groupSize = metadata.size;
        blockMores = 0;
        return WebmOk();
    }

    webm::Status OnBlockBegin(const webm::ElementMetadata&, const webm::Block& block, webm::Action* action) override {
        *action = webm::Action::kRead;
        if (!inGroup || groupHasBlock) return WebmStatus(WEBM_MALFORMED);
        groupHasBlock = true;
        int track = FindTrack(block.track_number);
        if (track < 0) {
            skipGroup = true;
            DiscardBlock();
            *action = webm::Action::kSkip;
            return WebmOk();
        }
        return BeginPacket(block, track, groupSize);
    }

    webm::Status OnBlockGroupEnd(const webm::ElementMetadata&, const webm::BlockGroup& group) override {
        if (resumeAfterPacket) {
            resumeAfterPacket = false;
            return WebmOk();
        }
        inGroup = false;
        if (!groupHasBlock) {
            DiscardBlock();
            return WebmStatus(WEBM_MALFORMED);
        }
        if (skipGroup || !building) {
            DiscardBlock();
            blockOpen = false;
            return WebmOk();
        }
        const auto& mores = group.additions.value().block_mores;
        for (unsigned i = 0; i < building->additionCount; ++i) {
            WebmPacketAddition& addition = building->additions[i];
            if (addition.moreIndex < mores.size()) addition.id = mores[addition.moreIndex].value().id.value();
        }
        if (group.discard_padding.is_present()) building->discardPadding = group.discard_padding.value();
        if (group.duration.is_present()) {
            const uint64_t ticks = group.duration.value();
            building->duration = ticks <= kLastMediaTime / timecodeScale ? ticks * timecodeScale : kLastMediaTime;
        }
        return FinishPacket();
    }

    webm::Status OnFrame(const webm::FrameMetadata& metadata, webm::Reader* frameReader,
                         std::uint64_t* bytesRemaining) override {
        if (!building) return Skip(frameReader, bytesRemaining);
        if (*bytesRemaining > metadata.size) return WebmStatus(WEBM_MALFORMED);
        if (metadata.size == 0) return WebmOk();  // an empty lace: nothing to decode, left out
        uint8_t* destination;
        if (*bytesRemaining == metadata.size) {
            destination = building->AddFrame(metadata.size);
            if (!destination) return WebmStatus(WEBM_MALFORMED);  // more frames or bytes than the block holds
        } else {
            const WebmPacketSpan& span = building->Frames()[building->frameCount - 1];
            destination = building->Payload() + span.offset + (metadata.size - *bytesRemaining);
        }
        while (*bytesRemaining > 0) {
            uint64_t got = 0;
            webm::Status status = frameReader->Read(static_cast<size_t>(*bytesRemaining), destination, &got);
            destination += got;
            *bytesRemaining -= got;
            if (!status.ok()) return status;
            if (got == 0) return webm::Status(webm::Status::kEndOfFile);
        }
        return WebmOk();
    }
};

// ---- WebmDemuxer -----------------------------------------------------------

WebmDemuxer::WebmDemuxer(IQuorStream* stream) : m_impl(QUOR_NEW(Impl, "WebmDemuxer", stream)) {}

WebmDemuxer::~WebmDemuxer() { QuorDelete(m_impl); }

bool WebmDemuxer::Open() {
    if (!m_impl) return false;
    Impl& d = *m_impl;
    if (d.openAttempted) return d.opened;
    d.openAttempted = true;
    webm::Status status = d.Feed();
    bool headersRead = status.code == WEBM_HEADERS_DONE;
    if (!headersRead && (status.code == webm::Status::kEndOfFile || status.completed_ok())) {
        // A file that ends after its headers: no blocks, but readable.
        headersRead = d.sawTracks && d.reader.Position() >= d.tracksEnd;
        d.atEnd = true;
    }
    d.opened = headersRead && d.sawSegment && !d.tracks.empty();
    d.readingPhase = true;
    return d.opened;
}

bool WebmDemuxer::GetDuration(MediaTime& duration) const {
    duration = m_impl && m_impl->opened && m_impl->hasDuration ? m_impl->duration : 0;
    return m_impl && m_impl->opened && m_impl->hasDuration;
}

unsigned WebmDemuxer::GetTrackCount() const {
    return m_impl && m_impl->opened ? unsigned(m_impl->tracks.size()) : 0;
}

const char* WebmDemuxer::GetTrackLanguage(unsigned track) const {
    return track < GetTrackCount() ? m_impl->tracks[track].language : "";
}

const char* WebmDemuxer::GetTrackCodecId(unsigned track) const {
    return track < GetTrackCount() ? m_impl->tracks[track].codecId : "";
}

WebmTrackType WebmDemuxer::GetTrackType(unsigned track) const {
    return track < GetTrackCount() ? m_impl->tracks[track].type : WEBM_TRACK_OTHER;
}

WebmCodec WebmDemuxer::GetTrackCodec(unsigned track) const {
    return track < GetTrackCount() ? m_impl->tracks[track].codec : WEBM_CODEC_OTHER;
}

bool WebmDemuxer::GetVideoParams(unsigned track, WebmVideoParams& params) const {
    if (GetTrackType(track) != WEBM_TRACK_VIDEO || !m_impl->tracks[track].paramsFit) return false;
    params = m_impl->tracks[track].video;
    return true;
}

bool WebmDemuxer::GetAudioParams(unsigned track, WebmAudioParams& params) const {
    if (GetTrackType(track) != WEBM_TRACK_AUDIO || !m_impl->tracks[track].paramsFit) return false;
    params = m_impl->tracks[track].audio;
    return true;
}

bool WebmDemuxer::GetCodecDataCount(unsigned track, unsigned& count) const {
    if (track >= GetTrackCount()) return false;
    const WebmTrack& t = m_impl->tracks[track];
    switch (t.codec) {
        case WEBM_CODEC_VORBIS:
            return WebmXiphPieceCount(t.codecPrivate, t.codecPrivateSize, count);
        case WEBM_CODEC_OPUS:
            count = 1;
            return true;
        default:
            return false;
    }
}

bool WebmDemuxer::GetCodecData(unsigned track, unsigned index, const uint8_t*& data, size_t& size) const {
    if (track >= GetTrackCount()) return false;
    const WebmTrack& t = m_impl->tracks[track];
    switch (t.codec) {
        case WEBM_CODEC_VORBIS:
            return WebmXiphPiece(t.codecPrivate, t.codecPrivateSize, index, data, size);
        case WEBM_CODEC_OPUS:
            if (index != 0) return false;
            data = t.codecPrivate;
            size = t.codecPrivateSize;
            return true;
        default:
            return false;
    }
}

int WebmDemuxer::ReadPacket(WebmPacket*& packet) {
    packet = nullptr;
    if (!m_impl || !m_impl->opened || m_impl->failed) return -1;
    Impl& d = *m_impl;
    if (d.atEnd) return 0;
    for (;;) {
        webm::Status status = d.Feed();
        if (status.code == WEBM_PACKET_READY) {
            packet = d.ready;
            d.ready = nullptr;
            return 1;
        }
        d.DiscardBlock();
        // The end of the data between elements, or of the document: the end
        // of the stream. Inside an element it is a cut element, an error
        // like a stream error.
        bool endOfData = status.code == webm::Status::kEndOfFile;
        if (status.completed_ok() || status.code == WEBM_STOP || (endOfData && !d.ReadingIsInsideElement())) {
            d.atEnd = true;
            return 0;
        }
        if (!endOfData && status.code != QuorStreamReader::kStreamError && status.code != WEBM_OUT_OF_MEMORY &&
            d.Recover())
            continue;
        d.failed = true;
        return -1;
    }
}

uint64_t WebmDemuxer::GetSkippedBlockCount() const { return m_impl ? m_impl->skippedBlocks : 0; }

uint64_t WebmDemuxer::GetResyncCount() const { return m_impl ? m_impl->resyncs : 0; }

bool WebmDemuxer::TrackSeek(unsigned track, MediaTime target) {
    if (track >= GetTrackCount()) return false;
    Impl& d = *m_impl;
    // A file with no cluster at all: reading already stands at its end.
    if (d.firstCluster == kNoPosition) return true;
    uint64_t resumeAt = d.reader.Position();
    uint64_t position;
    // A cluster beyond what a seek reaches fails the seek wherever reading stands.
    if (!d.FindSeekCluster(d.tracks[track], target, position) || !d.reader.Seek(position)) {
        if (!d.reader.MoveTo(resumeAt)) d.failed = true;
        return false;
    }
    d.ResetReading();
    return true;
}
