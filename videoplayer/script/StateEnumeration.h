// The script enumeration State: the playback controller's states.
#pragma once

#include <OrvanScript.h>

#include <vector>

namespace vpscript {

// One row of the state table: name, value, docstring. The table ends with
// a row whose name is null.
struct StateRow {
    const char* name;
    int64_t value;
    const char* docstring;
};
// The table; the values are stored by StoreStateValues.
StateRow* StateTable();
void StoreStateValues();

// The State value list handed to the engine (empty until filled).
std::vector<Zu::VarChooser>& StateValues();
const std::vector<Zu::VarChooser>& StateValueGetter();

}  // namespace vpscript
