// The demuxer on the committed fixtures, against the reference data made
// with ffprobe (packets.csv, streams.csv) and the fixture script's own block
// walk (blocks.csv).
#include "test_demuxer_support.h"

#include <fstream>
#include <sstream>

using namespace webmtest;

namespace {

using Row = std::vector<std::string>;

// Drops the header line and splits the others at every comma; quotes have no special meaning. A
// file that cannot be opened gives no rows, which the callers notice when they compare counts.
std::vector<Row> ReadCsv(const std::string& path) {
    std::vector<Row> rows;
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);  // header
    while (std::getline(in, line)) {
        Row row;
        std::stringstream fields(line);
        std::string field;
        while (std::getline(fields, field, ',')) row.push_back(field);
        // std::getline yields no field for the empty text after a final comma, so it is added by
        // hand: "a,b," must give three fields. Without this, a row whose last column is blank
        // would be too short to index.
        if (!line.empty() && line.back() == ',') row.push_back("");
        rows.push_back(row);
    }
    return rows;
}

// Splits text at white space and converts each word to T, stopping at the first one that does not
// convert. Words<size_t>("300 2 5") gives {300, 2, 5}, and empty text gives an empty list.
template <class T = std::string>
std::vector<T> Words(const std::string& text) {
    std::vector<T> out;
    std::stringstream in(text);
    T word;
    while (in >> word) out.push_back(word);
    return out;
}

// Reads a fixture whole; the result of the last ReadPacket goes to `end`.
std::vector<PacketInfo> ReadFixture(const std::string& name, int& end) {
    Bytes bytes;
    // EXPECT and not ASSERT, because a fatal assertion cannot be used in a function that returns a
    // value. If loading fails, the test goes on to try Open with what it has.
    EXPECT_TRUE(LoadFile(vptest::FixturePath(name + ".webm"), bytes)) << name;
    Opened f(bytes);
    std::vector<PacketInfo> packets;
    // A value that is neither the end (0) nor an error (-1), so a failed Open cannot pass for
    // either in the caller's comparison.
    end = 99;
    if (f.demuxer.Open()) end = ReadAll(f.demuxer, packets);
    return packets;
}

// Each name stands for name.webm and for the blocks, streams and packets tables under ref/. The
// tests also read meaning from the names: "truncated" must end in an error, and a name containing
// "alpha" must declare an alpha mode. The names become test names too, so they may hold only
// letters, digits and underscores.
const char* const kFixtures[] = {"vp8_vorbis",  "vp9_vorbis",  "vp8_alpha", "vp9_alpha",  "vp8_video_only",
                                 "vorbis_audio_only", "two_audio", "no_cues",  "cues_front", "no_duration",
                                 "live",        "laced_xiph",  "laced_ebml", "odd_vp8",   "odd_vp9",
                                 "vp9_444",     "vp9_422",     "vp9_10bit", "opus_audio", "truncated"};

class WebmDemuxerFixture : public ::testing::TestWithParam<const char*> {};

