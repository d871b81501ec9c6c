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
// picture written, with a hash of the bytes written (only then does the
// texture hash what it is given):
//   picture TICK TIMESTAMP_NS HASH
// On the virtual clock every tick waits for the worker threads to settle,
// so the trace and the recorded sound are the same on every run.
// Exit status: 0 when the file played without an error, 1 after a playback
// error (its text on stderr) or when the file or the WAV file cannot be
// opened, 2 for bad arguments.
#include "audio/WaveOutAudioSink.h"
#include "playback/VideoPlayer.h"
#include "playback/VideoPlayerDeleter.h"

#include <OrvanTesting.h>

#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

constexpr uint64_t kTickNs = 16'000'000;

const char kUsage[] =
    "usage: vphost FILE [--virtual] [--sink waveout|none] [--device auto|virtual|alsa] [--wav OUT.wav]\n"
    "              [--loop] [--seek-at NS --seek-to NS] [--max-seconds S] [--trace]\n"
    "Plays FILE through a VideoPlayer, one engine tick every 16 ms.\n"
    "  --virtual         the virtual clock: as fast as the worker threads allow, the same on every run\n"
    "  --sink waveout    sound through a WaveOutAudioSink (default); none: no sound, the stopwatch is the clock\n"
    "  --device D        auto (ALSA when a device opens on the real clock, else virtual), virtual or alsa\n"
    "  --wav OUT.wav     records what the sound device played\n"
    "  --loop            plays in loop mode\n"
    "  --seek-at NS --seek-to NS   seeks to NS once the media time reaches --seek-at\n"
    "  --max-seconds S   stops after S seconds of ticks (default 600)\n"
    "  --trace           a line per picture written: picture TICK TIMESTAMP_NS HASH\n"
    "  -h, --help        this text\n";

int Usage() {
    std::fputs(kUsage, stderr);
    return 2;
}

bool ParseCount(const char* text, uint64_t& value) {
    if (*text < '0' || *text > '9') return false;
    char* end = nullptr;
    errno = 0;
    value = std::strtoull(text, &end, 10);
    return errno == 0 && *end == '\0';
}

}  // namespace

int main(int argc, char** argv) {
    bool virtualClock = false, loop = false, sound = true, trace = false;
    std::string device = "auto", wav;
    const char* path = nullptr;
    uint64_t seekAt = 0, seekTo = 0, maxSeconds = 600;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
    }
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--virtual") virtualClock = true;
        else if (a == "--loop") loop = true;
        else if (a == "--trace") trace = true;
        else if (a == "--sink" && i + 1 < argc) {
            std::string s = argv[++i];
            if (s != "waveout" && s != "none") return Usage();
            sound = s == "waveout";
        } else if (a == "--device" && i + 1 < argc) {
            device = argv[++i];
            if (device != "auto" && device != "virtual" && device != "alsa") return Usage();
        } else if (a == "--wav" && i + 1 < argc) wav = argv[++i];
        else if (a == "--seek-at" && i + 1 < argc) {
            if (!ParseCount(argv[++i], seekAt)) return Usage();
        } else if (a == "--seek-to" && i + 1 < argc) {
            if (!ParseCount(argv[++i], seekTo)) return Usage();
        } else if (a == "--max-seconds" && i + 1 < argc) {
            if (!ParseCount(argv[++i], maxSeconds)) return Usage();
        } else if (!path && !a.empty() && a[0] != '-') path = argv[i];
        else return Usage();
    }
    if (!path) return Usage();
    OrvanUseVirtualClock(virtualClock);
    if (device == "virtual") OrvanWaveOutUseBackend(OrvanWaveOutBackend::Virtual);
    else if (device == "alsa") OrvanWaveOutUseBackend(OrvanWaveOutBackend::Alsa);
    if (!wav.empty() && !OrvanWaveOutStartRecording(wav)) {
        std::fprintf(stderr, "vphost: cannot record into %s\n", wav.c_str());
        return 1;
    }
    errno = 0;
    IOrvanStream* stream = OrvanCreateFileStream(path);
    if (!stream) {
        const int error = errno;
        std::fprintf(stderr, "vphost: cannot open %s%s%s\n", path, error ? ": " : "", error ? std::strerror(error) : "");
        return 1;
    }
    VideoPlayer* player = VideoPlayer::Create();
    WaveOutAudioSink* sink = sound ? WaveOutAudioSink::Create() : nullptr;
    IZelTestTexture* texture = nullptr;
    OrvanSetTestCallback(player->OnCreateTextures(), [&](IRoot*, const std::vector<int32_t>& size) {
        if (texture) texture->Release();
        texture = OrvanCreateTexture(size[0], size[1], trace);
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
    const PlayerStatus status = player->Validate();
    std::printf("pictures %zu  largest_lag_ms %.1f  ticks %llu  error \"%s\"\n", pictures, largestLag,
                static_cast<unsigned long long>(ticks), status.GetMessage());
    std::fflush(stdout);
    if (status.IsFailure()) std::fprintf(stderr, "vphost: %s: %s\n", path, status.GetMessage());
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
    return status.IsFailure() ? 1 : 0;
}
