// What the player calls at each subtitle cue's start: the script layer's
// holder of the script callable (the playback layer knows no scripts).
#pragma once

#include "framework/MediaTypes.h"

#include <OrvanObjects.h>

#include <cstdint>

class ISubtitleCallback {
public:
    virtual ~ISubtitleCallback() = default;
    // `text` is UTF-8 of `size` bytes. The call may replace or destroy the
    // callback: an implementation touches none of its own state once the
    // script code has begun.
    virtual void Call(IRoot* player, const char* text, uint32_t size, MediaTime start, MediaTime end) = 0;
};
