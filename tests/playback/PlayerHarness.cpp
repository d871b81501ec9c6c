/*
 * Ticks a player on the virtual clock and records its states and errors through callbacks, and its
 * shown pictures by watching the texture's write count. Open or OpenBytes comes first, then Tick
 * or TickUntil, which all go through EngineTick. The destructor drops the player and keeps ticking
 * until its teardown is collected; only then does it release the stream, sinks and texture.
 */
#include "playback/PlayerHarness.h"

#include "playback/VideoPlayerDeleter.h"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

namespace vptest {

// "two_audio.webm" reads ref/two_audio.blocks.csv. A file that can't be opened gives an empty
// list, not a failure.
std::vector<MediaTime> FixtureVideoTimestamps(const std::string& fixture) {
    std::string base = fixture.substr(0, fixture.rfind('.'));
    std::ifstream in(FixturePath("ref/" + base + ".blocks.csv"));
    std::vector<MediaTime> timestamps;
    std::string line;
    std::getline(in, line);  // header: offset,track,timestamp_ns,...
    while (std::getline(in, line)) {
        std::stringstream fields(line);
        std::string offset, track, timestamp;
        std::getline(fields, offset, ',');
        std::getline(fields, track, ',');
        std::getline(fields, timestamp, ',');
        if (track == "1") timestamps.push_back(std::stoull(timestamp));
    }
    return timestamps;
}

void EngineTick(MediaTime step) {
    OrvanAdvanceClock(step);
    OrvanTick();
}

bool CollectTeardowns() {
    // The deadline is on the real clock because the virtual one moves 16 ms a pass, however little
    // time the threads have had.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (VideoPlayerDeleter::GetPendingCount() != 0) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        EngineTick();
    }
    return true;
}

PlayerHarness::PlayerHarness(int32_t textureWidth, int32_t textureHeight) {
    player = VideoPlayer::Create();
    if (textureWidth > 0) {
        texture = OrvanCreateTexture(textureWidth, textureHeight);
        player->SetTexture(texture);
    }
    OrvanSetTestCallback(player->OnStateChange(), [this](IRoot* self, const std::vector<int32_t>&) {
        states.push_back(static_cast<VideoPlayer*>(static_cast<INotify*>(self))->GetState());
        if (onStateChange) onStateChange();
        return true;
    });
    OrvanSetTestCallback(player->OnError(), [this](IRoot*, const std::vector<int32_t>&) {
        ++errors;
        return true;
    });
}

PlayerHarness::~PlayerHarness() {
    // The callbacks capture this harness, so teardown is collected here, while the vectors they
    // fill still exist.
    ReleasePlayer();
    EXPECT_TRUE(CollectTeardowns());
    if (stream) stream->Release();
    if (sink) sink->Release();
    if (otherSink) otherSink->Release();
    if (texture) texture->Release();
}

void PlayerHarness::Open(const std::string& fixture, bool withSink, bool loop) {
    std::ifstream in(FixturePath(fixture), std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), {});
    ASSERT_FALSE(bytes.empty()) << fixture;
    OpenBytes(std::vector<uint8_t>(bytes.begin(), bytes.end()), withSink, loop);
}

void PlayerHarness::OpenBytes(const std::vector<uint8_t>& bytes, bool withSink, bool loop) {
    stream = OrvanCreateBytesStream(bytes.data(), bytes.size());
    // The sink is made before the player's controller needs it; as a tick
    // listener made after the player it steps after the player each tick.
    if (withSink && !otherSink) sink = ExposedClockSink::Create();
    // A sink set in otherSink is used even when withSink is false; with neither, the player gets
    // null.
    ScriptResult result = player->Initialize(stream, otherSink ? otherSink : sink, 0, loop);
    ASSERT_TRUE(result.IsSuccess());
}

void PlayerHarness::Tick(MediaTime step) {
    EngineTick(step);
    ++ticks;
    if (!texture) return;
    const size_t writes = texture->GetWrites().size();
    // Two writes in one tick make one entry, with the last timestamp. A clock at 416 ms and a
    // picture of 400 ms give a lag of +16 ms.
    if (writes > m_writesSeen && player) {
        written.push_back(player->GetLastFrameTimestamp());
        lags.push_back(int64_t(player->GetMediaTime()) - int64_t(written.back()));
    }
    m_writesSeen = writes;
}

bool PlayerHarness::TickUntil(const std::function<bool()>& stop, int maxTicks) {
    for (int i = 0; i < maxTicks; ++i) {
        if (stop()) return true;
        Tick();
    }
    // Checked once more so that the last tick counts too.
    return stop();
}

void PlayerHarness::ReleasePlayer() {
    if (player) player->Release();
    player = nullptr;
}

void ExpectRateChangesKeepPlaying(PlayerHarness& h, const std::vector<double>& rates) {
    std::vector<MediaTime> clock;
    EXPECT_TRUE(h.TickUntil([&] {
        // At tick 10 this is 0 and at tick 25 it is 1, so rates[1] is set then. Ticks count from
        // the harness's creation: starting past tick 10 would skip rates[0].
        const size_t change = size_t(h.ticks / 15);
        if (h.ticks % 15 == 10 && change < rates.size()) OrvanHostStep([&] { h.player->SetRate(rates[change]); });
        clock.push_back(h.player->GetMediaTime());
        return h.player->GetState() == DONE;
    }));
    EXPECT_EQ(h.errors, 0);
    EXPECT_TRUE(std::is_sorted(clock.begin(), clock.end()));
    EXPECT_TRUE(std::is_sorted(h.written.begin(), h.written.end()));
    // Early or late, the limit is 64 ms.
    for (int64_t lag : h.lags) EXPECT_LT(lag < 0 ? -lag : lag, 4 * kTickStep);
}

}  // namespace vptest
