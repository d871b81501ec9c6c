// WebMParser in loop mode: replay passes with growing offsets, files
// without a duration, seeks served from the kept blocks, read errors.
#include "test_webm_parser_support.h"

namespace {

using namespace vptest;

std::vector<MediaTime> TrackTimes(const std::vector<RefBlock>& blocks, int track, MediaTime offset) {
    std::vector<MediaTime> times;
    for (const RefBlock& b : BlocksOfTrack(blocks, track)) times.push_back(b.timestamp + offset);
    return times;
}

// Pops frames up to and including the first flush marker; frames queued
// before the read thread carried out the seek come first and are skipped,
// as a decoder would.
FrameRecord SkipToMarker(EncodedFrameQueue* queue) {
    while (EncodedFramePtr frame = queue->Pop()) {
        if (frame->IsFlushMarker()) return Record(*frame);
    }
    ADD_FAILURE() << "queue closed without a flush marker";
    return {};
}

TEST(WebMParserLoop, PassesCarryGrowingOffsets) {
    TrackedMemoryCheck memory;
    auto file = LoadFixture("vp8_vorbis.webm");
    ASSERT_TRUE(file);
    std::vector<RefBlock> blocks = LoadRefBlocks("vp8_vorbis");
    ParserPtr parser = MakeParser(*file, kAudioAndVideo, 0, true);
    parser->GetVideoMetadata();
    const MediaTime duration = parser->GetDuration();
    ASSERT_EQ(duration, 2003 * kMs);
    EncodedFrameQueue* video = parser->GetVideoQueue();
    EncodedFrameQueue* audio = parser->GetAudioQueue();

    const int passes = 3;
    std::vector<FrameRecord> videoFrames = PopFrames(video, 60 * passes);
    std::vector<FrameRecord> audioFrames = PopFrames(audio, 88 * passes);
    std::vector<MediaTime> expectedVideo, expectedAudio;
    for (int k = 0; k < passes; ++k) {
        for (MediaTime t : TrackTimes(blocks, 1, k * duration)) expectedVideo.push_back(t);
        for (MediaTime t : TrackTimes(blocks, 2, k * duration)) expectedAudio.push_back(t);
    }
    EXPECT_EQ(Timestamps(videoFrames), expectedVideo);
    EXPECT_EQ(Timestamps(audioFrames), expectedAudio);
    for (const FrameRecord& r : videoFrames) {
        EXPECT_FALSE(r.flush);
        EXPECT_FALSE(r.decodeOnly);
    }
    // Each frame names its pass, so that the decoders can start every pass
    // as the first and keep its sound within it.
    for (int k = 0; k < passes; ++k) {
        for (const FrameRecord* r : {&videoFrames[size_t(60 * k)], &audioFrames[size_t(88 * k + 87)]}) {
            EXPECT_TRUE(r->inPass);
            EXPECT_EQ(r->passStart, k * duration);
            EXPECT_EQ(r->passEnd, (k + 1) * duration);
        }
    }
    // Replayed frames carry the same payload as the first pass.
    EXPECT_EQ(videoFrames[60].sizes, videoFrames[0].sizes);
    EXPECT_EQ(videoFrames[179].sizes, videoFrames[59].sizes);
    // How far the file has been read, not how far the replay has come.
    EXPECT_EQ(parser->GetDownloadedMediaTime(), blocks.back().timestamp);
    EXPECT_FALSE(video->IsClosed());
    EXPECT_FALSE(audio->IsClosed());
    EXPECT_GT(OrvanTrackedMemoryForTag("WebMParser::m_packets").blocks, 0u);
}

// Each pass lasts from 0 to the last timestamp plus one frame (the gap
// between the last two pictures), so media time keeps growing.
TEST(WebMParserLoop, WithoutDurationPassesFollowEachOther) {
    TrackedMemoryCheck memory;
    auto file = LoadFixture("no_duration.webm");
    ASSERT_TRUE(file);
    std::vector<RefBlock> blocks = LoadRefBlocks("no_duration");
    ParserPtr parser = MakeParser(*file, kStreamMaskVideo, 0, true);
    parser->GetVideoMetadata();
    EXPECT_EQ(parser->GetDuration(), 0u);
    std::vector<MediaTime> pass = TrackTimes(blocks, 1, 0);
    ASSERT_GE(pass.size(), 2u);
    const MediaTime length = pass.back() + (pass.back() - pass[pass.size() - 2]);
    std::vector<MediaTime> expected;
    for (MediaTime k = 0; k < 3; ++k)
        for (MediaTime t : pass) expected.push_back(t + k * length);
    EXPECT_EQ(Timestamps(PopFrames(parser->GetVideoQueue(), expected.size())), expected);
}

// vp8_vorbis.webm, video only: key frames at 3 ms and 1003 ms, 60 frames a
// pass, duration 2003 ms.
TEST(WebMParserLoop, SeeksRestartFromTheKeptBlocks) {
    TrackedMemoryCheck memory;
    auto file = LoadFixture("vp8_vorbis.webm");
    ASSERT_TRUE(file);
    std::vector<RefBlock> blocks = BlocksOfTrack(LoadRefBlocks("vp8_vorbis"), 1);
    ASSERT_EQ(blocks.size(), 60u);
    ParserPtr parser = MakeParser(*file, kStreamMaskVideo, 0, true);
    parser->GetVideoMetadata();
    const MediaTime d = parser->GetDuration();
    EncodedFrameQueue* video = parser->GetVideoQueue();

    // Expects, after the marker, the blocks from index `from` to the end of
    // the pass with `offset`, decode-only before `target`, and then the whole
    // next pass.
    auto expectFrom = [&](size_t from, MediaTime offset, MediaTime target) {
        std::vector<FrameRecord> frames = PopFrames(video, blocks.size() - from + blocks.size());
        ASSERT_EQ(frames.size(), blocks.size() - from + blocks.size());
        for (size_t i = 0; i < frames.size(); ++i) {
            bool nextPass = i >= blocks.size() - from;
            const RefBlock& block = blocks[nextPass ? i - (blocks.size() - from) : from + i];
            MediaTime time = block.timestamp + (nextPass ? offset + d : offset);
            SCOPED_TRACE("frame " + std::to_string(i));
            EXPECT_FALSE(frames[i].flush);
            EXPECT_EQ(frames[i].timestamp, time);
            EXPECT_EQ(frames[i].decodeOnly, time < target);
            EXPECT_EQ(frames[i].sizes, block.sizes);
        }
    };
    size_t secondKey = 0;
    while (!(blocks[secondKey].key && blocks[secondKey].timestamp == 1003 * kMs)) ++secondKey;

    {
        SCOPED_TRACE("first pass, beyond what has been read");
        ASSERT_TRUE(WaitUntil([&] { return video->IsFull(); }));  // 30 frames: up to 969 ms
        parser->Seek(1500 * kMs);
        FrameRecord marker = SkipToMarker(video);
        EXPECT_EQ(marker.timestamp, 1003 * kMs);
        expectFrom(secondKey, 0, 1500 * kMs);
    }
    {
        SCOPED_TRACE("replay, within the current pass");
        // Now in pass 2 (offset 2d), at its start.
        MediaTime target = 2 * d + 1200 * kMs;
        parser->Seek(target);
        FrameRecord marker = SkipToMarker(video);
        EXPECT_EQ(marker.timestamp, 2 * d + 1003 * kMs);
        expectFrom(secondKey, 2 * d, target);
    }
    {
        SCOPED_TRACE("a target in an earlier pass, before the second key frame");
        MediaTime target = 1 * d + 500 * kMs;
        parser->Seek(target);
        FrameRecord marker = SkipToMarker(video);
        EXPECT_EQ(marker.timestamp, d + 3 * kMs);
        expectFrom(0, d, target);
    }
    EXPECT_EQ(parser->GetError(), 0);
}

TEST(WebMParserLoop, ReadErrorReplaysWhatWasRead) {
    TrackedMemoryCheck memory;
    auto file = LoadFixture("truncated.webm");
    ASSERT_TRUE(file);
    std::vector<RefBlock> blocks = LoadRefBlocks("truncated");
    ParserPtr parser = MakeParser(*file, kStreamMaskVideo, 0, true);
    parser->GetVideoMetadata();
    const MediaTime d = parser->GetDuration();
    std::vector<MediaTime> expected = TrackTimes(blocks, 1, 0);
    const size_t readBlocks = expected.size();
    for (MediaTime t : TrackTimes(blocks, 1, d)) expected.push_back(t);
    EXPECT_EQ(Timestamps(PopFrames(parser->GetVideoQueue(), 2 * readBlocks)), expected);
    EXPECT_EQ(parser->GetError(), 2);
    EXPECT_FALSE(parser->GetVideoQueue()->IsClosed());
}

}  // namespace

