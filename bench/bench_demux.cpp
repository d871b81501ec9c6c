// Demuxing speed of WebmDemuxer over one file: every packet of the file
// read and released, from memory (TestMemoryStream) and from the file
// itself (a stdio-backed stream), as a consumer of the module reads them.
//
//   bench_demux FILE [benchmark flags]
#include "webm/TestMemoryStream.h"
#include "webm/WebmDemuxer.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// An IQuorStream over a file through stdio (its own buffering turned off so
// that the demuxer's reads reach the file as they are made).
class FileStream final : public IQuorStream {
public:
    explicit FileStream(const char* path) : m_file(std::fopen(path, "rb")) {
        if (m_file) std::setvbuf(m_file, nullptr, _IONBF, 0);
    }
    ~FileStream() {
        if (m_file) std::fclose(m_file);
    }
    bool IsOpen() const { return m_file != nullptr; }
    int32_t Read(void* buffer, int32_t count) override {
        if (count < 0) return -1;
        size_t got = std::fread(buffer, 1, size_t(count), m_file);
        return std::ferror(m_file) ? -1 : int32_t(got);
    }
    int32_t Write(const void*, int32_t) override { return -1; }
    int32_t Seek(int32_t offset, int32_t whence) override {
        if (std::fseek(m_file, offset, whence == 0 ? SEEK_SET : whence == 1 ? SEEK_CUR : SEEK_END) != 0) return -1;
        return Tell();
    }
    int32_t Tell() override { return int32_t(std::ftell(m_file)); }
    int32_t GetSize() override { return -1; }

private:
    FILE* m_file;
};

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
