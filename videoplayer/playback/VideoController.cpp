#include "playback/VideoController.h"

#include "framework/IAudioSink.h"
#include "playback/PlaybackStatistics.h"

#include <QUORMemory.h>
#include <QuorServices.h>

namespace {

constexpr MediaTime kSkipMargin = 50'000'000;                // 50 ms behind the clock
constexpr MediaTime kFollowUpPause = 2'000'000'000;          // after buffering
constexpr uint32_t kLowAudioFrames = 10;                     // fewer is running low
constexpr uint64_t kNanosecondsPerMillisecond = 1'000'000;

void LogLine(const char* text) {
    static const QuorLogChannel_t channel{"_videoplayer", "Main"};
    QUOR::LogFuncChannel(channel, 0, 0, text);
}

}  // namespace

VideoController::VideoController(IAudioSink* sink, IQuorStream* stream, int32_t audioTrackOrdinal, bool loop,
                                 const MediaComponentFactories& factories)
    : m_audioSink(sink), m_loop(loop), m_factories(factories) {
    // Taken back by the resume that starts the playback.
    PauseClock();
    unsigned mask = m_audioSink ? (kStreamMaskAudio | kStreamMaskVideo) : kStreamMaskVideo;
    m_parser = m_factories.createParser(stream, mask, audioTrackOrdinal, loop);
    m_state = m_parser ? PARSING_METADATA : DONE;
}

VideoController::~VideoController() {
    tmTaskletZone zone(2, DestructorTimeStatistics().GetName());
    QuorStatisticsStopwatch stopwatch(DestructorTimeStatistics());

    // Closing the decoded queues wakes a decoder blocked in Push and a sink
    // blocked in Pop; closing the parser's queues wakes decoders blocked in
    // Pop; only then are the threads joined.
    if (m_audioDecoder) m_audioDecoder->GetOutputQueue()->Close();
    if (m_videoDecoder) m_videoDecoder->GetOutputQueue()->Close();
    if (m_audioSink) {
        m_audioSink->Stop();
        while (m_clockPauses > 0) ResumeClock();
    }
    if (m_parser) m_parser->CloseQueues();

    // The held picture goes back to the decoder's pool while the pool exists.
    m_current.Release();
    QuorDelete(m_audioDecoder);
    m_audioDecoder = nullptr;
    QuorDelete(m_videoDecoder);
    m_videoDecoder = nullptr;
    QuorDelete(m_parser);
    m_parser = nullptr;
}

void VideoController::Update() {
    if (m_pendingSteps > 0) ApplySteps();
    switch (m_state) {
        case PARSING_METADATA:
            if (!UpdateParsingMetadata()) return;
            [[fallthrough]];
        case INITIAL_BUFFERING:
            if (!UpdateInitialBuffering()) return;
            UpdatePlaying();
            return;
        case PLAYING:
            UpdatePlaying();
            return;
        case BUFFERING:
            if (!UpdateBuffering()) return;
            [[fallthrough]];
        case FINISHING_BUFFERING:
            if (!UpdateFinishingBuffering()) return;
            UpdatePlaying();
            return;
        case UNINITIALIZED:
        case DONE:
            return;
    }
}

bool VideoController::UpdateParsingMetadata() {
    // Only a stream whose header could not be read ends here; after a later
    // read error what was read still plays.
    if (m_parser->GetError() == 1) {
        m_state = DONE;
        return false;
    }
    if (!m_parser->IsMetadataParsed()) return false;

    if (EncodedFrameQueue* videoQueue = m_parser->GetVideoQueue()) {
        m_videoDecoder = m_factories.createVideoDecoder(m_parser->GetVideoMetadata(), videoQueue);
        DiscardFailedDecoder(m_videoDecoder, m_videoDecoderError);
    }
    if (EncodedFrameQueue* audioQueue = m_parser->GetAudioQueue()) {
        m_audioDecoder = m_factories.createAudioDecoder(m_parser->GetAudioMetadata(), audioQueue);
        DiscardFailedDecoder(m_audioDecoder, m_audioDecoderError);
    }
    // Nothing to play on the sink: no audio track, or no decoder for it.
    if (m_audioSink && !m_audioDecoder) SwitchToStopwatchClock();
    ShutDownUnreadParserQueues();

    m_state = INITIAL_BUFFERING;
    m_bufferingStopwatch.Start();
    return true;
}

