// Conversion of planar YUV pictures to BGRA8 with the picture's average
// colour (BT.601 video range, 16-bit fixed point).
#pragma once

#include "framework/Frames.h"

#include <cstdint>

// Fills yuv.width * yuv.height BGRA pixels (pitch width * 4) and the average
// R, G, B, A (each 0..1). Uses the fastest routine the CPU supports; every
// routine gives the same bytes as the reference.
void ConvertYuvToBgra(const YuvFrame& yuv, uint8_t* pixels, float averageColor[4]);

// The scalar reference routine.
void ConvertYuvToBgraReference(const YuvFrame& yuv, uint8_t* pixels, float averageColor[4]);
