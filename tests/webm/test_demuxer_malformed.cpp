// Malformed data inside the clusters: bad blocks are skipped and counted,
// bytes that are no element are passed over to the next Cluster, and only
// data that really ends inside an element is an error. The expected packets
// are ffprobe's listing of the same bytes (`ffprobe -show_packets`: one
// packet per laced frame), except where a case says otherwise.
#include "test_demuxer_support.h"
#include "framework/MediaFactories.h"

#include <QUORMemory.h>

using namespace webmtest;

namespace {

constexpr MediaTime kMs = 1000000;

Bytes XiphLacedBlock(uint8_t track, int16_t timecode, const std::vector<Bytes>& frames) {
    Bytes out = Cat({BlockHeader(track, timecode, 0x82), {uint8_t(frames.size() - 1)}});
    for (size_t i = 0; i + 1 < frames.size(); ++i) {
        size_t s = frames[i].size();
        for (; s >= 255; s -= 255) out.push_back(255);
        out.push_back(uint8_t(s));
    }
    for (const Bytes& f : frames) out = Cat({out, f});
    return out;
}
Bytes Group(const Bytes& children) { return El(kBlockGroup, children); }
Bytes GroupBlock(int16_t timecode, const Bytes& frame) { return El(kBlock, Cat({BlockHeader(1, timecode), frame})); }
Bytes AlphaAdditions(const Bytes& data) {
    return El(kBlockAdditions, El(kBlockMore, Cat({Uint(kBlockAddId, 1), El(kBlockAdditional, data)})));
}

// One frame as ffprobe lists it: pts and size.
struct Frame {
    MediaTime time;
    size_t size;
    bool operator==(const Frame&) const = default;
};
void PrintTo(const Frame& f, std::ostream* os) { *os << "{" << f.time / kMs << " ms, " << f.size << "}"; }

struct MalformedCase {
    const char* name;
    Bytes file;
    std::vector<Frame> frames;  // every frame read, in order
    int end;                    // the last ReadPacket result
    uint64_t skipped;
    uint64_t resyncs;
};

// Cluster 1 s: blocks at +0, +10, a bad one at +20, +30; cluster 2 s: +40.
Bytes Around(const Bytes& bad) {
    return Cat({Cluster(1000, Cat({SimpleBlock(1, 0, Payload(10, 1)), SimpleBlock(1, 10, Payload(11, 2)), bad,
                                    SimpleBlock(1, 30, Payload(13, 4))})),
                Cluster(2000, SimpleBlock(1, 40, Payload(14, 5)))});
}
Bytes TwoClustersApart(const Bytes& between) {
    return Cat({Cluster(1000, Cat({SimpleBlock(1, 0, Payload(10, 1)), SimpleBlock(1, 10, Payload(11, 2))})), between,
                Cluster(2000, SimpleBlock(1, 40, Payload(14, 5)))});
}
Bytes Video() { return VideoTrack(1, "V_VP8", 64, 48); }

const std::vector<Frame> kAllButTheBad = {{1000 * kMs, 10}, {1010 * kMs, 11}, {1030 * kMs, 13}, {2040 * kMs, 14}};
const std::vector<Frame> kFirstClusterAndLast = {{1000 * kMs, 10}, {1010 * kMs, 11}, {2040 * kMs, 14}};

std::vector<MalformedCase> MalformedCases() {
    Bytes empty;
    Bytes emptyLace = XiphLacedBlock(1, 20, {Payload(3, 7), empty, Payload(4, 8)});
    return {
        // The empty lace is left out; ffprobe lists the second frame with pts N/A.
        {"EmptyLaceInSimpleBlock", File(Video(), Around(El(kSimpleBlock, emptyLace))),
         {{1000 * kMs, 10}, {1010 * kMs, 11}, {1020 * kMs, 3}, {1020 * kMs, 4}, {1030 * kMs, 13}, {2040 * kMs, 14}}, 0, 0, 0},
        {"EmptyLaceInBlockGroup", File(Video(), Around(Group(El(kBlock, emptyLace)))),
         {{1000 * kMs, 10}, {1010 * kMs, 11}, {1020 * kMs, 3}, {1020 * kMs, 4}, {1030 * kMs, 13}, {2040 * kMs, 14}}, 0, 0, 0},
        {"OnlyEmptyLaces", File(Video(), Around(El(kSimpleBlock, XiphLacedBlock(1, 20, {empty, empty})))), kAllButTheBad, 0, 1, 0},
        {"SimpleBlockWithoutFrameBytes", File(Video(), Around(El(kSimpleBlock, BlockHeader(1, 20)))), kAllButTheBad, 0, 1, 0},
        {"BlockWithoutFrameBytes", File(Video(), Around(Group(El(kBlock, BlockHeader(1, 20))))), kAllButTheBad, 0, 1, 0},
        {"EmptyBlockGroup", File(Video(), Around(Group({}))), kAllButTheBad, 0, 1, 0},
        {"BlockGroupOfAdditionsOnly", File(Video(), Around(Group(AlphaAdditions(Payload(5, 9))))), kAllButTheBad, 0, 1, 0},
        // ffprobe keeps the second Block ({1025 ms, 4}); which one is meant cannot be told.
        {"TwoBlocksInAGroup", File(Video(), Around(Group(Cat({GroupBlock(20, Payload(3, 7)), GroupBlock(25, Payload(4, 8))})))),
         kAllButTheBad, 0, 1, 0},
        // ffprobe passes over the rest of the cluster ({1030 ms, 13} too); the block's size is known.
        {"LaceSizesBeyondTheBlock",
         File(Video(), Around(El(kSimpleBlock, Cat({BlockHeader(1, 20, 0x82), {2, 200, 200}, Payload(20, 0)})))),
         kAllButTheBad, 0, 1, 0},
        {"BlockOfUnknownSize", File(Video(), Around(ElSized(kSimpleBlock, kUnknown, Cat({BlockHeader(1, 20), Payload(3, 0)})))),
         kFirstClusterAndLast, 0, 0, 1},
        {"ZeroBytesBetweenClusters", File(Video(), TwoClustersApart(Bytes(16, 0x00))), kFirstClusterAndLast, 0, 0, 1},
        {"OnesBetweenClusters", File(Video(), TwoClustersApart(Bytes(16, 0xFF))), kFirstClusterAndLast, 0, 0, 1},
        {"ClusterWithoutTimecode", File(Video(), Cat({El(kCluster, SimpleBlock(1, 10, Payload(11, 2))),
                                                      Cluster(2000, SimpleBlock(1, 40, Payload(14, 5)))})),
         {{10 * kMs, 11}, {2040 * kMs, 14}}, 0, 0, 0},
        // ffprobe lists the block at 2^63 ns and more; no packet may carry such a time.
        {"TimestampBeyond63Bits", File(Video(), TwoClustersApart(Cluster(9223372036854ull, SimpleBlock(1, 10, Payload(3, 0))))),
         kFirstClusterAndLast, 0, 1, 0},
        // Scales that land a block exactly on 2^63 ns and on 2^64 - 1 ns
        // (kNoMediaTime); ffprobe refuses such scales altogether.
        {"TimestampOf2To63", File(Video(), Cat({Cluster(255, SimpleBlock(1, 0, Payload(3, 0))), Cluster(256, SimpleBlock(1, 0, Payload(4, 0))),
                                                Cluster(1, SimpleBlock(1, 0, Payload(5, 0)))}),
                                  Uint(kTimecodeScale, uint64_t(1) << 55)),
         {{(uint64_t(1) << 63) - (uint64_t(1) << 55), 3}, {uint64_t(1) << 55, 5}}, 0, 1, 0},
        {"TimestampOfNoMediaTime", File(Video(), Cat({Cluster(255, SimpleBlock(1, 0, Payload(3, 0))), Cluster(1, SimpleBlock(1, 0, Payload(5, 0)))}),
                                        Uint(kTimecodeScale, kNoMediaTime / 255)),
         {{kNoMediaTime / 255, 5}}, 0, 1, 0},
        {"TimestampBeyond64Bits", File(Video(), TwoClustersApart(Cluster(uint64_t(1) << 62, SimpleBlock(1, 0, Payload(3, 0))))),
         kFirstClusterAndLast, 0, 1, 0},
        // A size beyond the data that is no size: another Cluster follows.
        {"BlockSizeBeyondTheData", CutFile(Video(), Cat({OpenCluster(1000, Cat({SimpleBlock(1, 0, Payload(10, 1)),
                                                                               ElSized(kSimpleBlock, uint64_t(2) << 20, Cat({BlockHeader(1, 20), Payload(3, 0)}), 8)})),
                                                          OpenCluster(2000, SimpleBlock(1, 40, Payload(14, 5)))})),
         {{1000 * kMs, 10}, {2040 * kMs, 14}}, 0, 0, 1},
        // The bad block is the file's last element: skipped, then the real end.
        {"BadLastBlock", File(Video(), Cluster(1000, Cat({SimpleBlock(1, 0, Payload(10, 1)), SimpleBlock(1, 10, Payload(11, 2)),
                                                           Group({})}))),
         {{1000 * kMs, 10}, {1010 * kMs, 11}}, 0, 1, 0},
        // From here on the data ends inside an element, or holds nothing
        // readable to its end: an error (ffprobe lists the same frames).
        {"CutInTheLastBlock", CutFile(Video(), Cluster(1000, Cat({SimpleBlock(1, 0, Payload(10, 1)), SimpleBlock(1, 10, Payload(11, 2)),
                                                                   ElSized(kSimpleBlock, 500, Cat({BlockHeader(1, 20), Payload(100, 0)}), 8)}))),
         {{1000 * kMs, 10}, {1010 * kMs, 11}}, -1, 0, 0},
        {"CutInABadBlock", CutFile(Video(), Cluster(1000, Cat({SimpleBlock(1, 0, Payload(10, 1)), SimpleBlock(1, 10, Payload(11, 2)),
                                                                ElSized(kBlockGroup, 500, Group({}), 8)}))),
         {{1000 * kMs, 10}, {1010 * kMs, 11}}, -1, 0, 0},
        {"BlockBeyondTheLimit", CutFile(Video(), Cat({Cluster(1000, SimpleBlock(1, 0, Payload(10, 1))),
                                                      OpenCluster(1001, ElSized(kSimpleBlock, uint64_t(100) << 20, BlockHeader(1, 0), 8))})),
         {{1000 * kMs, 10}}, -1, 0, 0},
        {"BlockBeyondTheStream", CutFile(Video(), Cat({Cluster(1000, SimpleBlock(1, 0, Payload(10, 1))),
                                                       OpenCluster(1001, ElSized(kSimpleBlock, uint64_t(2) << 20, BlockHeader(1, 0), 8))})),
         {{1000 * kMs, 10}}, -1, 0, 0},
        {"GroupBeyondTheStream", CutFile(Video(), Cat({Cluster(1000, SimpleBlock(1, 0, Payload(10, 1))),
                                                       OpenCluster(1001, ElSized(kBlockGroup, uint64_t(3) << 20, {}, 8))})),
         {{1000 * kMs, 10}}, -1, 0, 0},
        {"NoClusterAfterTheBadBytes", File(Video(), Cat({Cluster(1000, Cat({SimpleBlock(1, 0, Payload(10, 1)), SimpleBlock(1, 10, Payload(11, 2))})),
                                                         Bytes(16, 0x00)})),
         {{1000 * kMs, 10}, {1010 * kMs, 11}}, -1, 0, 0},
    };
}

std::vector<Frame> Frames(const std::vector<PacketInfo>& packets) {
    std::vector<Frame> frames;
    for (const PacketInfo& p : packets)
        for (size_t size : p.frameSizes) frames.push_back({p.timestamp, size});
    return frames;
}

TEST(WebmDemuxer, MalformedBlocksAreSkippedAndReadingGoesOnAfterThem) {
    for (const MalformedCase& c : MalformedCases()) {
        SCOPED_TRACE(c.name);
        vptest::TrackedMemoryCheck memory;
        Opened f(c.file);
        ASSERT_TRUE(f.demuxer.Open());
        std::vector<PacketInfo> packets;
        EXPECT_EQ(ReadAll(f.demuxer, packets), c.end);
        EXPECT_EQ(Frames(packets), c.frames);
        EXPECT_EQ(f.demuxer.GetSkippedBlockCount(), c.skipped);
        EXPECT_EQ(f.demuxer.GetResyncCount(), c.resyncs);
        WebmPacket* packet = nullptr;
        EXPECT_EQ(f.demuxer.ReadPacket(packet), c.end);  // and stays there
        EXPECT_EQ(packet, nullptr);
    }
}

}  // namespace

// The parser reads on past a bad block and counts it in the statistics.
TEST(WebMParserMalformed, SkippedBlocksReachTheStatistics) {
    vptest::TrackedMemoryCheck memory;
    OrvanClearStatistics();
    Bytes file = File(Video(), Around(Group({})));
    TestMemoryStream stream(file.data(), file.data() + file.size());
    IVideoContainerParser* parser = CreateVideoContainerParser(&stream, kStreamMaskVideo, 0, false);
    ASSERT_NE(parser, nullptr);
    parser->GetVideoMetadata();
    std::vector<MediaTime> times;
    while (EncodedFramePtr frame = parser->GetVideoQueue()->Pop()) times.push_back(frame->GetTimestamp());
    EXPECT_EQ(times, (std::vector<MediaTime>{1000 * kMs, 1010 * kMs, 1030 * kMs, 2040 * kMs}));
    EXPECT_EQ(parser->GetError(), 0);
    EXPECT_EQ(OrvanStatisticsValues("WebMParser/skippedBlocks"), std::vector<uint64_t>{1});
    QuorDelete(parser);
}
