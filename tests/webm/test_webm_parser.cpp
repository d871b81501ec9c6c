// WebMParser on the committed fixtures: metadata, track choice, queue
// limits, queued frames against the reference block lists, seeks, open and
// read failures, allocation failures.
#include "test_webm_parser_support.h"

#include "webm/WebMParser.h"

#include <cstring>

namespace {

using namespace vptest;

// Resets the allocation failure at the end of the scope.
struct FailAllocations {
    explicit FailAllocations(const std::string& tag) { OrvanFailAllocationsForTag(tag); }
    ~FailAllocations() { OrvanFailAllocationsForTag(""); }
};

struct MetadataCase {
    const char* file;
    unsigned mask;
    VideoCodec videoCodec;
    uint32_t width, height;
    bool alpha;
    AudioCodec audioCodec;
    uint32_t channels, sampleRate, bitsPerSample;
    const char* firstCodecData;  // leading bytes of piece 0, null for no audio track
    MediaTime duration;
    bool videoQueue, audioQueue;
};

// Vorbis header packets: identification (30 bytes, carrying channels and
// rate), comment, setup.
void ExpectVorbisHeaders(const AudioMetadata& audio) {
    static const char* const kTypes[3] = {"\x01vorbis", "\x03vorbis", "\x05vorbis"};
    for (int i = 0; i < 3; ++i) {
        const CodecInitializationData& piece = audio.codecData[i];
        ASSERT_NE(piece.data, nullptr) << "piece " << i;
        ASSERT_GE(piece.size, 7u);
        EXPECT_EQ(std::memcmp(piece.data, kTypes[i], 7), 0) << "piece " << i;
    }
    const uint8_t* id = audio.codecData[0].data;
    ASSERT_EQ(audio.codecData[0].size, 30u);
    EXPECT_EQ(id[11], audio.channels);
    EXPECT_EQ(uint32_t(id[12]) | uint32_t(id[13]) << 8 | uint32_t(id[14]) << 16 | uint32_t(id[15]) << 24,
              audio.sampleRate);
}

TEST(WebMParser, MetadataOfTheFixtures) {
    const MetadataCase cases[] = {
        {"vp8_vorbis.webm", 3, VideoCodec_VP8, 320, 180, false, AudioCodec_Vorbis, 2, 44100, 32, "\x01vorbis",
         2003 * kMs, true, true},
        {"vp8_vorbis.webm", 2, VideoCodec_VP8, 320, 180, false, AudioCodec_Vorbis, 2, 44100, 32, "\x01vorbis",
         2003 * kMs, true, false},
        {"vp9_vorbis.webm", 3, VideoCodec_VP9, 320, 180, false, AudioCodec_Vorbis, 2, 48000, 32, "\x01vorbis",
         2003 * kMs, true, true},
        {"vp8_alpha.webm", 3, VideoCodec_VP8, 320, 180, true, AudioCodec_Vorbis, 2, 44100, 32, "\x01vorbis",
         1003 * kMs, true, true},
        {"vp9_alpha.webm", 3, VideoCodec_VP9, 320, 180, true, AudioCodec_Unsupported, 0, 0, 0, nullptr, 1000 * kMs,
         true, false},
        {"odd_vp8.webm", 2, VideoCodec_VP8, 161, 97, false, AudioCodec_Unsupported, 0, 0, 0, nullptr, 1000 * kMs,
         true, false},
        {"vorbis_audio_only.webm", 3, VideoCodec_Unsupported, 0, 0, false, AudioCodec_Vorbis, 1, 22050, 32,
         "\x01vorbis", 2012 * kMs, false, true},
        {"opus_audio.webm", 3, VideoCodec_VP8, 320, 180, false, AudioCodec_Opus, 2, 48000, 32, "OpusHead",
         1008 * kMs, true, true},
        {"no_duration.webm", 3, VideoCodec_VP8, 320, 180, false, AudioCodec_Vorbis, 2, 44100, 32, "\x01vorbis", 0,
         true, true},
    };
    for (const MetadataCase& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " mask " + std::to_string(c.mask));
        TrackedMemoryCheck memory;
        auto file = LoadFixture(c.file);
        ASSERT_TRUE(file);
        ParserPtr parser = MakeParser(*file, c.mask);
        ASSERT_TRUE(parser);
        const VideoMetadata* video = parser->GetVideoMetadata();
        const AudioMetadata* audio = parser->GetAudioMetadata();
        EXPECT_TRUE(parser->IsMetadataParsed());
        EXPECT_EQ(parser->GetError(), 0);
        EXPECT_EQ(video->codec, c.videoCodec);
        EXPECT_EQ(video->width, c.width);
        EXPECT_EQ(video->height, c.height);
        EXPECT_EQ(video->hasAlpha, c.alpha);
        EXPECT_EQ(audio->codec, c.audioCodec);
        EXPECT_EQ(audio->channels, c.channels);
        EXPECT_EQ(audio->sampleRate, c.sampleRate);
        EXPECT_EQ(audio->bitsPerSample, c.bitsPerSample);
        EXPECT_EQ(parser->GetDuration(), c.duration);
        EXPECT_EQ(parser->GetVideoQueue() != nullptr, c.videoQueue);
        EXPECT_EQ(parser->GetAudioQueue() != nullptr, c.audioQueue);
        if (!c.firstCodecData) {
            for (const CodecInitializationData& piece : audio->codecData) EXPECT_EQ(piece.data, nullptr);
        } else if (c.audioCodec == AudioCodec_Vorbis) {
            ExpectVorbisHeaders(*audio);
        } else {
            // Opus private data is one piece: the OpusHead packet.
            ASSERT_NE(audio->codecData[0].data, nullptr);
            EXPECT_EQ(std::memcmp(audio->codecData[0].data, c.firstCodecData, 8), 0);
            EXPECT_EQ(audio->codecData[1].data, nullptr);
            EXPECT_EQ(audio->codecData[2].data, nullptr);
        }
        // ffmpeg writes CodecDelay (the 312 samples of pre-skip) and
        // SeekPreRoll for Opus tracks only.
        const bool opus = c.audioCodec == AudioCodec_Opus;
        EXPECT_EQ(audio->codecDelay, opus ? 6'500'000u : 0u);
        EXPECT_EQ(audio->seekPreRoll, opus ? 80'000'000u : 0u);
    }
}

