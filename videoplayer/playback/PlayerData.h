// One destroyed player's controller on its way out: a teardown thread
// destroys the controller while the record keeps the stream and the sink
// referenced; the main thread collects the record once `done` is set and
// releases them there.
#pragma once

#include <IOrvanStream.h>
#include <OrvanObjects.h>
#include <QuorThread.h>

#include <atomic>
#include <cstdint>

class VideoController;

struct PlayerData {
    PlayerData(VideoController* controller, IOrvanStream* stream, IRoot* sink);
    // Main thread, after `done`: the thread must be joined. Destroys a
    // controller still set, then releases the sink and the stream.
    ~PlayerData();
    PlayerData(const PlayerData&) = delete;
    PlayerData& operator=(const PlayerData&) = delete;

    // Destroys a controller (null: nothing) that reads `stream` (null when
    // it has none), which the caller keeps referenced. The stream's reads
    // are interrupted meanwhile, so a read thread waiting for bytes that
    // never come still ends; the script lock is given up while the
    // controller's threads are joined.
    static void DestroyController(VideoController* controller, IOrvanStream* stream);

    // The teardown thread's routine.
    void Teardown();
    bool IsDone() {
        int32_t expected = 0;
        return !done.compare_exchange_strong(expected, 0);
    }

    VideoController* controller;
    IOrvanStream* stream;  // counted, or null
    IRoot* sink;           // counted, or null
    std::atomic<int32_t> done{0};
    QuorThread thread;
};
