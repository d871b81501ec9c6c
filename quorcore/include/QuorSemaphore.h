// A semaphore with a maximum count of one: an auto-reset event whose signal
// is remembered until somebody waits. A Post while the count is one changes
// nothing.
#pragma once

#include <condition_variable>
#include <mutex>

class QuorSemaphore {
public:
    QuorSemaphore() = default;
    QuorSemaphore(const QuorSemaphore&) = delete;
    QuorSemaphore& operator=(const QuorSemaphore&) = delete;

    // Blocks until the count is one and takes it.
    bool Wait() {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_cond.wait(lock, [this] { return m_count; });
        m_count = false;
        return true;
    }

    // Releases one count; false (and no change) when the count is already one.
    bool Post() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_count) return false;
            m_count = true;
        }
        m_cond.notify_one();
        return true;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cond;
    bool m_count = false;
};