// Expects the frames of one queue to be the blocks of `track`, in file order,
// as the fixture's block list and ffprobe's packet list (one per laced
// frame) describe them.
void ExpectTrackFrames(const std::vector<FrameRecord>& frames, const std::vector<RefBlock>& blocks, int track,
                       const std::vector<RefPacket>& packets, int stream) {
    std::vector<RefBlock> expected = BlocksOfTrack(blocks, track);
    ASSERT_EQ(frames.size(), expected.size()) << "track " << track;
    for (size_t i = 0; i < frames.size(); ++i) {
        SCOPED_TRACE("track " + std::to_string(track) + " block " + std::to_string(i));
        EXPECT_FALSE(frames[i].flush);
        EXPECT_FALSE(frames[i].decodeOnly);
        EXPECT_EQ(frames[i].timestamp, expected[i].timestamp);
        EXPECT_EQ(frames[i].sizes, expected[i].sizes);
        EXPECT_EQ(frames[i].alphaSize, expected[i].alphaSize);
    }
    // ffprobe: each block's frames are consecutive packets of the stream, the
    // first of them at the block's timestamp.
    std::vector<RefPacket> probed;
    for (const RefPacket& p : packets) {
        if (p.stream == stream) probed.push_back(p);
    }
    size_t next = 0;
    for (const FrameRecord& frame : frames) {
        ASSERT_LT(next, probed.size());
        EXPECT_EQ(probed[next].timestamp, frame.timestamp);
        for (uint32_t size : frame.sizes) {
            ASSERT_LT(next, probed.size());
            EXPECT_EQ(probed[next++].size, size);
        }
    }
    EXPECT_EQ(next, probed.size()) << "ffprobe stream " << stream;
}

