#include "webm/WebmSeekIndex.h"

#include "webm/WebmLimits.h"

#include <webm/callback.h>
#include <webm/webm_parser.h>

#include <algorithm>

namespace {

constexpr uint32_t kClusterId = 0x1F43B675;

// Runs a parser of its own from the reader's position (which must start an
// element).
webm::Status Feed(QuorStreamReader& reader, webm::Callback& callback) {
    webm::WebmParser parser;
    parser.DidSeek();
    try {
        webm::Status status;
        do {
            status = parser.Feed(&callback, &reader);
        } while (status.code == webm::Status::kOkPartial);
        return status;
    } catch (...) {
        return WebmStatus(WEBM_OUT_OF_MEMORY);
    }
}

// Collects the cue points of one Cues element.
class CueLoader final : public webm::Callback {
public:
    explicit CueLoader(WebmSeekIndex& index) : m_index(index) {}

    webm::Status OnElementBegin(const webm::ElementMetadata& metadata, webm::Action* action) override {
        *action = webm::Action::kRead;
        if (!m_inCues) {
            if (metadata.id != webm::Id::kCues || metadata.size == webm::kUnknownElementSize)
                return WebmStatus(WEBM_STOP);
            m_inCues = true;
            m_end = metadata.position + metadata.header_size + metadata.size;
            return WebmOk();
        }
        if (metadata.position >= m_end) return WebmStatus(WEBM_STOP);
        return WebmOk();
    }

    webm::Status OnCuePoint(const webm::ElementMetadata&, const webm::CuePoint& point) override {
        return m_index.AddCuePoint(point) ? WebmOk() : WebmStatus(WEBM_OUT_OF_MEMORY);
    }

private:
    WebmSeekIndex& m_index;
    bool m_inCues = false;
    uint64_t m_end = 0;
};

// Notes every cluster start and its timecode, passing over the blocks.
class ClusterScanner final : public webm::Callback {
public:
    ClusterScanner(WebmSeekIndex& index, uint64_t targetTimecode, QuorStreamReader& reader)
        : m_index(index), m_target(targetTimecode), m_reader(reader) {}

    bool reachedTarget = false;
    // The end of the last element begun (the header of a cluster that is
    // walked): after bytes that are no element the scan looks on from here.
    uint64_t parsedTo = 0;

    webm::Status OnElementBegin(const webm::ElementMetadata& metadata, webm::Action* action) override {
        *action = webm::Action::kRead;
        if (metadata.position != webm::kUnknownElementPosition && metadata.header_size != webm::kUnknownHeaderSize) {
            uint64_t end = metadata.position + metadata.header_size;
            bool walked = metadata.id == webm::Id::kSegment || metadata.id == webm::Id::kCluster;
            if (!walked && metadata.size != webm::kUnknownElementSize) end += metadata.size;
            parsedTo = std::max(parsedTo, end);
        }
        switch (metadata.id) {
            case webm::Id::kEbml:
            case webm::Id::kSegment:
                return WebmStatus(WEBM_STOP);  // another document: the clusters end here
            case webm::Id::kSimpleBlock:
            case webm::Id::kBlockGroup:
            case webm::Id::kCues:
            case webm::Id::kTags:
            case webm::Id::kChapters:
                *action = webm::Action::kSkip;
                return WebmOk();
            default:
                return WebmCheckElementSize(metadata, m_reader);
        }
    }

    webm::Status OnClusterBegin(const webm::ElementMetadata& metadata, const webm::Cluster& cluster,
                                webm::Action* action) override {
        *action = webm::Action::kRead;
        uint64_t timecode = cluster.timecode.value();  // 0 when absent, as reading takes it
        if (!m_index.AddClusterStart(timecode, metadata.position)) return WebmStatus(WEBM_OUT_OF_MEMORY);
        if (timecode > m_target) {
            reachedTarget = true;
            return WebmStatus(WEBM_STOP);
        }
        // A cluster of known size is passed over whole; one of unknown size
        // ends where the next top-level element begins, so its block headers
        // are walked (and skipped).
        if (metadata.size != webm::kUnknownElementSize) *action = webm::Action::kSkip;
        return WebmOk();
    }

private:
    WebmSeekIndex& m_index;
    uint64_t m_target;
    QuorStreamReader& m_reader;
};

}  // namespace