TEST_P(WebmDemuxerFixture, PacketsMatchTheBlockWalkAndFfprobe) {
    vptest::TrackedMemoryCheck memory;
    const std::string name = GetParam();
    int end;
    std::vector<PacketInfo> packets = ReadFixture(name, end);
    // The cut file must end in an error and still deliver every packet listed in its tables, since
    // the checks below apply to it as well.
    EXPECT_EQ(end, name == "truncated" ? -1 : 0);

    // One packet per block: track, time, laced frame sizes, BlockAdditional id 1.
    std::vector<Row> blocks = ReadCsv(vptest::FixturePath("ref/" + name + ".blocks.csv"));
    // Fatal on a mismatch, because the loop indexes packets by block number.
    ASSERT_EQ(packets.size(), blocks.size());
    for (size_t i = 0; i < blocks.size(); ++i) {
        const Row& b = blocks[i];
        long alpha = -1;
        for (const std::string& addition : Words(b[7])) {
            // A test for the prefix "1:", so an id such as 11 does not match. "1:7 2:5" gives 7,
            // and without an id 1 the value stays -1, as in PacketInfo.
            if (addition.rfind("1:", 0) == 0) alpha = std::stol(addition.substr(2));
        }
        // The table holds Matroska track numbers, which start at 1 in these files, while the
        // demuxer reports indices from 0. The time is compared as it stands, so that column must
        // be in nanoseconds.
        PacketInfo expected{unsigned(std::stoul(b[1]) - 1), std::stoull(b[2]), Words<size_t>(b[6]), alpha};
        ASSERT_EQ(packets[i], expected) << "block " << i << " at offset " << b[0];
    }

    // ffprobe: one packet per laced frame, pts in its time base (1/1000).
    // Opus pts come shifted by the codec delay, so only their sizes count.
    std::vector<Row> streams = ReadCsv(vptest::FixturePath("ref/" + name + ".streams.csv"));
    std::vector<Row> probed = ReadCsv(vptest::FixturePath("ref/" + name + ".packets.csv"));
    // Runs through the ffprobe rows across all packets and is not reset for each one: a block with
    // three laced frames uses up three rows.
    size_t next = 0;
    for (const PacketInfo& packet : packets) {
        for (size_t frame = 0; frame < packet.frameSizes.size(); ++frame, ++next) {
            ASSERT_LT(next, probed.size());
            const Row& p = probed[next];
            ASSERT_EQ(std::stoul(p[0]), packet.track) << "ffprobe packet " << next;
            EXPECT_EQ(std::stoul(p[4]), packet.frameSizes[frame]) << "ffprobe packet " << next;
            bool opus = streams[packet.track][2] == "opus";
            // A block has a single timestamp, which belongs to its first frame. ffprobe gives
            // later frames times of their own, and there is nothing here to compare those with.
            if (frame == 0 && !opus) {
                // From milliseconds to nanoseconds: a pts of 33 becomes 33000000.
                EXPECT_EQ(std::stoll(p[1]) * 1000000, int64_t(packet.timestamp)) << "ffprobe packet " << next;
            }
        }
    }
    // Catches ffprobe rows left over, that is, frames the demuxer did not report.
    EXPECT_EQ(next, probed.size());
}

// Covers both TEST_P bodies of this fixture, including the one defined below it, because
// GoogleTest combines tests and parameters only when it starts up.
INSTANTIATE_TEST_SUITE_P(All, WebmDemuxerFixture, ::testing::ValuesIn(kFixtures),
                         [](const auto& info) { return std::string(info.param); });

TEST_P(WebmDemuxerFixture, TracksMatchFfprobeAndVorbisHeadersSplitIntoThree) {
    vptest::TrackedMemoryCheck memory;
    const std::string name = GetParam();
    Bytes bytes;
    ASSERT_TRUE(LoadFile(vptest::FixturePath(name + ".webm"), bytes));
    Opened f(bytes);
    ASSERT_TRUE(f.demuxer.Open());
    std::vector<Row> streams = ReadCsv(vptest::FixturePath("ref/" + name + ".streams.csv"));
    // Row t of the table describes track index t, so the order of the tracks is checked along with
    // their number.
    ASSERT_EQ(f.demuxer.GetTrackCount(), streams.size());
    for (unsigned t = 0; t < streams.size(); ++t) {
        const Row& s = streams[t];
        SCOPED_TRACE(s[2]);
        if (s[1] == "video") {
            ASSERT_EQ(f.demuxer.GetTrackType(t), WEBM_TRACK_VIDEO);
            EXPECT_EQ(f.demuxer.GetTrackCodec(t), s[2] == "vp8" ? WEBM_CODEC_VP8 : WEBM_CODEC_VP9);
            WebmVideoParams video;
            ASSERT_TRUE(f.demuxer.GetVideoParams(t, video));
            EXPECT_EQ(video.pixelWidth, std::stoul(s[5]));
            EXPECT_EQ(video.pixelHeight, std::stoul(s[6]));
            // Only zero or not zero matters here, and the expected answer comes from the fixture's
            // name.
            EXPECT_EQ(video.alphaMode != 0, name.find("alpha") != std::string::npos);
            continue;
        }
        ASSERT_EQ(f.demuxer.GetTrackType(t), WEBM_TRACK_AUDIO);
        WebmAudioParams audio;
        ASSERT_TRUE(f.demuxer.GetAudioParams(t, audio));
        EXPECT_EQ(audio.samplingFrequency, std::stod(s[8]));
        EXPECT_EQ(audio.channels, std::stoul(s[9]));
        unsigned count = 0;
        ASSERT_TRUE(f.demuxer.GetCodecDataCount(t, count));
        const uint8_t* data;
        size_t size;
        if (s[2] == "opus") {
            EXPECT_EQ(f.demuxer.GetTrackCodec(t), WEBM_CODEC_OPUS);
            ASSERT_EQ(count, 1u);
            ASSERT_TRUE(f.demuxer.GetCodecData(t, 0, data, size));
            EXPECT_EQ(std::string(data, data + 8), "OpusHead");
            continue;
        }
        EXPECT_EQ(f.demuxer.GetTrackCodec(t), WEBM_CODEC_VORBIS);
        ASSERT_EQ(count, 3u);
        for (unsigned i = 0; i < 3; ++i) {
            ASSERT_TRUE(f.demuxer.GetCodecData(t, i, data, size));
            // Fatal, since the next checks read seven bytes: the packet type and the six letters
            // of "vorbis". For i = 0, 1, 2 the type must be 1, 3 and 5.
            ASSERT_GE(size, 7u);
            EXPECT_EQ(data[0], 1 + 2 * i);  // identification, comment, setup header
            EXPECT_EQ(std::string(data + 1, data + 7), "vorbis");
            if (i == 0) {
                // The Vorbis identification header has a fixed length of 30 bytes; the other two
                // headers vary.
                EXPECT_EQ(size, 30u);
            }
        }
    }
}

