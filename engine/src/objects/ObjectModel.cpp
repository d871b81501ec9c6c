// Stand-in engine object model: identifiers, the class registry with live
// instance counts, object storage, the per-tick event service and script
// callbacks (driven by C++ test callables until a script host exists).
#include <OrvanTesting.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

// The pointer comparison settles the common case and makes two null names equal; one null name
// never equals a real one.
bool Zu::IID::IsEqual(const IID& other) const {
    if (m_name == other.m_name) return true;
    return m_name && other.m_name && std::strcmp(m_name, other.m_name) == 0;
}

// Module and name both have to match, and in each part two nulls count as equal.
bool Zu::Clsid::IsEqual(const Clsid& other) const {
    auto same = [](const char* a, const char* b) { return a == b || (a && b && std::strcmp(a, b) == 0); };
    return same(m_module, other.m_module) && same(m_name, other.m_name);
}

// The id is built on the first call, so static initializers in other files can use it whatever
// order they run in.
const Zu::IID& OrvanIidIRoot() {
    static const Zu::IID iid("IRoot");
    return iid;
}

const Zu::IID& OrvanIidIWeakObject() {
    static const Zu::IID iid("IWeakObject");
    return iid;
}

namespace {

// Maps class names to factories and to live counts. One mutex guards both maps and is not
// recursive, so no code that might call back into the registry may run while it is held.
class ClassRegistry final : public Zu::IClasses {
public:
    // The key is the class name without its module; registering a name again replaces its factory.
    // Entries without a record are skipped.
    void RegisterClasses(const Zu::ClassRegistration* registrations, size_t count) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (size_t i = 0; i < count; ++i) {
            const Zu::ClassRegistration& r = registrations[i];
            if (r.record) m_factories[r.record->clsid.GetName()] = r.factory;
        }
    }

    // On success the caller owns the reference added here and has to release it. On failure `*out`
    // is left as it was, so the result has to be tested first.
    bool QueryClassInterface(IRoot* object, const Zu::IID& iid, void** out, const ClassRecord* record,
                             int32_t) override {
        if (!object || !record || !record->interfaces) return false;
        // The list has no length: the entry with a null iid ends it. The first match wins, and its
        // offset in bytes is added to the object's address, so offset 0 returns the object pointer
        // itself.
        for (const Zu::InterfaceEntry* e = record->interfaces; e->iid; ++e) {
            if (!e->iid->IsEqual(iid)) continue;
            *out = reinterpret_cast<char*>(object) + e->offset;
            object->AddRef();
            return true;
        }
        return false;
    }

    void TrackInstance(IRoot* object, int32_t delta, int32_t) override {
        // The virtual call is made before the mutex is taken, so an object's own code does not run
        // under the lock.
        const ClassRecord* record = object ? object->GetClassInfo() : nullptr;
        std::lock_guard<std::mutex> lock(m_mutex);
        m_live[record ? record->clsid.GetName() : "(no class)"] += delta;
    }

    int64_t Live(const std::string& name) {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_live.find(name);
        return it == m_live.end() ? 0 : it->second;
    }

    std::map<std::string, int64_t> All() {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::map<std::string, int64_t> all;
        // A class whose instances are all gone is left out: after +1, +1, -2 its entry stays in
        // the map with 0 but is not reported.
        for (const auto& [name, count] : m_live)
            if (count != 0) all[name] = count;
        return all;
    }

    Zu::ClassFactory Factory(const std::string& name) {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_factories.find(name);
        return it == m_factories.end() ? nullptr : it->second;
    }

private:
    std::mutex m_mutex;
    std::unordered_map<std::string, int64_t> m_live;
    std::unordered_map<std::string, Zu::ClassFactory> m_factories;
};

// Listeners carry a serial number, so a tick can tell a listener removed
// (and perhaps another added at the same address) from one still present.
class EventService final : public Zu::IOS {
public:
    // Adding a listener twice makes two entries with different serials, so it is called twice per
    // tick. Null is ignored.
    void AddEventListener(IOrvanEvents* listener, int32_t) override {
        if (listener) m_listeners.push_back({listener, ++m_serial});
    }

    // Takes out only the earliest entry of the listener; an unknown one is ignored.
    void RemoveEventListener(IOrvanEvents* listener, int32_t) override {
        auto it = std::find_if(m_listeners.begin(), m_listeners.end(),
                               [&](const Entry& e) { return e.listener == listener; });
        if (it != m_listeners.end()) m_listeners.erase(it);
    }

