// WebMParser's read thread against waiting consumers, blocked streams, full
// queues and seeks from another thread.
#include "test_webm_parser_support.h"

#include <algorithm>
#include <atomic>
#include <future>
#include <thread>

namespace {

using namespace vptest;
using namespace std::chrono_literals;

template <class F>
auto Async(F f) {
    return std::async(std::launch::async, std::move(f));
}

template <class Future>
bool StillRunning(Future& future) {
    return future.wait_for(50ms) == std::future_status::timeout;
}

template <class Future>
bool Finishes(Future& future) {
    return future.wait_for(60s) == std::future_status::ready;
}

TEST(WebMParserThreads, MetadataWaitsForABlockedStream) {
    TrackedMemoryCheck memory;
    auto file = LoadFixture("vp8_vorbis.webm");
    ASSERT_TRUE(file);
    file->stream->Block();
    ParserPtr parser = MakeParser(*file, kAudioAndVideo);  // returns with the read thread waiting in Read
    auto metadata = Async([&] { return parser->GetVideoMetadata(); });
    EXPECT_TRUE(StillRunning(metadata));
    EXPECT_FALSE(parser->IsMetadataParsed());
    EXPECT_EQ(parser->GetVideoQueue(), nullptr);
    file->stream->Unblock();
    ASSERT_TRUE(Finishes(metadata));
    EXPECT_EQ(metadata.get()->codec, VideoCodec_VP8);
    EXPECT_TRUE(parser->IsMetadataParsed());
    EXPECT_EQ(Drain(parser->GetVideoQueue()).size(), 60u);
}

TEST(WebMParserThreads, DestructionWhileTheReaderWaitsInAFullQueue) {
    struct Case {
        const char* what;
        unsigned mask;
        bool loop;
    } cases[] = {
        {"video queue of 30", kStreamMaskVideo, false},
        {"loop mode, video queue of 30", kStreamMaskVideo, true},
        {"loop mode, 30 s of audio", kAudioAndVideo, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TrackedMemoryCheck memory;
        auto file = LoadFixture("vp8_vorbis.webm");
        ASSERT_TRUE(file);
        ParserPtr parser = MakeParser(*file, c.mask, 0, c.loop);
        parser->GetVideoMetadata();
        EncodedFrameQueue* full = c.mask & kStreamMaskAudio ? parser->GetAudioQueue() : parser->GetVideoQueue();
        ASSERT_TRUE(WaitUntil([&] { return full->IsFull(); }));
        auto destroy = Async([&] { parser.reset(); });
        EXPECT_TRUE(Finishes(destroy));
    }
}

TEST(WebMParserThreads, DestructionWaitsForABlockedStreamRead) {
    TrackedMemoryCheck memory;
    auto file = LoadFixture("vp8_vorbis.webm");
    ASSERT_TRUE(file);
    file->stream->Block();
    ParserPtr parser = MakeParser(*file, kAudioAndVideo);
    auto destroy = Async([&] { parser.reset(); });
    EXPECT_TRUE(StillRunning(destroy));  // the read thread is still inside Read
    file->stream->Unblock();
    EXPECT_TRUE(Finishes(destroy));
}

// A consumer pops the video queue on its own thread while the main thread
// seeks: once the last flush marker has come, the frames are exactly those
// from the cluster of the last target on.
TEST(WebMParserThreads, SeekWhileAConsumerPops) {
    const std::vector<std::vector<MediaTime>> targets = {{1500 * kMs}, {500 * kMs, 1500 * kMs}};
    std::vector<RefBlock> blocks = LoadRefBlocks("vp8_vorbis");
    for (const std::vector<MediaTime>& seeks : targets) {
        SCOPED_TRACE(std::to_string(seeks.size()) + " seeks");
        TrackedMemoryCheck memory;
        auto file = LoadFixture("vp8_vorbis.webm");
        ASSERT_TRUE(file);
        ParserPtr parser = MakeParser(*file, kStreamMaskVideo);
        parser->GetVideoMetadata();
        EncodedFrameQueue* video = parser->GetVideoQueue();

        const MediaTime lastVideo = BlocksOfTrack(blocks, 1).back().timestamp;
        std::atomic<size_t> popped{0};
        std::atomic<bool> seeksDone{false};
        std::atomic<bool> giveUp{false};
        auto consumer = Async([&] {
            std::vector<FrameRecord> records;
            // Popping ends at the close that follows the seeks; a close from
            // the end of the stream before them is waited out.
            while (!giveUp) {
                EncodedFramePtr frame = video->Pop();
                if (frame) {
                    records.push_back(Record(*frame));
                    ++popped;
                    continue;
                }
                // Done at the end of the stream after the last target's
                // marker (the first target's lands in the first cluster).
                auto last = std::find_if(records.rbegin(), records.rend(), [](const FrameRecord& r) { return r.flush; });
                if (seeksDone && last != records.rend() && last->timestamp == 991 * kMs &&
                    records.back().timestamp == lastVideo) {
                    break;
                }
                std::this_thread::sleep_for(1ms);
            }
            return records;
        });
        ASSERT_TRUE(WaitUntil([&] { return popped >= 10; }));
        for (MediaTime target : seeks) parser->Seek(target);
        seeksDone = true;
        if (!Finishes(consumer)) {
            giveUp = true;
            parser->CloseQueues();
            FAIL() << "the consumer never saw the frames of the last seek";
        }
        std::vector<FrameRecord> records = consumer.get();

        size_t marker = records.size();
        for (size_t i = 0; i < records.size(); ++i) {
            if (records[i].flush) marker = i;
        }
        ASSERT_LT(marker, records.size());
        EXPECT_EQ(records[marker].timestamp, 991 * kMs);  // first block of the second cluster (audio)
        size_t first = 0;
        while (blocks[first].timestamp != 991 * kMs) ++first;
        std::vector<FrameRecord> expected = ExpectedAfterSeek(blocks, first, 1, 1500 * kMs);
        ASSERT_EQ(records.size() - marker - 1, expected.size());
        for (size_t i = 0; i < expected.size(); ++i) {
            EXPECT_EQ(records[marker + 1 + i].timestamp, expected[i].timestamp);
            EXPECT_EQ(records[marker + 1 + i].decodeOnly, expected[i].decodeOnly);
        }
    }
}

}  // namespace
