// Destroyed players hand their controllers to teardown threads; ticks
// collect them in list order and release streams and sinks on the main
// thread once the controllers are gone.
#include "playback/PlayerHarness.h"
#include "playback/VideoPlayerDeleter.h"

#include <filesystem>
#include <fstream>
#include <map>
#include <thread>
#include <iterator>

using namespace vptest;

namespace {

std::vector<char> FixtureBytes(const std::string& name) {
    std::ifstream in(FixturePath(name), std::ios::binary);
    return std::vector<char>((std::istreambuf_iterator<char>(in)), {});
}

class PlayerTeardownThreads : public ::testing::Test {
protected:
    void SetUp() override {
        OrvanUseVirtualClock(true);
        OrvanClearStatistics();
        ExposedClockSink::destroyedBadly = 0;
        for (const char* c : kClasses) live[c] = OrvanLiveInstances(c);
    }
    void TearDown() override {
        EXPECT_TRUE(CollectTeardowns());
        for (const char* c : kClasses) EXPECT_EQ(OrvanLiveInstances(c), live[c]) << c;
        EXPECT_EQ(ExposedClockSink::destroyedBadly, 0);
        OrvanUseVirtualClock(false);
    }
    static constexpr const char* kClasses[] = {"VideoPlayer", "ProgressiveStream", "ExposedClockSink"};
    std::map<std::string, int64_t> live;
    TrackedMemoryCheck memory;
};

// Threads of this process.
size_t ThreadCount() {
    return size_t(std::distance(std::filesystem::directory_iterator("/proc/self/task"),
                                std::filesystem::directory_iterator()));
}

// A player over its own stream and sink, holding the only references.
VideoPlayer* MakePlayer(IOrvanStream* stream, bool withSink) {
    VideoPlayer* player = VideoPlayer::Create();
    ExposedClockSink* sink = withSink ? ExposedClockSink::Create() : nullptr;
    EXPECT_TRUE(player->Initialize(stream, sink, 0, false).IsSuccess());
    stream->Release();
    if (sink) sink->Release();
    return player;
}

}  // namespace

TEST_F(PlayerTeardownThreads, PlayersDestroyedInOneTickAreCollectedLater) {
    std::vector<char> bytes = FixtureBytes("vp8_vorbis.webm");
    std::vector<VideoPlayer*> players;
    for (int i = 0; i < 3; ++i)
        players.push_back(MakePlayer(OrvanCreateBytesStream(bytes.data(), bytes.size()), i != 1));
    players.push_back(VideoPlayer::Create());  // never initialised
    for (int i = 0; i < 60; ++i) EngineTick();
    EXPECT_EQ(players[0]->GetState(), PLAYING);
    for (VideoPlayer* p : players) p->Release();
    // Each destroyed player started a teardown; nothing was released yet
    // on this thread.
    EXPECT_EQ(VideoPlayerDeleter::GetPendingCount(), 4u);
    EXPECT_EQ(OrvanLiveInstances("VideoPlayer"), live["VideoPlayer"]);
    EXPECT_EQ(OrvanLiveInstances("ProgressiveStream"), live["ProgressiveStream"] + 3);
    ASSERT_TRUE(CollectTeardowns());
    EXPECT_EQ(OrvanLiveInstances("ProgressiveStream"), live["ProgressiveStream"]);
    EXPECT_EQ(OrvanStatisticsValues("VideoPlayer/destructorTime").size(), 3u);  // one per controller
}

