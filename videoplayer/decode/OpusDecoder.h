// Opus audio decoder: initialises libopus (multistream, so mapping families
// 0 and 1 with up to eight channels) from the OpusHead of the track's codec
// data, then decodes encoded frames on its thread into interleaved 16-bit
// PcmFrames at 48 kHz, channels in WAV order.
//
// Runs. Every run of sound (at the start and after each flush marker) is
// led by a timestamp marker: an empty PcmFrame carrying the media time of
// the first sample that follows (PcmRun tells how runs, seeks, gaps and
// loop passes are laid out). A flush marker, and the start of every loop
// pass, resets the codec state, so a run or a pass decodes as a fresh
// decoder would decode the same packets.
//
// Media time of the sound: a block's decoded sound begins at the block's
// timestamp minus the track's CodecDelay. At the start of every run and
// every pass the OpusHead's pre-skip samples are dropped (at the stream
// start they are the encoder's delay); a block's DiscardPadding is cut from
// its end. Decode-only frames (a seek's pre-roll) are decoded, so that the
// decoder converges before the target; only their sound from the target on
// plays. PcmFrames carry the media time of their first sample.
//
// Gaps and losses. A block whose sound begins more than 40 ms after the
// end of the sound put out so far (the marker's time plus the samples
// since) is preceded by silence up to its time; more than 10 s ahead, it is
// taken for a break in the timestamps and starts a new run (a marker, no
// codec reset) instead. A packet that libopus
// rejects is replaced by concealed sound of its duration (its TOC's, else
// the last good packet's), so what follows stays in step; each one is
// counted (GetConcealedPacketCount and "VideoPlayer/concealedAudioPackets").
#pragma once

#include "decode/OpusHead.h"
#include "decode/PcmRun.h"
#include "framework/FramePools.h"
#include "framework/FrameQueue.h"
#include "framework/Frames.h"
#include "framework/IAudioDecoder.h"
#include "framework/Metadata.h"

#include <QuorMutex.h>
#include <QuorThread.h>

#include <atomic>
#include <cstdint>

struct OpusMSDecoder;

class OpusDecoder : public IAudioDecoder, public FrameOwner<PcmFrame> {
public:
    static constexpr int32_t kSampleRate = 48000;

    // Starts the decode thread once libopus accepts the OpusHead; otherwise
    // GetError reports 1 and nothing runs. The metadata and the input queue
    // are borrowed.
    OpusDecoder(const AudioMetadata* metadata, EncodedFrameQueue* inputQueue);
    // Precondition: the input queue has been closed and every PcmFrame taken
    // from the output queue has been released.
    ~OpusDecoder() override;
    OpusDecoder(const OpusDecoder&) = delete;
    OpusDecoder& operator=(const OpusDecoder&) = delete;

    FrameQueue<PcmFrame>* GetOutputQueue() override { return &m_outputQueue; }
    int32_t GetError() override { return m_error; }
    // From the OpusHead: its channel count, 48 kHz, 16 bits.
    const AudioMetadata* GetOutputMetadata() override { return &m_outputMetadata; }

    void ReturnFrame(PcmFrame* frame) override;

    // Channels of the decoded sound: the OpusHead's count.
    int32_t GetChannels() const { return m_head.channels; }
    // Packets replaced by concealed sound so far.
    uint64_t GetConcealedPacketCount() const { return m_concealed.load(); }

private:
    bool Initialize();
    void DecodeThread();
    // A fresh codec state: the next sound drops the pre-skip.
    void StartCodec();
    void DecodeFrame(const IEncodedFrame& frame);
    // Decodes one packet into m_pcm, concealing a packet libopus rejects;
    // the number of samples per channel.
    int32_t DecodePacket(const uint8_t* data, uint32_t size);
    // Puts out `count` samples of m_pcm from `first` on, beginning at media
    // time `time` (ns, may be negative before the stream start).
    void Emit(int32_t first, int32_t count, int64_t time);

    QuorMutex m_poolMutex;
    PcmFramePool m_pcmPool;
    EncodedFrameQueue* m_inputQueue;
    FrameQueue<PcmFrame> m_outputQueue;
    const AudioMetadata* m_metadata;
    OpusHead m_head;
    AudioMetadata m_outputMetadata;
    OpusMSDecoder* m_state = nullptr;  // tracked, "OpusDecoder/state"
    int16_t* m_pcm = nullptr;          // one packet's sound, tracked, "OpusDecoder/pcm"
    std::atomic<bool> m_stop{false};
    std::atomic<uint64_t> m_concealed{0};
    QuorThread m_decodeThread;
    int32_t m_error = 1;

    // Decode-thread state.
    int32_t m_skip = 0;            // samples still to drop at the start of the run
    PcmRun m_run;
    int32_t m_lastPacketSamples = 960;
};
