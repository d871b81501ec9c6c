#include "playback/ControllerFixture.h"

#include <functional>
#include <thread>

using namespace vptest;

namespace {

using VideoControllerTest = ControllerFixture;

struct TransitionCase {
    const char* name;
    std::function<void(ControllerFixture&, bool withSink)> reach;     // the state before
    std::function<void(ControllerFixture&)> stimulus;                 // then one Update
    ControllerState expected;
    bool clockRunning;
};

}  // namespace

// Each row brings a controller into a state, changes what its components
// report, runs one Update and checks the state and whether the clock runs;
// every row runs with a sink clock and with the stopwatch clock.
TEST_F(VideoControllerTest, StateMachineTransitions) {
    auto make = [](ControllerFixture& f, bool withSink) { f.Make(withSink); };
    auto initial = [](ControllerFixture& f, bool withSink) { f.ToInitialBuffering(withSink); };
    auto playing = [](ControllerFixture& f, bool withSink) { f.ToPlaying(withSink); };
    auto pausedPlaying = [](ControllerFixture& f, bool withSink) {
        f.ToPlaying(withSink);
        f.controller->Pause();
    };
    auto buffering = [](ControllerFixture& f, bool withSink) { f.ToBuffering(withSink); };
    auto finishing = [](ControllerFixture& f, bool withSink) { f.ToFinishingBuffering(withSink); };
    auto nothing = [](ControllerFixture&) {};
    auto flushVideo = [](ControllerFixture& f) { f.video()->GetOutputQueue()->Flush(); };
    auto seek = [](ControllerFixture& f) { f.controller->Seek(3 * kSecond); };

    const TransitionCase cases[] = {
        {"header unreadable", make, [](ControllerFixture& f) { f.parser()->error = 1; }, DONE, false},
        {"metadata not parsed yet", make, nothing, PARSING_METADATA, false},
        {"metadata parsed", make, [](ControllerFixture& f) { f.parser()->metadataParsed = true; },
         INITIAL_BUFFERING, false},
        {"video output one short", initial,
         [](ControllerFixture& f) {
             f.Buffer();
             f.video()->GetOutputQueue()->TryPop();
         },
         INITIAL_BUFFERING, false},
        {"encoded queues not full", initial,
         [](ControllerFixture& f) {
             for (MediaTime i = 0; i < 5; ++i) f.video()->PushPicture(i * 40 * kMs);
             if (f.audio()) f.audio()->PushSound(30);
         },
         INITIAL_BUFFERING, false},
        {"buffered enough", initial, [](ControllerFixture& f) { f.Buffer(); }, PLAYING, true},
        {"media ended", playing, [](ControllerFixture& f) { f.EndMedia(); }, DONE, true},
        {"media ended while paused", pausedPlaying, [](ControllerFixture& f) { f.EndMedia(); }, PLAYING, false},
        {"video running low", playing, flushVideo, BUFFERING, false},
        {"video running low while paused", pausedPlaying, flushVideo, PLAYING, false},
        {"still low", buffering, nothing, BUFFERING, false},
        {"refilled", buffering, [](ControllerFixture& f) { f.video()->PushPicture(0); }, FINISHING_BUFFERING,
         false},
        {"follow-up pause not over", finishing, [](ControllerFixture&) { OrvanAdvanceClock(1999 * kMs); },
         FINISHING_BUFFERING, false},
        {"follow-up pause over", finishing, [](ControllerFixture&) { OrvanAdvanceClock(2 * kSecond); }, PLAYING,
         true},
        {"seek while playing", playing, seek, INITIAL_BUFFERING, false},
        {"seek while buffering", buffering, seek, INITIAL_BUFFERING, false},
        {"seek during the follow-up pause", finishing, seek, INITIAL_BUFFERING, false},
    };
    for (bool withSink : {true, false}) {
        for (const TransitionCase& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (withSink ? " (sink clock)" : " (stopwatch clock)"));
            Reset();
            c.reach(*this, withSink);
            if (HasFatalFailure()) return;
            c.stimulus(*this);
            controller->Update();
            EXPECT_EQ(State(), c.expected);
            EXPECT_EQ(ClockRunning(withSink), c.clockRunning);
            Destroy();
            if (sink) { EXPECT_EQ(sink->pauseCount, 0) << "pauses left on the sink"; }
        }
    }
}

