#include "decode/VpxDecodeThreads.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <thread>

#include <sched.h>

namespace {

// Threads by picture area, the largest step the picture reaches. Measured
// on VP9 with row-based threading (bench/RESULTS.md): 4 threads decode
// 1080p about 2x as fast as 1, more add CPU time without speed; at 2160p 6
// were as fast as 8 with less CPU time; below 720p the pictures are too
// small to share out.
struct Step {
    uint64_t minArea;
    uint32_t threads;
};
constexpr Step kSteps[] = {
    {3840ull * 2160, 6},
    {1920ull * 1080, 4},
    {1280ull * 720, 2},
};

}  // namespace

uint32_t ChooseVpxDecodeThreads(uint32_t width, uint32_t height, uint32_t cores, uint32_t cap) {
    const uint64_t area = uint64_t(width) * height;
    uint32_t threads = 1;
    for (const Step& step : kSteps) {
        if (area >= step.minArea) {
            threads = step.threads;
            break;
        }
    }
    if (cores > 1) threads = std::min(threads, cores - 1);
    else threads = 1;
    if (cap > 0) threads = std::min(threads, cap);
    return std::max(threads, 1u);
}

uint32_t VpxDecodeThreadCap() {
    const char* text = std::getenv("VIDEOPLAYER_DECODE_THREADS");
    if (!text || !*text) return 0;
    errno = 0;
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (errno != 0 || *end != '\0' || value <= 0) return 0;
    return uint32_t(std::min(value, 64l));
}

uint32_t UsableCores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) == 0) {
        const int count = CPU_COUNT(&set);
        if (count > 0) return uint32_t(count);
    }
    return std::thread::hardware_concurrency();
}

uint32_t VpxDecodeThreadsFor(uint32_t width, uint32_t height) {
    return ChooseVpxDecodeThreads(width, height, UsableCores(), VpxDecodeThreadCap());
}
