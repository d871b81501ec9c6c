// libFuzzer target: the demuxer over arbitrary bytes. It opens them, reads
// every packet, seeks once and reads on, and checks that no tracked block
// is left behind.
#include "webm/TestMemoryStream.h"
#include "webm/WebmDemuxer.h"

#include <OrvanTesting.h>

#include <cstdio>
#include <cstdlib>

namespace {

// Touches every byte a consumer would read, so that a bad span shows.
unsigned ReadAll(WebmDemuxer& demuxer) {
    unsigned sum = 0;
    for (;;) {
        WebmPacket* packet = nullptr;
        // The end of the data and an error both end the loop; only a result of 1 goes on, and it
        // may come without a packet.
        if (demuxer.ReadPacket(packet) != 1) break;
        if (!packet) continue;
        // A consumer would index its tracks with this number.
        if (WebmPacketTrack(packet) >= demuxer.GetTrackCount()) std::abort();
        for (unsigned i = 0; i < WebmPacketFrameCount(packet); ++i) {
            const uint8_t* data;
            size_t size;
            if (!WebmPacketFrame(packet, i, data, size)) std::abort();
            for (size_t b = 0; b < size; ++b) sum += data[b];
        }
        const uint8_t* alpha;
        size_t alphaSize;
        if (WebmPacketAdditional(packet, 1, alpha, alphaSize))
            for (size_t b = 0; b < alphaSize; ++b) sum += alpha[b];
        WebmFreePacket(packet);
    }
    return sum;
}

void Inspect(WebmDemuxer& demuxer) {
    MediaTime duration;
    demuxer.GetDuration(duration);
    for (unsigned t = 0; t < demuxer.GetTrackCount(); ++t) {
        WebmVideoParams video;
        WebmAudioParams audio;
        // Both kinds of parameters are asked of each track, so the calls also meet tracks of the
        // other kind.
        demuxer.GetVideoParams(t, video);
        demuxer.GetAudioParams(t, audio);
        unsigned count = 0;
        if (!demuxer.GetCodecDataCount(t, count)) continue;
        for (unsigned i = 0; i < count; ++i) {
            const uint8_t* data;
            size_t size;
            if (!demuxer.GetCodecData(t, i, data, size)) std::abort();
            // Reading the last byte shows a span that is too long; volatile keeps the read from
            // being optimized away.
            volatile uint8_t sink = size ? data[size - 1] : 0;
            (void)sink;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // IQuorStream counts sizes and positions in int32_t.
    if (size > 0x7FFFFFFF) return 0;
    {
        TestMemoryStream stream(data, data + size);
        // Declared after the stream it reads, so it is destroyed first; both are gone before the
        // memory check below.
        WebmDemuxer demuxer(&stream);
        if (demuxer.Open()) {
            Inspect(demuxer);
            ReadAll(demuxer);
            MediaTime duration = 0;
            demuxer.GetDuration(duration);
            // The first pass has already run to its end, so reading must resume from there after
            // the seek.
            if (demuxer.GetTrackCount() > 0 && demuxer.TrackSeek(0, duration / 2)) ReadAll(demuxer);
        }
    }
    auto live = OrvanTrackedMemory();
    // Any entry left counts as a leak; the abort makes libFuzzer keep the input.
    if (!live.empty()) {
        for (auto& [tag, count] : live) std::fprintf(stderr, "leaked: %s (%llu blocks)\n", tag.c_str(),
                                                     static_cast<unsigned long long>(count.blocks));
        std::abort();
    }
    return 0;
}
