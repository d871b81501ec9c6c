// AVX2 conversion routine: sixteen pixels per step in the pair form of
// YuvToBgraFixedPoint.h (every channel's exact 32-bit sum from 16-bit
// multiply-adds), bit-exact with the reference. Only the functions here are
// compiled for AVX2, so the library still loads and runs on CPUs without it;
// the dispatcher calls this routine only where the CPU has AVX2.
//
// Layout: a step's sums sit in two registers of 32-bit lanes, one for its
// even pixels and one for its odd pixels, so that in 4:2:0 lane k of both
// uses chroma sample k unchanged. Their high halves merge into 16-bit lanes
// in the order 0-3, 8-11 | 4-7, 12-15 (the byte interleaves work within each
// 128-bit half), which the final interleave turns into pixels 0-7 in the
// first output register and 8-15 in the second, with no lane crossing.
#include "decode/YuvToBgra.h"

#include "decode/YuvToBgraFixedPoint.h"
#include "decode/YuvToBgraRows.h"

#if defined(__x86_64__) || defined(__i386__)

#include <immintrin.h>

#include <cstring>

#define VP_AVX2 __attribute__((target("avx2")))

namespace {

using namespace yuvfp;

constexpr char Z = char(0x80);  // shuffle index that yields a zero byte

VP_AVX2 inline __m256i Broadcast128(const uint8_t* p) {
    return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

VP_AVX2 inline __m256i Broadcast64(const uint8_t* p) {
    int64_t v;
    memcpy(&v, p, sizeof v);
    return _mm256_set1_epi64x(v);
}

// Byte picks for sixteen samples (both halves of the source hold them):
// even pixels 0, 2, 8, 10 | 4, 6, 12, 14, each as S, zero, zero, S.
VP_AVX2 inline __m256i PickEven() {
    return _mm256_setr_epi8(0, Z, Z, 0, 2, Z, Z, 2, 8, Z, Z, 8, 10, Z, Z, 10,  //
                            4, Z, Z, 4, 6, Z, Z, 6, 12, Z, Z, 12, 14, Z, Z, 14);
}
// The odd pixels, one further.
VP_AVX2 inline __m256i PickOdd() { return _mm256_add_epi8(PickEven(), _mm256_set1_epi32(0x01000001)); }

// Pairs (S, 256 * (S - 128)) from the bytes chosen by `pick`: flipping the
// top bit of the last byte of S, zero, zero, S makes it S - 128.
VP_AVX2 inline __m256i MakePairs(__m256i bytes, __m256i pick) {
    return _mm256_xor_si256(_mm256_shuffle_epi8(bytes, pick), _mm256_set1_epi32(int32_t(0x80000000u)));
}

VP_AVX2 inline __m256i PairConstant(CoefficientPair k) {
    return _mm256_set1_epi32(int32_t(uint32_t(uint16_t(k.lo)) | (uint32_t(uint16_t(k.hi)) << 16)));
}

// The chroma part of eight pixels' (or pixel pairs') sums, with every
// constant term, one register per channel.
struct ChromaSums {
    __m256i b, g, r;
};

// One matrix and range's constants in registers, set up once per call of a
// row kernel.
struct Constants {
    __m256i lumaY, blueU, greenU, greenV, redV;
    __m256i blueBias, greenBias, redBias;
};

VP_AVX2 inline Constants MakeConstants(const Coefficients& k) {
    return {PairConstant(k.lumaFromY),          PairConstant(k.blueFromU),           PairConstant(k.greenFromU),
            PairConstant(k.greenFromV),         PairConstant(k.redFromV),            _mm256_set1_epi32(k.bluePairBias),
            _mm256_set1_epi32(k.greenPairBias), _mm256_set1_epi32(k.redPairBias)};
}

VP_AVX2 inline ChromaSums ChromaFromPairs(__m256i pu, __m256i pv, const Constants& k) {
    ChromaSums s;
    s.b = _mm256_add_epi32(_mm256_madd_epi16(pu, k.blueU), k.blueBias);
    s.g = _mm256_add_epi32(_mm256_add_epi32(_mm256_madd_epi16(pu, k.greenU), _mm256_madd_epi16(pv, k.greenV)),
                           k.greenBias);
    s.r = _mm256_add_epi32(_mm256_madd_epi16(pv, k.redV), k.redBias);
    return s;
}

// The channel values (high halves of the sums) of the even and odd pixels
// as 16-bit lanes in step order.
VP_AVX2 inline __m256i HighHalves(__m256i even, __m256i odd) {
    return _mm256_blend_epi16(_mm256_srli_epi32(even, 16), odd, 0xAA);
}

// Sixteen bytes to 16-bit lanes in step order.
VP_AVX2 inline __m256i WidenInStepOrder(const uint8_t* p) {
    const __m256i order = _mm256_setr_epi8(0, Z, 1, Z, 2, Z, 3, Z, 8, Z, 9, Z, 10, Z, 11, Z,  //
                                           4, Z, 5, Z, 6, Z, 7, Z, 12, Z, 13, Z, 14, Z, 15, Z);
    return _mm256_shuffle_epi8(Broadcast128(p), order);
}

struct Accumulators {
    __m256i blueRed;     // 64-bit sums: B, R, B, R
    __m256i greenAlpha;  // G, A, G, A
};

VP_AVX2 inline void AddTo(const Accumulators& acc, YuvToBgraSums& sums, bool alpha) {
    uint64_t br[4], ga[4];
    memcpy(br, &acc.blueRed, sizeof br);
    memcpy(ga, &acc.greenAlpha, sizeof ga);
    sums.b += br[0] + br[2];
    sums.r += br[1] + br[3];
    sums.g += ga[0] + ga[2];
    if (alpha) sums.a += ga[1] + ga[3];
}

// A streaming or a plain store (YuvToBgraRowsStream).
template <bool kStream>
VP_AVX2 inline void Store(uint8_t* out, __m256i value) {
    if (kStream) _mm256_stream_si256(reinterpret_cast<__m256i*>(out), value);
    else _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), value);
}

