// The script module `orvan`: the engine's byte streams, the engine tick,
// clock control, the wave output device, and read access to logs,
// statistics, tracked memory and live instances.
#include "script/ScriptEngine.h"

#include <OrvanObjectShell.h>
#include <OrvanTesting.h>

#include "objects/EngineClassRecords.h"

#include <cerrno>
#include <string>
#include <vector>

namespace {

using orvan_script::MakeType;
using orvan_script::Unwrap;
using orvan_script::Wrapper;

// ---- streams ----------------------------------------------------------------
// Reads and seeks let other threads run: a progressive stream may wait in
// them for bytes another thread appends.
PyObject* StreamRead(PyObject* self, PyObject* args) {
    // Any negative count means everything up to the end. The whole result is gathered in memory
    // first and turned into a bytes object at the end.
    Py_ssize_t count = -1;
    if (!PyArg_ParseTuple(args, "|n:read", &count)) return nullptr;
    IOrvanStream* stream = Unwrap<IOrvanStream>(self);
    if (!stream) return nullptr;
    // The bytes go into a plain vector because no Python object may be touched while the
    // interpreter lock is released.
    std::vector<char> bytes;
    bool failed = false;
    Py_BEGIN_ALLOW_THREADS
    for (;;) {
        // With no count the loop asks for 65536 bytes at a time; with one it asks for all that is
        // still missing, capped at what Read's int32_t can carry. For 150000 bytes and count -1
        // the reads give 65536, 65536 and 18928, and the last, being short, ends the loop.
        Py_ssize_t want = count < 0 ? 65536 : std::min<Py_ssize_t>(count - Py_ssize_t(bytes.size()), INT32_MAX);
        // Reached at once for count 0, which gives empty bytes, and after a full read that met the
        // count.
        if (want <= 0) break;
        size_t at = bytes.size();
        bytes.resize(at + size_t(want));
        int32_t n = stream->Read(bytes.data() + at, int32_t(want));
        // Cuts the buffer back to what really arrived: asked for 10 with 4 left, it grows to 10
        // and shrinks to 4. A negative n adds nothing.
        bytes.resize(at + size_t(n > 0 ? n : 0));
        // The failure is only noted here, since raising needs the interpreter lock. Bytes read
        // before it are dropped when the error is raised.
        if (n < 0) failed = true;
        if (n < want) break;
    }
    Py_END_ALLOW_THREADS
    if (failed) return PyErr_Format(OrvanGetExceptionOrvanStdIOError(), "the stream failed to read");
    return PyBytes_FromStringAndSize(bytes.data(), Py_ssize_t(bytes.size()));
}

PyObject* StreamSeek(PyObject* self, PyObject* args) {
    int offset = 0, whence = 0;
    // Both arguments are parsed as C ints, so a larger offset raises OverflowError before the
    // stream is touched.
    if (!PyArg_ParseTuple(args, "i|i:seek", &offset, &whence)) return nullptr;
    IOrvanStream* stream = Unwrap<IOrvanStream>(self);
    if (!stream) return nullptr;
    // Declared outside the block because Py_BEGIN_ALLOW_THREADS opens a brace scope that
    // Py_END_ALLOW_THREADS closes.
    int32_t position;
    Py_BEGIN_ALLOW_THREADS
    position = stream->Seek(offset, whence);
    Py_END_ALLOW_THREADS
    if (position < 0) return PyErr_Format(OrvanGetExceptionOrvanStdIOError(), "the stream cannot seek there");
    return PyLong_FromLong(position);
}

PyObject* StreamTell(PyObject* self, PyObject*) {
    IOrvanStream* stream = Unwrap<IOrvanStream>(self);
    return stream ? PyLong_FromLong(stream->Tell()) : nullptr;
}

PyObject* StreamSize(PyObject* self, void*) {
    IOrvanStream* stream = Unwrap<IOrvanStream>(self);
    return stream ? PyLong_FromLong(stream->GetSize()) : nullptr;
}

PyMethodDef g_streamMethods[] = {
    {"read", StreamRead, METH_VARARGS, "read(count=-1) -> bytes: up to count bytes (all that are left for -1)."},
    {"seek", StreamSeek, METH_VARARGS, "seek(offset, whence=0) -> the new position."},
    {"tell", StreamTell, METH_NOARGS, "tell() -> the position."},
    {nullptr, nullptr, 0, nullptr}};

PyGetSetDef g_streamGetSet[] = {{"size", StreamSize, nullptr, "Bytes in the stream so far.", nullptr},
                                {nullptr, nullptr, nullptr, nullptr, nullptr}};

// The base type of the stream types below, which inherit read, seek, tell and size from it. It has
// no tp_new of its own here; the subtypes each supply one that creates the engine object.
PyTypeObject g_streamType = [] {
    PyTypeObject t = MakeType("orvan.Stream", "An engine byte stream (IOrvanStream).", ZuPyTypePtr);
    t.tp_methods = g_streamMethods;
    t.tp_getset = g_streamGetSet;
    return t;
}();

// Hands a new object to a wrapper of `type`, which keeps the only reference.
PyObject* Adopt(IRoot* object, PyTypeObject* type, bool classDefault = true) {
    // A null object is reported as out of memory, so a creator that fails for some other reason
    // must raise before it calls this, as FileStreamNew does.
    if (!object) return PyErr_NoMemory();
    // The creator's reference makes the count 1, WrapAs adds the wrapper's for 2, and Release
    // brings it back to 1. If WrapAs fails, the same Release gives up the creator's reference and
    // null goes back with the error set.
    PyObject* wrapper = orvan_script::WrapAs(object, type, classDefault);
    object->Release();
    return wrapper;
}

PyObject* FileStreamNew(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    static const char* names[] = {"path", nullptr};
    PyObject* path = nullptr;
    // PyUnicode_FSConverter accepts str, bytes and path objects and leaves a new bytes object in
    // path, which both ways out below must release.
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O&:FileStream", const_cast<char**>(names), PyUnicode_FSConverter,
                                     &path))
        return nullptr;
    // Cleared so that a value left by some earlier call is not taken for the reason this open
    // failed. If it is still 0 afterwards, EIO is reported.
    errno = 0;
    IOrvanStream* stream = OrvanCreateFileStream(PyBytes_AS_STRING(path));
    if (!stream) {
        // Saved before the Python calls below, which may change errno themselves.
        const int error = errno != 0 ? errno : EIO;
        // The name is decoded back to text for the exception. If decoding fails, name is null,
        // both branches are skipped and the decoding error is the one raised.
        PyObject* name = PyUnicode_DecodeFSDefaultAndSize(PyBytes_AS_STRING(path), PyBytes_GET_SIZE(path));
        if (name && error == ESPIPE) {
            // A pipe, FIFO or device: its bytes come once, in order.
            PyObject* raised = PyObject_CallFunction(PyExc_OSError, "isO", error,
                                                     "not a regular file (a pipe, FIFO or device): read it into an "
                                                     "orvan.ProgressiveStream",
                                                     name);
            if (raised) {
                // Calling OSError can yield one of its subclasses, chosen by the error number, so
                // the type is taken from the instance that was made.
                PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(raised)), raised);
                Py_DECREF(raised);
            }
        } else if (name) {
            // PyErr_SetFromErrnoWithFilenameObject reads errno, so the saved value is put back
            // just before it.
            errno = error;
            PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, name);
        }
        Py_XDECREF(name);
        Py_DECREF(path);
        return nullptr;
    }
    Py_DECREF(path);
    return Adopt(stream, type);
}