bool VideoController::UpdateInitialBuffering() {
    if (!HasBufferedEnough()) return false;
    InitialBufferingStatistics().Add(m_bufferingStopwatch.GetElapsedNanoseconds() / kNanosecondsPerMillisecond);
    m_state = PLAYING;
    // A sink is only kept together with an audio decoder.
    if (m_audioSink)
        m_audioSink->Start(m_audioDecoder->GetOutputMetadata(), m_audioDecoder->GetOutputQueue());
    else
        m_clockStopwatch.Start();
    // Undoes the pause of the constructor or of the seek that led here.
    ResumeClock();
    return true;
}

void VideoController::UpdatePlaying() {
    if (m_paused) return;
    if (m_videoDecoder && m_audioDecoder) {
        MediaTime clock = GetMediaTime();
        m_videoDecoder->SetSkipThreshold(clock >= kSkipMargin ? clock - kSkipMargin : 0);
    }
    UpdateCurrentFrame();
    if (IsPlaybackFinished()) {
        m_state = DONE;
        LogLine("VideoController: playback is finished");
        return;
    }
    if (IsRunningLow()) {
        LogLine("VideoController: starting buffering because audio/video queues are running low on frames");
        m_state = BUFFERING;
        PauseClock();
        m_bufferingStopwatch.Start();
    }
}

bool VideoController::UpdateBuffering() {
    UpdateCurrentFrame();
    if (IsRunningLow()) return false;
    m_state = FINISHING_BUFFERING;
    BufferingStatistics().Add(m_bufferingStopwatch.GetElapsedNanoseconds() / kNanosecondsPerMillisecond);
    m_bufferingStopwatch.Start();
    LogLine("VideoController: starting buffering followup pause");
    return true;
}

bool VideoController::UpdateFinishingBuffering() {
    UpdateCurrentFrame();
    if (m_bufferingStopwatch.GetElapsedNanoseconds() < kFollowUpPause) return false;
    m_state = PLAYING;
    ResumeClock();
    LogLine("VideoController: resuming playback after buffering");
    return true;
}

MediaTime VideoController::GetMediaTime() {
    if (m_stepTime != kNoMediaTime) return m_stepTime;
    if (m_state == INITIAL_BUFFERING) return m_startTime;
    if (m_audioSink) return m_audioSink->GetPosition();
    return m_clockStopwatch.GetElapsedNanoseconds() + m_startTime;
}

VideoFrame* VideoController::GetCurrentFrame() {
    if (m_state < PLAYING || !m_videoDecoder) return nullptr;
    return m_current.get();
}

void VideoController::Pause() {
    if (m_paused) return;
    m_paused = true;
    PauseClock();
}

void VideoController::Resume() {
    if (!m_paused) return;
    PlayOnFromStep();
    m_paused = false;
    ResumeClock();
}

void VideoController::Seek(MediaTime target) {
    if (m_state != PLAYING && m_state != BUFFERING && m_state != FINISHING_BUFFERING) return;
    // A target at or past the end seeks to the end (in loop mode it names a
    // later pass); none can be the parser's "no seek" value.
    const MediaTime duration = m_parser->GetDuration();
    if (!m_loop && duration > 0 && target > duration) target = duration;
    if (target > kLastMediaTime) target = kLastMediaTime;
    m_pendingSteps = 0;
    m_stepTime = kNoMediaTime;
    // While buffering the clock is paused already; that pause carries over.
    if (m_state == PLAYING) PauseClock();
    m_startTime = target;
    m_parser->Seek(target);
    ++m_seekGeneration;
    m_state = INITIAL_BUFFERING;
    if (m_audioDecoder) m_audioDecoder->GetOutputQueue()->Flush();
    if (m_videoDecoder) {
        m_current.Release();
        m_videoDecoder->GetOutputQueue()->Flush();
    }
}

