/*
 * Builds the fake parser, decoders and sink for controller tests around one shared world object. A
 * test sets flags there; the factories read them, create a component and store its address back,
 * and the component's destructor clears it. Teardown steps append strings to the world's event
 * list, worded differently when a queue was still open or a picture still held, so a test can
 * check the order and the state together.
 */
#include "playback/ControllerFakes.h"

#include <QUORMemory.h>

#include <cstring>

namespace vptest {

namespace {

constexpr uint32_t kParserVideoLimit = 30;
// 30 s in nanoseconds: both the audio queue's limit and the timestamp FillQueues uses to reach it.
constexpr int64_t kParserAudioSpan = 30'000'000'000;

// Records its arguments before the allocation check, so a test can read them even when creation
// fails. A queue exists only if both the mask and the world's track flag ask for it.
IVideoContainerParser* CreateFakeParser(IQuorStream*, unsigned mask, int32_t ordinal, bool loop) {
    FakeWorld& world = World();
    world.streamMask = mask;
    world.audioTrackOrdinal = ordinal;
    world.loop = loop;
    if (world.parserAllocationFails) return nullptr;
    bool audio = (mask & kStreamMaskAudio) && world.audioTrack;
    bool video = (mask & kStreamMaskVideo) && world.videoTrack;
    world.parser = QUOR_NEW(FakeParser, "test/FakeParser", audio, video);
    return world.parser;
}

IVideoDecoder* CreateFakeVideoDecoder(const VideoMetadata*, EncodedFrameQueue*) {
    FakeWorld& world = World();
    if (!world.videoDecoderAvailable) return nullptr;
    world.video = QUOR_NEW(FakeVideoDecoder, "test/FakeVideoDecoder");
    world.video->error = world.videoDecoderStartError;
    // Five pictures, at 0, 40, 80, 120 and 160 ms, exactly fill the output queue; a sixth push
    // would block here.
    if (world.prefilledDecoders)
        for (MediaTime i = 0; i < 5; ++i) world.video->PushPicture(i * 40 * kMs);
    return world.video;
}

IAudioDecoder* CreateFakeAudioDecoder(const AudioMetadata*, EncodedFrameQueue*) {
    FakeWorld& world = World();
    if (!world.audioDecoderAvailable) return nullptr;
    world.audio = QUOR_NEW(FakeAudioDecoder, "test/FakeAudioDecoder");
    world.audio->error = world.audioDecoderStartError;
    if (world.prefilledDecoders) world.audio->PushSound(30);
    return world.audio;
}

}  // namespace

FakeWorld& World() {
    static FakeWorld world;
    return world;
}

// Forgets live components without destroying them. Reset after they are gone, because their
// destructors write to whatever the world then holds.
void ResetWorld() {
    World() = FakeWorld();
    FakeSeekGeneration() = 0;
}

std::atomic<uint32_t>& FakeSeekGeneration() {
    static std::atomic<uint32_t> generation{0};
    return generation;
}

MediaComponentFactories FakeFactories() {
    MediaComponentFactories factories;
    factories.createParser = &CreateFakeParser;
    factories.createVideoDecoder = &CreateFakeVideoDecoder;
    factories.createAudioDecoder = &CreateFakeAudioDecoder;
    return factories;
}

// ---- FakeParser ---------------------------------------------------------------

FakeParser::FakeParser(bool audioQueue, bool videoQueue)
    : m_hasAudioQueue(audioQueue),
      m_hasVideoQueue(videoQueue),
      m_audioQueue(FrameQueueSpan{kParserAudioSpan}),
      m_videoQueue(kParserVideoLimit) {}

FakeParser::~FakeParser() {
    World().events.push_back("~parser");
    World().parser = nullptr;
}

void FakeParser::CloseQueues() {
    World().events.push_back("parser CloseQueues");
    m_audioQueue.Close();
    m_videoQueue.Close();
}

void FakeParser::Seek(MediaTime target) {
    seeks.push_back(target);
    // Raised before the flushes, so a consumer woken by one already sees the new number.
    ++FakeSeekGeneration();
    m_audioQueue.Flush();
    m_videoQueue.Flush();
}

void FakeParser::FillQueues() {
    if (m_hasAudioQueue) {
        // Two frames are enough, since the audio limit is a time span: 0 to 30 s. The video queue
        // is limited by count.
        m_audioQueue.Push(Stamp(0));
        m_audioQueue.Push(Stamp(MediaTime(kParserAudioSpan)));
    }
    if (m_hasVideoQueue)
        while (!m_videoQueue.IsFull()) m_videoQueue.Push(Stamp(0));
}

// ---- FakeVideoDecoder -----------------------------------------------------------

FakeVideoDecoder::FakeVideoDecoder() = default;

FakeVideoDecoder::~FakeVideoDecoder() {
    // Pictures still queued go back when m_output is destroyed; anything else
    // out of the pool now is a picture its holder failed to give back in time.
    int held = m_outstanding - int(m_output.Count());
    // With three pictures out and two still queued, held is 1 and the event says so.
    World().events.push_back(held == 0 ? "~video decoder" : "~video decoder with pictures held");
    World().video = nullptr;
}

void FakeVideoDecoder::ReturnFrame(VideoFrame* frame) {
    // Overwritten before the pool gets it back, since afterwards another Acquire may hand out the
    // same memory.
    std::memset(frame->pixels, kReleasedByte, size_t(frame->width) * frame->height * 4);
    frame->timestamp = kNoMediaTime;
    --m_outstanding;
    ++m_returned;
    m_pool.Return(frame);
}

void FakeVideoDecoder::PushPicture(MediaTime timestamp, MediaTime spacing) {
    VideoFrame* frame = m_pool.Acquire(2, 2);
    frame->generation = FakeSeekGeneration();
    frame->timestamp = timestamp;
    frame->spacing = spacing;
    // 40 ms gives byte 40 and 200 ms gives 1. The bytes stay below 199, so none equals
    // kReleasedByte.
    std::memset(frame->pixels, ByteFor(timestamp), 2 * 2 * 4);
    // Counted before the push, because a consumer may return the picture as soon as it is queued.
    ++m_outstanding;
    m_output.Push(frame);
}

// ---- FakeAudioDecoder -----------------------------------------------------------

FakeAudioDecoder::~FakeAudioDecoder() {
    World().events.push_back(m_output.IsClosed() ? "~audio decoder" : "~audio decoder with open queue");
    World().audio = nullptr;
}

void FakeAudioDecoder::PushSound(int blocks) {
    for (int i = 0; i < blocks; ++i) m_output.Push(m_pool.Acquire(2, 16));
}

void FakeAudioDecoder::PushMarker(MediaTime timestamp) {
    // Acquired with size 0, so it carries a timestamp but no sound.
    PcmFrame* marker = m_pool.Acquire(2, 0);
    marker->timestamp = timestamp;
    m_output.Push(marker);
}

void FakeAudioDecoder::PopSound(int blocks) {
    for (int i = 0; i < blocks; ++i) m_output.TryPop();
}

// ---- FakeSink -------------------------------------------------------------------

void FakeSink::Start(const AudioMetadata* metadata, FrameQueue<PcmFrame>* queue) {
    ++starts;
    startedMetadata = metadata;
    startedQueue = queue;
}

void FakeSink::Stop() {
    ++stops;
    FakeWorld& world = World();
    // A decoder that does not exist counts as closed, so audio-only and video-only runs log the
    // plain event too.
    bool closed = (!world.audio || world.audio->GetOutputQueue()->IsClosed()) &&
                  (!world.video || world.video->GetOutputQueue()->IsClosed());
    world.events.push_back(closed ? "sink Stop" : "sink Stop with decoded queues open");
}

}  // namespace vptest
