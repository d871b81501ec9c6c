// SSE2 conversion routine: eight pixels per step in the split form of
// YuvToBgraFixedPoint.h (chroma terms from 16-bit multiply-adds, the luma
// product from a low and a high 16-bit multiply, joined with a carry),
// bit-exact with the reference. SSE2 has no byte shuffle, which makes this
// form cheaper here than the pair form the AVX2 routine uses.
#include "decode/YuvToBgra.h"

#include "decode/YuvToBgraFixedPoint.h"
#include "decode/YuvToBgraRows.h"

#if defined(__x86_64__) || defined(__i386__)

#include <emmintrin.h>

#include <cstring>

namespace {

using namespace yuvfp;

inline __m128i Load64(const uint8_t* p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)); }

inline __m128i PairConstant(CoefficientPair k) {
    return _mm_set1_epi32(int32_t(uint32_t(uint16_t(k.lo)) | (uint32_t(uint16_t(k.hi)) << 16)));
}

// 32-bit chroma terms C of four chroma samples, one channel each.
struct ChromaSums {
    __m128i b, g, r;
};

// C for eight pixels as 16-bit carry thresholds (see Threshold) and high
// halves (C >> 16).
struct ChromaHalves {
    __m128i lowB, highB, lowG, highG, lowR, highR;
};

// The low half `lo` of C becomes lo xor 0x7FFF: adding the low half of the
// luma product carries exactly when that, biased by 0x8000, is above this
// threshold as a signed 16-bit number (i.e. luma low > 65535 - lo unsigned).
inline __m128i Threshold(__m128i low) { return _mm_xor_si128(low, _mm_set1_epi16(0x7FFF)); }

// Pairs (S, 256 * (S - 128)) of eight chroma bytes, four per register.
inline void MakePairs(__m128i bytes, __m128i& first, __m128i& second) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i plain = _mm_unpacklo_epi8(bytes, zero);
    const __m128i scaled = _mm_unpacklo_epi8(zero, _mm_xor_si128(bytes, _mm_set1_epi8(char(0x80))));
    first = _mm_unpacklo_epi16(plain, scaled);
    second = _mm_unpackhi_epi16(plain, scaled);
}

// One matrix and range's constants in registers, set up once per call of a
// row kernel.
struct Constants {
    __m128i blueU, greenU, greenV, redV;
    __m128i blueBias, greenBias, redBias;
    __m128i lumaLow;

    explicit Constants(const Coefficients& k)
        : blueU(PairConstant(k.blueFromU)), greenU(PairConstant(k.greenFromU)), greenV(PairConstant(k.greenFromV)),
          redV(PairConstant(k.redFromV)), blueBias(_mm_set1_epi32(k.blueBias)),
          greenBias(_mm_set1_epi32(k.greenBias)), redBias(_mm_set1_epi32(k.redBias)),
          lumaLow(_mm_set1_epi16(short(uint16_t(k.lumaLow)))) {}
};

inline ChromaSums ChromaFromPairs(__m128i pu, __m128i pv, const Constants& k) {
    ChromaSums s;
    s.b = _mm_add_epi32(_mm_madd_epi16(pu, k.blueU), k.blueBias);
    s.g = _mm_add_epi32(_mm_add_epi32(_mm_madd_epi16(pu, k.greenU), _mm_madd_epi16(pv, k.greenV)), k.greenBias);
    s.r = _mm_add_epi32(_mm_madd_epi16(pv, k.redV), k.redBias);
    return s;
}

// Each of four samples for two neighbouring pixels (4:2:0).
inline __m128i DuplicateLow(__m128i s) {
    return Threshold(_mm_shufflehi_epi16(_mm_shufflelo_epi16(s, 0xA0), 0xA0));
}
inline __m128i DuplicateHigh(__m128i s) { return _mm_shufflehi_epi16(_mm_shufflelo_epi16(s, 0xF5), 0xF5); }

inline ChromaHalves Duplicated(const ChromaSums& s) {
    return {DuplicateLow(s.b), DuplicateHigh(s.b), DuplicateLow(s.g),
            DuplicateHigh(s.g), DuplicateLow(s.r), DuplicateHigh(s.r)};
}

// Two sets of four samples for eight pixels in order (4:4:4).
inline __m128i PackLow(__m128i first, __m128i second) {
    return Threshold(_mm_packs_epi32(_mm_srai_epi32(_mm_slli_epi32(first, 16), 16),
                                     _mm_srai_epi32(_mm_slli_epi32(second, 16), 16)));
}
inline __m128i PackHigh(__m128i first, __m128i second) {
    return _mm_packs_epi32(_mm_srai_epi32(first, 16), _mm_srai_epi32(second, 16));
}

inline ChromaHalves Packed(const ChromaSums& first, const ChromaSums& second) {
    return {PackLow(first.b, second.b), PackHigh(first.b, second.b), PackLow(first.g, second.g),
            PackHigh(first.g, second.g), PackLow(first.r, second.r), PackHigh(first.r, second.r)};
}

struct Accumulators {
    __m128i blueRed = _mm_setzero_si128();     // 64-bit sums of B and R
    __m128i greenAlpha = _mm_setzero_si128();  // of G and A

    void AddTo(YuvToBgraSums& sums, bool alpha) const {
        uint64_t br[2], ga[2];
        memcpy(br, &blueRed, sizeof br);
        memcpy(ga, &greenAlpha, sizeof ga);
        sums.b += br[0];
        sums.r += br[1];
        sums.g += ga[0];
        if (alpha) sums.a += ga[1];
    }
};

