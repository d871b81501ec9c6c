// The script module `sonivo`: the addresses of the mixer's two C functions
// (write/room/reset, and the played-values counter), and recording what a
// channel plays.
#include "script/ScriptEngine.h"

#include <OrvanTesting.h>

#include <cerrno>

namespace {

// Hands scripts the bare address as an integer, so whoever calls through it must match the
// signature in the method table's text. The mixer function locks for itself, so such calls can be
// mixed with this module's own.
PyObject* GetDirectSoundPtr(PyObject*, PyObject*) {
    return PyLong_FromVoidPtr(reinterpret_cast<void*>(&OrvanSonivoAudio));
}

PyObject* GetStreamPositionPtr(PyObject*, PyObject*) {
    return PyLong_FromVoidPtr(reinterpret_cast<void*>(&OrvanSonivoPosition));
}

// Callers return nullptr right after a false, so they count on the extractor having set the
// exception. No range is checked: the mixer makes a channel for any number it has not seen.
bool Channel(PyObject* value, int32_t& channel) { return OrvanExtractArgumentImpl(value, channel, 0, false); }

PyObject* RecordChannel(PyObject*, PyObject* args) {
    PyObject *channelValue = nullptr, *path = nullptr;
    if (!PyArg_ParseTuple(args, "OO:record_channel", &channelValue, &path)) return nullptr;
    int32_t channel = 0;
    if (!Channel(channelValue, channel)) return nullptr;
    // An empty path tells the mixer to finish the WAV. A write that failed while recording is
    // reported here, as the OSError of that first failure.
    if (path == Py_None) {
        errno = 0;
        if (!OrvanSonivoRecord(channel, std::string())) return PyErr_SetFromErrno(PyExc_OSError);
        Py_RETURN_NONE;
    }
    PyObject* encoded = nullptr;
    // Takes str, bytes or a path-like object and gives a new bytes reference, which both outcomes
    // below must release.
    if (!PyUnicode_FSConverter(path, &encoded)) return nullptr;
    // Clears what earlier calls left, so a failure does not report a stale errno.
    errno = 0;
    bool started = OrvanSonivoRecord(channel, PyBytes_AS_STRING(encoded));
    // Raised before the DECREF, which could change errno.
    if (!started) PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, path);
    Py_DECREF(encoded);
    if (!started) return nullptr;
    Py_RETURN_NONE;
}

PyObject* SetCounter(PyObject*, PyObject* args) {
    PyObject *channelValue = nullptr, *counterValue = nullptr;
    if (!PyArg_ParseTuple(args, "OO:set_counter", &channelValue, &counterValue)) return nullptr;
    int32_t channel = 0;
    uint32_t counter = 0;
    if (!Channel(channelValue, channel) || !OrvanExtractArgumentImpl(counterValue, counter, 1, false)) return nullptr;
    // The mixer first plays what is due, then sets the counter and leaves the queue alone: set to
    // 1000, it reads 1002 after one more stereo pair.
    OrvanSonivoSetCounter(channel, counter);
    Py_RETURN_NONE;
}

PyObject* Position(PyObject*, PyObject* value) {
    int32_t channel = 0;
    if (!Channel(value, channel)) return nullptr;
    // Asking also moves the channel on to the present: 10 ms after the last look, with enough
    // queued, the counter has grown by 960.
    return PyLong_FromUnsignedLong(OrvanSonivoPosition(channel));
}

PyObject* Queued(PyObject*, PyObject* value) {
    int32_t channel = 0;
    if (!Channel(value, channel)) return nullptr;
    return PyLong_FromUnsignedLongLong(OrvanSonivoQueued(channel));
}

PyMethodDef g_functions[] = {
    {"GetDirectSoundPtr", GetDirectSoundPtr, METH_NOARGS,
     "GetDirectSoundPtr() -> address of uint32 audio(const float* values, int32 count, int32 channel): queues "
     "interleaved stereo floats; null values ask for the room, null values with count -1 empty the channel."},
    {"GetStreamPositionPtr", GetStreamPositionPtr, METH_NOARGS,
     "GetStreamPositionPtr() -> address of uint32 position(int32 channel): values played, modulo 2**32."},
    {"record_channel", RecordChannel, METH_VARARGS,
     "record_channel(channel, path): what the channel plays goes into a 16-bit stereo 48 kHz WAV; None stops."},
    {"set_counter", SetCounter, METH_VARARGS, "set_counter(channel, value): sets a channel's played-values counter."},
    {"position", Position, METH_O, "position(channel) -> the channel's played-values counter."},
    {"queued", Queued, METH_O, "queued(channel) -> values waiting to be played."},
    {nullptr, nullptr, 0, nullptr}};

// The -1 says the module keeps global state: the mixer is one object for the whole process.
PyModuleDef g_module = {PyModuleDef_HEAD_INIT, "sonivo", "The stand-in engine's mixer.", -1, g_functions,
                        nullptr, nullptr, nullptr, nullptr};

}  // namespace

PyMODINIT_FUNC PyInit_sonivo() { return PyModule_Create(&g_module); }