TEST(WebmDemuxerFixtures, DurationIsDeclaredOrNone) {
    // Times are in nanoseconds, so 2003000000 is 2.003 s. An expected 0 means that the file
    // declares no duration: GetDuration must then return false and also set the value to 0.
    const std::pair<const char*, MediaTime> cases[] = {
        {"vp8_vorbis", 2003000000}, {"cues_front", 3014000000}, {"no_duration", 0}, {"live", 0}};
    for (auto [name, expected] : cases) {
        Bytes bytes;
        ASSERT_TRUE(LoadFile(vptest::FixturePath(std::string(name) + ".webm"), bytes));
        Opened f(bytes);
        ASSERT_TRUE(f.demuxer.Open());
        MediaTime duration;
        EXPECT_EQ(f.demuxer.GetDuration(duration), expected != 0) << name;
        EXPECT_EQ(duration, expected) << name;
    }
}

TEST(WebmDemuxerFixtures, CutHeadersAndGarbageDoNotOpen) {
    vptest::TrackedMemoryCheck memory;
    // The names carry their extensions here, since one of the files is not a .webm.
    for (const char* name : {"truncated_header.webm", "garbage.bin"}) {
        Bytes bytes;
        ASSERT_TRUE(LoadFile(vptest::FixturePath(name), bytes));
        Opened f(bytes);
        EXPECT_FALSE(f.demuxer.Open()) << name;
    }
}

// Seeks on real muxer output: Cues before the clusters (cues_front), after
// them through the SeekHead (vp8_vorbis, laced_xiph), none (no_cues), and
// none in clusters of unknown size (live). Where the seek must land comes
// from an independent walk of the file.
class WebmDemuxerFixtureSeek : public ::testing::TestWithParam<const char*> {};