// Sixteen pixels of one row; `even` and `odd` are the chroma parts of the
// even and odd pixels' sums (the same registers in 4:2:0).
template <bool kAlpha, bool kStream>
VP_AVX2 inline void ConvertBlock(const uint8_t* y, const uint8_t* a, const ChromaSums& even, const ChromaSums& odd,
                                 __m256i lumaY, uint8_t* out, Accumulators& acc) {
    const __m256i luma = Broadcast128(y);
    const __m256i lumaEven = _mm256_madd_epi16(MakePairs(luma, PickEven()), lumaY);
    const __m256i lumaOdd = _mm256_madd_epi16(MakePairs(luma, PickOdd()), lumaY);
    const __m256i b = HighHalves(_mm256_add_epi32(lumaEven, even.b), _mm256_add_epi32(lumaOdd, odd.b));
    const __m256i g = HighHalves(_mm256_add_epi32(lumaEven, even.g), _mm256_add_epi32(lumaOdd, odd.g));
    const __m256i r = HighHalves(_mm256_add_epi32(lumaEven, even.r), _mm256_add_epi32(lumaOdd, odd.r));
    const __m256i alpha = kAlpha ? WidenInStepOrder(a) : _mm256_set1_epi16(255);
    // Saturating packs clamp to 0..255.
    const __m256i zero = _mm256_setzero_si256();
    const __m256i blueRed = _mm256_packus_epi16(b, r);
    const __m256i greenAlpha = _mm256_packus_epi16(g, alpha);
    acc.blueRed = _mm256_add_epi64(acc.blueRed, _mm256_sad_epu8(blueRed, zero));
    acc.greenAlpha = _mm256_add_epi64(acc.greenAlpha, _mm256_sad_epu8(greenAlpha, zero));
    const __m256i bg = _mm256_unpacklo_epi8(blueRed, greenAlpha);
    const __m256i ra = _mm256_unpackhi_epi8(blueRed, greenAlpha);
    Store<kStream>(out, _mm256_unpacklo_epi16(bg, ra));
    Store<kStream>(out + 32, _mm256_unpackhi_epi16(bg, ra));
}

