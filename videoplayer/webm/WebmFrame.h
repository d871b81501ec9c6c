// The encoded frame of one demuxed WebM block, or a flush marker.
//
// Chunks point straight into the demuxer's packet memory; nothing is
// copied. The frame owns its packet unless its parser is in loop mode: then
// the parser keeps every packet for replay and frees them when it is
// destroyed, so every frame must be destroyed before its parser.
#pragma once

#include "framework/IEncodedFrame.h"
#include "webm/WebmDemuxer.h"

class WebMParser;

class WebmFrame final : public IEncodedFrame {
public:
    // A packet frame: its timestamp is the packet's plus `timeOffset`.
    // `parser` may be null (the frame then owns the packet).
    WebmFrame(WebmPacket* packet, const WebMParser* parser, MediaTime timeOffset, bool decodeOnly);
    // A flush marker with the given timestamp, completing seek `generation`
    // to `seekTarget`.
    WebmFrame(const WebMParser* parser, MediaTime timestamp, uint32_t generation = 0,
              MediaTime seekTarget = kNoMediaTime);
    ~WebmFrame() override;
    WebmFrame(const WebmFrame&) = delete;
    WebmFrame& operator=(const WebmFrame&) = delete;

    int32_t GetChunkCount() const override;
    MediaTime GetTimestamp() const override;
    bool IsFlushMarker() const override;
    bool GetChunk(int32_t index, const uint8_t*& data, uint32_t& size) const override;
    bool GetAlphaChunk(const uint8_t*& data, uint32_t& size) const override;
    bool IsDecodeOnly() const override;
    uint32_t GetSeekGeneration() const override { return m_generation; }
    int64_t GetDiscardPadding() const override;
    MediaTime GetSeekTarget() const override { return m_seekTarget; }
    bool GetLoopPass(MediaTime& start, MediaTime& end) const override;
    // Looped playback: the frame belongs to the pass [start, end).
    void SetLoopPass(MediaTime start, MediaTime end);

private:
    WebmPacket* m_packet;
    const WebMParser* m_parser;
    MediaTime m_timeOffset;
    bool m_decodeOnly;
    uint32_t m_generation = 0;
    MediaTime m_seekTarget = kNoMediaTime;
    bool m_inLoopPass = false;
    MediaTime m_passStart = 0;
    MediaTime m_passEnd = kNoMediaTime;
};