PyTypeObject g_fileStreamType = [] {
    PyTypeObject t = MakeType("orvan.FileStream", "FileStream(path): a stream over a file, read on demand.",
                              &g_streamType);
    t.tp_new = FileStreamNew;
    return t;
}();

// Accepts any object with a contiguous buffer, such as bytes, bytearray or a memoryview.
PyObject* BytesStreamNew(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    static const char* names[] = {"data", nullptr};
    Py_buffer data;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "y*:BytesStream", const_cast<char**>(names), &data))
        return nullptr;
    IOrvanStream* stream = OrvanCreateBytesStream(data.buf, size_t(data.len));
    // The stream has its own copy by now, so the caller's buffer can be let go. Until then a
    // bytearray could not be resized. This also runs when the stream could not be created, before
    // Adopt reports it.
    PyBuffer_Release(&data);
    // With false, WrapAs does not record BytesStream for the object's class. Otherwise a
    // progressive stream wrapped later without a type could come out as a BytesStream.
    return Adopt(stream, type, false);  // a ProgressiveStream to the engine
}

PyTypeObject g_bytesStreamType = [] {
    PyTypeObject t = MakeType("orvan.BytesStream", "BytesStream(data): a stream over a copy of the bytes.",
                              &g_streamType);
    t.tp_new = BytesStreamNew;
    return t;
}();

