#include "playback/VideoController.h"

#include "framework/IAudioSink.h"
#include "framework/PlaybackStatistics.h"

#include <QUORMemory.h>
#include <QuorServices.h>

#include <algorithm>
#include <cstring>

namespace {

constexpr MediaTime kSkipMargin = 50'000'000;                // 50 ms behind the clock
constexpr MediaTime kFollowUpPause = 2'000'000'000;          // after buffering
constexpr uint32_t kLowAudioFrames = 10;                     // fewer is running low
constexpr uint64_t kNanosecondsPerMillisecond = 1'000'000;
// How far a sink's first readings of a run may lie outside it (the run's
// start and the stopwatch) and still be taken as the run's.
constexpr MediaTime kSinkTolerance = 100'000'000;
// Pictures looked at for one choice: the held one and those queued after it.
constexpr size_t kMaxCandidates = 16;
// How far ahead of the clock an audio switch that came too late is tried
// again, at most.
constexpr MediaTime kMaxSwitchLead = 1'000'000'000;

uint64_t HostNanoseconds() {
    const uint64_t ticks = QuorGetTimestamp();
    const uint64_t frequency = QuorGetTimestampFrequency();
    if (frequency == 0) return 0;
    return ticks / frequency * 1'000'000'000 + ticks % frequency * 1'000'000'000 / frequency;
}

MediaTime Overlap(MediaTime begin, MediaTime end, MediaTime windowBegin, MediaTime windowEnd) {
    const MediaTime low = std::max(begin, windowBegin);
    const MediaTime high = std::min(end, windowEnd);
    return high > low ? high - low : 0;
}

void LogLine(const char* text) {
    static const QuorLogChannel_t channel{"_videoplayer", "Main"};
    QUOR::LogFuncChannel(channel, 0, 0, text);
}

}  // namespace

VideoController::VideoController(IAudioSink* sink, IQuorStream* stream, int32_t audioTrackOrdinal, bool loop,
                                 const MediaComponentFactories& factories)
    : m_audioSink(sink), m_loop(loop), m_loopReading(loop), m_factories(factories) {
    // A sink that served a playback at another rate starts this one at 1.
    if (m_audioSink) m_audioSink->SetRate(1.0);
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
    if (m_nextAudioDecoder) m_nextAudioDecoder->GetOutputQueue()->Close();
    if (m_videoDecoder) m_videoDecoder->GetOutputQueue()->Close();
    if (m_audioSink) {
        m_audioSink->Stop();
        while (m_clockPauses > 0) ResumeClock();
        if (m_sinkWaiting) m_audioSink->Resume();
        m_sinkWaiting = false;
    }
    if (m_parser) m_parser->CloseQueues();

    // The held picture goes back to the decoder's pool while the pool exists.
    ReleaseCurrent();
    QuorDelete(m_audioDecoder);
    m_audioDecoder = nullptr;
    QuorDelete(m_nextAudioDecoder);
    m_nextAudioDecoder = nullptr;
    QuorDelete(m_videoDecoder);
    m_videoDecoder = nullptr;
    QuorDelete(m_parser);
    m_parser = nullptr;
}

void VideoController::Update() {
    MeasureTick();
    if (m_pendingSteps > 0) ApplySteps();
    if (m_audioSwitchWanted || m_nextAudioDecoder) AdvanceAudioSwitch();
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
        m_audioInput = audioQueue;
    }
    // Nothing to play on the sink: no audio track, or no decoder for it.
    if (m_audioSink && !m_audioDecoder) SwitchToStopwatchClock();
    ShutDownUnreadParserQueues();

    m_state = INITIAL_BUFFERING;
    m_bufferingStopwatch.Start();
    return true;
}

// A sink that starts with the run is started one tick before the clock
// runs, still paused, so that its sound is ready to go at the resume (a
// mixer takes its first sound at a tick, not at once).
bool VideoController::UpdateInitialBuffering() {
    if (!m_sinkPrimed) {
        if (!HasBufferedEnough()) return false;
        if (PrepareRunClock()) return false;
    }
    m_sinkPrimed = false;
    InitialBufferingStatistics().Add(m_bufferingStopwatch.GetElapsedNanoseconds() / kNanosecondsPerMillisecond);
    m_state = PLAYING;
    StartRunClock();
    return true;
}

