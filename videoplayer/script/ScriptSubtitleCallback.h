// A script callable held for the player's on_subtitle: called with
// (player, text, start_ns, end_ns). An error it raises is written to the
// log channel and cleared, as for the engine's own callbacks.
#pragma once

#include "playback/SubtitleCallback.h"

#include <OrvanScript.h>

namespace vpscript {

class ScriptSubtitleCallback final : public ISubtitleCallback {
public:
    // Takes a reference to `callable`.
    explicit ScriptSubtitleCallback(PyObject* callable);
    ~ScriptSubtitleCallback() override;
    ScriptSubtitleCallback(const ScriptSubtitleCallback&) = delete;
    ScriptSubtitleCallback& operator=(const ScriptSubtitleCallback&) = delete;

    PyObject* Callable() const { return m_callable; }
    void Call(IRoot* player, const char* text, uint32_t size, MediaTime start, MediaTime end) override;

private:
    PyObject* m_callable;
};

}  // namespace vpscript
