/*
 * Registers a test sink for engine events while it lives, and counts bad destructions.
 */
#include "playback/ClockSink.h"

namespace vptest {

std::atomic<int> ExposedClockSink::destroyedBadly{0};
// Set during static initialisation, so the thread running that counts as the main thread.
std::thread::id ExposedClockSink::mainThread = std::this_thread::get_id();

const ClassRecord* ExposedClockSink::Record() {
    static const Zu::IID classIid("ExposedClockSink");
    static const Zu::InterfaceEntry interfaces[] = {
        {&OrvanIidIRoot(), 0}, {&classIid, 0}, {&IidIAudioSinkExposed(), 0}, {nullptr, 0}};
    static const ClassRecord record{Zu::Clsid("test", "ExposedClockSink"), &classIid, "", interfaces};
    return &record;
}

ExposedClockSink::ExposedClockSink() { ZuOS->AddEventListener(this, 0); }

ExposedClockSink::~ExposedClockSink() {
    // Unregisters first, so ticks stop before the state is checked.
    ZuOS->RemoveEventListener(this, 0);
    if (std::this_thread::get_id() != mainThread || IsStarted()) ++destroyedBadly;
}

}  // namespace vptest
