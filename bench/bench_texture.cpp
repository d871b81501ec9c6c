// The main thread's texture write of a 720p or 1080p BGRA picture that
// another thread has just converted (as the player's convert thread does),
// beside a memcpy of the same bytes from a cold source and a memcpy from a
// source another thread has just written. Pictures rotate through six
// buffers, as they do through the decoder's queue. Run pinned to two cores
// (taskset -c 0,1) so that producer and copier sit on different cores.
#include "decode/YuvToBgra.h"

#include <OrvanTesting.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

namespace {

constexpr int kBuffers = 6;

struct Pictures {
    int32_t width, height;
    size_t bytes;
    std::vector<std::vector<uint8_t>> buffers;
    std::vector<uint8_t> y, u, v;

    Pictures(int32_t w, int32_t h)
        : width(w), height(h), bytes(size_t(w) * h * 4), buffers(kBuffers, std::vector<uint8_t>(bytes, 1)),
          y(size_t(w) * h, 100), u(size_t((w + 1) / 2) * ((h + 1) / 2), 90), v(u.size(), 160) {}

    // What the convert thread does to a picture buffer.
    void Convert(int index) {
        YuvFrame frame{};
        frame.y = y.data();
        frame.u = u.data();
        frame.v = v.data();
        frame.width = uint32_t(width);
        frame.height = uint32_t(height);
        frame.chromaShift = 1;
        float average[4];
        ConvertYuvToBgra(frame, buffers[index].data(), average);
    }
};

// A producer thread converts picture k while the benchmark thread waits;
// then the benchmark thread's copy of it is timed.
template <class Copy>
void FromOtherThread(benchmark::State& state, Copy copy) {
    Pictures pictures(int32_t(state.range(0)), int32_t(state.range(1)));
    std::atomic<int> ready{-1};
    std::atomic<bool> stop{false};
    std::thread producer([&] {
        for (int k = 0; !stop.load(); k = (k + 1) % kBuffers) {
            while (ready.load() != -1 && !stop.load()) std::this_thread::yield();
            if (stop.load()) break;
            pictures.Convert(k);
            ready.store(k);
        }
    });
    for (auto _ : state) {
        int index;
        while ((index = ready.load()) == -1) std::this_thread::yield();
        const auto start = std::chrono::steady_clock::now();
        copy(pictures, pictures.buffers[index].data());
        const auto end = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(end - start).count());
        ready.store(-1);
    }
    stop.store(true);
    producer.join();
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(pictures.bytes));
}

void TextureWriteAfterConvert(benchmark::State& state) {
    IZelTestTexture* texture = OrvanCreateTexture(int32_t(state.range(0)), int32_t(state.range(1)), false);
    FromOtherThread(state, [&](Pictures& p, const uint8_t* pixels) {
        texture->WriteRegion(0, 0, p.width, p.height, pixels, p.width * 4);
    });
    texture->Release();
}

void MemcpyAfterConvert(benchmark::State& state) {
    std::vector<uint8_t> target(size_t(state.range(0)) * state.range(1) * 4);
    FromOtherThread(state, [&](Pictures& p, const uint8_t* pixels) {
        std::memcpy(target.data(), pixels, p.bytes);
        benchmark::DoNotOptimize(target.data());
    });
}

// Six sources in turn, none written since the last lap: each is larger
// than a core's cache, so every copy reads from memory or the shared cache.
void ColdMemcpy(benchmark::State& state) {
    Pictures pictures(int32_t(state.range(0)), int32_t(state.range(1)));
    std::vector<uint8_t> target(pictures.bytes);
    int k = 0;
    for (auto _ : state) {
        std::memcpy(target.data(), pictures.buffers[k].data(), pictures.bytes);
        benchmark::DoNotOptimize(target.data());
        k = (k + 1) % kBuffers;
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(pictures.bytes));
}

}  // namespace

BENCHMARK(TextureWriteAfterConvert)->Args({1280, 720})->Args({1920, 1080})->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(MemcpyAfterConvert)->Args({1280, 720})->Args({1920, 1080})->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(ColdMemcpy)->Args({1280, 720})->Args({1920, 1080})->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
