// Class records of the stand-in engine's own objects.
#pragma once

#include <OrvanObjects.h>

namespace orvan_engine {

// A record listing "IRoot" and `iid` (and `extra` when given) at offset 0.
struct EngineClass {
    EngineClass(const char* className, const char* iidName, const char* extraIid = nullptr);
    Zu::IID classIid;
    Zu::IID interfaceIid;
    Zu::IID extraIid;
    Zu::InterfaceEntry interfaces[4];
    ClassRecord record;
};

}  // namespace orvan_engine
