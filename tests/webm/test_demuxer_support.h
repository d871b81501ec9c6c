// Test helpers for the WebM demuxer: a small EBML writer to build files with
// exactly the structure (or the fault) a test needs, an independent walker
// over the top level of a file (clusters and cue points) to work out where a
// seek has to land, and a stream that records and fails reads.
#pragma once

#include "TestSupport.h"

#include "webm/TestMemoryStream.h"
#include "webm/WebmDemuxer.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace webmtest {

using Bytes = std::vector<uint8_t>;

// ---- writing ----------------------------------------------------------------

inline Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Leading zero bytes are dropped, so the ID takes its natural length: 0x4282 becomes 42 82 and
// 0xA3 the single byte A3. The length marker is already part of the ID constants, so nothing is
// added here. An ID of 0 gives no bytes at all.
inline Bytes IdBytes(uint32_t id) {
    Bytes out;
    for (int shift = 24; shift >= 0; shift -= 8)
        if ((id >> shift) || !out.empty()) out.push_back(uint8_t(id >> shift));
    return out;
}

// An EBML size in the shortest form (or `length` bytes); kUnknown writes the
// reserved all-ones value of that length.
constexpr uint64_t kUnknown = ~uint64_t(0);
// A length of 0 asks for the shortest form. An explicit length isn't checked against the value, so
// the caller must pick one whose 7 * length value bits can hold it.
inline Bytes SizeBytes(uint64_t size, int length = 0) {
    if (size == kUnknown) {
        int n = length ? length : 1;
        Bytes out(size_t(n), 0xFF);
        // The marker bit moves right by one for each extra byte and all value bits stay set: one
        // byte gives FF, eight bytes give 01 followed by seven FF.
        out[0] = uint8_t(0xFF >> (n - 1));
        return out;
    }
    int n = length;
    if (!n)
        for (n = 1; n < 8 && size >= (uint64_t(1) << (7 * n)) - 1; ++n) {}
    Bytes out(static_cast<size_t>(n), 0);
    // Filled from the back for big-endian order. The marker is OR-ed in afterwards, since this
    // loop overwrites byte 0 as well.
    for (int i = n - 1; i >= 0; --i, size >>= 8) out[size_t(i)] = uint8_t(size);
    out[0] |= uint8_t(0x80 >> (n - 1));
    return out;
}

// Children are encoded first and passed in as the payload, so nested sizes come out right without
// going back to patch them.
inline Bytes El(uint32_t id, const Bytes& payload) { return Cat({IdBytes(id), SizeBytes(payload.size()), payload}); }
// The declared size is independent of the payload, which lets a test write an element that claims
// more or less than it holds, or kUnknown.
inline Bytes ElSized(uint32_t id, uint64_t size, const Bytes& payload, int sizeLength = 0) {
    return Cat({IdBytes(id), SizeBytes(size, sizeLength), payload});
}
// Big-endian with no leading zero bytes: 1000000 becomes 0F 42 40. The do-while runs at least
// once, so 0 is written as one zero byte and not as an empty payload.
inline Bytes Uint(uint32_t id, uint64_t value) {
    Bytes payload;
    do {
        payload.insert(payload.begin(), uint8_t(value));
        value >>= 8;
    } while (value);
    return El(id, payload);
}
// Always the 8-byte form. The bits are taken from the double with memcpy and then stored highest
// byte first, whatever the byte order of the host.
inline Bytes Float(uint32_t id, double value) {
    uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    Bytes payload(8);
    for (int i = 7; i >= 0; --i, bits >>= 8) payload[size_t(i)] = uint8_t(bits);
    return El(id, payload);
}
inline Bytes Str(uint32_t id, const std::string& s) { return El(id, Bytes(s.begin(), s.end())); }

