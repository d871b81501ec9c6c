#include "webm/WebMParser.h"

#include "framework/MediaFactories.h"
#include "webm/WebmFrame.h"

#include <QUORMemory.h>
#include <QuorServices.h>

#include <algorithm>
#include <cstring>
#include <limits>

namespace {

constexpr uint32_t kVideoQueueLimit = 30;
constexpr int64_t kAudioQueueSpan = 30'000'000'000;  // 30 s
// Hard limits on each encoded queue, whatever the timestamps say (a file
// whose timestamps stand still or run backwards never fills a span).
constexpr uint32_t kVideoQueueMaxFrames = 2048;                // 30 s at 60 fps fit
constexpr uint64_t kVideoQueueMaxBytes = 128ull << 20;          // 128 MiB
constexpr uint32_t kAudioQueueMaxFrames = 16384;               // 30 s of 2.5 ms packets fit
constexpr uint64_t kAudioQueueMaxBytes = 16ull << 20;           // 16 MiB
// Loop mode without a declared duration: a pass lasts until the last
// timestamp read plus one frame; the frame is the gap between the last two
// timestamps of the seek track, or this when there are not two.
constexpr MediaTime kDefaultFrameDuration = 40'000'000;  // 40 ms
constexpr unsigned kDownloadedMediaTimeSpinCount = 100;
constexpr unsigned kMaxCodecDataPieces = 3;

// Opus decoders need this much sound decoded before a seek target to
// converge; files that declare less (or nothing) still get this much.
constexpr MediaTime kOpusMinimumPreroll = 80'000'000;  // 80 ms
constexpr uint32_t kOpusSampleRate = 48000;
// A Vorbis packet sounds only together with the one before it, and a block
// that began before the cluster a seek lands in may hold several: reading
// reaches back this many of the longest packets (mkvmerge laces up to 8 in
// a block, plus the one before them).
constexpr uint32_t kVorbisPrerollPackets = 9;
constexpr uint32_t kVorbisLongestBlock = 8192;  // when the identification header does not say

const char kVideoFrameTag[] = "WebMParser/video frame";
const char kAudioFrameTag[] = "WebMParser/audio frame";
const char kCodecDataTag[] = "PopulateAudioMetadata/data";

// The container's floating-point rate truncated toward zero; values no
// 32-bit rate can hold (negative, NaN, huge) are clamped.
uint32_t TruncateSampleRate(double rate) {
    if (!(rate >= 1.0)) return 0;
    if (rate >= 4294967295.0) return std::numeric_limits<uint32_t>::max();
    return static_cast<uint32_t>(rate);
}

// Whether a video decoder can start decoding at this block: a VP8 or VP9
// key frame (read from the first frame's header). Blocks of other codecs
// all count as starting points.
bool IsVideoStartPoint(VideoCodec codec, const WebmPacket* packet) {
    const uint8_t* data = nullptr;
    size_t size = 0;
    if (!WebmPacketFrame(packet, 0, data, size) || size == 0) return false;
    uint8_t first = data[0];
    switch (codec) {
    case VideoCodec_VP8:
        return (first & 0x01) == 0;  // frame tag: bit 0 clear on a key frame
    case VideoCodec_VP9: {
        if ((first >> 6) != 2) return false;  // frame marker
        int profile = ((first >> 5) & 1) | (((first >> 4) & 1) << 1);
        int next = profile == 3 ? 2 : 3;  // profile 3 has a reserved bit
        bool showExisting = (first >> next) & 1;
        bool interFrame = (first >> (next - 1)) & 1;
        return !showExisting && !interFrame;
    }
    default:
        return true;
    }
}

QuorStaticStatisticsEntry& SkippedBlocksStatistics() {
    static QuorStaticStatisticsEntry entry("WebMParser/skippedBlocks", false, 0,
                                           "malformed blocks skipped while reading");
    return entry;
}

QuorStaticStatisticsEntry& ResyncStatistics() {
    static QuorStaticStatisticsEntry entry("WebMParser/resyncs", false, 0,
                                           "times reading resynchronised to the next cluster");
    return entry;
}

}  // namespace

WebMParser::WebMParser(IQuorStream* stream, unsigned trackMask, int32_t audioTrackOrdinal, bool loop)
    : m_metadataMutex("WebMParser", "m_metadataMutex", 0),
      m_downloadedMediaTimeMutex("WebMParser", "m_downloadedMediaTimeMutex", kDownloadedMediaTimeSpinCount),
      m_stream(stream),
      m_audioTrackOrdinal(audioTrackOrdinal),
      m_loop(loop),
      m_trackMask(trackMask),
      m_packets("WebMParser::m_packets") {
    m_loopWanted.store(loop);
    if (trackMask & kStreamMaskVideo) {
        uint32_t limit = (trackMask & kStreamMaskAudio) ? kFrameQueueUnlimited : kVideoQueueLimit;
        m_videoQueue = QUOR_NEW(EncodedFrameQueue, "WebMParser.m_videoQueue", limit);
        if (m_videoQueue) m_videoQueue->SetHardLimits(kVideoQueueMaxFrames, kVideoQueueMaxBytes);
    }
    if (trackMask & kStreamMaskAudio) {
        QuorMutexLock lock(m_seekMutex);
        m_audioQueue = NewAudioQueue();
    }
    m_readThread = QuorThread::Start(&WebMParser::ReadThread, this);
    if (m_readThread.IsJoinable()) {
        m_threadStarted.Wait();
    } else {
        // Without a read thread nothing will ever be read: report the
        // stream as unreadable instead of waiting for a thread that never
        // runs.
        m_error = 1;
    }
}

