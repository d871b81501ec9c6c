// WebMParser on Opus tracks: the rate of the sound, and seeks in loop mode
// (the replay restarts at least the Opus pre-roll, 80 ms, before the target).
#include "test_webm_parser_support.h"

#include <algorithm>
#include <cstring>

using namespace vptest;

// Opus sound is 48 kHz whatever SamplingFrequency the track declares (some
// recorders write the rate they recorded at).
TEST(WebMParser, OpusTracksReportTheRateOfTheirSound) {
    TrackedMemoryCheck memory;
    auto file = LoadFixture("opus_mono.webm");
    ASSERT_TRUE(file);
    // SamplingFrequency (0xB5, 8 bytes) 48000.0 becomes 44100.0.
    auto element = [](double value) {
        std::vector<uint8_t> bytes{0xB5, 0x88};
        uint64_t bits;
        std::memcpy(&bits, &value, sizeof bits);
        for (int i = 7; i >= 0; --i) bytes.push_back(uint8_t(bits >> (8 * i)));
        return bytes;
    };
    const std::vector<uint8_t> from = element(48000.0), to = element(44100.0);
    auto at = std::search(file->bytes.begin(), file->bytes.end(), from.begin(), from.end());
    ASSERT_NE(at, file->bytes.end());
    std::copy(to.begin(), to.end(), at);
    ParserPtr parser = MakeParser(*file, kStreamMaskAudio);
    const AudioMetadata* audio = parser->GetAudioMetadata();
    EXPECT_EQ(audio->codec, AudioCodec_Opus);
    EXPECT_EQ(audio->sampleRate, 48000u);
    EXPECT_EQ(audio->channels, 1u);
}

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
