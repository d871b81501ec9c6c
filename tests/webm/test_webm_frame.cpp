// WebmFrame over real demuxed packets and as a flush marker; TestEncodedFrame.
#include "test_webm_parser_support.h"

#include "webm/TestEncodedFrame.h"
#include "webm/WebMParser.h"
#include "webm/WebmDemuxer.h"
#include "webm/WebmFrame.h"

namespace {

using namespace vptest;

// Only its address matters: an output that still points here was not written. The tests use it to
// tell outputs left alone from outputs cleared to null.
const uint8_t kSentinel[1] = {0};

// Reads the first packet of `track` (index in file order) from a fixture.
struct FixturePackets {
    // The demuxer reads from the stream inside `file`, so `file` must be declared first: members
    // are destroyed in reverse order and the demuxer goes before its stream.
    std::unique_ptr<MemoryFile> file;
    std::unique_ptr<WebmDemuxer> demuxer;

    explicit FixturePackets(const char* name) : file(LoadFixture(name)) {
        // A missing fixture leaves the demuxer null; Next then reports the failure and returns
        // null without using it.
        if (!file) return;
        demuxer = std::make_unique<WebmDemuxer>(file->stream.get());
        if (!demuxer->Open()) ADD_FAILURE() << name << " does not open";
    }
    // Each call continues where the last one stopped, so repeated calls walk through the track.
    // Packets of other tracks are freed on the way, and the returned one is the caller's to free
    // or to hand on.
    WebmPacket* Next(unsigned track) {
        WebmPacket* packet = nullptr;
        while (demuxer && demuxer->ReadPacket(packet) == 1) {
            if (packet && WebmPacketTrack(packet) == track) return packet;
            if (packet) WebmFreePacket(packet);
        }
        ADD_FAILURE() << "no packet of track " << track;
        return nullptr;
    }
};

TEST(WebmFrame, FlushMarker) {
    // Declared before the frame, so it is destroyed after it and the frame's own release falls
    // within its lifetime.
    TrackedMemoryCheck memory;
    WebmFrame marker(nullptr, 1234 * kMs);
    EXPECT_TRUE(marker.IsFlushMarker());
    EXPECT_FALSE(marker.IsDecodeOnly());
    EXPECT_EQ(marker.GetChunkCount(), 0);
    EXPECT_EQ(marker.GetTimestamp(), 1234 * kMs);
    const uint8_t* data = kSentinel;
    uint32_t size = 77;
    EXPECT_FALSE(marker.GetChunk(0, data, size));
    EXPECT_FALSE(marker.GetAlphaChunk(data, size));
    // A marker doesn't touch the outputs, unlike a frame with a packet, which clears them when a
    // chunk is missing.
    EXPECT_EQ(data, kSentinel);  // outputs untouched
    EXPECT_EQ(size, 77u);
}

TEST(WebmFrame, ChunksAlphaAndTimestampOfAPacket) {
    TrackedMemoryCheck memory;
    std::vector<RefBlock> blocks = BlocksOfTrack(LoadRefBlocks("vp8_alpha"), 1);
    ASSERT_FALSE(blocks.empty());
    ASSERT_GE(blocks[0].alphaSize, 0);
    FixturePackets packets("vp8_alpha.webm");
    // The frame is given the packet with no parser, so the test doesn't free it. The reference
    // data is asked for track 1 while the demuxer counts the same track as index 0.
    WebmFrame frame(packets.Next(0), nullptr, 5000 * kMs, true);
    EXPECT_FALSE(frame.IsFlushMarker());
    EXPECT_TRUE(frame.IsDecodeOnly());
    // The offset is added to the packet's own time and doesn't replace it.
    EXPECT_EQ(frame.GetTimestamp(), blocks[0].timestamp + 5000 * kMs);
    ASSERT_EQ(frame.GetChunkCount(), 1);
    const uint8_t* data = nullptr;
    uint32_t size = 0;
    ASSERT_TRUE(frame.GetChunk(0, data, size));
    EXPECT_EQ(size, blocks[0].sizes[0]);
    EXPECT_EQ(data[0] & 1, 0);  // a VP8 key frame starts the file
    ASSERT_TRUE(frame.GetAlphaChunk(data, size));
    EXPECT_EQ(size, uint32_t(blocks[0].alphaSize));
    // The packet has a single chunk, so 1 is the first index past the end. The outputs are set
    // again each time to prove that every failure clears them.
    for (int32_t index : {1, 2, -1}) {
        data = kSentinel;
        size = 77;
        EXPECT_FALSE(frame.GetChunk(index, data, size)) << index;
        EXPECT_EQ(data, nullptr);
        EXPECT_EQ(size, 0u);
    }
}

TEST(WebmFrame, NoAlphaChunkWithoutBlockAdditional) {
    TrackedMemoryCheck memory;
    FixturePackets packets("vp8_vorbis.webm");
    WebmFrame frame(packets.Next(0), nullptr, 0, false);
    const uint8_t* data = kSentinel;
    uint32_t size = 77;
    EXPECT_FALSE(frame.GetAlphaChunk(data, size));
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(size, 0u);
}

// Outside loop mode a frame frees its packet; in loop mode the packet
// belongs to the parser and outlives the frame.
TEST(WebmFrame, PacketOwnershipFollowsTheParsersLoopFlag) {
    TrackedMemoryCheck memory;
    // The content doesn't matter, because the packets come from another file; the frame only needs
    // a parser to ask.
    auto idle = LoadFixture("garbage.bin");  // parsers that only lend their loop flag
    ASSERT_TRUE(idle);
    ParserPtr looping = MakeParser(*idle, kStreamMaskVideo, 0, true);
    ParserPtr normal = MakeParser(*idle, kStreamMaskVideo, 0, false);
    FixturePackets packets("vp8_vorbis.webm");

    for (bool loop : {false, true}) {
        SCOPED_TRACE(loop ? "loop" : "normal");
        const WebMParser* parser = static_cast<WebMParser*>(loop ? looping.get() : normal.get());
        WebmPacket* packet = packets.Next(0);
        ASSERT_NE(packet, nullptr);
        // Counted while the packet is alive, so it is included, and freeing it must lower the
        // number by exactly one.
        uint64_t live = OrvanTrackedMemoryForTag("WebmDemuxer/packet").blocks;
        // Taken now because outside loop mode the packet is gone once the frame below is.
        MediaTime time = WebmPacketTimestamp(packet);
        { WebmFrame frame(packet, parser, 0, false); }
        if (loop) {
            EXPECT_EQ(OrvanTrackedMemoryForTag("WebmDemuxer/packet").blocks, live);
            WebmFrame again(packet, parser, 2003 * kMs, false);  // wrapped again for the next pass
            EXPECT_EQ(again.GetTimestamp(), time + 2003 * kMs);
            // The test acts as the owner here. `again` is still in scope, but in loop mode its
            // destructor leaves the packet alone, so it isn't freed twice.
            WebmFreePacket(packet);
        } else {
            EXPECT_EQ(OrvanTrackedMemoryForTag("WebmDemuxer/packet").blocks, live - 1);
        }
    }
}

TEST(TestEncodedFrame, OneChunkOverItsBuffer) {
    const uint8_t bytes[3] = {1, 2, 3};
    TestEncodedFrame frame(bytes, 3);
    EXPECT_FALSE(frame.IsFlushMarker());
    EXPECT_FALSE(frame.IsDecodeOnly());
    EXPECT_EQ(frame.GetChunkCount(), 1);
    EXPECT_EQ(frame.GetTimestamp(), 0u);
    // The index is ignored: 5 gives the same chunk as 0, whereas WebmFrame refuses an index
    // outside its count.
    for (int32_t index : {0, 5}) {
        const uint8_t* data = nullptr;
        uint32_t size = 0;
        EXPECT_TRUE(frame.GetChunk(index, data, size));
        // The same address means that the frame refers to the caller's bytes without copying them,
        // so they have to outlive it.
        EXPECT_EQ(data, bytes);
        EXPECT_EQ(size, 3u);
    }
    const uint8_t* data = kSentinel;
    uint32_t size = 77;
    EXPECT_FALSE(frame.GetAlphaChunk(data, size));
    EXPECT_EQ(data, kSentinel);
    EXPECT_EQ(size, 77u);
    // Null data with size 0 is how this class expresses a flush marker.
    EXPECT_TRUE(TestEncodedFrame(nullptr, 0).IsFlushMarker());
}

}  // namespace
