// A named, recursive mutex registered with the host under its owning class
// and member name.
#pragma once

#include <QuorEventCount.h>
#include <QuorServices.h>

#include <atomic>
#include <mutex>

class QuorMutex {
public:
    // The spin count is accepted for compatibility and ignored.
    QuorMutex(const char* className, const char* memberName, unsigned spinCount = 0)
        : m_className(className), m_memberName(memberName) {
        (void)spinCount;
        QuorRegisterMutex(this, className, memberName);
    }
    QuorMutex(const QuorMutex&) = delete;
    QuorMutex& operator=(const QuorMutex&) = delete;

    // A thread that finds the mutex held waits for its release on an event
    // count, so the host sees the wait like any other.
    void Lock() {
        if (m_mutex.try_lock()) return;
        m_contenders.fetch_add(1);
        for (;;) {
            const uint64_t seen = m_released.Read();
            if (m_mutex.try_lock()) break;
            m_released.Wait(seen);
        }
        m_contenders.fetch_sub(1);
    }
    void Unlock() {
        m_mutex.unlock();
        std::atomic_thread_fence(std::memory_order_seq_cst);
        if (m_contenders.load() > 0) m_released.Signal();
    }
    // std::lock_guard / unique_lock compatibility.
    void lock() { Lock(); }
    void unlock() { Unlock(); }

    const char* GetClassName() const { return m_className; }
    const char* GetMemberName() const { return m_memberName; }

private:
    std::recursive_mutex m_mutex;
    std::atomic<int> m_contenders{0};
    QuorEventCount m_released{"QuorMutex"};
    const char* m_className;
    const char* m_memberName;
};

// Holds a QuorMutex for the scope.
class QuorMutexLock {
public:
    explicit QuorMutexLock(QuorMutex& mutex) : m_mutex(mutex) { m_mutex.Lock(); }
    ~QuorMutexLock() { m_mutex.Unlock(); }
    QuorMutexLock(const QuorMutexLock&) = delete;
    QuorMutexLock& operator=(const QuorMutexLock&) = delete;

private:
    QuorMutex& m_mutex;
};
