/*
 * Connects script calls and attribute access on a player object to VideoPlayer's operations. A
 * function first recovers the player from self, then checks and converts what the script passed,
 * and returns null with an exception set at the first failure, before the player is asked to do
 * anything. Results and statuses from the player become None or an exception.
 * VideoPlayerClassRecord binds these functions, and the fields the engine reaches by offset, into
 * a single class record.
 */
#include "script/VideoPlayerScript.h"

#include "framework/IAudioSinkExposed.h"
#include "framework/ModuleIdentifiers.h"
#include "playback/VideoPlayer.h"
#include "script/ScriptArguments.h"
#include "script/ScriptClass.h"
#include "script/VideoPlayerScriptControls.h"

#include <OrvanObjectShell.h>

#include <map>
#include <string>

namespace vpscript {
namespace {

constexpr int32_t kRead = MemberAccess_Read;
constexpr int32_t kReadWrite = MemberAccess_Read | MemberAccess_Write;

// Receives the player's video facts one entry at a time. The map copies each key, so the caller's
// text need only last for the call, and a key set twice keeps its later value.
class VideoInfoMap final : public IVideoInfoMap {
public:
    void Set(const char* key, int32_t value) override { entries[key] = value; }
    std::map<std::string, int32_t> entries;
};

PyObject* Init(PyObject* self, PyObject* args) {
    VideoPlayer* player = SelfAs<VideoPlayer>(self);
    // One to four arguments pass: only the stream is required. The same shape is stated again in
    // the "__init__" signature below, and the two must change together.
    if (!player || !CheckArgumentCount(args, {4, 3})) return nullptr;
    IOrvanStream* stream = nullptr;
    IAudioSinkExposed* sink = nullptr;
    uint32_t audioStream = 0;
    bool looped = false;
    // Conversion stops at the first argument that fails, so its error is the one raised. With only
    // a stream given, the sink is null, audioStream 0 and looped false. None is also accepted for
    // the stream and reaches Initialize as null. No references are taken to the stream or the sink
    // here.
    if (!ConvertObjectArgument(args, 0, IidIOrvanStream(), stream) ||
        !ConvertObjectArgument(args, 1, IidIAudioSinkExposed(), sink) ||
        !ConvertArgument(args, 2, audioStream) || !ConvertArgument(args, 3, looped))
        return nullptr;
    return ResultToScript(player->Initialize(stream, sink, int32_t(audioStream), looped));
}

// A method without arguments or result.
template <void (VideoPlayer::*Operation)()>
PyObject* Command(PyObject* self, PyObject* args) {
    VideoPlayer* player = SelfAs<VideoPlayer>(self);
    if (!player || !CheckArgumentCount(args, {0, 0})) return nullptr;
    (player->*Operation)();
    // The operation returns nothing, so the script gets None whatever happened inside it.
    Py_RETURN_NONE;
}

PyObject* Seek(PyObject* self, PyObject* args) {
    VideoPlayer* player = SelfAs<VideoPlayer>(self);
    uint64_t time = 0;
    // The time is unsigned nanoseconds: 1500000000 seeks to 1.5 seconds. It is not compared with
    // the duration here.
    if (!player || !CheckArgumentCount(args, {1, 0}) || !ConvertArgument(args, 0, time)) return nullptr;
    player->Seek(time);
    Py_RETURN_NONE;
}

PyObject* GetVideoInfo(PyObject* self, PyObject* args) {
    VideoPlayer* player = SelfAs<VideoPlayer>(self);
    if (!player || !CheckArgumentCount(args, {0, 0})) return nullptr;
    VideoInfoMap map;
    const PlayerStatus status = player->GetVideoInfo(map);
    // A failed status raises at once, and the entries gathered so far are discarded with the map.
    if (status.IsFailure()) return StatusToScript(status);
    PyObject* info = MapToScript(map.entries);
    // The track lists are added to the finished dictionary. If that fails, Py_CLEAR releases the
    // dictionary and sets info to null, so the script sees the exception and not a half-filled
    // result.
    if (info && !AddVideoInfoControls(player, info)) Py_CLEAR(info);
    return info;
}

PyObject* Validate(PyObject* self, PyObject* args) {
    VideoPlayer* player = SelfAs<VideoPlayer>(self);
    if (!player || !CheckArgumentCount(args, {0, 0})) return nullptr;
    // A stored playback failure surfaces here as VideoPlayerError; a successful status gives None.
    return StatusToScript(player->Validate());
}

PyObject* State(PyObject* self) {
    VideoPlayer* player = SelfAs<VideoPlayer>(self);
    // Gives the plain number of the state, the same numbers that StoreStateValues puts in the
    // State table.
    return player ? PyLong_FromLong(player->GetState()) : nullptr;
}

PyObject* IsPaused(PyObject* self) {
    VideoPlayer* player = SelfAs<VideoPlayer>(self);
    if (!player) return nullptr;
    // The caller owns the result, so even the shared True and False objects need a new reference.
    return Py_NewRef(player->IsPaused() ? Py_True : Py_False);
}

// A media time in nanoseconds.
template <MediaTime (VideoPlayer::*Read)()>
PyObject* Time(PyObject* self) {
    VideoPlayer* player = SelfAs<VideoPlayer>(self);
    // Converted as an unsigned 64-bit number, matching the MemberKind_UInt64 of the three members
    // that use this getter.
    return player ? PyLong_FromUnsignedLongLong((player->*Read)()) : nullptr;
}

PyObject* Texture(PyObject* self) {
    VideoPlayer* player = SelfAs<VideoPlayer>(self);
    return player ? OrvanWrapObjectForPython(player->GetTexture()) : nullptr;
}

PyObject* SetTexture(PyObject* self, PyObject* value) {
    VideoPlayer* player = SelfAs<VideoPlayer>(self);
    IZelTextureRes* texture = nullptr;
    // Index 2 whatever the value's position: the texture's place in the
    // engine's exposure of the player.
    if (!player || !ConvertObject(value, 2, IidIZelTextureRes(), texture)) return nullptr;
    // None converts to a null pointer, so assigning None passes null to the player. A value of
    // another type has already raised, leaving the texture as it was.
    player->SetTexture(texture);
    Py_RETURN_NONE;
}

}  // namespace

const ClassRecord* VideoPlayerClassRecord() {
    // The lambda runs on the first call only; later calls return the same record.
    static const ClassRecord* record = [] {
        // Static because the record points at this object's tables, type and signature map, which
        // must outlast the call.
        static ScriptClass face(VideoPlayer::RecordSlot(), CreateInstance<ClsidVideoPlayer>);
        // Shared by the four methods that take no arguments and return None.
        const Zu::OrvanExposureFunctionSignature command = MakeSignature("None", {}, 0);
        face.AddMethod("__init__", Init,
                       "Initializes video player.\n\n"
                       ":param stream: opened input stream to the video (needs to be a orvan stream)\n"
                       ":param audio_sink: audio sink object (no audio output if omitted)\n"
                       ":param audio_stream: audio track index (0 if omitted)\n"
                       ":param looped: if the playback is looped (False by default)\n",
                       MakeSignature("None",
                                     {InterfaceSignatureText(IidIOrvanStream()),
                                      InterfaceSignatureText(IidIAudioSinkExposed()), "int", "bool"},
                                     3));
        face.AddMethod("pause", Command<&VideoPlayer::Pause>, "Pauses playback", command);
        face.AddMethod("resume", Command<&VideoPlayer::Resume>, "Resumes playback after pausing", command);
        face.AddMethod("seek", Seek,
                       "Changes play position to a specified time\n"
                       ":param time: seek time (from video start) in nanoseconds",
                       MakeSignature("None", {"long"}, 0));
        face.AddMethod("get_video_info", GetVideoInfo, "", MakeSignature("dict[basestring, int]", {}, 0));
        face.AddMethod("validate", Validate, "Raises exception if any errors have occured during playback", command);
        face.AddMethod("clear_textures", Command<&VideoPlayer::ClearTextures>, "Clears channel textures to black",
                       command);

        // A served member goes through the functions given here. The read-only ones pass a null
        // setter together with kRead, and a member made writable needs both a setter and
        // kReadWrite.
        face.AddServedMember("state", MemberKind_Int, nullptr, kRead,
                             "Current state of the player (read only). Member of State enum", State, nullptr);
        face.AddServedMember("is_paused", MemberKind_Bool, nullptr, kRead, "Is the playback paused (read only)",
                             IsPaused, nullptr);
        face.AddServedMember("bgra_texture", MemberKind_Object, &IidIZelTextureRes(), kReadWrite,
                             "BGRA8 output texture. Needs to be a valid zelith.ZelTextureRes texture\n"
                             "with the size matching video size",
                             Texture, SetTexture);
        face.AddServedMember("media_time", MemberKind_UInt64, nullptr, kRead, "Media playback time in nanoseconds",
                             Time<&VideoPlayer::GetMediaTime>, nullptr);
        face.AddServedMember("duration", MemberKind_UInt64, nullptr, kRead, "Total media duration in nanoseconds",
                             Time<&VideoPlayer::GetDuration>, nullptr);
        face.AddServedMember("downloaded_media_time", MemberKind_UInt64, nullptr, kRead,
                             "Media time downloaded from input stream in nanoseconds",
                             Time<&VideoPlayer::GetDownloadedMediaTime>, nullptr);
        // The engine reads this pointer straight from the player at the given offset, so no
        // function in this file runs on access. The offset comes from VideoPlayer itself, and the
        // size must match the field.
        face.AddDirectMember("audio_sink", MemberKind_Object, VideoPlayer::AudioSinkOffset(), sizeof(void*),
                             &IidIAudioSinkExposed(), kRead, "Audio sink object");
        // The script can replace this callback and the two below without any call into the player,
        // as the engine writes the fields itself.
        face.AddDirectMember("on_state_change", MemberKind_Callback, VideoPlayer::OnStateChangeOffset(),
                             sizeof(void*), nullptr, kReadWrite,
                             "Callback function that is called whenever video player state changes.\n"
                             "The function is called with single parameter which is the player instance");
        face.AddDirectMember("on_error", MemberKind_Callback, VideoPlayer::OnErrorOffset(), sizeof(void*), nullptr,
                             kReadWrite,
                             "Callback function that is called whenever error occurs during asyncronous playback.\n"
                             "The function is called with single parameter which is the player instance");
        face.AddDirectMember("on_create_textures", MemberKind_Callback, VideoPlayer::OnCreateTexturesOffset(),
                             sizeof(void*), nullptr, kReadWrite,
                             "Callback function that is called when video player needs to change output texture "
                             "sizes.\n"
                             "The function is called with arguments player_instance, (y_width, y_height), "
                             "(uv_width, uv_height)");
        // Has to come before Finish, which adds the rows that end the tables; entries appended
        // later would lie behind the end mark.
        AddVideoPlayerControls(face);
        return face.Finish();
    }();
    return record;
}

bool VideoPlayerFactory(const Zu::IID& iid, void** out) { return OrvanClassFactory<VideoPlayer>(iid, out); }

}  // namespace vpscript