WebMParser::~WebMParser() {
    m_stopRequested = true;
    m_seekOrStop.Signal();
    CloseQueues();
    if (m_readThread.IsJoinable()) m_readThread.Join();
    m_audioQueue = nullptr;
    for (AudioQueueSlot& slot : m_audioQueues) {
        QuorDelete(slot.queue);
        slot = AudioQueueSlot();
    }
    QuorDelete(m_videoQueue);
    m_videoQueue = nullptr;
    for (WebmPacket* packet : m_packets) WebmFreePacket(packet);
    m_packets.clear();
    QuorDelete(m_context);
    m_context = nullptr;
    m_packets.Release();
}

bool WebMParser::IsMetadataParsed() { return m_metadataParsed.load(std::memory_order_acquire); }

const VideoMetadata* WebMParser::GetVideoMetadata() {
    m_metadataMutex.Lock();
    m_metadataMutex.Unlock();
    return &m_videoMetadata;
}

const AudioMetadata* WebMParser::GetAudioMetadata() {
    m_metadataMutex.Lock();
    m_metadataMutex.Unlock();
    return &m_audioMetadata;
}

void WebMParser::CloseQueues() {
    {
        // Every audio queue given out, so that no decoder waits on one.
        QuorMutexLock lock(m_seekMutex);
        for (AudioQueueSlot& slot : m_audioQueues)
            if (slot.queue) slot.queue->Close();
    }
    if (m_videoQueue) m_videoQueue->Close();
}

void WebMParser::DropAudioTrack() {
    if (m_audioQueue) m_audioQueue.load()->Shutdown();
    if (m_videoQueue) m_videoQueue->SetLimit(kVideoQueueLimit);
}

MediaTime WebMParser::GetDuration() { return m_duration.load(std::memory_order_acquire); }

MediaTime WebMParser::GetDownloadedMediaTime() {
    QuorMutexLock lock(m_downloadedMediaTimeMutex);
    return m_downloadedMediaTime;
}

// The queues are flushed before the target is published: frames the read
// thread pushes in between are removed by its own flush at the seek, and the
// read thread cannot carry out the seek (and push its flush markers) before
// this flush, which would otherwise throw the markers away.
// A target past kLastMediaTime is taken as kLastMediaTime, so no target is
// ever the "no seek" value.
void WebMParser::Seek(MediaTime target) {
    if (target > kLastMediaTime) target = kLastMediaTime;
    QuorMutexLock lock(m_seekMutex);
    m_inputEnded.store(false);
    // Counted before the flush: a block the reader read before it sees the
    // seek and pushes after the flush is dropped (PushPacket).
    m_seekRequests.fetch_add(1);
    FlushQueues();
    ++m_seekGeneration;
    m_seekTarget.store(target);
    m_seekOrStop.Signal();
}

EncodedFrameQueue* WebMParser::GetAudioQueue() {
    return (m_trackMask & kStreamMaskAudio) && m_audioTrack.load() != -1 ? m_audioQueue.load() : nullptr;
}

EncodedFrameQueue* WebMParser::GetVideoQueue() {
    return (m_trackMask & kStreamMaskVideo) && m_videoTrack.load() != -1 ? m_videoQueue : nullptr;
}

int32_t WebMParser::GetError() { return m_error.load(); }

// ---- read thread ------------------------------------------------------------

void WebMParser::ReadThread() {
    tmTaskletZone zone(0, "WebMParser::ReadThread");
    m_metadataMutex.Lock();
    m_threadStarted.Post();

    if (!OpenContainer()) {
        m_error = 1;
        m_metadataMutex.Unlock();
        return;
    }

    MediaTime duration = 0;
    if (!m_context->GetDuration(duration)) duration = 0;
    m_duration.store(duration, std::memory_order_release);

    int videoTrack = FindTrack(WEBM_TRACK_VIDEO, 0);
    m_videoTrack = videoTrack;
    PopulateVideoMetadata(videoTrack);

    int audioTrack = FindTrack(WEBM_TRACK_AUDIO, m_audioTrackOrdinal);
    m_audioTrack = audioTrack;
    PopulateAudioMetadata(audioTrack);
    m_audioPreroll = AudioPreroll(m_audioMetadata);
    FindAudioTracks(audioTrack);
    FindSubtitleTracks();

    // Nothing paces the reading through the audio queue: bound the video
    // queue itself.
    if ((audioTrack == -1 || !m_audioQueue) && m_videoQueue) m_videoQueue->SetLimit(kVideoQueueLimit);

    // Published before the unlock, so that a caller whose metadata getter
    // has returned also sees the flag.
    m_metadataParsed.store(true, std::memory_order_release);
    m_metadataMutex.Unlock();

    if (m_loop) {
        LoopModeReadLoop();
    } else {
        ReadLoop();
    }
    CloseVideoThenAudio();
}

