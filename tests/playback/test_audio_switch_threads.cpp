// Switching the audio track of a whole playback (parser, decoders, sink and
// their threads) on the virtual clock, with either sink, between tracks of
// different formats: the switch alone, twice at once, followed by a seek,
// and while paused. The pictures go on as without a switch, and everything
// made is gone at the end.
#include "PlayerHarness.h"

#include "audio/SonivoSink.h"
#include "audio/WaveOutAudioSink.h"

#include <OrvanTesting.h>

using namespace vptest;

namespace {

using AudioSwitchThreads = PlayerTest;
constexpr MediaTime kMs = 1'000'000;

}  // namespace

// two_audio.webm: ordinal 0 stereo 44.1 kHz, ordinal 1 mono 48 kHz.
TEST_F(AudioSwitchThreads, TheNewTrackPlaysOnAndThePicturesGoOnAsBefore) {
    const char* name = "two_audio.webm";
    const std::vector<MediaTime> all = FixtureVideoTimestamps(name);
    enum class Then { Nothing, SwitchBack, Seek, PauseFirst };
    struct Case {
        const char* what;
        Then then;
        int32_t final;
    } cases[] = {{"switch", Then::Nothing, 1},
                 {"switch and back at once", Then::SwitchBack, 0},
                 {"switch, then a seek", Then::Seek, 1},
                 {"switch while paused", Then::PauseFirst, 1}};
    for (bool mixer : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (mixer ? ", mixer sink" : ", waveOut sink"));
            PlayerHarness h;
            if (mixer) {
                SonivoSink* sink = SonivoSink::Create();
                sink->SetHostFunctions(reinterpret_cast<intptr_t>(&OrvanSonivoAudio),
                                       reinterpret_cast<intptr_t>(&OrvanSonivoPosition), 70);
                h.otherSink = sink;
            } else {
                h.otherSink = WaveOutAudioSink::Create();
            }
            h.Open(name, true);
            ASSERT_TRUE(h.TickUntil(
                [&] { return h.player->GetState() == PLAYING && h.player->GetMediaTime() >= 400 * kMs; }));
            EXPECT_EQ(h.player->GetAudioStream(), 0);
            const size_t before = h.written.size();
            OrvanHostStep([&] {
                if (c.then == Then::PauseFirst) h.player->Pause();
                EXPECT_TRUE(h.player->SetAudioStream(1).IsSuccess());
                if (c.then == Then::SwitchBack) {
                    EXPECT_TRUE(h.player->SetAudioStream(0).IsSuccess());
                }
                if (c.then == Then::Seek) h.player->Seek(200 * kMs);
            });
            if (c.then == Then::PauseFirst) {
                for (int i = 0; i < 10; ++i) h.Tick();
                EXPECT_EQ(h.written.size(), before);  // nothing moves while paused
                OrvanHostStep([&] { h.player->Resume(); });
            }
            EXPECT_TRUE(h.PlayToEnd());
            EXPECT_EQ(h.errors, 0);
            EXPECT_EQ(h.player->GetAudioStream(), c.final);
            // Every picture once, in order (after a seek: from its target).
            const MediaTime from = c.then == Then::Seek ? 200 * kMs : h.written[before - 1] + 1;
            std::vector<MediaTime> expected(all.begin(), all.begin() + before);
            for (MediaTime t : all)
                if (t >= from) expected.push_back(t);
            EXPECT_EQ(h.written, expected);
        }
    }
}