TEST_F(VideoControllerTest, OneUpdateRunsFromMetadataIntoPlaying) {
    World().prefilledDecoders = true;
    Make();
    EXPECT_EQ(World().streamMask, kStreamMaskAudio | kStreamMaskVideo);
    EXPECT_EQ(sink->pauseCount, 1);  // paused until playback starts
    parser()->metadataParsed = true;
    parser()->FillQueues();
    controller->Update();

    EXPECT_EQ(State(), PLAYING);
    EXPECT_EQ(sink->starts, 1);
    EXPECT_EQ(sink->startedMetadata, audio()->GetOutputMetadata());  // the codec's format
    EXPECT_EQ(sink->startedQueue, audio()->GetOutputQueue());
    EXPECT_EQ(sink->pauseCount, 0);
    // The PLAYING step ran too: threshold set, first picture current.
    EXPECT_EQ(video()->skipThreshold.load(), 0u);
    ASSERT_NE(controller->GetCurrentFrame(), nullptr);
    EXPECT_EQ(controller->GetCurrentFrame()->timestamp, 0u);
    EXPECT_EQ(OrvanStatisticsValues("VideoPlayer/initialBuffering"), (std::vector<uint64_t>{0}));
}

TEST_F(VideoControllerTest, ParserArgumentsFollowTheSink) {
    Make(false, 2, true);
    EXPECT_EQ(World().streamMask, kStreamMaskVideo);
    EXPECT_EQ(World().audioTrackOrdinal, 2);
    EXPECT_TRUE(World().loop);
    EXPECT_EQ(State(), PARSING_METADATA);
    EXPECT_EQ(controller->GetParser(), parser());
    EXPECT_EQ(controller->GetMediaTime(), 0u);
}

TEST_F(VideoControllerTest, UnreadableHeaderEndsSilentlyWithTheParserError) {
    Make();
    parser()->error = 1;
    controller->Update();
    EXPECT_EQ(State(), DONE);
    EXPECT_TRUE(LogTexts().empty());
    PlayerStatus status;
    status.message = "kept";
    controller->GetErrors(status);
    EXPECT_EQ(status.parserError, 1);
    EXPECT_EQ(status.audioDecoderError, 0);
    EXPECT_EQ(status.videoDecoderError, 0);
    EXPECT_STREQ(status.message, "kept");
}

// A read error found while the metadata is published leaves what was read
// to play; only an unreadable header ends the playback there.
TEST_F(VideoControllerTest, ReadErrorBeforeTheFirstLookStillPlays) {
    Make();
    parser()->error = 2;
    parser()->metadataParsed = true;
    controller->Update();
    EXPECT_EQ(State(), INITIAL_BUFFERING);
    Buffer();
    controller->Update();
    EXPECT_EQ(State(), PLAYING);
    ASSERT_NE(controller->GetCurrentFrame(), nullptr);
}

// A decoder that could not start is dropped at once: the playback goes on as
// without a decoder for that track and still ends, and its error is kept.
TEST_F(VideoControllerTest, DecodersThatCannotStartAreDroppedAndReported) {
    struct Case { bool audioFails, videoFails; } cases[] = {{true, false}, {false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.audioFails ? "audio" : "video");
        Reset();
        World().audioDecoderStartError = c.audioFails ? 1 : 0;
        World().videoDecoderStartError = c.videoFails ? 1 : 0;
        ToInitialBuffering();
        EXPECT_EQ(audio() == nullptr, c.audioFails);
        EXPECT_EQ(video() == nullptr, c.videoFails);
        // The unread queue is shut down: the parser's flush at a seek keeps
        // it closed. Without sound, reading is paced as for a silent file.
        EncodedFrameQueue* unread = c.audioFails ? parser()->GetAudioQueue() : parser()->GetVideoQueue();
        EXPECT_TRUE(unread->IsShutDown());
        EXPECT_EQ(parser()->audioDropped, c.audioFails);
        Buffer();
        controller->Update();
        ASSERT_EQ(State(), PLAYING);
        EXPECT_EQ(sink->starts, c.audioFails ? 0 : 1);
        PlayerStatus status;
        controller->GetErrors(status);
        EXPECT_EQ(status.audioDecoderError, c.audioFails ? 1 : 0);
        EXPECT_EQ(status.videoDecoderError, c.videoFails ? 1 : 0);
        EndMedia();
        controller->Update();
        controller->Update();
        EXPECT_EQ(State(), DONE);
    }
}

