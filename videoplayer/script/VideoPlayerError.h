// The module's exception "_videoplayer.VideoPlayerError", raised for every
// playback failure; it derives from the engine's standard runtime error.
#pragma once

#include <Python.h>

namespace vpscript {

// The exception object (borrowed): made on the first call, the same object
// on every later one. Null with an error set when it cannot be made.
PyObject* VideoPlayerError();

}  // namespace vpscript
