// Weak and counted holders of engine objects (main thread only).
#pragma once

#include <OrvanObjects.h>

// Points at an object without keeping it alive; emptied when the object
// dies. I is an IRoot-derived interface.
template <class I>
class OrvanWeakRef : public IWeakRef {
public:
    OrvanWeakRef() = default;
    OrvanWeakRef(const OrvanWeakRef&) = delete;
    OrvanWeakRef& operator=(const OrvanWeakRef&) = delete;
    ~OrvanWeakRef() { Assign(nullptr); }

    // Holds `target` (or nothing). An object without IWeakObject leaves the
    // holder empty.
    void Assign(I* target) {
        if (m_target) {
            if (IWeakObject* weak = QueryWeak(m_target)) {
                weak->RemoveWeakRef(this);
                weak->Release();
            }
            m_target = nullptr;
        }
        if (!target) return;
        if (IWeakObject* weak = QueryWeak(target)) {
            weak->AddWeakRef(this);
            m_target = target;
            weak->Release();
        }
    }

    // A counted reference to the target, or null; the caller releases it.
    I* Lock() {
        I* target = m_target;
        if (target) target->AddRef();
        return target;
    }

    I* Get() const { return m_target; }

    void TargetDestroyed(IWeakObject*) override { m_target = nullptr; }

private:
    static IWeakObject* QueryWeak(I* target) {
        void* out = nullptr;
        if (!target->QueryInterface(OrvanIidIWeakObject(), &out, 1)) return nullptr;
        return static_cast<IWeakObject*>(out);
    }

    I* m_target = nullptr;
};

// A counted reference that is released when the holder goes.
template <class I>
class OrvanRef {
public:
    OrvanRef() = default;
    // Takes over a reference the caller already holds.
    explicit OrvanRef(I* adopted) : m_object(adopted) {}
    OrvanRef(const OrvanRef&) = delete;
    OrvanRef& operator=(const OrvanRef&) = delete;
    ~OrvanRef() { Reset(); }

    void Reset(I* adopted = nullptr) {
        I* old = m_object;
        m_object = adopted;
        if (old) old->Release();
    }
    I* get() const { return m_object; }
    I* operator->() const { return m_object; }
    explicit operator bool() const { return m_object != nullptr; }

private:
    I* m_object = nullptr;
};
