// The player's script controls beside its basic face (stepping, the time of
// the picture in the texture, looping while playing, subtitles): methods
// and members appended to VideoPlayer's class record after the others.
#pragma once

namespace vpscript {

class ScriptClass;

void AddVideoPlayerControls(ScriptClass& face);

}  // namespace vpscript
