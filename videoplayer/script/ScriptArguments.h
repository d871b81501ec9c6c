// The rules between the interpreter and the engine objects' operations:
// the argument count check, argument conversion, and turning results and
// failures into script values and exceptions. Every function here runs on
// the main thread with the interpreter lock held.
#pragma once

#include "framework/PlayerStatus.h"
#include "framework/ScriptResult.h"

#include <OrvanScript.h>

#include <cstdint>
#include <map>
#include <string>

namespace vpscript {

// A method's declared shape: `count` arguments, the last `optional` of them
// optional.
struct MethodShape {
    int32_t count;
    int32_t optional;
};

// True when the tuple's size fits the shape (a null tuple counts as no
// arguments); otherwise false with a TypeError naming the shape.
bool CheckArgumentCount(PyObject* args, MethodShape shape);

// Argument `index` of the tuple (borrowed), or null when it is absent.
PyObject* ArgumentAt(PyObject* args, int index);

// A number or bool argument through the engine's converter; an absent
// argument gives the type's zero. False with the converter's error set.
template <class T>
bool ConvertArgument(PyObject* args, int index, T& out) {
    PyObject* value = ArgumentAt(args, index);
    if (!value) {
        out = T();
        return true;
    }
    return OrvanExtractArgumentImpl(value, out, index, false);
}

// "struct <interface name>", the type text conversion errors name (cached).
const char* InterfaceTypeText(const Zu::IID& iid);
// "<interface name>| None", the signature text of an interface argument (cached).
const char* InterfaceSignatureText(const Zu::IID& iid);

// Raises TypeError "Could not match argument <index> to expected type: ...".
void RaiseArgumentTypeError(int index, const Zu::IID& iid);

// An engine object of interface I, or None (null); no reference is taken.
// Anything else raises the TypeError above with `index`.
template <class I>
bool ConvertObject(PyObject* value, int index, const Zu::IID& iid, I*& out) {
    IRoot* root = OrvanUnwrapObjectFromPython(value);
    I* object = root ? dynamic_cast<I*>(root) : nullptr;
    if (!object && value != Py_None) {
        RaiseArgumentTypeError(index, iid);
        return false;
    }
    out = object;
    return true;
}

// As ConvertObject for argument `index` of the tuple; absent gives null.
template <class I>
bool ConvertObjectArgument(PyObject* args, int index, const Zu::IID& iid, I*& out) {
    PyObject* value = ArgumentAt(args, index);
    if (!value) {
        out = nullptr;
        return true;
    }
    return ConvertObject(value, index, iid, out);
}

// The engine object of class T behind `self` (a run-time cast of its IRoot),
// or null with a TypeError set when there is none.
void RaiseMissingObject(PyObject* self);
template <class T>
T* SelfAs(PyObject* self) {
    IRoot* root = OrvanUnwrapObjectFromPython(self);
    T* object = root ? dynamic_cast<T*>(root) : nullptr;
    if (!object) RaiseMissingObject(self);
    return object;
}

// The standard exception a ScriptErrorKind raises (borrowed); unknown kinds
// raise the value error.
PyObject* ExceptionForKind(int32_t kind);

// None for success; otherwise the kind's exception with the message, and null.
PyObject* ResultToScript(const ScriptResult& result);
// None for success; otherwise VideoPlayerError with the status's text, and null.
PyObject* StatusToScript(const PlayerStatus& status);
// A new dictionary of the entries, inserted in ascending key order.
PyObject* MapToScript(const std::map<std::string, int32_t>& map);

}  // namespace vpscript
