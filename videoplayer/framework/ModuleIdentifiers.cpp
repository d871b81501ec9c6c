/*
 * Supplies the module's class and interface ids as function-local statics: the first call
 * constructs the id and later calls return a reference to the same object. A class id pairs the
 * module name with a class name, while an interface id is built from its name alone.
 */
#include "framework/ModuleIdentifiers.h"

namespace {
constexpr const char* kModule = "_videoplayer";
}

const Zu::Clsid& ClsidVideoPlayer() {
    static const Zu::Clsid clsid(kModule, "VideoPlayer");
    return clsid;
}

const Zu::Clsid& ClsidSonivoSink() {
    static const Zu::Clsid clsid(kModule, "SonivoSink");
    return clsid;
}

const Zu::Clsid& ClsidWaveOutAudioSink() {
    static const Zu::Clsid clsid(kModule, "WaveOutAudioSink");
    return clsid;
}

const Zu::IID& IidVideoPlayer() {
    static const Zu::IID iid("VideoPlayer");
    return iid;
}

const Zu::IID& IidSonivoSink() {
    static const Zu::IID iid("SonivoSink");
    return iid;
}

const Zu::IID& IidWaveOutAudioSink() {
    static const Zu::IID iid("WaveOutAudioSink");
    return iid;
}

const Zu::IID& IidIOrvanStream() {
    static const Zu::IID iid("IOrvanStream");
    return iid;
}

const Zu::IID& IidIZelTextureRes() {
    static const Zu::IID iid("IZelTextureRes");
    return iid;
}