// The run's clock starts at its first picture or sound, whichever comes
// first, and never before the seek target. True when the sink has been
// started, paused, for a run whose sound comes at once: the clock runs from
// the next update.
bool VideoController::PrepareRunClock() {
    const MediaTime picture = FirstPictureTime();
    MediaTime sound = kNoMediaTime;
    const bool soundKnown = m_audioSink && FirstSound(sound);
    const MediaTime earliest = std::min(picture, sound);
    if (earliest != kNoMediaTime && earliest > m_startTime) m_startTime = earliest;
    m_sinkWaiting = m_audioSink && soundKnown && (sound == kNoMediaTime || sound > m_startTime + TickInterval() / 2);
    m_soundStart = m_sinkWaiting ? sound : kNoMediaTime;
    if (!m_audioSink || m_sinkWaiting) return false;
    // A sink is only kept together with an audio decoder. One that has
    // taken the run's marker already (its thread ran on through the seek)
    // has its sound lined up: the clock runs at once.
    StartSinkForRun();
    m_sinkPrimed = soundKnown;
    return m_sinkPrimed;
}

// The resume undoes the pause of the constructor or of the seek that led
// here; a sink that is to wait for its sound keeps that pause until then.
void VideoController::StartRunClock() {
    m_clockStopwatch.Start();
    m_sinkInRun = false;
    if (m_sinkWaiting) {
        m_clockStopwatch.Resume();
        --m_clockPauses;
        return;
    }
    ResumeClock();
}

void VideoController::StartSinkForRun() {
    m_audioSink->Start(m_audioDecoder->GetOutputMetadata(), m_audioDecoder->GetOutputQueue());
    m_sinkInRun = false;
}

// The sound's time has come (within half a tick): the sink, started still
// paused a tick before, resumes and becomes the clock.
void VideoController::EndSinkWait() {
    if (!m_sinkWaiting || m_soundStart == kNoMediaTime) return;
    const MediaTime now = GetMediaTime();
    const MediaTime tick = TickInterval();
    if (!m_sinkPrimed && now + tick + tick / 2 >= m_soundStart) {
        StartSinkForRun();
        m_sinkPrimed = true;
    }
    if (now + tick / 2 < m_soundStart) return;
    m_sinkPrimed = false;
    m_sinkWaiting = false;
    m_audioSink->Resume();
}

MediaTime VideoController::FirstPictureTime() {
    if (!m_videoDecoder) return kNoMediaTime;
    if (!m_current) TakeNextFrame(m_videoDecoder->GetOutputQueue());
    return m_current ? m_current->timestamp : kNoMediaTime;
}

// From the marker at the front of the decoded sound, which the sink has not
// taken yet: its time, or kNoMediaTime when no sound follows it. False when
// the front is no marker (the sink has begun the run already, or no marker
// came): then the sink starts at once.
bool VideoController::FirstSound(MediaTime& time) {
    FrameQueue<PcmFrame>* queue = m_audioDecoder->GetOutputQueue();
    const bool closed = queue->IsClosed();
    const uint32_t count = queue->Count();
    MediaTime marker = kNoMediaTime;
    const bool hasMarker = queue->InspectFront([&](const PcmFrame& front) {
        marker = front.timestamp;
        return front.IsTimestampMarker();
    });
    if (!hasMarker) return false;
    time = closed && count == 1 ? kNoMediaTime : marker;
    return true;
}

void VideoController::UpdatePlaying() {
    if (m_paused) return;
    EndSinkWait();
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
    const MediaTime watch = m_clockStopwatch.GetElapsedNanoseconds() + m_startTime;
    if (!m_audioSink || m_sinkWaiting) return watch;
    const MediaTime position = m_audioSink->GetPosition();
    if (!m_sinkInRun) {
        // Still the position of the run before a seek: the sink has not
        // reached the new run's marker yet (or none came).
        if (position + kSinkTolerance < m_startTime || position > watch + kSinkTolerance) return watch;
        m_sinkInRun = true;
    }
    return position;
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
    // A sink waiting for its sound gives back the pause it held meanwhile.
    if (m_sinkWaiting) m_audioSink->Resume();
    m_sinkWaiting = false;
    m_sinkPrimed = false;
    m_startTime = target;
    // A new track whose sound is being made takes over at once: the seek
    // restarts the sink on it.
    if (m_nextAudioDecoder) {
        m_audioSink->Stop();
        TakeOverAudio();
    }
    m_parser->Seek(target);
    ++m_seekGeneration;
    m_state = INITIAL_BUFFERING;
    if (m_audioDecoder) m_audioDecoder->GetOutputQueue()->Flush();
    if (m_videoDecoder) {
        ReleaseCurrent();
        m_videoDecoder->GetOutputQueue()->Flush();
    }
}

