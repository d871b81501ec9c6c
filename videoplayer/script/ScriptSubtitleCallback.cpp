/*
 * Forwards a subtitle cue from the player to a script callable and keeps script errors from
 * reaching the caller. The object owns one reference to the callable from construction to
 * destruction. Call builds the arguments, runs the callable, and either discards its result or
 * logs the error.
 */
#include "script/ScriptSubtitleCallback.h"

#include <QuorServices.h>

#include <cstdio>

namespace vpscript {

ScriptSubtitleCallback::ScriptSubtitleCallback(PyObject* callable) : m_callable(Py_NewRef(callable)) {}

ScriptSubtitleCallback::~ScriptSubtitleCallback() { Py_DECREF(m_callable); }

void ScriptSubtitleCallback::Call(IRoot* player, const char* text, uint32_t size, MediaTime start, MediaTime end) {
    // Everything the call needs is held locally: the callback may be
    // replaced (and this object destroyed) from inside it.
    PyObject* callable = Py_NewRef(m_callable);
    PyObject* self = OrvanWrapObjectForPython(player);
    PyObject* string = PyUnicode_DecodeUTF8(text, size, "replace");
    PyObject* result = nullptr;
    // If wrapping the player or decoding the text failed, the callable is not run and that error
    // is logged below instead.
    if (self && string)
        result = PyObject_CallFunction(callable, "OOKK", self, string, static_cast<unsigned long long>(start),
                                       static_cast<unsigned long long>(end));
    Py_XDECREF(string);
    Py_XDECREF(self);
    Py_DECREF(callable);
    if (result) {
        Py_DECREF(result);
        return;
    }
    PyObject* type = nullptr;
    PyObject* value = nullptr;
    PyObject* traceback = nullptr;
    // Fetching clears the pending error, so PyObject_Str can run without one set; the three
    // references now belong to this function.
    PyErr_Fetch(&type, &value, &traceback);
    PyObject* description = value ? PyObject_Str(value) : nullptr;
    const char* message = description ? PyUnicode_AsUTF8(description) : nullptr;
    char line[512];
    // A message too long for the buffer is cut to fit its 512 bytes, terminator included.
    std::snprintf(line, sizeof(line), "VideoPlayer: on_subtitle raised %s", message ? message : "an error");
    static const QuorLogChannel_t channel{"_videoplayer", "Main"};
    QUOR::LogFuncChannel(channel, 0, 0, line);
    Py_XDECREF(description);
    Py_XDECREF(type);
    Py_XDECREF(value);
    Py_XDECREF(traceback);
    // Drops a second error that turning the exception into text may have raised.
    PyErr_Clear();
}

}  // namespace vpscript
