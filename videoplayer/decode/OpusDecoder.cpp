#include "decode/OpusDecoder.h"

#include "decode/AudioDecodeLoop.h"
#include "playback/PlaybackStatistics.h"

#include <QUORMemory.h>
#include <QuorServices.h>

#include <opus/opus_multistream.h>

#include <algorithm>
#include <cstring>
#include <limits>

namespace {

constexpr uint32_t kQueueLimit = 30;
// The longest Opus packet: 120 ms.
constexpr int32_t kMaxPacketSamples = OpusDecoder::kSampleRate * 120 / 1000;
// Gaps in the timestamps beyond kPcmGapTolerance are filled with silence
// (PcmRun). A jump further ahead than this is taken for a break in the timestamps
// (a damaged or spliced file), not for lost sound: the sound after it
// starts a new run with its own marker instead of minutes of silence.
constexpr int64_t kMaxGapFill = 10'000'000'000;  // 10 s
constexpr int64_t kNsPerSecond = 1'000'000'000;

// Whole seconds apart from the rest, so that no product can overflow for
// any count a stream can reach.
int64_t SamplesToNs(int64_t samples) {
    const int64_t rate = OpusDecoder::kSampleRate;
    return samples / rate * kNsPerSecond + samples % rate * kNsPerSecond / rate;
}

// Rounded to the nearest sample; `ns` is at least 0.
int64_t NsToSamples(int64_t ns) {
    const int64_t rate = OpusDecoder::kSampleRate;
    return ns / kNsPerSecond * rate + (ns % kNsPerSecond * rate + kNsPerSecond / 2) / kNsPerSecond;
}

// Capped far below the signed limit, so that adding the sound of a block to
// a time can never overflow.
int64_t ToSigned(MediaTime time) {
    constexpr int64_t kCap = std::numeric_limits<int64_t>::max() / 4;
    return time > MediaTime(kCap) ? kCap : int64_t(time);
}

MediaTime ToMediaTime(int64_t time) { return time < 0 ? 0 : MediaTime(time); }

}  // namespace

OpusDecoder::OpusDecoder(const AudioMetadata* metadata, EncodedFrameQueue* inputQueue)
    : m_poolMutex("OpusDecoder", "m_poolMutex"),
      m_pcmPool(m_poolMutex, "OpusDecoder::m_pcmPool"),
      m_inputQueue(inputQueue),
      m_outputQueue(kQueueLimit, this),
      m_metadata(metadata) {
    if (!Initialize()) return;
    m_error = 0;
    m_decodeThread = QuorThread::Start(&OpusDecoder::DecodeThread, this);
}

bool OpusDecoder::Initialize() {
    if (!m_metadata || m_metadata->codec != AudioCodec_Opus) return false;
    const CodecInitializationData& header = m_metadata->codecData[0];
    // The sound is shaped by the OpusHead; the container's channel count and
    // rate are only informative.
    if (!ParseOpusHead(header.data, header.size, m_head)) return false;
    MapOpusChannelsToWavOrder(m_head);
    const int32_t size = opus_multistream_decoder_get_size(m_head.streams, m_head.coupledStreams);
    if (size <= 0) return false;
    m_state = static_cast<OpusMSDecoder*>(QUOR_MALLOC(size_t(size), "OpusDecoder/state"));
    m_pcm = static_cast<int16_t*>(
        QUOR_MALLOC(sizeof(int16_t) * size_t(kMaxPacketSamples) * size_t(m_head.channels), "OpusDecoder/pcm"));
    if (!m_state || !m_pcm) return false;
    if (opus_multistream_decoder_init(m_state, kSampleRate, m_head.channels, m_head.streams, m_head.coupledStreams,
                                      m_head.mapping) != OPUS_OK)
        return false;
    if (m_head.outputGain != 0 && opus_multistream_decoder_ctl(m_state, OPUS_SET_GAIN(m_head.outputGain)) != OPUS_OK)
        return false;
    m_outputMetadata.codec = AudioCodec_Opus;
    m_outputMetadata.channels = uint32_t(m_head.channels);
    m_outputMetadata.bitsPerSample = 16;
    m_outputMetadata.sampleRate = kSampleRate;
    return true;
}

OpusDecoder::~OpusDecoder() {
    // As in the Vorbis decoder: the stop flag first, so that a flush marker
    // handled after the close reopens nothing for good.
    m_stop = true;
    m_outputQueue.Close();
    // A thread parked at the end of its input looks at the flag again.
    if (m_inputQueue) m_inputQueue->WakeWaiters();
    if (m_decodeThread.IsJoinable()) m_decodeThread.Join();
    if (m_state) QUOR_FREE(m_state);
    if (m_pcm) QUOR_FREE(m_pcm);
}

void OpusDecoder::ReturnFrame(PcmFrame* frame) { m_pcmPool.Return(frame); }

