// AVX2 conversion routine: sixteen pixels per step with 16-bit multiply-adds
// in the split form of YuvToBgraFixedPoint.h, bit-exact with the reference.
// Only the functions here are compiled for AVX2, so the library still loads
// and runs on CPUs without it; the dispatcher calls this routine only where
// the CPU has AVX2.
//
// Lane order: the 256-bit byte interleaves work within each 128-bit half, so
// the sixteen pixels of a step sit in the 16-bit lanes in the order
// 0-3, 8-11 | 4-7, 12-15. The final interleave then leaves pixels 0-7 in the
// first output register and 8-15 in the second, with no lane crossing.
#include "YuvToBgra.h"

#include "YuvToBgraFixedPoint.h"
#include "YuvToBgraRows.h"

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

// Sixteen bytes to 16-bit lanes in step order.
VP_AVX2 inline __m256i WidenInStepOrder(const uint8_t* p) {
    const __m256i order = _mm256_setr_epi8(0, Z, 1, Z, 2, Z, 3, Z, 8, Z, 9, Z, 10, Z, 11, Z,  //
                                           4, Z, 5, Z, 6, Z, 7, Z, 12, Z, 13, Z, 14, Z, 15, Z);
    return _mm256_shuffle_epi8(Broadcast128(p), order);
}

VP_AVX2 inline __m256i PairConstant(CoefficientPair k) {
    return _mm256_set1_epi32(int32_t(uint32_t(uint16_t(k.lo)) | (uint32_t(uint16_t(k.hi)) << 16)));
}

// Pairs (S, 256 * (S - 128)) from chroma bytes picked by `pick` (each pair
// as S, zero, zero, S; flipping the top bit of the last byte makes it
// S - 128).
VP_AVX2 inline __m256i MakePairs(__m256i bytes, __m256i pick) {
    return _mm256_xor_si256(_mm256_shuffle_epi8(bytes, pick), _mm256_set1_epi32(int32_t(0x80000000u)));
}

// 32-bit chroma terms C of eight chroma samples, one channel each.
struct ChromaSums {
    __m256i b, g, r;
};

// C for sixteen pixels as 16-bit carry thresholds (see Threshold) and high
// halves (C >> 16).
struct ChromaHalves {
    __m256i lowB, highB, lowG, highG, lowR, highR;
};

// The low half `lo` of C becomes lo xor 0x7FFF: adding the low half of the
// luma product carries exactly when that, biased by 0x8000, is above this
// threshold as a signed 16-bit number (i.e. luma low > 65535 - lo unsigned).
VP_AVX2 inline __m256i Threshold(__m256i low) { return _mm256_xor_si256(low, _mm256_set1_epi16(0x7FFF)); }

VP_AVX2 inline ChromaSums ChromaFromPairs(__m256i pu, __m256i pv) {
    ChromaSums s;
    s.b = _mm256_add_epi32(_mm256_madd_epi16(pu, PairConstant(kBlueFromU)), _mm256_set1_epi32(kBlueBias));
    s.g = _mm256_add_epi32(_mm256_add_epi32(_mm256_madd_epi16(pu, PairConstant(kGreenFromU)),
                                            _mm256_madd_epi16(pv, PairConstant(kGreenFromV))),
                           _mm256_set1_epi32(kGreenBias));
    s.r = _mm256_add_epi32(_mm256_madd_epi16(pv, PairConstant(kRedFromV)), _mm256_set1_epi32(kRedBias));
    return s;
}

// 4:2:0: each sample for two neighbouring pixels.
VP_AVX2 inline ChromaHalves Duplicated(const ChromaSums& s) {
    const __m256i low = _mm256_setr_epi8(0, 1, 0, 1, 4, 5, 4, 5, 8, 9, 8, 9, 12, 13, 12, 13,  //
                                         0, 1, 0, 1, 4, 5, 4, 5, 8, 9, 8, 9, 12, 13, 12, 13);
    const __m256i high = _mm256_setr_epi8(2, 3, 2, 3, 6, 7, 6, 7, 10, 11, 10, 11, 14, 15, 14, 15,  //
                                          2, 3, 2, 3, 6, 7, 6, 7, 10, 11, 10, 11, 14, 15, 14, 15);
    return {Threshold(_mm256_shuffle_epi8(s.b, low)), _mm256_shuffle_epi8(s.b, high),
            Threshold(_mm256_shuffle_epi8(s.g, low)), _mm256_shuffle_epi8(s.g, high),
            Threshold(_mm256_shuffle_epi8(s.r, low)), _mm256_shuffle_epi8(s.r, high)};
}

// 4:4:4: even and odd pixels' samples merged into step order.
VP_AVX2 inline __m256i MergeLow(__m256i even, __m256i odd) {
    return _mm256_blend_epi16(even, _mm256_slli_epi32(odd, 16), 0xAA);
}
VP_AVX2 inline __m256i MergeHigh(__m256i even, __m256i odd) {
    return _mm256_blend_epi16(_mm256_srli_epi32(even, 16), odd, 0xAA);
}

