// Helpers for the WebM parser and frame tests: fixture streams, the
// reference block and packet lists made from the fixtures, and a record of
// what comes out of an encoded queue.
#pragma once

#include "TestSupport.h"

#include "framework/IVideoContainerParser.h"
#include "framework/MediaFactories.h"
#include "webm/TestMemoryStream.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace vptest {

inline bool ReadFileBytes(const std::string& path, std::vector<uint8_t>& bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

// A file's bytes and a TestMemoryStream over them.
struct MemoryFile {
    std::vector<uint8_t> bytes;
    std::unique_ptr<TestMemoryStream> stream;

    explicit MemoryFile(std::vector<uint8_t> content) : bytes(std::move(content)) {
        stream = std::make_unique<TestMemoryStream>(bytes.data(), bytes.data() + bytes.size());
    }
};

// Loads a committed fixture; a missing fixture is a failure, not a skip.
inline std::unique_ptr<MemoryFile> LoadFixture(const std::string& name) {
    std::vector<uint8_t> bytes;
    if (!ReadFileBytes(FixturePath(name), bytes)) {
        ADD_FAILURE() << "missing fixture " << name;
        return nullptr;
    }
    return std::make_unique<MemoryFile>(std::move(bytes));
}

struct ParserDeleter {
    void operator()(IVideoContainerParser* parser) const { QuorDelete(parser); }
};
using ParserPtr = std::unique_ptr<IVideoContainerParser, ParserDeleter>;

inline ParserPtr MakeParser(MemoryFile& file, unsigned mask, int32_t ordinal = 0, bool loop = false) {
    return ParserPtr(CreateVideoContainerParser(file.stream.get(), mask, ordinal, loop));
}

constexpr unsigned kAudioAndVideo = kStreamMaskAudio | kStreamMaskVideo;
constexpr MediaTime kMs = 1'000'000;

// One line of ref/NAME.blocks.csv: a block in file order.
struct RefBlock {
    uint64_t offset = 0;  // file offset of the block element
    int track = 0;  // TrackNumber (1 = first track)
    MediaTime timestamp = 0;
    bool key = false;
    std::vector<uint32_t> sizes;
    int64_t alphaSize = -1;  // BlockAdditional id 1, -1 when absent
};

inline std::vector<std::string> SplitCsv(const std::string& line) {
    std::vector<std::string> fields;
    std::string field;
    std::istringstream in(line);
    while (std::getline(in, field, ',')) fields.push_back(field);
    if (!line.empty() && line.back() == ',') fields.push_back("");
    return fields;
}

inline std::vector<RefBlock> LoadRefBlocks(const std::string& name) {
    std::vector<RefBlock> blocks;
    std::ifstream in(FixturePath("ref/" + name + ".blocks.csv"));
    if (!in) ADD_FAILURE() << "missing reference blocks for " << name;
    std::string line;
    std::getline(in, line);  // header: offset,track,timestamp_ns,key,lacing,frames,frame_sizes,additions
    while (std::getline(in, line)) {
        std::vector<std::string> f = SplitCsv(line);
        if (f.size() < 8) continue;
        RefBlock block;
        block.offset = std::stoull(f[0]);
        block.track = std::stoi(f[1]);
        block.timestamp = std::stoull(f[2]);
        block.key = f[3] == "1";
        std::istringstream sizes(f[6]);
        for (uint32_t size; sizes >> size;) block.sizes.push_back(size);
        std::istringstream additions(f[7]);
        for (std::string add; additions >> add;) {
            if (add.rfind("1:", 0) == 0) block.alphaSize = std::stoll(add.substr(2));
        }
        blocks.push_back(block);
    }
    return blocks;
}

// One ffprobe packet of ref/NAME.packets.csv (ffmpeg splits laced blocks
// into one packet per frame). The fixtures' streams all use 1/1000.
struct RefPacket {
    int stream = 0;
    MediaTime timestamp = 0;
    uint32_t size = 0;
};

inline std::vector<RefPacket> LoadRefPackets(const std::string& name) {
    std::vector<RefPacket> packets;
    std::ifstream in(FixturePath("ref/" + name + ".packets.csv"));
    if (!in) ADD_FAILURE() << "missing ffprobe packets for " << name;
    std::string line;
    std::getline(in, line);  // header: stream_index,pts,pts_time,duration,size,flags
    while (std::getline(in, line)) {
        std::vector<std::string> f = SplitCsv(line);
        if (f.size() < 5) continue;
        packets.push_back({std::stoi(f[0]), std::stoull(f[1]) * kMs, static_cast<uint32_t>(std::stoul(f[4]))});
    }
    return packets;
}

// What an encoded frame carried when it was popped.
struct FrameRecord {
    bool flush = false;
    bool decodeOnly = false;
    MediaTime timestamp = 0;
    std::vector<uint32_t> sizes;
    int64_t alphaSize = -1;
    MediaTime seekTarget = kNoMediaTime;  // flush markers
    bool inPass = false;                  // looped playback: the pass [passStart, passEnd)
    MediaTime passStart = 0;
    MediaTime passEnd = 0;
};

inline FrameRecord Record(const IEncodedFrame& frame) {
    FrameRecord r;
    r.flush = frame.IsFlushMarker();
    r.decodeOnly = frame.IsDecodeOnly();
    r.timestamp = frame.GetTimestamp();
    r.seekTarget = frame.GetSeekTarget();
    if (r.flush) return r;
    r.inPass = frame.GetLoopPass(r.passStart, r.passEnd);
    for (int32_t i = 0; i < frame.GetChunkCount(); ++i) {
        const uint8_t* data = nullptr;
        uint32_t size = 0;
        if (frame.GetChunk(i, data, size)) r.sizes.push_back(size);
    }
    const uint8_t* alpha = nullptr;
    uint32_t alphaSize = 0;
    if (frame.GetAlphaChunk(alpha, alphaSize)) r.alphaSize = alphaSize;
    return r;
}

// Pops until the queue is closed and empty.
inline std::vector<FrameRecord> Drain(EncodedFrameQueue* queue) {
    std::vector<FrameRecord> records;
    if (!queue) return records;
    while (EncodedFramePtr frame = queue->Pop()) records.push_back(Record(*frame));
    return records;
}

// Pops `count` frames (waiting for each).
inline std::vector<FrameRecord> PopFrames(EncodedFrameQueue* queue, size_t count) {
    std::vector<FrameRecord> records;
    while (records.size() < count) {
        EncodedFramePtr frame = queue->Pop();
        if (!frame) break;
        records.push_back(Record(*frame));
    }
    return records;
}

inline std::vector<MediaTime> Timestamps(const std::vector<FrameRecord>& records) {
    std::vector<MediaTime> times;
    for (const FrameRecord& r : records) times.push_back(r.timestamp);
    return times;
}

inline std::vector<RefBlock> BlocksOfTrack(const std::vector<RefBlock>& blocks, int track) {
    std::vector<RefBlock> result;
    for (const RefBlock& b : blocks) {
        if (b.track == track) result.push_back(b);
    }
    return result;
}

// Expected frames of one track after a seek: the blocks from the first one
// the demuxer reads after repositioning, with the pre-roll ending at the
// first block (of any track) at or after the target.
inline std::vector<FrameRecord> ExpectedAfterSeek(const std::vector<RefBlock>& blocks, size_t first, int track,
                                           MediaTime target) {
    std::vector<FrameRecord> expected;
    bool preroll = true;
    for (size_t i = first; i < blocks.size(); ++i) {
        if (preroll && blocks[i].timestamp >= target) preroll = false;
        if (blocks[i].track != track) continue;
        FrameRecord r;
        r.timestamp = blocks[i].timestamp;
        r.decodeOnly = preroll;
        r.sizes = blocks[i].sizes;
        r.alphaSize = blocks[i].alphaSize;
        expected.push_back(r);
    }
    return expected;
}

}  // namespace vptest