void VideoController::GetErrors(PlayerStatus& status) {
    status.parserError = m_parser ? m_parser->GetError() : -1;
    status.audioDecoderError = m_audioDecoder ? m_audioDecoder->GetError() : m_audioDecoderError;
    status.videoDecoderError = m_videoDecoder ? m_videoDecoder->GetError() : m_videoDecoderError;
}

// The held picture stays current until the next queued one is due. The last
// picture of an ended queue is dropped the moment it is due, but it is
// current for at least the update that took it.
void VideoController::UpdateCurrentFrame() {
    if (!m_videoDecoder) return;
    FrameQueue<VideoFrame>* queue = m_videoDecoder->GetOutputQueue();
    MediaTime now = GetMediaTime();
    if (m_current && queue->FlushCount() != m_currentFlushCount) m_current.Release();
    bool taken = false;  // the current picture was taken in this update
    if (!m_current) {
        TakeNextFrame(queue);
        taken = static_cast<bool>(m_current);
    }
    while (m_current && m_current->timestamp <= now) {
        MediaTime next = 0;
        const bool hasNext = queue->TimestampAt(0, next);
        const bool nextDue = hasNext && next <= now;
        // A picture waits for the next one to be due, also once the decoder
        // has ended the queue (else the next one goes up early). The last
        // picture stays current for the update that took it, so that it is
        // shown at least once (a file of one picture, or a last picture
        // already due when it arrives).
        if (!nextDue && (hasNext || !queue->IsClosed() || taken)) break;
        m_current.Release();
        TakeNextFrame(queue);
        taken = static_cast<bool>(m_current);
    }
}

void VideoController::SetLooped(bool looped) {
    if (looped == m_loop) return;
    if (!m_parser || m_state == DONE) {
        m_loop = looped;
        return;
    }
    const MediaTime now = GetMediaTime();
    const MediaTime pass = m_parser->GetPassLength();
    const MediaTime end = !looped && pass > 0 ? (now / pass + 1) * pass : kNoMediaTime;
    m_parser->SetLooping(looped, end);
    const bool readTooFar = looped ? m_parser->HasInputEnded()
                                   : end != kNoMediaTime && m_parser->GetReadPosition() >= end;
    // The seek below names the time in its pass: no clamp to the duration.
    m_loop = true;
    if (readTooFar) Seek(now);
    m_loop = looped;
}

void VideoController::Step() {
    if (!m_paused || !m_videoDecoder || m_state == DONE) return;
    ++m_pendingSteps;
    ApplySteps();
}

void VideoController::ApplySteps() {
    if (!m_paused || !m_videoDecoder || m_state < PLAYING || m_state == DONE) return;
    FrameQueue<VideoFrame>* queue = m_videoDecoder->GetOutputQueue();
    if (m_current && queue->FlushCount() != m_currentFlushCount) m_current.Release();
    while (m_pendingSteps > 0) {
        if (m_current) {
            if (queue->Count() == 0) {
                // No picture after the last one: nothing to step to.
                if (queue->IsClosed()) m_pendingSteps = 0;
                return;
            }
            m_current.Release();
        }
        TakeNextFrame(queue);
        if (!m_current) return;
        --m_pendingSteps;
        m_stepTime = m_current->timestamp;
    }
}