bool WebMParser::OpenContainer() {
    m_context = QUOR_NEW(WebmDemuxer, "WebMParser::m_context", m_stream);
    if (!m_context) return false;
    if (!m_context->Open()) {
        QuorDelete(m_context);
        m_context = nullptr;
        return false;
    }
    return true;
}

int WebMParser::FindTrack(WebmTrackType type, int ordinal) const {
    unsigned count = m_context->GetTrackCount();
    int first = -1;
    int seen = 0;
    for (unsigned track = 0; track < count && track <= static_cast<unsigned>(std::numeric_limits<int>::max());
         ++track) {
        if (m_context->GetTrackType(track) != type) continue;
        if (first == -1) first = static_cast<int>(track);
        if (seen == ordinal) return static_cast<int>(track);
        ++seen;
    }
    return first;
}

void WebMParser::PopulateVideoMetadata(int track) {
    m_videoMetadata = VideoMetadata();
    if (track == -1) return;
    switch (m_context->GetTrackCodec(static_cast<unsigned>(track))) {
    case WEBM_CODEC_VP8:
        m_videoMetadata.codec = VideoCodec_VP8;
        break;
    case WEBM_CODEC_VP9:
        m_videoMetadata.codec = VideoCodec_VP9;
        break;
    default:
        m_videoMetadata.codec = VideoCodec_Unsupported;
        break;
    }
    WebmVideoParams params;
    m_context->GetVideoParams(static_cast<unsigned>(track), params);
    m_videoMetadata.width = params.pixelWidth;
    m_videoMetadata.height = params.pixelHeight;
    m_videoMetadata.hasAlpha = params.alphaMode != 0;
    m_videoMetadata.colour = params.colour;
}

void WebMParser::PopulateAudioMetadata(int track) { FillAudioMetadata(track, m_audioMetadata); }

void WebMParser::FillAudioMetadata(int track, AudioMetadata& metadata) const {
    metadata = AudioMetadata();
    if (track == -1) return;
    unsigned index = static_cast<unsigned>(track);
    const WebmCodec codec = m_context->GetTrackCodec(index);
    if (codec == WEBM_CODEC_VORBIS) metadata.codec = AudioCodec_Vorbis;
    if (codec == WEBM_CODEC_OPUS) metadata.codec = AudioCodec_Opus;

    WebmAudioParams params;
    m_context->GetAudioParams(index, params);
    metadata.channels = params.channels;
    metadata.bitsPerSample = params.bitDepth;
    metadata.sampleRate = TruncateSampleRate(params.samplingFrequency);
    // Opus always decodes at 48 kHz; the container's rate is the encoder's
    // input rate (44100 in some recordings), which the sound no longer has.
    if (codec == WEBM_CODEC_OPUS) metadata.sampleRate = kOpusSampleRate;
    metadata.codecDelay = params.codecDelay;
    metadata.seekPreRoll = params.seekPreRoll;

    unsigned count = 0;
    if (!m_context->GetCodecDataCount(index, count) || count < 1 || count > kMaxCodecDataPieces) return;
    for (unsigned i = 0; i < count; ++i) {
        const uint8_t* data = nullptr;
        size_t size = 0;
        CodecInitializationData& entry = metadata.codecData[i];
        if (!m_context->GetCodecData(index, i, data, size) || size > std::numeric_limits<uint32_t>::max()) {
            entry.Clear();
            continue;
        }
        // A piece that cannot be copied leaves its entry empty; the decoder
        // then refuses the headers.
        entry.Assign(data, static_cast<uint32_t>(size), kCodecDataTag);
    }
}