    // Listeners added during the tick wait for the next one.
    void Tick() {
        // OnEvent may add or remove listeners, which would invalidate iterators into m_listeners,
        // so the loop runs over a copy.
        std::vector<Entry> snapshot = m_listeners;
        for (const Entry& entry : snapshot) {
            // The live list is searched again before each call. If listener 1 removes listener 2
            // and a new one appears at the same address with serial 3, serial 2 is no longer found
            // and the new listener is not called in this tick.
            bool present = std::any_of(m_listeners.begin(), m_listeners.end(),
                                       [&](const Entry& e) { return e.serial == entry.serial; });
            if (present) entry.listener->OnEvent(0, 0, nullptr, nullptr, nullptr);
        }
    }

    size_t Count() const { return m_listeners.size(); }

private:
    struct Entry {
        IOrvanEvents* listener;
        uint64_t serial;
    };
    std::vector<Entry> m_listeners;
    uint64_t m_serial = 0;
};

ClassRegistry& Registry() {
    static ClassRegistry* registry = new ClassRegistry;  // outlives static destructors
    return *registry;
}

// Never destroyed, like the registry, so listeners can still be removed while static objects are
// being torn down.
EventService& Events() {
    static EventService* events = new EventService;
    return *events;
}

// The callable behind a callback: shared, so that a call in progress keeps
// it alive when the callback is reassigned or destroyed from inside.
struct TestCallable final : OrvanCallable {
    explicit TestCallable(OrvanTestCallable f) : function(std::make_shared<OrvanTestCallable>(std::move(f))) {}
    OrvanScriptCallbackStatus Invoke(IRoot* self, const int32_t* integers, int32_t count) override {
        std::shared_ptr<OrvanTestCallable> keep = function;
        // A negative count is treated as 0 and gives an empty argument list.
        std::vector<int32_t> arguments(integers, integers + (count > 0 ? count : 0));
        return (*keep)(self, arguments) ? OrvanScriptCallback_Called : OrvanScriptCallback_Raised;
    }
    std::shared_ptr<OrvanTestCallable> function;
};

}  // namespace

// These lead to the same two objects that the functions below query, so what is tracked through
// ZuClasses shows up in OrvanLiveInstances.
Zu::IClasses* ZuClasses = &Registry();
Zu::IOS* ZuOS = &Events();

// The block has to go back through OrvanInternalFreeObject, which uses the matching tracked free.
// A null class name only changes the label.
void* OrvanInternalCreate(size_t size, const char* className) {
    return QUORMallocWithTracking(size, className ? className : "(engine object)", __FILE__, __LINE__);
}

void OrvanInternalFreeObject(void* block) { QUORFreeWithTracking(block); }

OrvanScriptCallback::OrvanScriptCallback() : m_callable(nullptr) {}

OrvanScriptCallback::~OrvanScriptCallback() { Reset(nullptr); }

// Takes ownership of `callable`. The new pointer is stored before the old callable is deleted,
// because that deletion can run script code which reaches this callback again and must not find a
// dangling pointer.
void OrvanScriptCallback::Reset(OrvanCallable* callable) {
    OrvanCallable* old = m_callable;
    m_callable = callable;
    delete old;
}

OrvanScriptCallbackStatus OrvanScriptCallback::Call(IRoot* self, const int32_t* integers, int32_t count) {
    if (!m_callable) return OrvanScriptCallback_NoCallable;
    return m_callable->Invoke(self, integers, count);
}

// An empty function unsets the callback, so a later Call reports OrvanScriptCallback_NoCallable.
void OrvanSetTestCallback(OrvanScriptCallback& callback, OrvanTestCallable function) {
    callback.Reset(function ? new TestCallable(std::move(function)) : nullptr);
}

void OrvanTick() {
    OrvanHostStep([] { Events().Tick(); });
}

size_t OrvanEventListenerCount() { return Events().Count(); }

int64_t OrvanLiveInstances(const std::string& className) { return Registry().Live(className); }

std::map<std::string, int64_t> OrvanLiveInstanceCounts() { return Registry().All(); }

// Factory() has given up the registry's mutex by the time the factory runs; a factory that reaches
// TrackInstance would otherwise deadlock.
bool OrvanCreateInstance(const std::string& className, const Zu::IID& iid, void** out) {
    Zu::ClassFactory factory = Registry().Factory(className);
    return factory && factory(iid, out);
}
