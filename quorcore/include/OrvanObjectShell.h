// Class templates that make a plain class into a complete engine object:
//   OrvanWeakAdapter  the IWeakObject side and the list of weak holders
//   RootQIImpl        interface queries (IWeakObject here, the rest through
//                     the class registry)
//   RootRefLock       the reference count and live-instance tracking
//   RootRefLockWR     release with weak-holder notification, and Destroy
// OrvanObject<T> is the finished object. T derives from an IRoot interface
// (its first base) and provides GetClassInfo and a static Record() with its
// class record. Counts and lists are plain data: every reference operation
// happens on the engine's main thread.
#pragma once

#include <OrvanObjects.h>
#include <TrackableContainer.h>

#include <new>
#include <utility>

template <class T>
class OrvanWeakAdapter : public T, public IWeakObject {
public:
    template <class... Args>
    explicit OrvanWeakAdapter(Args&&... args) : T(std::forward<Args>(args)...) {}
    ~OrvanWeakAdapter() { m_weakRefs.Release(); }

    // Both bases' IRoot operations meet here, so the layers above have
    // one of each to provide.
    bool QueryInterface(const Zu::IID& iid, void** out, int32_t flag) override = 0;
    void AddRef() override = 0;
    void Release() override = 0;
    int32_t GetRefCount() override = 0;
    void Destroy() override = 0;
    const ClassRecord* GetClassInfo() override { return T::GetClassInfo(); }
    void* GetReserved() override { return nullptr; }
    IRoot* GetRoot() override { return static_cast<T*>(this); }

    void AddWeakRef(IWeakRef* holder) override { m_weakRefs.push_back(holder); }
    void RemoveWeakRef(IWeakRef* holder) override {
        for (size_t i = 0; i < m_weakRefs.size(); ++i) {
            if (m_weakRefs[i] == holder) {
                m_weakRefs.erase(i);
                return;
            }
        }
    }

protected:
    bool HasWeakRefs() const { return !m_weakRefs.empty(); }
    // Tells every holder, last registered first, that the object dies.
    void TellWeakRefs() {
        while (!m_weakRefs.empty()) {
            IWeakRef* holder = m_weakRefs.back();
            m_weakRefs.pop_back();
            holder->TargetDestroyed(this);
        }
    }

private:
    TrackableContainer<IWeakRef*> m_weakRefs{"WeakRefSite/mRefs"};
};

template <class Base>
class RootQIImpl : public Base {
public:
    template <class... Args>
    explicit RootQIImpl(Args&&... args) : Base(std::forward<Args>(args)...) {}

    bool QueryInterface(const Zu::IID& iid, void** out, int32_t flag) override {
        if (iid.IsEqual(OrvanIidIWeakObject())) {
            *out = static_cast<IWeakObject*>(this);
            this->AddRef();
            return true;
        }
        if (!ZuClasses) return false;
        return ZuClasses->QueryClassInterface(this->GetRoot(), iid, out, this->GetClassInfo(), flag);
    }
};

template <class Base>
class RootRefLock : public Base {
public:
    template <class... Args>
    explicit RootRefLock(Args&&... args) : Base(std::forward<Args>(args)...) {
        if (ZuClasses) ZuClasses->TrackInstance(this->GetRoot(), +1, 0);
        m_refCount = 1;  // the creator's reference
    }
    ~RootRefLock() {
        if (ZuClasses) ZuClasses->TrackInstance(this->GetRoot(), -1, 0);
    }

    void AddRef() override { ++m_refCount; }
    int32_t GetRefCount() override { return m_refCount; }

protected:
    int32_t m_refCount = 0;
};

template <class Base>
class RootRefLockWR final : public Base {
public:
    template <class... Args>
    explicit RootRefLockWR(Args&&... args) : Base(std::forward<Args>(args)...) {}

    void Release() override {
        if (--this->m_refCount != 0) return;
        for (;;) {
            if (!this->HasWeakRefs()) {
                Destroy();
                return;
            }
            // Alive while the holders are told; one of them may take a new
            // reference and keep the object.
            this->m_refCount = 1;
            this->TellWeakRefs();
            if (--this->m_refCount != 0) return;
        }
    }

    void Destroy() override {
        this->~RootRefLockWR();
        OrvanInternalFreeObject(this);
    }
};

template <class T>
using OrvanObject = RootRefLockWR<RootRefLock<RootQIImpl<OrvanWeakAdapter<T>>>>;

// Makes a wrapped object in engine storage; it starts with one reference,
// the caller's. Null when there is no storage.
template <class T, class... Args>
T* OrvanCreateObject(Args&&... args) {
    void* block = OrvanInternalCreate(sizeof(OrvanObject<T>), T::Record()->clsid.GetName());
    if (!block) return nullptr;
    return new (block) OrvanObject<T>(std::forward<Args>(args)...);
}

// A class factory for the registry: a new object asked for `iid`; the
// creation reference is dropped, so a refused query destroys it again.
template <class T>
bool OrvanClassFactory(const Zu::IID& iid, void** out) {
    T* object = OrvanCreateObject<T>();
    if (!object) return false;
    IRoot* root = object->GetRoot();
    bool found = root->QueryInterface(iid, out, 0);
    root->Release();
    return found;
}