// Targets past the end seek to the end; no target is the parser's "no seek"
// value. In loop mode a later target names a later pass.
TEST_F(VideoControllerTest, SeekTargetsAreClamped) {
    struct Case { bool loop; MediaTime duration, target, expected; } cases[] = {
        {false, 2 * kSecond, kNoMediaTime, 2 * kSecond},
        {false, 2 * kSecond, 5 * kSecond, 2 * kSecond},
        {false, 2 * kSecond, kSecond, kSecond},
        {false, 0, kNoMediaTime, kLastMediaTime},
        {true, 2 * kSecond, 5 * kSecond, 5 * kSecond},
        {true, 2 * kSecond, kNoMediaTime, kLastMediaTime},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        Reset();
        sink = QUOR_NEW(FakeSink, "test/FakeSink");
        Make(true, 0, c.loop);
        parser()->duration = c.duration;
        parser()->metadataParsed = true;
        controller->Update();
        Buffer();
        controller->Update();
        ASSERT_EQ(State(), PLAYING);
        controller->Seek(c.target);
        ASSERT_EQ(parser()->seeks.size(), 1u);
        EXPECT_EQ(parser()->seeks[0], c.expected);
        EXPECT_EQ(controller->GetMediaTime(), c.expected);
    }
}

// A picture that arrives already due at the end of its queue (a file of one
// picture, a last picture decoded late) is current for the update that
// takes it, so the player shows it once; the next update ends.
TEST_F(VideoControllerTest, ALastPictureAlreadyDueIsShownOnce) {
    World().audioTrack = false;
    ToInitialBuffering(false);
    video()->PushPicture(0);
    video()->GetOutputQueue()->Close();
    parser()->FillQueues();
    OrvanAdvanceClock(kSecond);
    controller->Update();
    ASSERT_EQ(State(), PLAYING);
    ASSERT_NE(controller->GetCurrentFrame(), nullptr);
    EXPECT_EQ(controller->GetCurrentFrame()->timestamp, 0u);
    OrvanAdvanceClock(16 * kMs);
    controller->Update();
    EXPECT_EQ(State(), DONE);
}

// The last picture of a stream lasts as long as the stream's spacing before
// it, not the gap to the picture shown before it: a decoder that fell behind
// and skipped to a key frame leaves a gap of seconds, which would hold the
// playback that much past its end.
TEST_F(VideoControllerTest, TheLastPictureAfterAGapLastsItsStreamSpacing) {
    World().audioTrack = false;
    ToInitialBuffering(false);
    video()->PushPicture(0);
    video()->PushPicture(40 * kMs, 40 * kMs);
    video()->PushPicture(2 * kSecond, 40 * kMs);
    video()->GetOutputQueue()->Close();
    parser()->FillQueues();
    controller->Update();
    ASSERT_EQ(State(), PLAYING);
    OrvanAdvanceClock(2 * kSecond + 10 * kMs);
    controller->Update();
    ASSERT_NE(controller->GetCurrentFrame(), nullptr);
    EXPECT_EQ(controller->GetCurrentFrame()->timestamp, 2 * kSecond);
    OrvanAdvanceClock(50 * kMs);
    controller->Update();
    EXPECT_EQ(State(), DONE);
}

