// WebMParser seeks in loop mode on an Opus track: the replay restarts at
// least the Opus pre-roll (80 ms) before the target.
#include "test_webm_parser_support.h"

using namespace vptest;

TEST(WebMParserLoop, OpusSeekRestartsThePrerollBeforeTheTarget) {
    TrackedMemoryCheck memory;
    auto file = LoadFixture("opus_mono.webm");
    ASSERT_TRUE(file);
    const std::vector<RefBlock> blocks = BlocksOfTrack(LoadRefBlocks("opus_mono"), 1);
    ParserPtr parser = MakeParser(*file, kStreamMaskAudio, 0, true);
    ASSERT_EQ(parser->GetAudioMetadata()->codec, AudioCodec_Opus);
    EncodedFrameQueue* audio = parser->GetAudioQueue();
    // The whole file is read (and kept) once it has been queued.
    ASSERT_TRUE(WaitUntil([&] { return parser->GetDownloadedMediaTime() == blocks.back().timestamp; }));

    const MediaTime target = 500 * kMs;
    parser->Seek(target);
    while (EncodedFramePtr frame = audio->Pop())
        if (frame->IsFlushMarker()) break;
    // The last block at or before 420 ms, then on in order: decode-only
    // before the target.
    size_t first = 0;
    while (first + 1 < blocks.size() && blocks[first + 1].timestamp <= target - 80 * kMs) ++first;
    const std::vector<FrameRecord> frames = PopFrames(audio, 10);
    ASSERT_EQ(frames.size(), 10u);
    for (size_t i = 0; i < frames.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(frames[i].timestamp, blocks[first + i].timestamp);
        EXPECT_EQ(frames[i].decodeOnly, frames[i].timestamp < target);
    }
    EXPECT_TRUE(frames[0].decodeOnly);
    EXPECT_LE(frames[0].timestamp, target - 80 * kMs);
}
