// Throughput of the YUV to BGRA routines (conversion plus average colour),
// beside libyuv's I420ToARGB (conversion only, not bit-exact with ours) and
// a memcpy of the output size, the bandwidth limit; at 1080p also for every
// matrix and range, beside libyuv's conversion with the same matrix where
// it has one (I420ToARGBMatrix with its BT.601, JPEG, BT.709, full BT.709,
// BT.2020 and full BT.2020 constants; none for SMPTE 240M).
#include "decode/YuvToBgra.h"

#include <benchmark/benchmark.h>

#ifdef VP_HAVE_LIBYUV
#include <libyuv/convert_argb.h>
#endif


#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

// Times each routine of kYuvToBgraRoutines over pictures of random bytes. main calls RegisterAll,
// which names the cases and binds their arguments; the library then runs those the command line
// selects. Buffers are allocated and filled before a case's timed loop, and SetRate turns the
// picture size into one Mpixel/s counter, so that conversion, libyuv and memcpy can be compared. A
// YuvFrame from Frame only points into its Picture, which must therefore outlive it with its
// vectors unresized.
struct Picture {
    uint32_t width, height;
    int shift;
    std::vector<uint8_t> y, u, v, a, out;

    VideoColour colour{YuvMatrix::Bt601, YuvRange::Video};

    // Adding chromaShift before shifting rounds odd sizes up for the shifts 0 and 1 used here: a
    // width of 5 gives 3 samples with shift 1 and 5 with shift 0. The initialisers read y.size()
    // and u.size(), so y and u must stay declared before v, a and out.
    Picture(uint32_t w, uint32_t h, int chromaShift, bool alpha)
        : width(w), height(h), shift(chromaShift), y(size_t(w) * h),
          u(size_t((w + chromaShift) >> chromaShift) * ((h + chromaShift) >> chromaShift)), v(u.size()),
          a(alpha ? y.size() : 0), out(y.size() * 4) {
        // The seed depends on the size alone, so a given size has the same bytes on every run and
        // for every routine.
        std::mt19937 rng(w * 31 + h);
        for (auto* plane : {&y, &u, &v, &a})
            for (uint8_t& b : *plane) b = uint8_t(rng());
    }

    YuvFrame Frame() {
        YuvFrame f{};
        f.y = y.data();
        f.u = u.data();
        f.v = v.data();
        // data() of an empty vector need not be null, so missing alpha is turned into an explicit
        // null.
        f.a = a.empty() ? nullptr : a.data();
        f.width = width;
        f.height = height;
        f.chromaShift = shift;
        f.colour = colour;
        return f;
    }
};

constexpr VideoColour kBt601Video{YuvMatrix::Bt601, YuvRange::Video};

void SetRate(benchmark::State& state, const Picture& p) {
    // The library multiplies the value by the iterations and divides by the time: 1920x1080 counts
    // 2.0736 per iteration, so 1000 iterations in 2 s show 1036.8.
    state.counters["Mpixel/s"] = benchmark::Counter(double(p.width) * p.height / 1e6,
                                                    benchmark::Counter::kIsIterationInvariantRate);
}

void BM_Routine(benchmark::State& state, YuvToBgraRoutineInfo routine, uint32_t w, uint32_t h, int shift,
                bool alpha, VideoColour colour) {
    // Must come before the call: a routine built for instructions this CPU lacks would end the
    // whole process, not just this case.
    if (!IsYuvToBgraRoutineSupported(routine.routine)) {
        state.SkipWithError("not supported on this CPU");
        return;
    }
    Picture p(w, h, shift, alpha);
    // Set before Frame, which copies the colour into the frame.
    p.colour = colour;
    const YuvFrame frame = p.Frame();
    float average[4];
    for (auto _ : state) {
        routine.function(frame, p.out.data(), average);
        // Together with ClobberMemory this makes the compiler treat the average and the output
        // pixels as read, so that it cannot drop the work.
        benchmark::DoNotOptimize(average);
        benchmark::ClobberMemory();
    }
    SetRate(state, p);
}

