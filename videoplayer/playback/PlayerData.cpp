/*
 * Deletes the controller with its stream's reads interrupted, in Teardown or else in the
 * destructor; the record's own references to stream and sink outlast it.
 */
#include "PlayerData.h"

#include "playback/VideoController.h"

#include <QUORMemory.h>

PlayerData::PlayerData(VideoController* controller, IOrvanStream* stream, IRoot* sink)
    : controller(controller), stream(stream), sink(sink) {
    if (stream) stream->AddRef();
    if (sink) sink->AddRef();
    done.exchange(0);
}

// A controller still set goes before the stream and the sink it uses.
PlayerData::~PlayerData() {
    DestroyController(controller, stream);
    if (sink) sink->Release();
    if (stream) stream->Release();
}

void PlayerData::DestroyController(VideoController* controller, IOrvanStream* stream) {
    if (!controller) return;
    if (stream) stream->InterruptReads(true);
    {
        // The scope ends, taking the lock back, before reads are allowed again.
        OrvanScriptLockRelease unlocked;
        QuorDelete(controller);
    }
    if (stream) stream->InterruptReads(false);
}

void PlayerData::Teardown() {
    DestroyController(controller, stream);
    controller = nullptr;
    // Set last, after the null that keeps the destructor from deleting the controller again.
    done.exchange(1);
}
