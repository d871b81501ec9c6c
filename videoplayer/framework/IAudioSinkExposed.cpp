/*
 * Builds one interface id on the first call and returns it thereafter.
 */
#include "IAudioSinkExposed.h"

const Zu::IID& IidIAudioSinkExposed() {
    static const Zu::IID iid("IAudioSinkExposed");
    return iid;
}