// As the player converts: each picture from a source and into a destination
// that have left the caches (rings of 12, larger than the caches together).
// A destination on a 64-byte line takes the vector routines' streaming
// stores; `offset` 16 puts it off the line, where frames were stored
// before, so that it takes plain stores.
void BM_RoutineCold(benchmark::State& state, YuvToBgraRoutineInfo routine, uint32_t w, uint32_t h, size_t offset) {
    if (!IsYuvToBgraRoutineSupported(routine.routine)) {
        state.SkipWithError("not supported on this CPU");
        return;
    }
    constexpr size_t kRing = 12;
    std::vector<Picture> sources;
    std::vector<YuvFrame> frames;
    for (size_t i = 0; i < kRing; ++i) sources.emplace_back(w, h, 1, false);
    for (Picture& p : sources) frames.push_back(p.Frame());
    // The offset is part of the size, so a shifted picture still ends inside its buffer.
    const size_t bytes = size_t(w) * h * 4 + offset;
    std::vector<std::unique_ptr<uint8_t, decltype(&free)>> outs;
    for (size_t i = 0; i < kRing; ++i) {
        // aligned_alloc wants a multiple of the alignment: 1280x720 with offset 16 needs 3686416
        // bytes and gets 3686464. Such memory is released with free, hence the deleter.
        outs.emplace_back(static_cast<uint8_t*>(aligned_alloc(64, (bytes + 63) / 64 * 64)), &free);
        // Touches the pages now, so that first-use page faults do not fall into the timed loop.
        memset(outs.back().get(), 0, bytes);
    }
    float average[4];
    size_t turn = 0;
    for (auto _ : state) {
        // 5 and 12 share no factor, so each lap still uses every destination once, but in the
        // order 0, 5, 10, 3, 8, 1 and so on instead of rising addresses.
        routine.function(frames[turn % kRing], outs[(turn * 5) % kRing].get() + offset, average);
        ++turn;
        benchmark::DoNotOptimize(average);
        benchmark::ClobberMemory();
    }
    SetRate(state, sources[0]);
}

#ifdef VP_HAVE_LIBYUV
// Null constants select plain I420ToARGB. The matrix comes from the constants alone; the Picture's
// own colour is not read here.
void BM_Libyuv(benchmark::State& state, uint32_t w, uint32_t h, const libyuv::YuvConstants* constants) {
    Picture p(w, h, 1, false);
    // Rounds up as Picture does for shift 1, so the stride matches the planes.
    const int chroma = int((w + 1) / 2);
    for (auto _ : state) {
        if (constants)
            libyuv::I420ToARGBMatrix(p.y.data(), int(w), p.u.data(), chroma, p.v.data(), chroma, p.out.data(),
                                     int(w * 4), constants, int(w), int(h));
        else
            libyuv::I420ToARGB(p.y.data(), int(w), p.u.data(), chroma, p.v.data(), chroma, p.out.data(), int(w * 4),
                               int(w), int(h));
        benchmark::ClobberMemory();
    }
    SetRate(state, p);
}
#endif

struct ColourCase {
    const char* name;
    VideoColour colour;
#ifdef VP_HAVE_LIBYUV
    const libyuv::YuvConstants* peer;  // null: none
#endif
};

#ifdef VP_HAVE_LIBYUV
// The comma belongs to the macro, so that without libyuv the initialiser vanishes together with
// the peer field.
#define VP_PEER(x) , x
#else
#define VP_PEER(x)
#endif

const ColourCase kColours[] = {
    {"bt601_video", {YuvMatrix::Bt601, YuvRange::Video} VP_PEER(&libyuv::kYuvI601Constants)},
    {"bt601_full", {YuvMatrix::Bt601, YuvRange::Full} VP_PEER(&libyuv::kYuvJPEGConstants)},
    {"bt709_video", {YuvMatrix::Bt709, YuvRange::Video} VP_PEER(&libyuv::kYuvH709Constants)},
    {"bt709_full", {YuvMatrix::Bt709, YuvRange::Full} VP_PEER(&libyuv::kYuvF709Constants)},
    {"bt2020_video", {YuvMatrix::Bt2020, YuvRange::Video} VP_PEER(&libyuv::kYuv2020Constants)},
    {"bt2020_full", {YuvMatrix::Bt2020, YuvRange::Full} VP_PEER(&libyuv::kYuvV2020Constants)},
    {"smpte240_video", {YuvMatrix::Smpte240, YuvRange::Video} VP_PEER(nullptr)},
    {"smpte240_full", {YuvMatrix::Smpte240, YuvRange::Full} VP_PEER(nullptr)},
};

