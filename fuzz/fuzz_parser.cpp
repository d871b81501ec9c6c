// libFuzzer target: the WebM parser over arbitrary bytes, as a decoder would
// see it. Each input is played once normally (frames popped until both
// queues close or the parser fails, then a seek and the same again) and once
// in loop mode (a bounded number of frames, a seek, more frames). Every
// chunk handed out is read, and no tracked block may be left behind.
#include "framework/IVideoContainerParser.h"
#include "framework/MediaFactories.h"
#include "webm/TestMemoryStream.h"

#include <OrvanTesting.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace {

// Reads every byte of the frame's chunks and alpha, so that a bad span shows.
unsigned Touch(const IEncodedFrame& frame) {
    unsigned sum = 0;
    if (frame.IsFlushMarker()) {
        if (frame.GetChunkCount() != 0) std::abort();
        return 0;
    }
    for (int32_t i = 0; i < frame.GetChunkCount(); ++i) {
        const uint8_t* data = nullptr;
        uint32_t size = 0;
        if (!frame.GetChunk(i, data, size)) std::abort();
        for (uint32_t b = 0; b < size; ++b) sum += data[b];
    }
    const uint8_t* alpha = nullptr;
    uint32_t alphaSize = 0;
    if (frame.GetAlphaChunk(alpha, alphaSize)) {
        for (uint32_t b = 0; b < alphaSize; ++b) sum += alpha[b];
    }
    return sum;
}

// Pops from both queues until both are closed and empty, `maxFrames` frames
// have come, or `limit` has passed (a seek that cannot be made keeps the
// queues open).
void Pop(IVideoContainerParser& parser, size_t maxFrames, std::chrono::milliseconds limit) {
    EncodedFrameQueue* video = parser.GetVideoQueue();
    EncodedFrameQueue* audio = parser.GetAudioQueue();
    auto deadline = std::chrono::steady_clock::now() + limit;
    size_t frames = 0;
    volatile unsigned sink = 0;
    while (frames < maxFrames) {
        bool popped = false;
        for (EncodedFrameQueue* queue : {video, audio}) {
            if (!queue) continue;
            if (EncodedFramePtr frame = queue->TryPop()) {
                sink = sink + Touch(*frame);
                popped = true;
                ++frames;
            }
        }
        if (popped) continue;
        bool videoDone = !video || (video->IsClosed() && video->Count() == 0);
        bool audioDone = !audio || (audio->IsClosed() && audio->Count() == 0);
        if ((videoDone && audioDone) || std::chrono::steady_clock::now() > deadline) return;
        std::this_thread::yield();
    }
}

void Play(TestMemoryStream& stream, bool loop) {
    IVideoContainerParser* parser = CreateVideoContainerParser(&stream, kStreamMaskAudio | kStreamMaskVideo, 0, loop);
    if (!parser) std::abort();
    parser->GetVideoMetadata();
    parser->GetAudioMetadata();
    if (parser->GetError() == 1 && parser->IsMetadataParsed()) std::abort();
    // Outside loop mode the queues close by themselves; a loop never ends.
    const size_t maxFrames = loop ? 400 : ~size_t(0);
    Pop(*parser, maxFrames, std::chrono::milliseconds(loop ? 20 : 5000));
    parser->Seek(parser->GetDuration() / 2);
    Pop(*parser, maxFrames, std::chrono::milliseconds(20));
    QuorDelete(parser);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 0x7FFFFFFF) return 0;
    for (bool loop : {false, true}) {
        TestMemoryStream stream(data, data + size);
        Play(stream, loop);
    }
    for (const auto& [tag, count] : OrvanTrackedMemory()) {
        if (count.blocks != 0) {
            std::fprintf(stderr, "tracked blocks left under \"%s\": %llu\n", tag.c_str(),
                         static_cast<unsigned long long>(count.blocks));
            std::abort();
        }
    }
    return 0;
}
