/*
 * Creates the exception type on first use and keeps it in a static; a failed creation leaves null,
 * so the next call tries again.
 */
#include "script/VideoPlayerError.h"

#include <OrvanScript.h>

#include <string>

namespace vpscript {

PyObject* VideoPlayerError() {
    static PyObject* error = nullptr;
    if (!error) {
        static const std::string name = std::string("_videoplayer") + ".VideoPlayerError";
        error = PyErr_NewException(name.c_str(), OrvanGetExceptionOrvanStdRuntimeError(), nullptr);
    }
    return error;
}

}  // namespace vpscript