TEST_F(PlayerTeardownThreads, APlayerDroppedOnAStalledDownloadLeavesNothingBehind) {
    std::vector<char> bytes = FixtureBytes("vp8_vorbis.webm");
    std::thread([] {}).join();  // a sanitizer's own thread starts with the first one
    const size_t threadsBefore = ThreadCount();
    for (size_t cut : {size_t(0), size_t(3000), bytes.size() / 2}) {  // in the header, in Tracks, in a cluster
        SCOPED_TRACE("bytes appended: " + std::to_string(cut));
        IOrvanProgressiveStream* stalled = OrvanCreateProgressiveStream();  // never finished
        stalled->Append(bytes.data(), cut);
        stalled->AddRef();  // the test's, to watch it
        VideoPlayer* blocked = MakePlayer(stalled, true);
        ASSERT_TRUE(WaitUntil([&] {
            EngineTick();
            return stalled->GetWaitingReaders() == 1;
        }));
        blocked->Release();
        // The teardown ends the read that waits for bytes and is collected;
        // the stream can be read again afterwards.
        ASSERT_TRUE(CollectTeardowns());
        EXPECT_EQ(stalled->GetWaitingReaders(), 0);
        EXPECT_EQ(stalled->GetRefCount(), 1);
        EXPECT_EQ(OrvanStatisticsValues("VideoPlayer/destructorTime").size(), 1u);
        OrvanClearStatistics();
        stalled->Append(bytes.data() + cut, 10);
        char byte = 0;
        EXPECT_EQ(stalled->Seek(int32_t(cut), 0), int32_t(cut));
        EXPECT_EQ(stalled->Read(&byte, 1), 1);
        stalled->Release();
    }
    EXPECT_TRUE(WaitUntil([&] { return ThreadCount() == threadsBefore; }));
    // Tracked blocks and live instances: checked by the fixture.
}

TEST_F(PlayerTeardownThreads, ManyCreateSeekDestroyCycles) {
    std::vector<char> bytes = FixtureBytes("vp8_video_only.webm");
    for (int cycle = 0; cycle < 1000; ++cycle) {
        VideoPlayer* player = MakePlayer(OrvanCreateBytesStream(bytes.data(), bytes.size()), cycle % 2 == 0);
        for (int i = 0; i < cycle % 3; ++i) {
            OrvanAdvanceClock(40'000'000);
            OrvanTick();
        }
        player->Seek(500'000'000);
        player->Release();
        if (cycle % 100 == 99) {
            ASSERT_TRUE(CollectTeardowns());
        }
    }
}

TEST_F(PlayerTeardownThreads, ASinkPassesToTheNextPlayerOnlyAfterTheTeardown) {
    std::vector<char> bytes = FixtureBytes("vp8_vorbis.webm");
    ExposedClockSink* sink = ExposedClockSink::Create();
    for (bool pausedFirst : {true, false}) {
        SCOPED_TRACE(pausedFirst ? "first destroyed while paused" : "first destroyed while playing");
        PlayerHarness first;
        first.stream = OrvanCreateBytesStream(bytes.data(), bytes.size());
        ASSERT_TRUE(first.player->Initialize(first.stream, sink, 0, false).IsSuccess());
        ASSERT_TRUE(first.TickUntil([&] { return first.player->GetMediaTime() > 700'000'000; }));
        if (pausedFirst) first.player->Pause();
        first.Tick();
        const int stops = sink->StopCalls();
        first.ReleasePlayer();
        // The next player takes the sink in the same tick; the old
        // controller's teardown stops the sink and gives its pauses back
        // first thing, long before the new controller starts the sink.
        PlayerHarness second;
        second.stream = OrvanCreateBytesStream(bytes.data(), bytes.size());
        ASSERT_TRUE(second.player->Initialize(second.stream, sink, 0, false).IsSuccess());
        ASSERT_TRUE(second.TickUntil([&] { return second.player->GetState() == PLAYING; }));
        EXPECT_EQ(sink->StopCalls(), stops + 1);
        EXPECT_LT(second.player->GetMediaTime(), 100'000'000u);  // its clock starts from 0
        ASSERT_TRUE(second.PlayToEnd());
        EXPECT_GE(second.written.size(), 54u);
        EXPECT_EQ(sink->StopCalls(), stops + 1);
        second.ReleasePlayer();
        ASSERT_TRUE(CollectTeardowns());
        EXPECT_EQ(sink->Pauses(), 0);
    }
    sink->Release();
}
