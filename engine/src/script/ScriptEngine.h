// The stand-in engine's script machinery, inside the engine: what its own
// script modules (orvan, zelith, sonivo) build on besides host/OrvanScript.h.
#pragma once

#include <OrvanScript.h>

namespace orvan_script {

// The layout of every wrapper, and of the engine's own script types, which
// derive from ZuPyTypePtr.
struct Wrapper {
    PyObject_HEAD
    IRoot* root;  // counted reference
};

// A new reference to the wrapper for `object`, made of `type` (a subtype
// of ZuPyTypePtr) when none lives yet. With `classDefault`, later
// wrappings of objects of the same class default to that type. Adds its
// own reference on the object.
PyObject* WrapAs(IRoot* object, PyTypeObject* type, bool classDefault = true);

// Makes `type` the default script type of the class's objects.
void SetClassType(const ClassRecord* record, PyTypeObject* type);

// The engine object behind `self` as T, or null with a TypeError set.
template <class T>
T* Unwrap(PyObject* self) {
    T* object = dynamic_cast<T*>(OrvanUnwrapObjectFromPython(self));
    if (!object) PyErr_SetString(PyExc_TypeError, "the engine object is missing or of another kind");
    return object;
}

// Sets the callable of a callback (None or null: unset). False with a
// TypeError set when `callable` cannot be called.
bool SetCallback(OrvanScriptCallback& callback, PyObject* callable);
// The callback's script callable (borrowed), or null.
PyObject* HeldCallable(const OrvanScriptCallback& callback);
// A new reference to the callback's callable, or None.
PyObject* GetCallback(const OrvanScriptCallback& callback);

// Writes the pending script error, with its traceback, to the log channel
// and clears it.
void LogPendingError(const char* context);

// A static type object for wrappers of engine objects, all other slots
// zero; `base` null means a direct subtype of ZuPyTypePtr's type.
inline PyTypeObject MakeType(const char* name, const char* doc, PyTypeObject* base) {
    PyTypeObject t{};
    Py_SET_REFCNT(&t, 1);
    Py_SET_TYPE(&t, &PyType_Type);
    t.tp_name = name;
    t.tp_basicsize = sizeof(Wrapper);
    t.tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE;
    t.tp_doc = doc;
    t.tp_base = base;
    return t;
}

// Readies the wrapper type; every engine script module calls it first.
bool ReadyWrapper();

// Adds `type` (readied) to `module` under its short name.
bool AddType(PyObject* module, PyTypeObject* type);

}  // namespace orvan_script
