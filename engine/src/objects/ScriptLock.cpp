/*
 * Gives up the interpreter lock for the lifetime of an OrvanScriptLockRelease, through two hooks
 * installed at run time.
 */
#include "objects/ScriptLockHooks.h"

#include <OrvanObjects.h>

#include <atomic>

namespace {

std::atomic<OrvanScriptLockReleaseHook> g_release{nullptr};
std::atomic<OrvanScriptLockRestoreHook> g_restore{nullptr};

}  // namespace

void OrvanSetScriptLockHooks(OrvanScriptLockReleaseHook release, OrvanScriptLockRestoreHook restore) {
    // Restore is stored first, so a thread that sees the new release hook also finds a way to take
    // the lock back.
    g_restore.store(restore);
    g_release.store(release);
}

OrvanScriptLockRelease::OrvanScriptLockRelease() : m_saved(nullptr) {
    if (OrvanScriptLockReleaseHook release = g_release.load()) m_saved = release();
}

OrvanScriptLockRelease::~OrvanScriptLockRelease() {
    if (m_saved) g_restore.load()(m_saved);
}