// The IDs include their length marker bits. IdBytes can therefore write them as they are, and
// ReadElement must read IDs with the marker kept for comparisons with these constants to match.
enum : uint32_t {
    kEbmlId = 0x1A45DFA3, kDocType = 0x4282, kSegment = 0x18538067, kSeekHead = 0x114D9B74, kSeek = 0x4DBB,
    kSeekId = 0x53AB, kSeekPosition = 0x53AC, kInfo = 0x1549A966, kTimecodeScale = 0x2AD7B1,
    kDuration = 0x4489, kTracks = 0x1654AE6B, kTrackEntry = 0xAE, kTrackNumber = 0xD7, kTrackType = 0x83,
    kCodecId = 0x86, kCodecPrivate = 0x63A2, kVideo = 0xE0, kPixelWidth = 0xB0, kPixelHeight = 0xBA,
    kAlphaMode = 0x53C0, kAudio = 0xE1, kSamplingFrequency = 0xB5, kChannels = 0x9F, kBitDepth = 0x6264,
    kCluster = 0x1F43B675, kTimecode = 0xE7, kSimpleBlock = 0xA3, kBlockGroup = 0xA0, kBlock = 0xA1,
    kBlockAdditions = 0x75A1, kBlockMore = 0xA6, kBlockAddId = 0xEE, kBlockAdditional = 0xA5,
    kCues = 0x1C53BB6B, kCuePoint = 0xBB, kCueTime = 0xB3, kCueTrackPositions = 0xB7, kCueTrack = 0xF7,
    kCueClusterPosition = 0xF1, kVoid = 0xEC,
};

inline Bytes EbmlHeader(const std::string& docType = "webm") { return El(kEbmlId, Str(kDocType, docType)); }
inline Bytes VideoTrack(uint64_t number, const std::string& codec, uint64_t width, uint64_t height,
                        uint64_t alphaMode = 0) {
    Bytes video = Cat({Uint(kPixelWidth, width), Uint(kPixelHeight, height)});
    // Mode 0 leaves the element out altogether, so a test with the default sees a track without
    // AlphaMode and not one with an explicit zero.
    if (alphaMode) video = Cat({video, Uint(kAlphaMode, alphaMode)});
    return El(kTrackEntry, Cat({Uint(kTrackNumber, number), Uint(kTrackType, 1), Str(kCodecId, codec),
                                El(kVideo, video)}));
}
inline Bytes AudioTrack(uint64_t number, const std::string& codec, const Bytes& codecPrivate, double rate,
                        uint64_t channels) {
    Bytes entry = Cat({Uint(kTrackNumber, number), Uint(kTrackType, 2), Str(kCodecId, codec)});
    // Empty private data means no CodecPrivate element, which differs from an element of size 0.
    if (!codecPrivate.empty()) entry = Cat({entry, El(kCodecPrivate, codecPrivate)});
    entry = Cat({entry, El(kAudio, Cat({Float(kSamplingFrequency, rate), Uint(kChannels, channels)}))});
    return El(kTrackEntry, entry);
}
// A block header: track number (one byte vint), timecode, flags.
inline Bytes BlockHeader(uint8_t track, int16_t timecode, uint8_t flags = 0x80) {
    // The track must be below 127 to fit: 0x80 is the one-byte marker, and 127 would give the
    // reserved FF. The timecode is signed, big-endian and relative to the cluster, so -2 is
    // written as FF FE.
    return {uint8_t(0x80 | track), uint8_t(uint16_t(timecode) >> 8), uint8_t(timecode), flags};
}
// Bytes count up from `first` and wrap after 255, so a frame's content can be predicted from its
// size and first byte alone.
inline Bytes Payload(size_t size, uint8_t first) {
    Bytes out(size);
    for (size_t i = 0; i < size; ++i) out[i] = uint8_t(first + i);
    return out;
}
inline Bytes SimpleBlock(uint8_t track, int16_t timecode, const Bytes& frame) {
    return El(kSimpleBlock, Cat({BlockHeader(track, timecode), frame}));
}
// The timecode goes before the blocks because block timecodes are offsets from it. `blocks` may be
// several encoded blocks joined with Cat.
inline Bytes Cluster(uint64_t timecode, const Bytes& blocks) {
    return El(kCluster, Cat({Uint(kTimecode, timecode), blocks}));
}
// A cluster of unknown size, as live encoders write them.
inline Bytes OpenCluster(uint64_t timecode, const Bytes& blocks) {
    return ElSized(kCluster, kUnknown, Cat({Uint(kTimecode, timecode), blocks}));
}
// EBML header + Segment(Info, Tracks, rest) with a 1 ms TimecodeScale.
inline Bytes File(const Bytes& tracks, const Bytes& rest, const Bytes& info = Uint(kTimecodeScale, 1000000)) {
    // A caller that passes its own `info` replaces the default entirely, so it has to include a
    // TimecodeScale if the test depends on one.
    return Cat({EbmlHeader(), El(kSegment, Cat({El(kInfo, info), El(kTracks, tracks), rest}))});
}
// The same with a Segment of unknown size, as a live or cut file has.
inline Bytes CutFile(const Bytes& tracks, const Bytes& rest) {
    // With no declared Segment size, a test can drop bytes from the end or append clusters without
    // making the Segment header untrue.
    Bytes body = Cat({El(kInfo, Uint(kTimecodeScale, 1000000)), El(kTracks, tracks), rest});
    return Cat({EbmlHeader(), ElSized(kSegment, kUnknown, body)});
}

