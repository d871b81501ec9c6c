// A playback on the virtual clock gives the same pictures tick by tick and
// the same sound every run, through either sink, also while every core is
// kept busy.
#include "playback/PlayerHarness.h"

#include "audio/SonivoSink.h"
#include "audio/WaveOutAudioSink.h"

#include <atomic>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <sched.h>
#include <unistd.h>

using namespace vptest;

namespace {

constexpr MediaTime kMs = 1'000'000;
constexpr int32_t kMixerChannel = 60;

enum class Sink { WaveOut, Sonivo };

class VirtualTimeThreads : public PlayerTest {
protected:
    void SetUp() override {
        PlayerTest::SetUp();
        OrvanWaveOutUseBackend(OrvanWaveOutBackend::Virtual);
    }
    void TearDown() override {
        OrvanWaveOutStopRecording();
        OrvanWaveOutUseBackend(OrvanWaveOutBackend::Mapper);
        PlayerTest::TearDown();
    }
};

// Cores this process may run on.
unsigned UsableCores() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof(set), &set) == 0) return unsigned(CPU_COUNT(&set));
    return std::thread::hardware_concurrency();
}

// Threads that keep every usable core busy while they live, one more than
// there are cores.
class BusyCores {
public:
    BusyCores() {
        const unsigned count = UsableCores() + 1;
        for (unsigned i = 0; i < count; ++i)
            m_threads.emplace_back([this] {
                uint64_t spins = 0;
                while (!m_stop.load(std::memory_order_relaxed)) ++spins;
                m_spins.fetch_add(spins);
            });
    }
    ~BusyCores() {
        m_stop = true;
        for (std::thread& t : m_threads) t.join();
    }

private:
    std::atomic<bool> m_stop{false};
    std::atomic<uint64_t> m_spins{0};
    std::vector<std::thread> m_threads;
};

struct PlaybackRun {
    std::vector<std::string> ticks;  // what the script and the texture saw after each tick
    std::string sound;               // what the device or the mixer channel played
};

std::string FileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

// Plays the file as a game would, with a seek, a pause and a resume made
// from inside ticks (as a script's tick handler makes them), the clock
// moving on by `step` each tick.
PlaybackRun PlayOnce(const char* name, Sink kind, MediaTime step) {
    PlaybackRun run;
    const std::string wav = ::testing::TempDir() + "virtual_time_mixer_" + std::to_string(::getpid()) + ".wav";
    if (kind == Sink::WaveOut) {
        OrvanWaveOutStartRecording();
    } else {
        EXPECT_TRUE(OrvanSonivoRecord(kMixerChannel, wav));
    }
    {
        PlayerHarness h;
        if (kind == Sink::WaveOut) {
            h.otherSink = WaveOutAudioSink::Create();
        } else {
            SonivoSink* sink = SonivoSink::Create();
            sink->SetHostFunctions(reinterpret_cast<intptr_t>(&OrvanSonivoAudio),
                                   reinterpret_cast<intptr_t>(&OrvanSonivoPosition), kMixerChannel);
            h.otherSink = sink;
        }
        h.Open(name, true);
        for (int tick = 0; tick < 3000 && h.player->GetState() != DONE; ++tick) {
            if (tick == 40) OrvanHostStep([&] { h.player->Seek(300 * kMs); });
            if (tick == 70) OrvanHostStep([&] { h.player->Pause(); });
            if (tick == 80) OrvanHostStep([&] { h.player->Resume(); });
            h.Tick(step);
            const std::vector<OrvanTextureWrite>& writes = h.texture->GetWrites();
            char line[160];
            std::snprintf(line, sizeof(line), "tick %d: state %d, media time %llu, %zu writes, last %016llx", tick,
                          int(h.player->GetState()), (unsigned long long)h.player->GetMediaTime(), writes.size(),
                          writes.empty() ? 0ull : (unsigned long long)writes.back().hash);
            run.ticks.push_back(line);
        }
        EXPECT_EQ(h.player->GetState(), DONE);
        EXPECT_EQ(h.errors, 0);
    }
    if (kind == Sink::WaveOut) {
        const std::vector<int16_t> samples = OrvanWaveOutStopRecording().samples;
        run.sound.assign(reinterpret_cast<const char*>(samples.data()), samples.size() * sizeof(int16_t));
    } else {
        EXPECT_TRUE(OrvanSonivoRecord(kMixerChannel, ""));
        run.sound = FileBytes(wav);
        std::remove(wav.c_str());
    }
    return run;
}

void ExpectSameRun(const PlaybackRun& first, const PlaybackRun& again) {
    const size_t common = std::min(first.ticks.size(), again.ticks.size());
    for (size_t i = 0; i < common; ++i)
        if (first.ticks[i] != again.ticks[i]) {
            ADD_FAILURE() << "first difference:\n  " << first.ticks[i] << "\n  " << again.ticks[i];
            return;
        }
    EXPECT_EQ(first.ticks.size(), again.ticks.size());
    EXPECT_TRUE(first.sound == again.sound) << first.sound.size() << " vs " << again.sound.size() << " samples";
}

}  // namespace

TEST_F(VirtualTimeThreads, APlaybackIsTheSameEveryRunWhateverTheLoad) {
    // With ticks of 250 ms the pictures fall behind the clock: the
    // controller drops due pictures and the decoder drops late ones while
    // newer ones wait, the same ones every run.
    struct Case { const char* name; Sink sink; MediaTime step; bool sound; } cases[] = {
        {"vp8_vorbis.webm", Sink::WaveOut, kTickStep, true},
        {"vp8_vorbis.webm", Sink::WaveOut, 250 * kMs, true},
        {"vp9_alpha.webm", Sink::WaveOut, kTickStep, false},
        {"opus_audio.webm", Sink::Sonivo, kTickStep, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.step / kMs) + " ms");
        const PlaybackRun first = PlayOnce(c.name, c.sink, c.step);
        ASSERT_FALSE(first.ticks.empty());
        EXPECT_EQ(first.sound.empty(), !c.sound);
        ExpectSameRun(first, PlayOnce(c.name, c.sink, c.step));
        BusyCores load;
        ExpectSameRun(first, PlayOnce(c.name, c.sink, c.step));
        ExpectSameRun(first, PlayOnce(c.name, c.sink, c.step));
    }
}
