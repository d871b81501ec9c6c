// The clock-driven test sink as an engine object, for player tests.
#pragma once

#include "framework/IAudioSinkExposed.h"
#include "playback/PipelineSupport.h"

#include <OrvanObjectShell.h>
#include <QuorThread.h>

#include <atomic>
#include <mutex>
#include <thread>

namespace vptest {

// The clock sink as an engine object a player accepts; it steps itself on
// every engine tick. It counts the sinks destroyed off the main thread or
// while still started.
class ExposedClockSink : public IAudioSinkExposed, public ClockSink, public IOrvanEvents {
public:
    static const ClassRecord* Record();
    static ExposedClockSink* Create() { return OrvanCreateObject<ExposedClockSink>(); }
    const ClassRecord* GetClassInfo() override { return Record(); }

    ExposedClockSink();
    ~ExposedClockSink() override;
    void OnEvent(int32_t, int32_t, void*, void*, void*) override { Tick(); }

    static std::atomic<int> destroyedBadly;
    static std::thread::id mainThread;
};

}  // namespace vptest
