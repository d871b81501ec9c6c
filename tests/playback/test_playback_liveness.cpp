// A playback always ends and its memory stays bounded: the controller over
// the real parser and decoders under read errors, seeks that cannot be made,
// decoders that cannot start, absurd seek targets and loops that never end.
#include "PipelineSupport.h"
#include "decode/VpxDecoder.h"
#include "webm/TestMemoryStream.h"

#include <QUORMemory.h>

#include <algorithm>
#include <cstdio>

namespace {

using namespace vptest;
constexpr MediaTime kMs = 1'000'000;
constexpr int kTickBound = 2000;  // 32 s of media at 16 ms a tick

// A memory stream whose seeks fail once `failSeeks` is set.
class SeekFailingStream final : public IQuorStream {
public:
    explicit SeekFailingStream(const std::vector<uint8_t>& bytes)
        : m_inner(bytes.data(), bytes.data() + bytes.size()) {}
    int32_t Read(void* buffer, int32_t count) override { return m_inner.Read(buffer, count); }
    int32_t Write(const void* buffer, int32_t count) override { return m_inner.Write(buffer, count); }
    int32_t Seek(int32_t offset, int32_t whence) override {
        return failSeeks ? -1 : m_inner.Seek(offset, whence);
    }
    int32_t Tell() override { return m_inner.Tell(); }
    int32_t GetSize() override { return m_inner.GetSize(); }
    std::atomic<bool> failSeeks{false};

private:
    TestMemoryStream m_inner;
};

// Decoders that exist but could not start: libvorbis refusing the headers,
// a video codec the decoder does not know.
IAudioDecoder* CreateRefusedAudioDecoder(const AudioMetadata* metadata, EncodedFrameQueue* queue) {
    static AudioMetadata noHeaders;
    noHeaders.codec = metadata->codec;
    noHeaders.channels = metadata->channels;
    noHeaders.sampleRate = metadata->sampleRate;
    return CreateAudioDecoder(&noHeaders, queue);
}

IVideoDecoder* CreateFailedVideoDecoder(const VideoMetadata*, EncodedFrameQueue* queue) {
    static const VideoMetadata unknown;
    return QUOR_NEW(VpxDecoder, "test/VpxDecoder", &unknown, queue);
}

uint64_t TrackedBytes() {
    uint64_t bytes = 0;
    for (auto& [tag, count] : OrvanTrackedMemory()) bytes += count.bytes;
    return bytes;
}

// Waits until the tracked bytes stop growing for 100 ms; returns the peak.
uint64_t BytesOnceLevelled() {
    uint64_t peak = TrackedBytes();
    uint64_t last = peak;
    int still = 0;
    for (int i = 0; i < 500 && still < 10; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        uint64_t now = TrackedBytes();
        peak = std::max(peak, now);
        still = now == last ? still + 1 : 0;
        last = now;
    }
    EXPECT_EQ(still, 10) << "tracked bytes still growing: " << last;
    return peak;
}

class PlaybackLivenessThreads : public ::testing::Test {
protected:
    void SetUp() override { OrvanUseVirtualClock(true); }
    void TearDown() override { OrvanUseVirtualClock(false); }
};

}  // namespace

