#include "VideoPlayer.h"

#include "framework/IAudioSink.h"
#include "framework/ModuleIdentifiers.h"
#include "playback/VideoPlayerDeleter.h"

#include <OrvanObjectShell.h>
#include <QUORMemory.h>

#include <cstddef>
#include <cstring>

namespace {

// Keeps the player alive to the end of the scope.
class SelfReference {
public:
    explicit SelfReference(IRoot* self) : m_self(self) { m_self->AddRef(); }
    ~SelfReference() { m_self->Release(); }
    SelfReference(const SelfReference&) = delete;
    SelfReference& operator=(const SelfReference&) = delete;

private:
    IRoot* m_self;
};

constexpr MediaTime kMaxLoopsPerTick = 8;

}  // namespace

PublishedClassRecord& VideoPlayer::RecordSlot() {
    static const Zu::InterfaceEntry interfaces[] = {{&OrvanIidIRoot(), 0}, {&IidVideoPlayer(), 0}, {nullptr, 0}};
    static PublishedClassRecord slot(ClassRecord{ClsidVideoPlayer(), &IidVideoPlayer(), "", interfaces});
    return slot;
}

// The player's IRoot is the start of the object (INotify is its first base).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
intptr_t VideoPlayer::AudioSinkOffset() { return offsetof(VideoPlayer, m_audioSink); }
intptr_t VideoPlayer::OnStateChangeOffset() { return offsetof(VideoPlayer, m_onStateChange); }
intptr_t VideoPlayer::OnErrorOffset() { return offsetof(VideoPlayer, m_onError); }
intptr_t VideoPlayer::OnCreateTexturesOffset() { return offsetof(VideoPlayer, m_onCreateTextures); }
intptr_t VideoPlayer::OnLoopOffset() { return offsetof(VideoPlayer, m_onLoop); }
#pragma GCC diagnostic pop

VideoPlayer* VideoPlayer::Create() { return OrvanCreateObject<VideoPlayer>(); }

VideoPlayer::VideoPlayer() { ZuOS->AddEventListener(this, 0); }

VideoPlayer::~VideoPlayer() {
    ZuOS->RemoveEventListener(this, 0);
    VideoPlayerDeleter::DeferDestruction(m_video, m_stream, m_audioSink);
    m_video = nullptr;
    m_texture.Assign(nullptr);
    QuorDelete(m_onSubtitle);
    m_onSubtitle = nullptr;
    if (m_audioSink) m_audioSink->Release();
    if (m_stream) m_stream->Release();
}

void VideoPlayer::OnEvent(int32_t, int32_t, void*, void*, void*) { Tick(); }

ScriptResult VideoPlayer::Initialize(IOrvanStream* stream, IAudioSinkExposed* sink, int32_t audioTrack, bool loop) {
    if (!stream) return ScriptResult{ScriptError_Value, "need a valid stream"};
    // The script lock is given up while a controller goes and while the new
    // one starts its threads, so another script thread may initialise the
    // player meanwhile: what it left is taken away too, and when it made a
    // controller first, that one stays and this one goes.
    while (m_video) RetireController(stream, sink);
    m_startFailed = false;
    m_rate = 1.0;
    m_lastStatus = PlayerStatus();
    m_lastFrameTimestamp = kNoMediaTime;
    ++m_generation;
    IAudioSink* audio = sink ? dynamic_cast<IAudioSink*>(sink) : nullptr;
    VideoController* made;
    {
        OrvanScriptLockRelease unlocked;
        made = QUOR_NEW(VideoController, "VideoPlayer.m_video", audio, static_cast<IQuorStream*>(stream), audioTrack,
                        loop);
    }
    if (m_video) {
        VideoPlayerDeleter::DeferDestruction(made, stream, sink);
        return ScriptResult{};
    }
    m_video = made;
    m_startFailed = !made;
    m_loop = loop;
    m_pictureTime = kNoMediaTime;
    m_passIndex = 0;
    m_subtitleStart = kNoMediaTime;
    stream->AddRef();
    if (m_stream) m_stream->Release();
    m_stream = stream;
    if (sink) sink->AddRef();
    if (m_audioSink) m_audioSink->Release();
    m_audioSink = sink;
    return ScriptResult{};
}

void VideoPlayer::RetireController(IOrvanStream* stream, IAudioSinkExposed* sink) {
    VideoController* previous = m_video;
    m_video = nullptr;
    ++m_generation;
    if (m_stream != stream && (!m_audioSink || m_audioSink != sink)) {
        VideoPlayerDeleter::DeferDestruction(previous, m_stream, m_audioSink);
        return;
    }
    // Other script threads may run meanwhile and replace the player's
    // references: the controller's stream and sink stay alive to its end.
    IOrvanStream* oldStream = m_stream;
    IAudioSinkExposed* oldSink = m_audioSink;
    if (oldStream) oldStream->AddRef();
    if (oldSink) oldSink->AddRef();
    PlayerData::DestroyController(previous, oldStream);
    if (oldSink) oldSink->Release();
    if (oldStream) oldStream->Release();
}

