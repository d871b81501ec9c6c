// The engine object behind the script type VideoPlayer: owns one playback
// controller, keeps the stream and the sink alive, and on every engine
// tick steps the controller, reports errors and state changes to script
// callbacks and copies the current picture into the attached texture.
// Main thread only.
//
// Design notes:
// - A tick holds a reference on the player, so a callback that drops the
//   script's last reference (or re-initialises the player, or seeks) never
//   leaves the tick running on a destroyed player; after every callback
//   the controller and its current picture are read again.
// - An error is reported once (on_error; Validate returns it from then on)
//   and the playback goes on: later ticks still report states and present
//   the pictures that can be played, up to DONE.
// - Initialize again starts afresh: no error, no picture shown. The previous
//   controller goes to the deferred teardown, as a destroyed player's does,
//   unless it shares the stream or the sink with the new playback: then it
//   is destroyed inside Initialize, before the new one is made, so two
//   controllers never use one stream or sink at once. Either way its
//   stream's reads are interrupted, so a stream that stopped delivering
//   bytes holds nothing up, and the script lock is given up while its
//   threads are joined.
// - A controller that cannot be made leaves the playback DONE with the
//   error "unexpected error", reported on the next tick.
#pragma once

#include "framework/IAudioSinkExposed.h"
#include "framework/PlayerStatus.h"
#include "framework/PublishedClassRecord.h"
#include "framework/ScriptResult.h"
#include "playback/SubtitleCallback.h"
#include "playback/VideoController.h"

#include <IOrvanStream.h>
#include <IZelTextureRes.h>
#include <OrvanObjects.h>
#include <OrvanWeakRef.h>

#include <cstdint>

// Receives the entries of GetVideoInfo.
class IVideoInfoMap {
public:
    virtual void Set(const char* key, int32_t value) = 0;

protected:
    ~IVideoInfoMap() = default;
};

class VideoPlayer : public INotify, public IOrvanEvents {
public:
    static const ClassRecord* Record() { return RecordSlot().Get(); }
    static PublishedClassRecord& RecordSlot();
    // A new wrapped player with one reference (the caller's); null without
    // storage.
    static VideoPlayer* Create();

    VideoPlayer();
    ~VideoPlayer();
    VideoPlayer(const VideoPlayer&) = delete;
    VideoPlayer& operator=(const VideoPlayer&) = delete;

    const ClassRecord* GetClassInfo() override { return Record(); }
    bool Notify(void* argument) override;
    void OnEvent(int32_t, int32_t, void*, void*, void*) override;

    ScriptResult Initialize(IOrvanStream* stream, IAudioSinkExposed* sink, int32_t audioTrack, bool loop);
    PlayerStatus Tick();

    int32_t GetState() const { return m_video ? m_video->GetState() : m_startFailed ? DONE : UNINITIALIZED; }
    bool IsPaused() const { return m_video && m_video->IsPaused(); }
    void Pause();
    void Resume();
    void Seek(MediaTime target);
    // The next picture while paused (the controller's Step); a player that
    // is not paused fails with the value error.
    ScriptResult Step();
    // Looping while playing (the controller's; false without one).
    bool IsLooped() const { return m_video && m_video->IsLooped(); }
    void SetLooped(bool looped);
    // The playback speed (0.25 to 4; the caller keeps to that range): 1
    // when made and after each Initialize, handed to the controller.
    double GetRate() const { return m_rate; }
    void SetRate(double rate);
    // Subtitles: the cue showing now (its times within the playback), the
    // callback called at each cue's start (owned; null for none), the
    // file's subtitle tracks.
    bool GetSubtitle(SubtitleCue& cue);
    ISubtitleCallback* GetSubtitleCallback() const { return m_onSubtitle; }
    void SetSubtitleCallback(ISubtitleCallback* callback);
    unsigned GetSubtitleTrackCount();
    bool GetSubtitleTrack(unsigned index, SubtitleTrackInfo& info);
    // Audio tracks: the file's (none before its tracks are read), and the
    // ordinal of the one playing, -1 without a file or audio (see the
    // controller's SetAudioTrack); a refused ordinal fails with the value
    // error.
    unsigned GetAudioTrackCount();
    bool GetAudioTrack(unsigned index, AudioTrackInfo& info);
    int32_t GetAudioStream();
    ScriptResult SetAudioStream(int32_t ordinal);
    // The controller's clock; outside loop mode never past the file's
    // duration (when it has one), since the clocks run on after the end of
    // the sound and a long tick can pass the end before DONE is seen.
    MediaTime GetMediaTime();
    MediaTime GetDuration();
    MediaTime GetDownloadedMediaTime();
    PlayerStatus GetVideoInfo(IVideoInfoMap& map);
    PlayerStatus Validate() const { return m_lastStatus; }

