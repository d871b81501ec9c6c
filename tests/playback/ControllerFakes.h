// Fake media components for driving a VideoController by hand: a parser,
// two decoders and a sink whose state each test sets directly. The
// factories create the components as tracked allocations and publish them
// in World() so the test can reach the ones the controller owns.
#pragma once

#include "framework/FramePools.h"
#include "framework/FrameQueue.h"
#include "framework/IAudioSink.h"
#include "framework/MediaFactories.h"
#include "TestFrames.h"

#include <atomic>
#include <string>
#include <vector>

namespace vptest {

constexpr MediaTime kMs = 1'000'000;
constexpr MediaTime kSecond = 1000 * kMs;

class FakeParser : public IVideoContainerParser {
public:
    FakeParser(bool audioQueue, bool videoQueue);
    ~FakeParser() override;

    bool IsMetadataParsed() override { return metadataParsed; }
    const VideoMetadata* GetVideoMetadata() override { return &videoMetadata; }
    const AudioMetadata* GetAudioMetadata() override { return &audioMetadata; }
    void CloseQueues() override;
    void DropAudioTrack() override {
        audioDropped = true;
        m_audioQueue.Shutdown();
    }
    MediaTime GetDuration() override { return duration; }
    MediaTime GetDownloadedMediaTime() override { return 0; }
    void Seek(MediaTime target) override;
    EncodedFrameQueue* GetAudioQueue() override { return m_hasAudioQueue ? &m_audioQueue : nullptr; }
    EncodedFrameQueue* GetVideoQueue() override { return m_hasVideoQueue ? &m_videoQueue : nullptr; }
    int32_t GetError() override { return error; }

    // Makes the encoded queues report full (30 s of audio, a full video queue).
    void FillQueues();

    bool metadataParsed = false;
    bool audioDropped = false;
    MediaTime duration = 0;
    int32_t error = 0;
    VideoMetadata videoMetadata;
    AudioMetadata audioMetadata;
    std::vector<MediaTime> seeks;

private:
    bool m_hasAudioQueue;
    bool m_hasVideoQueue;
    EncodedFrameQueue m_audioQueue;
    EncodedFrameQueue m_videoQueue;
};

// Pictures carry their sequence number in every pixel byte; a returned
// picture is overwritten, so a picture still in use after its release shows
// the wrong bytes (and is a data race under ThreadSanitizer).
class FakeVideoDecoder : public IVideoDecoder, public FrameOwner<VideoFrame> {
public:
    static constexpr uint8_t kReleasedByte = 0xdd;

    FakeVideoDecoder();
    ~FakeVideoDecoder() override;

    FrameQueue<VideoFrame>* GetOutputQueue() override { return &m_output; }
    void SetSkipThreshold(MediaTime threshold) override { skipThreshold = threshold; }
    int32_t GetError() override { return error; }
    void ReturnFrame(VideoFrame* frame) override;

    // Pushes a picture (blocks while the output queue is full).
    // `spacing`: the time since the picture before it in the stream (0: not known).
    void PushPicture(MediaTime timestamp, MediaTime spacing = 0);
    static uint8_t ByteFor(MediaTime timestamp) { return uint8_t(timestamp / kMs % 199); }

    // Pictures taken from the pool and not yet given back.
    int Outstanding() const { return m_outstanding; }
    int Returned() const { return m_returned; }

    std::atomic<MediaTime> skipThreshold{kNoMediaTime};
    int32_t error = 0;

private:
    QuorMutex m_poolMutex{"FakeVideoDecoder", "m_poolMutex"};
    VideoFramePool m_pool{m_poolMutex, "test/FakeVideoDecoder::m_pool"};
    FrameQueue<VideoFrame> m_output{5, this};
    std::atomic<int> m_outstanding{0};
    std::atomic<int> m_returned{0};
};

class FakeAudioDecoder : public IAudioDecoder, public FrameOwner<PcmFrame> {
public:
    FakeAudioDecoder() = default;
    ~FakeAudioDecoder() override;

    FrameQueue<PcmFrame>* GetOutputQueue() override { return &m_output; }
    int32_t GetError() override { return error; }
    const AudioMetadata* GetOutputMetadata() override { return &format; }
    void ReturnFrame(PcmFrame* frame) override { m_pool.Return(frame); }

    void PushSound(int blocks);
    // A timestamp marker: the sound pushed after it starts at `timestamp`.
    void PushMarker(MediaTime timestamp);
    // Consumes blocks as a sink would.
    void PopSound(int blocks);

    int32_t error = 0;
    AudioMetadata format;

private:
    QuorMutex m_poolMutex{"FakeAudioDecoder", "m_poolMutex"};
    PcmFramePool m_pool{m_poolMutex, "test/FakeAudioDecoder::m_pool"};
    FrameQueue<PcmFrame> m_output{30, this};
};

class FakeSink : public IAudioSink {
public:
    void Start(const AudioMetadata* metadata, FrameQueue<PcmFrame>* queue) override;
    void Stop() override;
    void Pause() override { ++pauseCount; }
    void Resume() override { --pauseCount; }
    MediaTime GetPosition() override { return position; }
    bool IsFinished() override { return finished; }

    int pauseCount = 0;
    int starts = 0;
    int stops = 0;
    MediaTime position = 0;
    bool finished = false;
    const AudioMetadata* startedMetadata = nullptr;
    FrameQueue<PcmFrame>* startedQueue = nullptr;
};

// What the factories make next, and what they made.
// Seeks the fake parser was asked for: pictures pushed now carry it. Read
// by decoder threads, so kept apart from the world's plain fields.
std::atomic<uint32_t>& FakeSeekGeneration();

struct FakeWorld {
    // Configuration of the next components.
    bool parserAllocationFails = false;
    bool audioTrack = true;
    bool videoTrack = true;
    bool audioDecoderAvailable = true;
    bool videoDecoderAvailable = true;
    // Error codes the decoders carry from their creation (could not start).
    int32_t audioDecoderStartError = 0;
    int32_t videoDecoderStartError = 0;
    // Decoders start with full output queues (pictures every 40 ms from 0).
    bool prefilledDecoders = false;

    // The parser's creation arguments.
    unsigned streamMask = 0;
    int32_t audioTrackOrdinal = -1;
    bool loop = false;

    // Live components (null once destroyed).
    FakeParser* parser = nullptr;
    FakeVideoDecoder* video = nullptr;
    FakeAudioDecoder* audio = nullptr;

    // Teardown steps in the order they happened.
    std::vector<std::string> events;
};

FakeWorld& World();
void ResetWorld();
MediaComponentFactories FakeFactories();

}  // namespace vptest
