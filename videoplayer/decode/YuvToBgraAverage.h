#pragma once

#include <cstddef>
#include <cstdint>

// The average R, G, B, A of width * height BGRA pixels, each scaled to 0..1.
// Sums are kept in unsigned 32-bit integers.
void ComputeAverageColor(const uint8_t* pixels, uint32_t width, uint32_t height, float averageColor[4]);