// ---- reading ----------------------------------------------------------------

inline bool ReadVint(const Bytes& d, size_t& pos, uint64_t& value, bool& unknown, bool keepMarker = false) {
    // A zero first byte would mean more than eight bytes and is refused, which also guarantees
    // that the marker search below ends. On failure neither `pos` nor the outputs change.
    if (pos >= d.size() || d[pos] == 0) return false;
    int n = 1;
    while (!(d[pos] & (0x80 >> (n - 1)))) ++n;
    if (pos + size_t(n) > d.size()) return false;
    // The mask strips the marker for sizes, while IDs keep it. The bytes 40 7F read as a size give
    // 127; 42 82 read as an ID give 0x4282.
    value = keepMarker ? d[pos] : (d[pos] & (0xFF >> n));
    // Tested on the value bits alone, so the result is the same whether or not the marker is kept.
    // Later bytes must all be FF for the size to count as unknown.
    bool allOnes = (d[pos] & (0xFF >> n)) == (0xFF >> n);
    for (int i = 1; i < n; ++i) {
        value = (value << 8) | d[pos + size_t(i)];
        allOnes = allOnes && d[pos + size_t(i)] == 0xFF;
    }
    unknown = allOnes;
    pos += size_t(n);
    return true;
}

// All offsets count from the start of the file, not from the parent: `start` is the first ID byte
// and `dataStart` the first byte after the size field.
struct Element {
    uint32_t id;
    size_t start;
    size_t dataStart;
    size_t end;  // for an unknown size: set by the caller
    bool unknownSize;
};

inline bool ReadElement(const Bytes& d, size_t pos, Element& e) {
    uint64_t id, size;
    bool unknown;
    e.start = pos;
    // `pos` is a local copy that both reads advance, so it ends up at the payload. The `unknown`
    // flag of the ID is overwritten by that of the size, which is the one that matters.
    if (!ReadVint(d, pos, id, unknown, true) || !ReadVint(d, pos, size, unknown)) return false;
    e.id = uint32_t(id);
    e.dataStart = pos;
    e.unknownSize = unknown;
    // The end is clipped to the data, so an element cut off by the end of the file is still
    // returned and loops up to `end` stay inside the buffer. An unknown size provisionally runs to
    // the end of the file.
    e.end = unknown ? d.size() : size_t(std::min<uint64_t>(d.size(), pos + size));
    return true;
}

// Big-endian: 0F 42 40 gives 1000000. An empty payload gives 0, and beyond eight bytes only the
// last eight count.
inline uint64_t ReadUint(const Bytes& d, const Element& e) {
    uint64_t v = 0;
    for (size_t i = e.dataStart; i < e.end; ++i) v = (v << 8) | d[i];
    return v;
}

// `position` is the offset of the cluster's ID in the file, directly comparable with
// CueInfo::clusterPosition. `timecode` is the raw stored value, not yet scaled by TimecodeScale.
struct ClusterInfo {
    size_t position;
    uint64_t timecode;
    size_t blocks;  // SimpleBlocks and BlockGroups
};
// One entry per CueTrackPositions, so a cue point that lists two tracks gives two entries with the
// same time.
struct CueInfo {
    uint64_t time;
    uint64_t track;
    uint64_t clusterPosition;  // absolute
};
struct Layout {
    std::vector<ClusterInfo> clusters;
    std::vector<CueInfo> cues;
};

