// The engine's twelve standard exceptions. Each derives from the built-in
// exception of the same meaning, so ordinary except clauses catch them.
#include "script/ScriptEngine.h"

namespace {

// The slot keeps the only reference this function owns, and callers get it borrowed. After a
// failure the slot stays null, so the next call tries again.
PyObject* Make(PyObject*& slot, const char* name, PyObject* base) {
    if (!slot) slot = PyErr_NewException(name, base, nullptr);
    return slot;
}

}  // namespace

// Each getter has its own static slot and so hands out the same class object on every call, which
// except clauses need in order to match. The "orvan." prefix is the module part that
// PyErr_NewException requires in the name.
#define ORVAN_STD_EXCEPTION(Getter, Name, Base)                     \
    PyObject* Getter() {                                            \
        static PyObject* exception = nullptr;                       \
        return Make(exception, "orvan." Name, Base);                \
    }

// The IO and OS errors share a base because Python 3 treats IOError as OSError. They are siblings:
// catching one does not catch the other, but `except OSError` catches both.
ORVAN_STD_EXCEPTION(OrvanGetExceptionOrvanStdIndexError, "OrvanStdIndexError", PyExc_IndexError)
ORVAN_STD_EXCEPTION(OrvanGetExceptionOrvanStdKeyError, "OrvanStdKeyError", PyExc_KeyError)
ORVAN_STD_EXCEPTION(OrvanGetExceptionOrvanStdAssertionError, "OrvanStdAssertionError", PyExc_AssertionError)
ORVAN_STD_EXCEPTION(OrvanGetExceptionOrvanStdAttributeError, "OrvanStdAttributeError", PyExc_AttributeError)
ORVAN_STD_EXCEPTION(OrvanGetExceptionOrvanStdEofError, "OrvanStdEofError", PyExc_EOFError)
ORVAN_STD_EXCEPTION(OrvanGetExceptionOrvanStdIOError, "OrvanStdIOError", PyExc_OSError)
ORVAN_STD_EXCEPTION(OrvanGetExceptionOrvanStdMemoryError, "OrvanStdMemoryError", PyExc_MemoryError)
ORVAN_STD_EXCEPTION(OrvanGetExceptionOrvanStdOSError, "OrvanStdOSError", PyExc_OSError)
ORVAN_STD_EXCEPTION(OrvanGetExceptionOrvanStdOverflowError, "OrvanStdOverflowError", PyExc_OverflowError)
ORVAN_STD_EXCEPTION(OrvanGetExceptionOrvanStdRuntimeError, "OrvanStdRuntimeError", PyExc_RuntimeError)
ORVAN_STD_EXCEPTION(OrvanGetExceptionOrvanStdTypeError, "OrvanStdTypeError", PyExc_TypeError)
ORVAN_STD_EXCEPTION(OrvanGetExceptionOrvanStdValueError, "OrvanStdValueError", PyExc_ValueError)

bool OrvanRegisterExceptionsToModule(PyObject* module, const OrvanExceptionList& exceptions) {
    for (const auto& [name, create] : exceptions) {
        PyObject* exception = create ? create() : nullptr;
        if (!exception) {
            // An error the getter has already set says more and is kept; the general one only
            // fills the gap, for instance when the creator is null.
            if (!PyErr_Occurred()) PyErr_Format(PyExc_RuntimeError, "exception %s could not be made", name.c_str());
            return false;
        }
        // The module takes a reference of its own, so the getter's slot stays valid. A failure
        // leaves the earlier names in the module.
        if (PyModule_AddObjectRef(module, name.c_str(), exception) != 0) return false;
    }
    return true;
}
