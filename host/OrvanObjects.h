// The engine's object model as the module sees it: identifiers by name,
// class records, the base interface IRoot, weak references, the class
// registry (ZuClasses), the per-tick event service (ZuOS), object storage
// and script callbacks.
#pragma once

#include <QuorServices.h>

#include <cstddef>
#include <cstdint>

namespace Zu {

// An interface id. Two ids are equal when their names are.
class ORVAN_API IID {
public:
    explicit constexpr IID(const char* name) : m_name(name) {}
    bool IsEqual(const IID& other) const;
    const char* GetName() const { return m_name; }

private:
    const char* m_name;
};

// A class id: the module's name and the class's name.
class ORVAN_API Clsid {
public:
    constexpr Clsid(const char* module, const char* name) : m_module(module), m_name(name) {}
    bool IsEqual(const Clsid& other) const;
    const char* GetModule() const { return m_module; }
    const char* GetName() const { return m_name; }

private:
    const char* m_module;
    const char* m_name;
};

// One interface a class offers, at a byte offset from the object's IRoot.
// A table of them ends with an entry whose iid is null.
struct InterfaceEntry {
    const IID* iid;
    intptr_t offset;
};

}  // namespace Zu

struct MemberDescriptor;
struct PyMethodDef;
struct _typeobject;
struct OrvanSignatureMap;

// What the engine knows of a class. Classes without a script face leave
// the fields after the interface table at zero (OrvanScript.h describes
// them).
struct ClassRecord {
    Zu::Clsid clsid;
    const Zu::IID* classIid;
    const char* docstring;
    const Zu::InterfaceEntry* interfaces;
    const MemberDescriptor* members = nullptr;  // ends with an all-zero record
    PyMethodDef* methods = nullptr;             // ends with an all-zero record
    intptr_t reserved[3] = {0, 0, 0};
    _typeobject* type = nullptr;  // the class's script type
    intptr_t words[2] = {0, 0};
    const OrvanSignatureMap* signatures = nullptr;
};

// The base interface of every engine object. Operations in this order.
class IRoot {
public:
    virtual const ClassRecord* GetClassInfo() = 0;
    // flag: 0 from class factories, 1 from weak holders.
    virtual bool QueryInterface(const Zu::IID& iid, void** out, int32_t flag) = 0;
    virtual void AddRef() = 0;
    virtual void Release() = 0;
    virtual void* GetReserved() = 0;  // always null
    virtual int32_t GetRefCount() = 0;
    virtual IRoot* GetRoot() = 0;
    virtual void Destroy() = 0;

protected:
    ~IRoot() = default;  // objects end through Release
};

class IWeakObject;

// A holder that is told when its target dies.
class IWeakRef {
public:
    virtual void TargetDestroyed(IWeakObject* target) = 0;

protected:
    ~IWeakRef() = default;
};

// The side of an object that keeps the list of its weak holders.
class IWeakObject : public IRoot {
public:
    virtual void AddWeakRef(IWeakRef* holder) = 0;
    virtual void RemoveWeakRef(IWeakRef* holder) = 0;

protected:
    ~IWeakObject() = default;
};

// An object that the engine can notify (argument reserved).
class INotify : public IRoot {
public:
    virtual bool Notify(void* argument) = 0;

protected:
    ~INotify() = default;
};

// A listener of the per-tick event. The five arguments carry nothing the
// module uses.
class IOrvanEvents {
public:
    virtual void OnEvent(int32_t event, int32_t flags, void* a, void* b, void* c) = 0;

protected:
    ~IOrvanEvents() = default;
};

// Well-known interface ids.
ORVAN_API const Zu::IID& OrvanIidIRoot();
ORVAN_API const Zu::IID& OrvanIidIWeakObject();

namespace Zu {

using ClassFactory = bool (*)(const IID& iid, void** out);

struct ClassRegistration {
    const ClassRecord* record;
    ClassFactory factory;
    intptr_t reserved;  // 0
};

// The class registry.
class IClasses {
public:
    virtual void RegisterClasses(const ClassRegistration* registrations, size_t count) = 0;
    // Looks `iid` up in the record's interface table; on a match stores the
    // interface in `out`, adds a reference and returns true. Otherwise
    // returns false and leaves `out` alone.
    virtual bool QueryClassInterface(IRoot* object, const IID& iid, void** out, const ClassRecord* record,
                                     int32_t flag) = 0;
    // Counts the live instances of the object's class (+1 or -1).
    virtual void TrackInstance(IRoot* object, int32_t delta, int32_t reserved) = 0;

protected:
    ~IClasses() = default;
};

// The per-tick event service: every listener's OnEvent runs once per
// engine tick on the main thread. A listener removed during a tick is not
// called after its removal.
class IOS {
public:
    virtual void AddEventListener(IOrvanEvents* listener, int32_t reserved) = 0;
    virtual void RemoveEventListener(IOrvanEvents* listener, int32_t reserved) = 0;

protected:
    ~IOS() = default;
};

}  // namespace Zu

ORVAN_API extern Zu::IClasses* ZuClasses;
ORVAN_API extern Zu::IOS* ZuOS;

// Storage for one engine object of the named class; null when there is none.
ORVAN_API void* OrvanInternalCreate(size_t size, const char* className);
ORVAN_API void OrvanInternalFreeObject(void* block);

// ---- script callbacks --------------------------------------------------
enum OrvanScriptCallbackStatus : int32_t {
    OrvanScriptCallback_Called = 0,
    OrvanScriptCallback_NoCallable = 1,
    OrvanScriptCallback_Raised = 2,
};

// What a callback holds: a script callable (or, in C++ tests, a stand-in
// for one). Invoke must not touch the holder once the call has begun, since
// the call may replace or destroy it.
class OrvanCallable {
public:
    virtual ~OrvanCallable() = default;
    virtual OrvanScriptCallbackStatus Invoke(IRoot* self, const int32_t* integers, int32_t count) = 0;
};

// A script callable held by an engine object (a script member). Its first
// field is the callable; an unset callback has none.
class ORVAN_API OrvanScriptCallback {
public:
    OrvanScriptCallback();
    ~OrvanScriptCallback();
    OrvanScriptCallback(const OrvanScriptCallback&) = delete;
    OrvanScriptCallback& operator=(const OrvanScriptCallback&) = delete;

    bool IsValid() const { return m_callable != nullptr; }
    // Calls the callable with `self` wrapped for scripts followed by the
    // integers. An error the call raises is written to the log channel and
    // cleared. The callable may be replaced or the callback destroyed from
    // inside the call.
    OrvanScriptCallbackStatus Call(IRoot* self, const int32_t* integers = nullptr, int32_t count = 0);
    // Takes ownership of `callable` (null: unset), ending the previous one.
    void Reset(OrvanCallable* callable);

    OrvanCallable* m_callable;
};

// ---- waiting inside a script call ----------------------------------------
// Lets other script threads run while this thread waits for worker threads
// (a join, a teardown): while the object lives, the interpreter's lock is
// given up when this thread holds it, and it is taken back at the end. On
// a thread without the lock, or in a process without an interpreter, it
// does nothing. No script object may be touched inside, and whatever
// other script threads may reach must be in a consistent state before.
class ORVAN_API OrvanScriptLockRelease {
public:
    OrvanScriptLockRelease();
    ~OrvanScriptLockRelease();
    OrvanScriptLockRelease(const OrvanScriptLockRelease&) = delete;
    OrvanScriptLockRelease& operator=(const OrvanScriptLockRelease&) = delete;

private:
    void* m_saved;
};
