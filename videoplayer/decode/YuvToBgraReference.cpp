// The scalar conversion routine: the definition of the output bytes that
// every faster routine must reproduce exactly.
#include "YuvToBgra.h"

#include "YuvToBgraAverage.h"

#include <cstddef>

namespace {

inline uint8_t Clamp255(int v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

}  // namespace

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
        uint32_t cr = shift ? (r >> 1) : r;
        if (!noChroma && cr > chromaHeight - 1) cr = chromaHeight - 1;
        const uint8_t* uRow = noChroma ? nullptr : yuv.u + size_t(cr) * chromaWidth;
        const uint8_t* vRow = noChroma ? nullptr : yuv.v + size_t(cr) * chromaWidth;
        uint8_t* out = pixels + size_t(r) * width * 4;
        for (uint32_t x = 0; x < width; ++x) {
            uint32_t cx = shift ? (x >> 1) : x;
            if (!noChroma && cx > chromaWidth - 1) cx = chromaWidth - 1;
            const int yp = int(yRow[x]) - 16;
            const int up = noChroma ? 0 : int(uRow[cx]) - 128;
            const int vp = noChroma ? 0 : int(vRow[cx]) - 128;
            const int b = (76283 * yp + 132251 * up + 32768) >> 16;
            const int g = (76283 * yp - 25624 * up - 53280 * vp + 32768) >> 16;
            const int rr = (76283 * yp + 104595 * vp + 32768) >> 16;
            out[4 * x + 0] = Clamp255(b);
            out[4 * x + 1] = Clamp255(g);
            out[4 * x + 2] = Clamp255(rr);
            out[4 * x + 3] = aRow ? aRow[x] : 255;
        }
    }
    ComputeAverageColor(pixels, width, height, averageColor);
}
