// A named, recursive mutex registered with the host under its owning class
// and member name.
#pragma once

#include <QuorServices.h>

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

    void Lock() {
        if (m_mutex.try_lock()) return;
        // The host hears of a thread that blocks on another's lock.
        QuorLockContended(true);
        m_mutex.lock();
        QuorLockContended(false);
    }
    void Unlock() { m_mutex.unlock(); }
    // std::lock_guard / unique_lock compatibility.
    void lock() { Lock(); }
    void unlock() { Unlock(); }

    const char* GetClassName() const { return m_className; }
    const char* GetMemberName() const { return m_memberName; }

private:
    std::recursive_mutex m_mutex;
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
