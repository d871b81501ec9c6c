// Installs the interpreter's side of OrvanScriptLockRelease when the script
// machinery is loaded.
#include "objects/ScriptLockHooks.h"

#include <OrvanScript.h>

namespace {

void* ReleaseLock() {
    if (!Py_IsInitialized() || _Py_IsFinalizing() || !PyGILState_Check()) return nullptr;
    return PyEval_SaveThread();
}

void RestoreLock(void* saved) { PyEval_RestoreThread(static_cast<PyThreadState*>(saved)); }

const bool g_installed = [] {
    OrvanSetScriptLockHooks(&ReleaseLock, &RestoreLock);
    return true;
}();

}  // namespace
