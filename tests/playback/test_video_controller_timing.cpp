// The controller's clock at the edges of a run, over fake components on the
// virtual clock: a sink reading left from before a seek, sound that starts
// after the pictures, a run without sound, a track that the other one's
// full queue starves, and the picture chosen for a tick.
#include "playback/ControllerFixture.h"

namespace {

using namespace vptest;

class VideoControllerTiming : public ControllerFixture {
protected:
    // Pictures every 40 ms from `from`, and sound led by a marker at `sound`.
    void BufferWithMarker(MediaTime from, MediaTime sound) {
        for (MediaTime i = 0; i < 5; ++i) video()->PushPicture(from + i * 40 * kMs);
        audio()->PushMarker(sound);
        audio()->PushSound(29);
        parser()->FillQueues();
    }

    void Step(MediaTime by) {
        OrvanAdvanceClock(by);
        controller->Update();
    }
};

// The sink still reports the old run's position after a seek (it has not
// reached the new run's marker): the clock is the run's own until the sink
// reads inside the run, and the first picture is the one at the target.
TEST_F(VideoControllerTiming, ASinkReadingFromBeforeASeekIsNotTheClock) {
    for (MediaTime old : {5 * kSecond, 0 * kSecond}) {
        SCOPED_TRACE(old);
        Reset();
        ToPlaying();
        sink->position = old;
        controller->Seek(2 * kSecond);
        Buffer(2 * kSecond);
        Step(16 * kMs);
        ASSERT_EQ(State(), PLAYING);
        EXPECT_EQ(controller->GetMediaTime(), 2 * kSecond);
        ASSERT_NE(controller->GetCurrentFrame(), nullptr);
        EXPECT_EQ(controller->GetCurrentFrame()->timestamp, 2 * kSecond);
        Step(16 * kMs);
        EXPECT_EQ(controller->GetMediaTime(), 2 * kSecond + 16 * kMs);
        // The sink reaches the new run: from then on it is the clock.
        sink->position = 2 * kSecond + 20 * kMs;
        EXPECT_EQ(controller->GetMediaTime(), 2 * kSecond + 20 * kMs);
        sink->position = 2 * kSecond + 500 * kMs;
        EXPECT_EQ(controller->GetMediaTime(), 2 * kSecond + 500 * kMs);
    }
}

// Pictures from 0 s, sound from 1 s: the clock starts at 0 on the
// stopwatch and the sink, still paused, is started only when the sound's
// time has come. A pause or a seek meanwhile, and the controller's end,
// leave the sink's pause count balanced.
TEST_F(VideoControllerTiming, SoundAfterThePicturesWaitsForItsTime) {
    enum class Then { Play, PauseAndResume, Seek, Destroy };
    for (Then then : {Then::Play, Then::PauseAndResume, Then::Seek, Then::Destroy}) {
        SCOPED_TRACE(int(then));
        Reset();
        ToInitialBuffering();
        BufferWithMarker(0, kSecond);
        Step(16 * kMs);
        ASSERT_EQ(State(), PLAYING);
        EXPECT_EQ(sink->starts, 0);
        EXPECT_EQ(sink->pauseCount, 1);  // held while the sink waits
        EXPECT_EQ(controller->GetMediaTime(), 0u);
        Step(500 * kMs);
        EXPECT_EQ(controller->GetMediaTime(), 500 * kMs);
        EXPECT_EQ(controller->GetCurrentFrame()->timestamp, 160 * kMs);
        if (then == Then::PauseAndResume) {
            controller->Pause();
            EXPECT_EQ(sink->pauseCount, 2);
            Step(kSecond);
            EXPECT_EQ(controller->GetMediaTime(), 500 * kMs);
            controller->Resume();
        }
        if (then == Then::Seek) {
            controller->Seek(300 * kMs);
            EXPECT_EQ(sink->pauseCount, 1);  // the seek's own pause
        }
        if (then == Then::Destroy) {
            Destroy();
            EXPECT_EQ(sink->pauseCount, 0);
            continue;
        }
        if (then != Then::Seek) {
            // A tick before the sound's time the sink starts, still paused
            // (so its sound is ready); within half a tick of it, it resumes.
            MediaTime started = 0, now = 0;
            for (int i = 0; i < 100 && sink->pauseCount != 0; ++i) {
                now = controller->GetMediaTime() + 16 * kMs;
                Step(16 * kMs);
                if (sink->starts == 1 && started == 0) started = now;
            }
            EXPECT_EQ(sink->starts, 1);
            EXPECT_EQ(started, now - 16 * kMs);
            EXPECT_GE(now, kSecond - 8 * kMs);
            EXPECT_LT(now, kSecond + 8 * kMs);
            EXPECT_EQ(sink->pauseCount, 0);
            sink->position = kSecond + 5 * kMs;
            EXPECT_EQ(controller->GetMediaTime(), kSecond + 5 * kMs);
        }
        Destroy();
        EXPECT_EQ(sink->pauseCount, 0);
    }
}

// After a seek near the end only the marker comes, then the sound ends:
// the run's clock runs on the stopwatch from the target and the playback
// ends with its pictures, whatever the sink (not started for the run) says.
TEST_F(VideoControllerTiming, ARunWithoutSoundEndsWithItsPictures) {
    ToPlaying();
    sink->position = 400 * kMs;
    controller->Seek(1900 * kMs);
    video()->PushPicture(1900 * kMs);
    video()->GetOutputQueue()->Close();
    audio()->PushMarker(1900 * kMs);
    audio()->GetOutputQueue()->Close();
    parser()->CloseQueues();
    Step(16 * kMs);
    ASSERT_EQ(State(), PLAYING);
    EXPECT_EQ(sink->starts, 1);  // only the first run's
    EXPECT_EQ(controller->GetMediaTime(), 1900 * kMs);
    EXPECT_EQ(controller->GetCurrentFrame()->timestamp, 1900 * kMs);
    for (int i = 0; i < 5 && State() != DONE; ++i) Step(16 * kMs);
    EXPECT_EQ(State(), DONE);
    EXPECT_GE(controller->GetMediaTime(), 1900 * kMs);
    EXPECT_LE(controller->GetMediaTime(), 2000 * kMs);
    Destroy();
    EXPECT_EQ(sink->pauseCount, 0);
}

// A decoded queue whose encoded input is empty while the parser waits on
// the other track's full queue cannot fill: that is enough buffering, and
// no reason to buffer. With input waiting for the decoder it is not.
TEST_F(VideoControllerTiming, ATrackStarvedByTheOthersFullQueueIsNotWaitedFor) {
    struct Case { bool videoInput; ControllerState start, later; } cases[] = {
        {false, PLAYING, PLAYING},
        {true, INITIAL_BUFFERING, INITIAL_BUFFERING},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.videoInput);
        Reset();
        ToInitialBuffering();
        audio()->PushSound(30);
        parser()->FillQueues();
        if (!c.videoInput) parser()->GetVideoQueue()->Flush();
        Step(16 * kMs);
        EXPECT_EQ(State(), c.start);
        Step(16 * kMs);
        EXPECT_EQ(State(), c.later);
    }
    // Playing, the pictures run out and nothing waits for the decoder.
    Reset();
    ToPlaying();
    parser()->GetVideoQueue()->Flush();
    video()->GetOutputQueue()->Flush();
    Step(16 * kMs);
    EXPECT_EQ(State(), PLAYING);
}

// The picture for a tick covers most of the tick's interval: timestamps
// rounded to whole milliseconds just after the 60 Hz ticks still get their
// own tick, and one due in the second half of the tick waits.
TEST_F(VideoControllerTiming, EachTickShowsThePictureCoveringMostOfIt) {
    World().audioTrack = false;
    ToInitialBuffering(false);
    const MediaTime stamps[] = {0, 17 * kMs, 33 * kMs, 50 * kMs, 67 * kMs};
    for (MediaTime t : stamps) video()->PushPicture(t);
    parser()->FillQueues();
    controller->Update();
    ASSERT_EQ(State(), PLAYING);
    const MediaTime tick = 16'666'667;
    std::vector<MediaTime> shown;
    for (int i = 0; i < 4; ++i) {
        shown.push_back(controller->GetCurrentFrame()->timestamp);
        Step(tick);
        if (i == 1) video()->PushPicture(83 * kMs);
    }
    EXPECT_EQ(shown, (std::vector<MediaTime>{0, 17 * kMs, 33 * kMs, 50 * kMs}));
}

}  // namespace