PlayerStatus VideoPlayer::Tick() {
    if (!m_video && !m_startFailed) return PlayerStatus::Failure("video player is not initialized");
    SelfReference hold(Self());
    PlayerStatus status;
    if (m_video) {
        m_video->Update();
        m_video->GetErrors(status);
    } else {
        status.parserError = -1;  // no controller could be made
    }
    if (status.HasErrorCodes() && !m_lastStatus.HasErrorCodes()) {
        m_lastStatus = status;
        m_lastStatus.message = nullptr;
        m_onError.Call(Self());
    }
    if (m_video || m_startFailed) {
        int32_t state = GetState();
        if (state != m_lastState) {
            m_onStateChange.Call(Self());
            m_lastState = state;
        }
    }
    ReportLoops();
    ReportSubtitles();
    PresentFrame();
    return status;
}

void VideoPlayer::Pause() {
    if (m_video) m_video->Pause();
}

void VideoPlayer::Resume() {
    if (m_video) m_video->Resume();
}

void VideoPlayer::Seek(MediaTime target) {
    if (m_video) m_video->Seek(target);
    m_passIndex = kNoMediaTime;
    m_subtitleStart = kNoMediaTime;
}

bool VideoPlayer::GetSubtitle(SubtitleCue& cue) {
    IVideoContainerParser* parser = m_video ? m_video->GetParser() : nullptr;
    if (!parser) return false;
    // Cues are kept by their time within the media: a later pass of a
    // looped playback shows them again at its own times.
    const MediaTime time = GetMediaTime();
    const MediaTime pass = m_video->GetPassLength();
    const MediaTime end = PlaybackEnd();
    const MediaTime offset = pass > 0 && time >= pass && (end == 0 || time < end) ? time / pass * pass : 0;
    if (!parser->FindSubtitleCue(time - offset, cue)) return false;
    cue.start += offset;
    cue.end += offset;
    return true;
}

void VideoPlayer::SetSubtitleCallback(ISubtitleCallback* callback) {
    ISubtitleCallback* previous = m_onSubtitle;
    m_onSubtitle = callback;
    QuorDelete(previous);
}

unsigned VideoPlayer::GetSubtitleTrackCount() {
    IVideoContainerParser* parser = Parser();
    return parser ? parser->GetSubtitleTrackCount() : 0;
}

bool VideoPlayer::GetSubtitleTrack(unsigned index, SubtitleTrackInfo& info) {
    IVideoContainerParser* parser = Parser();
    return parser && parser->GetSubtitleTrack(index, info);
}

unsigned VideoPlayer::GetAudioTrackCount() {
    IVideoContainerParser* parser = Parser();
    return parser ? parser->GetAudioTrackCount() : 0;
}

bool VideoPlayer::GetAudioTrack(unsigned index, AudioTrackInfo& info) {
    IVideoContainerParser* parser = Parser();
    return parser && parser->GetAudioTrack(index, info);
}

int32_t VideoPlayer::GetAudioStream() { return m_video ? m_video->GetAudioTrack() : -1; }

ScriptResult VideoPlayer::SetAudioStream(int32_t ordinal) {
    if (!m_video) return ScriptResult{ScriptError_Value, "the player has no file"};
    const char* refused = m_video->SetAudioTrack(ordinal);
    return refused ? ScriptResult{ScriptError_Value, refused} : ScriptResult{};
}

void VideoPlayer::ReportSubtitles() {
    SubtitleCue cue;
    // Most files have no subtitle track: their ticks neither read the clock
    // again nor look for a cue.
    if (!m_video || m_video->GetState() < INITIAL_BUFFERING || GetSubtitleTrackCount() == 0 || !GetSubtitle(cue)) {
        m_subtitleStart = kNoMediaTime;
        return;
    }
    if (cue.start == m_subtitleStart) return;
    m_subtitleStart = cue.start;
    if (m_onSubtitle) m_onSubtitle->Call(Self(), cue.text, cue.size, cue.start, cue.end);
}

void VideoPlayer::SetLooped(bool looped) {
    if (m_video) m_video->SetLooped(looped);
}

void VideoPlayer::SetRate(double rate) {
    m_rate = rate;
    if (m_video) m_video->SetRate(rate);
}

void VideoPlayer::ReportLoops() {
    if (!m_video) return;
    const MediaTime pass = m_video->GetPassLength();
    if (pass == 0) return;
    const MediaTime index = GetMediaTime() / pass;
    if (m_passIndex == kNoMediaTime || index < m_passIndex) {
        m_passIndex = index;
        return;
    }
    const MediaTime end = PlaybackEnd();
    const uint64_t generation = m_generation;
    // A tick reports a few passes at the most (passes shorter than a tick).
    if (index - m_passIndex > kMaxLoopsPerTick) m_passIndex = index - kMaxLoopsPerTick;
    while (m_passIndex < index) {
        ++m_passIndex;
        // The end of a playback that does not loop (any more) is no boundary.
        if (end != 0 && m_passIndex * pass >= end) continue;
        m_onLoop.Call(Self());
        if (m_generation != generation || !m_video) return;
    }
}

