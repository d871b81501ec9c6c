/*
 * Checks the failure flag and message a PlayerStatus derives from its three codes and optional
 * text. A text wins over the codes, and is a failure even when they are all zero.
 */
#include "TestSupport.h"

#include "framework/PlayerStatus.h"

TEST(PlayerStatus, TextsByPrecedence) {
    struct Case { PlayerStatus status; bool failure; const char* text; } cases[] = {
        {{0, 0, 0, nullptr}, false, ""},
        {{2, 1, 0, nullptr}, true, "video stream is corrupt"},
        {{1, 0, 0, nullptr}, true, "video stream is invalid (could not read metadata)"},
        {{7, 0, 0, nullptr}, true, "unexpected error"},
        {{0, 1, 1, nullptr}, true, "audio codec is not supported"},
        {{0, 3, 0, nullptr}, true, "unexpected error"},
        {{0, 0, 1, nullptr}, true, "video codec is not supported"},
        {{0, 0, 2, nullptr}, true, "unexpected error"},
        {{1, 1, 1, "need a valid stream"}, true, "need a valid stream"},
        {{0, 0, 0, "video not initialized"}, true, "video not initialized"},
    };
    // EXPECT lets the remaining rows run after a mismatch, and the streamed text identifies the
    // row.
    for (const Case& c : cases) {
        EXPECT_EQ(c.status.IsFailure(), c.failure) << c.text;
        EXPECT_STREQ(c.status.GetMessage(), c.text);
    }
}
