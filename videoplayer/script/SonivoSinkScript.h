// The script face of SonivoSink: __init__(audio_function,
// audio_position_function, channel) and the read/write member volume,
// which the engine serves straight from the sink's field (a check refuses
// values outside 0 to 2 before the engine writes them).
#pragma once

#include <OrvanObjects.h>

namespace vpscript {

const ClassRecord* SonivoSinkClassRecord();
bool SonivoSinkFactory(const Zu::IID& iid, void** out);

}  // namespace vpscript
