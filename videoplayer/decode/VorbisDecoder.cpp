#include "decode/VorbisDecoder.h"

#include "decode/ChannelOrder.h"

#include "decode/AudioDecodeLoop.h"
#include "decode/VorbisPcm.h"

#include <QuorServices.h>

#include <ogg/ogg.h>

#include <algorithm>
#include <cstring>
#include <limits>

namespace {

constexpr uint32_t kQueueLimit = 30;
constexpr int32_t kMaxChannels = 256;  // a Vorbis stream has at most 255

}  // namespace

VorbisDecoder::VorbisDecoder(const AudioMetadata* metadata, EncodedFrameQueue* inputQueue)
    : m_poolMutex("VorbisDecoder", "m_poolMutex"),
      m_pcmPool(m_poolMutex, "VorbisDecoder::m_pcmPool"),
      m_inputQueue(inputQueue),
      m_outputQueue(kQueueLimit, this),
      m_metadata(metadata) {
    std::memset(&m_info, 0, sizeof(m_info));
    std::memset(&m_comment, 0, sizeof(m_comment));
    std::memset(&m_dsp, 0, sizeof(m_dsp));
    std::memset(&m_block, 0, sizeof(m_block));
    if (!Initialize()) return;
    m_error = 0;
    m_decodeThread = QuorThread::Start(&VorbisDecoder::DecodeThread, this);
}

bool VorbisDecoder::Initialize() {
    if (!m_metadata || m_metadata->codec != AudioCodec_Vorbis) return false;
    vorbis_info_init(&m_info);
    vorbis_comment_init(&m_comment);
    m_stage = 1;
    for (int i = 0; i < 3; ++i) {
        const CodecInitializationData& header = m_metadata->codecData[i];
        if (!header.data || header.size == 0) return false;
        ogg_packet packet;
        std::memset(&packet, 0, sizeof(packet));
        packet.packet = header.data;
        packet.bytes = header.size;
        packet.b_o_s = i == 0 ? 1 : 0;
        packet.e_o_s = 0;
        packet.granulepos = 0;
        packet.packetno = i;
        if (vorbis_synthesis_headerin(&m_info, &m_comment, &packet) != 0) return false;
    }
    // The sound is sized, read and played by the identification header's
    // channel count and rate; the container's values are only informative.
    // No rate is not a stream this decoder can play.
    if (m_info.channels < 1 || m_info.rate < 1 || m_info.rate > 0x7fffffffL) return false;
    m_channels = m_info.channels;
    if (vorbis_synthesis_init(&m_dsp, &m_info) != 0) return false;  // the library cleared the state
    if (vorbis_block_init(&m_dsp, &m_block) != 0) {
        vorbis_dsp_clear(&m_dsp);
        return false;
    }
    m_stage = 2;
    m_outputMetadata.codec = m_metadata->codec;
    m_outputMetadata.channels = uint32_t(m_info.channels);
    m_outputMetadata.bitsPerSample = 16;
    m_outputMetadata.sampleRate = uint32_t(m_info.rate);
    return true;
}

VorbisDecoder::~VorbisDecoder() {
    // The stop flag goes first: a flush marker handled after the close
    // below reopens the queue, and the thread then sees the flag and closes
    // it again instead of blocking on it.
    m_stop = true;
    m_outputQueue.Close();
    // A thread parked at the end of its input looks at the flag again.
    if (m_inputQueue) m_inputQueue->WakeWaiters();
    if (m_decodeThread.IsJoinable()) m_decodeThread.Join();
    if (m_stage == 2) {
        vorbis_block_clear(&m_block);
        vorbis_dsp_clear(&m_dsp);
    }
    if (m_stage >= 1) {
        vorbis_comment_clear(&m_comment);
        vorbis_info_clear(&m_info);
    }
    // Members go in reverse order: the output queue hands its frames back to
    // the pool, the pool frees them, then the mutex goes.
}

void VorbisDecoder::ReturnFrame(PcmFrame* frame) { m_pcmPool.Return(frame); }

