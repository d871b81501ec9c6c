// Throughput of the YUV to BGRA routines (conversion plus average colour),
// beside libyuv's I420ToARGB (conversion only, not bit-exact with ours) and
// a memcpy of the output size, the bandwidth limit.
#include "decode/YuvToBgra.h"

#include <benchmark/benchmark.h>

#ifdef VP_HAVE_LIBYUV
#include <libyuv/convert_argb.h>
#endif

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

struct Picture {
    uint32_t width, height;
    int shift;
    std::vector<uint8_t> y, u, v, a, out;

    Picture(uint32_t w, uint32_t h, int chromaShift, bool alpha)
        : width(w), height(h), shift(chromaShift), y(size_t(w) * h),
          u(size_t(w >> chromaShift) * (h >> chromaShift)), v(u.size()), a(alpha ? y.size() : 0),
          out(y.size() * 4) {
        std::mt19937 rng(w * 31 + h);
        for (auto* plane : {&y, &u, &v, &a})
            for (uint8_t& b : *plane) b = uint8_t(rng());
    }

    YuvFrame Frame() {
        YuvFrame f{};
        f.y = y.data();
        f.u = u.data();
        f.v = v.data();
        f.a = a.empty() ? nullptr : a.data();
        f.width = width;
        f.height = height;
        f.chromaShift = shift;
        return f;
    }
};

void SetRate(benchmark::State& state, const Picture& p) {
    state.counters["Mpixel/s"] = benchmark::Counter(double(p.width) * p.height / 1e6,
                                                    benchmark::Counter::kIsIterationInvariantRate);
}

void BM_Routine(benchmark::State& state, YuvToBgraRoutineInfo routine, uint32_t w, uint32_t h, int shift,
                bool alpha) {
    if (!IsYuvToBgraRoutineSupported(routine.routine)) {
        state.SkipWithError("not supported on this CPU");
        return;
    }
    Picture p(w, h, shift, alpha);
    const YuvFrame frame = p.Frame();
    float average[4];
    for (auto _ : state) {
        routine.function(frame, p.out.data(), average);
        benchmark::DoNotOptimize(average);
        benchmark::ClobberMemory();
    }
    SetRate(state, p);
}

#ifdef VP_HAVE_LIBYUV
void BM_Libyuv(benchmark::State& state, uint32_t w, uint32_t h) {
    Picture p(w, h, 1, false);
    for (auto _ : state) {
        libyuv::I420ToARGB(p.y.data(), int(w), p.u.data(), int(w / 2), p.v.data(), int(w / 2), p.out.data(),
                           int(w * 4), int(w), int(h));
        benchmark::ClobberMemory();
    }
    SetRate(state, p);
}
#endif

void BM_Memcpy(benchmark::State& state, uint32_t w, uint32_t h) {
    Picture p(w, h, 1, false);
    std::vector<uint8_t> source(p.out.size(), 0x5A);
    for (auto _ : state) {
        memcpy(p.out.data(), source.data(), source.size());
        benchmark::ClobberMemory();
    }
    SetRate(state, p);
}

void RegisterAll() {
    const std::pair<uint32_t, uint32_t> sizes[] = {{640, 360}, {1280, 720}, {1920, 1080}, {3840, 2160}};
    for (auto [w, h] : sizes) {
        const std::string size = std::to_string(w) + "x" + std::to_string(h);
        for (const YuvToBgraRoutineInfo& routine : kYuvToBgraRoutines)
            benchmark::RegisterBenchmark(("i420/" + std::string(routine.name) + "/" + size).c_str(), BM_Routine,
                                         routine, w, h, 1, false);
#ifdef VP_HAVE_LIBYUV
        benchmark::RegisterBenchmark(("i420/libyuv_I420ToARGB/" + size).c_str(), BM_Libyuv, w, h);
#endif
        benchmark::RegisterBenchmark(("memcpy/" + size).c_str(), BM_Memcpy, w, h);
    }
    // The other layouts at 1080p.
    for (const YuvToBgraRoutineInfo& routine : kYuvToBgraRoutines) {
        benchmark::RegisterBenchmark(("i420_alpha/" + std::string(routine.name) + "/1920x1080").c_str(),
                                     BM_Routine, routine, 1920, 1080, 1, true);
        benchmark::RegisterBenchmark(("i444/" + std::string(routine.name) + "/1920x1080").c_str(), BM_Routine,
                                     routine, 1920, 1080, 0, false);
    }
}

}  // namespace

int main(int argc, char** argv) {
    RegisterAll();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
