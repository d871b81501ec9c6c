// Drives a VideoPlayer as a game would: engine ticks on the virtual clock,
// a CPU texture attached, callbacks that record what the script would see.
#pragma once

#include "TestSupport.h"
#include "playback/ClockSink.h"
#include "playback/VideoPlayer.h"

#include <functional>
#include <string>
#include <vector>

namespace vptest {

constexpr MediaTime kTickStep = 16'000'000;

// Timestamps of the video blocks of a fixture (track 1), from its reference
// block list.
std::vector<MediaTime> FixtureVideoTimestamps(const std::string& fixture);

// One engine tick: the clock steps on, then every listener runs; on the
// virtual clock each returns once the worker threads have settled.
void EngineTick(MediaTime step = kTickStep);

// Ticks until every destroyed player's teardown has been collected; false
// when that takes more than a generous real-time bound.
bool CollectTeardowns();

// Player tests on the virtual clock: every player destroyed is collected
// and no player or tracked block is left at the end.
class PlayerTest : public ::testing::Test {
protected:
    void SetUp() override {
        OrvanUseVirtualClock(true);
        liveBefore = OrvanLiveInstances("VideoPlayer");
    }
    void TearDown() override {
        EXPECT_TRUE(CollectTeardowns());
        EXPECT_EQ(OrvanLiveInstances("VideoPlayer"), liveBefore);
        OrvanUseVirtualClock(false);
    }
    TrackedMemoryCheck memory;
    int64_t liveBefore = 0;
};

class PlayerHarness {
public:
    explicit PlayerHarness(int32_t textureWidth = 320, int32_t textureHeight = 180);
    ~PlayerHarness();
    PlayerHarness(const PlayerHarness&) = delete;
    PlayerHarness& operator=(const PlayerHarness&) = delete;

    // Initialises the player over a fixture held in memory.
    void Open(const std::string& fixture, bool withSink, bool loop = false);
    // The same over bytes made by the test.
    void OpenBytes(const std::vector<uint8_t>& bytes, bool withSink, bool loop = false);
    // One engine tick, recording the picture written into the texture.
    void Tick(MediaTime step = kTickStep);
    // Ticks until `stop` holds or `maxTicks` ticks passed; true when it held.
    bool TickUntil(const std::function<bool()>& stop, int maxTicks = 3000);
    bool PlayToEnd(int maxTicks = 3000) { return TickUntil([&] { return player->GetState() == DONE; }, maxTicks); }
    // Drops the harness's reference to the player (the script's).
    void ReleasePlayer();

    VideoPlayer* player = nullptr;
    IZelTestTexture* texture = nullptr;
    IOrvanStream* stream = nullptr;
    ExposedClockSink* sink = nullptr;
    // Another sink for Open to hand the player in place of the clock sink
    // (the harness releases it).
    IAudioSinkExposed* otherSink = nullptr;

    std::vector<int32_t> states;     // as on_state_change saw them
    std::vector<MediaTime> written;  // timestamp of each picture written into the texture
    std::vector<int64_t> lags;       // media time minus picture timestamp at each write
    int errors = 0;
    int ticks = 0;
    // Runs inside on_state_change after the state was recorded.
    std::function<void()> onStateChange;

private:
    size_t m_writesSeen = 0;
};

// Plays the opened player to DONE, setting its rate to each of `rates` in
// turn every 15 ticks from tick 10 (as from a tick handler), and checks
// that the clock runs forward and that the pictures come in order, each
// within a few ticks of the clock.
void ExpectRateChangesKeepPlaying(PlayerHarness& h, const std::vector<double>& rates);

}  // namespace vptest
