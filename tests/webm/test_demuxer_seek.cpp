// Track seeks: through Cues before or after the clusters (found through the
// SeekHead), and by scanning cluster headers when there are no Cues or they
// lead nowhere, also in clusters of unknown size.
#include "test_demuxer_support.h"

#include <functional>

using namespace webmtest;

namespace {

enum CuesAt { kNoCues, kCuesBefore, kCuesAfter };

Bytes Uint8Bytes(uint32_t id, uint64_t value) {
    Bytes payload(8);
    for (int i = 7; i >= 0; --i, value >>= 8) payload[size_t(i)] = uint8_t(value);
    return El(id, payload);
}

struct SeekFile {
    Bytes bytes;
    std::vector<PacketInfo> packets;   // in file order
    std::vector<uint64_t> clusterMs;   // cluster timecodes
    std::vector<size_t> firstPacket;   // index of each cluster's first packet
};

struct SeekFileOptions {
    CuesAt cues = kCuesAfter;
    bool unknownSizes = false;
    size_t payload = 16;
    // The Segment-relative position a cue point gives for cluster i.
    std::function<uint64_t(size_t cluster, uint64_t position)> cuePosition;
    // Bytes that are no element, after the third cluster.
    Bytes garbage;
};

// Six clusters at 100 ms + 1 s steps; video (track 1) blocks at +0 and
// +500 ms, audio (track 2) every 250 ms. Cue points name the video track only.
SeekFile MakeSeekFile(const SeekFileOptions& options) {
    SeekFile file;
    std::vector<Bytes> clusters;
    for (size_t c = 0; c < 6; ++c) {
        uint64_t ms = 100 + 1000 * c;
        file.clusterMs.push_back(ms);
        file.firstPacket.push_back(file.packets.size());
        Bytes blocks;
        for (int16_t rel = 0; rel < 1000; rel += 250) {
            size_t size = options.payload + c + size_t(rel) / 50;
            if (rel % 500 == 0) {
                blocks = Cat({blocks, SimpleBlock(1, rel, Payload(size, 1))});
                file.packets.push_back({0, (ms + uint64_t(rel)) * 1000000, {size}, -1});
            }
            blocks = Cat({blocks, SimpleBlock(2, rel, Payload(size + 1, 2))});
            file.packets.push_back({1, (ms + uint64_t(rel)) * 1000000, {size + 1}, -1});
        }
        Bytes body = Cat({Uint(kTimecode, ms), blocks});
        clusters.push_back(options.unknownSizes ? ElSized(kCluster, kUnknown, body) : El(kCluster, body));
    }
    Bytes tracks = El(kTracks, Cat({VideoTrack(1, "V_VP8", 64, 48), AudioTrack(2, "A_VORBIS", {2, 30, 1, 0}, 48000, 1)}));
    Bytes info = El(kInfo, Cat({Uint(kTimecodeScale, 1000000), Float(kDuration, 6100)}));
    auto seekHead = [&](uint64_t cuesAt) {
        return El(kSeekHead, El(kSeek, Cat({El(kSeekId, IdBytes(kCues)), Uint8Bytes(kSeekPosition, cuesAt)})));
    };
    auto cues = [&](const std::vector<uint64_t>& positions) {
        Bytes points;
        for (size_t c = 0; c < positions.size(); ++c) {
            uint64_t at = options.cuePosition ? options.cuePosition(c, positions[c]) : positions[c];
            points = Cat({points, El(kCuePoint, Cat({Uint(kCueTime, file.clusterMs[c]),
                                                     El(kCueTrackPositions, Cat({Uint(kCueTrack, 1),
                                                                                 Uint8Bytes(kCueClusterPosition, at)}))}))});
        }
        return El(kCues, points);
    };
    // Every position field has a fixed width, so sizes are known before the values.
    Bytes head = Cat({options.cues == kNoCues ? Bytes{} : seekHead(0), info, tracks});
    size_t cuesSize = cues(std::vector<uint64_t>(6, 0)).size();
    uint64_t at = head.size() + (options.cues == kCuesBefore ? cuesSize : 0);
    std::vector<uint64_t> positions;
    Bytes clusterBytes;
    for (size_t c = 0; c < clusters.size(); ++c) {
        positions.push_back(at + clusterBytes.size());
        clusterBytes = Cat({clusterBytes, clusters[c], c == 2 ? options.garbage : Bytes{}});
    }
    Bytes body;
    switch (options.cues) {
        case kNoCues: body = Cat({head, clusterBytes}); break;
        case kCuesBefore:
            body = Cat({seekHead(head.size()), info, tracks, cues(positions), clusterBytes});
            break;
        case kCuesAfter:
            body = Cat({seekHead(head.size() + clusterBytes.size()), info, tracks, clusterBytes, cues(positions)});
            break;
    }
    file.bytes = Cat({EbmlHeader(), options.unknownSizes ? ElSized(kSegment, kUnknown, body) : El(kSegment, body)});
    return file;
}

// The cluster a seek to `ms` must start from: the last one at or before it.
size_t ExpectedCluster(const SeekFile& file, uint64_t ms) {
    size_t k = 0;
    for (size_t c = 0; c < file.clusterMs.size(); ++c)
        if (file.clusterMs[c] <= ms) k = c;
    return k;
}

std::vector<PacketInfo> From(const SeekFile& file, size_t cluster) {
    return {file.packets.begin() + long(file.firstPacket[cluster]), file.packets.end()};
}

struct Variant {
    const char* name;
    SeekFileOptions options;
    const char* indexTag;  // what the seek is expected to build its answer from
};

class WebmDemuxerSeek : public ::testing::TestWithParam<Variant> {};

TEST_P(WebmDemuxerSeek, LandsOnTheLastClusterAtOrBeforeTheTargetForEitherTrack) {
    vptest::TrackedMemoryCheck memory;
    const Variant& v = GetParam();
    SeekFile file = MakeSeekFile(v.options);
    Opened f(file.bytes);
    ASSERT_TRUE(f.demuxer.Open());
    std::vector<PacketInfo> all;
    ASSERT_EQ(ReadAll(f.demuxer, all), 0);
    ASSERT_EQ(all, file.packets);

    uint64_t cueAllocations = OrvanTrackedAllocationsForTag("WebmDemuxer/cues");
    uint64_t scanAllocations = OrvanTrackedAllocationsForTag("WebmDemuxer/cluster index");
    // Forwards, backwards, before the first cluster, on a cluster start, past the end.
    for (uint64_t ms : {3600, 1200, 0, 100, 2100, 5999, 99999, 4100}) {
        for (unsigned track : {0u, 1u}) {
            SCOPED_TRACE(testing::Message() << "target " << ms << " ms, track " << track);
            ASSERT_TRUE(f.demuxer.TrackSeek(track, ms * 1000000));
            std::vector<PacketInfo> after;
            ASSERT_EQ(ReadAll(f.demuxer, after), 0);
            EXPECT_EQ(after, From(file, ExpectedCluster(file, ms)));
        }
    }
    bool scanned = OrvanTrackedAllocationsForTag("WebmDemuxer/cluster index") > scanAllocations;
    bool cuesReadNow = OrvanTrackedAllocationsForTag("WebmDemuxer/cues") > cueAllocations;
    // The audio track has no cue points, so it always goes by the scan.
    EXPECT_TRUE(scanned);
    EXPECT_EQ(cuesReadNow, std::string(v.indexTag) == "cues after");
}

SeekFileOptions Options(CuesAt cues, bool unknown = false) {
    SeekFileOptions o;
    o.cues = cues;
    o.unknownSizes = unknown;
    return o;
}

// Cue points that lead to bytes that start no cluster.
SeekFileOptions BadCues() {
    SeekFileOptions o;
    o.cues = kCuesBefore;
    o.cuePosition = [](size_t, uint64_t position) { return position + 1; };
    return o;
}

// Zero bytes between two clusters (no element starts with one).
SeekFileOptions Garbage(CuesAt cues) {
    SeekFileOptions o;
    o.cues = cues;
    o.garbage = Bytes(40, 0);
    return o;
}

INSTANTIATE_TEST_SUITE_P(All, WebmDemuxerSeek,
                         ::testing::Values(Variant{"CuesAfterClusters", Options(kCuesAfter), "cues after"},
                                           Variant{"CuesBeforeClusters", Options(kCuesBefore), "cues before"},
                                           Variant{"NoCues", Options(kNoCues), "scan"},
                                           Variant{"NoCuesUnknownSizes", Options(kNoCues, true), "scan"},
                                           Variant{"CuesAfterUnknownSizes", Options(kCuesAfter, true), "cues after"},
                                           Variant{"CuesToNoCluster", BadCues(), "scan"},
                                           Variant{"NoCuesBadBytesBetweenClusters", Garbage(kNoCues), "scan"},
                                           Variant{"BadBytesBetweenClusters", Garbage(kCuesAfter), "cues after"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(WebmDemuxerSeek, CueBeyond32BitsIsNeverCutToItsLowBits) {
    // Each cue point gives 2^32 plus the position of the first cluster: cut
    // to its low 32 bits a seek would start at the first cluster.
    SeekFileOptions o;
    o.cues = kCuesBefore;
    uint64_t first = 0;
    o.cuePosition = [&first](size_t cluster, uint64_t position) {
        if (cluster == 0) first = position;
        return (uint64_t(1) << 32) + first;
    };
    SeekFile file = MakeSeekFile(o);
    Opened f(file.bytes);
    ASSERT_TRUE(f.demuxer.Open());
    ASSERT_TRUE(f.demuxer.TrackSeek(0, 4200 * 1000000ull));
    std::vector<PacketInfo> after;
    ASSERT_EQ(ReadAll(f.demuxer, after), 0);
    EXPECT_EQ(after, From(file, 4));
}

std::vector<PacketInfo> Slice(const std::vector<PacketInfo>& packets, size_t from, size_t to) {
    return {packets.begin() + long(from), packets.begin() + long(std::min(to, packets.size()))};
}

struct RecoveryCase {
    const char* name;
    Bytes bytes;
    int end;                         // how reading the whole file ends
    std::vector<PacketInfo> packets;  // what it reads, again after a seek to 0
};

TEST(WebmDemuxerSeek, ReadsAgainFromTheTargetAfterTheEndOrAReadError) {
    SeekFile file = MakeSeekFile(Options(kCuesAfter));
    Layout layout = Walk(file.bytes);
    ASSERT_EQ(layout.clusters.size(), 6u);
    // The first cluster's Timecode made a Void: it counts from 0.
    Bytes noTimecode = file.bytes;
    Element cluster, timecode, block;
    ASSERT_TRUE(ReadElement(noTimecode, layout.clusters[0].position, cluster));
    ASSERT_EQ(noTimecode[cluster.dataStart], kTimecode);
    noTimecode[cluster.dataStart] = kVoid;
    std::vector<PacketInfo> fromZero = file.packets;
    for (size_t i = 0; i < file.firstPacket[1]; ++i) fromZero[i].timestamp -= file.clusterMs[0] * 1000000;
    // Cut a few bytes into the second block of the fourth cluster.
    ASSERT_TRUE(ReadElement(file.bytes, layout.clusters[3].position, cluster));
    ASSERT_TRUE(ReadElement(file.bytes, cluster.dataStart, timecode));
    ASSERT_TRUE(ReadElement(file.bytes, timecode.end, block));
    Bytes cutMidStream(file.bytes.begin(), file.bytes.begin() + long(block.end + 5));
    // Cut inside the first cluster's Timecode: no cluster header can be read.
    ASSERT_TRUE(ReadElement(file.bytes, layout.clusters[0].position, cluster));
    Bytes cutInFirstCluster(file.bytes.begin(), file.bytes.begin() + long(cluster.dataStart + 2));
    const RecoveryCase cases[] = {
        {"FirstClusterWithoutTimecode", noTimecode, 0, fromZero},
        {"CutMidStream", cutMidStream, -1, Slice(file.packets, 0, file.firstPacket[3] + 1)},
        {"CutInTheFirstCluster", cutInFirstCluster, -1, {}},
        {"Whole", file.bytes, 0, file.packets},
    };
    for (const RecoveryCase& c : cases) {
        SCOPED_TRACE(c.name);
        vptest::TrackedMemoryCheck memory;
        Opened f(c.bytes);
        ASSERT_TRUE(f.demuxer.Open());
        std::vector<PacketInfo> packets;
        EXPECT_EQ(ReadAll(f.demuxer, packets), c.end);
        EXPECT_EQ(packets, c.packets);
        for (unsigned track : {0u, 1u}) {  // through the Cues, and by the scan
            ASSERT_TRUE(f.demuxer.TrackSeek(track, 0));
            packets.clear();
            EXPECT_EQ(ReadAll(f.demuxer, packets), c.end);
            EXPECT_EQ(packets, c.packets);
        }
    }
    // After the end, a seek into the middle.
    Opened f(file.bytes);
    ASSERT_TRUE(f.demuxer.Open());
    std::vector<PacketInfo> packets;
    ASSERT_EQ(ReadAll(f.demuxer, packets), 0);
    ASSERT_TRUE(f.demuxer.TrackSeek(0, 1500 * 1000000ull));
    packets.clear();
    EXPECT_EQ(ReadAll(f.demuxer, packets, 3), 1);
    EXPECT_EQ(packets, Slice(file.packets, file.firstPacket[1], file.firstPacket[1] + 3));
}

TEST(WebmDemuxerSeek, AFailedSeekLeavesReadingWhereItWas) {
    vptest::TrackedMemoryCheck memory;
    SeekFileOptions o = Options(kCuesAfter);
    o.payload = 20000;  // larger than the reader's buffer
    SeekFile file = MakeSeekFile(o);
    ScriptedStream stream(file.bytes);
    stream.refuseSeeks = true;  // beyond what the reader buffers, no seek can be made
    WebmDemuxer demuxer(&stream);
    ASSERT_TRUE(demuxer.Open());
    std::vector<PacketInfo> packets;
    ASSERT_EQ(ReadAll(demuxer, packets, 9), 1);
    EXPECT_FALSE(demuxer.TrackSeek(0, 0));
    EXPECT_FALSE(demuxer.TrackSeek(1, 5000 * 1000000ull));
    EXPECT_FALSE(demuxer.TrackSeek(2, 0));  // no such track
    ASSERT_EQ(ReadAll(demuxer, packets), 0);
    EXPECT_EQ(packets, file.packets);
    EXPECT_FALSE(demuxer.TrackSeek(0, 0));
    WebmPacket* packet = nullptr;
    EXPECT_EQ(demuxer.ReadPacket(packet), 0);  // the end stays

    // After a read error, the error stays.
    ScriptedStream failing(file.bytes, int64_t(file.bytes.size() / 2));
    failing.refuseSeeks = true;
    WebmDemuxer broken(&failing);
    ASSERT_TRUE(broken.Open());
    packets.clear();
    ASSERT_EQ(ReadAll(broken, packets), -1);
    EXPECT_FALSE(broken.TrackSeek(0, 0));
    EXPECT_EQ(broken.ReadPacket(packet), -1);
    EXPECT_EQ(packet, nullptr);
}

}  // namespace
