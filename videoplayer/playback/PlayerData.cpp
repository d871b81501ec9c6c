#include "PlayerData.h"

#include "playback/VideoController.h"

#include <QUORMemory.h>

PlayerData::PlayerData(VideoController* controller, IRoot* stream, IRoot* sink)
    : controller(controller), stream(stream), sink(sink) {
    if (stream) stream->AddRef();
    if (sink) sink->AddRef();
    done.exchange(0);
}

PlayerData::~PlayerData() {
    if (sink) sink->Release();
    if (stream) stream->Release();
    QuorDelete(controller);
}

void PlayerData::Teardown() {
    QuorDelete(controller);
    controller = nullptr;
    done.exchange(1);
}