void VorbisDecoder::DecodeThread() {
    tmTaskletZone zone(2, "VorbisDecoder::DecodeThread");
    m_run.SetFormat(m_outputMetadata.sampleRate, m_channels);
    RunAudioDecodeLoop(
        m_inputQueue, m_outputQueue, m_stop,
        [this](const IEncodedFrame& marker) {
            // The blocks before the seek must not be overlapped with the
            // first block after it.
            StartSynthesis();
            m_run.Restart(marker.GetSeekTarget(), marker.GetTimestamp(), m_pcmPool, m_outputQueue);
        },
        [this](const IEncodedFrame& frame) { DecodeFrame(frame); },
        [this] { m_run.Finish(m_pcmPool, m_outputQueue); });
}

void VorbisDecoder::StartSynthesis() {
    vorbis_synthesis_restart(&m_dsp);
    m_previousBlockSize = 0;
}

void VorbisDecoder::DecodeFrame(const IEncodedFrame& frame) {
    // Every pass of a loop starts the synthesis afresh, as the first did.
    if (m_run.BeginsPass(frame)) StartSynthesis();
    const bool plays = m_run.Plays(frame);
    const int64_t blockStart = PcmSignedTime(frame.GetTimestamp());
    const int64_t padding = frame.GetDiscardPadding();
    const int32_t count = frame.GetChunkCount();
    int64_t offset = 0;  // samples of the block before this chunk
    for (int32_t i = 0; i < count && !m_stop; ++i) {
        const uint8_t* data = nullptr;
        uint32_t size = 0;
        if (!frame.GetChunk(i, data, size) || !data || size == 0) continue;
        const int64_t packetStart = blockStart + PcmSamplesToNs(offset, m_outputMetadata.sampleRate);
        offset += DecodePacket(data, size, packetStart, plays, i == count - 1 ? padding : 0);
    }
}

int64_t VorbisDecoder::DecodePacket(const uint8_t* data, uint32_t size, int64_t packetStart, bool plays,
                                    int64_t padding) {
    ogg_packet packet;
    std::memset(&packet, 0, sizeof(packet));
    packet.packet = const_cast<unsigned char*>(data);  // libvorbis only reads it
    packet.bytes = size;
    packet.b_o_s = 0;
    packet.e_o_s = 0;
    packet.granulepos = -1;
    packet.packetno = m_packetNumber++;
    // A packet's sound lasts a quarter of the previous block and a quarter
    // of its own (the first after a restart gives none, but its time still
    // passes); its sound ends where the next packet's begins.
    const long blockSize = vorbis_packet_blocksize(&m_info, &packet);
    if (blockSize <= 0) return 0;
    const int64_t duration = (m_previousBlockSize > 0 ? m_previousBlockSize : blockSize) / 4 + blockSize / 4;
    if (vorbis_synthesis(&m_block, &packet) != 0) return duration;
    if (vorbis_synthesis_blockin(&m_dsp, &m_block) != 0) return duration;
    m_previousBlockSize = blockSize;

    float** pcm = nullptr;
    int available = vorbis_synthesis_pcmout(&m_dsp, &pcm);
    int64_t back = padding > 0 ? PcmNsToSamples(padding, m_outputMetadata.sampleRate) : 0;
    // Sound that comes out ends at the packet's end.
    int64_t time = packetStart + PcmSamplesToNs(duration - std::min<int64_t>(available, duration),
                                             m_outputMetadata.sampleRate);
    const SeekOrStop interrupted(*m_inputQueue, m_outputQueue, m_stop);
    while (available > 0 && !m_stop) {
        const int32_t cut = int32_t(std::min<int64_t>(back, available));
        back -= cut;
        if (plays) {
            const uint8_t* order = VorbisToWavOrder(m_channels);
            m_run.Emit(
                available - cut, time,
                [&](int16_t* out, int32_t first, int32_t n) {
                    const float* channels[kMaxChannels];
                    for (int32_t c = 0; c < m_channels && c < kMaxChannels; ++c) channels[c] = pcm[c] + first;
                    InterleaveVorbisPcm(channels, m_channels, n, out, order);
                },
                m_pcmPool, m_outputQueue, interrupted);
        }
        time += PcmSamplesToNs(available, m_outputMetadata.sampleRate);
        vorbis_synthesis_read(&m_dsp, available);
        available = vorbis_synthesis_pcmout(&m_dsp, &pcm);
    }
    return duration;
}