TEST(WebMParser, QueuedFramesMatchTheReferences) {
    struct Case {
        const char* name;
        unsigned mask;
        int videoTrack, audioTrack;  // TrackNumbers; 0: none
    } cases[] = {
        {"vp8_vorbis", 3, 1, 2}, {"vp9_vorbis", 3, 1, 2}, {"laced_xiph", 3, 1, 2},    {"laced_ebml", 3, 1, 2},
        {"vp8_alpha", 3, 1, 2},  {"vp9_alpha", 2, 1, 0},  {"vorbis_audio_only", 3, 0, 1}, {"live", 3, 1, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TrackedMemoryCheck memory;
        auto file = LoadFixture(std::string(c.name) + ".webm");
        ASSERT_TRUE(file);
        std::vector<RefBlock> blocks = LoadRefBlocks(c.name);
        std::vector<RefPacket> packets = LoadRefPackets(c.name);
        ParserPtr parser = MakeParser(*file, c.mask);
        parser->GetVideoMetadata();
        // The video queue is unlimited while audio is read and the files are
        // far shorter than the audio queue's span: reading one queue after
        // the other cannot stall.
        std::vector<FrameRecord> video = Drain(parser->GetVideoQueue());
        std::vector<FrameRecord> audio = Drain(parser->GetAudioQueue());
        if (c.videoTrack) ExpectTrackFrames(video, blocks, c.videoTrack, packets, 0);
        if (c.audioTrack) ExpectTrackFrames(audio, blocks, c.audioTrack, packets, c.videoTrack ? 1 : 0);
        EXPECT_EQ(parser->GetError(), 0);
        // The last block read belongs to a chosen track in every fixture.
        EXPECT_EQ(parser->GetDownloadedMediaTime(), blocks.back().timestamp);
    }
}

TEST(WebMParser, LacedBlocksStayOneFrameWithSeveralChunks) {
    TrackedMemoryCheck memory;
    auto file = LoadFixture("laced_xiph.webm");
    ASSERT_TRUE(file);
    ParserPtr parser = MakeParser(*file, kAudioAndVideo);
    parser->GetAudioMetadata();
    Drain(parser->GetVideoQueue());
    std::vector<FrameRecord> audio = Drain(parser->GetAudioQueue());
    size_t chunks = 0;
    for (const FrameRecord& frame : audio) chunks += frame.sizes.size();
    EXPECT_EQ(audio.size(), 12u);
    EXPECT_EQ(chunks, 88u);
}

TEST(WebMParser, AudioTrackByOrdinal) {
    struct Case {
        int32_t ordinal;
        int track;  // TrackNumber of the expected audio track
        uint32_t channels, sampleRate;
    } cases[] = {{0, 2, 2, 44100}, {1, 3, 1, 48000}, {2, 2, 2, 44100}, {-1, 2, 2, 44100}, {99, 2, 2, 44100}};
    std::vector<RefBlock> blocks = LoadRefBlocks("two_audio");
    std::vector<RefPacket> packets = LoadRefPackets("two_audio");
    for (const Case& c : cases) {
        SCOPED_TRACE("ordinal " + std::to_string(c.ordinal));
        TrackedMemoryCheck memory;
        auto file = LoadFixture("two_audio.webm");
        ASSERT_TRUE(file);
        ParserPtr parser = MakeParser(*file, kAudioAndVideo, c.ordinal);
        const AudioMetadata* audio = parser->GetAudioMetadata();
        EXPECT_EQ(audio->channels, c.channels);
        EXPECT_EQ(audio->sampleRate, c.sampleRate);
        ExpectVorbisHeaders(*audio);
        Drain(parser->GetVideoQueue());
        ExpectTrackFrames(Drain(parser->GetAudioQueue()), blocks, c.track, packets, c.track - 1);
    }
}

TEST(WebMParser, VideoQueueLimit) {
    struct Case {
        const char* file;
        unsigned mask;
        bool limited;  // 30 frames; else every frame of the file is queued
    } cases[] = {
        {"vp8_vorbis.webm", 2, true},        // audio not wanted
        {"vp8_video_only.webm", 3, true},    // audio wanted but absent
        {"vp8_vorbis.webm", 3, false},       // audio wanted and present: paced by audio
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " mask " + std::to_string(c.mask));
        TrackedMemoryCheck memory;
        auto file = LoadFixture(c.file);
        ASSERT_TRUE(file);
        ParserPtr parser = MakeParser(*file, c.mask);
        parser->GetVideoMetadata();
        EncodedFrameQueue* video = parser->GetVideoQueue();
        ASSERT_NE(video, nullptr);
        if (c.limited) {
            ASSERT_TRUE(WaitUntil([&] { return video->IsFull(); }));
            EXPECT_FALSE(video->IsClosed());
            EXPECT_EQ(video->Count(), 30u);
        } else {
            ASSERT_TRUE(WaitUntil([&] { return video->IsClosed(); }));
            EXPECT_EQ(video->Count(), 60u);
        }
    }
}

