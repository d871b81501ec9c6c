/*
 * Reduces a BGRA picture to its average colour: one function gathers byte sums over the pixels,
 * the other scales sums, however gathered, to floats.
 */
#include "decode/YuvToBgraAverage.h"

void AverageColorFromSums(const YuvToBgraSums& sums, uint64_t pixelCount, float averageColor[4]) {
    // Dividing 0 by 0 below would store NaN.
    if (pixelCount == 0) {
        for (int c = 0; c < 4; ++c) averageColor[c] = 0.0f;
        return;
    }
    const double n = double(pixelCount);
    // Red goes first here, though pixels store blue first; red bytes 255 and 0 average to 0.5.
    averageColor[0] = float(double(sums.r) * (1.0 / 255.0) / n);
    averageColor[1] = float(double(sums.g) * (1.0 / 255.0) / n);
    averageColor[2] = float(double(sums.b) * (1.0 / 255.0) / n);
    averageColor[3] = float(double(sums.a) * (1.0 / 255.0) / n);
}

void ComputeAverageColor(const uint8_t* pixels, uint32_t width, uint32_t height, float averageColor[4]) {
    YuvToBgraSums sums;
    // Widened before multiplying, so a 64-bit size_t holds 65536 * 65536 instead of wrapping to 0.
    const size_t count = size_t(width) * height;
    for (size_t i = 0; i < count; ++i) {
        const uint8_t* p = pixels + i * 4;
        sums.b += p[0];
        sums.g += p[1];
        sums.r += p[2];
        sums.a += p[3];
    }
    AverageColorFromSums(sums, count, averageColor);
}
