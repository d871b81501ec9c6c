/*
 * Chooses the YUV to BGRA routine for the CPU it runs on and sends conversions through it. The
 * support test is run over the table once, and the chosen function is kept in a static, so later
 * calls cost little more than an indirect call. On other CPUs the vector names forward to the
 * reference routine, which keeps the table the same everywhere.
 */
#include "decode/YuvToBgra.h"

#if !defined(__x86_64__) && !defined(__i386__)
// Not an x86 CPU: the vector routines are never chosen.
void ConvertYuvToBgraSse2(const YuvFrame& yuv, uint8_t* pixels, float averageColor[4]) {
    ConvertYuvToBgraReference(yuv, pixels, averageColor);
}
void ConvertYuvToBgraAvx2(const YuvFrame& yuv, uint8_t* pixels, float averageColor[4]) {
    ConvertYuvToBgraReference(yuv, pixels, averageColor);
}
void ConvertYuvToBgraAvx512(const YuvFrame& yuv, uint8_t* pixels, float averageColor[4]) {
    ConvertYuvToBgraReference(yuv, pixels, averageColor);
}
#endif

// The order carries meaning twice: ConvertYuvToBgra uses the enum value as the index, and
// FastestYuvToBgraRoutine takes the last supported entry, so faster routines must come later.
const YuvToBgraRoutineInfo kYuvToBgraRoutines[4] = {
    {YuvToBgraRoutine::Reference, "reference", ConvertYuvToBgraReference},
    {YuvToBgraRoutine::Sse2, "sse2", ConvertYuvToBgraSse2},
    {YuvToBgraRoutine::Avx2, "avx2", ConvertYuvToBgraAvx2},
    {YuvToBgraRoutine::Avx512, "avx512", ConvertYuvToBgraAvx512},
};

bool IsYuvToBgraRoutineSupported(YuvToBgraRoutine routine) {
#if defined(__x86_64__) || defined(__i386__)
    // Needed in case a static initialiser calls this before libgcc has set up its CPU data;
    // repeating it does no harm.
    __builtin_cpu_init();
#endif
    switch (routine) {
    case YuvToBgraRoutine::Reference:
        return true;
#if defined(__x86_64__) || defined(__i386__)
    case YuvToBgraRoutine::Sse2:
        return __builtin_cpu_supports("sse2");
    case YuvToBgraRoutine::Avx2:
        return __builtin_cpu_supports("avx2");
    case YuvToBgraRoutine::Avx512:
        // The CPU's flags; libgcc counts them only where the system saves
        // the 512-bit registers too.
        return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");
#else
    case YuvToBgraRoutine::Sse2:
    case YuvToBgraRoutine::Avx2:
    case YuvToBgraRoutine::Avx512:
        return false;
#endif
    }
    // Reached only for a value outside the enum.
    return false;
}

YuvToBgraRoutine FastestYuvToBgraRoutine() {
    // Initialised once, even when several threads arrive together. With AVX2 but no AVX-512, best
    // moves from Reference to Sse2 to Avx2 and stays there.
    static const YuvToBgraRoutine fastest = [] {
        YuvToBgraRoutine best = YuvToBgraRoutine::Reference;
        for (const YuvToBgraRoutineInfo& info : kYuvToBgraRoutines)
            if (IsYuvToBgraRoutineSupported(info.routine)) best = info.routine;
        return best;
    }();
    return fastest;
}

void ConvertYuvToBgra(const YuvFrame& yuv, uint8_t* pixels, float averageColor[4]) {
    static const YuvToBgraFunction function = kYuvToBgraRoutines[int(FastestYuvToBgraRoutine())].function;
    function(yuv, pixels, averageColor);
}