void OpusDecoder::DecodeThread() {
    tmTaskletZone zone(2, "OpusDecoder::DecodeThread");
    StartRun();
    RunAudioDecodeLoop(
        m_inputQueue, m_outputQueue, m_stop, [this] { StartRun(); },
        [this](const IEncodedFrame& frame) { DecodeFrame(frame); });
}

void OpusDecoder::StartRun() {
    opus_multistream_decoder_ctl(m_state, OPUS_RESET_STATE);
    m_needTimestampMarker = true;
    m_skip = m_head.preSkip;
}

void OpusDecoder::DecodeFrame(const IEncodedFrame& frame) {
    const bool decodeOnly = frame.IsDecodeOnly();
    const int64_t blockStart = ToSigned(frame.GetTimestamp()) - ToSigned(m_metadata->codecDelay);
    const int64_t padding = frame.GetDiscardPadding();
    const int32_t count = frame.GetChunkCount();
    int64_t decoded = 0;  // samples of the block before this chunk
    for (int32_t i = 0; i < count && !m_stop; ++i) {
        const uint8_t* data = nullptr;
        uint32_t size = 0;
        if (!frame.GetChunk(i, data, size)) continue;
        const int32_t samples = DecodePacket(data, size);
        const int64_t packetStart = blockStart + SamplesToNs(decoded);
        decoded += samples;
        const int32_t front = std::min(m_skip, samples);
        m_skip -= front;
        int32_t back = 0;
        if (i == count - 1 && padding > 0)
            back = int32_t(std::min<int64_t>(NsToSamples(padding), samples - front));
        if (decodeOnly) continue;
        Emit(front, samples - front - back, packetStart + SamplesToNs(front));
    }
}

int32_t OpusDecoder::DecodePacket(const uint8_t* data, uint32_t size) {
    if (data && size > 0 && size <= uint32_t(std::numeric_limits<int32_t>::max())) {
        const int decoded = opus_multistream_decode(m_state, data, int32_t(size), m_pcm, kMaxPacketSamples, 0);
        if (decoded >= 0) {
            if (decoded > 0) m_lastPacketSamples = decoded;
            return decoded;
        }
    }
    // Lost: as long as the packet says it lasts (its TOC may be intact),
    // else as long as the last good one.
    int32_t duration = data && size > 0 ? opus_packet_get_nb_samples(data, int32_t(size), kSampleRate) : 0;
    if (duration <= 0 || duration > kMaxPacketSamples) duration = m_lastPacketSamples;
    ++m_concealed;
    ConcealedAudioStatistics().Add(1);
    const int concealed = opus_multistream_decode(m_state, nullptr, 0, m_pcm, duration, 0);
    if (concealed >= 0) return concealed;
    std::memset(m_pcm, 0, sizeof(int16_t) * size_t(duration) * size_t(m_head.channels));
    return duration;
}

void OpusDecoder::Emit(int32_t first, int32_t count, int64_t time) {
    // A run begins with its first sample: packets the pre-skip takes whole
    // (or their padding) neither start it nor count as a gap.
    if (count <= 0) return;
    const MediaTime start = ToMediaTime(time);
    if (!m_needTimestampMarker && start > m_run.End() && start - m_run.End() > MediaTime(kMaxGapFill))
        m_needTimestampMarker = true;  // a break in the timestamps
    if (m_needTimestampMarker) {
        m_needTimestampMarker = false;
        m_run.Start(start, kSampleRate);
        PushPcmTimestampMarker(m_pcmPool, m_outputQueue, start);
    } else {
        // Silence up to this packet's time; a seek (a flush of either
        // queue) or the shutdown ends it.
        const uint64_t inputFlushes = m_inputQueue->FlushCount();
        const uint64_t outputFlushes = m_outputQueue.FlushCount();
        m_run.QueueSilence(m_run.GapBefore(start), m_head.channels, m_pcmPool, m_outputQueue, [&] {
            return m_stop || m_inputQueue->FlushCount() != inputFlushes ||
                   m_outputQueue.FlushCount() != outputFlushes;
        });
    }
    PushSamples(m_pcm + size_t(first) * size_t(m_head.channels), count, start);
}

void OpusDecoder::PushSamples(const int16_t* samples, int32_t count, MediaTime timestamp) {
    // Sound that cannot get a frame is dropped, but still counted, so that
    // what follows keeps its time.
    m_run.Advance(uint64_t(count));
    PcmFrame* frame = m_pcmPool.Acquire(m_head.channels, count);
    if (!frame) return;
    frame->timestamp = timestamp;
    frame->sampleCount = count;
    frame->channels = m_head.channels;
    std::memcpy(frame->samples, samples, sizeof(int16_t) * size_t(count) * size_t(m_head.channels));
    m_outputQueue.Push(frame);
}