// `ended` is set once the stream has ended or broken off: the queues are
// closed and nothing more is read until a seek repositions the demuxer
// (which also recovers it after a read error). A seek that cannot be
// carried out is a read error: the queues it reopened are closed again, so
// the decoders and the playback still come to their end.
void WebMParser::ReadLoop() {
    ReadState state;
    bool ended = false;
    MediaTime passOffset = 0;  // of the pass being read, once looping was asked for
    while (!m_stopRequested) {
        MediaTime switchTarget = 0;
        if (AdoptAudioSwitch(switchTarget) && m_seekTarget.load() == kNoMediaTime) {
            ServeAudioSwitch(switchTarget, passOffset);
            ended = false;
        }
        SeekRequest seek;
        if (TakeSeekRequest(seek)) {
            m_switchReading = SwitchReading();
            m_anyVideoQueued = false;
            m_servedGeneration = seek.generation;
            const MediaTime within = NormalSeekWithin(seek.target, passOffset);
            int track = SeekTrack();
            bool positioned =
                track != -1 && m_context->TrackSeek(static_cast<unsigned>(track), PrerollStart(within));
            if (m_stopRequested) break;
            if (!positioned) {
                // The decoders drop what they hold from before the seek.
                m_error = 2;
                PushFlushMarkers(seek.target, seek.generation, seek.target);
                EndOfInput(&seek);
                ended = true;
                continue;
            }
            FlushQueues();
            state.markersPending = true;
            state.generation = seek.generation;
            state.prerollTarget = seek.target;
            ClearSeekTarget(seek);
            SetLoopEndAfterSeek(passOffset);
            ended = false;
        }
        if (ended) {
            ParkUntilSeek(false);
            continue;
        }

        WebmPacket* packet = nullptr;
        int result = ReadFromDemuxer(packet);
        if (result <= 0) {
            if (result == 0 && WrapNormalPass(passOffset)) continue;
            if (result < 0) m_error = 2;
            EndOfInput(nullptr);
            ended = true;
            continue;
        }
        if (!packet) continue;
        if (PassedOverBySwitch(packet, passOffset)) continue;
        if (KeepSubtitle(packet)) continue;

        MediaTime time = WebmPacketTimestamp(packet);
        bool decodeOnly = BeginPacket(state, time + passOffset);
        EncodedFrameQueue* queue = QueueForTrack(WebmPacketTrack(packet));
        if (!queue) {
            WebmFreePacket(packet);
            continue;
        }
        const bool rereading = m_switchReading.catchingUp;
        if (queue != m_videoQueue && (m_switchReading.markerPending || m_switchReading.target != kNoMediaTime)) {
            // The new audio queue after a switch: its own flush marker and
            // decode-only blocks up to the switch's target.
            if (m_switchReading.markerPending) {
                if (IEncodedFrame* marker = QUOR_NEW(WebmFrame, kAudioFrameTag, this, time + passOffset,
                                                     m_servedGeneration, m_switchReading.target))
                    queue->Push(marker);
                m_switchReading.markerPending = false;
            }
            decodeOnly = time + passOffset < m_switchReading.target;
            if (!decodeOnly) m_switchReading.target = kNoMediaTime;
        }
        if (!rereading) NotePassTimestamp(packet);
        if (EndsBeforeBlock(time + passOffset)) {
            WebmFreePacket(packet);
            ended = true;
            continue;
        }
        if (queue == m_videoQueue) {
            m_anyVideoQueued = true;
            m_lastVideoQueued = time + passOffset;
        }
        PushPacket(queue, packet, passOffset, decodeOnly);
        if (!rereading) SetDownloadedMediaTime(time);
    }
}

// ---- switching the audio track ----------------------------------------------

EncodedFrameQueue* WebMParser::NewAudioQueue() {
    for (AudioQueueSlot& slot : m_audioQueues) {
        if (slot.queue) continue;
        auto* queue = QUOR_NEW(EncodedFrameQueue, "WebMParser.m_audioQueue", FrameQueueSpan{kAudioQueueSpan});
        if (!queue) return nullptr;
        queue->SetHardLimits(kAudioQueueMaxFrames, kAudioQueueMaxBytes);
        slot = AudioQueueSlot{queue, true, false};
        return queue;
    }
    return nullptr;
}

WebMParser::AudioQueueSlot* WebMParser::SlotOfLocked(EncodedFrameQueue* queue) {
    for (AudioQueueSlot& slot : m_audioQueues)
        if (queue && slot.queue == queue) return &slot;
    return nullptr;
}

void WebMParser::FreeDoneAudioQueuesLocked() {
    for (AudioQueueSlot& slot : m_audioQueues) {
        if (!slot.queue || slot.fed || !slot.released) continue;
        QuorDelete(slot.queue);
        slot = AudioQueueSlot();
    }
}

bool WebMParser::GetAudioTrack(unsigned ordinal, AudioTrackInfo& info) {
    if (ordinal >= GetAudioTrackCount()) return false;
    info = m_audioTracks[ordinal].info;
    return true;
}

bool WebMParser::GetAudioTrackMetadata(unsigned ordinal, AudioMetadata& metadata) {
    if (ordinal >= GetAudioTrackCount()) return false;
    // The demuxer's track records do not change once it has opened.
    FillAudioMetadata(m_audioTracks[ordinal].track, metadata);
    return true;
}

EncodedFrameQueue* WebMParser::SwitchAudioTrack(unsigned ordinal, MediaTime target) {
    if (m_loop || ordinal >= GetAudioTrackCount() || !m_audioQueue.load() || m_audioTrack.load() == -1)
        return nullptr;
    AudioMetadata metadata;
    FillAudioMetadata(m_audioTracks[ordinal].track, metadata);
    if (target > kLastMediaTime) target = kLastMediaTime;
    QuorMutexLock lock(m_seekMutex);
    EncodedFrameQueue* queue = NewAudioQueue();
    if (!queue) return nullptr;
    // The queue fed now (or the one a switch not yet taken up would feed)
    // gets nothing more: a push blocked on it returns.
    if (m_audioSwitch.queue) {
        m_audioSwitch.queue->Close();
        if (AudioQueueSlot* slot = SlotOfLocked(m_audioSwitch.queue)) slot->fed = false;
    }
    m_audioQueue.load()->Close();
    m_audioSwitch = AudioSwitchRequest{queue, m_audioTracks[ordinal].track, int32_t(ordinal), target,
                                       AudioPreroll(metadata)};
    m_audioOrdinal.store(int32_t(ordinal));
    m_seekOrStop.Signal();
    FreeDoneAudioQueuesLocked();
    return queue;
}

void WebMParser::ReleaseAudioQueue(EncodedFrameQueue* queue) {
    QuorMutexLock lock(m_seekMutex);
    if (AudioQueueSlot* slot = SlotOfLocked(queue)) slot->released = true;
    FreeDoneAudioQueuesLocked();
}

