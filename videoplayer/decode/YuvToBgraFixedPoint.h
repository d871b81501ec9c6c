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

// Vector forms. Every channel's sum before the shift is, with Y, U, V the
// unsigned sample bytes,
//     kLuma * Y + C(U, V)
// where C holds the chroma products, the -16 / -128 offsets and the rounding
// term. Both forms compute it exactly in 32 bits from 16-bit multiplies:
//
// Pair form: 16-bit multiply-adds over pairs (S, 256 * (S - 128)) of a
// sample S. A coefficient pair (lo, hi) contributes
//     lo * S + hi * 256 * (S - 128) = (lo + 256 * hi) * S - 32768 * hi,
// so the products need only 16-bit coefficients. C is a sum of such terms
// plus a bias; with the luma pair added too, the channel is the high half of
// the 32-bit total.
//
// Split form: kLuma * Y = 65536 * Y + kLumaLow * Y, with kLumaLow * Y from a
// 16-bit low and high product; the channel is
//     Y + ((kLumaLow * Y) >> 16) + (C >> 16) + carry
// with carry set when the low 16-bit halves of kLumaLow * Y and C overflow
// when added.
constexpr int32_t kLumaLow = kLuma - 65536;

struct CoefficientPair {
    int16_t lo;
    int16_t hi;
    constexpr int32_t Scale() const { return lo + 256 * hi; }
    constexpr int32_t Offset() const { return -32768 * hi; }
};

constexpr CoefficientPair kLumaFromY{251, 297};
constexpr CoefficientPair kBlueFromU{155, 516};
constexpr CoefficientPair kGreenFromU{-24, -100};
constexpr CoefficientPair kGreenFromV{-32, -208};
constexpr CoefficientPair kRedFromV{147, 408};

static_assert(kLumaFromY.Scale() == kLuma);
static_assert(kBlueFromU.Scale() == kBlueU);
static_assert(kGreenFromU.Scale() == -kGreenU);
static_assert(kGreenFromV.Scale() == -kGreenV);
static_assert(kRedFromV.Scale() == kRedV);

// What is added to the chroma multiply-adds to give C.
constexpr int32_t kLumaBias = kRound - kLuma * 16;
constexpr int32_t kBlueBias = kLumaBias - kBlueU * 128 - kBlueFromU.Offset();
constexpr int32_t kGreenBias =
    kLumaBias + (kGreenU + kGreenV) * 128 - kGreenFromU.Offset() - kGreenFromV.Offset();
constexpr int32_t kRedBias = kLumaBias - kRedV * 128 - kRedFromV.Offset();

// The same with the luma pair's offset taken out, for the pair form.
constexpr int32_t kBluePairBias = kBlueBias - kLumaFromY.Offset();
constexpr int32_t kGreenPairBias = kGreenBias - kLumaFromY.Offset();
constexpr int32_t kRedPairBias = kRedBias - kLumaFromY.Offset();

}  // namespace yuvfp
