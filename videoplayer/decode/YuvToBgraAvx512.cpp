// AVX-512 (F and BW) conversion routine: the AVX2 routine's sums and
// packing, bit-exact with the reference, on thirty-two pixels per step. A
// 512-bit register holds two of the AVX2 routine's 256-bit steps: 128-bit
// lanes 0 and 1 hold pixels 0-15 of the step exactly as the AVX2 routine
// lays them out, lanes 2 and 3 pixels 16-31. Every byte shuffle, pack and
// interleave works within 128-bit lanes, so each half goes through the same
// instructions as there; only the loads spread the source over the halves
// and the stores gather the output lanes back into pixel order. Only the
// functions here are compiled for AVX-512, and the dispatcher calls this
// routine only where the CPU and the system support it.
#include "decode/YuvToBgra.h"

#include "decode/YuvToBgraFixedPoint.h"
#include "decode/YuvToBgraRows.h"

#if defined(__x86_64__) || defined(__i386__)

#include <immintrin.h>

#include <cstring>

#define VP_AVX512 __attribute__((target("avx512f,avx512bw")))

// GCC 12's AVX-512 intrinsics hand an undefined register to the masked
// builtins they wrap as the value of lanes no mask leaves out, and the
// compiler then warns about that register at every call.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

namespace {

using namespace yuvfp;

constexpr char Z = char(0x80);  // shuffle index that yields a zero byte

// Bytes 0-15 of p in lanes 0 and 1, bytes 16-31 in lanes 2 and 3.
VP_AVX512 inline __m512i SpreadHalves(const uint8_t* p) {
    const __m512i v = _mm512_zextsi256_si512(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)));
    return _mm512_shuffle_i64x2(v, v, _MM_SHUFFLE(1, 1, 0, 0));
}

