#include "webm/WebmXiphLacing.h"

namespace {

// Reads one Xiph-coded size at `pos` (a run of 255s and a final byte).
bool ReadLaceSize(const uint8_t* data, size_t size, size_t& pos, size_t& value) {
    value = 0;
    uint8_t byte;
    do {
        if (pos >= size) return false;
        byte = data[pos++];
        value += byte;
    } while (byte == 255);
    return true;
}

// Walks the lace header: the piece count, where the pieces begin and the
// bytes taken by all pieces but the last.
bool ReadLaceHeader(const uint8_t* data, size_t size, unsigned& count, size_t& headerEnd, size_t& lacedBytes) {
    if (!data || size < 1) return false;
    count = unsigned(data[0]) + 1;
    size_t pos = 1;
    lacedBytes = 0;
    for (unsigned i = 0; i + 1 < count; ++i) {
        size_t pieceSize;
        if (!ReadLaceSize(data, size, pos, pieceSize)) return false;
        lacedBytes += pieceSize;
        if (lacedBytes > size) return false;
    }
    headerEnd = pos;
    return lacedBytes <= size - headerEnd;
}

}  // namespace

bool WebmXiphPieceCount(const uint8_t* data, size_t size, unsigned& count) {
    size_t headerEnd, lacedBytes;
    return ReadLaceHeader(data, size, count, headerEnd, lacedBytes);
}

bool WebmXiphPiece(const uint8_t* data, size_t size, unsigned index, const uint8_t*& piece, size_t& pieceSize) {
    unsigned count;
    size_t headerEnd, lacedBytes;
    if (!ReadLaceHeader(data, size, count, headerEnd, lacedBytes) || index >= count) return false;
    size_t pos = 1;
    size_t offset = headerEnd;
    for (unsigned i = 0; i < index; ++i) {
        size_t skipped;
        ReadLaceSize(data, size, pos, skipped);
        offset += skipped;
    }
    if (index + 1 < count) {
        ReadLaceSize(data, size, pos, pieceSize);
    } else {
        pieceSize = size - headerEnd - lacedBytes;
    }
    piece = data + offset;
    return true;
}
