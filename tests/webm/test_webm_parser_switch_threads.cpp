// Switching the audio track while the parser's read thread runs: the switch
// made from another thread while the reader reads, after it has ended, and
// twice in a row, with consumers draining the queues as decoders do.
#include "test_webm_parser_support.h"

#include <future>

namespace {

using namespace vptest;
using namespace std::chrono_literals;

// two_audio.webm: video track 1, audio ordinal 0 = track 2, ordinal 1 = track 3.
constexpr int kVideoTrack = 1;
constexpr int kSecondAudioTrack = 3;

std::vector<MediaTime> BlockTimes(const std::vector<RefBlock>& blocks, int track) {
    std::vector<MediaTime> times;
    for (const RefBlock& b : BlocksOfTrack(blocks, track)) times.push_back(b.timestamp);
    return times;
}

// The new queue: a flush marker with the target, then every block of the
// track from the start of the file (its one cluster, which holds the
// pre-roll), decode-only before the target.
void ExpectSwitchedAudio(const std::vector<FrameRecord>& got, const std::vector<RefBlock>& blocks,
                         MediaTime target) {
    ASSERT_FALSE(got.empty());
    EXPECT_TRUE(got[0].flush);
    EXPECT_EQ(got[0].seekTarget, target);
    std::vector<RefBlock> track = BlocksOfTrack(blocks, kSecondAudioTrack);
    ASSERT_EQ(got.size(), track.size() + 1);
    for (size_t i = 0; i < track.size(); ++i) {
        SCOPED_TRACE("block " + std::to_string(i));
        EXPECT_FALSE(got[i + 1].flush);
        EXPECT_EQ(got[i + 1].timestamp, track[i].timestamp);
        EXPECT_EQ(got[i + 1].sizes, track[i].sizes);
        EXPECT_EQ(got[i + 1].decodeOnly, track[i].timestamp < target);
    }
}

TEST(WebMParserSwitchThreads, ASwitchRacingTheReaderFeedsANewQueueAndLeavesTheVideoAlone) {
    const std::vector<RefBlock> blocks = LoadRefBlocks("two_audio");
    const MediaTime target = 400'000'000;
    struct Case {
        const char* what;
        bool afterTheEnd;  // the reader has read the whole file and waits
        bool twice;        // a first switch is replaced at once by a second
    } cases[] = {{"while reading", false, false}, {"after the end", true, false}, {"twice", false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TrackedMemoryCheck memory;
        auto file = LoadFixture("two_audio.webm");
        ASSERT_TRUE(file);
        ParserPtr parser = MakeParser(*file, kAudioAndVideo, 0);
        parser->GetAudioMetadata();
        EXPECT_EQ(parser->GetAudioTrackOrdinal(), 0);
        EncodedFrameQueue* old = parser->GetAudioQueue();
        // The video consumer runs beside the reader and the switch.
        auto video = std::async(std::launch::async, [&] { return Drain(parser->GetVideoQueue()); });
        if (c.afterTheEnd) ASSERT_TRUE(WaitUntil([&] { return old->IsClosed(); }));
        // Otherwise the reader is held in a read of the stream meanwhile.
        if (!c.afterTheEnd) file->stream->Block();
        EncodedFrameQueue* first = nullptr;
        if (c.twice) {
            first = parser->SwitchAudioTrack(1, target / 2);
            ASSERT_NE(first, nullptr);
        }
        EncodedFrameQueue* queue = parser->SwitchAudioTrack(1, target);
        ASSERT_NE(queue, nullptr);
        EXPECT_EQ(parser->GetAudioTrackOrdinal(), 1);
        file->stream->Unblock();
        auto audio = std::async(std::launch::async, [&] { return Drain(queue); });
        ASSERT_EQ(audio.wait_for(60s), std::future_status::ready);
        ExpectSwitchedAudio(audio.get(), blocks, target);
        ASSERT_EQ(video.wait_for(60s), std::future_status::ready);
        EXPECT_EQ(Timestamps(video.get()), BlockTimes(blocks, kVideoTrack));
        // What the old queue still holds ends; it takes nothing more.
        Drain(old);
        EXPECT_TRUE(old->IsClosed());
        EXPECT_EQ(parser->GetAudioQueue(), queue);
        parser->ReleaseAudioQueue(old);
        if (first) parser->ReleaseAudioQueue(first);
        parser->ReleaseAudioQueue(queue);
    }
}

}  // namespace