// Bytes 0-7 of p in every 64-bit element of lanes 0 and 1, bytes 8-15 in
// those of lanes 2 and 3.
VP_AVX512 inline __m512i SpreadQuarters(const uint8_t* p) {
    const __m512i v = _mm512_zextsi128_si512(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
    return _mm512_permutexvar_epi64(_mm512_setr_epi64(0, 0, 0, 0, 1, 1, 1, 1), v);
}

// A 32-byte pattern of the AVX2 routine in both halves.
VP_AVX512 inline __m512i Twice(__m256i pattern) { return _mm512_broadcast_i64x4(pattern); }

// Byte picks for sixteen samples (both lanes of a half hold them): even
// pixels 0, 2, 8, 10 | 4, 6, 12, 14, each as S, zero, zero, S.
VP_AVX512 inline __m512i PickEven() {
    return Twice(_mm256_setr_epi8(0, Z, Z, 0, 2, Z, Z, 2, 8, Z, Z, 8, 10, Z, Z, 10,  //
                                  4, Z, Z, 4, 6, Z, Z, 6, 12, Z, Z, 12, 14, Z, Z, 14));
}
// The odd pixels, one further.
VP_AVX512 inline __m512i PickOdd() { return _mm512_add_epi8(PickEven(), _mm512_set1_epi32(0x01000001)); }

// Pairs (S, 256 * (S - 128)) from the bytes chosen by `pick`: flipping the
// top bit of the last byte of S, zero, zero, S makes it S - 128.
VP_AVX512 inline __m512i MakePairs(__m512i bytes, __m512i pick) {
    return _mm512_xor_si512(_mm512_shuffle_epi8(bytes, pick), _mm512_set1_epi32(int32_t(0x80000000u)));
}

VP_AVX512 inline __m512i PairConstant(CoefficientPair k) {
    return _mm512_set1_epi32(int32_t(uint32_t(uint16_t(k.lo)) | (uint32_t(uint16_t(k.hi)) << 16)));
}

struct ChromaSums {
    __m512i b, g, r;
};

struct Constants {
    __m512i lumaY, blueU, greenU, greenV, redV;
    __m512i blueBias, greenBias, redBias;
};

VP_AVX512 inline Constants MakeConstants(const Coefficients& k) {
    return {PairConstant(k.lumaFromY),          PairConstant(k.blueFromU),           PairConstant(k.greenFromU),
            PairConstant(k.greenFromV),         PairConstant(k.redFromV),            _mm512_set1_epi32(k.bluePairBias),
            _mm512_set1_epi32(k.greenPairBias), _mm512_set1_epi32(k.redPairBias)};
}

VP_AVX512 inline ChromaSums ChromaFromPairs(__m512i pu, __m512i pv, const Constants& k) {
    ChromaSums s;
    s.b = _mm512_add_epi32(_mm512_madd_epi16(pu, k.blueU), k.blueBias);
    s.g = _mm512_add_epi32(_mm512_add_epi32(_mm512_madd_epi16(pu, k.greenU), _mm512_madd_epi16(pv, k.greenV)),
                           k.greenBias);
    s.r = _mm512_add_epi32(_mm512_madd_epi16(pv, k.redV), k.redBias);
    return s;
}

// The channel values (high halves of the sums) of the even and odd pixels
// as 16-bit lanes in step order.
VP_AVX512 inline __m512i HighHalves(__m512i even, __m512i odd) {
    return _mm512_mask_blend_epi16(__mmask32(0xAAAAAAAAu), _mm512_srli_epi32(even, 16), odd);
}

// Thirty-two bytes to 16-bit lanes in step order.
VP_AVX512 inline __m512i WidenInStepOrder(const uint8_t* p) {
    const __m512i order = Twice(_mm256_setr_epi8(0, Z, 1, Z, 2, Z, 3, Z, 8, Z, 9, Z, 10, Z, 11, Z,  //
                                                 4, Z, 5, Z, 6, Z, 7, Z, 12, Z, 13, Z, 14, Z, 15, Z));
    return _mm512_shuffle_epi8(SpreadHalves(p), order);
}

struct Accumulators {
    __m512i blueRed;     // 64-bit sums: B, R, B, R, ...
    __m512i greenAlpha;  // G, A, G, A, ...
};

VP_AVX512 inline void AddTo(const Accumulators& acc, YuvToBgraSums& sums, bool alpha) {
    uint64_t br[8], ga[8];
    memcpy(br, &acc.blueRed, sizeof br);
    memcpy(ga, &acc.greenAlpha, sizeof ga);
    for (int i = 0; i < 8; i += 2) {
        sums.b += br[i];
        sums.r += br[i + 1];
        sums.g += ga[i];
        if (alpha) sums.a += ga[i + 1];
    }
}

// A streaming or a plain store (YuvToBgraRowsStream).
template <bool kStream>
VP_AVX512 inline void Store(uint8_t* out, __m512i value) {
    if (kStream) _mm512_stream_si512(reinterpret_cast<__m512i*>(out), value);
    else _mm512_storeu_si512(out, value);
}

// Thirty-two pixels of one row; `even` and `odd` are the chroma parts of
// the even and odd pixels' sums (the same registers in 4:2:0).
template <bool kAlpha, bool kStream>
VP_AVX512 inline void ConvertBlock(const uint8_t* y, const uint8_t* a, const ChromaSums& even, const ChromaSums& odd,
                                   __m512i lumaY, uint8_t* out, Accumulators& acc) {
    const __m512i luma = SpreadHalves(y);
    const __m512i lumaEven = _mm512_madd_epi16(MakePairs(luma, PickEven()), lumaY);
    const __m512i lumaOdd = _mm512_madd_epi16(MakePairs(luma, PickOdd()), lumaY);
    const __m512i b = HighHalves(_mm512_add_epi32(lumaEven, even.b), _mm512_add_epi32(lumaOdd, odd.b));
    const __m512i g = HighHalves(_mm512_add_epi32(lumaEven, even.g), _mm512_add_epi32(lumaOdd, odd.g));
    const __m512i r = HighHalves(_mm512_add_epi32(lumaEven, even.r), _mm512_add_epi32(lumaOdd, odd.r));
    const __m512i alpha = kAlpha ? WidenInStepOrder(a) : _mm512_set1_epi16(255);
    // Saturating packs clamp to 0..255.
    const __m512i zero = _mm512_setzero_si512();
    const __m512i blueRed = _mm512_packus_epi16(b, r);
    const __m512i greenAlpha = _mm512_packus_epi16(g, alpha);
    acc.blueRed = _mm512_add_epi64(acc.blueRed, _mm512_sad_epu8(blueRed, zero));
    acc.greenAlpha = _mm512_add_epi64(acc.greenAlpha, _mm512_sad_epu8(greenAlpha, zero));
    const __m512i bg = _mm512_unpacklo_epi8(blueRed, greenAlpha);
    const __m512i ra = _mm512_unpackhi_epi8(blueRed, greenAlpha);
    // Pixels 0-7 and 16-23 | 8-15 and 24-31, four to a lane.
    const __m512i first = _mm512_unpacklo_epi16(bg, ra);
    const __m512i second = _mm512_unpackhi_epi16(bg, ra);
    Store<kStream>(out, _mm512_shuffle_i64x2(first, second, _MM_SHUFFLE(1, 0, 1, 0)));
    Store<kStream>(out + 64, _mm512_shuffle_i64x2(first, second, _MM_SHUFFLE(3, 2, 3, 2)));
}

// 4:2:0: thirty-two pixels of each row per step, sharing sixteen chroma
// samples.
template <bool kAlpha, uint32_t kRows, bool kStream>
VP_AVX512 uint32_t Rows420Body(const YuvToBgraRowSet& rows, uint32_t limit, const Coefficients& coefficients,
                               YuvToBgraSums& sums) {
    const Constants k = MakeConstants(coefficients);
    // Samples 0, 1, 4, 5 | 2, 3, 6, 7 of each half's eight: those of the
    // pixel pairs in PickEven's order.
    const __m512i pick = Twice(_mm256_setr_epi8(0, Z, Z, 0, 1, Z, Z, 1, 4, Z, Z, 4, 5, Z, Z, 5,  //
                                                2, Z, Z, 2, 3, Z, Z, 3, 6, Z, Z, 6, 7, Z, Z, 7));
    const uint8_t* const u = rows.u;
    const uint8_t* const v = rows.v;
    const uint8_t* const y0 = rows.y[0];
    const uint8_t* const y1 = rows.y[1];
    const uint8_t* const a0 = rows.a[0];
    const uint8_t* const a1 = rows.a[1];
    uint8_t* const out0 = rows.out[0];
    uint8_t* const out1 = rows.out[1];
    Accumulators acc{_mm512_setzero_si512(), _mm512_setzero_si512()};
    uint32_t x = 0;
    for (; x + 32 <= limit; x += 32) {
        const ChromaSums c = ChromaFromPairs(MakePairs(SpreadQuarters(u + x / 2), pick),
                                             MakePairs(SpreadQuarters(v + x / 2), pick), k);
        ConvertBlock<kAlpha, kStream>(y0 + x, kAlpha ? a0 + x : nullptr, c, c, k.lumaY, out0 + 4 * size_t(x), acc);
        if (kRows == 2)
            ConvertBlock<kAlpha, kStream>(y1 + x, kAlpha ? a1 + x : nullptr, c, c, k.lumaY, out1 + 4 * size_t(x),
                                          acc);
    }
    AddTo(acc, sums, kAlpha);
    return x;
}

template <bool kAlpha, uint32_t kRows>
VP_AVX512 uint32_t Rows420(const YuvToBgraRowSet& rows, uint32_t limit, const Coefficients& coefficients,
                           YuvToBgraSums& sums) {
    if (YuvToBgraRowsStream(rows)) return Rows420Body<kAlpha, kRows, true>(rows, limit, coefficients, sums);
    return Rows420Body<kAlpha, kRows, false>(rows, limit, coefficients, sums);
}

// 4:4:4: thirty-two pixels per step.
template <bool kAlpha, bool kStream>
VP_AVX512 uint32_t Row444Body(const YuvToBgraRowSet& rows, uint32_t limit, const Coefficients& coefficients,
                              YuvToBgraSums& sums) {
    const Constants k = MakeConstants(coefficients);
    const uint8_t* const u = rows.u;
    const uint8_t* const v = rows.v;
    const uint8_t* const y = rows.y[0];
    const uint8_t* const a = rows.a[0];
    uint8_t* const out = rows.out[0];
    Accumulators acc{_mm512_setzero_si512(), _mm512_setzero_si512()};
    uint32_t x = 0;
    for (; x + 32 <= limit; x += 32) {
        const __m512i uBytes = SpreadHalves(u + x);
        const __m512i vBytes = SpreadHalves(v + x);
        const ChromaSums even = ChromaFromPairs(MakePairs(uBytes, PickEven()), MakePairs(vBytes, PickEven()), k);
        const ChromaSums odd = ChromaFromPairs(MakePairs(uBytes, PickOdd()), MakePairs(vBytes, PickOdd()), k);
        ConvertBlock<kAlpha, kStream>(y + x, kAlpha ? a + x : nullptr, even, odd, k.lumaY, out + 4 * size_t(x), acc);
    }
    AddTo(acc, sums, kAlpha);
    return x;
}

template <bool kAlpha>
VP_AVX512 uint32_t Row444(const YuvToBgraRowSet& rows, uint32_t limit, const Coefficients& coefficients,
                          YuvToBgraSums& sums) {
    if (YuvToBgraRowsStream(rows)) return Row444Body<kAlpha, true>(rows, limit, coefficients, sums);
    return Row444Body<kAlpha, false>(rows, limit, coefficients, sums);
}

constexpr YuvToBgraKernels kKernels = {
    {{Rows420<false, 1>, Rows420<false, 2>}, {Rows420<true, 1>, Rows420<true, 2>}},
    {Row444<false>, Row444<true>},
};

}  // namespace

void ConvertYuvToBgraAvx512(const YuvFrame& yuv, uint8_t* pixels, float averageColor[4]) {
    ConvertYuvToBgraRows(yuv, pixels, averageColor, kKernels);
}

#endif
