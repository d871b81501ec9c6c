/*
 * Converts planar float channels to interleaved 16-bit samples, one whole channel at a time.
 */
#include "decode/VorbisPcm.h"

#include <cstddef>

int16_t VorbisSampleToInt16(float sample) {
    const float v = sample * 32767.0f + 0.5f;
    if (v >= 32767.0f) return 32767;
    if (v <= -32768.0f) return -32768;
    // NaN fails both comparisons above, so it must be caught here: converting it to an integer is
    // undefined.
    if (v != v) return 0;
    return static_cast<int16_t>(static_cast<int32_t>(v));  // truncation toward zero
}

void InterleaveVorbisPcm(const float* const* pcm, int32_t channels, int32_t count, int16_t* out,
                         const uint8_t* order) {
    for (int32_t c = 0; c < channels; ++c) {
        const float* in = pcm[order ? order[c] : c];
        for (int32_t i = 0; i < count; ++i) out[size_t(i) * channels + c] = VorbisSampleToInt16(in[i]);
    }
}
