// The result of a script-facing operation: kind 0 is success, other kinds
// name the engine's standard script error to raise with the message.
#pragma once

#include <cstdint>

enum ScriptErrorKind : int32_t {
    ScriptError_None = 0,
    ScriptError_Value = 12,
};

struct ScriptResult {
    int32_t kind = ScriptError_None;
    const char* message = nullptr;

    bool IsSuccess() const { return kind == ScriptError_None; }
};