void VideoController::GetErrors(PlayerStatus& status) {
    status.parserError = m_parser ? m_parser->GetError() : -1;
    status.audioDecoderError = m_audioDecoder ? m_audioDecoder->GetError() : m_audioDecoderError;
    status.videoDecoderError = m_videoDecoder ? m_videoDecoder->GetError() : m_videoDecoderError;
}

// The held picture stays current while it covers more of the tick's
// interval than any picture after it. The last picture of an ended queue is
// dropped once its interval is over, but it is current for at least the
// update that took it.
void VideoController::UpdateCurrentFrame() {
    if (!m_videoDecoder) return;
    FrameQueue<VideoFrame>* queue = m_videoDecoder->GetOutputQueue();
    const MediaTime now = GetMediaTime();
    const MediaTime tick = TickInterval();
    // TakeNextFrame's pop sets the queue's hold again: a picture let go of
    // just before it needs no ReleaseCurrent of its own.
    if (m_current && queue->FlushCount() != m_currentFlushCount) m_current.Release();
    if (!m_current) TakeNextFrame(queue);
    while (m_current) {
        const size_t step = ChoosePicture(queue, now, tick);
        if (step == 0) break;
        for (size_t i = 0; i < step && m_current; ++i) {
            const MediaTime previous = m_current->timestamp;
            m_current.Release();
            TakeNextFrame(queue);
            if (m_current && m_current->spacing > 0)
                m_frameSpacing = m_current->spacing;
            else if (m_current && m_current->timestamp > previous)
                m_frameSpacing = m_current->timestamp - previous;
        }
    }
    m_currentFresh = false;
}

