// Callbacks that pull the player or its picture away inside a tick, and
// damaged files: the tick goes on safely, the error is reported once and
// the playback still reaches DONE.
#include "playback/PlayerHarness.h"

#include <algorithm>

using namespace vptest;

namespace {

using PlayerFaultsThreads = PlayerTest;

}  // namespace

TEST_F(PlayerFaultsThreads, CallbackDropsTheLastReferenceAtDone) {
    PlayerHarness h;
    h.Open("vp8_vorbis.webm", true);
    // The usual script: if p.state == DONE: game.movie = None
    h.onStateChange = [&] {
        if (h.player->GetState() == DONE) h.ReleasePlayer();
    };
    ASSERT_TRUE(h.TickUntil([&] { return h.player == nullptr; }));
    EXPECT_EQ(h.states.back(), DONE);
    // The player outlived its own tick and went at its end.
    EXPECT_EQ(OrvanLiveInstances("VideoPlayer"), liveBefore);
}

TEST_F(PlayerFaultsThreads, CallbacksThatReinitialiseOrSeekFromOnCreateTextures) {
    // Each callback pulls the picture away, then attaches a texture of the
    // right size: the tick must not write the picture it asked about.
    enum Action { kReinitialise, kSeek, kDropTexture, kDropPlayer };
    struct Case { const char* name; Action action; } cases[] = {
        {"__init__ again", kReinitialise},
        {"seek", kSeek},
        {"drop the old texture", kDropTexture},
        {"drop the last reference", kDropPlayer},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PlayerHarness h(64, 36);  // a wrong size: each new picture asks for a texture
        h.Open("vp8_video_only.webm", false);
        IZelTestTexture* made = OrvanCreateTexture(320, 180);
        int calls = 0;
        OrvanSetTestCallback(h.player->OnCreateTextures(), [&](IRoot*, const std::vector<int32_t>&) {
            if (++calls != 3) return true;
            if (c.action == kReinitialise) {
                IOrvanStream* again = OrvanCreateBytesStream(nullptr, 0);
                EXPECT_TRUE(h.player->Initialize(again, nullptr, 0, false).IsSuccess());
                again->Release();
            } else if (c.action == kSeek) {
                h.player->Seek(1'000'000'000);
            } else if (c.action == kDropTexture) {
                h.texture->Release();
                h.texture = nullptr;
            }
            h.player->SetTexture(made);
            if (c.action == kDropPlayer) h.ReleasePlayer();
            return true;
        });
        ASSERT_TRUE(h.TickUntil([&] { return calls >= 3; }));
        if (c.action == kDropTexture || c.action == kDropPlayer) {
            // The picture is still there: written into the new texture at
            // once (the player lives to the end of its tick).
            EXPECT_EQ(made->GetWrites().size(), 1u);
        } else {
            EXPECT_TRUE(made->GetWrites().empty());
        }
        for (int i = 0; i < 20 && h.player; ++i) h.Tick();
        if (c.action == kSeek) {
            EXPECT_TRUE(h.PlayToEnd());
            EXPECT_FALSE(made->GetWrites().empty());
        } else if (c.action == kReinitialise) {
            // The new stream is empty: its header cannot be read.
            EXPECT_TRUE(h.PlayToEnd());
            EXPECT_EQ(h.errors, 1);
        } else if (c.action == kDropPlayer) {
            EXPECT_EQ(OrvanLiveInstances("VideoPlayer"), liveBefore);
        }
        if (h.texture) {
            EXPECT_TRUE(h.texture->GetWrites().empty());
        }
        if (h.player) h.player->SetTexture(nullptr);
        made->Release();
    }
}

TEST_F(PlayerFaultsThreads, ErrorsAreReportedOnceAndThePlaybackGoesOnToDone) {
    struct Case { const char* file; const char* message; size_t minPictures; } cases[] = {
        // Cut inside its last cluster: the pictures before the damage play.
        {"truncated.webm", "video stream is corrupt", 30},
        {"truncated_header.webm", "video stream is invalid (could not read metadata)", 0},
        {"garbage.bin", "video stream is invalid (could not read metadata)", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        PlayerHarness h;
        h.Open(c.file, true);
        ASSERT_TRUE(h.PlayToEnd());
        for (int i = 0; i < 10; ++i) h.Tick();
        EXPECT_EQ(h.errors, 1);
        EXPECT_STREQ(h.player->Validate().GetMessage(), c.message);
        EXPECT_STREQ(h.player->Validate().GetMessage(), c.message);  // and again
        ASSERT_FALSE(h.states.empty());
        EXPECT_EQ(h.states.back(), DONE);
        EXPECT_GE(h.written.size(), c.minPictures);
        EXPECT_TRUE(std::is_sorted(h.written.begin(), h.written.end()));
        std::printf("[ figures  ] %s: %zu pictures written, error \"%s\"\n", c.file, h.written.size(),
                    h.player->Validate().GetMessage());
    }
}
