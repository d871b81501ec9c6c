/*
 * Walks the picture in sets of one or two rows, lets the kernel convert the front of each row and
 * finishes the rest pixel by pixel. Both add their output bytes to the same sums, so the average
 * colour needs no second pass over the pixels.
 */
#include "decode/YuvToBgraRows.h"

#include "decode/YuvToBgra.h"

#include <cstddef>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace {

// Pixels [from, width) of one row with the scalar rule.
void ConvertRowTail(const yuvfp::Coefficients& k, const uint8_t* yRow, const uint8_t* aRow, const uint8_t* uRow,
                    const uint8_t* vRow, uint8_t* out, uint32_t from, uint32_t width, int shift,
                    YuvToBgraSums& sums) {
    for (uint32_t x = from; x < width; ++x) {
        uint8_t* p = out + 4 * size_t(x);
        yuvfp::StorePixel(k, yRow[x], uRow[x >> shift], vRow[x >> shift], aRow ? aRow[x] : 255, p);
        sums.b += p[0];
        sums.g += p[1];
        sums.r += p[2];
        sums.a += p[3];
    }
}

}  // namespace

void ConvertYuvToBgraRows(const YuvFrame& yuv, uint8_t* pixels, float averageColor[4],
                          const YuvToBgraKernels& kernels) {
    const uint32_t width = yuv.width;
    const uint32_t height = yuv.height;
    const int shift = yuv.chromaShift;
    if (shift != 0 && shift != 1) {
        // Other layouts are never made; the scalar routine takes them.
        ConvertYuvToBgraReference(yuv, pixels, averageColor);
        return;
    }
    const yuvfp::Coefficients& k = yuvfp::CoefficientsFor(yuv.colour);
    const int alpha = yuv.a ? 1 : 0;
    const uint32_t rowsPerSet = 1u << shift;
    YuvToBgraSums sums;
    for (uint32_t r = 0; r < height; r += rowsPerSet) {
        YuvToBgraRowSet set;
        // An odd height leaves a single row at the end: height 5 in 4:2:0 gives sets of 2, 2 and
        // 1.
        set.rowCount = height - r < rowsPerSet ? height - r : rowsPerSet;
        set.u = yuv.URow(r >> shift);
        set.v = yuv.VRow(r >> shift);
        for (uint32_t i = 0; i < 2; ++i) {
            // In a one-row set the second entry repeats row r, so no pointer is formed beyond the
            // last row.
            const uint32_t row = r + (i < set.rowCount ? i : 0);
            set.y[i] = yuv.YRow(row);
            set.a[i] = yuv.ARow(row);
            set.out[i] = pixels + size_t(row) * width * 4;
        }
        const YuvToBgraRowKernel kernel =
            shift ? kernels.rows420[alpha][set.rowCount - 1] : kernels.row444[alpha];
        // For width 37, a kernel taking 16 pixels per step returns 32 and the tail converts pixels
        // 32 to 36.
        const uint32_t done = kernel(set, width, k, sums);
        for (uint32_t i = 0; i < set.rowCount; ++i)
            ConvertRowTail(k, set.y[i], set.a[i], set.u, set.v, set.out[i], done, width, shift, sums);
    }
    // Without alpha the kernels leave the A sum alone and only the tails add to it, so the full
    // total is set here.
    if (!yuv.a) sums.a = 255 * uint64_t(width) * height;
    AverageColorFromSums(sums, uint64_t(width) * height, averageColor);
#if defined(__x86_64__) || defined(__i386__)
    _mm_sfence();  // after the kernels' streaming stores
#endif
}
