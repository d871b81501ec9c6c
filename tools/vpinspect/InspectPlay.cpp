// vpinspect play: plays a file's sound through WaveOutAudioSink as a
// playback would (paused at the start, started, resumed), in real time on
// the wave device the engine chooses, or faster than real time on the
// virtual clock, printing the sink's clock as it goes.
#include "Commands.h"
#include "DecodeRun.h"

#include "audio/WaveOutAudioSink.h"

#include <OrvanTesting.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

int PlayUsage() {
    std::fprintf(stderr,
                 "usage: vpinspect play FILE [--track N] [--device mapper|virtual|alsa[:PCM]] [--virtual-clock]\n"
                 "                      [--wav OUT]\n");
    return 2;
}

double Seconds(uint64_t nanoseconds) { return double(nanoseconds) / 1e9; }

}  // namespace

// Sets up the clock and wave device, connects parser, decoder and sink, then polls the sink until
// it has finished. This thread handles no samples itself: the sink takes them from the decoder's
// output queue.
int CommandPlay(int argc, char** argv) {
    const char* path = nullptr;
    const char* wav = nullptr;
    int32_t track = 0;
    bool virtualClock = false;
    OrvanWaveOutBackend backend = OrvanWaveOutBackend::Mapper;
    std::string alsaPcm = "default";
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--track") == 0 && i + 1 < argc) {
            track = int32_t(std::strtol(argv[++i], nullptr, 10));
        } else if (std::strcmp(argv[i], "--wav") == 0 && i + 1 < argc) {
            wav = argv[++i];
        } else if (std::strcmp(argv[i], "--virtual-clock") == 0) {
            virtualClock = true;
        } else if (std::strcmp(argv[i], "--device") == 0 && i + 1 < argc) {
            const std::string device = argv[++i];
            if (device == "virtual") {
                backend = OrvanWaveOutBackend::Virtual;
            } else if (device.rfind("alsa", 0) == 0) {
                backend = OrvanWaveOutBackend::Alsa;
                // "alsa:hw:0" selects the PCM "hw:0", everything after the first colon. Plain
                // "alsa" and "alsa:" keep "default".
                if (device.size() > 5 && device[4] == ':') alsaPcm = device.substr(5);
            } else if (device != "mapper") {
                return PlayUsage();
            }
        } else if (!path && argv[i][0] != '-') {
            path = argv[i];
        } else {
            return PlayUsage();
        }
    }
    if (!path) return PlayUsage();

    OrvanEchoLog(true);
    // Clock, backend and recording are chosen before the sink is created and started, so they are
    // in place when it opens its device.
    OrvanUseVirtualClock(virtualClock);
    OrvanWaveOutUseBackend(backend, alsaPcm);
    if (wav && !OrvanWaveOutStartRecording(wav)) {
        std::fprintf(stderr, "vpinspect: cannot write %s\n", wav);
        return 1;
    }

    std::string message;
    OrvanObject<WaveOutAudioSink> sink;  // outlives the file, whose release stops it
    decoderun::ParsedFile file;
    if (!file.Open(path, kStreamMaskAudio, track, message)) {
        std::fprintf(stderr, "vpinspect: %s\n", message.c_str());
        return 1;
    }
    EncodedFrameQueue* queue = file.Parser()->GetAudioQueue();
    // Stays null when the file has no audio queue or its codec has no decoder; both end in the
    // same message below.
    IAudioDecoder* decoder = queue ? CreateAudioDecoder(file.Parser()->GetAudioMetadata(), queue) : nullptr;
    if (!decoder || decoder->GetError() != 0) {
        // No release function has been registered yet, so the decoder is deleted here, before the
        // file's destructor deletes the parser whose queue it reads.
        QuorDelete(decoder);
        std::fprintf(stderr, "vpinspect: no sound track the module decodes\n");
        return 1;
    }
    // The format the sound is decoded in, as a playback starts its sink.
    const AudioMetadata* metadata = decoder->GetOutputMetadata();
    file.OnRelease([&] {
        // The sink was started on this queue, which belongs to the decoder, so the queue is closed
        // and the sink stopped before the decoder is deleted.
        decoder->GetOutputQueue()->Close();
        sink.Stop();
        QuorDelete(decoder);
    });

    // Two start times are kept because the clocks can differ: on the virtual clock the host time
    // moves 10 ms per pass, however long the pass really takes.
    const auto wallStart = std::chrono::steady_clock::now();
    const uint64_t clockStart = OrvanClockNanoseconds();
    sink.Pause();
    sink.Start(metadata, decoder->GetOutputQueue());
    sink.Resume();
    // Zero makes the first pass print a line, whatever the position.
    uint64_t nextReport = 0;
    while (!sink.IsFinished()) {
        if (virtualClock) {
            OrvanAdvanceClock(10'000'000);  // returns once the workers have settled
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        const uint64_t position = sink.GetPosition();
        if (position >= nextReport) {
            std::printf("clock %.3f s  host %.3f s\n", Seconds(position), Seconds(OrvanClockNanoseconds() - clockStart));
            // Counted from the position just read, not from the previous mark: a line at 0.507 s
            // puts the next at 1.007 s or later, so a jump in the clock gives one line and not
            // several.
            nextReport = position + 500'000'000;
        }
    }
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
    // The device actually opened is asked for, since with "mapper" the choice is left to the
    // engine.
    const char* device = OrvanWaveOutLastOpenedBackend() == OrvanWaveOutBackend::Alsa ? "alsa" : "virtual";
    // The metadata comes from the decoder, which still exists here: the file, and the decoder with
    // it, is released only when the function returns.
    std::printf("finished: clock %.3f s, host clock %.3f s, wall %.3f s, device %s, %u channels at %u Hz\n",
                Seconds(sink.GetPosition()), Seconds(OrvanClockNanoseconds() - clockStart), wall, device,
                metadata->channels, metadata->sampleRate);
    OrvanWaveRecording recorded = OrvanWaveOutStopRecording();
    if (wav) std::printf("recorded into %s\n", wav);
    (void)recorded;
    return 0;
}
