/*
 * Helpers between Python calls and the player's own types: they check and fetch positional
 * arguments, word type errors and turn results, statuses and maps into Python objects. Failures
 * follow Python's convention of setting an exception and returning false or null, except that a
 * missing argument is a plain null.
 */
#include "script/ScriptArguments.h"

#include "script/VideoPlayerError.h"

#include <string>

namespace vpscript {
namespace {

// Texts made from interface names, kept for the life of the module.
const char* CachedText(const Zu::IID& iid, const char* prefix, const char* suffix) {
    // The map is never deleted, and its nodes do not move when others are added, so a returned
    // pointer stays valid after later calls.
    static auto* texts = new std::map<std::string, std::string>;
    std::string key = std::string(prefix) + '\x1f' + iid.GetName() + '\x1f' + suffix;
    auto it = texts->find(key);
    if (it == texts->end()) it = texts->emplace(key, std::string(prefix) + iid.GetName() + suffix).first;
    return it->second.c_str();
}

}  // namespace

bool CheckArgumentCount(PyObject* args, MethodShape shape) {
    // shape.count includes the optional arguments: with count 3 and optional 1, two or three
    // arguments pass while one or four raise TypeError. A null tuple passes only when count is 0.
    const int32_t required = shape.count - shape.optional;
    if (!args && shape.count == 0) return true;
    const Py_ssize_t given = args ? PyTuple_Size(args) : 0;
    if (!args || given < required) {
        if (shape.count == 1)
            PyErr_SetString(PyExc_TypeError, "Function expects 1 argument.");
        else
            PyErr_Format(PyExc_TypeError, "Function expects %i arguments.", shape.count);
        return false;
    }
    if (given > shape.count) {
        if (shape.count == 1)
            PyErr_Format(PyExc_TypeError, "Function expects 1 argument (%d optional).", shape.optional);
        else
            PyErr_Format(PyExc_TypeError, "Function expects %i arguments (%d optional).", required, shape.optional);
        return false;
    }
    return true;
}

// The reference is borrowed from the tuple, so the caller must not release it. An index past the
// end gives null with no exception set, which marks an omitted optional argument.
PyObject* ArgumentAt(PyObject* args, int index) {
    if (!args || index >= PyTuple_Size(args)) return nullptr;
    return PyTuple_GetItem(args, index);
}

const char* InterfaceTypeText(const Zu::IID& iid) { return CachedText(iid, "struct ", ""); }

// An interface named IFoo gives "IFoo| None" here and "struct IFoo" above.
const char* InterfaceSignatureText(const Zu::IID& iid) { return CachedText(iid, "", "| None"); }

void RaiseArgumentTypeError(int index, const Zu::IID& iid) {
    PyErr_Format(PyExc_TypeError, "Could not match argument %i to expected type: %s.", index,
                 InterfaceTypeText(iid));
}

void RaiseMissingObject(PyObject* self) {
    PyErr_Format(PyExc_TypeError, "%s object has no engine object of its class", Py_TYPE(self)->tp_name);
}

PyObject* ExceptionForKind(int32_t kind) {
    using Getter = PyObject* (*)();
    static const Getter getters[] = {
        OrvanGetExceptionOrvanStdIndexError,    OrvanGetExceptionOrvanStdKeyError,
        OrvanGetExceptionOrvanStdAssertionError, OrvanGetExceptionOrvanStdAttributeError,
        OrvanGetExceptionOrvanStdEofError,       OrvanGetExceptionOrvanStdIOError,
        OrvanGetExceptionOrvanStdMemoryError,    OrvanGetExceptionOrvanStdOSError,
        OrvanGetExceptionOrvanStdOverflowError,  OrvanGetExceptionOrvanStdRuntimeError,
        OrvanGetExceptionOrvanStdTypeError,      OrvanGetExceptionOrvanStdValueError,
    };
    constexpr int32_t kinds = int32_t(sizeof(getters) / sizeof(getters[0]));
    // Kinds count from 1: kind 1 takes the first getter, IndexError, and kind 12 the last,
    // ValueError. Anything outside 1 to 12 also becomes ValueError. Reordering the table changes
    // which exception a kind raises.
    if (kind < 1 || kind > kinds) return OrvanGetExceptionOrvanStdValueError();
    return getters[kind - 1]();
}

PyObject* ResultToScript(const ScriptResult& result) {
    if (result.kind == ScriptError_None) Py_RETURN_NONE;
    PyErr_SetString(ExceptionForKind(result.kind), result.message ? result.message : "");
    return nullptr;
}

PyObject* StatusToScript(const PlayerStatus& status) {
    if (!status.IsFailure()) Py_RETURN_NONE;
    PyObject* error = VideoPlayerError();
    if (error) PyErr_SetString(error, status.GetMessage());
    return nullptr;
}

PyObject* MapToScript(const std::map<std::string, int32_t>& map) {
    PyObject* dictionary = PyDict_New();
    for (const auto& [key, value] : map) {
        if (!dictionary) break;
        PyObject* k = PyUnicode_FromStringAndSize(key.data(), Py_ssize_t(key.size()));
        PyObject* v = PyLong_FromLong(value);
        // PyDict_SetItem takes its own references, so the key and value are released below whether
        // or not it succeeds. A failure clears the dictionary, which ends the loop on its next
        // turn and returns null with Python's error still set.
        if (!k || !v || PyDict_SetItem(dictionary, k, v) != 0) Py_CLEAR(dictionary);
        Py_XDECREF(k);
        Py_XDECREF(v);
    }
    return dictionary;
}

}  // namespace vpscript
