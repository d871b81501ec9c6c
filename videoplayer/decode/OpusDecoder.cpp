#include "decode/OpusDecoder.h"

#include "decode/AudioDecodeLoop.h"
#include "framework/PlaybackStatistics.h"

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
constexpr MediaTime kMaxGapFill = 10'000'000'000;  // 10 s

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
    m_run.SetFormat(kSampleRate, m_head.channels, kMaxGapFill);
    StartCodec();
    RunAudioDecodeLoop(
        m_inputQueue, m_outputQueue, m_stop,
        [this](const IEncodedFrame& marker) {
            StartCodec();
            m_run.Restart(marker.GetSeekTarget(), marker.GetTimestamp(), m_pcmPool, m_outputQueue);
        },
        [this](const IEncodedFrame& frame) { DecodeFrame(frame); }, [this] { m_run.Finish(m_pcmPool, m_outputQueue); });
}

void OpusDecoder::StartCodec() {
    opus_multistream_decoder_ctl(m_state, OPUS_RESET_STATE);
    m_skip = m_head.preSkip;
}

void OpusDecoder::DecodeFrame(const IEncodedFrame& frame) {
    // Every pass of a loop starts as the first did: a fresh codec state and
    // the pre-skip dropped.
    if (m_run.BeginsPass(frame)) StartCodec();
    const bool plays = m_run.Plays(frame);
    const int64_t blockStart = PcmSignedTime(frame.GetTimestamp()) - PcmSignedTime(m_metadata->codecDelay);
    const int64_t padding = frame.GetDiscardPadding();
    const int32_t count = frame.GetChunkCount();
    int64_t decoded = 0;  // samples of the block before this chunk
    for (int32_t i = 0; i < count && !m_stop; ++i) {
        const uint8_t* data = nullptr;
        uint32_t size = 0;
        if (!frame.GetChunk(i, data, size)) continue;
        const int32_t samples = DecodePacket(data, size);
        const int64_t packetStart = blockStart + PcmSamplesToNs(decoded, kSampleRate);
        decoded += samples;
        const int32_t front = std::min(m_skip, samples);
        m_skip -= front;
        int32_t back = 0;
        if (i == count - 1 && padding > 0)
            back = int32_t(std::min<int64_t>(PcmNsToSamples(padding, kSampleRate), samples - front));
        if (!plays) continue;
        Emit(front, samples - front - back, packetStart + PcmSamplesToNs(front, kSampleRate));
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
    const int16_t* pcm = m_pcm + size_t(first) * size_t(m_head.channels);
    const size_t channels = size_t(m_head.channels);
    m_run.Emit(
        count, time,
        [&](int16_t* out, int32_t from, int32_t n) {
            std::memcpy(out, pcm + size_t(from) * channels, sizeof(int16_t) * size_t(n) * channels);
        },
        m_pcmPool, m_outputQueue, SeekOrStop(*m_inputQueue, m_outputQueue, m_stop));
}
