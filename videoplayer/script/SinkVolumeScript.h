// The volume rule both audio sinks share on the script side: a number from
// 0 (silence) to 2, 1 playing the sound as decoded.
#pragma once

#include <OrvanScript.h>

namespace vpscript {

// A check of a value written to a sink's volume (an OrvanMemberCheck): a
// number outside 0 to 2, NaN or an infinity raises the engine's value error
// and gives false. Anything that is no number passes, for the engine's float
// converter to refuse.
bool CheckSinkVolume(PyObject* self, PyObject* value);

}  // namespace vpscript
