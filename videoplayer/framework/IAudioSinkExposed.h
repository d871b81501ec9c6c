// The script-visible side of an audio sink: an engine object that a player
// accepts as its sink. It adds nothing to IRoot; the same object's
// IAudioSink side plays the sound.
#pragma once

#include <OrvanObjects.h>

class IAudioSinkExposed : public IRoot {
protected:
    ~IAudioSinkExposed() = default;
};

// Interface id "IAudioSinkExposed".
const Zu::IID& IidIAudioSinkExposed();