void ExpectSeekFrames(const std::vector<FrameRecord>& frames, const std::vector<FrameRecord>& expected,
                      MediaTime markerTime) {
    ASSERT_EQ(frames.size(), expected.size() + 1);
    EXPECT_TRUE(frames[0].flush);
    EXPECT_FALSE(frames[0].decodeOnly);
    EXPECT_EQ(frames[0].timestamp, markerTime);
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE("frame " + std::to_string(i));
        EXPECT_FALSE(frames[i + 1].flush);
        EXPECT_EQ(frames[i + 1].timestamp, expected[i].timestamp);
        EXPECT_EQ(frames[i + 1].decodeOnly, expected[i].decodeOnly);
        EXPECT_EQ(frames[i + 1].sizes, expected[i].sizes);
    }
}

// Each case reads to the end of the stream (both queues closed) first: the
// seek has to reopen the queues.
TEST(WebMParser, SeekAfterTheEndOfTheStream) {
    struct Case {
        const char* name;
        unsigned mask;
        MediaTime target;
        MediaTime cluster;  // timestamp of the first block of the cluster the seek lands in
    } cases[] = {
        {"vp8_vorbis", 3, 1500 * kMs, 991 * kMs},  // Cues after the clusters
        // The first block read after the seek is audio, which is not read:
        // the markers still carry its timestamp.
        {"vp8_vorbis", 2, 1500 * kMs, 991 * kMs},
        // Vorbis: reading starts at least nine long packets (209 ms at
        // 44.1 kHz) before the target, so that a laced block begun in an
        // earlier cluster is read whole (1391 ms: the cluster of 994 ms, not
        // the target's own of 1482 ms).
        {"cues_front", 3, 1600 * kMs, 994 * kMs},  // Cues before the clusters
        {"no_cues", 3, 1600 * kMs, 1003 * kMs},    // found by scanning the clusters
        {"live", 3, 1500 * kMs, 945 * kMs},         // clusters of unknown size, no Cues
        {"vp8_vorbis", 3, 0, 0},
        // Opus: reading starts at least the 80 ms pre-roll before the target
        // (at 760 ms: the cue point of 607 ms, in the cluster of 401 ms; the
        // target's own cue point, 807 ms, is in the cluster of 801 ms), and
        // at the start for a target closer to it than that.
        {"opus_seek", 3, 840 * kMs, 401 * kMs},
        {"opus_seek", 3, 60 * kMs, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " mask " + std::to_string(c.mask) + " target " +
                     std::to_string(c.target));
        TrackedMemoryCheck memory;
        auto file = LoadFixture(std::string(c.name) + ".webm");
        ASSERT_TRUE(file);
        std::vector<RefBlock> blocks = LoadRefBlocks(c.name);
        size_t first = 0;
        while (first < blocks.size() && blocks[first].timestamp != c.cluster) ++first;
        ASSERT_LT(first, blocks.size());

        ParserPtr parser = MakeParser(*file, c.mask);
        parser->GetVideoMetadata();
        EncodedFrameQueue* video = parser->GetVideoQueue();
        EncodedFrameQueue* audio = parser->GetAudioQueue();
        Drain(video);
        Drain(audio);

        parser->Seek(c.target);
        std::vector<FrameRecord> videoFrames = Drain(video);
        std::vector<FrameRecord> audioFrames = Drain(audio);
        ExpectSeekFrames(videoFrames, ExpectedAfterSeek(blocks, first, 1, c.target), c.cluster);
        if (audio) ExpectSeekFrames(audioFrames, ExpectedAfterSeek(blocks, first, 2, c.target), c.cluster);
        // The markers name the target too: the audio decoder starts its
        // sound there, whatever follows.
        for (const auto* frames : {&videoFrames, &audioFrames}) {
            if (!frames->empty()) {
                EXPECT_EQ(frames->front().seekTarget, c.target);
            }
        }
        EXPECT_FALSE(!videoFrames.empty() && videoFrames.back().inPass) << "no passes outside loop mode";
        EXPECT_EQ(parser->GetError(), 0);
    }
}