// 4:2:0: sixteen pixels of each row per step, sharing eight chroma samples.
template <bool kAlpha, uint32_t kRows, bool kStream>
VP_AVX2 uint32_t Rows420Body(const YuvToBgraRowSet& rows, uint32_t limit, const Coefficients& coefficients,
                             YuvToBgraSums& sums) {
    const Constants k = MakeConstants(coefficients);
    // Samples 0, 1, 4, 5 | 2, 3, 6, 7: those of the pixel pairs in PickEven's
    // order.
    const __m256i pick = _mm256_setr_epi8(0, Z, Z, 0, 1, Z, Z, 1, 4, Z, Z, 4, 5, Z, Z, 5,  //
                                          2, Z, Z, 2, 3, Z, Z, 3, 6, Z, Z, 6, 7, Z, Z, 7);
    // Local copies: the stores below may alias anything, so members of
    // `rows` would be read again after each of them.
    const uint8_t* const u = rows.u;
    const uint8_t* const v = rows.v;
    const uint8_t* const y0 = rows.y[0];
    const uint8_t* const y1 = rows.y[1];
    const uint8_t* const a0 = rows.a[0];
    const uint8_t* const a1 = rows.a[1];
    uint8_t* const out0 = rows.out[0];
    uint8_t* const out1 = rows.out[1];
    Accumulators acc{_mm256_setzero_si256(), _mm256_setzero_si256()};
    uint32_t x = 0;
    for (; x + 16 <= limit; x += 16) {
        const ChromaSums c =
            ChromaFromPairs(MakePairs(Broadcast64(u + x / 2), pick), MakePairs(Broadcast64(v + x / 2), pick), k);
        ConvertBlock<kAlpha, kStream>(y0 + x, kAlpha ? a0 + x : nullptr, c, c, k.lumaY, out0 + 4 * size_t(x), acc);
        if (kRows == 2)
            ConvertBlock<kAlpha, kStream>(y1 + x, kAlpha ? a1 + x : nullptr, c, c, k.lumaY, out1 + 4 * size_t(x),
                                          acc);
    }
    AddTo(acc, sums, kAlpha);
    return x;
}

template <bool kAlpha, uint32_t kRows>
VP_AVX2 uint32_t Rows420(const YuvToBgraRowSet& rows, uint32_t limit, const Coefficients& coefficients,
                         YuvToBgraSums& sums) {
    if (YuvToBgraRowsStream(rows)) return Rows420Body<kAlpha, kRows, true>(rows, limit, coefficients, sums);
    return Rows420Body<kAlpha, kRows, false>(rows, limit, coefficients, sums);
}

// 4:4:4: sixteen pixels per step.
template <bool kAlpha, bool kStream>
VP_AVX2 uint32_t Row444Body(const YuvToBgraRowSet& rows, uint32_t limit, const Coefficients& coefficients,
                            YuvToBgraSums& sums) {
    const Constants k = MakeConstants(coefficients);
    const uint8_t* const u = rows.u;
    const uint8_t* const v = rows.v;
    const uint8_t* const y = rows.y[0];
    const uint8_t* const a = rows.a[0];
    uint8_t* const out = rows.out[0];
    Accumulators acc{_mm256_setzero_si256(), _mm256_setzero_si256()};
    uint32_t x = 0;
    for (; x + 16 <= limit; x += 16) {
        const __m256i uBytes = Broadcast128(u + x);
        const __m256i vBytes = Broadcast128(v + x);
        const ChromaSums even = ChromaFromPairs(MakePairs(uBytes, PickEven()), MakePairs(vBytes, PickEven()), k);
        const ChromaSums odd = ChromaFromPairs(MakePairs(uBytes, PickOdd()), MakePairs(vBytes, PickOdd()), k);
        ConvertBlock<kAlpha, kStream>(y + x, kAlpha ? a + x : nullptr, even, odd, k.lumaY, out + 4 * size_t(x), acc);
    }
    AddTo(acc, sums, kAlpha);
    return x;
}

template <bool kAlpha>
VP_AVX2 uint32_t Row444(const YuvToBgraRowSet& rows, uint32_t limit, const Coefficients& coefficients,
                        YuvToBgraSums& sums) {
    if (YuvToBgraRowsStream(rows)) return Row444Body<kAlpha, true>(rows, limit, coefficients, sums);
    return Row444Body<kAlpha, false>(rows, limit, coefficients, sums);
}

constexpr YuvToBgraKernels kKernels = {
    {{Rows420<false, 1>, Rows420<false, 2>}, {Rows420<true, 1>, Rows420<true, 2>}},
    {Row444<false>, Row444<true>},
};

}  // namespace

void ConvertYuvToBgraAvx2(const YuvFrame& yuv, uint8_t* pixels, float averageColor[4]) {
    ConvertYuvToBgraRows(yuv, pixels, averageColor, kKernels);
}

#endif
