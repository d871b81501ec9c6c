/*
 * Gathers what the module offers to scripts in lists and hands them to the engine when Python
 * imports the module. Each list is a function-local static built on first use, so an initialiser
 * can add to it at load time without depending on when other translation units are initialised.
 * The import entry runs later: it registers the classes with the engine, creates the module and
 * then adds the lists' contents to it.
 */
#include "script/ModuleRegistration.h"

#include "framework/PlaybackStatistics.h"
#include "script/SonivoSinkScript.h"
#include "script/StateEnumeration.h"
#include "script/VideoPlayerError.h"
#include "script/VideoPlayerScript.h"
#include "script/WaveOutAudioSinkScript.h"

namespace vpscript {

OrvanClassRegistrations& ClassRegistrations() {
    static OrvanClassRegistrations list;
    return list;
}

OrvanModuleMethods& ModuleMethods() {
    static OrvanModuleMethods list;
    return list;
}

OrvanModuleMethods& MoreModuleMethods() {
    static OrvanModuleMethods list;
    return list;
}

OrvanInterfaceMethods& InterfaceMethods() {
    static OrvanInterfaceMethods list;
    return list;
}

OrvanNamedObjects& NamedObjects() {
    static OrvanNamedObjects list;
    return list;
}

OrvanEnumerationList& Enumerations() {
    static OrvanEnumerationList list;
    return list;
}

OrvanExceptionList& Exceptions() {
    static OrvanExceptionList list;
    return list;
}

OrvanSignatureMap& ModuleSignatures() {
    static OrvanSignatureMap map;
    return map;
}

namespace {

// The load-time registration, in this order. They live in this one file
// so that the order holds: initialisers of one translation unit run in
// the order of their definitions.
const bool g_sonivoSink =
    (ClassRegistrations().push_back({SonivoSinkClassRecord(), SonivoSinkFactory, 0}), true);

// The functions are called for their effect and their results dropped; the closing true only gives
// the constant a value.
const bool g_statistics = (InitialBufferingStatistics(), BufferingStatistics(), DestructorTimeStatistics(), true);

const bool g_exception = (Exceptions().emplace("VideoPlayerError", VideoPlayerError), true);

const bool g_stateValues = (StoreStateValues(), true);

const bool g_stateEnumeration = [] {
    Enumerations().emplace("State", std::make_pair(int32_t(2), &StateValueGetter));
    // The table ends at the row whose name is null, so that row must stay last.
    for (const StateRow* row = StateTable(); row->name; ++row)
        StateValues().push_back({row->name, row->value, row->docstring});
    return true;
}();

const bool g_videoPlayer =
    (ClassRegistrations().push_back({VideoPlayerClassRecord(), VideoPlayerFactory, 0}), true);

const bool g_waveOutAudioSink =
    (ClassRegistrations().push_back({WaveOutAudioSinkClassRecord(), WaveOutAudioSinkFactory, 0}), true);

// The size of -1 tells Python that the module keeps its state in globals, as the lists above do,
// and does not support sub-interpreters.
PyModuleDef g_module = {PyModuleDef_HEAD_INIT, "_videoplayer", nullptr, -1, nullptr,
                        nullptr,               nullptr,        nullptr, nullptr};

}  // namespace
}  // namespace vpscript

PyMODINIT_FUNC PyInit__videoplayer() {
    using namespace vpscript;
    const OrvanClassRegistrations& classes = ClassRegistrations();
    ZuClasses->RegisterClasses(classes.data(), classes.size());
    PyObject* module = PyModule_Create(&g_module);
    if (!module) return nullptr;
    // The import fails with the error a registration step leaves set.
    bool ok = OrvanRegisterToModule(module, classes, ModuleMethods(), Enumerations(), MoreModuleMethods(),
                                    InterfaceMethods(), ModuleSignatures()) &&
              OrvanRegisterObjectsToModule(module, NamedObjects()) &&
              OrvanRegisterExceptionsToModule(module, Exceptions());
    if (ok) {
        PyObject* wrapper = reinterpret_cast<PyObject*>(ZuPyTypePtr);
        // PyModule_AddObject takes over a reference only when it succeeds, so one is added for it
        // first and given back here on failure.
        Py_INCREF(wrapper);
        if (PyModule_AddObject(module, "OrvanWrapper", wrapper) != 0) {
            Py_DECREF(wrapper);
            ok = false;
        }
    }
    // Py_CLEAR also sets module to null, so the return below reports the failed import.
    if (!ok) Py_CLEAR(module);
    return module;
}