VP_AVX2 inline ChromaHalves Merged(const ChromaSums& even, const ChromaSums& odd) {
    return {Threshold(MergeLow(even.b, odd.b)), MergeHigh(even.b, odd.b),
            Threshold(MergeLow(even.g, odd.g)), MergeHigh(even.g, odd.g),
            Threshold(MergeLow(even.r, odd.r)), MergeHigh(even.r, odd.r)};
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

// Y + ((kLumaLow * Y) >> 16) + (C >> 16) + carry of the low halves, as
// 16-bit lanes; `lumaLowBiased` is the low half of kLumaLow * Y xor 0x8000.
VP_AVX2 inline __m256i Channel(__m256i lumaBase, __m256i lumaLowBiased, __m256i threshold, __m256i chromaHigh) {
    const __m256i carry = _mm256_cmpgt_epi16(lumaLowBiased, threshold);
    return _mm256_sub_epi16(_mm256_add_epi16(lumaBase, chromaHigh), carry);
}

// Sixteen pixels of one row.
template <bool kAlpha>
VP_AVX2 inline void ConvertBlock(const uint8_t* y, const uint8_t* a, const ChromaHalves& c, uint8_t* out,
                                 Accumulators& acc) {
    const __m256i luma = WidenInStepOrder(y);
    const __m256i factor = _mm256_set1_epi16(kLumaLow);
    const __m256i lumaBase = _mm256_add_epi16(luma, _mm256_mulhi_epu16(luma, factor));
    const __m256i lumaLow = _mm256_xor_si256(_mm256_mullo_epi16(luma, factor), _mm256_set1_epi16(short(0x8000)));
    const __m256i b = Channel(lumaBase, lumaLow, c.lowB, c.highB);
    const __m256i g = Channel(lumaBase, lumaLow, c.lowG, c.highG);
    const __m256i r = Channel(lumaBase, lumaLow, c.lowR, c.highR);
    const __m256i alpha = kAlpha ? WidenInStepOrder(a) : _mm256_set1_epi16(255);
    const __m256i zero = _mm256_setzero_si256();
    const __m256i blueRed = _mm256_packus_epi16(b, r);
    const __m256i greenAlpha = _mm256_packus_epi16(g, alpha);
    acc.blueRed = _mm256_add_epi64(acc.blueRed, _mm256_sad_epu8(blueRed, zero));
    acc.greenAlpha = _mm256_add_epi64(acc.greenAlpha, _mm256_sad_epu8(greenAlpha, zero));
    const __m256i bg = _mm256_unpacklo_epi8(blueRed, greenAlpha);
    const __m256i ra = _mm256_unpackhi_epi8(blueRed, greenAlpha);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_unpacklo_epi16(bg, ra));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 32), _mm256_unpackhi_epi16(bg, ra));
}

// 4:2:0: sixteen pixels of each row per step, sharing eight chroma samples.
template <bool kAlpha, uint32_t kRows>
VP_AVX2 uint32_t Rows420(const YuvToBgraRowSet& rows, uint32_t limit, YuvToBgraSums& sums) {
    // Samples 0, 1, 4, 5 in the first half and 2, 3, 6, 7 in the second,
    // matching the pixels' step order.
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
        const __m256i pu = MakePairs(Broadcast64(u + x / 2), pick);
        const __m256i pv = MakePairs(Broadcast64(v + x / 2), pick);
        const ChromaHalves c = Duplicated(ChromaFromPairs(pu, pv));
        ConvertBlock<kAlpha>(y0 + x, kAlpha ? a0 + x : nullptr, c, out0 + 4 * size_t(x), acc);
        if (kRows == 2) ConvertBlock<kAlpha>(y1 + x, kAlpha ? a1 + x : nullptr, c, out1 + 4 * size_t(x), acc);
    }
    AddTo(acc, sums, kAlpha);
    return x;
}

// 4:4:4: sixteen pixels per step.
template <bool kAlpha>
VP_AVX2 uint32_t Row444(const YuvToBgraRowSet& rows, uint32_t limit, YuvToBgraSums& sums) {
    // Even pixels 0, 2, 8, 10 | 4, 6, 12, 14; odd ones one further.
    const __m256i pickEven = _mm256_setr_epi8(0, Z, Z, 0, 2, Z, Z, 2, 8, Z, Z, 8, 10, Z, Z, 10,  //
                                              4, Z, Z, 4, 6, Z, Z, 6, 12, Z, Z, 12, 14, Z, Z, 14);
    const __m256i pickOdd = _mm256_add_epi8(pickEven, _mm256_set1_epi32(0x01000001));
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
        const ChromaSums even = ChromaFromPairs(MakePairs(uBytes, pickEven), MakePairs(vBytes, pickEven));
        const ChromaSums odd = ChromaFromPairs(MakePairs(uBytes, pickOdd), MakePairs(vBytes, pickOdd));
        ConvertBlock<kAlpha>(y + x, kAlpha ? a + x : nullptr, Merged(even, odd), out + 4 * size_t(x), acc);
    }
    AddTo(acc, sums, kAlpha);
    return x;
}

VP_AVX2 uint32_t Kernel420(const YuvToBgraRowSet& rows, uint32_t limit, YuvToBgraSums& sums) {
    if (rows.a[0])
        return rows.rowCount == 2 ? Rows420<true, 2>(rows, limit, sums) : Rows420<true, 1>(rows, limit, sums);
    return rows.rowCount == 2 ? Rows420<false, 2>(rows, limit, sums) : Rows420<false, 1>(rows, limit, sums);
}

VP_AVX2 uint32_t Kernel444(const YuvToBgraRowSet& rows, uint32_t limit, YuvToBgraSums& sums) {
    return rows.a[0] ? Row444<true>(rows, limit, sums) : Row444<false>(rows, limit, sums);
}

}  // namespace

void ConvertYuvToBgraAvx2(const YuvFrame& yuv, uint8_t* pixels, float averageColor[4]) {
    ConvertYuvToBgraRows(yuv, pixels, averageColor, Kernel420, Kernel444);
}

#else

// Not an x86 CPU: never chosen by the dispatcher.
void ConvertYuvToBgraAvx2(const YuvFrame& yuv, uint8_t* pixels, float averageColor[4]) {
    ConvertYuvToBgraReference(yuv, pixels, averageColor);
}

#endif
