/*
 * Presents one buffer through the encoded-frame interface with fixed answers for the rest; only
 * the pointer is stored, so the buffer must outlive the frame.
 */
#include "webm/TestEncodedFrame.h"

TestEncodedFrame::TestEncodedFrame(const uint8_t* data, uint32_t size) : m_data(data), m_size(size) {}

int32_t TestEncodedFrame::GetChunkCount() const { return 1; }

MediaTime TestEncodedFrame::GetTimestamp() const { return 0; }

// Only the pointer decides: a non-null buffer of size 0 is no marker.
bool TestEncodedFrame::IsFlushMarker() const { return m_data == nullptr; }

// Every index names the one buffer.
bool TestEncodedFrame::GetChunk(int32_t, const uint8_t*& data, uint32_t& size) const {
    data = m_data;
    size = m_size;
    return true;
}

bool TestEncodedFrame::GetAlphaChunk(const uint8_t*&, uint32_t&) const { return false; }

bool TestEncodedFrame::IsDecodeOnly() const { return false; }
