// Every file of the shared media folder (libwebm's test files, its invalid
// files and fuzz corpus, and real files from other projects) opens or fails
// cleanly, reads to its end or fails cleanly, survives a seek on each track,
// and gives every tracked block back. A valid file reads to its end without
// an error, also again from the middle after a seek.
#include "SharedMedia.h"
#include "test_demuxer_support.h"

using namespace webmtest;

namespace {

struct Outcome {
    bool opened = false;
    int end = 99;  // the last ReadPacket result
    size_t packets = 0;
    std::vector<int> seekEnds;  // per track: how reading after the seek ended (99: the seek failed)
};

Outcome Exercise(const Bytes& bytes) {
    Outcome outcome;
    Opened f(bytes);
    outcome.opened = f.demuxer.Open();
    if (!outcome.opened) return outcome;
    std::vector<PacketInfo> packets;
    outcome.end = ReadAll(f.demuxer, packets, 100000);
    outcome.packets = packets.size();
    MediaTime duration = 0;
    f.demuxer.GetDuration(duration);
    for (unsigned t = 0; t < f.demuxer.GetTrackCount(); ++t) {
        outcome.seekEnds.push_back(99);
        if (!f.demuxer.TrackSeek(t, duration / 2)) continue;
        std::vector<PacketInfo> after;
        outcome.seekEnds.back() = ReadAll(f.demuxer, after, 100000);
    }
    return outcome;
}

TEST(WebmDemuxerSharedMedia, ValidFilesReadToTheirEndAndTheRestFailCleanly) {
    std::vector<vptest::SharedMediaFile> files = vptest::SharedMediaFiles();
    if (files.empty()) GTEST_SKIP() << "no shared media folder";
    size_t valid = 0;
    for (const vptest::SharedMediaFile& file : files) {
        SCOPED_TRACE(file.path.string());
        Bytes bytes;
        ASSERT_TRUE(LoadFile(file.path.string(), bytes));
        Outcome outcome;
        {
            vptest::TrackedMemoryCheck memory;
            outcome = Exercise(bytes);
        }
        if (outcome.opened) {
            EXPECT_TRUE(outcome.end == 0 || outcome.end == -1) << outcome.end;
        }
        if (!file.valid) continue;
        ++valid;
        EXPECT_TRUE(outcome.opened);
        EXPECT_EQ(outcome.end, 0);
        EXPECT_GT(outcome.packets, 0u);
        for (int seekEnd : outcome.seekEnds) EXPECT_EQ(seekEnd, 0);
    }
    EXPECT_GT(valid, 0u);
}

}  // namespace
