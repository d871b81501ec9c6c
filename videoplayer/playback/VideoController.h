// Runs one playback: creates the container parser and, once the metadata is
// known, the decoders; keeps the media clock (the audio sink's position, or
// a stopwatch without a sink); chooses the current picture; pauses the clock
// while the decoded queues refill; detects the end. It has no thread of its
// own: Update is called once per tick on the main thread and only polls the
// components' queues, so it never blocks.
//
// Design notes:
// - The current picture is popped out of the decoded video queue into
//   m_current, so a decoder thread's Flush can never release or reuse the
//   picture the main thread is showing, and the main thread only ever uses
//   TryPop. The held picture counts as the queue's first element in every
//   test (running low, buffered enough, finished). When the queue's flush
//   count moves while a picture is held (the decoder flushed after a seek),
//   the held picture is dropped just as the flush would have dropped it.
//   Every picture carries the seek generation of the input it was decoded
//   from; one from before the latest Seek (converted before its decoder saw
//   the seek) is dropped unseen.
// - Without an audio decoder (no audio track, or no decoder for its codec)
//   the playback runs silently on the stopwatch: the pauses held on the sink
//   move over to the stopwatch and the sink is no longer used.
// - The sink plays the sound in the format the audio decoder reads from the
//   codec's own headers, not the container's.
// - A decoder that could not start (headers refused, codec not supported:
//   CouldNotStart) is destroyed at once and the playback
//   goes on as without a decoder for that track; GetErrors still reports
//   its error code.
// - A parser queue that no decoder reads is shut down (the audio queue
//   through the parser, which then paces reading as for a file without
//   sound), so the parser's read thread drops into it instead of blocking
//   on a full queue or filling memory, also after seeks.
// - A parser read error (2) does not end the playback: what was read still
//   plays. Only a stream whose header cannot be read (1) ends it at once.
// - Seek targets past the declared duration seek to the end (outside loop
//   mode), and no target exceeds kLastMediaTime.
// - Without a parser (its allocation failed) the controller is DONE from the
//   start and reports parser error -1; GetParser then returns null.
// - Every pause the controller takes on the sink is given back when the
//   controller is destroyed, after the sink has been stopped, so the sink's
//   pause count ends where it was before the controller was made.
// - The stopwatch is paused and resumed with the clock also while a sink is
//   the clock, so it always tells how long the current run has played.
// - A run's clock starts at the earliest start of the tracks it plays (not
//   before the seek target). When the sound starts later than the pictures
//   (or a run has no sound at all), the clock runs on the stopwatch until
//   the sound's time has come, and only then is the sink started and made
//   the clock: pictures before the first sound are shown at their times and
//   the sound plays at its own. While it waits, the sink holds one pause
//   more than the clock.
// - A sink's position is taken as the clock once it has been seen inside
//   the current run (between the run's start and the stopwatch's reading);
//   before that, a reading left over from the run before a seek is replaced
//   by the stopwatch, so no tick after a seek shows the old position.
// - The picture for a tick is the one whose display interval covers most of
//   the tick's own interval (the time to the next tick, measured between
//   updates): millisecond timestamps that fall just after the ticks do not
//   push every picture to the tick after its own, and no picture goes up
//   more than half a tick early. Pictures that are really late are passed
//   over as before.
// - At a rate other than 1 the clock runs that much faster than real time
//   (the stopwatch scaled, the sink stretching its sound), and a tick's
//   interval is taken as the media time it spans: rate x the real interval.
#pragma once

#include "framework/Frames.h"
#include "framework/MediaFactories.h"
#include "framework/PlayerStatus.h"
#include "framework/PausableStopwatch.h"

#include <IQuorStream.h>

#include <cstdint>

class IAudioSink;

class VideoController {
public:
    // `sink` is borrowed and must outlive the controller; null plays without
    // sound on the stopwatch clock.
    VideoController(IAudioSink* sink, IQuorStream* stream, int32_t audioTrackOrdinal, bool loop,
                    const MediaComponentFactories& factories = MediaComponentFactories());
    ~VideoController();
    VideoController(const VideoController&) = delete;
    VideoController& operator=(const VideoController&) = delete;

