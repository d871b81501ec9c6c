// Conversion of planar YUV pictures to BGRA8 with the picture's average
// colour, in 16-bit fixed point with the matrix and range the frame carries
// (YuvFrame::colour; constants in YuvToBgraFixedPoint.cpp).
#pragma once

#include "framework/Frames.h"

#include <cstdint>

// Fills yuv.width * yuv.height BGRA pixels (pitch width * 4) and the average
// R, G, B, A (each 0..1). Uses the fastest routine the CPU supports; every
// routine gives the same bytes and averages as the reference.
void ConvertYuvToBgra(const YuvFrame& yuv, uint8_t* pixels, float averageColor[4]);

// The scalar reference routine.
void ConvertYuvToBgraReference(const YuvFrame& yuv, uint8_t* pixels, float averageColor[4]);

// The vector routines. Each may only be called on a CPU that supports it
// (see IsYuvToBgraRoutineSupported).
void ConvertYuvToBgraSse2(const YuvFrame& yuv, uint8_t* pixels, float averageColor[4]);
void ConvertYuvToBgraAvx2(const YuvFrame& yuv, uint8_t* pixels, float averageColor[4]);
void ConvertYuvToBgraAvx512(const YuvFrame& yuv, uint8_t* pixels, float averageColor[4]);

using YuvToBgraFunction = void (*)(const YuvFrame& yuv, uint8_t* pixels, float averageColor[4]);

enum class YuvToBgraRoutine { Reference, Sse2, Avx2, Avx512 };

struct YuvToBgraRoutineInfo {
    YuvToBgraRoutine routine;
    const char* name;
    YuvToBgraFunction function;
};

// Every routine, slowest first.
extern const YuvToBgraRoutineInfo kYuvToBgraRoutines[4];

bool IsYuvToBgraRoutineSupported(YuvToBgraRoutine routine);

// The routine ConvertYuvToBgra uses on this CPU.
YuvToBgraRoutine FastestYuvToBgraRoutine();
