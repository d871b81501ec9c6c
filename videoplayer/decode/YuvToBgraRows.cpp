#include "decode/YuvToBgraRows.h"

#include "decode/YuvToBgra.h"
#include "decode/YuvToBgraFixedPoint.h"

#include <cstddef>

namespace {

// Pixels [from, width) of one row with the scalar rule; chroma columns are
// clamped to the last one.
void ConvertRowTail(const uint8_t* yRow, const uint8_t* aRow, const uint8_t* uRow, const uint8_t* vRow,
                    uint8_t* out, uint32_t from, uint32_t width, int shift, uint32_t chromaWidth,
                    YuvToBgraSums& sums) {
    for (uint32_t x = from; x < width; ++x) {
        uint32_t cx = x >> shift;
        if (cx > chromaWidth - 1) cx = chromaWidth - 1;
        uint8_t* p = out + 4 * size_t(x);
        yuvfp::StorePixel(yRow[x], uRow[cx], vRow[cx], aRow ? aRow[x] : 255, p);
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
    const uint32_t chromaWidth = width >> shift;
    const uint32_t chromaHeight = height >> shift;
    if ((shift != 0 && shift != 1) || chromaWidth == 0 || chromaHeight == 0) {
        // Other layouts and 4:2:0 pictures without chroma samples are rare
        // and small enough for the scalar routine.
        ConvertYuvToBgraReference(yuv, pixels, averageColor);
        return;
    }
    const int alpha = yuv.a ? 1 : 0;
    // Below this column no chroma index needs clamping.
    const uint32_t limit = chromaWidth << shift;
    const uint32_t rowsPerSet = 1u << shift;
    YuvToBgraSums sums;
    for (uint32_t r = 0; r < height; r += rowsPerSet) {
        YuvToBgraRowSet set;
        set.rowCount = height - r < rowsPerSet ? height - r : rowsPerSet;
        uint32_t cr = r >> shift;
        if (cr > chromaHeight - 1) cr = chromaHeight - 1;
        set.u = yuv.u + size_t(cr) * chromaWidth;
        set.v = yuv.v + size_t(cr) * chromaWidth;
        for (uint32_t i = 0; i < 2; ++i) {
            const size_t row = r + (i < set.rowCount ? i : 0);
            set.y[i] = yuv.y + row * width;
            set.a[i] = yuv.a ? yuv.a + row * width : nullptr;
            set.out[i] = pixels + row * width * 4;
        }
        const YuvToBgraRowKernel kernel =
            shift ? kernels.rows420[alpha][set.rowCount - 1] : kernels.row444[alpha];
        const uint32_t done = kernel(set, limit, sums);
        for (uint32_t i = 0; i < set.rowCount; ++i)
            ConvertRowTail(set.y[i], set.a[i], set.u, set.v, set.out[i], done, width, shift, chromaWidth, sums);
    }
    if (!yuv.a) sums.a = 255 * uint64_t(width) * height;
    AverageColorFromSums(sums, uint64_t(width) * height, averageColor);
}