bool WebMParser::AdoptAudioSwitch(MediaTime& target) {
    QuorMutexLock lock(m_seekMutex);
    if (!m_audioSwitch.queue) return false;
    EncodedFrameQueue* old = m_audioQueue.load();
    if (AudioQueueSlot* slot = SlotOfLocked(old)) slot->fed = false;
    m_audioQueue.store(m_audioSwitch.queue);
    m_audioTrack.store(m_audioSwitch.track);
    m_audioPreroll = m_audioSwitch.preroll;
    target = m_audioSwitch.target;
    m_audioSwitch = AudioSwitchRequest();
    FreeDoneAudioQueuesLocked();
    return true;
}

// The demuxer goes back to the new track's pre-roll before the target; what
// is read from there until the reading is back where it was goes to the new
// audio queue only. A target in an earlier pass than the one being read
// (the reading wrapped already) starts the new sound at this pass.
void WebMParser::ServeAudioSwitch(MediaTime target, MediaTime passOffset) {
    if (target < passOffset) target = passOffset;
    SwitchReading reading;
    reading.videoQueued = m_anyVideoQueued;
    reading.videoUntil = m_lastVideoQueued;
    reading.othersUntil = m_readPosition.load();
    reading.target = target;
    const int track = SeekTrack();
    if (track == -1 || !m_context->TrackSeek(static_cast<unsigned>(track), PrerollStart(target - passOffset))) {
        // The new track cannot be read from there: it stays silent.
        EncodedFrameQueue* queue = m_audioQueue.load();
        if (IEncodedFrame* marker = QUOR_NEW(WebmFrame, kAudioFrameTag, this, target, m_servedGeneration, target))
            queue->Push(marker);
        queue->Close();
        m_switchReading = SwitchReading();
        return;
    }
    reading.catchingUp = true;
    reading.markerPending = true;
    m_switchReading = reading;
}

// A video block at or before the last one queued is queued already; so is
// any other block at or before the read position of the switch. The first
// video block past it (without video: the first block past the read
// position) ends the re-reading.
bool WebMParser::PassedOverBySwitch(WebmPacket* packet, MediaTime passOffset) {
    SwitchReading& reading = m_switchReading;
    if (!reading.catchingUp) return false;
    const MediaTime time = WebmPacketTimestamp(packet) + passOffset;
    const unsigned track = WebmPacketTrack(packet);
    const int video = m_videoTrack.load();
    const int audio = m_audioTrack.load();
    if (audio != -1 && track == static_cast<unsigned>(audio)) return false;
    const bool isVideo = video != -1 && track == static_cast<unsigned>(video) && m_videoQueue;
    if (isVideo ? (reading.videoQueued && time <= reading.videoUntil) : time <= reading.othersUntil) {
        WebmFreePacket(packet);
        return true;
    }
    if (isVideo || !m_videoQueue || video == -1) reading.catchingUp = false;
    return false;
}

void WebMParser::EndOfInput(const SeekRequest* served) {
    QuorMutexLock lock(m_seekMutex);
    if (served) ClearSeekTarget(*served);
    // A seek requested meanwhile has reopened the queues: it is served on
    // the next pass instead.
    if (m_seekTarget.load() == kNoMediaTime) CloseVideoThenAudio();
}

void WebMParser::LoopModeReadLoop() {
    ReadState state;
    MediaTime passOffset = 0;
    size_t cursor = 0;  // next kept packet to replay; at the end: read the file
    bool fileDone = false;

    // Reads the next block from the file. False when there is none to
    // handle (end of the file, a read error, a block of no known track).
    auto readFromFile = [&](WebmPacket*& packet) {
        packet = nullptr;
        int result = ReadFromDemuxer(packet);
        if (result < 0) m_error = 2;
        if (result <= 0) {
            fileDone = true;
            return false;
        }
        return packet != nullptr;
    };

    while (!m_stopRequested) {
        SeekRequest seek;
        if (TakeSeekRequest(seek)) {
            const MediaTime target = seek.target;
            MediaTime within = target;
            passOffset = 0;
            // Without a declared duration a pass is known once the whole
            // file has been read.
            const MediaTime duration = m_duration.load() > 0 || fileDone ? PassLength() : 0;
            if (duration > 0) {
                passOffset = target / duration * duration;
                within = target - passOffset;
            }
            // Read on, keeping without queueing, until the kept blocks reach
            // the target.
            while (!fileDone && !m_stopRequested && !(m_anyKeptOnSeekTrack && m_keptSeekTrackEnd >= within)) {
                WebmPacket* packet = nullptr;
                if (!readFromFile(packet)) continue;
                if (KeepSubtitle(packet)) continue;
                if (!QueueForTrack(WebmPacketTrack(packet))) {
                    WebmFreePacket(packet);
                    continue;
                }
                if (RetainPacket(packet)) SetDownloadedMediaTime(WebmPacketTimestamp(packet));
            }
            if (m_stopRequested) break;
            FlushQueues();
            cursor = ReplayStartIndex(PrerollStart(within));
            state.markersPending = true;
            state.generation = seek.generation;
            state.prerollTarget = target;
            ClearSeekTarget(seek);
            SetLoopEndAfterSeek(passOffset);
        }

        // Closed queues drop frames without waiting: a replay into them
        // would spin for as long as the parser lives.
        if (AllQueuesClosed()) {
            ParkUntilSeek(true);
            continue;
        }

        WebmPacket* packet = nullptr;
        bool fromFile = false;
        if (cursor < m_packets.size()) {
            packet = m_packets[cursor++];
        } else if (!fileDone) {
            if (!readFromFile(packet)) continue;
            if (KeepSubtitle(packet)) continue;
            fromFile = true;
        } else if (m_packets.empty()) {
            // Nothing to replay: no pass brings anything, the queues end.
            EndOfInput(nullptr);
            ParkUntilSeek(false);
            continue;
        } else {
            if (!ContinuesAtPassEnd()) continue;
            passOffset += PassLength();
            cursor = 0;
            continue;
        }

        MediaTime time = WebmPacketTimestamp(packet);
        bool decodeOnly = BeginPacket(state, time + passOffset);
        EncodedFrameQueue* queue = QueueForTrack(WebmPacketTrack(packet));
        if (fromFile) {
            if (!queue) {
                WebmFreePacket(packet);
                continue;
            }
            if (!RetainPacket(packet)) continue;
            cursor = m_packets.size();
            SetDownloadedMediaTime(time);
        }
        if (EndsBeforeBlock(time + passOffset)) continue;
        if (queue) PushPacket(queue, packet, passOffset, decodeOnly, LoopPassEnd(passOffset, fileDone));
    }
}