// Y + ((lumaLow * Y) >> 16) + (C >> 16) + carry of the low halves, as
// 16-bit lanes; `lumaLowBiased` is the low half of lumaLow * Y xor 0x8000.
inline __m128i Channel(__m128i lumaBase, __m128i lumaLowBiased, __m128i threshold, __m128i chromaHigh) {
    const __m128i carry = _mm_cmpgt_epi16(lumaLowBiased, threshold);
    return _mm_sub_epi16(_mm_add_epi16(lumaBase, chromaHigh), carry);
}

// Eight pixels of one row.
template <bool kAlpha>
inline void ConvertBlock(const uint8_t* y, const uint8_t* a, const ChromaHalves& c, __m128i factor, uint8_t* out,
                         Accumulators& acc) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i luma = _mm_unpacklo_epi8(Load64(y), zero);
    const __m128i lumaBase = _mm_add_epi16(luma, _mm_mulhi_epu16(luma, factor));
    const __m128i lumaLow = _mm_xor_si128(_mm_mullo_epi16(luma, factor), _mm_set1_epi16(short(0x8000)));
    const __m128i b = Channel(lumaBase, lumaLow, c.lowB, c.highB);
    const __m128i g = Channel(lumaBase, lumaLow, c.lowG, c.highG);
    const __m128i r = Channel(lumaBase, lumaLow, c.lowR, c.highR);
    const __m128i alpha = kAlpha ? _mm_unpacklo_epi8(Load64(a), zero) : _mm_set1_epi16(255);
    const __m128i blueRed = _mm_packus_epi16(b, r);
    const __m128i greenAlpha = _mm_packus_epi16(g, alpha);
    acc.blueRed = _mm_add_epi64(acc.blueRed, _mm_sad_epu8(blueRed, zero));
    acc.greenAlpha = _mm_add_epi64(acc.greenAlpha, _mm_sad_epu8(greenAlpha, zero));
    const __m128i bg = _mm_unpacklo_epi8(blueRed, greenAlpha);
    const __m128i ra = _mm_unpackhi_epi8(blueRed, greenAlpha);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi16(bg, ra));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), _mm_unpackhi_epi16(bg, ra));
}

// 4:2:0: sixteen pixels of each row per step, sharing eight chroma samples.
template <bool kAlpha, uint32_t kRows>
uint32_t Rows420(const YuvToBgraRowSet& rows, uint32_t limit, const Coefficients& coefficients, YuvToBgraSums& sums) {
    const Constants k(coefficients);
    // Local copies: the stores below may alias anything, so members of
    // `rows` would be read again after each of them.
    const uint8_t* const u = rows.u;
    const uint8_t* const v = rows.v;
    const uint8_t* const y[2] = {rows.y[0], rows.y[1]};
    const uint8_t* const a[2] = {rows.a[0], rows.a[1]};
    uint8_t* const out[2] = {rows.out[0], rows.out[1]};
    Accumulators acc;
    uint32_t x = 0;
    for (; x + 16 <= limit; x += 16) {
        __m128i u0, u1, v0, v1;
        MakePairs(Load64(u + x / 2), u0, u1);
        MakePairs(Load64(v + x / 2), v0, v1);
        const ChromaHalves first = Duplicated(ChromaFromPairs(u0, v0, k));
        const ChromaHalves second = Duplicated(ChromaFromPairs(u1, v1, k));
        for (uint32_t i = 0; i < kRows; ++i) {
            const uint8_t* alpha = kAlpha ? a[i] + x : nullptr;
            ConvertBlock<kAlpha>(y[i] + x, alpha, first, k.lumaLow, out[i] + 4 * size_t(x), acc);
            ConvertBlock<kAlpha>(y[i] + x + 8, kAlpha ? alpha + 8 : nullptr, second, k.lumaLow,
                                 out[i] + 4 * size_t(x) + 32, acc);
        }
    }
    acc.AddTo(sums, kAlpha);
    return x;
}

// 4:4:4: eight pixels per step.
template <bool kAlpha>
uint32_t Row444(const YuvToBgraRowSet& rows, uint32_t limit, const Coefficients& coefficients, YuvToBgraSums& sums) {
    const Constants k(coefficients);
    const uint8_t* const u = rows.u;
    const uint8_t* const v = rows.v;
    const uint8_t* const y = rows.y[0];
    const uint8_t* const a = rows.a[0];
    uint8_t* const out = rows.out[0];
    Accumulators acc;
    uint32_t x = 0;
    for (; x + 8 <= limit; x += 8) {
        __m128i u0, u1, v0, v1;
        MakePairs(Load64(u + x), u0, u1);
        MakePairs(Load64(v + x), v0, v1);
        const ChromaHalves c = Packed(ChromaFromPairs(u0, v0, k), ChromaFromPairs(u1, v1, k));
        ConvertBlock<kAlpha>(y + x, kAlpha ? a + x : nullptr, c, k.lumaLow, out + 4 * size_t(x), acc);
    }
    acc.AddTo(sums, kAlpha);
    return x;
}

constexpr YuvToBgraKernels kKernels = {
    {{Rows420<false, 1>, Rows420<false, 2>}, {Rows420<true, 1>, Rows420<true, 2>}},
    {Row444<false>, Row444<true>},
};

}  // namespace

void ConvertYuvToBgraSse2(const YuvFrame& yuv, uint8_t* pixels, float averageColor[4]) {
    ConvertYuvToBgraRows(yuv, pixels, averageColor, kKernels);
}

#endif