PyObject* ProgressiveNew(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    static const char* names[] = {nullptr};
    // The format holds no argument codes, so any argument raises TypeError.
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, ":ProgressiveStream", const_cast<char**>(names)))
        return nullptr;
    IOrvanProgressiveStream* stream = OrvanCreateProgressiveStream();
    return Adopt(stream, type);
}

PyObject* ProgressiveAppend(PyObject* self, PyObject* args) {
    Py_buffer data;
    if (!PyArg_ParseTuple(args, "y*:append", &data)) return nullptr;
    IOrvanProgressiveStream* stream = Unwrap<IOrvanProgressiveStream>(self);
    // Append runs with the interpreter lock held. A script thread waiting in StreamRead has let
    // that lock go, which is what lets this call be reached while it waits.
    const bool taken = stream && stream->Append(data.buf, size_t(data.len));
    // Kept for the error message, because the buffer is released before the message is built.
    const Py_ssize_t length = data.len;
    PyBuffer_Release(&data);
    // Checked only after the buffer is released, so that the release happens on every path.
    if (!stream) return nullptr;
    if (taken) Py_RETURN_NONE;
    // Append answers only yes or no, so the reason is worked out afterwards: a finished stream
    // gives the value error, and any other refusal is reported as too many bytes. With 2147483000
    // bytes there, 647 more still fit the limit the message names.
    if (stream->IsFinished())
        return PyErr_Format(OrvanGetExceptionOrvanStdValueError(), "append after finish(): the stream has ended");
    return PyErr_Format(OrvanGetExceptionOrvanStdOverflowError(),
                        "append of %zd bytes: a stream holds at most 2147483647 bytes (%zu there)", length,
                        stream->GetAvailable());
}

PyObject* ProgressiveFinish(PyObject* self, PyObject*) {
    IOrvanProgressiveStream* stream = Unwrap<IOrvanProgressiveStream>(self);
    if (!stream) return nullptr;
    stream->Finish();
    Py_RETURN_NONE;
}

// A snapshot: the number may have changed by the time the script looks at it.
PyObject* ProgressiveWaiting(PyObject* self, void*) {
    IOrvanProgressiveStream* stream = Unwrap<IOrvanProgressiveStream>(self);
    return stream ? PyLong_FromLong(stream->GetWaitingReaders()) : nullptr;
}

PyMethodDef g_progressiveMethods[] = {
    {"append", ProgressiveAppend, METH_VARARGS,
     "append(data): adds bytes at the end and wakes waiting readers; after finish() it raises "
     "OrvanStdValueError."},
    {"finish", ProgressiveFinish, METH_NOARGS, "finish(): no more bytes will come; waiting readers see the end."},
    {nullptr, nullptr, 0, nullptr}};