WebmSeekIndex::WebmSeekIndex() : m_cues("WebmDemuxer/cues"), m_clusters("WebmDemuxer/cluster index") {}

bool WebmSeekIndex::AddCuePoint(const webm::CuePoint& point) {
    if (!point.time.is_present()) return true;
    for (const auto& positions : point.cue_track_positions) {
        const webm::CueTrackPositions& p = positions.value();
        if (!p.track.is_present() || !p.cluster_position.is_present()) continue;
        if (!m_cues.push_back(WebmCue{point.time.value(), p.track.value(), p.cluster_position.value()}))
            return false;
    }
    return true;
}

bool WebmSeekIndex::HasCuesFor(uint64_t trackNumber) const {
    for (const WebmCue& cue : m_cues)
        if (cue.trackNumber == trackNumber) return true;
    return false;
}

bool WebmSeekIndex::LoadCues(QuorStreamReader& reader, uint64_t position) {
    if (!reader.Seek(position)) return false;
    CueLoader loader(*this);
    Feed(reader, loader);
    return true;
}

bool WebmSeekIndex::FindCue(uint64_t trackNumber, uint64_t targetTimecode, uint64_t& clusterPosition) const {
    const WebmCue* best = nullptr;
    for (const WebmCue& cue : m_cues) {
        if (cue.trackNumber != trackNumber || cue.timecode > targetTimecode) continue;
        if (!best || cue.timecode > best->timecode) best = &cue;
    }
    if (!best) return false;
    clusterPosition = best->clusterPosition;
    return true;
}

bool WebmSeekIndex::AddClusterStart(uint64_t timecode, uint64_t position) {
    if (!m_clusters.empty() && position <= m_clusters.back().position) return true;  // known already
    return m_clusters.push_back(WebmClusterStart{timecode, position});
}

void WebmSeekIndex::Scan(QuorStreamReader& reader, uint64_t from, uint64_t targetTimecode) {
    // A start beyond what a seek reaches is not read up to: no cluster found
    // there could be sought.
    if (!reader.Seek(from)) return;
    for (;;) {
        ClusterScanner scanner(*this, targetTimecode, reader);
        webm::Status status = Feed(reader, scanner);
        // Reaching a later cluster leaves the rest for later; so does a
        // stream error, which may pass.
        if (scanner.reachedTarget || status.code == QuorStreamReader::kStreamError) return;
        // Bytes the scan cannot pass: it goes on at the next Cluster ID, as
        // reading does.
        bool malformed = !status.completed_ok() && status.code != webm::Status::kEndOfFile && status.code != WEBM_STOP &&
                         status.code != WEBM_OUT_OF_MEMORY;
        uint64_t next;
        int found = malformed ? reader.FindId(kClusterId, std::max(scanner.parsedTo, from + 1), next) : 0;
        if (found < 0) return;
        if (found == 0 || !reader.MoveTo(next)) break;
        from = next;
    }
    m_scanComplete = true;  // the clusters end here
}

bool WebmSeekIndex::FindCluster(QuorStreamReader& reader, uint64_t firstCluster, uint64_t targetTimecode,
                                uint64_t& position) {
    if (!m_scanComplete && (m_clusters.empty() || m_clusters.back().timecode <= targetTimecode))
        Scan(reader, m_clusters.empty() ? firstCluster : m_clusters.back().position, targetTimecode);
    if (m_clusters.empty()) return false;
    const WebmClusterStart* best = nullptr;
    for (const WebmClusterStart& cluster : m_clusters) {
        if (cluster.timecode > targetTimecode) continue;
        if (!best || cluster.timecode > best->timecode) best = &cluster;
    }
    position = best ? best->position : m_clusters[0].position;
    return true;
}
