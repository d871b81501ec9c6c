// Every file of the shared media folders through the parser: each one ends
// in metadata and a clean end (or error 2), or in error 1, without a crash,
// a hang or a leaked block; a valid file ends cleanly.
#include "SharedMedia.h"
#include "test_webm_parser_support.h"

#include <algorithm>
#include <thread>

namespace {

using namespace vptest;

// Pops from both queues until both are closed and empty, or the deadline
// passes. False on the deadline.
bool DrainBoth(IVideoContainerParser& parser, std::chrono::milliseconds limit) {
    EncodedFrameQueue* video = parser.GetVideoQueue();
    EncodedFrameQueue* audio = parser.GetAudioQueue();
    auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        bool popped = false;
        if (video && video->TryPop()) popped = true;
        if (audio && audio->TryPop()) popped = true;
        if (popped) continue;
        bool videoDone = !video || (video->IsClosed() && video->Count() == 0);
        bool audioDone = !audio || (audio->IsClosed() && audio->Count() == 0);
        if (videoDone && audioDone) return true;
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

TEST(WebMParserMedia, SharedMediaFilesEndCleanly) {
    std::vector<SharedMediaFile> files = SharedMediaFiles();
    if (files.empty()) GTEST_SKIP() << "no shared media in " << VP_SHARED_MEDIA_DIR;

    int opened = 0, failedOpen = 0, failedRead = 0;
    for (const SharedMediaFile& media : files) {
        SCOPED_TRACE(media.path.string());
        TrackedMemoryCheck memory;
        std::vector<uint8_t> bytes;
        ASSERT_TRUE(ReadFileBytes(media.path.string(), bytes));
        MemoryFile file(std::move(bytes));
        ParserPtr parser = MakeParser(file, kAudioAndVideo);
        ASSERT_TRUE(parser);
        parser->GetVideoMetadata();
        EXPECT_TRUE(DrainBoth(*parser, std::chrono::seconds(20))) << "the queues never closed";
        switch (parser->GetError()) {
        case 0:
            ++opened;
            EXPECT_TRUE(parser->IsMetadataParsed());
            break;
        case 1:
            ++failedOpen;
            EXPECT_FALSE(parser->IsMetadataParsed());
            EXPECT_EQ(parser->GetVideoQueue(), nullptr);
            EXPECT_EQ(parser->GetAudioQueue(), nullptr);
            break;
        case 2:
            ++failedRead;
            EXPECT_TRUE(parser->IsMetadataParsed());
            break;
        default:
            ADD_FAILURE() << "error " << parser->GetError();
        }
        // A valid file reads to its end without an error.
        if (media.valid) {
            EXPECT_EQ(parser->GetError(), 0);
        }
        // A seek back into a file that read cleanly; whether it can be
        // carried out depends on the file, the teardown must be clean.
        if (parser->GetError() == 0) {
            parser->Seek(parser->GetDuration() / 2);
            DrainBoth(*parser, std::chrono::milliseconds(200));
        }
    }
    std::printf("[ shared media ] %zu files: %d read to the end, %d not opened (error 1), %d failed reading (error 2)\n",
                files.size(), opened, failedOpen, failedRead);
}

}  // namespace