void WebMParser::ParkUntilSeek(bool whileAllQueuesClosed) {
    const uint64_t seen = m_seekOrStop.Read();
    if (m_stopRequested || m_seekTarget.load() != kNoMediaTime) return;
    {
        QuorMutexLock lock(m_seekMutex);
        if (m_audioSwitch.queue && !m_loop) return;
    }
    if (whileAllQueuesClosed && !AllQueuesClosed()) return;
    m_seekOrStop.Wait(seen);
}

bool WebMParser::AllQueuesClosed() {
    EncodedFrameQueue* video = GetVideoQueue();
    EncodedFrameQueue* audio = GetAudioQueue();
    return (video || audio) && (!video || video->IsClosed()) && (!audio || audio->IsClosed());
}

int WebMParser::ReadFromDemuxer(WebmPacket*& packet) {
    int result = m_context->ReadPacket(packet);
    const uint64_t skipped = m_context->GetSkippedBlockCount();
    const uint64_t resyncs = m_context->GetResyncCount();
    if (skipped != m_skippedBlocks) SkippedBlocksStatistics().Add(skipped - m_skippedBlocks);
    if (resyncs != m_resyncs) ResyncStatistics().Add(resyncs - m_resyncs);
    m_skippedBlocks = skipped;
    m_resyncs = resyncs;
    return result;
}

int WebMParser::SeekTrack() const {
    int video = m_videoTrack.load();
    return video != -1 ? video : m_audioTrack.load();
}

int WebMParser::LoopSeekTrack() const {
    int video = m_videoTrack.load();
    if (video != -1 && m_videoQueue) return video;
    int audio = m_audioTrack.load();
    return audio != -1 && m_audioQueue ? audio : -1;
}

MediaTime WebMParser::PrerollStart(MediaTime target) const {
    if (!m_audioQueue.load() || m_audioTrack.load() == -1) return target;
    return target > m_audioPreroll ? target - m_audioPreroll : 0;
}

