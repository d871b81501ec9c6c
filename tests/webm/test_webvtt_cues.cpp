// The cue list of a WebVTT track: cue text out of a block, order, lookup at
// a media time, and cues read again (seeks, looped passes) kept once.
#include "TestSupport.h"
#include "webm/WebVttCues.h"

#include <string>

using namespace vptest;

namespace {

constexpr MediaTime kMs = 1'000'000;

std::string Text(const SubtitleCue& cue) { return std::string(cue.text, cue.size); }

void Add(WebVttCues& cues, MediaTime start, MediaTime length, const std::string& text) {
    ASSERT_TRUE(cues.Add(start, length, reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

}  // namespace

TEST(WebVttCues, TheCueTextOfABlock) {
    struct Case {
        std::string payload;
        bool hasAdditions;
        std::string text;
    } cases[] = {
        {"intro\nalign:start line:10%\nFirst cue", false, "First cue"},
        {"\n\nSecond cue\nover two lines", false, "Second cue\nover two lines"},
        {"\n\n", false, ""},
        {"only an identifier", false, ""},
        {"First cue\nsecond line", true, "First cue\nsecond line"},  // id and settings in the additions
    };
    for (const Case& c : cases) {
        const uint8_t* text = nullptr;
        size_t size = 0;
        WebVttCues::CueText(reinterpret_cast<const uint8_t*>(c.payload.data()), c.payload.size(), c.hasAdditions,
                            text, size);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(text), size), c.text) << c.payload;
    }
}

TEST(WebVttCues, CuesAreFoundAtTheirTimesAndKeptOnce) {
    TrackedMemoryCheck memory;
    WebVttCues cues;
    Add(cues, 1500 * kMs, 500 * kMs, "second");
    Add(cues, 300 * kMs, 800 * kMs, "first");
    Add(cues, 1800 * kMs, 1000 * kMs, "overlapping");
    Add(cues, 300 * kMs, 800 * kMs, "first");  // read again after a seek
    Add(cues, 300 * kMs, 800 * kMs, "first, other text");
    EXPECT_EQ(cues.Count(), 4u);
    struct Case {
        MediaTime time;
        const char* text;  // null: none showing
    } cases[] = {
        {0, nullptr},
        {300 * kMs, "first, other text"},  // of two starting together, the one added last
        {1099 * kMs, "first, other text"},
        {1100 * kMs, nullptr},              // the end is not part of the cue
        {1500 * kMs, "second"},
        {1900 * kMs, "overlapping"},        // the latest to start
        {2000 * kMs, "overlapping"},
        {2800 * kMs, nullptr},
    };
    for (const Case& c : cases) {
        SubtitleCue cue;
        const bool found = cues.ActiveAt(c.time, cue);
        EXPECT_EQ(found, c.text != nullptr) << c.time;
        if (found && c.text) {
            EXPECT_EQ(Text(cue), c.text) << c.time;
        }
    }
}
