#include "script/VideoPlayerScriptControls.h"

#include "playback/VideoPlayer.h"
#include "script/ScriptArguments.h"
#include "script/ScriptClass.h"

namespace vpscript {
namespace {

constexpr int32_t kRead = MemberAccess_Read;

PyObject* Step(PyObject* self, PyObject* args) {
    VideoPlayer* player = SelfAs<VideoPlayer>(self);
    if (!player || !CheckArgumentCount(args, {0, 0})) return nullptr;
    return ResultToScript(player->Step());
}

PyObject* PictureTime(PyObject* self) {
    VideoPlayer* player = SelfAs<VideoPlayer>(self);
    return player ? PyLong_FromLongLong(player->GetPictureTime()) : nullptr;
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
}

}  // namespace vpscript