TEST(WebMParser, OpenFailureLeavesNoMetadataAndNoQueues) {
    std::vector<uint8_t> garbage;
    ASSERT_TRUE(ReadFileBytes(FixturePath("garbage.bin"), garbage));
    std::vector<uint8_t> header;
    ASSERT_TRUE(ReadFileBytes(FixturePath("truncated_header.webm"), header));
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
    } cases[] = {{"garbage", garbage}, {"cut inside Tracks", header}, {"empty", {}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TrackedMemoryCheck memory;
        MemoryFile file(c.bytes);
        ParserPtr parser = MakeParser(file, kAudioAndVideo);
        const VideoMetadata* video = parser->GetVideoMetadata();
        const AudioMetadata* audio = parser->GetAudioMetadata();
        EXPECT_EQ(parser->GetError(), 1);
        EXPECT_FALSE(parser->IsMetadataParsed());
        EXPECT_EQ(video->codec, VideoCodec_Unsupported);
        EXPECT_EQ(video->width, 0u);
        EXPECT_EQ(video->height, 0u);
        EXPECT_FALSE(video->hasAlpha);
        EXPECT_EQ(audio->codec, AudioCodec_Unsupported);
        EXPECT_EQ(audio->channels, 0u);
        EXPECT_EQ(audio->sampleRate, 0u);
        for (const CodecInitializationData& piece : audio->codecData) EXPECT_EQ(piece.data, nullptr);
        EXPECT_EQ(parser->GetVideoQueue(), nullptr);
        EXPECT_EQ(parser->GetAudioQueue(), nullptr);
        EXPECT_EQ(parser->GetDuration(), 0u);
    }
}

// A copy of vp8_vorbis.webm whose second video key frame's block claims a
// size far beyond the end of the file.
std::vector<uint8_t> CorruptBlockSize() {
    std::vector<uint8_t> bytes;
    if (!ReadFileBytes(FixturePath("vp8_vorbis.webm"), bytes)) return bytes;
    uint64_t offset = 0;
    for (const RefBlock& block : LoadRefBlocks("vp8_vorbis")) {
        if (block.track == 1 && block.key && block.timestamp == 1003 * kMs) offset = block.offset;
    }
    if (offset == 0 || offset + 9 > bytes.size() || bytes[offset] != 0xA3) {
        ADD_FAILURE() << "no SimpleBlock at the listed offset";
        return bytes;
    }
    // An 8-byte element size: 0x01 and seven more bytes.
    bytes[offset + 1] = 0x01;
    for (int i = 2; i <= 8; ++i) bytes[offset + i] = 0x7F;
    return bytes;
}

TEST(WebMParser, ReadFailureReportsErrorTwoAndCloses) {
    std::vector<uint8_t> truncated;
    ASSERT_TRUE(ReadFileBytes(FixturePath("truncated.webm"), truncated));
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        size_t videoBlocks;  // complete video blocks before the failure
    } cases[] = {{"truncated in a cluster", truncated, 32}, {"block size beyond the file", CorruptBlockSize(), 30}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TrackedMemoryCheck memory;
        MemoryFile file(c.bytes);
        ParserPtr parser = MakeParser(file, kAudioAndVideo);
        EXPECT_EQ(parser->GetVideoMetadata()->codec, VideoCodec_VP8);
        std::vector<FrameRecord> video = Drain(parser->GetVideoQueue());
        Drain(parser->GetAudioQueue());
        EXPECT_EQ(parser->GetError(), 2);
        EXPECT_TRUE(parser->IsMetadataParsed());
        EXPECT_EQ(video.size(), c.videoBlocks);
    }
}

