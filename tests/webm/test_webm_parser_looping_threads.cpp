// Looping turned on and off while the read thread runs and a consumer pops
// on a thread of its own: the passes follow each other with growing times
// and reading ends exactly at the end of the pass asked for.
#include "test_webm_parser_support.h"

#include <atomic>
#include <string>
#include <future>
#include <thread>

namespace {

using namespace vptest;

TEST(WebMParserLoopingThreads, LoopingOnThenOffPlaysWholePassesAndEndsAtTheGivenEnd) {
    std::vector<RefBlock> blocks = BlocksOfTrack(LoadRefBlocks("vp8_vorbis"), 1);
    // Turned off in the third pass with its end, and in the fourth with the
    // end of the third (the reader is past it: it stops at once, whatever it
    // queued before is left to the player).
    struct Case {
        bool loopMode;
        unsigned turnOffPass;
    } cases[] = {{false, 2}, {true, 2}, {false, 3}, {true, 3}};
    for (const Case& c : cases) {
        const bool loopMode = c.loopMode;
        SCOPED_TRACE(std::string(loopMode ? "loop mode" : "normal mode") + ", pass " + std::to_string(c.turnOffPass));
        TrackedMemoryCheck memory;
        auto file = LoadFixture("vp8_vorbis.webm");
        ASSERT_TRUE(file);
        ParserPtr parser = MakeParser(*file, kStreamMaskVideo, 0, loopMode);
        parser->GetVideoMetadata();
        const MediaTime pass = parser->GetDuration();
        ASSERT_GT(pass, 0u);
        // The 30-picture queue keeps the reader within a second of the
        // consumer, well inside the first pass.
        if (!loopMode) parser->SetLooping(true, kNoMediaTime);
        EncodedFrameQueue* video = parser->GetVideoQueue();
        const MediaTime turnOff = c.turnOffPass * pass + 300 * kMs;
        std::atomic<bool> waiting{false};
        std::atomic<bool> turnedOff{false};
        auto consumer = std::async(std::launch::async, [&] {
            std::vector<FrameRecord> records;
            while (EncodedFramePtr frame = video->Pop()) {
                records.push_back(Record(*frame));
                // Holds on (the reader fills the queue and waits) until
                // looping has been turned off.
                while (records.back().timestamp >= turnOff && !turnedOff) {
                    waiting = true;
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }
            }
            return records;
        });
        const bool reached = WaitUntil([&] { return waiting.load(); });
        parser->SetLooping(false, 3 * pass);
        turnedOff = true;
        if (!reached || consumer.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            parser->CloseQueues();
            FAIL() << "the reading did not end at the end of the third pass";
        }
        std::vector<FrameRecord> records = consumer.get();
        if (c.turnOffPass == 3) {
            // At most the 30-picture queue and the block in hand beyond the
            // point where the consumer held on.
            ASSERT_GT(records.size(), 3 * blocks.size());
            ASSERT_LE(records.back().timestamp, turnOff + 1100 * kMs);
            records.resize(3 * blocks.size());
        }
        ASSERT_EQ(records.size(), 3 * blocks.size());
        for (size_t i = 0; i < records.size(); ++i) {
            const MediaTime offset = i / blocks.size() * pass;
            EXPECT_EQ(records[i].timestamp, blocks[i % blocks.size()].timestamp + offset) << i;
        }
        EXPECT_EQ(parser->GetPassLength(), pass);
        EXPECT_EQ(parser->GetLoopEnd(), 3 * pass);
        EXPECT_TRUE(parser->HasInputEnded());
        EXPECT_EQ(parser->GetError(), 0);
    }
}

}  // namespace
