// The script face of VideoPlayer: its seven methods and ten attributes,
// each a thin function over an operation of the player.
#pragma once

#include <OrvanObjects.h>

namespace vpscript {

// The complete class record of VideoPlayer, built on the first call (which
// also publishes it as the record every player reports).
const ClassRecord* VideoPlayerClassRecord();
// The class factory the registry calls.
bool VideoPlayerFactory(const Zu::IID& iid, void** out);

}  // namespace vpscript
