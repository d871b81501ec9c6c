/*
 * Plays the same fixture once per rate through the caller's sink and compares the recording with
 * the player's clock. Each playing tick stores the frames heard and the media time at the same
 * index, so a position in the recording can later be turned into a clock reading. The recording is
 * collected only after the player is gone.
 */
#include "RateChangeCheck.h"

#include "../playback/PlayerHarness.h"
#include "FixtureSound.h"

#include <algorithm>
#include <cstdlib>

namespace vptest {

void ExpectARateChangeIsHeardAndClockedFromTheNextTick(const SinkEar& ear) {
    const char* name = "silent_tail.webm";
    const std::vector<int16_t> decoded = DecodedSound(FixturePath(name));  // mono
    const auto toneEnd = [](const std::vector<int16_t>& sound, size_t channels) {
        size_t last = 0;
        // Frame index of the last loud sample, judged by the first channel alone.
        for (size_t i = 0; i < sound.size(); i += channels)
            if (std::abs(sound[i]) > 2000) last = i / channels;
        return last;
    };
    // Frame index to nanoseconds: frame 22050 gives 500,000,000.
    const MediaTime end = MediaTime(toneEnd(decoded, 1)) * 1'000'000'000 / 44100;
    for (double rate : {0.5, 2.0}) {
        SCOPED_TRACE(rate);
        std::vector<size_t> heardBy;  // frames heard by each tick
        std::vector<MediaTime> clock;
        size_t changed = 0;
        ear.begin();
        {
            PlayerHarness h;
            h.otherSink = ear.makeSink();
            h.Open(name, true);
            EXPECT_TRUE(h.TickUntil([&] {
                const size_t heard = ear.heardFrames();
                if (h.player->GetState() != PLAYING) return h.player->GetState() == DONE;
                heardBy.push_back(heard);
                clock.push_back(h.player->GetMediaTime());
                if (changed == 0 && clock.back() >= end / 2) {
                    // This tick's reading is already stored, so `changed` becomes the index of the
                    // first reading after the change.
                    OrvanHostStep([&] { h.player->SetRate(rate); });
                    changed = clock.size();
                }
                return false;
            }));
        }
        const std::vector<int16_t> heard = ear.end();
        ASSERT_GT(changed, 0u);
        // From the tick after the change the clock moves by the new rate.
        for (size_t i = changed + 1; i < clock.size() && clock[i] < end; ++i)
            EXPECT_NEAR(double(clock[i] - clock[i - 1]), rate * double(kTickStep), 2e6) << i - changed;
        // The tone's last sample is heard when the clock reads its time.
        const size_t last = toneEnd(heard, ear.channels);
        // No gap in the tone: never a millisecond near silence before its end.
        size_t quiet = 0, longestQuiet = 0;
        // Zero crossings also dip below 300, so only an unbroken run counts; 44 frames are about a
        // millisecond.
        for (size_t f = 0; f < last; ++f) {
            quiet = std::abs(heard[f * ear.channels]) < 300 ? quiet + 1 : 0;
            longestQuiet = std::max(longestQuiet, quiet);
        }
        EXPECT_LT(longestQuiet, 44u);
        // Starts at 1 because the interpolation below reads entry i - 1.
        size_t i = 1;
        while (i < heardBy.size() && heardBy[i] < last) ++i;
        ASSERT_LT(i, heardBy.size());
        // Keeps the divisor below from being zero.
        ASSERT_GT(heardBy[i], heardBy[i - 1]);
        // Interpolates within the tick: counts 1000 to 1800, last 1200 and clock 100 to 120 ms
        // give 105 ms.
        const double at = double(clock[i - 1]) + double(clock[i] - clock[i - 1]) *
                                                      double(last - heardBy[i - 1]) / double(heardBy[i] - heardBy[i - 1]);
        EXPECT_NEAR(at, double(end), rate * double(kTickStep));
    }
}

}  // namespace vptest