PyGetSetDef g_progressiveGetSet[] = {
    {"waiting_readers", ProgressiveWaiting, nullptr, "Threads waiting for bytes right now.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr}};

// Adds append, finish and waiting_readers to what Stream offers. BytesStream does not derive from
// this type, so scripts see no append on it.
PyTypeObject g_progressiveType = [] {
    PyTypeObject t = MakeType("orvan.ProgressiveStream",
                              "ProgressiveStream(): a stream the script feeds with append() and ends with "
                              "finish(); readers wait for bytes not yet there.",
                              &g_streamType);
    t.tp_new = ProgressiveNew;
    t.tp_methods = g_progressiveMethods;
    t.tp_getset = g_progressiveGetSet;
    return t;
}();

// ---- tick listeners ---------------------------------------------------------
// An engine object that calls a script callable with itself and the tick's
// number on every engine tick, as the engine's objects call their script
// callbacks. It listens while it lives.
class TickListener : public IRoot, public IOrvanEvents {
public:
    static const ClassRecord* Record() {
        // Built on the first call and kept. Each listener returns the same address, which matters
        // because WrapAs looks script types up by the record's address.
        static orvan_engine::EngineClass c("TickListener", "TickListener");
        return &c.record;
    }
    const ClassRecord* GetClassInfo() override { return Record(); }

    // Registration is tied to the object's life: the constructor adds it and the destructor
    // removes it with the same arguments, so the event source is not left with a pointer to a
    // destroyed listener.
    TickListener() { ZuOS->AddEventListener(this, 0); }
    ~TickListener() { ZuOS->RemoveEventListener(this, 0); }

    void OnEvent(int32_t, int32_t, void*, void*, void*) override {
        // Counted before the call, so the first tick is number 1 and a callback that reads
        // listener.ticks sees the number it was passed. Ticks are counted whether or not a
        // callback is set.
        int32_t tick = ++m_ticks;
        // The callable gets the object and one argument, read through the pointer to tick. A
        // raising callback only adds to m_raised; the listener stays registered and is called
        // again on the next tick.
        if (m_callback.Call(GetRoot(), &tick, 1) == OrvanScriptCallback_Raised) ++m_raised;
    }

    OrvanScriptCallback m_callback;
    int32_t m_ticks = 0;
    int32_t m_raised = 0;
};

// The callback may be left out; it then starts as None and can be set later through the callback
// property.
PyObject* ListenerNew(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    static const char* names[] = {"callback", nullptr};
    PyObject* callable = Py_None;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|O:TickListener", const_cast<char**>(names), &callable))
        return nullptr;
    // The constructor registers the listener, so it is already listening before its callback is
    // set.
    TickListener* listener = OrvanCreateObject<TickListener>();
    if (!listener) return PyErr_NoMemory();
    if (!orvan_script::SetCallback(listener->m_callback, callable)) {
        // Gives up the only reference held here, so the destructor takes the half-made listener
        // off the event list. The error from SetCallback stays set.
        listener->Release();
        return nullptr;
    }
    return Adopt(listener, type);
}

PyObject* ListenerCallback(PyObject* self, void*) {
    TickListener* listener = Unwrap<TickListener>(self);
    return listener ? orvan_script::GetCallback(listener->m_callback) : nullptr;
}

int SetListenerCallback(PyObject* self, PyObject* value, void*) {
    TickListener* listener = Unwrap<TickListener>(self);
    // Reads as (listener && SetCallback(...)) ? 0 : -1. When the unwrap fails SetCallback is not
    // run, and both failures give the -1 that tells Python an exception is set.
    return listener && orvan_script::SetCallback(listener->m_callback, value) ? 0 : -1;
}

PyObject* ListenerTicks(PyObject* self, void*) {
    TickListener* listener = Unwrap<TickListener>(self);
    return listener ? PyLong_FromLong(listener->m_ticks) : nullptr;
}

PyObject* ListenerRaised(PyObject* self, void*) {
    TickListener* listener = Unwrap<TickListener>(self);
    return listener ? PyLong_FromLong(listener->m_raised) : nullptr;
}

PyGetSetDef g_listenerGetSet[] = {
    {"callback", ListenerCallback, SetListenerCallback, "Called as callback(listener, tick) each tick; or None.",
     nullptr},
    {"ticks", ListenerTicks, nullptr, "Ticks seen so far.", nullptr},
    {"raised", ListenerRaised, nullptr, "Calls of the callback that raised.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr}};

PyTypeObject g_listenerType = [] {
    PyTypeObject t = MakeType("orvan.TickListener",
                              "TickListener(callback=None): calls callback(listener, tick) on every engine tick.",
                              ZuPyTypePtr);
    t.tp_new = ListenerNew;
    t.tp_getset = g_listenerGetSet;
    return t;
}();

// ---- engine tick and clock ------------------------------------------------
PyObject* Tick(PyObject*, PyObject*) {
    OrvanTick();
    // An exception may still be pending after the tick. Python rejects a function that returns a
    // value with an error set, so it is passed on to the caller here.
    if (PyErr_Occurred()) return nullptr;
    Py_RETURN_NONE;
}

PyObject* HostStep(PyObject*, PyObject* callable) {
    if (!PyCallable_Check(callable)) {
        PyErr_SetString(PyExc_TypeError, "host_step needs a callable");
        return nullptr;
    }
    PyObject* result = nullptr;
    // The lambda writes to the local result, so the step must have run it by the time
    // OrvanHostStep returns. If the callable raises, result is null and its exception goes on to
    // the caller.
    OrvanHostStep([&] { result = PyObject_CallNoArgs(callable); });
    return result;
}

PyObject* UseVirtualClock(PyObject*, PyObject* args, PyObject* kwargs) {
    static const char* names[] = {"start_ns", nullptr};
    unsigned long long start = 0;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|K:use_virtual_clock", const_cast<char**>(names), &start))
        return nullptr;
    // The virtual clock is switched on first and then set. Calling this again while it is on puts
    // the clock back to start_ns, which is 0 when left out.
    OrvanUseVirtualClock(true);
    OrvanSetVirtualClock(start);
    Py_RETURN_NONE;
}

PyObject* AdvanceClock(PyObject*, PyObject* value) {
    uint64_t ns = 0;
    // The value is converted before the clock is checked, so a bad argument is reported as such on
    // either clock.
    if (!OrvanExtractArgumentImpl(value, ns, 0, false)) return nullptr;
    // On the real clock the request is refused with an exception instead of being ignored, so a
    // test that forgot use_virtual_clock() fails at this call.
    if (!OrvanIsVirtualClock()) {
        PyErr_SetString(PyExc_RuntimeError, "advance_clock needs the virtual clock (use_virtual_clock())");
        return nullptr;
    }
    OrvanAdvanceClock(ns);
    Py_RETURN_NONE;
}

PyObject* UseRealClock(PyObject*, PyObject*) {
    OrvanUseVirtualClock(false);
    Py_RETURN_NONE;
}

PyObject* NowNs(PyObject*, PyObject*) { return PyLong_FromUnsignedLongLong(OrvanClockNanoseconds()); }

// ---- wave output ----------------------------------------------------------
PyObject* SetAudioDevice(PyObject*, PyObject* args) {
    const char* kind = nullptr;
    if (!PyArg_ParseTuple(args, "s:set_audio_device", &kind)) return nullptr;
    // Copied into a std::string so that == compares the text; on the char pointers it would
    // compare addresses.
    std::string k = kind;
    // "auto" maps to Mapper, which is a choice and not a device. AudioDevice therefore has no name
    // for it and tells what was really opened. An unknown name changes nothing and raises
    // ValueError showing the argument as passed.
    if (k == "auto") OrvanWaveOutUseBackend(OrvanWaveOutBackend::Mapper);
    else if (k == "alsa") OrvanWaveOutUseBackend(OrvanWaveOutBackend::Alsa);
    else if (k == "virtual") OrvanWaveOutUseBackend(OrvanWaveOutBackend::Virtual);
    else return PyErr_Format(PyExc_ValueError, "audio device must be \"auto\", \"alsa\" or \"virtual\", not %R",
                             PyTuple_GET_ITEM(args, 0));
    Py_RETURN_NONE;
}

PyObject* RecordAudio(PyObject*, PyObject* path) {
    if (path == Py_None) {
        // Stopping hands back the error number of the recording, with 0 for none.
        // PyErr_SetFromErrno reads errno, so the number is put there first.
        const int error = OrvanWaveOutStopRecording().error;
        if (error != 0) {
            errno = error;
            return PyErr_SetFromErrno(PyExc_OSError);
        }
        Py_RETURN_NONE;
    }
    PyObject* encoded = nullptr;
    // Converted before the running recording is stopped, so an argument that is not a path leaves
    // that recording going.
    if (!PyUnicode_FSConverter(path, &encoded)) return nullptr;
    OrvanWaveOutStopRecording();  // a recording under way ends first
    errno = 0;
    bool started = OrvanWaveOutStartRecording(PyBytes_AS_STRING(encoded));
    // The exception is built before encoded is released, since freeing memory could change errno.
    // The message shows the path object as the caller passed it.
    if (!started) PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, path);
    Py_DECREF(encoded);
    if (!started) return nullptr;
    Py_RETURN_NONE;
}

// The device the waveOut layer opened last: "alsa", "virtual", or None
// before any opened.
PyObject* AudioDevice(PyObject*, PyObject*) {
    // There is no default case, so a compiler that checks enum switches can point here when a
    // backend is added. Mapper leaves the switch and gives None.
    switch (OrvanWaveOutLastOpenedBackend()) {
        case OrvanWaveOutBackend::Alsa: return PyUnicode_FromString("alsa");
        case OrvanWaveOutBackend::Virtual: return PyUnicode_FromString("virtual");
        case OrvanWaveOutBackend::Mapper: break;
    }
    Py_RETURN_NONE;
}

// ---- inspection -------------------------------------------------------------
PyObject* LogLines(PyObject*, PyObject*) {
    // Works on its own vector of lines, so the list's length is fixed before the loop begins.
    std::vector<OrvanLogLine> lines = OrvanLogLines();
    PyObject* list = PyList_New(Py_ssize_t(lines.size()));
    for (size_t i = 0; list && i < lines.size(); ++i) {
        // "replace" turns bytes that are not valid UTF-8 into U+FFFD, so one damaged line does not
        // make the whole log unreadable.
        PyObject* text = PyUnicode_DecodeUTF8(lines[i].text.data(), Py_ssize_t(lines[i].text.size()), "replace");
        if (!text) {
            Py_CLEAR(list);
            break;
        }
        // PyList_SET_ITEM takes over the reference to text, so it is not released here. If a later
        // line fails, clearing the list frees the ones already stored.
        PyList_SET_ITEM(list, Py_ssize_t(i), text);
    }
    return list;
}

PyObject* ClearLog(PyObject*, PyObject*) {
    OrvanClearLogLines();
    Py_RETURN_NONE;
}

// Fills a new dictionary from `entries` with `value(entry)` under `key`.
template <class Map, class Value>
PyObject* Dictionary(const Map& entries, Value value) {
    PyObject* dict = PyDict_New();
    for (const auto& [name, entry] : entries) {
        if (!dict) break;
        // value must return a new reference, or null with an error set. The dictionary takes its
        // own reference, so this one is dropped at the end of each round, also after a failure.
        PyObject* v = value(entry);
        // Clearing dict marks the failure: the next round breaks out, and the function returns
        // null with the exception still set.
        if (!v || PyDict_SetItemString(dict, name.c_str(), v) != 0) Py_CLEAR(dict);
        Py_XDECREF(v);
    }
    return dict;
}

PyObject* Statistics(PyObject*, PyObject*) {
    // The map is a temporary that lives until the whole call is done, so Dictionary can safely
    // walk it by reference.
    return Dictionary(OrvanAllStatistics(), [](const std::vector<uint64_t>& values) {
        PyObject* list = PyList_New(Py_ssize_t(values.size()));
        for (size_t i = 0; list && i < values.size(); ++i) {
            PyObject* n = PyLong_FromUnsignedLongLong(values[i]);
            if (!n) {
                Py_CLEAR(list);
                break;
            }
            PyList_SET_ITEM(list, Py_ssize_t(i), n);
        }
        return list;
    });
}

PyObject* ClearStatistics(PyObject*, PyObject*) {
    OrvanClearStatistics();
    Py_RETURN_NONE;
}

PyObject* TrackedMemory(PyObject*, PyObject*) {
    return Dictionary(OrvanTrackedMemory(), [](const OrvanTagCount& c) {
        // Py_BuildValue is variadic and reads each K as an unsigned long long; the casts make the
        // sizes agree whatever types the counters have.
        return Py_BuildValue("(KK)", (unsigned long long)c.blocks, (unsigned long long)c.bytes);
    });
}

PyObject* LiveInstances(PyObject*, PyObject*) {
    return Dictionary(OrvanLiveInstanceCounts(), [](int64_t n) { return PyLong_FromLongLong(n); });
}

// ---- class records ---------------------------------------------------------
PyObject* Text(const char* text) {
    if (!text) Py_RETURN_NONE;
    return PyUnicode_FromString(text);
}

PyObject* Signatures(const OrvanSignatureMap* signatures) {
    PyObject* dict = PyDict_New();
    // A null map counts as an empty one and gives an empty dictionary. The conditional yields a
    // copy, which lives as long as the loop does.
    for (const auto& [name, sig] : signatures ? *signatures : OrvanSignatureMap()) {
        if (!dict) break;
        PyObject* arguments = PyList_New(0);
        // At most 16 argument types are read, whatever the count says. An entry with argumentCount
        // 18 would list 16 types and still report 18.
        for (int32_t i = 0; arguments && i < sig.argumentCount && i < 16; ++i) {
            PyObject* t = Text(sig.argumentTypes[i]);
            if (!t || PyList_Append(arguments, t) != 0) Py_CLEAR(arguments);
            Py_XDECREF(t);
        }
        // N hands over the references to the return type and the list, so neither is released
        // afterwards. The tuple holds the return type, the argument types, the argument count and
        // the optional count.
        PyObject* entry = arguments ? Py_BuildValue("(NNii)", Text(sig.returnType), arguments, sig.argumentCount,
                                                    sig.optionalCount)
                                    : nullptr;
        if (!entry || PyDict_SetItemString(dict, name.c_str(), entry) != 0) Py_CLEAR(dict);
        Py_XDECREF(entry);
    }
    return dict;
}

// What the engine reads of an object's class record, for tests.
PyObject* ClassRecordOf(PyObject*, PyObject* object) {
    IRoot* root = OrvanUnwrapObjectFromPython(object);
    // A value that is not a wrapper, an empty wrapper and an object without a record end in the
    // same TypeError.
    const ClassRecord* r = root ? root->GetClassInfo() : nullptr;
    if (!r) return PyErr_Format(PyExc_TypeError, "class_record needs an engine object with a class record");
    PyObject* interfaces = PyList_New(0);
    // The table may be null and ends at the first entry without an iid. Clearing interfaces after
    // an error stops the loop as well.
    for (const Zu::InterfaceEntry* e = r->interfaces; interfaces && e && e->iid; ++e) {
        PyObject* entry = Py_BuildValue("(sn)", e->iid->GetName(), Py_ssize_t(e->offset));
        // PyList_Append takes its own reference, unlike PyList_SET_ITEM, so the entry is released
        // below whether or not it was added.
        if (!entry || PyList_Append(interfaces, entry) != 0) Py_CLEAR(interfaces);
        Py_XDECREF(entry);
    }
    PyObject* members = PyList_New(0);
    // The table ends at the first descriptor without a name, the same end mark the wrapper's
    // callback walk uses.
    for (const MemberDescriptor* d = r->members; members && d && d->name; ++d) {
        // The format and the arguments must stay in step, pair by pair, because nothing checks
        // them at compile time. An s given a null string yields None, as for a missing docstring,
        // while the iid goes through Text because its whole pointer may be null.
        PyObject* entry = Py_BuildValue("{s:s,s:i,s:n,s:n,s:N,s:s,s:i,s:O,s:O}", "name", d->name, "kind", d->kind,
                                        "offset", Py_ssize_t(d->offset), "size", Py_ssize_t(d->size), "iid",
                                        Text(d->iid ? d->iid->GetName() : nullptr), "doc", d->docstring, "access",
                                        d->access, "getter", d->getter ? Py_True : Py_False, "setter",
                                        d->setter ? Py_True : Py_False);
        if (!entry || PyList_Append(members, entry) != 0) Py_CLEAR(members);
        Py_XDECREF(entry);
    }
    PyObject* methods = PyList_New(0);
    // Stops at the entry with a null name, the usual end of a PyMethodDef table.
    for (const PyMethodDef* m = r->methods; methods && m && m->ml_name; ++m) {
        PyObject* entry = Py_BuildValue("(si)", m->ml_name, m->ml_flags);
        if (!entry || PyList_Append(methods, entry) != 0) Py_CLEAR(methods);
        Py_XDECREF(entry);
    }
    // One check for the three lists: a failed one is null and its exception is already set, so
    // only the others need releasing.
    if (!interfaces || !members || !methods) {
        Py_XDECREF(interfaces);
        Py_XDECREF(members);
        Py_XDECREF(methods);
        return nullptr;
    }
    // N passes ownership of the lists and texts to the dictionary, so nothing is released after
    // this call. O adds a reference instead, which suits the type and None, both borrowed here.
    // The groups in brackets become tuples: clsid takes two strings, reserved three numbers and
    // words two.
    return Py_BuildValue("{s:(ss),s:N,s:N,s:N,s:N,s:N,s:(nnn),s:O,s:(nn),s:N}", "clsid", r->clsid.GetModule(),
                         r->clsid.GetName(), "iid", Text(r->classIid ? r->classIid->GetName() : nullptr), "docstring",
                         Text(r->docstring), "interfaces", interfaces, "members", members, "methods", methods,
                         "reserved", Py_ssize_t(r->reserved[0]), Py_ssize_t(r->reserved[1]),
                         Py_ssize_t(r->reserved[2]), "type", r->type ? reinterpret_cast<PyObject*>(r->type) : Py_None,
                         "words", Py_ssize_t(r->words[0]), Py_ssize_t(r->words[1]), "signatures",
                         Signatures(r->signatures));
}

// The flags decide how Python calls each function. UseVirtualClock takes a third parameter for
// keywords, so it needs METH_KEYWORDS, and its cast goes through void (*)() to keep compilers from
// warning about the differing signature.
PyMethodDef g_functions[] = {
    {"tick", Tick, METH_NOARGS,
     "tick(): one engine tick; every listener's OnEvent runs on this thread. On the virtual clock it returns once "
     "the worker threads have settled."},
    {"use_virtual_clock", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(UseVirtualClock)),
     METH_VARARGS | METH_KEYWORDS,
     "use_virtual_clock(start_ns=0): the clock reads start_ns and moves only with advance_clock()."},
    {"host_step", HostStep, METH_O,
     "host_step(fn) -> fn(): calls fn as a tick calls its listeners: on the virtual clock the worker threads have "
     "settled before and after it, and none runs beside it."},
    {"advance_clock", AdvanceClock, METH_O,
     "advance_clock(ns): moves the virtual clock on by ns nanoseconds; returns once the worker threads have settled."},
    {"use_real_clock", UseRealClock, METH_NOARGS, "use_real_clock(): back to the monotonic clock."},
    {"now_ns", NowNs, METH_NOARGS, "now_ns() -> the engine clock in nanoseconds."},
    {"set_audio_device", SetAudioDevice, METH_VARARGS,
     "set_audio_device(kind): what WAVE_MAPPER opens: \"auto\" (ALSA when it opens, else virtual), \"alsa\" or "
     "\"virtual\"."},
    {"record_audio", RecordAudio, METH_O,
     "record_audio(path): every sample the waveOut devices play goes into a 16-bit WAV file; None stops (and "
     "raises OSError when a write to the file failed)."},
    {"audio_device", AudioDevice, METH_NOARGS,
     "audio_device() -> \"alsa\" or \"virtual\": the device the last successful waveOut open played on; None "
     "before any."},
    {"log_lines", LogLines, METH_NOARGS, "log_lines() -> list of the log channel's lines."},
    {"clear_log", ClearLog, METH_NOARGS, "clear_log(): forgets the log lines."},
    {"statistics", Statistics, METH_NOARGS, "statistics() -> dict: entry name -> list of the values added."},
    {"clear_statistics", ClearStatistics, METH_NOARGS, "clear_statistics(): forgets every entry's values."},
    {"tracked_memory", TrackedMemory, METH_NOARGS, "tracked_memory() -> dict: tag -> (live blocks, live bytes)."},
    {"live_instances", LiveInstances, METH_NOARGS, "live_instances() -> dict: class name -> live instances."},
    {"class_record", ClassRecordOf, METH_O,
     "class_record(object) -> dict: the class record the engine reads for the object (ids, interfaces, members, "
     "methods, the script type and the method signatures)."},
    {nullptr, nullptr, 0, nullptr}};

// The size of -1 says the module keeps its state in globals, so it does not support separate
// copies for sub-interpreters.
PyModuleDef g_module = {PyModuleDef_HEAD_INIT, "orvan", "The stand-in engine's script face.", -1, g_functions,
                        nullptr, nullptr, nullptr, nullptr};

const OrvanExceptionList& Exceptions() {
    // Pairs each script name with the function that returns the exception, not with the exception
    // itself, so building the list calls none of them. It is static because callers get a
    // reference to it.
    static const OrvanExceptionList exceptions = {
        {"OrvanStdIndexError", OrvanGetExceptionOrvanStdIndexError},
        {"OrvanStdKeyError", OrvanGetExceptionOrvanStdKeyError},
        {"OrvanStdAssertionError", OrvanGetExceptionOrvanStdAssertionError},
        {"OrvanStdAttributeError", OrvanGetExceptionOrvanStdAttributeError},
        {"OrvanStdEofError", OrvanGetExceptionOrvanStdEofError},
        {"OrvanStdIOError", OrvanGetExceptionOrvanStdIOError},
        {"OrvanStdMemoryError", OrvanGetExceptionOrvanStdMemoryError},
        {"OrvanStdOSError", OrvanGetExceptionOrvanStdOSError},
        {"OrvanStdOverflowError", OrvanGetExceptionOrvanStdOverflowError},
        {"OrvanStdRuntimeError", OrvanGetExceptionOrvanStdRuntimeError},
        {"OrvanStdTypeError", OrvanGetExceptionOrvanStdTypeError},
        {"OrvanStdValueError", OrvanGetExceptionOrvanStdValueError},
    };
    return exceptions;
}

}  // namespace

PyMODINIT_FUNC PyInit_orvan() {
    // The base type is made ready first, as the types added below derive from it and it goes into
    // the module directly, without AddType.
    if (!orvan_script::ReadyWrapper()) return nullptr;
    PyObject* module = PyModule_Create(&g_module);
    if (!module) return nullptr;
    bool ok = PyModule_AddObjectRef(module, "OrvanWrapper", reinterpret_cast<PyObject*>(ZuPyTypePtr)) == 0;
    // Once a step fails, ok stays false and the remaining types are passed over, so the first
    // exception is the one the import reports.
    for (PyTypeObject* type : {&g_streamType, &g_fileStreamType, &g_bytesStreamType, &g_progressiveType, &g_listenerType})
        ok = ok && orvan_script::AddType(module, type);
    ok = ok && OrvanRegisterExceptionsToModule(module, Exceptions());
    // Drops the half-filled module and leaves module null, which tells Python that the import
    // failed.
    if (!ok) Py_CLEAR(module);
    return module;
}