    // One step of the state machine.
    void Update();
    ControllerState GetState() const { return m_state; }
    MediaTime GetMediaTime();
    // The picture to show (owned by the controller until the next Update or
    // Seek), or null before PLAYING and without a video decoder.
    VideoFrame* GetCurrentFrame();

    // Script pause; pausing twice needs one Resume.
    void Pause();
    void Resume();
    bool IsPaused() const { return m_paused; }
    // Acts only in PLAYING, BUFFERING and FINISHING_BUFFERING.
    void Seek(MediaTime target);
    // While paused: the picture after the current one becomes current and
    // the media time moves to its timestamp. A step the decoder has no
    // picture for yet is carried out by the Update that finds one; steps
    // wait while the playback has no current picture to step from (before
    // PLAYING, after a seek). The sound stays paused where it was; Resume
    // then plays on from the stepped picture (with a sink by seeking there,
    // so that the sound starts at the picture too). Seek and Resume drop
    // the steps not yet carried out.
    void Step();
    // Looping changed while playing: takes effect at the end of the pass
    // playing now. When the parser has read past that end already (or has
    // ended its input and looping is turned on), the playback is sought to
    // its own media time, so that what it plays stops (or goes on) there.
    void SetLooped(bool looped);
    bool IsLooped() const { return m_loop; }
    // The clock's speed against real time (0.25 to 4; the caller keeps to
    // that range), for the stopwatch and the sink alike.
    void SetRate(double rate);
    double GetRate() const { return m_rate; }
    // Where a playback that no longer loops ends; kNoMediaTime while it
    // loops or that end is not known.
    MediaTime GetLoopEnd() { return m_parser ? m_parser->GetLoopEnd() : kNoMediaTime; }
    // How long one pass lasts; 0 while unknown.
    MediaTime GetPassLength() { return m_parser ? m_parser->GetPassLength() : 0; }

    // The audio track: the ordinal among the file's audio tracks of the one
    // playing (or asked for last), -1 before the metadata is read or for a
    // file without audio. SetAudioTrack returns null when done, otherwise
    // why the value is refused (no such track; one the module cannot
    // decode; a looped playback, which keeps its track). While playing
    // (PLAYING, BUFFERING, FINISHING_BUFFERING, paused or not) the new
    // track's sound takes over from the old one at the next tick's media
    // time: the parser re-reads it from its pre-roll into a queue of its
    // own while the old decoder's sound plays on, and once a new decoder
    // has its sound ready and the clock has come to its start, the sink is
    // restarted on it (a change of format reopens the sink's output with
    // it). The pictures go on undisturbed. In INITIAL_BUFFERING the switch
    // waits for PLAYING; after DONE, and without sound, the ordinal is only
    // recorded.
    int32_t GetAudioTrack();
    const char* SetAudioTrack(int32_t ordinal);

    // Fills the three error codes; leaves `message` alone.
    void GetErrors(PlayerStatus& status);
    // Null only when the parser could not be created.
    IVideoContainerParser* GetParser() { return m_parser; }

private:
    // Each returns true when the state moved on and the next state's work
    // continues in the same Update.
    bool UpdateParsingMetadata();
    bool UpdateInitialBuffering();
    void UpdatePlaying();
    bool UpdateBuffering();
    bool UpdateFinishingBuffering();

    void UpdateCurrentFrame();
    // 0 keeps the held picture; i > 0 moves on to the i-th picture after it.
    size_t ChoosePicture(FrameQueue<VideoFrame>* queue, MediaTime now, MediaTime tick);
    void ApplySteps();
    // Resume after steps: the clock goes on from the stepped picture.
    void PlayOnFromStep();
    void TakeNextFrame(FrameQueue<VideoFrame>* queue);
    void ReleaseCurrent();
    void MeasureTick();
    // The usual time between two updates (0 until two have been seen).
    MediaTime TickInterval() const;
    bool IsRunningLow();
    static bool IsStarved(EncodedFrameQueue* input, EncodedFrameQueue* other);
    // The parser's queues that a decoder reads, or null.
    EncodedFrameQueue* VideoInput();
    EncodedFrameQueue* AudioInput();
    bool IsPlaybackFinished();
    bool HasBufferedEnough();

