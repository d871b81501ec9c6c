// A stream whose bytes arrive while it is read (and, finished from the
// start, a stream over bytes in memory). Read and Seek wait on an event
// count until the bytes they need exist or the stream is finished; Append
// and Finish signal it. Whence 2 counts the offset back from the
// end, which is known once the stream is finished. While reads are
// interrupted, a Read or Seek that would wait fails instead (-1).
#include "objects/EngineClassRecords.h"

#include <OrvanObjectShell.h>
#include <QuorEventCount.h>
#include <OrvanTesting.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
#include <mutex>
#include <vector>

namespace {

class ProgressiveStream : public IOrvanProgressiveStream {
public:
    static const ClassRecord* Record() {
        static orvan_engine::EngineClass c("ProgressiveStream", "IOrvanStream", "IOrvanProgressiveStream");
        return &c.record;
    }
    const ClassRecord* GetClassInfo() override { return Record(); }

    ProgressiveStream() = default;
    ProgressiveStream(const void* data, size_t size) {
        Append(data, size);
        Finish();
    }

    int32_t Read(void* buffer, int32_t count) override {
        if (count < 0) return -1;
        std::unique_lock<std::mutex> lock(m_mutex);
        size_t want = m_position + size_t(count);
        if (!WaitFor(lock, [&] { return m_bytes.size() >= want; })) return -1;
        size_t n = std::min<size_t>(count, m_bytes.size() - std::min(m_position, m_bytes.size()));
        if (n) std::memcpy(buffer, m_bytes.data() + m_position, n);
        m_position += n;
        return int32_t(n);
    }

    int32_t Write(const void*, int32_t) override { return -1; }

    int32_t Seek(int32_t offset, int32_t whence) override {
        std::unique_lock<std::mutex> lock(m_mutex);
        int64_t target;
        if (whence == 0) {
            target = offset;
        } else if (whence == 1) {
            target = int64_t(m_position) + offset;
        } else if (whence == 2) {
            if (!WaitFor(lock, [] { return false; })) return -1;
            target = int64_t(m_bytes.size()) - offset;
        } else {
            return -1;
        }
        if (target < 0 || target > INT32_MAX) return -1;
        if (!WaitFor(lock, [&] { return int64_t(m_bytes.size()) >= target; })) return -1;
        if (target > int64_t(m_bytes.size())) return -1;
        m_position = size_t(target);
        return int32_t(target);
    }

    // The position always lies within the bytes already there.
    int32_t Tell() override {
        std::lock_guard<std::mutex> lock(m_mutex);
        return int32_t(m_position);
    }

    int32_t GetSize() override {
        std::lock_guard<std::mutex> lock(m_mutex);
        return int32_t(std::min<size_t>(m_bytes.size(), INT32_MAX));
    }

    // All or nothing: false, with nothing taken, once the stream is finished
    // or when the bytes would take it past the 32-bit interface's reach.
    bool Append(const void* data, size_t size) override {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_finished || size > size_t(INT32_MAX) - m_bytes.size()) return false;
            const uint8_t* bytes = static_cast<const uint8_t*>(data);
            m_bytes.insert(m_bytes.end(), bytes, bytes + size);
        }
        m_changed.Signal();
        return true;
    }

    bool IsFinished() override {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_finished;
    }

    void Finish() override {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_finished = true;
        }
        m_changed.Signal();
    }

    size_t GetAvailable() override {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_bytes.size();
    }

    int32_t GetWaitingReaders() override { return m_waiting.load(); }

    void InterruptReads(bool interrupt) override {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (interrupt) {
                ++m_interrupts;
            } else if (m_interrupts > 0) {
                --m_interrupts;
            }
        }
        m_changed.Signal();
    }

private:
    // False when the wait was cut short by an interruption.
    template <class Ready>
    bool WaitFor(std::unique_lock<std::mutex>& lock, Ready ready) {
        if (ready() || m_finished) return true;
        if (m_interrupts) return false;
        ++m_waiting;
        while (!ready() && !m_finished && !m_interrupts) {
            const uint64_t seen = m_changed.Read();
            lock.unlock();
            m_changed.Wait(seen);
            lock.lock();
        }
        --m_waiting;
        return ready() || m_finished;
    }

    std::mutex m_mutex;
    QuorEventCount m_changed{"ProgressiveStream"};
    std::vector<uint8_t> m_bytes;
    size_t m_position = 0;
    bool m_finished = false;
    int32_t m_interrupts = 0;  // InterruptReads(true) not yet matched
    std::atomic<int32_t> m_waiting{0};
};

}  // namespace

IOrvanProgressiveStream* OrvanCreateProgressiveStream() { return OrvanCreateObject<ProgressiveStream>(); }

IOrvanStream* OrvanCreateBytesStream(const void* data, size_t size) {
    return OrvanCreateObject<ProgressiveStream>(data, size);
}
