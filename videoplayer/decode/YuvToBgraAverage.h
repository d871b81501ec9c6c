#pragma once

#include <cstddef>
#include <cstdint>

// Sums of the B, G, R and A bytes of a BGRA picture. 64 bits wide, so that
// pictures of more than 16 843 009 pixels (255 * n above 2^32) keep exact
// sums; below that they equal 32-bit sums.
struct YuvToBgraSums {
    uint64_t b = 0;
    uint64_t g = 0;
    uint64_t r = 0;
    uint64_t a = 0;
};

// The average R, G, B, A (each 0..1) of `pixelCount` pixels with these sums:
// sum * (1 / 255) / pixelCount in double precision, stored as float; all
// zero for an empty picture.
void AverageColorFromSums(const YuvToBgraSums& sums, uint64_t pixelCount, float averageColor[4]);

// The average R, G, B, A of width * height BGRA pixels, each scaled to 0..1.
void ComputeAverageColor(const uint8_t* pixels, uint32_t width, uint32_t height, float averageColor[4]);
