// Codec private data laced the Xiph way (Vorbis headers): a byte holding
// the piece count minus one, the Xiph-coded sizes of every piece but the
// last, then the pieces; the last one takes the rest.
#pragma once

#include <cstddef>
#include <cstdint>

// False when the lacing is malformed (sizes beyond the data, no count byte).
bool WebmXiphPieceCount(const uint8_t* data, size_t size, unsigned& count);
bool WebmXiphPiece(const uint8_t* data, size_t size, unsigned index, const uint8_t*& piece, size_t& pieceSize);