// VP9 key frames are told from the frame header as well: a loop-mode seek
// restarts at the last VP9 key frame at or before the target, never at an
// inter frame.
TEST(WebMParserLoop, Vp9SeekRestartsAtAKeyFrame) {
    TrackedMemoryCheck memory;
    auto file = LoadFixture("vp9_vorbis.webm");
    ASSERT_TRUE(file);
    std::vector<RefBlock> blocks = BlocksOfTrack(LoadRefBlocks("vp9_vorbis"), 1);
    ParserPtr parser = MakeParser(*file, kStreamMaskVideo, 0, true);
    parser->GetVideoMetadata();
    EncodedFrameQueue* video = parser->GetVideoQueue();
    const MediaTime target = 1500 * kMs;
    const RefBlock* key = nullptr;
    for (const RefBlock& b : blocks)
        if (b.key && b.timestamp <= target) key = &b;
    ASSERT_NE(key, nullptr);
    ASSERT_GT(key->timestamp, 0u);  // a key frame after the first
    parser->Seek(target);
    FrameRecord marker = SkipToMarker(video);
    EXPECT_EQ(marker.timestamp, key->timestamp);
    std::vector<FrameRecord> next = PopFrames(video, 1);
    ASSERT_EQ(next.size(), 1u);
    EXPECT_EQ(next[0].timestamp, key->timestamp);
    EXPECT_EQ(next[0].sizes, key->sizes);
    EXPECT_TRUE(next[0].decodeOnly);
}
