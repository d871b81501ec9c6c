// YUV to BGRA in 16-bit fixed point: the per-pixel rule every conversion
// routine follows, its constants for each matrix and range, and the split
// form of those constants that the vector routines use to reproduce the
// rule exactly with 16-bit multiplies.
#pragma once

#include "framework/VideoColour.h"

#include <cstdint>

namespace yuvfp {

// Added before the shift right by 16: rounds to nearest, ties upwards.
constexpr int32_t kRound = 32768;

// A coefficient c as a pair (lo, hi) of 16-bit numbers with c = lo + 256 * hi.
//
// Vector forms. Every channel's sum before the shift is, with Y, U, V the
// unsigned sample bytes,
//     luma * Y + C(U, V)
// where C holds the chroma products, the luma and chroma offsets and the
// rounding term. Both forms compute it exactly in 32 bits from 16-bit
// multiplies:
//
// Pair form: 16-bit multiply-adds over pairs (S, 256 * (S - 128)) of a
// sample S. A coefficient pair (lo, hi) contributes
//     lo * S + hi * 256 * (S - 128) = (lo + 256 * hi) * S - 32768 * hi,
// so the products need only 16-bit coefficients. C is a sum of such terms
// plus a bias; with the luma pair added too, the channel is the high half of
// the 32-bit total.
//
// Split form: luma * Y = 65536 * Y + lumaLow * Y, with lumaLow * Y from a
// 16-bit low and high product (lumaLow = luma - 65536, 0..65535); the
// channel is
//     Y + ((lumaLow * Y) >> 16) + (C >> 16) + carry
// with carry set when the low 16-bit halves of lumaLow * Y and C overflow
// when added.
struct CoefficientPair {
    int16_t lo;
    int16_t hi;
    constexpr int32_t Scale() const { return lo + 256 * hi; }
    constexpr int32_t Offset() const { return -32768 * hi; }
};

constexpr CoefficientPair SplitCoefficient(int32_t c) { return {int16_t(c % 256), int16_t(c / 256)}; }

// The constants of one matrix and range:
//     B = (luma * y' + blueU * u' + kRound) >> 16
//     G = (luma * y' - greenU * u' - greenV * v' + kRound) >> 16
//     R = (luma * y' + redV * v' + kRound) >> 16
// with y' = Y - lumaOffset, u' = Cb - 128, v' = Cr - 128, each result
// clamped to 0..255. The rest is derived for the vector forms.
struct Coefficients {
    int32_t luma, blueU, greenU, greenV, redV, lumaOffset;

    int32_t lumaLow;
    CoefficientPair lumaFromY, blueFromU, greenFromU, greenFromV, redFromV;
    // What is added to the chroma multiply-adds to give C (split form), and
    // the same with the luma pair's offset taken out (pair form).
    int32_t blueBias, greenBias, redBias;
    int32_t bluePairBias, greenPairBias, redPairBias;
};

constexpr Coefficients MakeCoefficients(int32_t luma, int32_t blueU, int32_t greenU, int32_t greenV, int32_t redV,
                                        int32_t lumaOffset) {
    Coefficients k{luma, blueU, greenU, greenV, redV, lumaOffset, luma - 65536, SplitCoefficient(luma),
                   SplitCoefficient(blueU), SplitCoefficient(-greenU), SplitCoefficient(-greenV),
                   SplitCoefficient(redV), 0, 0, 0, 0, 0, 0};
    const int32_t lumaBias = kRound - luma * lumaOffset;
    k.blueBias = lumaBias - blueU * 128 - k.blueFromU.Offset();
    k.greenBias = lumaBias + (greenU + greenV) * 128 - k.greenFromU.Offset() - k.greenFromV.Offset();
    k.redBias = lumaBias - redV * 128 - k.redFromV.Offset();
    k.bluePairBias = k.blueBias - k.lumaFromY.Offset();
    k.greenPairBias = k.greenBias - k.lumaFromY.Offset();
    k.redPairBias = k.redBias - k.lumaFromY.Offset();
    return k;
}

// The constants a picture of this colour is converted with (an unspecified
// part reads as BT.601, video range).
const Coefficients& CoefficientsFor(VideoColour colour);

inline uint8_t Clamp255(int32_t v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

// One pixel: Y, Cb, Cr and A bytes to B, G, R, A.
inline void StorePixel(const Coefficients& k, int32_t y, int32_t cb, int32_t cr, uint8_t a, uint8_t* out) {
    const int32_t yp = k.luma * (y - k.lumaOffset);
    const int32_t up = cb - 128;
    const int32_t vp = cr - 128;
    out[0] = Clamp255((yp + k.blueU * up + kRound) >> 16);
    out[1] = Clamp255((yp - k.greenU * up - k.greenV * vp + kRound) >> 16);
    out[2] = Clamp255((yp + k.redV * vp + kRound) >> 16);
    out[3] = a;
}

}  // namespace yuvfp
