#include "YuvToBgra.h"

void ConvertYuvToBgra(const YuvFrame& yuv, uint8_t* pixels, float averageColor[4]) {
    ConvertYuvToBgraReference(yuv, pixels, averageColor);
}
