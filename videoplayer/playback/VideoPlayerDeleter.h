// Destroys the controllers of destroyed players off the main thread. Each
// teardown runs on a short-lived thread of its own; the deleter, a per-tick
// listener made on first use, joins the finished ones on the main thread
// in list order and releases their streams and sinks there.
#pragma once

#include "playback/PlayerData.h"

#include <OrvanObjects.h>
#include <TrackableContainer.h>

class VideoController;

class VideoPlayerDeleter : public IOrvanEvents {
public:
    // Main thread. Takes the controller (null for a player never
    // initialised) and new references to the stream and the sink. The
    // teardown interrupts the stream's reads, so a stream that stopped
    // delivering bytes does not hold it up.
    static void DeferDestruction(VideoController* controller, IOrvanStream* stream, IRoot* sink);
    // Teardowns handed over and not yet collected.
    static size_t GetPendingCount();

    void OnEvent(int32_t, int32_t, void*, void*, void*) override;

private:
    VideoPlayerDeleter();
    ~VideoPlayerDeleter();
    static VideoPlayerDeleter& Instance();

    TrackableContainer<PlayerData*> m_players{"VideoPlayerDeleter::m_players"};
};
