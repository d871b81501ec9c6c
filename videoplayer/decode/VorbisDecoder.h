// Vorbis audio decoder: initialises libvorbis from the three header packets
// of the track's codec data, then decodes encoded frames on its thread into
// interleaved 16-bit PcmFrames. Every run of sound (at the start and after
// each flush marker) is led by a timestamp marker: an empty PcmFrame that
// carries the media time of the first sample that plays (PcmRun tells how
// runs, seeks, gaps and loop passes are laid out). A flush marker, and the
// start of every loop pass, restarts the synthesis, so no sound from before
// it is overlapped into the sound after it.
//
// Media time of the sound: a block's first packet begins at the block's
// timestamp, each further packet of a laced block where the one before it
// ends (a packet lasts a quarter of the previous block size and a quarter
// of its own). The first packet after a restart gives no sound. Decode-only
// frames are decoded (so that the first frame after them sounds at once);
// after a seek their sound from the target on plays. A block's
// DiscardPadding is cut from its end.
#pragma once

#include "decode/PcmRun.h"
#include "framework/FramePools.h"
#include "framework/FrameQueue.h"
#include "framework/Frames.h"
#include "framework/IAudioDecoder.h"
#include "framework/Metadata.h"

#include <QuorMutex.h>
#include <QuorThread.h>

#include <vorbis/codec.h>

#include <atomic>
#include <cstdint>

class VorbisDecoder : public IAudioDecoder, public FrameOwner<PcmFrame> {
public:
    // Starts the decode thread once libvorbis accepts the headers; otherwise
    // GetError reports 1 and nothing runs. The metadata and the input queue
    // are borrowed.
    VorbisDecoder(const AudioMetadata* metadata, EncodedFrameQueue* inputQueue);
    // Precondition: the input queue has been closed and every PcmFrame taken
    // from the output queue has been released.
    ~VorbisDecoder() override;
    VorbisDecoder(const VorbisDecoder&) = delete;
    VorbisDecoder& operator=(const VorbisDecoder&) = delete;

    FrameQueue<PcmFrame>* GetOutputQueue() override { return &m_outputQueue; }
    int32_t GetError() override { return m_error; }
    // The decoded sound's format from the identification header (channels,
    // sampleRate; bitsPerSample 16; no codec data), whatever the container
    // declares. Zero channels and rate when the headers were rejected.
    const AudioMetadata* GetOutputMetadata() override { return &m_outputMetadata; }

    void ReturnFrame(PcmFrame* frame) override;

    // 0 nothing initialised, 1 info and comment records, 2 also the DSP
    // state and the block (decoding runs).
    int32_t GetStage() const { return m_stage; }
    // Channels of the decoded sound: the identification header's count.
    int32_t GetChannels() const { return m_channels; }
    // Samples per second of the decoded sound, from the same header.
    uint32_t GetSampleRate() const { return m_outputMetadata.sampleRate; }

private:
    bool Initialize();
    void DecodeThread();
    void StartSynthesis();
    void DecodeFrame(const IEncodedFrame& frame);
    // Decodes one packet beginning at media time `packetStart` and queues
    // its sound (when it `plays`) less `padding` ns at its end; returns how
    // many samples the packet lasts.
    int64_t DecodePacket(const uint8_t* data, uint32_t size, int64_t packetStart, bool plays, int64_t padding);

    QuorMutex m_poolMutex;
    PcmFramePool m_pcmPool;
    EncodedFrameQueue* m_inputQueue;
    FrameQueue<PcmFrame> m_outputQueue;
    const AudioMetadata* m_metadata;
    AudioMetadata m_outputMetadata;
    vorbis_info m_info;
    vorbis_comment m_comment;
    vorbis_dsp_state m_dsp;
    vorbis_block m_block;
    int32_t m_stage = 0;
    int32_t m_channels = 0;
    std::atomic<bool> m_stop{false};
    QuorThread m_decodeThread;
    int32_t m_error = 1;

    // Decode-thread state.
    int64_t m_packetNumber = 3;  // the headers were packets 0 to 2
    long m_previousBlockSize = 0;  // 0 after a restart
    PcmRun m_run;
};
