// The script face of WaveOutAudioSink: a class without methods or
// attributes of its own, made without arguments and handed to a player.
#pragma once

#include <OrvanObjects.h>

namespace vpscript {

const ClassRecord* WaveOutAudioSinkClassRecord();
bool WaveOutAudioSinkFactory(const Zu::IID& iid, void** out);

}  // namespace vpscript
