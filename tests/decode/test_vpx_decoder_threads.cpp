// The decoder's threads blocking on full queues and waking up.
#include "TestSupport.h"
#include "VpxTestHarness.h"

#include <dirent.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

using namespace vptest;

namespace {

VpxStreamSettings SmallSettings(VideoCodec codec) {
    VpxStreamSettings settings;
    settings.codec = codec;
    settings.width = 32;
    settings.height = 32;
    return settings;
}

std::vector<EncodedPicture> SmallStream(int count, VideoCodec codec = VideoCodec_VP8) {
    return EncodeVpx(SmallSettings(codec), count);
}

// Pushes the pictures and waits until the pipeline is stopped on full
// queues: 5 pictures in the output, one taken by the convert thread (not yet
// converted), 5 in the YUV queue and one more decoded by the decode thread
// (not yet copied), `rest` frames left in the input.
void FillPipeline(VpxHarness& h, const std::vector<EncodedPicture>& pictures, size_t rest,
                  const std::vector<EncodedPicture>* alpha = nullptr) {
    h.PushStream(pictures, 33 * kMs, alpha);
    ASSERT_TRUE(WaitUntil([&] {
        return h.decoder->GetOutputQueue()->Count() == 5 && h.decoder->GetYuvQueue()->Count() == 5 &&
               h.input.Count() == rest && h.log.Count() == 11;
    }));
}

struct ThreadScheduling {
    int nice = 0;
    int policy = -1;
};

// Every thread of this process by id, with its niceness and policy (fields
// 19 and 41 of its stat line; the name before them may hold spaces).
std::map<long, ThreadScheduling> ProcessThreads() {
    std::map<long, ThreadScheduling> threads;
    DIR* dir = opendir("/proc/self/task");
    if (!dir) return threads;
    while (dirent* entry = readdir(dir)) {
        const long id = std::strtol(entry->d_name, nullptr, 10);
        if (id <= 0) continue;
        std::ifstream file("/proc/self/task/" + std::string(entry->d_name) + "/stat");
        std::string line;
        if (!std::getline(file, line) || line.rfind(')') == std::string::npos) continue;
        std::istringstream fields(line.substr(line.rfind(')') + 2));
        std::vector<std::string> values;
        for (std::string value; fields >> value;) values.push_back(value);
        if (values.size() < 39) continue;  // values[0] is field 3
        threads[id] = {std::stoi(values[16]), std::stoi(values[38])};
    }
    closedir(dir);
    return threads;
}

}  // namespace

