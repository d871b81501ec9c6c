// Script callables held by OrvanScriptCallback, and the error report that
// a raising callback leaves in the log channel.
#include "script/ScriptEngine.h"

#include <QuorServices.h>

#include <string>

namespace orvan_script {
namespace {

const QuorLogChannel_t kScriptChannel{"orvan", "Script"};

// Owns one reference to a Python callable. Invoke and the destructor take the interpreter lock
// themselves, so they may be called with or without it.
class PythonCallable final : public OrvanCallable {
public:
    // Unlike the other two, this needs the interpreter lock already held by the caller.
    explicit PythonCallable(PyObject* callable) : m_callable(Py_NewRef(callable)) {}

    // The last reference may go from a thread that does not hold the lock.
    ~PythonCallable() override {
        // Once the interpreter is gone there is no lock to take, so the reference is simply
        // abandoned.
        if (!Py_IsInitialized()) return;
        PyGILState_STATE state = PyGILState_Ensure();
        Py_DECREF(m_callable);
        PyGILState_Release(state);
    }

    PyObject* Callable() const { return m_callable; }

    OrvanScriptCallbackStatus Invoke(IRoot* self, const int32_t* integers, int32_t count) override {
        PyGILState_STATE state = PyGILState_Ensure();
        PyObject* callable = Py_NewRef(m_callable);  // `this` may die during the call
        // Starts as the failure value, so a tuple, wrapper or number that cannot be made is
        // reported like a raising callback.
        OrvanScriptCallbackStatus status = OrvanScriptCallback_Raised;
        // The object comes first, then the integers: with 7 and 9 the callable receives (object,
        // 7, 9).
        PyObject* arguments = PyTuple_New(1 + (count > 0 ? count : 0));
        bool built = arguments != nullptr;
        if (built) {
            PyObject* wrapped = OrvanWrapObjectForPython(self);
            built = wrapped != nullptr;
            // The tuple takes over the reference, so `wrapped` is not released here. If a later
            // item fails, the empty slots are null and releasing the tuple still works.
            if (built) PyTuple_SET_ITEM(arguments, 0, wrapped);
            for (int32_t i = 0; built && i < count; ++i) {
                PyObject* n = PyLong_FromLong(integers[i]);
                built = n != nullptr;
                if (built) PyTuple_SET_ITEM(arguments, 1 + i, n);
            }
        }
        if (built) {
            PyObject* result = PyObject_Call(callable, arguments, nullptr);
            if (result) status = OrvanScriptCallback_Called;
            Py_XDECREF(result);
        }
        // Has to happen while the lock is held, and it leaves no exception pending for the engine
        // code that called.
        if (status != OrvanScriptCallback_Called) LogPendingError("a script callback raised");
        Py_XDECREF(arguments);
        Py_DECREF(callable);
        PyGILState_Release(state);
        return status;
    }

private:
    PyObject* m_callable;
};

// str(object), or a placeholder when even that fails.
std::string Text(PyObject* object) {
    PyObject* text = object ? PyObject_Str(object) : nullptr;
    const char* utf8 = text ? PyUnicode_AsUTF8(text) : nullptr;
    std::string result = utf8 ? utf8 : "(unprintable)";
    Py_XDECREF(text);
    // A failing __str__ or encoding must not leave a second exception behind.
    PyErr_Clear();
    return result;
}

}  // namespace

// The check comes before Reset, so a value that is refused leaves the previous callback in place.
bool SetCallback(OrvanScriptCallback& callback, PyObject* callable) {
    if (!callable || callable == Py_None) {
        callback.Reset(nullptr);
        return true;
    }
    if (!PyCallable_Check(callable)) {
        PyErr_Format(PyExc_TypeError, "a callback must be callable or None, not %s", Py_TYPE(callable)->tp_name);
        return false;
    }
    callback.Reset(new PythonCallable(callable));
    return true;
}

// The cast gives null both for an unset callback and for a callable of another kind, such as a C++
// test function. The borrowed pointer is good only while the callback keeps this callable.
PyObject* HeldCallable(const OrvanScriptCallback& callback) {
    auto* held = dynamic_cast<PythonCallable*>(callback.m_callable);
    return held ? held->Callable() : nullptr;
}

// A callable that did not come from a script reads as None.
PyObject* GetCallback(const OrvanScriptCallback& callback) {
    auto* held = dynamic_cast<PythonCallable*>(callback.m_callable);
    return Py_NewRef(held ? held->Callable() : Py_None);
}

void LogPendingError(const char* context) {
    if (!PyErr_Occurred()) return;
    PyObject *type = nullptr, *value = nullptr, *trace = nullptr;
    // Fetching also clears the error indicator, so the Python calls below do not start with an
    // exception pending. The three references now belong to this function.
    PyErr_Fetch(&type, &value, &trace);
    // Turns a lazily stored value into a real exception instance, which the traceback formatting
    // expects.
    PyErr_NormalizeException(&type, &value, &trace);
    std::string text = std::string(context) + ":\n";
    PyObject* module = PyImport_ImportModule("traceback");
    PyObject* lines = module ? PyObject_CallMethod(module, "format_exception", "OOO", type, value ? value : Py_None,
                                                   trace ? trace : Py_None)
                             : nullptr;
    PyObject* empty = PyUnicode_FromString("");
    PyObject* joined = lines && empty ? PyUnicode_Join(empty, lines) : nullptr;
    // If the traceback module cannot be imported or fails, the log still gets the exception's own
    // text.
    text += joined ? Text(joined) : Text(value);
    while (!text.empty() && text.back() == '\n') text.pop_back();
    // Any of these may be null, depending on which step failed.
    for (PyObject* o : {joined, empty, lines, module, type, value, trace}) Py_XDECREF(o);
    PyErr_Clear();
    QUOR::LogFuncChannel(kScriptChannel, 0, 0, text.c_str());
}

}  // namespace orvan_script
