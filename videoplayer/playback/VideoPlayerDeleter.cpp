#include "VideoPlayerDeleter.h"

#include "playback/VideoController.h"

#include <QUORMemory.h>

VideoPlayerDeleter::VideoPlayerDeleter() { ZuOS->AddEventListener(this, 0); }

// Process exit: teardowns still running are left as they are.
VideoPlayerDeleter::~VideoPlayerDeleter() { m_players.Release(); }

VideoPlayerDeleter& VideoPlayerDeleter::Instance() {
    static VideoPlayerDeleter deleter;
    return deleter;
}

void VideoPlayerDeleter::DeferDestruction(VideoController* controller, IOrvanStream* stream, IRoot* sink) {
    PlayerData* data = QUOR_NEW(PlayerData, "PlayerData", controller, stream, sink);
    if (!data) {
        // No record: the controller goes now, on this thread.
        PlayerData::DestroyController(controller, stream);
        return;
    }
    data->thread = QuorThread::Start(&PlayerData::Teardown, data);
    if (!data->thread.IsJoinable()) data->Teardown();
    VideoPlayerDeleter& deleter = Instance();
    if (!deleter.m_players.push_back(data)) {
        {
            OrvanScriptLockRelease unlocked;
            data->thread.Join();
        }
        QuorDelete(data);
    }
}

size_t VideoPlayerDeleter::GetPendingCount() { return Instance().m_players.size(); }

void VideoPlayerDeleter::OnEvent(int32_t, int32_t, void*, void*, void*) {
    for (size_t i = 0; i < m_players.size();) {
        PlayerData* data = m_players[i];
        if (!data->IsDone()) {
            ++i;
            continue;
        }
        data->thread.Join();
        m_players.erase(i);
        QuorDelete(data);
    }
    // An empty list gives its storage back, so an idle process holds none.
    if (m_players.empty()) m_players.Release();
}
