// The scalar conversion routine: the definition of the output bytes that
// every faster routine must reproduce exactly.
#include "decode/YuvToBgra.h"

#include "decode/YuvToBgraAverage.h"
#include "decode/YuvToBgraFixedPoint.h"

#include <cstddef>

void ConvertYuvToBgraReference(const YuvFrame& yuv, uint8_t* pixels, float averageColor[4]) {
    const uint32_t width = yuv.width;
    const uint32_t height = yuv.height;
    const int shift = yuv.chromaShift;
    const uint32_t chromaWidth = width >> shift;
    const uint32_t chromaHeight = height >> shift;
    // A 4:2:0 picture one pixel wide or high has no chroma samples: it is
    // shown as grey (neutral chroma).
    const bool noChroma = chromaWidth == 0 || chromaHeight == 0;
    for (uint32_t r = 0; r < height; ++r) {
        const uint8_t* yRow = yuv.y + size_t(r) * width;
        const uint8_t* aRow = yuv.a ? yuv.a + size_t(r) * width : nullptr;
        uint32_t cr = r >> shift;
        if (!noChroma && cr > chromaHeight - 1) cr = chromaHeight - 1;
        const uint8_t* uRow = noChroma ? nullptr : yuv.u + size_t(cr) * chromaWidth;
        const uint8_t* vRow = noChroma ? nullptr : yuv.v + size_t(cr) * chromaWidth;
        uint8_t* out = pixels + size_t(r) * width * 4;
        for (uint32_t x = 0; x < width; ++x) {
            uint32_t cx = x >> shift;
            if (!noChroma && cx > chromaWidth - 1) cx = chromaWidth - 1;
            const int cb = noChroma ? 128 : uRow[cx];
            const int cv = noChroma ? 128 : vRow[cx];
            yuvfp::StorePixel(yRow[x], cb, cv, aRow ? aRow[x] : 255, out + 4 * size_t(x));
        }
    }
    ComputeAverageColor(pixels, width, height, averageColor);
}
