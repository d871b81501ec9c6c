// Demuxing speed of WebmDemuxer over one file: every packet of the file
// read and released, from memory (TestMemoryStream) and from the file
// itself (an unbuffered file stream), as a consumer of the module reads them.
//
//   bench_demux FILE [benchmark flags]
#include "../tools/vpinspect/FileStream.h"
#include "webm/TestMemoryStream.h"
#include "webm/WebmDemuxer.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

std::string g_path;
std::vector<uint8_t> g_bytes;

// Reads every packet; the number of packets, or -1 when reading fails.
long DemuxAll(IQuorStream& stream) {
    WebmDemuxer demuxer(&stream);
    if (!demuxer.Open()) return -1;
    long packets = 0;
    for (;;) {
        WebmPacket* packet = nullptr;
        int result = demuxer.ReadPacket(packet);
        if (result <= 0) return result < 0 ? -1 : packets;
        if (!packet) continue;
        const uint8_t* data;
        size_t size;
        if (WebmPacketFrame(packet, 0, data, size)) benchmark::DoNotOptimize(data[0]);
        WebmFreePacket(packet);
        ++packets;
    }
}

void Report(benchmark::State& state, long packets) {
    if (packets < 0) {
        state.SkipWithError("the file does not demux");
        return;
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(g_bytes.size()));
    state.counters["packets"] = double(packets);
    state.counters["packets_per_second"] =
        benchmark::Counter(double(packets), benchmark::Counter::kIsIterationInvariantRate);
}

void DemuxFromMemory(benchmark::State& state) {
    long packets = 0;
    for (auto _ : state) {
        TestMemoryStream stream(g_bytes.data(), g_bytes.data() + g_bytes.size());
        packets = DemuxAll(stream);
    }
    Report(state, packets);
}

void DemuxFromFile(benchmark::State& state) {
    long packets = 0;
    for (auto _ : state) {
        FileStream stream(g_path.c_str());
        packets = stream.IsOpen() ? DemuxAll(stream) : -1;
    }
    Report(state, packets);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: bench_demux FILE [benchmark flags]\n");
        return 2;
    }
    g_path = argv[1];
    std::ifstream in(g_path, std::ios::binary);
    g_bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (g_bytes.empty()) {
        std::fprintf(stderr, "bench_demux: cannot read %s\n", g_path.c_str());
        return 1;
    }
    benchmark::RegisterBenchmark("DemuxFromMemory", DemuxFromMemory)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("DemuxFromFile", DemuxFromFile)->Unit(benchmark::kMillisecond);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
