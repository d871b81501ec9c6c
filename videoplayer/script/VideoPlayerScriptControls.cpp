/*
 * Adds stepping, looping, speed, subtitles and audio track choice to the player's script class,
 * and the track lists to its video info. Getters turn the player's values into new script objects.
 * Setters check the value before calling the player, so a refused value leaves the old setting in
 * place, and they return None for success or null with an exception set. AddVideoPlayerControls
 * registers the members while the class record is being built, and AddVideoInfoControls extends a
 * dictionary its caller owns.
 */
#include "script/VideoPlayerScriptControls.h"

#include "playback/VideoPlayer.h"
#include "script/ScriptArguments.h"
#include "script/ScriptClass.h"
#include "script/ScriptSubtitleCallback.h"

#include "framework/TimeStretch.h"

#include <QUORMemory.h>

namespace vpscript {
namespace {

constexpr int32_t kRead = MemberAccess_Read;
constexpr int32_t kReadWrite = MemberAccess_Read | MemberAccess_Write;
// The engine has no kind for text: the member is served by its getter.
constexpr int32_t kMemberKindText = 0;

PyObject* Step(PyObject* self, PyObject* args) {
    VideoPlayer* player = SelfAs<VideoPlayer>(self);
    if (!player || !CheckArgumentCount(args, {0, 0})) return nullptr;
    // A step the player refuses raises the exception for the kind of error in its result.
    return ResultToScript(player->Step());
}

PyObject* PictureTime(PyObject* self) {
    VideoPlayer* player = SelfAs<VideoPlayer>(self);
    // Converted as signed, because the value is -1 before the first picture; an unsigned
    // conversion would show 18446744073709551615.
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
    // A setter receives the bare value and no tuple, so the converter is called directly instead
    // of through ConvertArgument.
    if (!player || !OrvanExtractArgumentImpl(value, looped, 0, false)) return nullptr;
    player->SetLooped(looped);
    Py_RETURN_NONE;
}

PyObject* Rate(PyObject* self) {
    VideoPlayer* player = SelfAs<VideoPlayer>(self);
    return player ? PyFloat_FromDouble(player->GetRate()) : nullptr;
}

// Any number from 0.25 to 4 (judged as a double: a huge integer is out of
// range too); anything else is the engine's value error and the rate stays.
PyObject* SetRate(PyObject* self, PyObject* value) {
    VideoPlayer* player = SelfAs<VideoPlayer>(self);
    if (!player) return nullptr;
    // Starts below the minimum, so a value that is no number skips the conversion and fails the
    // range test with the same error. A bool counts as an integer in Python: True sets the rate to
    // 1.
    double rate = 0.0;
    if (PyFloat_Check(value) || PyLong_Check(value)) {
        rate = PyFloat_AsDouble(value);
        // An integer such as 10**400 does not fit a double: the conversion returns -1.0 with an
        // overflow error set. Clearing it lets -1.0 fail the range test below, so the script sees
        // the value error. A plain -1.0 sets no error and fails the same way.
        if (rate == -1.0 && PyErr_Occurred()) PyErr_Clear();
    }
    if (!(rate >= TimeStretch::kMinRate && rate <= TimeStretch::kMaxRate))  // also NaN
        return PyErr_Format(OrvanGetExceptionOrvanStdValueError(), "rate must be a number from 0.25 to 4, not %R",
                            value);
    player->SetRate(rate);
    Py_RETURN_NONE;
}

PyObject* Subtitle(PyObject* self) {
    VideoPlayer* player = SelfAs<VideoPlayer>(self);
    if (!player) return nullptr;
    SubtitleCue cue;
    // Having no cue is not an error: the script reads an empty string.
    if (!player->GetSubtitle(cue)) return PyUnicode_FromStringAndSize("", 0);
    // The size is in bytes. Invalid UTF-8 turns into replacement characters, so a badly encoded
    // cue does not make the attribute raise.
    return PyUnicode_DecodeUTF8(cue.text, cue.size, "replace");
}

PyObject* OnSubtitle(PyObject* self) {
    VideoPlayer* player = SelfAs<VideoPlayer>(self);
    if (!player) return nullptr;
    // The cast gives null both when no callback is set and when the one set is not a script
    // callable; the script reads None in either case.
    auto* held = dynamic_cast<ScriptSubtitleCallback*>(player->GetSubtitleCallback());
    return Py_NewRef(held ? held->Callable() : Py_None);
}

PyObject* SetOnSubtitle(PyObject* self, PyObject* value) {
    VideoPlayer* player = SelfAs<VideoPlayer>(self);
    if (!player) return nullptr;
    if (value == Py_None) {
        player->SetSubtitleCallback(nullptr);
        Py_RETURN_NONE;
    }
    // Checked before anything is allocated or replaced, so the callback already set survives a
    // refused value.
    if (!PyCallable_Check(value))
        return PyErr_Format(PyExc_TypeError, "a callback must be callable or None, not %s", Py_TYPE(value)->tp_name);
    // The new object takes its own reference to the callable, which keeps it alive after the
    // script drops its own. This function does not free the object once it is handed to the
    // player.
    auto* callback = QUOR_NEW(ScriptSubtitleCallback, "VideoPlayer.m_onSubtitle", value);
    if (!callback) return PyErr_NoMemory();
    player->SetSubtitleCallback(callback);
    Py_RETURN_NONE;
}

PyObject* AudioStream(PyObject* self) {
    VideoPlayer* player = SelfAs<VideoPlayer>(self);
    return player ? PyLong_FromLong(player->GetAudioStream()) : nullptr;
}

// Only an int (not a bool) names a track; anything else is refused as a
// value outside the tracks.
PyObject* SetAudioStream(PyObject* self, PyObject* value) {
    VideoPlayer* player = SelfAs<VideoPlayer>(self);
    if (!player) return nullptr;
    int overflow = 0;
    // Everything that is not a plain int becomes -1 and is refused below. True is caught by the
    // bool check, since it would otherwise pass as track 1.
    const long ordinal = value && PyLong_Check(value) && !PyBool_Check(value)
                             ? PyLong_AsLongAndOverflow(value, &overflow)
                             : -1;
    // An int too large for a long also returns -1 but sets only the overflow flag, so 10**30
    // passes this line and gets the value error below. Only a real conversion error leaves here.
    if (ordinal == -1 && PyErr_Occurred()) return nullptr;
    // The upper bound protects the narrowing below: where long has 64 bits, 3000000000 fits it but
    // not an int32_t. Whether the index names an existing track is left to the player.
    if (overflow || ordinal < 0 || ordinal > INT32_MAX)
        return ResultToScript(ScriptResult{ScriptError_Value, "audio_stream must be the index of one of the file's audio tracks"});
    return ResultToScript(player->SetAudioStream(int32_t(ordinal)));
}

// "audio_tracks": one {"codec", "channels", "rate", "language"} per audio
// track, in file order, when the file has more than one (a file with a
// single track has nothing to choose from, and its dict stays as before).
bool AddAudioTracks(VideoPlayer* player, PyObject* info) {
    const unsigned count = player->GetAudioTrackCount();
    // The key is left out for zero or one track, so a script has to allow for its absence.
    if (count < 2) return true;
    PyObject* tracks = PyList_New(0);
    bool ok = tracks != nullptr;
    for (unsigned i = 0; ok && i < count; ++i) {
        AudioTrackInfo track;
        // A track the player cannot describe is left out without an error, so the list may be
        // shorter than the count.
        if (!player->GetAudioTrack(i, track)) continue;
        PyObject* entry = Py_BuildValue("{s:s,s:I,s:I,s:s}", "codec", track.codec, "channels", track.channels, "rate",
                                        track.sampleRate, "language", track.language);
        // The list takes its own reference, so the entry is released below whether or not the
        // append worked. A failure ends the loop with the Python error still set.
        ok = entry && PyList_Append(tracks, entry) == 0;
        Py_XDECREF(entry);
    }
    // The dictionary also takes its own reference, so the local one is dropped on success and
    // failure alike.
    ok = ok && PyDict_SetItemString(info, "audio_tracks", tracks) == 0;
    Py_XDECREF(tracks);
    return ok;
}

}  // namespace

// False means a Python error is set, and info may already hold "audio_tracks" by then;
// GetVideoInfo discards the dictionary in that case.
bool AddVideoInfoControls(VideoPlayer* player, PyObject* info) {
    if (!AddAudioTracks(player, info)) return false;
    const unsigned count = player->GetSubtitleTrackCount();
    // Unlike the audio list, which needs two tracks, a single subtitle track is enough for the
    // "subtitles" key; with none the key is absent.
    if (count == 0) return true;
    PyObject* tracks = PyList_New(0);
    bool ok = tracks != nullptr;
    for (unsigned i = 0; ok && i < count; ++i) {
        SubtitleTrackInfo track;
        if (!player->GetSubtitleTrack(i, track)) continue;
        // The captions flag only chooses the text of "kind"; both sorts of track share one list.
        PyObject* entry = Py_BuildValue("{s:s,s:s}", "kind", track.captions ? "captions" : "subtitles", "language",
                                        track.language);
        ok = entry && PyList_Append(tracks, entry) == 0;
        Py_XDECREF(entry);
    }
    ok = ok && PyDict_SetItemString(info, "subtitles", tracks) == 0;
    Py_XDECREF(tracks);
    return ok;
}

void AddVideoPlayerControls(ScriptClass& face) {
    face.AddMethod("step", Step,
                   "Shows the next picture while paused and moves the media time to it\n"
                   "(the sound stays paused; resume plays on from that picture)",
                   MakeSignature("None", {}, 0));
    face.AddServedMember("picture_time", MemberKind_Int, nullptr, kRead,
                         "Timestamp in nanoseconds of the picture last written to the texture\n"
                         "(-1 before the first)",
                         PictureTime, nullptr);
    // Served through functions so that a write reaches SetLooped; a direct member would change a
    // field without the player being told.
    face.AddServedMember("looped", MemberKind_Bool, nullptr, kReadWrite,
                         "Is the playback looped; set while playing it takes effect at the end\n"
                         "of the pass playing now",
                         Looped, SetLooped);
    face.AddDirectMember("on_loop", MemberKind_Callback, VideoPlayer::OnLoopOffset(), sizeof(void*), nullptr,
                         kReadWrite,
                         "Callback function that is called whenever a looped playback starts its next pass.\n"
                         "The function is called with single parameter which is the player instance");
    face.AddServedMember("subtitle", kMemberKindText, nullptr, kRead,
                         "Text of the subtitle cue showing now (\"\" when none)", Subtitle, nullptr);
    // Served, unlike the other callbacks, because the player holds a ScriptSubtitleCallback and
    // not the callable itself; the getter unwraps it and the setter wraps it.
    face.AddServedMember("on_subtitle", MemberKind_Callback, nullptr, kReadWrite,
                         "Callback function that is called whenever a subtitle cue starts.\n"
                         "The function is called with arguments player_instance, text, start_ns, end_ns",
                         OnSubtitle, SetOnSubtitle);
    face.AddServedMember("rate", MemberKind_Float, nullptr, kReadWrite,
                         "Playback speed, from 0.25 to 4 (1 by default): the clock runs at rate x real\n"
                         "time and the sound keeps its pitch",
                         Rate, SetRate);
    // The getter can give -1, but the setter refuses it, so a script cannot write back the "none"
    // value it read.
    face.AddServedMember("audio_stream", MemberKind_Int, nullptr, kReadWrite,
                         "Index among the file's audio tracks of the one playing (-1 for none);\n"
                         "set while playing it switches to that track at the media time",
                         AudioStream, SetAudioStream);
}

}  // namespace vpscript