// A picture converted before its decoder saw the seek reaches the queue
// after the controller's flush: it carries the older seek generation, is
// dropped unseen and does not count as buffered.
TEST_F(VideoControllerTest, PicturesFromBeforeASeekAreNeverShown) {
    ToPlaying();
    controller->Seek(kSecond);
    --FakeSeekGeneration();
    video()->PushPicture(200 * kMs);  // in flight from before the seek
    ++FakeSeekGeneration();
    for (MediaTime i = 0; i < 4; ++i) video()->PushPicture(kSecond + i * 40 * kMs);
    audio()->PushSound(30);
    parser()->FillQueues();
    controller->Update();
    ASSERT_EQ(State(), INITIAL_BUFFERING);  // four of the five pictures are of this seek
    video()->PushPicture(kSecond + 160 * kMs);
    controller->Update();
    ASSERT_EQ(State(), PLAYING);
    ASSERT_NE(controller->GetCurrentFrame(), nullptr);
    EXPECT_EQ(controller->GetCurrentFrame()->timestamp, kSecond);
}

TEST_F(VideoControllerTest, ErrorsComeFromEachComponent) {
    ToPlaying();
    parser()->error = 2;
    audio()->error = 1;
    video()->error = 1;
    PlayerStatus status;
    controller->GetErrors(status);
    EXPECT_EQ(status.parserError, 2);
    EXPECT_EQ(status.audioDecoderError, 1);
    EXPECT_EQ(status.videoDecoderError, 1);
    // Later component errors leave the state alone.
    controller->Update();
    EXPECT_EQ(State(), PLAYING);
}

// Pictures at 1.00, 1.04, 1.08 s: a picture stays current until the next one
// is due, and once the queue is closed each is dropped the moment it is due.
TEST_F(VideoControllerTest, CurrentPictureFollowsTheClock) {
    ToInitialBuffering();
    for (MediaTime t : {1000, 1040, 1080}) video()->PushPicture(t * kMs);
    video()->PushPicture(1120 * kMs);
    video()->PushPicture(1160 * kMs);
    audio()->PushSound(30);
    parser()->FillQueues();
    controller->Update();
    ASSERT_EQ(State(), PLAYING);
    // Not due yet, but the first picture is shown from the start.
    ASSERT_NE(controller->GetCurrentFrame(), nullptr);
    EXPECT_EQ(controller->GetCurrentFrame()->timestamp, 1000 * kMs);

    sink->position = 1050 * kMs;
    controller->Update();
    ASSERT_NE(controller->GetCurrentFrame(), nullptr);
    EXPECT_EQ(controller->GetCurrentFrame()->timestamp, 1040 * kMs);
    EXPECT_EQ(controller->GetCurrentFrame()->pixels[0], FakeVideoDecoder::ByteFor(1040 * kMs));
    EXPECT_EQ(video()->Returned(), 1);  // the 1.00 s picture went back to the pool

    sink->position = 1079 * kMs;
    controller->Update();
    EXPECT_EQ(controller->GetCurrentFrame()->timestamp, 1040 * kMs);

    // A picture whose timestamp equals the clock is due.
    sink->position = 1080 * kMs;
    controller->Update();
    EXPECT_EQ(controller->GetCurrentFrame()->timestamp, 1080 * kMs);

    // Skipping ahead drops every picture that is overtaken.
    sink->position = 1170 * kMs;
    controller->Update();
    EXPECT_EQ(controller->GetCurrentFrame()->timestamp, 1160 * kMs);
    EXPECT_EQ(video()->Returned(), 4);

    // The last picture stays while the queue is open, and goes once it closes.
    audio()->GetOutputQueue()->Close();
    sink->position = 5 * kSecond;
    controller->Update();
    EXPECT_EQ(controller->GetCurrentFrame()->timestamp, 1160 * kMs);
    video()->GetOutputQueue()->Close();
    controller->Update();
    EXPECT_EQ(controller->GetCurrentFrame(), nullptr);
    EXPECT_EQ(State(), PLAYING);  // the sink has not finished yet

    sink->finished = true;
    controller->Update();
    controller->Update();
    EXPECT_EQ(State(), DONE);
    EXPECT_EQ(LogTexts(), (std::vector<std::string>{"VideoController: playback is finished"}));
}

