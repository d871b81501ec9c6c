// One destroyed player's controller on its way out: a teardown thread
// destroys the controller while the record keeps the stream and the sink
// referenced; the main thread collects the record once `done` is set and
// releases them there.
#pragma once

#include <OrvanObjects.h>
#include <QuorThread.h>

#include <atomic>
#include <cstdint>

class VideoController;

struct PlayerData {
    PlayerData(VideoController* controller, IRoot* stream, IRoot* sink);
    // Main thread, after `done`: the thread must be joined. Releases the
    // sink and the stream and destroys a controller still set.
    ~PlayerData();
    PlayerData(const PlayerData&) = delete;
    PlayerData& operator=(const PlayerData&) = delete;

    // The teardown thread's routine.
    void Teardown();
    bool IsDone() {
        int32_t expected = 0;
        return !done.compare_exchange_strong(expected, 0);
    }

    VideoController* controller;
    IRoot* stream;  // counted, or null
    IRoot* sink;    // counted, or null
    std::atomic<int32_t> done{0};
    QuorThread thread;
};
