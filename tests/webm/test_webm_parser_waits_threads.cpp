// The read thread parked with nothing to read (at the end of the stream, or
// in loop mode with every queue closed) waits for a seek or its stop: on the
// virtual clock a seek is served and the parser destroyed with no clock step
// at all, so nothing there waits by polling the clock.
#include "test_webm_parser_support.h"

namespace {

using namespace vptest;

class WebMParserWaitsThreads : public ::testing::Test {
protected:
    void SetUp() override { OrvanUseVirtualClock(true); }
    void TearDown() override { OrvanUseVirtualClock(false); }
};

}  // namespace

TEST_F(WebMParserWaitsThreads, AParkedReadThreadServesASeekAndItsStopWithoutTheClockMoving) {
    struct Case {
        const char* what;
        bool loop;
    } cases[] = {{"at the end of the stream", false}, {"loop mode with the queues closed", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TrackedMemoryCheck memory;
        auto file = LoadFixture("vp8_vorbis.webm");
        ASSERT_TRUE(file);
        ParserPtr parser = MakeParser(*file, kStreamMaskVideo, 0, c.loop);
        parser->GetVideoMetadata();
        EncodedFrameQueue* video = parser->GetVideoQueue();
        ASSERT_TRUE(video);
        // Loop mode never ends its input: closing the queues parks it.
        if (c.loop) parser->CloseQueues();
        Drain(video);
        ASSERT_TRUE(OrvanSettle());
        EXPECT_EQ(video->Count(), 0u);
        const MediaTime before = OrvanClockNanoseconds();
        for (MediaTime target : {1500 * kMs, 200 * kMs}) {
            parser->Seek(target);
            ASSERT_TRUE(OrvanSettle());
            ASSERT_GT(video->Count(), 0u) << "the seek to " << target / kMs << " ms was not served";
            EncodedFramePtr first = video->Pop();
            EXPECT_TRUE(first && first->IsFlushMarker());
            if (c.loop) parser->CloseQueues();
            Drain(video);
            ASSERT_TRUE(OrvanSettle());
        }
        parser.reset();
        EXPECT_EQ(OrvanClockNanoseconds(), before);
    }
}
