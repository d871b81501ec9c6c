// The module's identifiers, each built from its text on first use and kept
// until unload: the class ids of its three engine classes and the interface
// ids it names (IRoot and IWeakObject are the engine's own).
#pragma once

#include <OrvanObjects.h>

const Zu::Clsid& ClsidVideoPlayer();
const Zu::Clsid& ClsidSonivoSink();
const Zu::Clsid& ClsidWaveOutAudioSink();

const Zu::IID& IidVideoPlayer();
const Zu::IID& IidSonivoSink();
const Zu::IID& IidWaveOutAudioSink();
const Zu::IID& IidIOrvanStream();
const Zu::IID& IidIZelTextureRes();
// IidIAudioSinkExposed() is declared with its interface (IAudioSinkExposed.h).
