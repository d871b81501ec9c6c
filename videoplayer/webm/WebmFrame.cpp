/*
 * Presents one demuxed packet, or a flush marker when the packet pointer is null, through the
 * encoded frame interface. The accessors test that pointer first, so a marker reports zero chunks,
 * no data and no padding. Packet frames forward to the demuxer's accessors, and the chunk pointers
 * they hand out last only as long as the packet.
 */
#include "webm/WebmFrame.h"

#include "webm/WebMParser.h"

#include <limits>

namespace {
constexpr uint64_t kAlphaBlockAddId = 1;

// Packet pieces are bounded by the demuxer far below 4 GiB; anything larger
// is not handed out.
bool ToChunk(const uint8_t* piece, size_t pieceSize, const uint8_t*& data, uint32_t& size) {
    // A refused piece leaves data and size as the caller set them; both callers clear them to null
    // and 0 beforehand.
    if (pieceSize > std::numeric_limits<uint32_t>::max()) return false;
    data = piece;
    size = static_cast<uint32_t>(pieceSize);
    return true;
}
}  // namespace

WebmFrame::WebmFrame(WebmPacket* packet, const WebMParser* parser, MediaTime timeOffset, bool decodeOnly)
    : m_packet(packet), m_parser(parser), m_timeOffset(timeOffset), m_decodeOnly(decodeOnly) {}

// With no packet to add to, m_timeOffset holds the marker's whole timestamp, which GetTimestamp
// returns as it is.
WebmFrame::WebmFrame(const WebMParser* parser, MediaTime timestamp, uint32_t generation, MediaTime seekTarget)
    : m_packet(nullptr),
      m_parser(parser),
      m_timeOffset(timestamp),
      m_decodeOnly(false),
      m_generation(generation),
      m_seekTarget(seekTarget) {}

WebmFrame::~WebmFrame() {
    // Asks the parser for its mode at destruction, so a non-null parser must still be alive here.
    // Freeing in loop mode would release a packet the parser still replays.
    if (m_packet && !(m_parser && m_parser->IsLoopMode())) WebmFreePacket(m_packet);
}

int32_t WebmFrame::GetChunkCount() const {
    if (!m_packet) return 0;
    unsigned count = WebmPacketFrameCount(m_packet);
    return count > static_cast<unsigned>(std::numeric_limits<int32_t>::max())
               ? std::numeric_limits<int32_t>::max()
               : static_cast<int32_t>(count);
}

MediaTime WebmFrame::GetTimestamp() const {
    if (!m_packet) return m_timeOffset;
    return WebmPacketTimestamp(m_packet) + m_timeOffset;
}

bool WebmFrame::IsFlushMarker() const { return m_packet == nullptr; }

bool WebmFrame::GetChunk(int32_t index, const uint8_t*& data, uint32_t& size) const {
    if (!m_packet) return false;
    // Cleared only past the packet check: a flush marker leaves the caller's values alone, while a
    // bad index yields null and 0.
    data = nullptr;
    size = 0;
    if (index < 0) return false;
    const uint8_t* piece = nullptr;
    size_t pieceSize = 0;
    if (!WebmPacketFrame(m_packet, static_cast<unsigned>(index), piece, pieceSize)) return false;
    return ToChunk(piece, pieceSize, data, size);
}

bool WebmFrame::GetAlphaChunk(const uint8_t*& data, uint32_t& size) const {
    if (!m_packet) return false;
    data = nullptr;
    size = 0;
    const uint8_t* piece = nullptr;
    size_t pieceSize = 0;
    if (!WebmPacketAdditional(m_packet, kAlphaBlockAddId, piece, pieceSize)) return false;
    return ToChunk(piece, pieceSize, data, size);
}

bool WebmFrame::IsDecodeOnly() const { return m_decodeOnly; }

int64_t WebmFrame::GetDiscardPadding() const { return m_packet ? WebmPacketDiscardPadding(m_packet) : 0; }

bool WebmFrame::GetLoopPass(MediaTime& start, MediaTime& end) const {
    if (!m_inLoopPass) return false;
    start = m_passStart;
    end = m_passEnd;
    return true;
}

void WebmFrame::SetLoopPass(MediaTime start, MediaTime end) {
    m_inLoopPass = true;
    m_passStart = start;
    m_passEnd = end;
}
