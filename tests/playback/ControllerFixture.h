// A controller over fake components on the virtual clock, with helpers that
// bring it into each state.
#pragma once

#include "TestSupport.h"
#include "playback/ControllerFakes.h"
#include "playback/VideoController.h"

#include <QUORMemory.h>

#include <string>
#include <vector>

namespace vptest {

class ControllerFixture : public ::testing::Test {
public:
    void SetUp() override {
        OrvanUseVirtualClock(true);
        OrvanClearLogLines();
        OrvanClearStatistics();
        ResetWorld();
    }

    void TearDown() override {
        Destroy();
        QuorDelete(sink);
        sink = nullptr;
        OrvanUseVirtualClock(false);
    }

    void Make(bool withSink = true, int32_t audioTrackOrdinal = 0, bool loop = false) {
        if (withSink && !sink) sink = QUOR_NEW(FakeSink, "test/FakeSink");
        controller = QUOR_NEW(VideoController, "test/VideoController", withSink ? sink : nullptr, nullptr,
                              audioTrackOrdinal, loop, FakeFactories());
        ASSERT_NE(controller, nullptr);
    }

    void Destroy() {
        QuorDelete(controller);
        controller = nullptr;
    }

    // A fresh start for the next row of a table.
    void Reset() {
        Destroy();
        QuorDelete(sink);
        sink = nullptr;
        ResetWorld();
    }

    FakeParser* parser() { return World().parser; }
    FakeVideoDecoder* video() { return World().video; }
    FakeAudioDecoder* audio() { return World().audio; }
    ControllerState State() { return controller->GetState(); }

    // Full decoded queues (pictures every 40 ms from `from`) and full
    // encoded queues.
    void Buffer(MediaTime from = 0) {
        if (video())
            for (MediaTime i = 0; i < 5; ++i) video()->PushPicture(from + i * 40 * kMs);
        if (audio()) audio()->PushSound(30);
        parser()->FillQueues();
    }

    void ToInitialBuffering(bool withSink = true) {
        Make(withSink);
        parser()->metadataParsed = true;
        controller->Update();
        ASSERT_EQ(State(), INITIAL_BUFFERING);
    }

    void ToPlaying(bool withSink = true, MediaTime from = 0) {
        ToInitialBuffering(withSink);
        Buffer(from);
        controller->Update();
        ASSERT_EQ(State(), PLAYING);
    }

    // The decoder flushed its output queue: the held picture goes and the
    // empty queue runs low.
    void ToBuffering(bool withSink = true) {
        ToPlaying(withSink);
        video()->GetOutputQueue()->Flush();
        controller->Update();
        ASSERT_EQ(State(), BUFFERING);
    }

    void ToFinishingBuffering(bool withSink = true) {
        ToBuffering(withSink);
        video()->PushPicture(0);
        controller->Update();
        ASSERT_EQ(State(), FINISHING_BUFFERING);
    }

    // Every picture shown and due, and the decoded queues ended (the
    // pictures still queued are taken out: a picture is current for at
    // least the update that takes it).
    void EndMedia() {
        MediaTime end = 10 * kSecond;
        if (sink) {
            sink->position = end;
            sink->finished = true;
        }
        OrvanAdvanceClock(end);
        if (audio()) audio()->GetOutputQueue()->Close();
        if (video()) {
            video()->GetOutputQueue()->Flush();
            video()->GetOutputQueue()->Close();
        }
    }

    // Whether the media clock moves: the sink's pause count for a sink
    // clock, else whether the stopwatch advances with the host clock.
    bool ClockRunning(bool withSink) {
        if (withSink && sink && sink->starts > 0) return sink->pauseCount == 0;
        MediaTime before = controller->GetMediaTime();
        OrvanAdvanceClock(kMs);
        return controller->GetMediaTime() != before;
    }

    static std::vector<std::string> LogTexts() {
        std::vector<std::string> texts;
        for (const OrvanLogLine& line : OrvanLogLines()) {
            EXPECT_EQ(line.module, "_videoplayer");
            EXPECT_EQ(line.channel, "Main");
            EXPECT_EQ(line.type, 0);
            texts.push_back(line.text);
        }
        return texts;
    }

    TrackedMemoryCheck memory;  // checked after TearDown
    FakeSink* sink = nullptr;
    VideoController* controller = nullptr;
};

}  // namespace vptest
