// The WebM demuxer on files built byte by byte: headers, codec data, block
// lacing, block additions, timestamps and every way a file can be broken.
#include "test_demuxer_support.h"

#include "webm/WebmXiphLacing.h"

#include <optional>

using namespace webmtest;

namespace {

// Vorbis-style private data: Xiph-laced pieces of the given sizes.
Bytes XiphLaced(const std::vector<size_t>& sizes) {
    // The first byte is the piece count less one, so the list must hold at least one size and at
    // most 256. The sizes {30, 300, 7} give 2, 30, 255, 45 and then 337 bytes of pieces.
    Bytes out{uint8_t(sizes.size() - 1)};
    // The last size is not written: a reader takes the last piece to be whatever remains after the
    // others.
    for (size_t i = 0; i + 1 < sizes.size(); ++i) {
        size_t s = sizes[i];
        // A size is a run of 255s closed by a byte below 255, so the closing byte is needed even
        // when it is 0: 255 becomes 255, 0 and 600 becomes 255, 255, 90.
        for (; s >= 255; s -= 255) out.push_back(255);
        out.push_back(uint8_t(s));
    }
    for (size_t i = 0; i < sizes.size(); ++i) {
        // The seed differs from piece to piece (0, 50, 100, ...). Tests that compare pieces must
        // rebuild them with the same i * 50.
        Bytes piece = Payload(sizes[i], uint8_t(i * 50));
        out.insert(out.end(), piece.begin(), piece.end());
    }
    return out;
}

Bytes OneVideoTrack() { return VideoTrack(1, "V_VP8", 64, 48); }

// Reads to the end and checks how reading ended: 0 for the end of the stream, -1 for an error. A
// wrong ending is recorded as a failure but does not stop the test, so the packets read so far are
// still returned and callers must check their number before indexing.
std::vector<PacketInfo> ReadAllOf(Opened& f, int expectedEnd = 0) {
    std::vector<PacketInfo> packets;
    EXPECT_EQ(ReadAll(f.demuxer, packets), expectedEnd);
    return packets;
}

TEST(WebmDemuxer, ReadsTheHeadersAndStopsBeforeTheFirstCluster) {
    // Declared before the demuxer and so destroyed after it, when everything the demuxer owned has
    // been given back. Keep it first in the test.
    vptest::TrackedMemoryCheck memory;
    // Four tracks cover the kinds the demuxer tells apart: video, audio with laced private data, a
    // type that is neither, and audio whose private data is one piece. Calls to the demuxer use
    // the index in this list, not the track number, so track number 2 is index 1.
    Bytes tracks = Cat({VideoTrack(1, "V_VP9", 640, 360, 1), AudioTrack(2, "A_VORBIS", XiphLaced({30, 300, 7}), 44100.7, 2),
                        El(kTrackEntry, Cat({Uint(kTrackNumber, 3), Uint(kTrackType, 0x11), Str(kCodecId, "S_TEXT/UTF8")})),
                        AudioTrack(4, "A_OPUS", Payload(19, 1), 48000, 1)});
    // Everything after the first Cluster's header is garbage: Open never looks at it.
    Bytes garbage(64, 0xFF);
    Bytes file = Cat({EbmlHeader(), ElSized(kSegment, kUnknown, Cat({El(kInfo, Cat({Uint(kTimecodeScale, 1000000), Float(kDuration, 1234.5)})),
                                                                    El(kTracks, tracks), ElSized(kCluster, 1000, garbage)}))});
    // The segment's size is unknown, so Open must find the start of the cluster from the elements
    // themselves and not from a segment end.
    Opened f(file);
    ASSERT_TRUE(f.demuxer.Open());
    MediaTime duration;
    EXPECT_TRUE(f.demuxer.GetDuration(duration));
    // Duration counts in units of the TimecodeScale: 1234.5 * 1000000 ns = 1234500000 ns.
    EXPECT_EQ(duration, 1234500000u);
    ASSERT_EQ(f.demuxer.GetTrackCount(), 4u);
    EXPECT_EQ(f.demuxer.GetTrackType(0), WEBM_TRACK_VIDEO);
    EXPECT_EQ(f.demuxer.GetTrackCodec(0), WEBM_CODEC_VP9);
    EXPECT_EQ(f.demuxer.GetTrackType(1), WEBM_TRACK_AUDIO);
    EXPECT_EQ(f.demuxer.GetTrackCodec(1), WEBM_CODEC_VORBIS);
    EXPECT_EQ(f.demuxer.GetTrackType(2), WEBM_TRACK_OTHER);
    EXPECT_EQ(f.demuxer.GetTrackCodec(2), WEBM_CODEC_OTHER);
    EXPECT_EQ(f.demuxer.GetTrackCodec(3), WEBM_CODEC_OPUS);
    EXPECT_EQ(f.demuxer.GetTrackType(4), WEBM_TRACK_OTHER);  // no such track

    WebmVideoParams video;
    ASSERT_TRUE(f.demuxer.GetVideoParams(0, video));
    EXPECT_EQ(video.pixelWidth, 640u);
    EXPECT_EQ(video.pixelHeight, 360u);
    EXPECT_EQ(video.alphaMode, 1u);
    WebmAudioParams audio;
    // Asking a track for the parameters of the other kind must fail: index 1 is audio and index 0
    // is video.
    EXPECT_FALSE(f.demuxer.GetVideoParams(1, video));
    EXPECT_FALSE(f.demuxer.GetAudioParams(0, audio));
    ASSERT_TRUE(f.demuxer.GetAudioParams(1, audio));
    EXPECT_DOUBLE_EQ(audio.samplingFrequency, 44100.7);
    EXPECT_EQ(audio.channels, 2u);
    EXPECT_EQ(audio.bitDepth, 0u);  // not in the file

    unsigned count = 0;
    ASSERT_TRUE(f.demuxer.GetCodecDataCount(1, count));
    ASSERT_EQ(count, 3u);
    const uint8_t* data;
    size_t size;
    for (unsigned i = 0; i < 3; ++i) {
        ASSERT_TRUE(f.demuxer.GetCodecData(1, i, data, size));
        // Sizes and seeds repeat those given to XiphLaced above, so a piece split at the wrong
        // offset fails on its content even when its size happens to match.
        EXPECT_EQ(Bytes(data, data + size), Payload(std::vector<size_t>{30, 300, 7}[i], uint8_t(i * 50)));
    }
    // Three pieces have indices 0 to 2, so 3 is the first one out of range.
    EXPECT_FALSE(f.demuxer.GetCodecData(1, 3, data, size));
    ASSERT_TRUE(f.demuxer.GetCodecDataCount(3, count));  // Opus: one piece, the whole private data
    EXPECT_EQ(count, 1u);
    ASSERT_TRUE(f.demuxer.GetCodecData(3, 0, data, size));
    EXPECT_EQ(Bytes(data, data + size), Payload(19, 1));
    EXPECT_FALSE(f.demuxer.GetCodecDataCount(0, count));  // VP9: no pieces

    WebmPacket* packet = nullptr;
    // Open has succeeded by now; the damage shows only when the first packet is asked for, and the
    // packet pointer must stay null.
    EXPECT_EQ(f.demuxer.ReadPacket(packet), -1);  // the garbage
    EXPECT_EQ(packet, nullptr);
}

TEST(WebmDemuxer, ReportsNoDurationWhenTheFileDeclaresNone) {
    Opened f(File(OneVideoTrack(), Cluster(0, SimpleBlock(1, 0, Payload(3, 0)))));
    ASSERT_TRUE(f.demuxer.Open());
    // A start value other than 0 shows that GetDuration writes 0 itself when it returns false.
    MediaTime duration = 7;
    EXPECT_FALSE(f.demuxer.GetDuration(duration));
    EXPECT_EQ(duration, 0u);
}

// One private data block for the lacing functions. For an invalid block the piece count is not
// compared, so its value there has no effect.
struct LacingCase {
    size_t pieces;      // in the codec private data
    bool valid;
    Bytes data;
};

TEST(WebmXiphLacing, SplitsValidLacingAndRejectsMalformedLacing) {
    const LacingCase cases[] = {
        {3, true, XiphLaced({30, 600, 4000})},
        {1, true, XiphLaced({12})},
        {4, true, XiphLaced({1, 2, 3, 4})},  // counted: the parser then keeps none of them
        {3, true, XiphLaced({0, 255, 0})},
        {0, false, {}},
        {0, false, {2, 10}},                 // the second size is missing
        {0, false, {1, 255}},                // a size run that never ends
        {0, false, {1, 20, 1, 2, 3}},        // the first piece runs past the data
    };
    for (const LacingCase& c : cases) {
        unsigned count = 0;
        // Data and size go in as a plain pointer and length, so the empty case also covers a
        // length of zero.
        EXPECT_EQ(WebmXiphPieceCount(c.data.data(), c.data.size(), count), c.valid);
        if (!c.valid) continue;
        EXPECT_EQ(count, c.pieces);
        size_t total = 0;
        for (unsigned i = 0; i < count; ++i) {
            const uint8_t* piece;
            size_t size;
            // Each piece is looked up from the start of the data by its index, with no state kept
            // between calls.
            ASSERT_TRUE(WebmXiphPiece(c.data.data(), c.data.size(), i, piece, size));
            total += size;
            // A piece may end exactly where the data ends, as the last one does, but not beyond
            // it. A piece of size 0 is allowed too.
            EXPECT_LE(piece + size, c.data.data() + c.data.size());
        }
        // The pieces must come to less than the whole, since the count byte and the size bytes
        // belong to none of them: a single piece of 12 bytes sits in 13 bytes of data.
        EXPECT_LT(total, c.data.size());
    }
}

TEST(WebmDemuxer, SplitsEveryKindOfLacingIntoItsFrames) {
    vptest::TrackedMemoryCheck memory;
    // The sizes are chosen for the Xiph block below: 300 needs two size bytes (255 + 45), 2 needs
    // one, and 5 is left to be worked out from the end of the block.
    Bytes a = Payload(300, 1), b = Payload(2, 2), c = Payload(5, 3);
    // Xiph: count - 1, then the sizes of all frames but the last.
    Bytes xiph = Cat({BlockHeader(1, 0, 0x82), {2, 255, 45, 2}, a, b, c});
    // EBML: the first size, then signed differences (+2); the last takes the rest.
    Bytes e1 = Payload(10, 4), e2 = Payload(12, 5), e3 = Payload(7, 6);
    // The flag bits 0x06 select the lacing here, 0x02 and 0x04 in the other blocks; 0x80 is the
    // keyframe bit. 0x8A is a one-byte number, 10. 0xC1 holds 65, and less the bias of 63 that is
    // +2, so the second frame has 12 bytes and the third the remaining 7.
    Bytes ebml = Cat({BlockHeader(1, 10, 0x86), {2, 0x8A, 0xC1}, e1, e2, e3});
    // Fixed: equal frames.
    Bytes fixed = Cat({BlockHeader(1, 20, 0x84), {2}, Payload(4, 7), Payload(4, 8), Payload(4, 9)});
    // Without lacing there is no count byte: the frame starts right after the block header.
    Bytes none = Cat({BlockHeader(1, 30, 0x80), Payload(9, 10)});
    Opened f(File(OneVideoTrack(), Cluster(0, Cat({El(kSimpleBlock, xiph), El(kSimpleBlock, ebml),
                                                 El(kSimpleBlock, fixed), El(kSimpleBlock, none)}))));
    ASSERT_TRUE(f.demuxer.Open());
    // Taken after Open, so that the difference below counts just the allocations made while
    // reading packets.
    uint64_t allocationsBefore = OrvanTrackedAllocationsForTag("WebmDemuxer/packet");
    const std::vector<std::vector<Bytes>> expected = {
        {a, b, c}, {e1, e2, e3}, {Payload(4, 7), Payload(4, 8), Payload(4, 9)}, {Payload(9, 10)}};
    for (size_t p = 0; p < expected.size(); ++p) {
        WebmPacket* packet = nullptr;
        ASSERT_EQ(f.demuxer.ReadPacket(packet), 1);
        EXPECT_EQ(WebmPacketTrack(packet), 0u);
        // The blocks carry the timecodes 0, 10, 20 and 30 in a cluster at 0, and one unit is
        // 1000000 ns.
        EXPECT_EQ(WebmPacketTimestamp(packet), p * 10 * 1000000);
        ASSERT_EQ(WebmPacketFrameCount(packet), expected[p].size());
        for (unsigned i = 0; i < expected[p].size(); ++i) {
            const uint8_t* data;
            size_t size;
            ASSERT_TRUE(WebmPacketFrame(packet, i, data, size));
            EXPECT_EQ(Bytes(data, data + size), expected[p][i]) << "packet " << p << " frame " << i;
        }
        const uint8_t* data;
        size_t size;
        // The index one past the last frame must be refused, whichever lacing the block used.
        EXPECT_FALSE(WebmPacketFrame(packet, unsigned(expected[p].size()), data, size));
        WebmFreePacket(packet);
    }
    // Each packet is one allocation: frames, table and record together.
    EXPECT_EQ(OrvanTrackedAllocationsForTag("WebmDemuxer/packet") - allocationsBefore, expected.size());
    WebmPacket* packet = nullptr;
    EXPECT_EQ(f.demuxer.ReadPacket(packet), 0);
}

// Builds one BlockMore. With std::nullopt the BlockAddID element is left out altogether, which is
// not the same as writing the default value 1.
Bytes Additional(std::optional<uint64_t> id, const Bytes& data) {
    Bytes more = El(kBlockAdditional, data);
    if (id) more = Cat({Uint(kBlockAddId, *id), more});
    return El(kBlockMore, more);
}

TEST(WebmDemuxer, KeepsBlockAdditionsByTheirIdInWhateverOrderTheGroupHoldsThem) {
    vptest::TrackedMemoryCheck memory;
    Bytes frame = Payload(40, 1), alpha = Payload(7, 2), other = Payload(5, 3);
    // The usual order (Block first, then BlockAdditions), then the additions
    // first; an absent BlockAddID means 1.
    Bytes additions = El(kBlockAdditions, Cat({Additional(2, other), Additional(std::nullopt, alpha)}));
    // The three groups differ in what they carry: ids 2 and 1 after the block, id 1 before the
    // block, and no additions at all. The checks on p in the loop follow this order.
    Bytes group1 = El(kBlockGroup, Cat({El(kBlock, Cat({BlockHeader(1, 0), frame})), additions}));
    Bytes group2 = El(kBlockGroup, Cat({El(kBlockAdditions, Additional(1, alpha)), El(kBlock, Cat({BlockHeader(1, 5), frame}))}));
    Bytes group3 = El(kBlockGroup, El(kBlock, Cat({BlockHeader(1, 9), frame})));
    Opened f(File(VideoTrack(1, "V_VP8", 64, 48, 1), Cluster(0, Cat({group1, group2, group3}))));
    ASSERT_TRUE(f.demuxer.Open());
    for (int p = 0; p < 3; ++p) {
        WebmPacket* packet = nullptr;
        ASSERT_EQ(f.demuxer.ReadPacket(packet), 1);
        const uint8_t* data;
        size_t size;
        ASSERT_TRUE(WebmPacketFrame(packet, 0, data, size));
        EXPECT_EQ(Bytes(data, data + size), frame);
        // Looked up by id and not by position: in the first group id 1 is the second addition
        // written, yet it must return the alpha bytes.
        bool hasAlpha = WebmPacketAdditional(packet, 1, data, size);
        EXPECT_EQ(hasAlpha, p < 2);
        if (hasAlpha) {
            EXPECT_EQ(Bytes(data, data + size), alpha) << p;
        }
        bool hasOther = WebmPacketAdditional(packet, 2, data, size);
        EXPECT_EQ(hasOther, p == 0);
        if (hasOther) {
            EXPECT_EQ(Bytes(data, data + size), other);
        }
        // No group writes id 3, so the lookup must fail both for packets with additions and for
        // the one without.
        EXPECT_FALSE(WebmPacketAdditional(packet, 3, data, size));
        WebmFreePacket(packet);
    }
}

TEST(WebmDemuxer, TimestampsAreClusterPlusBlockTimecodeScaled) {
    // A TimecodeScale of 100 µs; a negative sum reads as 0.
    Bytes clusters = Cat({Cluster(1000, Cat({SimpleBlock(1, 0, Payload(2, 0)), SimpleBlock(1, -5, Payload(2, 0)),
                                              SimpleBlock(1, 32767, Payload(2, 0))})),
                          Cluster(2, SimpleBlock(1, -5, Payload(2, 0)))});
    Opened f(File(OneVideoTrack(), clusters, Uint(kTimecodeScale, 100000)));
    ASSERT_TRUE(f.demuxer.Open());
    std::vector<PacketInfo> packets = ReadAllOf(f);
    ASSERT_EQ(packets.size(), 4u);
    // One unit is 100000 ns: 1000 + 0 gives 100000000, 1000 - 5 gives 99500000, and 1000 + 32767,
    // the largest block offset, gives 3376700000. In the second cluster 2 - 5 = -3 is clamped to 0
    // and must not wrap round to a huge unsigned time.
    EXPECT_EQ(packets[0].timestamp, 100000000u);
    EXPECT_EQ(packets[1].timestamp, 99500000u);
    EXPECT_EQ(packets[2].timestamp, 3376700000u);
    EXPECT_EQ(packets[3].timestamp, 0u);
}

TEST(WebmDemuxer, PassesOverBlocksOfTracksTheHeadersDoNotName) {
    vptest::TrackedMemoryCheck memory;
    // Track 9 appears once as a simple block and once as a group with an addition, each ahead of a
    // block that must still be found. Passing over a group therefore has to skip its additions
    // too.
    Bytes blocks = Cat({SimpleBlock(9, 0, Payload(50, 0)), SimpleBlock(2, 1, Payload(3, 0)),
                        El(kBlockGroup, Cat({El(kBlock, Cat({BlockHeader(9, 2), Payload(8, 0)})),
                                             El(kBlockAdditions, Additional(1, Payload(4, 0)))})),
                        SimpleBlock(1, 3, Payload(4, 0))});
    Opened f(File(Cat({OneVideoTrack(), AudioTrack(2, "A_VORBIS", XiphLaced({30, 1, 1}), 8000, 1)}),
                  Cluster(0, blocks)));
    ASSERT_TRUE(f.demuxer.Open());
    std::vector<PacketInfo> packets = ReadAllOf(f);
    ASSERT_EQ(packets.size(), 2u);
    // Track numbers 2 and 1 come back as indices 1 and 0, in file order. The final -1 means no
    // addition with id 1, so nothing from the skipped group may leak into the next packet.
    EXPECT_EQ(packets[0], (PacketInfo{1, 1000000, {3}, -1}));
    EXPECT_EQ(packets[1], (PacketInfo{0, 3000000, {4}, -1}));
}

// A block header with a size field but not the bytes it announces.
Bytes Announced(uint32_t id, uint64_t size, const Bytes& start) { return ElSized(id, size, start, 8); }

TEST(WebmDemuxer, TheDataEndingBetweenBlocksIsTheEndOfTheStream) {
    vptest::TrackedMemoryCheck memory;
    // The cluster announces more than the file holds, but the data stops
    // after a whole block; then a second document follows another file.
    Bytes blocks = Cat({SimpleBlock(1, 0, Payload(10, 0)), SimpleBlock(1, 1, Payload(10, 0))});
    Opened cut(CutFile(OneVideoTrack(), ElSized(kCluster, 5000, Cat({Uint(kTimecode, 0), blocks}))));
    ASSERT_TRUE(cut.demuxer.Open());
    EXPECT_EQ(ReadAllOf(cut, 0).size(), 2u);
    WebmPacket* packet = nullptr;
    EXPECT_EQ(cut.demuxer.ReadPacket(packet), 0);  // and stays there

    Bytes chained = Cat({File(OneVideoTrack(), Cluster(0, blocks)), File(OneVideoTrack(), Cluster(0, blocks))});
    Opened two(chained);
    ASSERT_TRUE(two.demuxer.Open());
    // Two packets and not four: reading ends with the first document, and the blocks of the second
    // are not reported.
    EXPECT_EQ(ReadAllOf(two, 0).size(), 2u);

    // The data ends within the first bytes of an element ID that fill the
    // rest of Tracks: libwebm must not be fed again after that (it asserts).
    Bytes tracks = Cat({OneVideoTrack(), {0x18, 0x53, 0x07}});
    Opened headers(Cat({EbmlHeader(), ElSized(kSegment, kUnknown, El(kTracks, tracks))}));
    ASSERT_TRUE(headers.demuxer.Open());
    EXPECT_EQ(headers.demuxer.ReadPacket(packet), 0);
    EXPECT_EQ(headers.demuxer.ReadPacket(packet), 0);
    // A seek in a file without clusters succeeds, and the read after it must again report the end
    // rather than an error.
    EXPECT_TRUE(headers.demuxer.TrackSeek(0, 0));
    EXPECT_EQ(headers.demuxer.ReadPacket(packet), 0);
}

// Tracks whose CodecPrivate announces `size` bytes (its parents announce
// enough to hold it) but holds three.
Bytes BigCodecPrivate(uint64_t size) {
    Bytes entry = Cat({Uint(kTrackNumber, 1), Uint(kTrackType, 2), Str(kCodecId, "A_VORBIS")});
    Bytes codecPrivate = Announced(kCodecPrivate, size, {1, 2, 3});
    // codecPrivate already counts the three bytes it holds, so they are taken off before the
    // announced size is added. The entry then claims the length it would have if the private data
    // were complete, and the same sum is repeated for Tracks. The private data thus fits its
    // parents, and only the stream is too short for it.
    Bytes tracks = ElSized(kTrackEntry, entry.size() + codecPrivate.size() - 3 + size, Cat({entry, codecPrivate}), 8);
    return Cat({EbmlHeader(), ElSized(kSegment, kUnknown, Cat({El(kInfo, Uint(kTimecodeScale, 1000000)),
                                                               ElSized(kTracks, tracks.size() - 3 + size, tracks, 8)}))});
}

// A file that Open must refuse, with the name that a failure message shows.
struct OpenCase {
    const char* name;
    Bytes file;
};

TEST(WebmDemuxer, OpenFailsCleanlyOnEverythingThatIsNotReadableWebm) {
    Bytes tracks = OneVideoTrack();
    Bytes cluster = Cluster(0, SimpleBlock(1, 0, Payload(3, 0)));
    // The same body serves the cases that change only what surrounds the segment, and the Matroska
    // file at the end that must open. That success shows the refusals come from the wrapping and
    // not from the body.
    Bytes segmentBody = Cat({El(kInfo, Uint(kTimecodeScale, 1000000)), El(kTracks, tracks), cluster});
    Bytes full = File(tracks, cluster);
    const OpenCase cases[] = {
        {"Empty", {}},
        {"Garbage", Payload(4000, 17)},
        {"HeaderOnly", EbmlHeader()},
        {"OtherDocType", Cat({EbmlHeader("mp4ish"), El(kSegment, segmentBody)})},
        {"SegmentWithoutHeader", El(kSegment, segmentBody)},
        {"NoTracks", Cat({EbmlHeader(), El(kSegment, Cat({El(kInfo, Uint(kTimecodeScale, 1000000)), cluster}))})},
        {"EmptyTracks", File({}, cluster)},
        {"TruncatedInTracks", Bytes(full.begin(), full.begin() + long(full.size() - cluster.size() - 5))},
        {"TimecodeScaleZero", File(tracks, cluster, Uint(kTimecodeScale, 0))},
        {"HugeCodecPrivate", BigCodecPrivate(uint64_t(1) << 40)},
        {"CodecPrivateBeyondTheStream", BigCodecPrivate(uint64_t(5) << 20)},
    };
    // Each case gets its own memory check and its own demuxer, so a leak or leftover state is
    // pinned to the case named in the trace.
    for (const OpenCase& c : cases) {
        SCOPED_TRACE(c.name);
        vptest::TrackedMemoryCheck memory;
        Opened f(c.file);
        EXPECT_FALSE(f.demuxer.Open());
        EXPECT_FALSE(f.demuxer.Open());  // asked again: the same answer
        EXPECT_EQ(f.demuxer.GetTrackCount(), 0u);
        WebmPacket* packet = nullptr;
        // After a failed Open the other calls must still give defined answers: no tracks, an error
        // rather than an end of stream, and no seek.
        EXPECT_EQ(f.demuxer.ReadPacket(packet), -1);
        EXPECT_FALSE(f.demuxer.TrackSeek(0, 0));
    }
    // The same file whole, with the Matroska doc type too, opens.
    Opened webm(full);
    EXPECT_TRUE(webm.demuxer.Open());
    Opened matroska(Cat({EbmlHeader("matroska"), El(kSegment, segmentBody)}));
    EXPECT_TRUE(matroska.demuxer.Open());
    // Headers and no cluster: readable, with nothing in it.
    Opened empty(File(tracks, {}));
    ASSERT_TRUE(empty.demuxer.Open());
    WebmPacket* packet = nullptr;
    EXPECT_EQ(empty.demuxer.ReadPacket(packet), 0);
    EXPECT_TRUE(empty.demuxer.TrackSeek(0, 0));
}

TEST(WebmDemuxer, StreamReadErrorsFailTheOpenOrThePacket) {
    vptest::TrackedMemoryCheck memory;
    // The payload closes the cluster, so a position 100 bytes before the end of the file lies
    // inside it, well after the first block.
    Bytes big = Payload(30000, 0);  // read straight from the stream, not through the buffer
    Bytes file = File(OneVideoTrack(), Cluster(0, Cat({SimpleBlock(1, 0, Payload(10, 0)), SimpleBlock(1, 1, big)})));
    {
        // The limit of 20 bytes falls within the headers, so the error must already fail Open.
        ScriptedStream stream(file, 20);
        WebmDemuxer demuxer(&stream);
        EXPECT_FALSE(demuxer.Open());
    }
    ScriptedStream stream(file, int64_t(file.size()) - 100);
    WebmDemuxer demuxer(&stream);
    ASSERT_TRUE(demuxer.Open());
    std::vector<PacketInfo> packets;
    EXPECT_EQ(ReadAll(demuxer, packets), -1);
    // The block before the error is still delivered; only the read that meets the error returns
    // -1.
    EXPECT_EQ(packets.size(), 1u);
}

TEST(WebmDemuxer, MemoryThatCannotBeHadFailsTheOpenOrThePacketAndLeaksNothing) {
    vptest::TrackedMemoryCheck memory;
    Bytes file = File(Cat({OneVideoTrack(), AudioTrack(2, "A_VORBIS", XiphLaced({30, 1, 1}), 8000, 1)}),
                      Cluster(0, Cat({SimpleBlock(1, 0, Payload(10, 0)), SimpleBlock(2, 1, Payload(10, 0))})));
    for (const char* tag : {"WebmDemuxer", "WebmDemuxer/tracks", "WebmDemuxer/codec private"}) {
        // Set before the demuxer is built, so allocations under this tag are covered whether they
        // come from the constructor or from Open.
        OrvanFailAllocationsForTag(tag);
        Opened f(file);
        EXPECT_FALSE(f.demuxer.Open()) << tag;
        OrvanFailAllocationsForTag("");
    }
    Opened f(file);
    ASSERT_TRUE(f.demuxer.Open());
    // Set only after Open has succeeded, so the headers are intact and the failure belongs to the
    // packet alone.
    OrvanFailAllocationsForTag("WebmDemuxer/packet");
    WebmPacket* packet = nullptr;
    EXPECT_EQ(f.demuxer.ReadPacket(packet), -1);
    OrvanFailAllocationsForTag("");
    // A seek starts reading afresh.
    ASSERT_TRUE(f.demuxer.TrackSeek(0, 0));
    // Both packets arrive, including the one whose allocation failed before: that failure must not
    // outlast a seek.
    EXPECT_EQ(ReadAllOf(f).size(), 2u);
}

}  // namespace