TEST(WebMParser, AllocationTagsAndMutexes) {
    TrackedMemoryCheck memory;
    auto file = LoadFixture("vp8_vorbis.webm");
    ASSERT_TRUE(file);
    uint64_t videoFrames = OrvanTrackedAllocationsForTag("WebMParser/video frame");
    uint64_t audioFrames = OrvanTrackedAllocationsForTag("WebMParser/audio frame");
    {
        ParserPtr parser = MakeParser(*file, kStreamMaskAudio);
        parser->GetAudioMetadata();
        EXPECT_EQ(OrvanTrackedMemoryForTag("CreateVideoContainerParser/WebMParser").blocks, 1u);
        EXPECT_EQ(OrvanTrackedMemoryForTag("WebMParser.m_audioQueue").blocks, 1u);
        EXPECT_EQ(OrvanTrackedMemoryForTag("WebMParser.m_videoQueue").blocks, 0u);
        EXPECT_EQ(OrvanTrackedMemoryForTag("PopulateAudioMetadata/data").blocks, 3u);
        bool metadataMutex = false, timeMutex = false;
        for (const OrvanMutexRecord& m : OrvanRegisteredMutexes()) {
            metadataMutex |= m.className == "WebMParser" && m.memberName == "m_metadataMutex";
            timeMutex |= m.className == "WebMParser" && m.memberName == "m_downloadedMediaTimeMutex";
        }
        EXPECT_TRUE(metadataMutex);
        EXPECT_TRUE(timeMutex);
        Drain(parser->GetAudioQueue());
        parser->Seek(1500 * kMs);
        Drain(parser->GetAudioQueue());
    }
    // Audio only: the audio queue's flush marker is an audio frame too.
    EXPECT_EQ(OrvanTrackedAllocationsForTag("WebMParser/video frame") - videoFrames, 0u);
    EXPECT_GT(OrvanTrackedAllocationsForTag("WebMParser/audio frame") - audioFrames, 88u);
}

TEST(WebMParser, AllocationFailuresDropWhatCannotBeMade) {
    struct Case {
        const char* tag;
        bool loop;
        bool parserMade;
        int32_t error;
        size_t videoFrames, audioFrames;
        bool codecData;
    } cases[] = {
        {"WebMParser/video frame", false, true, 0, 0, 88, true},
        {"WebMParser/audio frame", false, true, 0, 60, 0, true},
        {"PopulateAudioMetadata/data", false, true, 0, 60, 88, false},
        {"WebMParser.m_audioQueue", false, true, 0, 30, 0, true},  // no audio queue: video limited to 30
        {"WebMParser::m_context", false, true, 1, 0, 0, false},
        {"QuorThread::params", false, true, 1, 0, 0, false},  // no read thread
        {"CreateVideoContainerParser/WebMParser", false, false, 0, 0, 0, false},
        {"WebMParser::m_packets", true, true, 0, 0, 0, true},  // loop mode: nothing can be kept
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tag);
        TrackedMemoryCheck memory;
        auto file = LoadFixture("vp8_vorbis.webm");
        ASSERT_TRUE(file);
        uint64_t packets = OrvanTrackedAllocationsForTag("WebmDemuxer/packet");
        FailAllocations fail(c.tag);
        ParserPtr parser = MakeParser(*file, kAudioAndVideo, 0, c.loop);
        ASSERT_EQ(parser != nullptr, c.parserMade);
        if (!parser) continue;
        const AudioMetadata* audio = parser->GetAudioMetadata();
        EXPECT_EQ(audio->codecData[0].data != nullptr, c.codecData);
        EncodedFrameQueue* video = parser->GetVideoQueue();
        EncodedFrameQueue* audioQueue = parser->GetAudioQueue();
        if (c.loop) {
            // Every block is read and dropped: nothing is queued, nothing leaks.
            ASSERT_TRUE(WaitUntil([&] { return OrvanTrackedAllocationsForTag("WebmDemuxer/packet") >= packets + 148; }));
            EXPECT_EQ(video->Count(), 0u);
        } else if (audioQueue) {
            EXPECT_EQ(Drain(video).size(), c.videoFrames);
            EXPECT_EQ(Drain(audioQueue).size(), c.audioFrames);
        } else if (video) {
            ASSERT_TRUE(WaitUntil([&] { return video->IsFull(); }));
            EXPECT_EQ(video->Count(), c.videoFrames);
        }
        EXPECT_EQ(parser->GetError(), c.error);
    }
}

}  // namespace