// Renderers' choice of a frame for a display interval: the tick shows its
// picture from `now` to the next tick, and the picture whose own interval
// (up to the next picture) covers most of that wins; the earlier one on a
// tie. So no picture goes up more than half a tick before its time, and
// timestamps rounded to the millisecond that fall just after a tick still
// get that tick. Without a known tick interval a picture is current once
// it is due. Pictures whose interval is over before `now` (late ones) are
// passed over.
size_t VideoController::ChoosePicture(FrameQueue<VideoFrame>* queue, MediaTime now, MediaTime tick) {
    // Closed first: once closed, the pictures read after it are all that
    // will come.
    const bool closed = queue->IsClosed();
    MediaTime starts[kMaxCandidates + 1];
    MediaTime spacings[kMaxCandidates + 1];
    size_t count = 0;
    starts[count] = m_current->timestamp;
    spacings[count++] = m_current->spacing;
    while (count < kMaxCandidates + 1 && queue->ReadAt(count - 1, [&](const VideoFrame& frame) {
               starts[count] = frame.timestamp;
               spacings[count] = frame.spacing;
           }))
        ++count;
    const bool complete = closed && count <= kMaxCandidates;
    const size_t candidates = std::min(count, kMaxCandidates);
    // The last picture of an ended queue lasts as long as the one before it
    // in the stream (not at all when there was none); one that may still be
    // followed lasts until it is. Pictures passed over or never decoded
    // (a decoder that skipped to a key frame) leave gaps between those in
    // the queue, so the stream's own spacing comes first.
    auto end = [&](size_t i) -> MediaTime {
        if (i + 1 < count) return starts[i + 1];
        if (!complete) return kNoMediaTime;
        const MediaTime spacing = spacings[i] > 0                         ? spacings[i]
                                  : i > 0 && starts[i] > starts[i - 1] ? starts[i] - starts[i - 1]
                                                                       : m_frameSpacing;
        return starts[i] < kNoMediaTime - spacing ? starts[i] + spacing : kNoMediaTime;
    };

    size_t best = 0;
    if (tick > 0) {
        const MediaTime windowEnd = now < kNoMediaTime - tick ? now + tick : kNoMediaTime;
        MediaTime bestOverlap = Overlap(starts[0], end(0), now, windowEnd);
        for (size_t i = 1; i < candidates && starts[i] < windowEnd; ++i) {
            const MediaTime overlap = Overlap(starts[i], end(i), now, windowEnd);
            if (overlap > bestOverlap) {
                best = i;
                bestOverlap = overlap;
            }
        }
        if (bestOverlap > 0) return best;
    }
    // Nothing covers the tick (or its length is not known): the latest
    // picture that is due.
    for (size_t i = 1; i < candidates && starts[i] <= now; ++i) best = i;
    if (best == 0 && candidates == 1 && complete && !m_currentFresh && end(0) <= now) return 1;
    return best;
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
    if (m_current && queue->FlushCount() != m_currentFlushCount) ReleaseCurrent();
    while (m_pendingSteps > 0) {
        if (m_current) {
            if (queue->Count() == 0) {
                // No picture after the last one: nothing to step to.
                if (queue->IsClosed()) m_pendingSteps = 0;
                return;
            }
            m_current.Release();  // TakeNextFrame's pop sets the hold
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
// The picture on show counts against the decoder's output queue until it
// goes back to the pool: the decoder holds five pictures in all, not five
// besides it.
void VideoController::ReleaseCurrent() {
    m_current.Release();
    if (m_videoDecoder) m_videoDecoder->GetOutputQueue()->ReleaseHeld();
}

void VideoController::TakeNextFrame(FrameQueue<VideoFrame>* queue) {
    for (;;) {
        // Read before popping: a flush in between makes the popped picture
        // look stale (dropped one tick early), never a stale one look fresh.
        m_currentFlushCount = queue->FlushCount();
        m_current = queue->TryPopHeld();
        m_currentFresh = static_cast<bool>(m_current);
        if (!m_current || m_current->generation == m_seekGeneration) return;
        m_current.Release();  // the next pop sets the hold
    }
}

void VideoController::MeasureTick() {
    const uint64_t now = HostNanoseconds();
    if (m_lastTickTime != kNoMediaTime && now > m_lastTickTime) {
        m_tickIntervals[m_tickNext] = now - m_lastTickTime;
        m_tickNext = (m_tickNext + 1) % kTickHistory;
        if (m_tickCount < kTickHistory) ++m_tickCount;
    }
    m_lastTickTime = now;
}

// The median of the last few intervals: one long tick (a stall) does not
// change it. In media time: at a rate other than 1 a tick spans that much
// more (or less) of the media.
MediaTime VideoController::TickInterval() const {
    if (m_tickCount == 0) return 0;
    MediaTime sorted[kTickHistory];
    std::copy(m_tickIntervals, m_tickIntervals + m_tickCount, sorted);
    const int middle = (m_tickCount - 1) / 2;
    std::nth_element(sorted, sorted + middle, sorted + m_tickCount);
    if (m_rate == 1.0) return sorted[middle];
    return MediaTime(double(sorted[middle]) * m_rate);
}

void VideoController::SetRate(double rate) {
    m_rate = rate;
    m_clockStopwatch.SetRate(rate);
    if (m_audioSink) m_audioSink->SetRate(rate);
}

bool VideoController::IsRunningLow() {
    if (m_videoDecoder && !m_current) {
        FrameQueue<VideoFrame>* queue = m_videoDecoder->GetOutputQueue();
        if (queue->Count() == 0 && !queue->IsClosed() && !IsStarved(VideoInput(), AudioInput())) return true;
    }
    if (m_audioDecoder) {
        FrameQueue<PcmFrame>* queue = m_audioDecoder->GetOutputQueue();
        if (queue->Count() < kLowAudioFrames && !queue->IsClosed() && !IsStarved(AudioInput(), VideoInput()))
            return true;
    }
    return false;
}

// A track whose encoded queue is empty while the parser waits on the other
// track's full queue gets nothing more until that one is played on (a
// stretch of the file without pictures, or without sound, longer than the
// other queue holds): waiting for it to fill would never end.
bool VideoController::IsStarved(EncodedFrameQueue* input, EncodedFrameQueue* other) {
    return input && other && input->Count() == 0 && !input->IsClosed() && other->IsFull();
}

EncodedFrameQueue* VideoController::VideoInput() { return m_videoDecoder ? m_parser->GetVideoQueue() : nullptr; }

EncodedFrameQueue* VideoController::AudioInput() { return m_audioDecoder ? m_parser->GetAudioQueue() : nullptr; }

bool VideoController::IsPlaybackFinished() {
    if (m_videoDecoder) {
        if (m_current) return false;
        // Closed first: a closed queue takes no more pictures, so empty then
        // means empty for good.
        FrameQueue<VideoFrame>* queue = m_videoDecoder->GetOutputQueue();
        if (!queue->IsClosed() || queue->Count() != 0) return false;
    }
    if (!m_audioSink) return true;
    // A run without sound is over with its pictures; one whose sound is
    // still to start is not.
    if (m_sinkWaiting) return m_soundStart == kNoMediaTime;
    return m_audioSink->IsFinished();
}

bool VideoController::HasBufferedEnough() {
    if (m_audioDecoder && !m_audioDecoder->GetOutputQueue()->IsFull() && !IsStarved(AudioInput(), VideoInput()))
        return false;
    if (m_videoDecoder) {
        // Only pictures of the latest seek count: taking the first of them
        // drops the older ones in front of it, and those behind it are newer.
        FrameQueue<VideoFrame>* queue = m_videoDecoder->GetOutputQueue();
        if (!m_current) TakeNextFrame(queue);
        const bool closed = queue->IsClosed();
        const uint64_t held = m_current ? 1 + uint64_t(queue->Count()) : 0;
        if (!closed && held < queue->Limit() && !IsStarved(VideoInput(), AudioInput())) return false;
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
    if (m_audioSink) m_audioSink->Pause();
    m_clockStopwatch.Pause();
    ++m_clockPauses;
}

void VideoController::ResumeClock() {
    if (m_audioSink) m_audioSink->Resume();
    m_clockStopwatch.Resume();
    --m_clockPauses;
}

// The stopwatch holds the clock's pauses already; the sink's go back.
void VideoController::SwitchToStopwatchClock() {
    for (int32_t i = 0; i < m_clockPauses; ++i) m_audioSink->Resume();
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

// ---- the audio track --------------------------------------------------------

int32_t VideoController::GetAudioTrack() {
    if (m_audioOrdinal != -1) return m_audioOrdinal;
    return m_parser && m_parser->IsMetadataParsed() ? m_parser->GetAudioTrackOrdinal() : -1;
}

const char* VideoController::SetAudioTrack(int32_t ordinal) {
    if (!m_parser || !m_parser->IsMetadataParsed()) return "the player has not read its file's tracks yet";
    if (ordinal < 0 || unsigned(ordinal) >= m_parser->GetAudioTrackCount())
        return "audio_stream must be the index of one of the file's audio tracks";
    AudioTrackInfo info;
    m_parser->GetAudioTrack(unsigned(ordinal), info);
    if (std::strcmp(info.codec, "vorbis") != 0 && std::strcmp(info.codec, "opus") != 0)
        return "that audio track's codec cannot be decoded";
    if (ordinal == GetAudioTrack()) return nullptr;
    // Without sound nothing plays either track: the choice is only kept.
    if (!m_audioDecoder || m_state == DONE) {
        m_audioOrdinal = ordinal;
        return nullptr;
    }
    if (m_loopReading) return "a looped playback keeps its audio track";
    m_audioOrdinal = ordinal;
    m_audioSwitchWanted = true;
    AdvanceAudioSwitch();
    return nullptr;
}

// The new sound begins a tick ahead of the clock while it runs (the old one
// plays that tick), at the clock itself while it stands. `retry`: the last
// attempt was not ready in time, and this one starts twice as far ahead.
bool VideoController::BeginAudioSwitch(int32_t ordinal, bool retry) {
    const MediaTime now = GetMediaTime();
    const bool running = m_state == PLAYING && !m_paused;
    const MediaTime tick = std::max<MediaTime>(TickInterval(), 1);
    m_switchLead = retry ? std::min(kMaxSwitchLead, std::max(tick, 2 * m_switchLead)) : tick;
    const MediaTime target = running ? now + m_switchLead : now;
    DiscardNextAudioDecoder();
    EncodedFrameQueue* queue = m_parser->SwitchAudioTrack(unsigned(ordinal), target);
    if (!queue) return false;
    const int slot = m_audioMetadataSlot == 0 ? 1 : 0;
    m_parser->GetAudioTrackMetadata(unsigned(ordinal), m_switchMetadata[slot]);
    IAudioDecoder* decoder = m_factories.createAudioDecoder(&m_switchMetadata[slot], queue);
    if (decoder && decoder->CouldNotStart()) {
        m_audioDecoderError = decoder->GetError();
        QuorDelete(decoder);
        decoder = nullptr;
    }
    if (!decoder) {
        // The new track will not sound: the playback goes on without sound
        // from here, on the stopwatch, as for a file whose sound cannot be
        // decoded.
        const MediaTime elapsed = m_clockStopwatch.GetElapsedNanoseconds();
        m_startTime = now >= elapsed ? now - elapsed : 0;
        m_audioSink->Stop();
        DestroyAudioDecoder(m_audioDecoder, m_audioInput);
        if (m_sinkWaiting) m_audioSink->Resume();
        m_sinkWaiting = false;
        SwitchToStopwatchClock();
        m_parser->DropAudioTrack();
        queue->Shutdown();  // the reader drops into it instead of filling it
        m_parser->ReleaseAudioQueue(queue);
        return true;
    }
    m_nextAudioDecoder = decoder;
    m_nextAudioInput = queue;
    m_nextMetadataSlot = slot;
    return true;
}

void VideoController::AdvanceAudioSwitch() {
    if (m_state != PLAYING && m_state != BUFFERING && m_state != FINISHING_BUFFERING) return;
    if (m_audioSwitchWanted && !m_sinkWaiting) {
        m_audioSwitchWanted = false;
        // A parser that cannot switch now keeps the track it reads.
        if (!m_audioDecoder || !BeginAudioSwitch(m_audioOrdinal)) {
            m_audioOrdinal = m_parser->GetAudioTrackOrdinal();
            return;
        }
    }
    MediaTime start = 0;
    if (!m_nextAudioDecoder || !IsNextSoundReady(start)) return;
    const MediaTime now = GetMediaTime();
    const MediaTime tick = TickInterval();
    if (now + tick / 2 < start) return;
    // Made too late for its start (a slow machine): made again further ahead.
    if (now > start + std::max<MediaTime>(tick, 1)) {
        BeginAudioSwitch(m_audioOrdinal, true);
        return;
    }
    m_audioSink->Stop();
    TakeOverAudio();
    m_audioSink->Start(m_audioDecoder->GetOutputMetadata(), m_audioDecoder->GetOutputQueue());
}

// The sink has been stopped: the old decoder goes, the new one is current.
void VideoController::TakeOverAudio() {
    DestroyAudioDecoder(m_audioDecoder, m_audioInput);
    m_audioDecoder = m_nextAudioDecoder;
    m_audioInput = m_nextAudioInput;
    m_audioMetadataSlot = m_nextMetadataSlot;
    m_nextAudioDecoder = nullptr;
    m_nextAudioInput = nullptr;
    m_nextMetadataSlot = -1;
}

void VideoController::DiscardNextAudioDecoder() {
    if (!m_nextAudioDecoder) return;
    // Its input is closed by the parser when the next switch is made; here
    // it is closed for the case of a switch that is not made.
    m_nextAudioInput->Close();
    DestroyAudioDecoder(m_nextAudioDecoder, m_nextAudioInput);
    m_nextMetadataSlot = -1;
}

// Its input is closed already; nobody reads its output any more.
void VideoController::DestroyAudioDecoder(IAudioDecoder*& decoder, EncodedFrameQueue*& input) {
    decoder->GetOutputQueue()->Close();
    QuorDelete(decoder);
    decoder = nullptr;
    m_parser->ReleaseAudioQueue(input);
    input = nullptr;
}

// The new decoder's run has begun (its marker leads the queue) and enough
// of its sound is there to play on (or all of it).
bool VideoController::IsNextSoundReady(MediaTime& start) {
    FrameQueue<PcmFrame>* queue = m_nextAudioDecoder->GetOutputQueue();
    const bool closed = queue->IsClosed();
    const uint32_t count = queue->Count();
    const bool marker = queue->InspectFront([&](const PcmFrame& front) {
        start = front.timestamp;
        return front.IsTimestampMarker();
    });
    return marker && (closed || count > kLowAudioFrames);
}
