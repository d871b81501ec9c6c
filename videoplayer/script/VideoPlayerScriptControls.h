// The player's script controls beside its basic face (stepping, the time of
// the picture in the texture, looping while playing, subtitles, the audio
// track): methods and members appended to VideoPlayer's class record after
// the others.
#pragma once

#include <OrvanScript.h>

class VideoPlayer;

namespace vpscript {

class ScriptClass;

void AddVideoPlayerControls(ScriptClass& face);
// get_video_info's entries beside the basic ones: "audio_tracks", a list of
// {"codec", "channels", "rate", "language"} when the file has two audio
// tracks or more, and
// "subtitles", a list of
// {"kind": "subtitles" | "captions", "language": text}, when the file has
// WebVTT tracks. False with a script error set.
bool AddVideoInfoControls(VideoPlayer* player, PyObject* info);

}  // namespace vpscript