TEST_F(VideoControllerTest, SkipThresholdTrailsTheClockBy50ms) {
    struct Case {
        MediaTime clock;
        MediaTime threshold;
    } cases[] = {{30 * kMs, 0}, {50 * kMs, 0}, {51 * kMs, 1 * kMs}, {1000 * kMs, 950 * kMs}};
    ToPlaying();
    for (const Case& c : cases) {
        sink->position = c.clock;
        controller->Update();
        EXPECT_EQ(video()->skipThreshold.load(), c.threshold) << c.clock;
    }
}

TEST_F(VideoControllerTest, NoSkipThresholdWithoutAnAudioDecoder) {
    ToPlaying(false);
    OrvanAdvanceClock(kSecond);
    controller->Update();
    EXPECT_EQ(video()->skipThreshold.load(), kNoMediaTime);
}

TEST_F(VideoControllerTest, AudioQueueRunsLowBelowTenBlocks) {
    struct Case {
        int blocks;
        bool closed;
        ControllerState expected;
    } cases[] = {{10, false, PLAYING}, {9, false, BUFFERING}, {9, true, PLAYING}, {0, true, PLAYING}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.blocks);
        Reset();
        ToPlaying();
        audio()->PopSound(30 - c.blocks);
        if (c.closed) audio()->GetOutputQueue()->Close();
        controller->Update();
        EXPECT_EQ(State(), c.expected);
        Destroy();
    }
}

TEST_F(VideoControllerTest, FollowUpPauseLastsTwoSecondsWhateverTheQueuesDo) {
    ToPlaying();
    audio()->PopSound(25);
    controller->Update();
    ASSERT_EQ(State(), BUFFERING);
    OrvanAdvanceClock(300 * kMs);
    audio()->PushSound(20);
    controller->Update();
    ASSERT_EQ(State(), FINISHING_BUFFERING);
    EXPECT_EQ(OrvanStatisticsValues("VideoPlayer/buffering"), (std::vector<uint64_t>{300}));

    // Running low again during the pause changes nothing.
    OrvanAdvanceClock(kSecond);
    audio()->PopSound(25);
    controller->Update();
    EXPECT_EQ(State(), FINISHING_BUFFERING);
    audio()->PushSound(25);
    OrvanAdvanceClock(999 * kMs);
    controller->Update();
    EXPECT_EQ(State(), FINISHING_BUFFERING);
    EXPECT_EQ(sink->pauseCount, 1);
    OrvanAdvanceClock(1 * kMs);
    controller->Update();
    EXPECT_EQ(State(), PLAYING);
    EXPECT_EQ(sink->pauseCount, 0);
}

TEST_F(VideoControllerTest, LogLinesAndStatisticsOfAPlayback) {
    Make(false);
    OrvanAdvanceClock(40 * kMs);  // parsing is not measured
    parser()->metadataParsed = true;
    controller->Update();
    OrvanAdvanceClock(250 * kMs);
    Buffer();
    controller->Update();
    ASSERT_EQ(State(), PLAYING);
    video()->GetOutputQueue()->Flush();
    controller->Update();
    ASSERT_EQ(State(), BUFFERING);
    OrvanAdvanceClock(120 * kMs);
    video()->PushPicture(0);
    controller->Update();
    OrvanAdvanceClock(2 * kSecond);
    controller->Update();
    ASSERT_EQ(State(), PLAYING);
    EndMedia();
    controller->Update();
    ASSERT_EQ(State(), DONE);
    controller->Update();
    OrvanAdvanceClock(kSecond);
    Destroy();

    EXPECT_EQ(LogTexts(), (std::vector<std::string>{
                              "VideoController: starting buffering because audio/video queues are running low on "
                              "frames",
                              "VideoController: starting buffering followup pause",
                              "VideoController: resuming playback after buffering",
                              "VideoController: playback is finished",
                          }));
    EXPECT_EQ(OrvanStatisticsValues("VideoPlayer/initialBuffering"), (std::vector<uint64_t>{250}));
    EXPECT_EQ(OrvanStatisticsValues("VideoPlayer/buffering"), (std::vector<uint64_t>{120}));
    // The virtual clock stands still during the destruction.
    EXPECT_EQ(OrvanStatisticsValues("VideoPlayer/destructorTime"), (std::vector<uint64_t>{0}));
}

