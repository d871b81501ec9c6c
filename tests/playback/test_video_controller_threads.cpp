#include "playback/ControllerFixture.h"

#include <thread>

using namespace vptest;

namespace {
using VideoControllerThreads = ControllerFixture;
}  // namespace

// A decoder thread streams pictures into the decoded queue (blocking while it
// is full) and flushes it now and then, while the main thread ticks the
// controller, seeks once and reads every current picture. A picture released
// or reused while the main thread holds it shows the overwritten bytes, and
// is a data race under ThreadSanitizer.
TEST_F(VideoControllerThreads, DecoderFlushesWhileTheMainThreadPresents) {
    constexpr int kPictures = 400;
    ToInitialBuffering(false);
    FakeVideoDecoder* decoder = video();
    parser()->FillQueues();

    std::thread producer([decoder] {
        for (int i = 0; i < kPictures; ++i) {
            decoder->PushPicture(MediaTime(i) * 40 * kMs);
            if (i % 37 == 36) decoder->GetOutputQueue()->Flush();
        }
        decoder->GetOutputQueue()->Close();
    });

    int presented = 0;
    for (int tick = 0; tick < 200000 && State() != DONE; ++tick) {
        controller->Update();
        if (tick == 50) {
            controller->Seek(4 * kSecond);
            parser()->FillQueues();
        }
        if (VideoFrame* frame = controller->GetCurrentFrame()) {
            ASSERT_NE(frame->timestamp, kNoMediaTime);
            uint8_t expected = FakeVideoDecoder::ByteFor(frame->timestamp);
            for (int b = 0; b < frame->width * frame->height * 4; ++b) ASSERT_EQ(frame->pixels[b], expected);
            ++presented;
        }
        OrvanAdvanceClock(20 * kMs);
        if (tick % 64 == 0) std::this_thread::yield();
    }
    EXPECT_EQ(State(), DONE);
    EXPECT_GT(presented, 0);
    decoder->GetOutputQueue()->Close();  // frees the producer should the loop have given up
    producer.join();
}
