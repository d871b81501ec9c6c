// A joinable thread handle that runs a member function of an object. Moved,
// never copied; destroying or move-assigning into a joinable handle ends the
// process through std::terminate, so owners join first.
#pragma once

#include <QUORMemory.h>

#include <atomic>
#include <cstdint>
#include <exception>
#include <thread>
#include <utility>

class QuorThread {
public:
    QuorThread() = default;
    QuorThread(QuorThread&& other) noexcept
        : m_thread(std::move(other.m_thread)), m_record(other.m_record), m_id(other.m_id) {
        other.m_record = nullptr;
        other.m_id = 0;
    }
    QuorThread& operator=(QuorThread&& other) noexcept {
        if (IsJoinable()) std::terminate();
        m_thread = std::move(other.m_thread);
        m_record = other.m_record;
        m_id = other.m_id;
        other.m_record = nullptr;
        other.m_id = 0;
        return *this;
    }
    QuorThread(const QuorThread&) = delete;
    QuorThread& operator=(const QuorThread&) = delete;
    ~QuorThread() {
        if (IsJoinable()) std::terminate();
    }

    // Runs (object->*function)() on a new thread. The parameter record is
    // tracked memory handed to the new thread, which frees it. When the
    // thread cannot be created the handle stays empty. The host keeps a
    // record of the thread from before it exists until it is joined.
    template <class T>
    static QuorThread Start(void (T::*function)(), T* object) {
        QuorThread result;
        auto* params = static_cast<Params<T>*>(
            QUORMallocWithTracking(sizeof(Params<T>), "QuorThread::params", __FILE__, __LINE__));
        if (!params) return result;
        QuorThreadRecord* record = QuorThreadCreated();
        new (params) Params<T>{function, object, record};
        try {
            result.m_thread = std::thread(&Routine<T>, params);
        } catch (...) {
            params->~Params<T>();
            QUORFreeWithTracking(params);
            QuorThreadReleaseRecord(record);
            return result;
        }
        result.m_record = record;
        result.m_id = NextId();
        return result;
    }

    bool IsJoinable() const { return m_thread.joinable(); }

    void Join() {
        if (m_thread.joinable()) {
            // Waiting for the thread's end is a wait the host accounts for;
            // the join after it only collects a thread that has finished.
            if (m_record) QuorThreadAwaitFinish(m_record);
            m_thread.join();
        }
        QuorThreadReleaseRecord(m_record);
        m_record = nullptr;
        m_id = 0;
    }

    uint32_t GetId() const { return m_id; }

private:
    template <class T>
    struct Params {
        void (T::*function)();
        T* object;
        QuorThreadRecord* record;
    };

    template <class T>
    static void Routine(Params<T>* params) {
        auto function = params->function;
        T* object = params->object;
        QuorThreadRecord* record = params->record;
        QuorThreadStarted(record);
        (object->*function)();
        params->~Params<T>();
        QUORFreeWithTracking(params);
        QuorThreadFinished(record);
    }

    static uint32_t NextId();

    std::thread m_thread;
    QuorThreadRecord* m_record = nullptr;
    uint32_t m_id = 0;
};

inline uint32_t QuorThread::NextId() {
    static std::atomic<uint32_t> next{1};
    return next.fetch_add(1);
}
