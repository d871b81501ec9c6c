#include "YuvToBgraAverage.h"

void ComputeAverageColor(const uint8_t* pixels, uint32_t width, uint32_t height, float averageColor[4]) {
    uint32_t sum[4] = {0, 0, 0, 0};  // B, G, R, A
    const uint32_t count = width * height;
    uint32_t i = 0;
    for (; i + 1 < count; i += 2) {
        const uint8_t* p = pixels + size_t(i) * 4;
        for (int c = 0; c < 4; ++c) sum[c] += uint32_t(p[c]) + uint32_t(p[4 + c]);
    }
    if (i < count) {
        const uint8_t* p = pixels + size_t(i) * 4;
        for (int c = 0; c < 4; ++c) sum[c] += p[c];
    }
    if (count == 0) {
        for (int c = 0; c < 4; ++c) averageColor[c] = 0.0f;
        return;
    }
    const double n = double(count);
    averageColor[0] = float(double(sum[2]) * (1.0 / 255.0) / n);
    averageColor[1] = float(double(sum[1]) * (1.0 / 255.0) / n);
    averageColor[2] = float(double(sum[0]) * (1.0 / 255.0) / n);
    averageColor[3] = float(double(sum[3]) * (1.0 / 255.0) / n);
}
