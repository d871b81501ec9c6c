/*
 * Holds the names, values and docstrings of the State enumeration, plus the value list handed to
 * the engine. Every value in the table is 0 until StoreStateValues copies in the ControllerState
 * constants, so that call has to come before the values are read. StateValues gives the list for
 * filling, and StateValueGetter gives the same list read-only.
 */
#include "script/StateEnumeration.h"

#include "framework/MediaTypes.h"

namespace vpscript {

StateRow* StateTable() {
    static StateRow table[] = {
        {"UNINITIALIZED", 0, "Player has not been properly initialized"},
        {"PARSING_METADATA", 0, "Player is receiving stream meta data"},
        {"INITIAL_BUFFERING", 0, "Player performs initial buffering of data"},
        {"PLAYING", 0, "Player is playing video"},
        {"BUFFERING", 0, "Player is buffering"},
        {"FINISHING_BUFFERING", 0, "Player performs after-buffering pause"},
        {"DONE", 0, "Player has finished playing video"},
        {nullptr, 0, nullptr},
    };
    return table;
}

void StoreStateValues() {
    // Matched to the table by position, so both must keep one order: row 3, "PLAYING", takes
    // values[3]. A new row needs a value here too.
    static const ControllerState values[] = {UNINITIALIZED,        PARSING_METADATA, INITIAL_BUFFERING, PLAYING,
                                             BUFFERING,            FINISHING_BUFFERING, DONE};
    StateRow* table = StateTable();
    for (int i = 0; table[i].name; ++i) table[i].value = values[i];
}

std::vector<Zu::VarChooser>& StateValues() {
    static std::vector<Zu::VarChooser> values;
    return values;
}

const std::vector<Zu::VarChooser>& StateValueGetter() { return StateValues(); }

}  // namespace vpscript