MediaTime VideoPlayer::PlaybackEnd() {
    if (!m_video || m_video->IsLooped()) return 0;
    const MediaTime end = m_video->GetLoopEnd();
    return end != kNoMediaTime ? end : GetDuration();
}

ScriptResult VideoPlayer::Step() {
    if (!IsPaused()) return ScriptResult{ScriptError_Value, "the player is not paused"};
    m_video->Step();
    return ScriptResult{};
}

MediaTime VideoPlayer::GetMediaTime() {
    if (!m_video) return 0;
    const MediaTime time = m_video->GetMediaTime();
    const MediaTime duration = PlaybackEnd();
    return duration != 0 && time > duration ? duration : time;
}

MediaTime VideoPlayer::GetDuration() {
    IVideoContainerParser* parser = m_video ? m_video->GetParser() : nullptr;
    return parser ? parser->GetDuration() : 0;
}

MediaTime VideoPlayer::GetDownloadedMediaTime() {
    IVideoContainerParser* parser = m_video ? m_video->GetParser() : nullptr;
    return parser ? parser->GetDownloadedMediaTime() : 0;
}

PlayerStatus VideoPlayer::GetVideoInfo(IVideoInfoMap& map) {
    if (!m_video) return PlayerStatus::Failure("video not initialized");
    IVideoContainerParser* parser = m_video->GetParser();
    if (!parser || !parser->IsMetadataParsed()) return PlayerStatus::Failure("video information is not yet parsed");
    const VideoMetadata* video = parser->GetVideoMetadata();
    map.Set("width", int32_t(video->width));
    map.Set("height", int32_t(video->height));
    map.Set("hasAlpha", video->hasAlpha ? 1 : 0);
    return PlayerStatus();
}

// ---- texture output -------------------------------------------------------

bool VideoPlayer::Notify(void*) {
    m_lastFrameTimestamp = kNoMediaTime;
    return true;
}

void VideoPlayer::SetTexture(IRoot* object) {
    IZelTextureRes* texture = nullptr;
    if (object) {
        void* out = nullptr;
        if (object->QueryInterface(IidIZelTextureRes(), &out, 0)) {
            texture = static_cast<IZelTextureRes*>(out);
            texture->Release();  // the holder is weak; the caller keeps the object alive
        }
    }
    m_texture.Assign(texture);
    m_lastFrameTimestamp = kNoMediaTime;
}

void VideoPlayer::CallCreateTextures(int32_t width, int32_t height) {
    const int32_t size[2] = {width, height};
    m_onCreateTextures.Call(Self(), size, 2);
}

void VideoPlayer::PresentFrame() {
    if (!m_video || m_video->GetState() < PLAYING) return;
    VideoFrame* frame = m_video->GetCurrentFrame();
    if (!frame) return;
    const MediaTime timestamp = frame->timestamp;
    const int32_t width = frame->width;
    const int32_t height = frame->height;
    OrvanRef<IZelTextureRes> texture(m_texture.Lock());
    const bool attached = static_cast<bool>(texture);
    if (attached && timestamp == m_lastFrameTimestamp) return;
    if (!attached || !texture->IsReady() || texture->GetWidth() != width || texture->GetHeight() != height) {
        if (m_onCreateTextures.IsValid()) {
            texture.Reset();
            const uint64_t generation = m_generation;
            CallCreateTextures(width, height);
            // The callback may have re-initialised the player or sought: then
            // the picture is gone, and the next tick presents the current one.
            if (m_generation != generation || !m_video || m_video->GetCurrentFrame() != frame ||
                frame->timestamp != timestamp)
                return;
            texture.Reset(m_texture.Lock());
        }
        // Without a texture the request repeats on the next tick; a texture
        // attached inside the callback is written in this one, so that a
        // picture current for a single tick (the last of a file, a file of
        // one picture) is still shown.
        if (!attached && !texture) return;
    }
    if (texture && texture->GetWidth() == width && texture->GetHeight() == height) {
        texture->WriteRegion(0, 0, width, height, frame->pixels, width * 4);
        texture->SetAverageColor(frame->averageColor[0], frame->averageColor[1], frame->averageColor[2],
                                 frame->averageColor[3]);
        m_pictureTime = timestamp;
    }
    m_lastFrameTimestamp = timestamp;
}

void VideoPlayer::ClearTextures() {
    OrvanRef<IZelTextureRes> texture(m_texture.Lock());
    if (!texture) return;
    const int32_t width = texture->GetWidth();
    const int32_t height = texture->GetHeight();
    if (width <= 0 || height <= 0) return;
    const size_t bytes = size_t(width) * size_t(height) * 4;
    void* buffer = QUOR_MALLOC(bytes, "VideoPlayer::ClearTextures");
    if (!buffer) return;
    std::memset(buffer, 0, bytes);
    texture->WriteRegion(0, 0, width, height, buffer, width * 4);
    texture->SetAverageColor(0, 0, 0, 0);
    m_pictureTime = kNoMediaTime;
    QUOR_FREE(buffer);
}