// Walks the Segment's children; clusters of unknown size end at the next
// top-level element.
inline Layout Walk(const Bytes& d) {
    Layout layout;
    Element header, segment;
    // Without a readable header followed by a Segment the layout stays empty, so a test should
    // check that it found clusters before relying on it.
    if (!ReadElement(d, 0, header) || !ReadElement(d, header.end, segment) || segment.id != kSegment) return layout;
    // Needed only inside clusters of unknown size, which have no other end. A Void isn't in the
    // list, so padding inside such a cluster doesn't end it.
    auto topLevel = [](uint32_t id) {
        return id == kCluster || id == kCues || id == kSeekHead || id == kInfo || id == kTracks ||
               id == 0x1254C367 || id == 0x1043A770 || id == 0x1941A469;
    };
    size_t pos = segment.dataStart;
    Element e;
    // A successful read consumes at least an ID byte and a size byte, so the position grows each
    // time round and the loop ends.
    while (pos < segment.end && ReadElement(d, pos, e)) {
        if (e.id == kCluster) {
            ClusterInfo cluster{e.start, 0, 0};
            size_t p = e.dataStart;
            Element child;
            while (p < e.end && ReadElement(d, p, child)) {
                // Leaves before `p` moves, so `p` still points at the start of the element that
                // follows the cluster.
                if (e.unknownSize && topLevel(child.id)) break;
                if (child.id == kTimecode) cluster.timecode = ReadUint(d, child);
                // A BlockGroup counts once; its inner Block isn't visited.
                if (child.id == kSimpleBlock || child.id == kBlockGroup) ++cluster.blocks;
                p = child.end;
            }
            // Replaces the provisional end of file, so the outer loop resumes at the next
            // top-level element. Otherwise the first open cluster would swallow the rest of the
            // file.
            if (e.unknownSize) e.end = p;
            layout.clusters.push_back(cluster);
        } else if (e.id == kCues) {
            for (size_t p = e.dataStart; p < e.end;) {
                Element point;
                if (!ReadElement(d, p, point)) break;
                uint64_t time = 0;
                for (size_t q = point.dataStart; q < point.end;) {
                    Element c;
                    if (!ReadElement(d, q, c)) break;
                    // The time has to precede the track positions within the point, because each
                    // entry copies it when it is created.
                    if (c.id == kCueTime) time = ReadUint(d, c);
                    if (c.id == kCueTrackPositions) {
                        CueInfo cue{time, 0, 0};
                        for (size_t r = c.dataStart; r < c.end;) {
                            Element t;
                            if (!ReadElement(d, r, t)) break;
                            if (t.id == kCueTrack) cue.track = ReadUint(d, t);
                            // Stored positions count from the first byte of the Segment's payload.
                            // With a payload starting at 40, a stored 100 means file offset 140.
                            if (t.id == kCueClusterPosition) cue.clusterPosition = segment.dataStart + ReadUint(d, t);
                            r = t.end;
                        }
                        layout.cues.push_back(cue);
                    }
                    q = c.end;
                }
                p = point.end;
            }
        }
        pos = e.end;
    }
    return layout;
}

// ---- files and packets --------------------------------------------------------