MediaTime WebMParser::AudioPreroll(const AudioMetadata& metadata) {
    MediaTime preroll = 0;
    if (metadata.codec == AudioCodec_Opus) {
        preroll = std::max<MediaTime>(metadata.seekPreRoll, kOpusMinimumPreroll);
    } else if (metadata.codec == AudioCodec_Vorbis && metadata.sampleRate > 0) {
        // The identification header's byte 28: log2 of the long block size
        // in its high nibble; a packet advances by half a block.
        const CodecInitializationData& header = metadata.codecData[0];
        uint32_t block = kVorbisLongestBlock;
        if (header.data && header.size > 28 && (header.data[28] >> 4) >= 6 && (header.data[28] >> 4) <= 13)
            block = 1u << (header.data[28] >> 4);
        const uint64_t samples = uint64_t(kVorbisPrerollPackets) * (block / 2);
        preroll = MediaTime(samples * 1'000'000'000ull / metadata.sampleRate);
        preroll = std::max<MediaTime>(preroll, metadata.seekPreRoll);
    }
    return preroll;
}

bool WebMParser::TakeSeekRequest(SeekRequest& request) {
    if (m_seekTarget.load() == kNoMediaTime) return false;
    QuorMutexLock lock(m_seekMutex);
    request.target = m_seekTarget.load();
    request.generation = m_seekGeneration;
    if (request.target != kNoMediaTime) m_servedSeekRequests = m_seekRequests.load();
    return request.target != kNoMediaTime;
}

void WebMParser::ClearSeekTarget(const SeekRequest& served) {
    QuorMutexLock lock(m_seekMutex);
    if (m_seekGeneration == served.generation) m_seekTarget.store(kNoMediaTime);
}

void WebMParser::FlushQueues() {
    if (m_audioQueue) m_audioQueue.load()->Flush();
    if (m_videoQueue) m_videoQueue->Flush();
}

void WebMParser::CloseVideoThenAudio() {
    if (m_videoQueue) m_videoQueue->Close();
    if (m_audioQueue) m_audioQueue.load()->Close();
}

void WebMParser::SetDownloadedMediaTime(MediaTime time) {
    QuorMutexLock lock(m_downloadedMediaTimeMutex);
    m_downloadedMediaTime = time;
}

EncodedFrameQueue* WebMParser::QueueForTrack(unsigned track) const {
    int video = m_videoTrack.load();
    int audio = m_audioTrack.load();
    if (video != -1 && track == static_cast<unsigned>(video)) return m_videoQueue;
    if (audio != -1 && track == static_cast<unsigned>(audio)) return m_audioQueue.load();
    return nullptr;
}

bool WebMParser::BeginPacket(ReadState& state, MediaTime time) {
    if (state.markersPending) {
        PushFlushMarkers(time, state.generation, state.prerollTarget);
        state.markersPending = false;
    }
    if (state.prerollTarget == kNoMediaTime) return false;
    if (time >= state.prerollTarget) {
        state.prerollTarget = kNoMediaTime;
        return false;
    }
    return true;
}

// A marker that cannot be allocated is left out; the decoder then simply
// goes on with the frames that follow.
void WebMParser::PushFlushMarkers(MediaTime time, uint32_t generation, MediaTime target) {
    if (m_videoQueue) {
        if (IEncodedFrame* marker = QUOR_NEW(WebmFrame, kVideoFrameTag, this, time, generation, target))
            m_videoQueue->Push(marker);
    }
    if (m_audioQueue) {
        if (IEncodedFrame* marker = QUOR_NEW(WebmFrame, kAudioFrameTag, this, time, generation, target))
            m_audioQueue.load()->Push(marker);
    }
}

void WebMParser::PushPacket(EncodedFrameQueue* queue, WebmPacket* packet, MediaTime offset, bool decodeOnly,
                            MediaTime passEnd) {
    const char* tag = queue == m_videoQueue ? kVideoFrameTag : kAudioFrameTag;
    WebmFrame* frame = QUOR_NEW(WebmFrame, tag, packet, this, offset, decodeOnly);
    if (!frame) {
        if (!m_loop) WebmFreePacket(packet);
        return;
    }
    if (m_loop) frame->SetLoopPass(offset, passEnd);
    queue->Push(frame, [this] { return m_seekRequests.load() != m_servedSeekRequests; });
}

MediaTime WebMParser::LoopPassEnd(MediaTime passStart, bool fileDone) const {
    // Without a declared duration the pass is known once the file is read.
    if (m_duration.load() == 0 && !fileDone) return kNoMediaTime;
    const MediaTime length = PassLength();
    return passStart < kLastMediaTime - length ? passStart + length : kLastMediaTime;
}

bool WebMParser::RetainPacket(WebmPacket* packet) {
    if (!m_packets.push_back(packet)) {
        WebmFreePacket(packet);
        return false;
    }
    NotePassTimestamp(packet);
    return true;
}

void WebMParser::NotePassTimestamp(const WebmPacket* packet) {
    MediaTime time = WebmPacketTimestamp(packet);
    if (time > m_keptEnd) m_keptEnd = time;
    int seekTrack = LoopSeekTrack();
    if (seekTrack != -1 && WebmPacketTrack(packet) == static_cast<unsigned>(seekTrack)) {
        if (m_anyKeptOnSeekTrack && time > m_keptSeekTrackEnd) m_lastFrameGap = time - m_keptSeekTrackEnd;
        if (!m_anyKeptOnSeekTrack || time > m_keptSeekTrackEnd) m_keptSeekTrackEnd = time;
        m_anyKeptOnSeekTrack = true;
    }
}

// ---- looping while playing --------------------------------------------------

void WebMParser::SetLooping(bool looped, MediaTime end) {
    m_loopEnd.store(looped ? kNoMediaTime : end);
    m_loopWanted.store(looped);
}

MediaTime WebMParser::GetPassLength() {
    const MediaTime duration = m_duration.load();
    return duration > 0 ? duration : m_passLength.load();
}

MediaTime WebMParser::GetLoopEnd() { return m_loopWanted.load() ? kNoMediaTime : m_loopEnd.load(); }

// The ended flag goes up before the wish is read: a SetLooping(true) caller
// that reads it afterwards either sees the input ended or is seen here.
bool WebMParser::ContinuesAtPassEnd() {
    m_inputEnded.store(true);
    if (!m_loopWanted.load()) {
        EndOfInput(nullptr);
        return false;
    }
    m_inputEnded.store(false);
    if (m_passLength.load() == 0) m_passLength.store(PassLength());
    return true;
}

bool WebMParser::WrapNormalPass(MediaTime& passOffset) {
    // Up before the wish is read, as in ContinuesAtPassEnd.
    m_inputEnded.store(true);
    const int track = SeekTrack();
    if (!m_loopWanted.load() || track == -1) return false;
    if (!m_context->TrackSeek(static_cast<unsigned>(track), 0)) {
        m_error = 2;
        return false;
    }
    m_inputEnded.store(false);
    if (m_passLength.load() == 0) m_passLength.store(PassLength());
    passOffset += PassLength();
    return true;
}

MediaTime WebMParser::NormalSeekWithin(MediaTime target, MediaTime& passOffset) {
    passOffset = 0;
    const MediaTime pass = GetPassLength();
    // Without looping the end of the media is the end, not the next pass.
    if (pass == 0 || target < pass || (target == pass && !m_loopWanted.load())) return target;
    passOffset = target / pass * pass;
    return target - passOffset;
}

bool WebMParser::EndsBeforeBlock(MediaTime time) {
    m_readPosition.store(time);
    if (m_loopWanted.load() || time < m_loopEnd.load()) return false;
    m_inputEnded.store(true);
    EndOfInput(nullptr);
    return true;
}

void WebMParser::SetLoopEndAfterSeek(MediaTime passOffset) {
    if (m_loopWanted.load() || m_loopEnd.load() == kNoMediaTime) return;
    const MediaTime pass = GetPassLength();
    m_loopEnd.store(pass > 0 ? passOffset + pass : kNoMediaTime);
}

MediaTime WebMParser::PassLength() const {
    MediaTime duration = m_duration.load();
    if (duration > 0) return duration;
    MediaTime frame = m_lastFrameGap > 0 ? m_lastFrameGap : kDefaultFrameDuration;
    return m_keptEnd < kLastMediaTime - frame ? m_keptEnd + frame : kLastMediaTime;
}

size_t WebMParser::ReplayStartIndex(MediaTime within) const {
    int seekTrack = LoopSeekTrack();
    size_t start = 0;
    for (size_t i = 0; i < m_packets.size(); ++i) {
        const WebmPacket* packet = m_packets[i];
        if (seekTrack == -1 || WebmPacketTrack(packet) != static_cast<unsigned>(seekTrack)) continue;
        if (WebmPacketTimestamp(packet) > within) break;
        bool startPoint = seekTrack != m_videoTrack.load() || IsVideoStartPoint(m_videoMetadata.codec, packet);
        if (startPoint) start = i;
    }
    return start;
}

// ---- audio tracks -----------------------------------------------------------

void WebMParser::FindAudioTracks(int chosen) {
    const unsigned count = m_context->GetTrackCount();
    for (unsigned track = 0; track < count && m_audioTrackCount < kMaxAudioTracks; ++track) {
        if (m_context->GetTrackType(track) != WEBM_TRACK_AUDIO) continue;
        if (static_cast<int>(track) == chosen) m_audioOrdinal.store(int32_t(m_audioTrackCount));
        AudioTrackEntry& entry = m_audioTracks[m_audioTrackCount++];
        entry.track = static_cast<int>(track);
        const WebmCodec codec = m_context->GetTrackCodec(track);
        const char* name = codec == WEBM_CODEC_VORBIS ? "vorbis" : codec == WEBM_CODEC_OPUS ? "opus"
                                                                                              : m_context->GetTrackCodecId(track);
        std::strncpy(entry.info.codec, name, sizeof(entry.info.codec) - 1);
        WebmAudioParams params;
        if (m_context->GetAudioParams(track, params)) {
            entry.info.channels = params.channels;
            entry.info.sampleRate = codec == WEBM_CODEC_OPUS ? kOpusSampleRate : TruncateSampleRate(params.samplingFrequency);
        }
        std::strncpy(entry.info.language, m_context->GetTrackLanguage(track), sizeof(entry.info.language) - 1);
    }
}

// ---- subtitles --------------------------------------------------------------

void WebMParser::FindSubtitleTracks() {
    const unsigned count = m_context->GetTrackCount();
    for (unsigned track = 0; track < count && m_subtitleTrackCount < kMaxSubtitleTracks; ++track) {
        const WebmCodec codec = m_context->GetTrackCodec(track);
        if (m_context->GetTrackType(track) != WEBM_TRACK_SUBTITLE ||
            (codec != WEBM_CODEC_WEBVTT_SUBTITLES && codec != WEBM_CODEC_WEBVTT_CAPTIONS))
            continue;
        if (m_subtitleTrack == -1) m_subtitleTrack = static_cast<int>(track);
        SubtitleTrackInfo& info = m_subtitleTracks[m_subtitleTrackCount++];
        info.captions = codec == WEBM_CODEC_WEBVTT_CAPTIONS;
        std::strncpy(info.language, m_context->GetTrackLanguage(track), sizeof(info.language) - 1);
    }
}

unsigned WebMParser::GetSubtitleTrackCount() { return IsMetadataParsed() ? m_subtitleTrackCount : 0; }

bool WebMParser::GetSubtitleTrack(unsigned index, SubtitleTrackInfo& info) {
    if (index >= GetSubtitleTrackCount()) return false;
    info = m_subtitleTracks[index];
    return true;
}

bool WebMParser::KeepSubtitle(WebmPacket* packet) {
    if (!packet || m_subtitleTrack == -1 || WebmPacketTrack(packet) != static_cast<unsigned>(m_subtitleTrack))
        return false;
    const uint8_t* data = nullptr;
    size_t size = 0;
    // A cue that cannot be stored is left out.
    if (WebmPacketFrame(packet, 0, data, size)) {
        const uint8_t* text = nullptr;
        size_t textSize = 0;
        WebVttCues::CueText(data, size, WebmPacketAdditionCount(packet) > 0, text, textSize);
        m_cues.Add(WebmPacketTimestamp(packet), WebmPacketDuration(packet), text, textSize);
    }
    WebmFreePacket(packet);
    return true;
}
