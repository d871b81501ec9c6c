// Minimal encoded frames for tests.
#pragma once

#include "framework/IEncodedFrame.h"

namespace vptest {

// An encoded frame that only carries a timestamp.
class StampFrame : public IEncodedFrame {
public:
    explicit StampFrame(MediaTime t) : m_t(t) {}
    int32_t GetChunkCount() const override { return 0; }
    MediaTime GetTimestamp() const override { return m_t; }
    bool IsFlushMarker() const override { return false; }
    bool GetChunk(int32_t, const uint8_t*&, uint32_t&) const override { return false; }
    bool GetAlphaChunk(const uint8_t*&, uint32_t&) const override { return false; }
    bool IsDecodeOnly() const override { return false; }

private:
    MediaTime m_t;
};

inline IEncodedFrame* Stamp(MediaTime t) { return QUOR_NEW(StampFrame, "test/StampFrame", t); }

}  // namespace vptest