TEST_F(VideoControllerTest, SeekDoesNothingOutsidePlayingAndBuffering) {
    struct Case {
        const char* name;
        std::function<void()> reach;
    } cases[] = {
        {"parsing metadata", [&] { Make(); }},
        {"initial buffering", [&] { ToInitialBuffering(); }},
        {"done", [&] {
             ToPlaying();
             EndMedia();
             controller->Update();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Reset();
        c.reach();
        ControllerState before = State();
        int pauses = sink->pauseCount;
        MediaTime clock = controller->GetMediaTime();
        controller->Seek(7 * kSecond);
        EXPECT_EQ(State(), before);
        EXPECT_TRUE(parser()->seeks.empty());
        EXPECT_EQ(sink->pauseCount, pauses);
        EXPECT_EQ(controller->GetMediaTime(), clock);
        Destroy();
    }
}

// From PLAYING and from BUFFERING a seek restarts through initial buffering
// and ends in PLAYING with the clock running, on either clock.
TEST_F(VideoControllerTest, SeekRestartsPlaybackAtTheTarget) {
    for (bool withSink : {true, false}) {
        for (bool fromBuffering : {false, true}) {
            SCOPED_TRACE(std::string(withSink ? "sink" : "stopwatch") + (fromBuffering ? ", buffering" : ", playing"));
            Reset();
            if (fromBuffering)
                ToBuffering(withSink);
            else
                ToPlaying(withSink);
            if (audio()) audio()->PushSound(0);
            // A picture queued besides the one on show (playing, the queue
            // holds four more already: the one on show counts against its
            // five).
            if (!video()->GetOutputQueue()->IsFull()) video()->PushPicture(80 * kMs);
            EXPECT_GT(video()->GetOutputQueue()->Count(), 0u);

            controller->Seek(5 * kSecond);
            EXPECT_EQ(State(), INITIAL_BUFFERING);
            EXPECT_EQ(parser()->seeks, (std::vector<MediaTime>{5 * kSecond}));
            EXPECT_EQ(controller->GetMediaTime(), 5 * kSecond);
            EXPECT_EQ(controller->GetCurrentFrame(), nullptr);
            EXPECT_EQ(video()->Outstanding(), 0);  // held and queued pictures all released
            EXPECT_EQ(video()->GetOutputQueue()->Count(), 0u);
            if (audio()) { EXPECT_EQ(audio()->GetOutputQueue()->Count(), 0u); }
            EXPECT_FALSE(ClockRunning(withSink));

            Buffer(5 * kSecond);
            if (sink) sink->position = 5 * kSecond;
            controller->Update();
            EXPECT_EQ(State(), PLAYING);
            EXPECT_TRUE(ClockRunning(withSink));
            ASSERT_NE(controller->GetCurrentFrame(), nullptr);
            EXPECT_EQ(controller->GetCurrentFrame()->timestamp, 5 * kSecond);
            if (withSink) {
                EXPECT_EQ(sink->starts, 2);
                EXPECT_EQ(sink->pauseCount, 0);
            } else {
                MediaTime t = controller->GetMediaTime();
                EXPECT_GE(t, 5 * kSecond);
                EXPECT_LT(t, 5 * kSecond + 10 * kMs);
            }
            Destroy();
        }
    }
}

TEST_F(VideoControllerTest, SeekWhilePausedStaysPausedAfterBuffering) {
    for (bool withSink : {true, false}) {
        SCOPED_TRACE(withSink ? "sink" : "stopwatch");
        Reset();
        ToPlaying(withSink);
        controller->Pause();
        controller->Seek(2 * kSecond);
        Buffer(2 * kSecond);
        if (sink) sink->position = 2 * kSecond;
        controller->Update();
        EXPECT_EQ(State(), PLAYING);
        EXPECT_TRUE(controller->IsPaused());
        EXPECT_FALSE(ClockRunning(withSink));
        EXPECT_EQ(controller->GetMediaTime(), 2 * kSecond);
        controller->Resume();
        EXPECT_TRUE(ClockRunning(withSink));
        Destroy();
    }
}

TEST_F(VideoControllerTest, PausesNestOnce) {
    Make();
    EXPECT_EQ(sink->pauseCount, 1);
    controller->Resume();  // not paused: nothing
    EXPECT_EQ(sink->pauseCount, 1);
    controller->Pause();
    controller->Pause();
    EXPECT_TRUE(controller->IsPaused());
    EXPECT_EQ(sink->pauseCount, 2);
    controller->Resume();
    EXPECT_FALSE(controller->IsPaused());
    EXPECT_EQ(sink->pauseCount, 1);
}

TEST_F(VideoControllerTest, StopwatchClockPausesWithoutAJump) {
    ToPlaying(false);
    OrvanAdvanceClock(500 * kMs);
    EXPECT_EQ(controller->GetMediaTime(), 500 * kMs);
    controller->Pause();
    OrvanAdvanceClock(3 * kSecond);
    EXPECT_EQ(controller->GetMediaTime(), 500 * kMs);
    controller->Resume();
    OrvanAdvanceClock(20 * kMs);
    EXPECT_EQ(controller->GetMediaTime(), 520 * kMs);
}

// Without a way to play the sound (no audio track, or no decoder for its
// codec) the sink is left alone and the pictures run on the stopwatch; the
// sink's pause count ends where it began, a script pause taken before the
// metadata was known still holds, and the parser's unread audio queue is
// closed so that its reader never blocks on it.
TEST_F(VideoControllerTest, WithoutSoundThePicturesRunOnTheStopwatch) {
    struct Case {
        const char* name;
        bool audioTrack;
        bool pausedEarly;
    } cases[] = {
        {"no audio track", false, false},
        {"no audio track, paused early", false, true},
        {"no audio decoder", true, false},
        {"no audio decoder, paused early", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Reset();
        World().audioTrack = c.audioTrack;
        World().audioDecoderAvailable = false;
        sink = QUOR_NEW(FakeSink, "test/FakeSink");
        sink->pauseCount = 3;  // the sink's own count before the controller
        Make();
        sink->position = 77 * kSecond;
        controller->Pause();
        if (!c.pausedEarly) controller->Resume();
        parser()->metadataParsed = true;
        controller->Update();
        ASSERT_EQ(State(), INITIAL_BUFFERING);
        EXPECT_EQ(sink->pauseCount, 3);
        if (c.audioTrack) { EXPECT_TRUE(parser()->GetAudioQueue()->IsClosed()); }

        Buffer();
        controller->Update();
        ASSERT_EQ(State(), PLAYING);
        EXPECT_EQ(sink->starts, 0);
        if (c.audioTrack) {
            // The reader reopens its queues when it carries out a seek; the
            // next tick closes the unread one again, so the reader never
            // blocks on it.
            parser()->GetAudioQueue()->Flush();
            controller->Update();
            EXPECT_TRUE(parser()->GetAudioQueue()->IsClosed());
            ASSERT_EQ(State(), PLAYING);
        }
        OrvanAdvanceClock(200 * kMs);
        EXPECT_EQ(controller->GetMediaTime(), c.pausedEarly ? 0 : 200 * kMs);
        if (c.pausedEarly) controller->Resume();
        OrvanAdvanceClock(100 * kMs);
        EXPECT_EQ(controller->GetMediaTime(), c.pausedEarly ? 100 * kMs : 300 * kMs);

        // The end does not wait for the sink. (The last picture is current
        // for the update that takes it.)
        video()->GetOutputQueue()->Close();
        OrvanAdvanceClock(kSecond);
        controller->Update();
        controller->Update();
        EXPECT_EQ(State(), DONE);
        Destroy();
        EXPECT_EQ(sink->pauseCount, 3);
        EXPECT_EQ(sink->stops, 0);
    }
}

TEST_F(VideoControllerTest, WithoutAVideoDecoderTheSoundPlaysAlone) {
    World().videoDecoderAvailable = false;
    ToInitialBuffering();
    // The encoded pictures nobody decodes are not kept.
    EXPECT_TRUE(parser()->GetVideoQueue()->IsClosed());
    Buffer();
    controller->Update();
    ASSERT_EQ(State(), PLAYING);
    EXPECT_EQ(controller->GetCurrentFrame(), nullptr);
    controller->Seek(kSecond);
    EXPECT_TRUE(parser()->GetVideoQueue()->IsClosed());  // closed again after the parser's flush
    audio()->PushSound(30);
    controller->Update();
    ASSERT_EQ(State(), PLAYING);
    sink->finished = true;
    controller->Update();
    EXPECT_EQ(State(), DONE);
}

// An audio-only file played without a sink leaves the controller nothing to
// wait for: it ends instead of buffering for ever.
TEST_F(VideoControllerTest, NothingToPlayEnds) {
    World().videoTrack = false;
    Make(false);
    parser()->metadataParsed = true;
    controller->Update();
    EXPECT_EQ(State(), DONE);
}

TEST_F(VideoControllerTest, WithoutAParserTheControllerIsDoneAndReportsIt) {
    World().parserAllocationFails = true;
    Make();
    EXPECT_EQ(State(), DONE);
    EXPECT_EQ(controller->GetParser(), nullptr);
    controller->Update();
    controller->Pause();
    controller->Seek(kSecond);
    controller->Resume();
    EXPECT_EQ(controller->GetCurrentFrame(), nullptr);
    PlayerStatus status;
    controller->GetErrors(status);
    EXPECT_EQ(status.parserError, -1);
    EXPECT_STREQ(status.GetMessage(), "unexpected error");
    Destroy();
    EXPECT_EQ(sink->pauseCount, 0);
}

TEST_F(VideoControllerTest, TeardownClosesQueuesBeforeJoiningAndGivesThePausesBack) {
    ToBuffering();
    video()->PushPicture(0);
    controller->Update();  // a picture is held again
    controller->Pause();
    ASSERT_EQ(sink->pauseCount, 2);
    Destroy();
    EXPECT_EQ(World().events, (std::vector<std::string>{"sink Stop", "parser CloseQueues", "~audio decoder",
                                                        "~video decoder", "~parser"}));
    EXPECT_EQ(sink->stops, 1);
    EXPECT_EQ(sink->pauseCount, 0);
    EXPECT_EQ(OrvanStatisticsValues("VideoPlayer/destructorTime").size(), 1u);
}

// A flush by a decoder thread (after a seek marker) takes the held picture
// with it, exactly as it would have taken the queue's first element; until
// the next Update the picture stays intact.
TEST_F(VideoControllerTest, FlushByAnotherThreadReleasesTheHeldPicture) {
    ToPlaying();
    VideoFrame* held = controller->GetCurrentFrame();
    ASSERT_NE(held, nullptr);
    std::thread decoder([&] {
        video()->GetOutputQueue()->Flush();
        video()->PushPicture(2 * kSecond);
    });
    decoder.join();
    EXPECT_EQ(video()->Returned(), 4);  // the queued pictures only
    EXPECT_EQ(held->pixels[0], FakeVideoDecoder::ByteFor(0));

    controller->Update();
    EXPECT_EQ(video()->Returned(), 5);
    EXPECT_EQ(State(), PLAYING);
    ASSERT_NE(controller->GetCurrentFrame(), nullptr);
    EXPECT_EQ(controller->GetCurrentFrame()->timestamp, 2 * kSecond);
}
