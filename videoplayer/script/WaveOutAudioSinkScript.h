// The script face of WaveOutAudioSink: made without arguments and handed to
// a player; its read/write member volume (0 to 2) is the device's gain.
#pragma once

#include <OrvanObjects.h>

namespace vpscript {

const ClassRecord* WaveOutAudioSinkClassRecord();
bool WaveOutAudioSinkFactory(const Zu::IID& iid, void** out);

}  // namespace vpscript
