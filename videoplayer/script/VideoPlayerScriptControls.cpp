#include "script/VideoPlayerScriptControls.h"

#include "playback/VideoPlayer.h"
#include "script/ScriptArguments.h"
#include "script/ScriptClass.h"

namespace vpscript {
namespace {

constexpr int32_t kRead = MemberAccess_Read;
constexpr int32_t kReadWrite = MemberAccess_Read | MemberAccess_Write;

PyObject* Step(PyObject* self, PyObject* args) {
    VideoPlayer* player = SelfAs<VideoPlayer>(self);
    if (!player || !CheckArgumentCount(args, {0, 0})) return nullptr;
    return ResultToScript(player->Step());
}

PyObject* PictureTime(PyObject* self) {
    VideoPlayer* player = SelfAs<VideoPlayer>(self);
    return player ? PyLong_FromLongLong(player->GetPictureTime()) : nullptr;
}

PyObject* Looped(PyObject* self) {
    VideoPlayer* player = SelfAs<VideoPlayer>(self);
    if (!player) return nullptr;
    return Py_NewRef(player->IsLooped() ? Py_True : Py_False);
}

PyObject* SetLooped(PyObject* self, PyObject* value) {
    VideoPlayer* player = SelfAs<VideoPlayer>(self);
    bool looped = false;
    if (!player || !OrvanExtractArgumentImpl(value, looped, 0, false)) return nullptr;
    player->SetLooped(looped);
    Py_RETURN_NONE;
}

}  // namespace

void AddVideoPlayerControls(ScriptClass& face) {
    face.AddMethod("step", Step,
                   "Shows the next picture while paused and moves the media time to it\n"
                   "(the sound stays paused; resume plays on from that picture)",
                   MakeSignature("None", {}, 0));
    face.AddServedMember("picture_time", MemberKind_Int, nullptr, kRead,
                         "Timestamp in nanoseconds of the picture last written to the texture\n"
                         "(-1 before the first)",
                         PictureTime, nullptr);
    face.AddServedMember("looped", MemberKind_Bool, nullptr, kReadWrite,
                         "Is the playback looped; set while playing it takes effect at the end\n"
                         "of the pass playing now",
                         Looped, SetLooped);
    face.AddDirectMember("on_loop", MemberKind_Callback, VideoPlayer::OnLoopOffset(), sizeof(void*), nullptr,
                         kReadWrite,
                         "Callback function that is called whenever a looped playback starts its next pass.\n"
                         "The function is called with single parameter which is the player instance");
}

}  // namespace vpscript
