// vphost: plays a WebM file through a VideoPlayer as an engine host would,
// ticking the engine every 16 ms, on the real clock (in real time) or on
// the virtual clock (as fast as the workers allow). Pictures go into a CPU
// texture made on request. With --sink waveout (the default) the sound
// plays through a WaveOutAudioSink (ALSA when a device opens on the real
// clock, else the virtual device; --wav records what the device played)
// and its position is the clock; with --sink none the clock is the
// player's stopwatch. Prints one line per state change and a summary:
//   pictures N  largest_lag_ms L  ticks T  error "TEXT"
// where L is the largest difference between a written picture's timestamp
// and the media clock at the tick it was written. --trace adds a line per
// picture written:
//   picture TICK TIMESTAMP_NS HASH
// On the virtual clock every tick waits for the worker threads to settle,
// so the trace and the recorded sound are the same on every run.
#include "audio/WaveOutAudioSink.h"
#include "playback/VideoPlayer.h"
#include "playback/VideoPlayerDeleter.h"

#include <OrvanTesting.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

constexpr uint64_t kTickNs = 16'000'000;

int Usage() {
    std::fprintf(stderr,
                 "usage: vphost FILE [--virtual] [--sink waveout|none] [--device auto|virtual|alsa] [--wav OUT.wav]\n"
                 "              [--loop] [--seek-at NS --seek-to NS] [--max-seconds S] [--trace]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return Usage();
    bool virtualClock = false, loop = false, sound = true, trace = false;
    std::string device = "auto", wav;
    uint64_t seekAt = 0, seekTo = 0, maxSeconds = 600;
    for (int i = 2; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--virtual") virtualClock = true;
        else if (a == "--loop") loop = true;
        else if (a == "--trace") trace = true;
        else if (a == "--sink" && i + 1 < argc) {
            std::string s = argv[++i];
            if (s != "waveout" && s != "none") return Usage();
            sound = s == "waveout";
        } else if (a == "--device" && i + 1 < argc) device = argv[++i];
        else if (a == "--wav" && i + 1 < argc) wav = argv[++i];
        else if (a == "--seek-at" && i + 1 < argc) seekAt = std::strtoull(argv[++i], nullptr, 10);
        else if (a == "--seek-to" && i + 1 < argc) seekTo = std::strtoull(argv[++i], nullptr, 10);
        else if (a == "--max-seconds" && i + 1 < argc) maxSeconds = std::strtoull(argv[++i], nullptr, 10);
        else return Usage();
    }
    OrvanUseVirtualClock(virtualClock);
    if (device == "virtual") OrvanWaveOutUseBackend(OrvanWaveOutBackend::Virtual);
    else if (device == "alsa") OrvanWaveOutUseBackend(OrvanWaveOutBackend::Alsa);
    else if (device != "auto") return Usage();
    if (!wav.empty() && !OrvanWaveOutStartRecording(wav)) {
        std::fprintf(stderr, "vphost: cannot record into %s\n", wav.c_str());
        return 1;
    }
    IOrvanStream* stream = OrvanCreateFileStream(argv[1]);
    if (!stream) {
        std::fprintf(stderr, "vphost: cannot open %s\n", argv[1]);
        return 1;
    }
    VideoPlayer* player = VideoPlayer::Create();
    WaveOutAudioSink* sink = sound ? WaveOutAudioSink::Create() : nullptr;
    IZelTestTexture* texture = nullptr;
    OrvanSetTestCallback(player->OnCreateTextures(), [&](IRoot*, const std::vector<int32_t>& size) {
        if (texture) texture->Release();
        texture = OrvanCreateTexture(size[0], size[1]);
        player->SetTexture(texture);
        return true;
    });
    OrvanSetTestCallback(player->OnStateChange(), [&](IRoot*, const std::vector<int32_t>&) {
        std::printf("state %d at %.3f s\n", player->GetState(), player->GetMediaTime() / 1e9);
        return true;
    });
    player->Initialize(stream, sink, 0, loop);
    size_t writes = 0, pictures = 0;
    double largestLag = 0;
    uint64_t ticks = 0;
    bool sought = seekAt == 0 && seekTo == 0;
    const uint64_t maxTicks = maxSeconds * 1'000'000'000 / kTickNs;
    auto next = std::chrono::steady_clock::now();
    while (player->GetState() != DONE && ticks < maxTicks) {
        if (virtualClock) {
            OrvanAdvanceClock(kTickNs);
        } else {
            next += std::chrono::nanoseconds(kTickNs);
            std::this_thread::sleep_until(next);
        }
        OrvanTick();
        ++ticks;
        if (texture && texture->GetWrites().size() > writes) {
            writes = texture->GetWrites().size();
            ++pictures;
            double lag = (double(player->GetMediaTime()) - double(player->GetLastFrameTimestamp())) / 1e6;
            if (std::abs(lag) > largestLag) largestLag = std::abs(lag);
            if (trace)
                std::printf("picture %llu %llu %016llx\n", static_cast<unsigned long long>(ticks),
                            static_cast<unsigned long long>(player->GetLastFrameTimestamp()),
                            static_cast<unsigned long long>(texture->GetWrites().back().hash));
        }
        if (!sought && player->GetMediaTime() >= seekAt) {
            // As a script's tick handler would seek: inside a host step.
            OrvanHostStep([&] { player->Seek(seekTo); });
            sought = true;
        }
    }
    std::printf("pictures %zu  largest_lag_ms %.1f  ticks %llu  error \"%s\"\n", pictures, largestLag,
                static_cast<unsigned long long>(ticks), player->Validate().GetMessage());
    player->SetTexture(nullptr);
    player->Release();
    while (VideoPlayerDeleter::GetPendingCount() != 0) {
        if (!virtualClock) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        OrvanTick();
    }
    if (texture) texture->Release();
    if (sink) sink->Release();
    stream->Release();
    if (!wav.empty()) {
        OrvanWaveRecording played = OrvanWaveOutStopRecording();
        std::printf("sound played by the device: %u Hz, %u channels, in %s\n", played.sampleRate,
                    unsigned(played.channels), wav.c_str());
    }
    return 0;
}
