// A semaphore with a maximum count of one: an auto-reset event whose signal
// is remembered until somebody waits. A Post while the count is one changes
// nothing.
#pragma once

#include <QuorEventCount.h>

#include <atomic>

class QuorSemaphore {
public:
    QuorSemaphore() : m_event("QuorSemaphore") {}
    QuorSemaphore(const QuorSemaphore&) = delete;
    QuorSemaphore& operator=(const QuorSemaphore&) = delete;

    // Blocks until the count is one and takes it.
    bool Wait() {
        for (;;) {
            const uint64_t seen = m_event.Read();
            if (m_count.exchange(false)) return true;
            m_event.Wait(seen);
        }
    }

    // Releases one count; false (and no change) when the count is already one.
    bool Post() {
        if (m_count.exchange(true)) return false;
        m_event.Signal();
        return true;
    }

private:
    std::atomic<bool> m_count{false};
    QuorEventCount m_event;
};
