// A file longer than the 32-bit stream interface reaches, with Void
// elements of more than 2 GiB and beyond 2 GiB between its clusters. Made sparse in a temporary folder at
// test time, so it takes no disk space, and read through the file stream the
// tools use.
#include "test_demuxer_support.h"

#include "../../tools/vpinspect/FileStream.h"
#include "webm/WebmLimits.h"

#include <cstdlib>
#include <filesystem>

#include <fcntl.h>
#include <unistd.h>

using namespace webmtest;

namespace {

namespace fs = std::filesystem;

// A Void element's header: the body of `size` bytes is left to the caller.
Bytes VoidHeader(uint64_t size) { return Cat({IdBytes(kVoid), SizeBytes(size, 8)}); }

// Writes each piece at its offset; what lies between them stays a hole.
bool WriteSparse(const std::string& path, const std::vector<std::pair<uint64_t, Bytes>>& pieces) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) return false;
    bool ok = true;
    for (const auto& [offset, bytes] : pieces)
        ok = ok && ::pwrite(fd, bytes.data(), bytes.size(), off_t(offset)) == ssize_t(bytes.size());
    ::close(fd);
    return ok;
}

class TempDir {
public:
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "vp_large_XXXXXX").string();
        if (::mkdtemp(pattern.data())) m_path = pattern;
    }
    ~TempDir() {
        std::error_code ec;
        if (!m_path.empty()) fs::remove_all(m_path, ec);
    }
    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
};

TEST(WebmDemuxerLargeFile, ReadsEveryClusterAcrossVoidsBeyond2GiB) {
    vptest::TrackedMemoryCheck memory;
    TempDir dir;
    ASSERT_FALSE(dir.Path().empty());
    // A cluster, a Void of more than 2 GiB, a cluster past 2 GiB, a Void of
    // 64 MiB that only reading can pass over, a last cluster.
    constexpr uint64_t kLongVoid = (uint64_t(1) << 31) + 12345;
    constexpr uint64_t kShortVoid = uint64_t(64) << 20;
    Bytes first = Cluster(0, Cat({SimpleBlock(1, 0, Payload(30, 1)), SimpleBlock(1, 40, Payload(31, 2))}));
    Bytes second = Cluster(5000, Cat({SimpleBlock(1, 0, Payload(20000, 3)), SimpleBlock(1, 40, Payload(33, 4))}));
    Bytes third = Cluster(9000, SimpleBlock(1, 0, Payload(34, 5)));
    Bytes body = Cat({El(kInfo, Uint(kTimecodeScale, 1000000)), El(kTracks, VideoTrack(1, "V_VP8", 64, 48)), first});
    uint64_t segmentSize = body.size() + 9 + kLongVoid + second.size() + 9 + kShortVoid + third.size();
    Bytes head = Cat({EbmlHeader(), IdBytes(kSegment), SizeBytes(segmentSize, 8), body, VoidHeader(kLongVoid)});
    uint64_t secondAt = head.size() + kLongVoid;
    uint64_t thirdAt = secondAt + second.size() + 9 + kShortVoid;
    std::string path = dir.Path() + "/large.webm";
    ASSERT_TRUE(WriteSparse(path, {{0, head}, {secondAt, Cat({second, VoidHeader(kShortVoid)})}, {thirdAt, third}}));
    ASSERT_GT(secondAt, uint64_t(INT32_MAX));

    const std::vector<PacketInfo> expected = {
        {0, 0, {30}, -1}, {0, 40000000, {31}, -1},
        {0, 5000000000, {20000}, -1}, {0, 5040000000, {33}, -1}, {0, 9000000000, {34}, -1}};
    FileStream stream(path);
    ASSERT_TRUE(stream.IsOpen());
    WebmDemuxer demuxer(&stream);
    ASSERT_TRUE(demuxer.Open());
    std::vector<PacketInfo> packets;
    ASSERT_EQ(ReadAll(demuxer, packets, 3), 1);  // the first cluster and a block past 2 GiB
    // The second cluster's offset does not fit the stream interface: the
    // seek fails, and reading goes on where it was.
    EXPECT_FALSE(demuxer.TrackSeek(0, 5000000000));
    EXPECT_EQ(ReadAll(demuxer, packets), 0);
    EXPECT_EQ(packets, expected);
    EXPECT_FALSE(demuxer.TrackSeek(0, 6000000000));
    WebmPacket* packet = nullptr;
    EXPECT_EQ(demuxer.ReadPacket(packet), 0);
    // The first cluster is in reach.
    ASSERT_TRUE(demuxer.TrackSeek(0, 100000000));
    packets.clear();
    EXPECT_EQ(ReadAll(demuxer, packets, 2), 1);
    EXPECT_EQ(packets, std::vector<PacketInfo>(expected.begin(), expected.begin() + 2));
    EXPECT_EQ(demuxer.GetSkippedBlockCount() + demuxer.GetResyncCount(), 0u);
}

}  // namespace

namespace {

TEST(WebmDemuxerLargeFile, ACompleteBlockBeyondTheSizeLimitIsSkipped) {
    vptest::TrackedMemoryCheck memory;
    TempDir dir;
    ASSERT_FALSE(dir.Path().empty());
    constexpr uint64_t kHuge = kWebmMaxElementSize + 1;
    Bytes before = SimpleBlock(1, 0, Payload(30, 1));
    Bytes hugeHeader = Cat({IdBytes(kSimpleBlock), SizeBytes(kHuge, 8), BlockHeader(1, 10)});
    Bytes after = SimpleBlock(1, 20, Payload(31, 2));
    uint64_t clusterSize = 3 + before.size() + 9 + kHuge + after.size();  // Timecode 0 takes 3 bytes
    Bytes head = Cat({EbmlHeader(), ElSized(kSegment, kUnknown, Cat({El(kInfo, Uint(kTimecodeScale, 1000000)),
                                                                    El(kTracks, VideoTrack(1, "V_VP8", 64, 48)),
                                                                    IdBytes(kCluster), SizeBytes(clusterSize, 8),
                                                                    Uint(kTimecode, 0), before, hugeHeader}))});
    uint64_t afterAt = head.size() - 4 + kHuge;
    std::string path = dir.Path() + "/huge_block.webm";
    ASSERT_TRUE(WriteSparse(path, {{0, head}, {afterAt, after}}));
    FileStream stream(path);
    WebmDemuxer demuxer(&stream);
    ASSERT_TRUE(demuxer.Open());
    std::vector<PacketInfo> packets;
    EXPECT_EQ(ReadAll(demuxer, packets), 0);
    EXPECT_EQ(packets, (std::vector<PacketInfo>{{0, 0, {30}, -1}, {0, 20000000, {31}, -1}}));
    EXPECT_EQ(demuxer.GetSkippedBlockCount(), 1u);
}

}  // namespace
