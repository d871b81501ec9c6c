// The walk over a picture shared by the vector conversion routines: rows
// (in pairs for 4:2:0, which share a chroma row), the vector kernel for the
// part of each row it can take, the scalar rule for the rest, and the channel
// sums for the average colour gathered on the way.
#pragma once

#include "decode/YuvToBgraAverage.h"
#include "decode/YuvToBgraFixedPoint.h"
#include "framework/Frames.h"

#include <cstdint>

// One or two picture rows and the chroma row they use. For one row, index 1
// is unused.
struct YuvToBgraRowSet {
    const uint8_t* y[2];
    const uint8_t* a[2];  // null without an alpha plane
    const uint8_t* u;
    const uint8_t* v;
    uint8_t* out[2];
    uint32_t rowCount;  // 1 or 2
};

// Converts the first pixels of each row of the set with the constants `k`,
// at most `limit` of them (the picture width), where pixel x uses chroma
// column x >> shift. Returns how many it converted (the same for every row)
// and adds the output bytes of those pixels to `sums` (the A sum only with
// alpha).
using YuvToBgraRowKernel = uint32_t (*)(const YuvToBgraRowSet& rows, uint32_t limit, const yuvfp::Coefficients& k,
                                        YuvToBgraSums& sums);

// Whether a vector kernel may write this output row with streaming stores:
// they write whole cache lines without reading them first and leave the
// caches to the decoder, since a converted picture is read again only when
// the main thread copies it into the texture, after it has waited in the
// output queue. They need rows on 64-byte lines (a width that is a multiple
// of 16 in a frame's own storage): a set streams when each of its rows starts
// on one, else it takes plain stores. ConvertYuvToBgraRows ends with a store
// fence, so that the picture is in memory before it is handed on.
inline bool YuvToBgraRowsStream(const YuvToBgraRowSet& rows) {
    for (uint32_t i = 0; i < rows.rowCount; ++i)
        if ((reinterpret_cast<uintptr_t>(rows.out[i]) & 63) != 0) return false;
    return true;
}

// The kernels of one instruction set, by layout.
struct YuvToBgraKernels {
    YuvToBgraRowKernel rows420[2][2];  // [with alpha][row count - 1]
    YuvToBgraRowKernel row444[2];      // [with alpha]
};

// Converts the whole picture with the kernels for the body of each row, then
// fills the average colour from the sums.
void ConvertYuvToBgraRows(const YuvFrame& yuv, uint8_t* pixels, float averageColor[4],
                          const YuvToBgraKernels& kernels);