// A flush marker empties both queues: nothing decoded before it reaches the
// output afterwards, and the threshold is cleared.
TEST(VpxDecoderThreads, FlushMarkerEmptiesBothQueues) {
    TrackedMemoryCheck memory;
    const auto pictures = SmallStream(15);
    VpxHarness h(VideoCodec_VP8);
    FillPipeline(h, std::vector<EncodedPicture>(pictures.begin(), pictures.begin() + 12), 0);

    const MediaTime after = 60'000 * kMs;
    h.Push(MakeFlushMarker(after));
    for (int i = 12; i < 15; ++i) h.Push(MakeFrame(after + MediaTime(i) * kMs, pictures[i].data));
    h.decoder->SetSkipThreshold(50'000 * kMs);

    // One picture taken lets every thread move on to the marker.
    ASSERT_TRUE(h.decoder->GetOutputQueue()->Pop());
    ASSERT_TRUE(WaitUntil([&] {
        MediaTime first = 0;
        return h.decoder->GetOutputQueue()->TimestampAt(0, first) && first >= after;
    }));
    EXPECT_EQ(h.decoder->GetSkipThreshold(), 0u);
    const auto out = h.Drain();
    EXPECT_EQ(out, (std::vector<MediaTime>{after + 12 * kMs, after + 13 * kMs, after + 14 * kMs}));
}

// Destroying the decoder while both threads wait in Push on full queues
// returns, and every frame goes back; with an alpha stream too, whose
// thread is then idle.
TEST(VpxDecoderThreads, DestructionWhileBlockedInPush) {
    TrackedMemoryCheck memory;
    for (VideoCodec codec : {VideoCodec_VP8, VideoCodec_VP9})
        for (bool withAlpha : {false, true}) {
            SCOPED_TRACE(withAlpha ? "with alpha" : "without alpha");
            const auto stream = SmallStream(14, codec);
            const auto alpha = EncodeVpx(SmallSettings(codec), 14, PaintAlpha);
            VpxHarness h(codec);
            FillPipeline(h, stream, 2, withAlpha ? &alpha : nullptr);
            h.input.Close();
            h.decoder.reset();
            EXPECT_EQ(h.input.Count(), 2u);
        }
}

// With both queues full each thread waits before making a frame for its
// next picture: the BGRA pictures are the 5 queued ones, the YUV pictures
// the 5 queued and the one the convert thread has taken.
TEST(VpxDecoderThreads, NoPictureWaitsForAPlaceInAQueue) {
    TrackedMemoryCheck memory;
    VpxHarness h(VideoCodec_VP8);
    FillPipeline(h, SmallStream(12), 0);
    EXPECT_EQ(LiveBlocks({"VideoFrame"}), 5u);
    EXPECT_EQ(LiveBlocks({"VpxDecoder::YuvFrame"}), 6u);
    EXPECT_EQ(h.Drain().size(), 12u);
}

// The alpha stream, decoded on its own thread, stays paired with the colour
// pictures picture by picture through the skip rule (both skip the same
// pictures) and a flush marker, with one libvpx thread or several; a decoder
// destroyed while its alpha thread works on a chunk returns.
TEST(VpxDecoderThreads, AlphaPairedAcrossSkipsAndFlush) {
    TrackedMemoryCheck memory;
    for (VideoCodec codec : {VideoCodec_VP8, VideoCodec_VP9})
        for (uint32_t threads : {1u, 2u}) {
            SCOPED_TRACE(std::string(codec == VideoCodec_VP8 ? "VP8" : "VP9") + ", threads " +
                         std::to_string(threads));
            VpxStreamSettings settings = SmallSettings(codec);
            settings.keyInterval = 4;
            const auto pictures = EncodeVpx(settings, 16);
            const auto alpha = EncodeVpx(settings, 16, PaintAlpha);
            const auto colourExpected = DecodeVpxDirect(codec, pictures);
            const auto alphaExpected = DecodeVpxDirect(codec, alpha);
            VpxHarness h(codec, VideoColour(), threads);
            // Pictures 0-3 (up to 99 ms) are late; the marker clears the
            // threshold, so 8-15 after it are all shown.
            h.decoder->SetSkipThreshold(100 * kMs);
            for (int i = 0; i < 8; ++i) h.Push(MakeFrame(MediaTime(i) * 33 * kMs, pictures[i].data, alpha[i].data));
            const MediaTime after = 60'000 * kMs;
            h.Push(MakeFlushMarker(after));
            std::vector<MediaTime> expectedOut;
            for (int i = 8; i < 16; ++i) {
                expectedOut.push_back(after + MediaTime(i) * kMs);
                h.Push(MakeFrame(expectedOut.back(), pictures[i].data, alpha[i].data));
            }
            // Every picture is queued (they all fit in the queues) before
            // any is taken.
            ASSERT_TRUE(WaitUntil([&] { return h.log.Count() == 12; }));
            EXPECT_EQ(h.Drain(), expectedOut);
            std::vector<int> shown;
            for (const Planes& p : h.log.Pictures()) {
                const int index = p.timestamp >= after ? int((p.timestamp - after) / kMs) : int(p.timestamp / (33 * kMs));
                shown.push_back(index);
                EXPECT_TRUE(p.y == colourExpected[index].y) << "colour of picture " << index;
                EXPECT_TRUE(p.a == alphaExpected[index].y) << "alpha of picture " << index;
            }
            EXPECT_EQ(shown, (std::vector<int>{4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}));
        }
    // Destroyed while the input is still being decoded.
    const auto pictures = SmallStream(30);
    const auto alpha = EncodeVpx(SmallSettings(VideoCodec_VP8), 30, PaintAlpha);
    VpxHarness h(VideoCodec_VP8, VideoColour(), 2);
    h.PushStream(pictures, 33 * kMs, &alpha);
    ASSERT_TRUE(WaitUntil([&] { return h.log.Count() >= 1; }));
    h.input.Close();
    h.decoder.reset();
}

// A picture that became late while it waited is dropped when a newer one
// waits behind it; the last one available is converted all the same.
TEST(VpxDecoderThreads, LatePicturesDroppedWhileNewerWait) {
    TrackedMemoryCheck memory;
    const auto pictures = SmallStream(9);
    VpxHarness h(VideoCodec_VP8);
    // Pictures 0-4 fill the output, 5 waits in the convert thread, 6-8 in
    // the YUV queue. Picture 5 is never late.
    const MediaTime times[] = {0, 1, 2, 3, 4, 200'000, 6, 7, 8};
    for (int i = 0; i < 9; ++i) h.Push(MakeFrame(times[i] * kMs, pictures[i].data));
    h.input.Close();
    ASSERT_TRUE(WaitUntil([&] {
        return h.decoder->GetYuvQueue()->IsClosed() && h.decoder->GetYuvQueue()->Count() == 3 &&
               h.decoder->GetOutputQueue()->Count() == 5;
    }));
    h.decoder->SetSkipThreshold(100'000 * kMs);
    EXPECT_EQ(h.Drain(), (std::vector<MediaTime>{0, 1 * kMs, 2 * kMs, 3 * kMs, 4 * kMs, 200'000 * kMs, 8 * kMs}));
}

// A decoder whose error appears while it runs (an oversized first key
// frame) can be destroyed before its input is closed, as an owner that drops
// failed decoders at once does: the destruction returns.
TEST(VpxDecoderThreads, DestroyedWithItsInputOpen) {
    TrackedMemoryCheck memory;
    EncodedFrameQueue input(kFrameQueueUnlimited);
    VideoMetadata metadata;
    metadata.codec = VideoCodec_VP8;
    std::optional<VpxDecoder> decoder(std::in_place, &metadata, &input);
    input.Push(MakeFrame(0, SizeHeader(VideoCodec_VP8, false, 16383, 16383)));
    ASSERT_TRUE(WaitUntil([&] { return decoder->GetError() == 1 && input.Count() == 0; }));
    decoder.reset();
    EXPECT_TRUE(input.IsClosed());
}

// The picture threads (decoding, alpha, conversion) run as batch work five
// steps nicer than the thread that made the decoder, which keeps its own
// scheduling; VIDEOPLAYER_PICTURE_NICE=0 leaves them as every other thread.
// Other threads may appear meanwhile (a sanitizer's own), running as the
// process does.
TEST(VpxDecoderThreads, PictureThreadsRunNicerAsBatchWork) {
    const int ownNice = ProcessThreads()[long(gettid())].nice;
    for (const char* setting : {"", "0"}) {
        SCOPED_TRACE(std::string("VIDEOPLAYER_PICTURE_NICE=") + setting);
        setenv("VIDEOPLAYER_PICTURE_NICE", setting, 1);
        const bool lowered = *setting == '\0';
        const auto before = ProcessThreads();
        const auto stream = SmallStream(12);
        const auto alpha = EncodeVpx(SmallSettings(VideoCodec_VP8), 12, PaintAlpha);
        {
            VpxHarness h(VideoCodec_VP8);
            FillPipeline(h, stream, 0, &alpha);
            int batch = 0;
            for (const auto& [id, scheduling] : ProcessThreads()) {
                if (before.count(id)) continue;
                if (scheduling.policy == SCHED_BATCH) ++batch;
                // Lowered once, not again by a thread a picture thread started.
                const int nice = scheduling.policy == SCHED_BATCH ? std::min(ownNice + 5, 19) : ownNice;
                EXPECT_EQ(scheduling.nice, nice) << "thread " << id;
            }
            // Decode, alpha and convert.
            if (lowered) EXPECT_GE(batch, 3);
            else EXPECT_EQ(batch, 0);
            EXPECT_EQ(h.Drain().size(), 12u);
        }
        EXPECT_EQ(ProcessThreads()[long(gettid())].policy, SCHED_OTHER);
        EXPECT_EQ(ProcessThreads()[long(gettid())].nice, ownNice);
    }
    unsetenv("VIDEOPLAYER_PICTURE_NICE");
}
