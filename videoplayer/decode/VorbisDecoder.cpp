#include "decode/VorbisDecoder.h"

#include "decode/ChannelOrder.h"

#include "decode/AudioDecodeLoop.h"
#include "decode/VorbisPcm.h"

#include <QuorServices.h>

#include <ogg/ogg.h>

#include <cstring>

namespace {

constexpr uint32_t kQueueLimit = 30;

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
    RunAudioDecodeLoop(
        m_inputQueue, m_outputQueue, m_stop,
        [this] {
            // The blocks before the seek must not be overlapped with the
            // first block after it.
            vorbis_synthesis_restart(&m_dsp);
            m_needTimestampMarker = true;
        },
        [this](const IEncodedFrame& frame) {
            if (frame.IsDecodeOnly()) return;
            const MediaTime timestamp = frame.GetTimestamp();
            const int32_t count = frame.GetChunkCount();
            for (int32_t i = 0; i < count && !m_stop; ++i) {
                const uint8_t* data = nullptr;
                uint32_t size = 0;
                if (!frame.GetChunk(i, data, size) || !data || size == 0) continue;
                DecodePacket(data, size, timestamp);
            }
        });
}

void VorbisDecoder::DecodePacket(const uint8_t* data, uint32_t size, MediaTime timestamp) {
    ogg_packet packet;
    std::memset(&packet, 0, sizeof(packet));
    packet.packet = const_cast<unsigned char*>(data);  // libvorbis only reads it
    packet.bytes = size;
    packet.b_o_s = 0;
    packet.e_o_s = 0;
    packet.granulepos = -1;
    packet.packetno = m_packetNumber++;
    if (vorbis_synthesis(&m_block, &packet) != 0) return;
    if (vorbis_synthesis_blockin(&m_dsp, &m_block) != 0) return;

    float** pcm = nullptr;
    int available = vorbis_synthesis_pcmout(&m_dsp, &pcm);
    if (m_needTimestampMarker) {
        PushPcmTimestampMarker(m_pcmPool, m_outputQueue, timestamp);
        m_needTimestampMarker = false;
        m_run.Start(timestamp, m_outputMetadata.sampleRate);
    } else if (available > 0) {
        // Silence up to this packet's time; a seek (a flush of either
        // queue) or shutdown ends it.
        const uint64_t inputFlushes = m_inputQueue->FlushCount();
        const uint64_t outputFlushes = m_outputQueue.FlushCount();
        m_run.QueueSilence(m_run.GapBefore(timestamp), m_channels, m_pcmPool, m_outputQueue, [&] {
            return m_stop || m_inputQueue->FlushCount() != inputFlushes ||
                   m_outputQueue.FlushCount() != outputFlushes;
        });
    }
    while (available > 0 && !m_stop) {
        // Sound that cannot get a frame is dropped, but still consumed.
        if (PcmFrame* frame = m_pcmPool.Acquire(m_channels, available)) {
            frame->timestamp = timestamp;
            frame->sampleCount = available;
            frame->channels = m_channels;
            InterleaveVorbisPcm(pcm, m_channels, available, frame->samples, VorbisToWavOrder(m_channels));
            m_outputQueue.Push(frame);
        }
        m_run.Advance(uint64_t(available));
        vorbis_synthesis_read(&m_dsp, available);
        available = vorbis_synthesis_pcmout(&m_dsp, &pcm);
    }
}