TEST_F(PlaybackLivenessThreads, EveryPlaybackReachesDone) {
    enum Action { kNone, kSeekAfterReadError, kSeekThatFails, kSeekToNoTime, kWaitForReadError };
    struct Case {
        const char* name;
        const char* file;
        Action action;
        MediaComponentFactories factories;
        int32_t parserError, audioError, videoError;
        size_t minPictures;  // shown after the action (in all without one)
    } cases[] = {
        // (Right after a seek back the sink can still report the old run's
        // position, so a few of the first pictures may pass unseen.)
        {"read error, then a seek to 0", "truncated.webm", kSeekAfterReadError, {}, 2, 0, 0, 20},
        {"a seek the stream cannot make", "vp8_vorbis.webm", kSeekThatFails, {}, 2, 0, 0, 0},
        {"seek to the no-time value", "vp8_vorbis.webm", kSeekToNoTime, {}, 0, 0, 0, 0},
        {"reader far ahead of a cut in the last cluster", "truncated.webm", kWaitForReadError, {}, 2, 0, 0, 28},
        {"audio decoder refuses its headers", "vp8_vorbis.webm", kNone,
         {&CreateVideoContainerParser, &CreateVideoDecoder, &CreateRefusedAudioDecoder}, 0, 1, 0, 54},
        {"video decoder cannot start", "vp8_vorbis.webm", kNone,
         {&CreateVideoContainerParser, &CreateFailedVideoDecoder, &CreateAudioDecoder}, 0, 0, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TrackedMemoryCheck memory;
        std::vector<uint8_t> bytes = ReadFile(FixturePath(c.file));
        ASSERT_FALSE(bytes.empty());
        SeekFailingStream stream(bytes);
        auto* sink = QUOR_NEW(ClockSink, "test/ClockSink");
        auto* controller = QUOR_NEW(VideoController, "test/VideoController", sink, &stream, 0, false, c.factories);
        if (c.action == kWaitForReadError) {
            EXPECT_TRUE(WaitUntil([&] { return controller->GetParser()->GetError() == 2; }));
        }
        Playback playback;
        bool acted = false;
        size_t actedAt = 0;
        Play(*controller, playback, sink, kTickBound, [&](int) {
            ControllerState state = controller->GetState();
            if (acted || state < PLAYING || state == DONE || playback.presented.size() < 5) return;
            switch (c.action) {
            case kSeekAfterReadError:
                if (controller->GetParser()->GetError() != 2) return;
                controller->Seek(0);
                break;
            case kSeekThatFails:
                stream.failSeeks = true;
                controller->Seek(1000 * kMs);
                break;
            case kSeekToNoTime:
                controller->Seek(kNoMediaTime);
                break;
            default:
                return;
            }
            acted = true;
            actedAt = playback.presented.size();
        });
        EXPECT_EQ(controller->GetState(), DONE);
        std::printf("[ ticks to DONE ] %s: %d ticks, %zu pictures\n", c.name, playback.ticks,
                    playback.presented.size());
        EXPECT_EQ(acted, c.action != kNone && c.action != kWaitForReadError);
        EXPECT_GE(playback.presented.size() - actedAt, c.minPictures);
        PlayerStatus status;
        controller->GetErrors(status);
        EXPECT_EQ(status.parserError, c.parserError);
        EXPECT_EQ(status.audioDecoderError, c.audioError);
        EXPECT_EQ(status.videoDecoderError, c.videoError);
        if (c.action == kSeekThatFails || c.action == kSeekToNoTime) {
            // Nothing after the seek but a picture converted before it.
            EXPECT_LE(playback.presented.size(), actedAt + 1);
        }
        QuorDelete(controller);
        EXPECT_EQ(sink->Pauses(), 0);
        QuorDelete(sink);
    }
}

// Nobody consumes: the read thread must stop at the queue limits. Loop mode
// gives an endless input; without a declared duration every pass once had
// the first pass's timestamps, so the audio span never filled.
TEST_F(PlaybackLivenessThreads, MemoryLevelsOffWithoutAConsumer) {
    struct Case {
        const char* name;
        const char* file;
        bool controller;  // through a controller whose audio decoder cannot start
        uint64_t bound;
    } cases[] = {
        {"loop with a duration", "vp8_vorbis.webm", false, 24u << 20},
        {"loop without a duration", "no_duration.webm", false, 24u << 20},
        {"loop, audio without a decoder", "vp8_vorbis.webm", true, 8u << 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TrackedMemoryCheck memory;
        std::vector<uint8_t> bytes = ReadFile(FixturePath(c.file));
        TestMemoryStream stream(bytes.data(), bytes.data() + bytes.size());
        const uint64_t before = TrackedBytes();
        uint64_t peak = 0;
        if (c.controller) {
            auto* sink = QUOR_NEW(ClockSink, "test/ClockSink");
            MediaComponentFactories factories{&CreateVideoContainerParser, &CreateVideoDecoder,
                                              &CreateRefusedAudioDecoder};
            auto* controller = QUOR_NEW(VideoController, "test/VideoController", sink, &stream, 0, true, factories);
            ASSERT_TRUE(WaitUntil([&] {
                controller->Update();
                return controller->GetState() >= INITIAL_BUFFERING;
            }));
            peak = BytesOnceLevelled() - before;
            QuorDelete(controller);
            QuorDelete(sink);
        } else {
            IVideoContainerParser* parser =
                CreateVideoContainerParser(&stream, kStreamMaskAudio | kStreamMaskVideo, 0, true);
            parser->GetVideoMetadata();
            peak = BytesOnceLevelled() - before;
            QuorDelete(parser);
        }
        std::printf("[ peak tracked bytes ] %s: %llu\n", c.name, static_cast<unsigned long long>(peak));
        EXPECT_LT(peak, c.bound);
    }
}