// Only the Picture's output buffer and size matter here. The rate counts pixels of 4 bytes, so
// 1000 Mpixel/s means 4 GB/s copied.
void BM_Memcpy(benchmark::State& state, uint32_t w, uint32_t h) {
    Picture p(w, h, 1, false);
    std::vector<uint8_t> source(p.out.size(), 0x5A);
    for (auto _ : state) {
        memcpy(p.out.data(), source.data(), source.size());
        benchmark::ClobberMemory();
    }
    SetRate(state, p);
}

// The name's parts are separated by slashes so that --benchmark_filter can pick a group, such as
// ^cold/ or ^colour/bt709.
void RegisterAll() {
    const std::pair<uint32_t, uint32_t> sizes[] = {{640, 360}, {1280, 720}, {1920, 1080}, {3840, 2160}};
    for (auto [w, h] : sizes) {
        const std::string size = std::to_string(w) + "x" + std::to_string(h);
        for (const YuvToBgraRoutineInfo& routine : kYuvToBgraRoutines)
            benchmark::RegisterBenchmark(("i420/" + std::string(routine.name) + "/" + size).c_str(), BM_Routine,
                                         routine, w, h, 1, false, kBt601Video);
#ifdef VP_HAVE_LIBYUV
        benchmark::RegisterBenchmark(("i420/libyuv_I420ToARGB/" + size).c_str(), BM_Libyuv, w, h, nullptr);
#endif
        benchmark::RegisterBenchmark(("memcpy/" + size).c_str(), BM_Memcpy, w, h);
    }
    // From and into memory that has left the caches, streamed and not.
    for (auto [w, h] : {std::pair<uint32_t, uint32_t>{1280, 720}, {1920, 1080}}) {
        const std::string size = std::to_string(w) + "x" + std::to_string(h);
        for (const YuvToBgraRoutineInfo& routine : kYuvToBgraRoutines)
            for (size_t offset : {size_t(0), size_t(16)})
                benchmark::RegisterBenchmark(
                    ("cold/" + std::string(routine.name) + (offset ? "/plain/" : "/streamed/") + size).c_str(),
                    BM_RoutineCold, routine, w, h, offset);
    }
    // Every matrix and range at 1080p.
    for (const ColourCase& c : kColours) {
        // The bt601_video rows measure the same work as the i420 rows at 1080p, under a second
        // name.
        for (const YuvToBgraRoutineInfo& routine : kYuvToBgraRoutines)
            benchmark::RegisterBenchmark(("colour/" + std::string(c.name) + "/" + routine.name + "/1920x1080").c_str(),
                                         BM_Routine, routine, 1920, 1080, 1, false, c.colour);
#ifdef VP_HAVE_LIBYUV
        // A null peer would run I420ToARGB under the wrong colour's name, so these cases get no
        // libyuv row.
        if (c.peer)
            benchmark::RegisterBenchmark(("colour/" + std::string(c.name) + "/libyuv/1920x1080").c_str(), BM_Libyuv,
                                         1920, 1080, c.peer);
#endif
    }
    // The other layouts at 1080p.
    for (const YuvToBgraRoutineInfo& routine : kYuvToBgraRoutines) {
        benchmark::RegisterBenchmark(("i420_alpha/" + std::string(routine.name) + "/1920x1080").c_str(),
                                     BM_Routine, routine, 1920, 1080, 1, true, kBt601Video);
        // Shift 0 gives chroma planes of full size: 2073600 samples each, against 518400 with
        // shift 1.
        benchmark::RegisterBenchmark(("i444/" + std::string(routine.name) + "/1920x1080").c_str(), BM_Routine,
                                     routine, 1920, 1080, 0, false, kBt601Video);
    }
}

}  // namespace

int main(int argc, char** argv) {
    RegisterAll();
    // Initialize takes the library's own flags out of argv, so whatever remains is unknown and
    // ends the run before anything is measured.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
