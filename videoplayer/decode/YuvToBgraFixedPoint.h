// BT.601 video-range YUV to BGRA in 16-bit fixed point: the per-pixel rule
// every conversion routine follows, and the split form of its constants that
// the vector routines use to reproduce it exactly with 16-bit multiplies.
#pragma once

#include <cstdint>

namespace yuvfp {

// 1.164, 2.018, 0.391, 0.813 and 1.596 times 65536.
constexpr int32_t kLuma = 76283;
constexpr int32_t kBlueU = 132251;
constexpr int32_t kGreenU = 25624;
constexpr int32_t kGreenV = 53280;
constexpr int32_t kRedV = 104595;
constexpr int32_t kRound = 32768;

inline uint8_t Clamp255(int32_t v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

// One pixel: Y, Cb, Cr and A bytes to B, G, R, A.
inline void StorePixel(int32_t y, int32_t cb, int32_t cr, uint8_t a, uint8_t* out) {
    const int32_t yp = y - 16;
    const int32_t up = cb - 128;
    const int32_t vp = cr - 128;
    out[0] = Clamp255((kLuma * yp + kBlueU * up + kRound) >> 16);
    out[1] = Clamp255((kLuma * yp - kGreenU * up - kGreenV * vp + kRound) >> 16);
    out[2] = Clamp255((kLuma * yp + kRedV * vp + kRound) >> 16);
    out[3] = a;
}

// Split form. With Y, U, V the unsigned sample bytes, each channel's 32-bit
// sum is
//     kLuma * Y + C(U, V) = 65536 * Y + kLumaLow * Y + C(U, V)
// where C holds the chroma products, the -16 / -128 offsets and the rounding
// term. kLumaLow * Y is formed exactly from a 16-bit low and high product,
// and C from 16-bit multiply-adds over pairs (U, 256 * (U - 128)): a
// coefficient pair (lo, hi) contributes (lo + 256 * hi) * U - 32768 * hi.
// The channel value is then
//     Y + ((kLumaLow * Y) >> 16) + (C >> 16) + carry
// with carry set when the two low 16-bit halves overflow when added.
constexpr int32_t kLumaLow = kLuma - 65536;

struct CoefficientPair {
    int16_t lo;
    int16_t hi;
    constexpr int32_t Scale() const { return lo + 256 * hi; }
    constexpr int32_t Offset() const { return -32768 * hi; }
};

constexpr CoefficientPair kBlueFromU{155, 516};
constexpr CoefficientPair kGreenFromU{-24, -100};
constexpr CoefficientPair kGreenFromV{-32, -208};
constexpr CoefficientPair kRedFromV{147, 408};

static_assert(kBlueFromU.Scale() == kBlueU);
static_assert(kGreenFromU.Scale() == -kGreenU);
static_assert(kGreenFromV.Scale() == -kGreenV);
static_assert(kRedFromV.Scale() == kRedV);

// What is added to the multiply-add results to give C.
constexpr int32_t kLumaBias = kRound - kLuma * 16;
constexpr int32_t kBlueBias = kLumaBias - kBlueU * 128 - kBlueFromU.Offset();
constexpr int32_t kGreenBias =
    kLumaBias + (kGreenU + kGreenV) * 128 - kGreenFromU.Offset() - kGreenFromV.Offset();
constexpr int32_t kRedBias = kLumaBias - kRedV * 128 - kRedFromV.Offset();

}  // namespace yuvfp
