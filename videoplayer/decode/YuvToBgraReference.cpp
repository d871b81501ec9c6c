// The scalar conversion routine: the definition of the output bytes that
// every faster routine must reproduce exactly.
#include "decode/YuvToBgra.h"

#include "decode/YuvToBgraAverage.h"
#include "decode/YuvToBgraFixedPoint.h"

#include <cstddef>

void ConvertYuvToBgraReference(const YuvFrame& yuv, uint8_t* pixels, float averageColor[4]) {
    const yuvfp::Coefficients& k = yuvfp::CoefficientsFor(yuv.colour);
    const uint32_t width = yuv.width;
    const uint32_t height = yuv.height;
    const int shift = yuv.chromaShift;
    // Pixels 2k and 2k + 1 (4:2:0) share chroma sample k; an odd size has
    // a chroma sample of its own for its last column and row.
    for (uint32_t r = 0; r < height; ++r) {
        const uint8_t* yRow = yuv.YRow(r);
        const uint8_t* aRow = yuv.ARow(r);
        const uint8_t* uRow = yuv.URow(r >> shift);
        const uint8_t* vRow = yuv.VRow(r >> shift);
        uint8_t* out = pixels + size_t(r) * width * 4;
        for (uint32_t x = 0; x < width; ++x)
            yuvfp::StorePixel(k, yRow[x], uRow[x >> shift], vRow[x >> shift], aRow ? aRow[x] : 255,
                              out + 4 * size_t(x));
    }
    ComputeAverageColor(pixels, width, height, averageColor);
}
