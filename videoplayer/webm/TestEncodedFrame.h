// An encoded frame over one buffer that its creator owns, for driving the
// decoders without a container: one chunk, timestamp 0, no alpha. A null
// buffer makes it a flush marker.
#pragma once

#include "framework/IEncodedFrame.h"

class TestEncodedFrame final : public IEncodedFrame {
public:
    TestEncodedFrame(const uint8_t* data, uint32_t size);

    int32_t GetChunkCount() const override;
    MediaTime GetTimestamp() const override;
    bool IsFlushMarker() const override;
    bool GetChunk(int32_t index, const uint8_t*& data, uint32_t& size) const override;
    bool GetAlphaChunk(const uint8_t*& data, uint32_t& size) const override;
    bool IsDecodeOnly() const override;

private:
    const uint8_t* m_data;
    uint32_t m_size;
};