    // Choose the run's clock start and how the clock runs (sink or, until
    // the sound's time, the stopwatch), then start it as the run begins to
    // play.
    bool PrepareRunClock();
    void StartRunClock();
    void StartSinkForRun();
    void EndSinkWait();
    MediaTime FirstPictureTime();
    bool FirstSound(MediaTime& time);
    void PauseClock();
    void ResumeClock();
    void SwitchToStopwatchClock();
    void ShutDownUnreadParserQueues();
    // A decoder that could not start is destroyed and its error kept in
    // `error`.
    template <class Decoder>
    void DiscardFailedDecoder(Decoder*& decoder, int32_t& error);
    // The audio switch: begun (false when the parser cannot), carried on in
    // each Update, and the new decoder taking over the sink.
    bool BeginAudioSwitch(int32_t ordinal, bool retry = false);
    void AdvanceAudioSwitch();
    void TakeOverAudio();
    void DiscardNextAudioDecoder();
    void DestroyAudioDecoder(IAudioDecoder*& decoder, EncodedFrameQueue*& input);
    bool IsNextSoundReady(MediaTime& start);

    ControllerState m_state = UNINITIALIZED;
    PausableStopwatch m_bufferingStopwatch;
    IVideoContainerParser* m_parser = nullptr;
    IVideoDecoder* m_videoDecoder = nullptr;
    IAudioDecoder* m_audioDecoder = nullptr;
    IAudioSink* m_audioSink = nullptr;
    PausableStopwatch m_clockStopwatch;
    MediaTime m_startTime = 0;
    bool m_paused = false;
    bool m_loop = false;
    double m_rate = 1.0;
    bool m_loopReading = false;  // the parser reads in loop mode (looped at construction)
    int32_t m_videoDecoderError = 0;  // of a decoder discarded at creation
    int32_t m_audioDecoderError = 0;

    MediaComponentFactories m_factories;
    FramePtr<VideoFrame> m_current;  // popped with TryPopHeld; let go of through ReleaseCurrent
    uint64_t m_currentFlushCount = 0;  // the video queue's flush count when m_current was popped
    int32_t m_clockPauses = 0;         // pauses the controller holds on the clock
    uint32_t m_seekGeneration = 0;     // seeks so far: pictures of an older one are stale
    bool m_currentFresh = false;       // m_current has not been through a picture choice yet
    MediaTime m_frameSpacing = 0;      // between the last two pictures taken in turn

    // The sink waits (not started in this run) until the clock reaches
    // m_soundStart (kNoMediaTime: the run has no sound).
    bool m_sinkWaiting = false;
    MediaTime m_soundStart = kNoMediaTime;
    bool m_sinkPrimed = false;  // the sink has been started for the run, still paused
    bool m_sinkInRun = false;  // the sink's position has been seen inside the run

    static constexpr int kTickHistory = 8;
    MediaTime m_tickIntervals[kTickHistory] = {};
    int m_tickCount = 0;
    int m_tickNext = 0;
    uint64_t m_lastTickTime = kNoMediaTime;
    uint32_t m_pendingSteps = 0;            // steps asked for and not yet carried out
    MediaTime m_stepTime = kNoMediaTime;    // while paused after a step: the media time

    // Switching the audio track.
    int32_t m_audioOrdinal = -1;                 // asked for last (-1: the parser's choice)
    bool m_audioSwitchWanted = false;            // to begin once playing
    EncodedFrameQueue* m_audioInput = nullptr;   // what m_audioDecoder reads
    IAudioDecoder* m_nextAudioDecoder = nullptr;  // the new track's, until it takes over
    EncodedFrameQueue* m_nextAudioInput = nullptr;
    AudioMetadata m_switchMetadata[2];           // of the decoders made for switches
    int m_audioMetadataSlot = -1;                // m_audioDecoder's (-1: the parser's record)
    int m_nextMetadataSlot = -1;
    MediaTime m_switchLead = 0;                  // how far ahead of the clock the last switch began
};