void VideoController::PlayOnFromStep() {
    m_pendingSteps = 0;
    const MediaTime target = m_stepTime;
    if (target == kNoMediaTime) return;
    m_stepTime = kNoMediaTime;
    if (m_audioSink) {
        // The sink's sound is still where it paused: it starts again at the
        // picture, as after a seek (the pause taken here carries over).
        Seek(target);
        return;
    }
    const MediaTime elapsed = m_clockStopwatch.GetElapsedNanoseconds();
    if (target >= elapsed) m_startTime = target - elapsed;
}

// Pictures made from input before the latest seek are dropped unseen.
void VideoController::TakeNextFrame(FrameQueue<VideoFrame>* queue) {
    for (;;) {
        // Read before popping: a flush in between makes the popped picture
        // look stale (dropped one tick early), never a stale one look fresh.
        m_currentFlushCount = queue->FlushCount();
        m_current = queue->TryPop();
        if (!m_current || m_current->generation == m_seekGeneration) return;
        m_current.Release();
    }
}

bool VideoController::IsRunningLow() {
    if (m_videoDecoder && !m_current) {
        FrameQueue<VideoFrame>* queue = m_videoDecoder->GetOutputQueue();
        if (queue->Count() == 0 && !queue->IsClosed()) return true;
    }
    if (m_audioDecoder) {
        FrameQueue<PcmFrame>* queue = m_audioDecoder->GetOutputQueue();
        if (queue->Count() < kLowAudioFrames && !queue->IsClosed()) return true;
    }
    return false;
}

bool VideoController::IsPlaybackFinished() {
    if (m_videoDecoder) {
        if (m_current) return false;
        // Closed first: a closed queue takes no more pictures, so empty then
        // means empty for good.
        FrameQueue<VideoFrame>* queue = m_videoDecoder->GetOutputQueue();
        if (!queue->IsClosed() || queue->Count() != 0) return false;
    }
    return !m_audioSink || m_audioSink->IsFinished();
}

bool VideoController::HasBufferedEnough() {
    if (m_audioDecoder && !m_audioDecoder->GetOutputQueue()->IsFull()) return false;
    if (m_videoDecoder) {
        FrameQueue<VideoFrame>* queue = m_videoDecoder->GetOutputQueue();
        uint64_t held = (m_current ? 1 : 0) + uint64_t(queue->Count());
        if (!queue->IsClosed() && held < queue->Limit()) return false;
    }
    // The encoded audio queue counts only while a decoder reads it.
    EncodedFrameQueue* audioQueue = m_audioDecoder ? m_parser->GetAudioQueue() : nullptr;
    EncodedFrameQueue* videoQueue = m_parser->GetVideoQueue();
    if (audioQueue && audioQueue->IsFull()) return true;
    if (videoQueue) return videoQueue->IsFull();
    // With no queue at all nothing more will ever arrive.
    return !audioQueue;
}

void VideoController::PauseClock() {
    if (m_audioSink)
        m_audioSink->Pause();
    else
        m_clockStopwatch.Pause();
    ++m_clockPauses;
}

void VideoController::ResumeClock() {
    if (m_audioSink)
        m_audioSink->Resume();
    else
        m_clockStopwatch.Resume();
    --m_clockPauses;
}

void VideoController::SwitchToStopwatchClock() {
    for (int32_t i = 0; i < m_clockPauses; ++i) {
        m_audioSink->Resume();
        m_clockStopwatch.Pause();
    }
    m_audioSink = nullptr;
}

void VideoController::ShutDownUnreadParserQueues() {
    if (!m_videoDecoder)
        if (EncodedFrameQueue* queue = m_parser->GetVideoQueue()) queue->Shutdown();
    if (!m_audioDecoder && m_parser->GetAudioQueue()) m_parser->DropAudioTrack();
}

template <class Decoder>
void VideoController::DiscardFailedDecoder(Decoder*& decoder, int32_t& error) {
    if (!decoder || !decoder->CouldNotStart()) return;
    error = decoder->GetError();
    QuorDelete(decoder);
    decoder = nullptr;
}
