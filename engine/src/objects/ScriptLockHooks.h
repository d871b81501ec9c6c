// How the engine lets go of the script interpreter's lock: the script
// machinery, which links the interpreter, installs the two functions when it
// is loaded; without it OrvanScriptLockRelease does nothing.
#pragma once

#include <QuorServices.h>

// `release` gives up the lock when the calling thread holds it and returns
// what `restore` needs to take it back (null: nothing was released).
using OrvanScriptLockReleaseHook = void* (*)();
using OrvanScriptLockRestoreHook = void (*)(void* saved);
ORVAN_API void OrvanSetScriptLockHooks(OrvanScriptLockReleaseHook release, OrvanScriptLockRestoreHook restore);