inline bool LoadFile(const std::string& path, Bytes& bytes) {
    // Binary mode and stream buffer iterators keep every byte, including whitespace and line ends.
    // If the file can't be opened, `bytes` is left as it was.
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

// What a test keeps of a packet.
struct PacketInfo {
    unsigned track;
    MediaTime timestamp;
    std::vector<size_t> frameSizes;
    long alphaSize;  // -1 when absent
    // Compares every field, so whole packet lists from two runs can be checked with a single
    // EXPECT_EQ.
    bool operator==(const PacketInfo&) const = default;
};

// Only sizes are copied and the packet isn't freed, so the result stays valid after the caller
// frees the packet.
inline PacketInfo Describe(const WebmPacket* packet) {
    PacketInfo info{WebmPacketTrack(packet), WebmPacketTimestamp(packet), {}, -1};
    for (unsigned i = 0; i < WebmPacketFrameCount(packet); ++i) {
        const uint8_t* data;
        size_t size;
        EXPECT_TRUE(WebmPacketFrame(packet, i, data, size));
        info.frameSizes.push_back(size);
    }
    const uint8_t* alpha;
    size_t alphaSize;
    // WebM stores alpha under BlockAddID 1. An addition that exists but is empty gives 0, which
    // stays distinct from the -1 for none.
    if (WebmPacketAdditional(packet, 1, alpha, alphaSize)) info.alphaSize = long(alphaSize);
    return info;
}

// GoogleTest finds this through the argument's namespace, so it must stay in the same namespace as
// PacketInfo to be used in failure messages.
inline void PrintTo(const PacketInfo& p, std::ostream* os) {
    *os << "{track " << p.track << ", t " << p.timestamp << ", frames";
    for (size_t s : p.frameSizes) *os << ' ' << s;
    *os << ", alpha " << p.alphaSize << "}";
}

// Reads packets until the end (0) or an error (-1); returns that result.
inline int ReadAll(WebmDemuxer& demuxer, std::vector<PacketInfo>& packets, size_t limit = ~size_t(0)) {
    // This start value is what the caller gets when the limit stops the loop, so 1 means that
    // there may be more to read.
    int result = 1;
    while (packets.size() < limit) {
        WebmPacket* packet = nullptr;
        result = demuxer.ReadPacket(packet);
        if (result != 1) break;
        // A result of 1 can come without a packet. Such a turn isn't counted towards the limit,
        // and reading goes on.
        if (packet) packets.push_back(Describe(packet));
        WebmFreePacket(packet);
    }
    return result;
}

// A memory stream that records its Read calls, fails every read that
// reaches `failFrom`, and can be told to refuse every seek.
class ScriptedStream final : public IQuorStream {
public:
    // The default limit is never reached. With `failFrom` 0 every read of at least one byte fails.
    explicit ScriptedStream(Bytes data, int64_t failFrom = INT64_MAX) : m_data(std::move(data)), m_failFrom(failFrom) {}
    struct Call {
        void* buffer;
        int32_t count;
    };
    // Failed reads are recorded too. The buffer pointers are for comparing addresses only, as the
    // memory may be gone by the time a test looks.
    std::vector<Call> reads;
    bool refuseSeeks = false;

    int32_t Read(void* buffer, int32_t count) override {
        reads.push_back({buffer, count});
        // A read may end exactly at the limit: with 100, ten bytes from 90 succeed but ten from 91
        // fail, delivering nothing and leaving the position alone. The sum is 64-bit so that it
        // can't overflow.
        if (int64_t(m_position) + count > m_failFrom) return -1;
        int32_t n = std::min<int32_t>(count, int32_t(m_data.size()) - m_position);
        if (n > 0) std::memcpy(buffer, m_data.data() + m_position, size_t(n));
        m_position += n;
        return n;
    }
    int32_t Write(const void*, int32_t) override { return -1; }
    int32_t Seek(int32_t offset, int32_t whence) override {
        // Only absolute seeks work, and the size itself is refused as a target, so the end can be
        // reached by reading but not by seeking.
        if (refuseSeeks || whence != 0 || offset < 0 || offset >= int32_t(m_data.size())) return -1;
        return m_position = offset;
    }
    int32_t Tell() override { return m_position; }
    int32_t GetSize() override { return int32_t(m_data.size()); }

private:
    Bytes m_data;
    int64_t m_failFrom;
    int32_t m_position = 0;
};

// A demuxer over bytes that the holder keeps alive.
struct Opened {
    // The members are built in declaration order: the stream points into `data` and the demuxer at
    // the stream, so that order must stay. Open isn't called here; the test does that.
    explicit Opened(const Bytes& bytes)
        : data(bytes), stream(data.data(), data.data() + data.size()), demuxer(&stream) {}
    Bytes data;
    TestMemoryStream stream;
    WebmDemuxer demuxer;
};

}  // namespace webmtest
