/*
 * Builds class records whose pointers lead back into the same EngineClass, which therefore has to
 * stay at its address.
 */
#include "objects/EngineClassRecords.h"

namespace orvan_engine {

// Without an extra interface the third entry's null iid already ends the list.
EngineClass::EngineClass(const char* className, const char* iidName, const char* extraIid)
    : classIid(className),
      interfaceIid(iidName),
      extraIid(extraIid ? extraIid : ""),
      interfaces{{&OrvanIidIRoot(), 0}, {&interfaceIid, 0}, {extraIid ? &this->extraIid : nullptr, 0}, {nullptr, 0}},
      record{Zu::Clsid("orvan", className), &classIid, "", interfaces} {}

}  // namespace orvan_engine
