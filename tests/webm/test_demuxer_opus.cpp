// What the demuxer keeps for Opus tracks beyond the common fields: the
// track's CodecDelay and SeekPreRoll, and each BlockGroup's DiscardPadding.
#include "test_demuxer_support.h"

using namespace webmtest;

namespace {

enum : uint32_t { kCodecDelay = 0x56AA, kSeekPreRoll = 0x56BB, kDiscardPadding = 0x75A2 };

// A signed integer element, in as few big-endian two's complement bytes as
// hold it.
Bytes Int(uint32_t id, int64_t value) {
    Bytes payload;
    do {
        payload.insert(payload.begin(), uint8_t(value));
        value >>= 8;  // arithmetic: stops at 0 or -1 with the sign bit in place
    } while (!((value == 0 && !(payload[0] & 0x80)) || (value == -1 && (payload[0] & 0x80))));
    return El(id, payload);
}

}  // namespace

TEST(WebmDemuxer, KeepsOpusDelaysAndEachBlocksDiscardPadding) {
    vptest::TrackedMemoryCheck memory;
    Bytes opusTrack = El(kTrackEntry, Cat({Uint(kTrackNumber, 1), Uint(kTrackType, 2), Str(kCodecId, "A_OPUS"),
                                           Uint(kCodecDelay, 6500000), Uint(kSeekPreRoll, 80000000),
                                           El(kCodecPrivate, Payload(19, 1)),
                                           El(kAudio, Cat({Float(kSamplingFrequency, 48000), Uint(kChannels, 2)}))}));
    Bytes tracks = Cat({opusTrack, AudioTrack(2, "A_VORBIS", {}, 44100, 1)});
    Bytes frame = Payload(20, 3);
    auto group = [&](int16_t timecode, const Bytes& extra) {
        return El(kBlockGroup, Cat({El(kBlock, Cat({BlockHeader(1, timecode), frame})), extra}));
    };
    // A SimpleBlock, a group without padding, one that pads its end, one
    // with padding before its Block, and a negative value.
    Bytes paddingFirst =
        El(kBlockGroup, Cat({Int(kDiscardPadding, 13500000), El(kBlock, Cat({BlockHeader(1, 60), frame}))}));
    Bytes blocks = Cat({SimpleBlock(1, 0, frame), group(20, {}), group(40, Int(kDiscardPadding, 3500000)),
                        paddingFirst, group(80, Int(kDiscardPadding, -2500000))});
    Opened f(File(tracks, Cluster(0, blocks)));
    ASSERT_TRUE(f.demuxer.Open());

    WebmAudioParams audio;
    ASSERT_TRUE(f.demuxer.GetAudioParams(0, audio));
    EXPECT_EQ(audio.codecDelay, 6500000u);
    EXPECT_EQ(audio.seekPreRoll, 80000000u);
    ASSERT_TRUE(f.demuxer.GetAudioParams(1, audio));
    EXPECT_EQ(audio.codecDelay, 0u);  // not in the file
    EXPECT_EQ(audio.seekPreRoll, 0u);

    const int64_t expected[] = {0, 0, 3500000, 13500000, -2500000};
    for (int64_t padding : expected) {
        WebmPacket* packet = nullptr;
        ASSERT_EQ(f.demuxer.ReadPacket(packet), 1);
        ASSERT_NE(packet, nullptr);
        EXPECT_EQ(WebmPacketDiscardPadding(packet), padding);
        EXPECT_EQ(WebmPacketFrameCount(packet), 1u);
        WebmFreePacket(packet);
    }
    WebmPacket* packet = nullptr;
    EXPECT_EQ(f.demuxer.ReadPacket(packet), 0);
}
