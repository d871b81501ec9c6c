// Every file of the shared media folder (libwebm's test files, its invalid
// files and fuzz corpus, and real files from other projects) opens or fails
// cleanly, reads to its end or fails cleanly, survives a seek, and gives
// every tracked block back.
#include "test_demuxer_support.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

using namespace webmtest;

namespace {

namespace fs = std::filesystem;

struct Outcome {
    bool opened = false;
    int end = 99;  // the last ReadPacket result
    size_t packets = 0;
};

Outcome Exercise(const Bytes& bytes) {
    Outcome outcome;
    Opened f(bytes);
    outcome.opened = f.demuxer.Open();
    if (!outcome.opened) return outcome;
    std::vector<PacketInfo> packets;
    outcome.end = ReadAll(f.demuxer, packets, 100000);
    outcome.packets = packets.size();
    MediaTime duration = 0;
    f.demuxer.GetDuration(duration);
    for (unsigned t = 0; t < f.demuxer.GetTrackCount(); ++t) {
        if (!f.demuxer.TrackSeek(t, duration / 2)) continue;
        std::vector<PacketInfo> after;
        ReadAll(f.demuxer, after, 50);
    }
    return outcome;
}

// Files the manifest of real/ notes as cut short.
std::vector<std::string> CutRealFiles(const fs::path& manifest) {
    std::vector<std::string> cut;
    std::ifstream in(manifest);
    std::string line;
    while (std::getline(in, line)) {
        if (line.find("truncated") != std::string::npos || line.find("ended prematurely") != std::string::npos)
            cut.push_back(line.substr(0, line.find('\t')));
    }
    return cut;
}

TEST(WebmDemuxerSharedMedia, EveryFileOpensOrFailsCleanlyAndGivesItsMemoryBack) {
    fs::path root = vptest::SharedMediaPath("");
    if (!fs::is_directory(root)) GTEST_SKIP() << "no shared media folder";
    std::vector<std::string> cut = CutRealFiles(root / "real" / "MANIFEST.tsv");
    size_t files = 0;
    for (const char* folder : {"libwebm/testdata", "libwebm/invalid", "libwebm/fuzz-corpus", "real"}) {
        if (!fs::is_directory(root / folder)) continue;
        std::vector<fs::path> paths;
        for (const auto& entry : fs::directory_iterator(root / folder))
            if (entry.is_regular_file()) paths.push_back(entry.path());
        std::sort(paths.begin(), paths.end());
        for (const fs::path& path : paths) {
            SCOPED_TRACE(path.string());
            Bytes bytes;
            ASSERT_TRUE(LoadFile(path.string(), bytes));
            Outcome outcome;
            {
                vptest::TrackedMemoryCheck memory;
                outcome = Exercise(bytes);
            }
            ++files;
            // Valid media: opens and reads to its end, unless it is cut short.
            std::string ext = path.extension().string();
            bool media = ext == ".webm" || ext == ".mkv";
            if (std::string(folder) == "libwebm/testdata" ||
                (std::string(folder) == "real" && media &&
                 std::find(cut.begin(), cut.end(), path.filename().string()) == cut.end())) {
                EXPECT_TRUE(outcome.opened);
                EXPECT_EQ(outcome.end, 0);
                EXPECT_GT(outcome.packets, 0u);
            }
        }
    }
    EXPECT_GT(files, 0u);
}

}  // namespace
