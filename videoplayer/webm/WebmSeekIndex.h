// Where reading can start again for a seek: the file's cue points and, for
// a file without them, the cluster starts found by scanning the cluster
// headers. Times are in TimecodeScale units, cluster positions absolute
// stream offsets except where said otherwise.
#pragma once

#include "webm/QuorStreamReader.h"

#include <TrackableContainer.h>

#include <webm/dom_types.h>

#include <cstdint>

struct WebmCue {
    uint64_t timecode;
    uint64_t trackNumber;
    uint64_t clusterPosition;  // relative to the start of the Segment's data
};

struct WebmClusterStart {
    uint64_t timecode;
    uint64_t position;
};

class WebmSeekIndex {
public:
    WebmSeekIndex();
    WebmSeekIndex(const WebmSeekIndex&) = delete;
    WebmSeekIndex& operator=(const WebmSeekIndex&) = delete;

    // False when the memory for it cannot be had.
    bool AddCuePoint(const webm::CuePoint& point);
    bool HasCues() const { return !m_cues.empty(); }
    bool HasCuesFor(uint64_t trackNumber) const;

    // Reads the Cues element at `position` with a parser of its own; false
    // when the stream cannot go there. The reader is left wherever that
    // ends; the caller puts it back.
    bool LoadCues(QuorStreamReader& reader, uint64_t position);

    // The Segment-relative cluster position of the last cue point of the
    // track at or before the target; false when it has none that early.
    bool FindCue(uint64_t trackNumber, uint64_t targetTimecode, uint64_t& clusterPosition) const;

    // The last cluster starting at or before the target (the first cluster
    // when all start later), scanning cluster headers from `firstCluster`
    // as far as the target needs (after bytes that are no element it goes
    // on at the next Cluster ID). The reader is left wherever the scan
    // ends. False when no cluster could be found.
    bool FindCluster(QuorStreamReader& reader, uint64_t firstCluster, uint64_t targetTimecode, uint64_t& position);

    // Records a cluster start met by the scan (in file order).
    bool AddClusterStart(uint64_t timecode, uint64_t position);

private:
    void Scan(QuorStreamReader& reader, uint64_t from, uint64_t targetTimecode);

    TrackableContainer<WebmCue> m_cues;
    TrackableContainer<WebmClusterStart> m_clusters;
    bool m_scanComplete = false;
};