    // Texture output.
    IZelTextureRes* GetTexture() const { return m_texture.Get(); }
    // Any engine object; one that is no texture or cannot be held weakly
    // leaves the player without a texture.
    void SetTexture(IRoot* texture);
    void ClearTextures();
    void PresentFrame();

    IOrvanStream* GetStream() const { return m_stream; }
    IAudioSinkExposed* GetAudioSink() const { return m_audioSink; }
    OrvanScriptCallback& OnStateChange() { return m_onStateChange; }
    OrvanScriptCallback& OnError() { return m_onError; }
    OrvanScriptCallback& OnCreateTextures() { return m_onCreateTextures; }
    // Byte offsets, from the object's IRoot, of the fields the engine reads
    // and writes itself for scripts (the sink pointer and the callbacks).
    static intptr_t AudioSinkOffset();
    static intptr_t OnStateChangeOffset();
    static intptr_t OnErrorOffset();
    static intptr_t OnCreateTexturesOffset();
    static intptr_t OnLoopOffset();
    // Timestamp of the picture last presented; all ones for none.
    MediaTime GetLastFrameTimestamp() const { return m_lastFrameTimestamp; }
    // Timestamp of the picture the texture holds (the last one written into
    // it), or -1 before the first, after ClearTextures and after Initialize.
    int64_t GetPictureTime() const { return m_pictureTime == kNoMediaTime ? -1 : int64_t(m_pictureTime); }

private:
    IRoot* Self() { return static_cast<INotify*>(this); }
    // The controller's parser; null without one.
    IVideoContainerParser* Parser() const { return m_video ? m_video->GetParser() : nullptr; }
    void CallCreateTextures(int32_t width, int32_t height);
    // Takes the controller away from the player before a new playback over
    // `stream` and `sink` (see Initialize).
    void RetireController(IOrvanStream* stream, IAudioSinkExposed* sink);
    // on_loop once for each pass boundary the media time has passed since
    // the last tick (not for a seek's jump).
    void ReportLoops();
    // Where the media time stops: 0 for no limit.
    MediaTime PlaybackEnd();
    // The callback for a cue that started since the last tick (or is
    // showing at a seek's target).
    void ReportSubtitles();

    VideoController* m_video = nullptr;
    IOrvanStream* m_stream = nullptr;
    IAudioSinkExposed* m_audioSink = nullptr;
    OrvanWeakRef<IZelTextureRes> m_texture;
    MediaTime m_lastFrameTimestamp = kNoMediaTime;
    int32_t m_lastState = -1;
    PlayerStatus m_lastStatus;
    OrvanScriptCallback m_onStateChange;
    OrvanScriptCallback m_onError;
    OrvanScriptCallback m_onCreateTextures;
    uint64_t m_generation = 0;  // counts controllers made, to spot a replacement
    bool m_loop = false;        // the controller's playback is looped
    double m_rate = 1.0;        // the controller's clock rate
    bool m_startFailed = false;  // the last Initialize could not make its controller
    MediaTime m_pictureTime = kNoMediaTime;  // of the picture last written into the texture
    OrvanScriptCallback m_onLoop;
    MediaTime m_passIndex = kNoMediaTime;  // pass of the media time at the last tick; none after a seek
    ISubtitleCallback* m_onSubtitle = nullptr;
    MediaTime m_subtitleStart = kNoMediaTime;  // start of the cue last reported; none when none shows
};