TEST_P(WebmDemuxerFixtureSeek, StartsAtTheClusterTheCuesOrTheClusterTimesGive) {
    vptest::TrackedMemoryCheck memory;
    const std::string name = GetParam();
    Bytes bytes;
    ASSERT_TRUE(LoadFile(vptest::FixturePath(name + ".webm"), bytes));
    Layout layout = Walk(bytes);
    // With a single cluster each seek would land in the same place and the test would prove
    // nothing.
    ASSERT_GE(layout.clusters.size(), 2u);
    Opened f(bytes);
    ASSERT_TRUE(f.demuxer.Open());
    std::vector<PacketInfo> all;
    // The full list in file order is the reference: a correct seek must reproduce a tail of it
    // exactly.
    ASSERT_EQ(ReadAll(f.demuxer, all), 0);
    MediaTime last = all.back().timestamp;
    // The targets jump back and forth and include the start, the last timestamp and one second
    // past it. All seeks use the same demuxer, and each comes after a read to the end, so seeking
    // must also work from there.
    for (MediaTime target : {last / 2, MediaTime(0), last, last / 3, last + 1000000000, last * 2 / 3}) {
        for (unsigned track : {0u, 1u}) {
            // The cue point of the track at or before the target (Matroska
            // track numbers are the index + 1 here), else the cluster times.
            size_t cluster = 0;
            // The latest cue of this track that is not after the target; of several with the same
            // time the first one wins.
            const CueInfo* cue = nullptr;
            for (const CueInfo& c : layout.cues)
                if (c.track == track + 1 && c.time * 1000000 <= target && (!cue || c.time > cue->time)) cue = &c;
            // Kept apart from cue, because a track may have cues that all lie after the target.
            // Then nothing matches and the expected start remains cluster 0, without falling back
            // to the cluster times.
            bool trackHasCues = false;
            for (const CueInfo& c : layout.cues) trackHasCues = trackHasCues || c.track == track + 1;
            for (size_t c = 0; c < layout.clusters.size(); ++c) {
                bool match = trackHasCues ? (cue && layout.clusters[c].position == cue->clusterPosition)
                                          : layout.clusters[c].timecode * 1000000 <= target;
                // Later matches overwrite earlier ones, so without cues the last cluster that
                // starts at or before the target wins: with clusters at 0, 1000 and 2000 ms and a
                // target of 1500 ms that is cluster 1.
                if (match) cluster = c;
            }
            size_t first = 0;
            // Turns the cluster into an index in the full list, relying on one packet per block:
            // if the clusters before it hold 5 and 7 blocks, the tail starts at packet 12.
            for (size_t c = 0; c < cluster; ++c) first += layout.clusters[c].blocks;
            SCOPED_TRACE(testing::Message() << "target " << target << " track " << track << " cluster " << cluster);
            ASSERT_TRUE(f.demuxer.TrackSeek(track, target));
            std::vector<PacketInfo> after;
            ASSERT_EQ(ReadAll(f.demuxer, after), 0);
            // The tail holds the packets of all tracks, so a seek asked for one track must move
            // the reading position for the others as well.
            EXPECT_EQ(after, std::vector<PacketInfo>(all.begin() + long(first), all.end()));
        }
    }
}

// A file added here needs at least two clusters and must read to its end without an error, which
// rules out "truncated".
INSTANTIATE_TEST_SUITE_P(All, WebmDemuxerFixtureSeek,
                         ::testing::Values("cues_front", "vp8_vorbis", "laced_xiph", "no_cues", "live"),
                         [](const auto& info) { return std::string(info.param); });

// The Colour element's matrix and range as the video parameters give them
// (unspecified where the element says nothing or is absent).
TEST(WebmDemuxerFixtures, VideoColourFromTheColourElement) {
    // The cases mix full, partial and missing information: vp9_vorbis expects a range without a
    // matrix, and vp8_vorbis expects whatever a default VideoColour holds. The video must be track
    // 0 in each file, since that is the index asked for.
    struct Case { const char* name; VideoColour colour; } cases[] = {
        {"vp8_bt709", {YuvMatrix::Bt709, YuvRange::Video}},
        {"vp9_bt709_colour601", {YuvMatrix::Bt601, YuvRange::Full}},
        {"vp9_bt2020_full", {YuvMatrix::Bt2020, YuvRange::Full}},
        {"vp9_vorbis", {YuvMatrix::Unspecified, YuvRange::Video}},
        {"vp8_vorbis", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes bytes;
        ASSERT_TRUE(LoadFile(vptest::FixturePath(std::string(c.name) + ".webm"), bytes));
        Opened f(bytes);
        ASSERT_TRUE(f.demuxer.Open());
        WebmVideoParams params;
        ASSERT_TRUE(f.demuxer.GetVideoParams(0, params));
        EXPECT_EQ(params.colour, c.colour) << YuvMatrixName(params.colour.matrix) << " "
                                           << YuvRangeName(params.colour.range);
    }
}

}  // namespace
