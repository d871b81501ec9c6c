// Bounded, blocking, thread-safe queue of frames between two pipeline
// stages: one producer, one consumer, plus non-blocking inspection from the
// main thread.
//
// Decoded queues (PcmFrame, YuvFrame, VideoFrame) hold FramePtr<T>s that
// carry the queue's owner; frames the queue drops go back to that owner.
// Encoded queues (IEncodedFrame) own their frames and destroy them when they
// drop them. A queue is limited either by a frame count or, for encoded
// queues, by the time span between its first and last frame.
//
// A queue is open, ended or shut down. Close ends it (end of stream): a
// closed queue drops what is pushed and, once empty, hands consumers null;
// Flush empties it and reopens it (a seek). Shutdown closes it for good:
// Flush still empties it but never reopens it, for a queue nobody reads any
// more. Encoded queues can also carry hard limits on their frame count and
// payload bytes, which hold whatever their timestamps say.
#pragma once

#include "FramePtr.h"
#include "IEncodedFrame.h"
#include "MediaTypes.h"
#include "TrackedAllocator.h"

#include <QuorEventCount.h>
#include <QuorMutex.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>

template <class T>
struct FrameQueueTraits {
    using Element = FramePtr<T>;
    static Element Wrap(T* frame, FrameOwner<T>* owner) { return Element(frame, owner); }
    static MediaTime Timestamp(const Element& e) { return e->timestamp; }
    static uint64_t Bytes(const Element&) { return 0; }
};

template <>
struct FrameQueueTraits<IEncodedFrame> {
    using Element = EncodedFramePtr;
    static Element Wrap(IEncodedFrame* frame, void*) { return Element(frame); }
    static MediaTime Timestamp(const Element& e) { return e->GetTimestamp(); }
    // Payload bytes: every chunk and the alpha chunk.
    static uint64_t Bytes(const Element& e) {
        uint64_t bytes = 0;
        const uint8_t* data = nullptr;
        uint32_t size = 0;
        for (int32_t i = 0; i < e->GetChunkCount(); ++i)
            if (e->GetChunk(i, data, size)) bytes += size;
        if (e->GetAlphaChunk(data, size)) bytes += size;
        return bytes;
    }
};

// A duration limit for the encoded audio queue.
struct FrameQueueSpan {
    int64_t nanoseconds;
};

constexpr uint32_t kFrameQueueUnlimited = 0xffffffffu;

template <class T>
class FrameQueue {
    using Traits = FrameQueueTraits<T>;

public:
    using Element = typename Traits::Element;
    using Owner = std::conditional_t<std::is_same_v<T, IEncodedFrame>, void, FrameOwner<T>>;

    explicit FrameQueue(uint32_t countLimit, Owner* owner = nullptr)
        : m_frames(TrackedAllocator<Element>("FrameQueue::m_frames")),
          m_mutex("FrameQueue", "m_mutex"),
          m_countLimit(countLimit),
          m_owner(owner) {}
    explicit FrameQueue(FrameQueueSpan span)
        : m_frames(TrackedAllocator<Element>("FrameQueue::m_frames")),
          m_mutex("FrameQueue", "m_mutex"),
          m_spanLimited(true),
          m_spanLimit(span.nanoseconds) {}
    FrameQueue(const FrameQueue&) = delete;
    FrameQueue& operator=(const FrameQueue&) = delete;
    ~FrameQueue() { Clear(); }

    // Appends the frame, waiting while the queue is full. A closed queue
    // drops the frame instead (never blocking). Takes ownership in every case.
    void Push(T* frame) {
        Push(frame, [] { return false; });
    }

    // As Push, but the frame is dropped instead when `refuse()`, asked under
    // the queue's lock once there is room, is true: a producer whose frame
    // may have become stale while it waited or prepared it (a flush of the
    // queue meant to remove it took place meanwhile) drops it then, and a
    // flush that precedes the change `refuse` reads never misses it.
    template <class Refuse>
    void Push(T* frame, Refuse&& refuse) {
        Element element = Traits::Wrap(frame, m_owner);
        std::unique_lock<QuorMutex> lock(m_mutex);
        for (;;) {
            if (m_closed || (!IsFullByLimit() && refuse())) {
                lock.unlock();
                element = Element();  // released outside the lock
                Signal();
                return;
            }
            if (!IsFullByLimit()) break;
            WaitForChange(lock);
        }
        m_bytes += Traits::Bytes(element);
        m_frames.push_back(std::move(element));
        lock.unlock();
        Signal();
    }

    // Waits while the queue is full and open, so that a producer can take a
    // frame for its next push only once that push will not wait. False once
    // the queue is closed.
    bool WaitForRoom() {
        std::unique_lock<QuorMutex> lock(m_mutex);
        while (!m_closed && IsFullByLimit()) WaitForChange(lock);
        return !m_closed;
    }

    // Removes and returns the first frame, waiting while the queue is empty
    // and open; null once the queue is closed and empty.
    Element Pop() {
        std::unique_lock<QuorMutex> lock(m_mutex);
        while (m_frames.empty()) {
            if (m_closed) return Element();
            WaitForChange(lock);
        }
        Element element = TakeFront();
        lock.unlock();
        Signal();
        return element;
    }

    // Pop without waiting: null when the queue is empty.
    Element TryPop() {
        std::unique_lock<QuorMutex> lock(m_mutex);
        if (m_frames.empty()) return Element();
        Element element = TakeFront();
        lock.unlock();
        Signal();
        return element;
    }

    // TryPop for a consumer that keeps the frame a while (the picture on
    // show): the frame stays counted against the count limit until
    // ReleaseHeld or the next TryPopHeld, so that the producer holds no more
    // frames in all than the limit. One frame is held at a time.
    Element TryPopHeld() {
        std::unique_lock<QuorMutex> lock(m_mutex);
        Element element = m_frames.empty() ? Element() : TakeFront();
        const bool changed = element || m_held != 0;
        m_held = element ? 1 : 0;
        lock.unlock();
        if (changed) Signal();
        return element;
    }
    // After the held frame has gone back to its owner.
    void ReleaseHeld() {
        {
            QuorMutexLock lock(m_mutex);
            if (m_held == 0) return;
            m_held = 0;
        }
        Signal();
    }

    // The frame at `index` (0 = first), still owned by the queue, or null.
    // Valid until it is popped or flushed out.
    T* PeekAt(size_t index) {
        QuorMutexLock lock(m_mutex);
        return index < m_frames.size() ? m_frames[index].get() : nullptr;
    }
    T* Front() { return PeekAt(0); }
    T* Back() {
        QuorMutexLock lock(m_mutex);
        return m_frames.empty() ? nullptr : m_frames.back().get();
    }

    // Calls `look` with the first frame under the queue lock (so no consumer
    // can take it meanwhile) and returns its result; false when empty.
    template <class Look>
    bool InspectFront(Look&& look) {
        QuorMutexLock lock(m_mutex);
        return !m_frames.empty() && look(*m_frames.front());
    }

    // True when `look` holds for a queued frame, each seen under the queue
    // lock (a flush cannot free it meanwhile).
    template <class Look>
    bool AnyQueued(Look&& look) {
        QuorMutexLock lock(m_mutex);
        for (const Element& element : m_frames)
            if (look(*element)) return true;
        return false;
    }

    // Timestamp of the frame at `index`, read under the lock.
    // Calls `read` with the frame at `index` (0 the front) under the queue's
    // lock; false when there is none.
    template <class Read>
    bool ReadAt(size_t index, Read&& read) {
        QuorMutexLock lock(m_mutex);
        if (index >= m_frames.size()) return false;
        read(*m_frames[index]);
        return true;
    }

    bool TimestampAt(size_t index, MediaTime& timestamp) {
        QuorMutexLock lock(m_mutex);
        if (index >= m_frames.size()) return false;
        timestamp = Traits::Timestamp(m_frames[index]);
        return true;
    }

    uint32_t Count() {
        QuorMutexLock lock(m_mutex);
        return static_cast<uint32_t>(m_frames.size());
    }

    void SetLimit(uint32_t countLimit) {
        QuorMutexLock lock(m_mutex);
        m_countLimit = countLimit;
    }

    // Limits that hold beside the count or span limit: the queue is full
    // once it holds `maxFrames` frames or `maxBytes` payload bytes.
    void SetHardLimits(uint32_t maxFrames, uint64_t maxBytes) {
        QuorMutexLock lock(m_mutex);
        m_hardFrameLimit = maxFrames;
        m_hardByteLimit = maxBytes;
    }

    // Payload bytes queued (encoded queues; 0 for decoded ones).
    uint64_t Bytes() {
        QuorMutexLock lock(m_mutex);
        return m_bytes;
    }

    // The count limit (kFrameQueueUnlimited for span-limited queues).
    uint32_t Limit() {
        QuorMutexLock lock(m_mutex);
        return m_spanLimited ? kFrameQueueUnlimited : m_countLimit;
    }

    // Closed, or at the limit.
    bool IsFull() {
        QuorMutexLock lock(m_mutex);
        return m_closed || IsFullByLimit();
    }

    // Signed difference between the last and the first frame's timestamps;
    // 0 when the queue is empty.
    int64_t QueuedSpan() {
        QuorMutexLock lock(m_mutex);
        if (m_frames.empty()) return 0;
        return static_cast<int64_t>(Traits::Timestamp(m_frames.back()) - Traits::Timestamp(m_frames.front()));
    }

    void Close() {
        {
            QuorMutexLock lock(m_mutex);
            m_closed = true;
        }
        Signal();
        m_reopenings.Signal();
    }

    // Closes the queue for good: no flush reopens it.
    void Shutdown() {
        {
            QuorMutexLock lock(m_mutex);
            m_closed = true;
            m_shutDown = true;
        }
        Signal();
        m_reopenings.Signal();
    }

    bool IsClosed() {
        QuorMutexLock lock(m_mutex);
        return m_closed;
    }

    bool IsShutDown() {
        QuorMutexLock lock(m_mutex);
        return m_shutDown;
    }

    // Releases every queued frame (last to first) and reopens the queue
    // unless it was shut down.
    void Flush() {
        {
            QuorMutexLock lock(m_mutex);
            while (!m_frames.empty()) m_frames.pop_back();
            m_bytes = 0;
            m_closed = m_shutDown;
            m_flushCount.fetch_add(1, std::memory_order_relaxed);
        }
        Signal();
        m_reopenings.Signal();
    }

    // For a consumer that met the end of its input (closed and drained):
    // waits until the queue is reopened by a flush after a seek, or holds
    // frames again. False when `stop` is set first: whoever sets it calls
    // WakeWaiters (or closes the queue) afterwards.
    bool WaitForReopen(const std::atomic<bool>& stop) {
        for (;;) {
            const uint64_t seen = m_reopenings.Read();
            if (stop.load()) return false;
            {
                QuorMutexLock lock(m_mutex);
                if (!m_closed || !m_frames.empty()) return true;
            }
            m_reopenings.Wait(seen);
        }
    }

    // Signalled at every flush, close and shutdown, and by WakeWaiters, but
    // not by pushes and pops: a consumer that waits for something else
    // besides (a sound device) watches it to see a seek or the end coming.
    QuorEventCount& ReopenEvent() { return m_reopenings; }
    // Wakes whoever waits in WaitForReopen or on ReopenEvent, to look at its
    // stop flag.
    void WakeWaiters() { m_reopenings.Signal(); }

    // Number of flushes so far: lets a consumer that holds a popped frame
    // tell whether a flush happened since.
    uint64_t FlushCount() const { return m_flushCount.load(std::memory_order_relaxed); }

    Owner* GetOwner() const { return m_owner; }

private:
    Element TakeFront() {
        Element element = std::move(m_frames.front());
        m_frames.pop_front();
        m_bytes -= Traits::Bytes(element);
        return element;
    }

    bool IsFullByLimit() {
        if (!m_frames.empty() && (m_frames.size() >= m_hardFrameLimit || m_bytes >= m_hardByteLimit)) return true;
        if (m_spanLimited) {
            if (m_frames.empty()) return false;
            int64_t span = static_cast<int64_t>(Traits::Timestamp(m_frames.back()) -
                                                Traits::Timestamp(m_frames.front()));
            return span >= m_spanLimit;
        }
        return m_frames.size() + m_held >= m_countLimit;
    }

    // Waiting protocol: the waiter reads the change count under the queue
    // lock, releases the lock and sleeps until the count moves. Every change
    // signals after releasing the queue lock, so no wake-up is lost and
    // neither side can swallow the other's wake-up.
    void WaitForChange(std::unique_lock<QuorMutex>& lock) {
        const uint64_t seen = m_changes.Read();
        lock.unlock();
        m_changes.Wait(seen);
        lock.lock();
    }

    void Signal() { m_changes.Signal(); }

    void Clear() {
        QuorMutexLock lock(m_mutex);
        while (!m_frames.empty()) m_frames.pop_back();
        m_bytes = 0;
    }

    std::deque<Element, TrackedAllocator<Element>> m_frames;
    QuorMutex m_mutex;
    QuorEventCount m_changes{"FrameQueue"};
    QuorEventCount m_reopenings{"FrameQueue reopening"};
    bool m_closed = false;
    bool m_shutDown = false;
    bool m_spanLimited = false;
    uint32_t m_hardFrameLimit = kFrameQueueUnlimited;
    uint64_t m_hardByteLimit = ~uint64_t(0);
    uint64_t m_bytes = 0;
    uint32_t m_countLimit = kFrameQueueUnlimited;
    uint32_t m_held = 0;  // a popped frame its consumer still keeps (TryPopHeld)
    int64_t m_spanLimit = 0;
    Owner* m_owner = nullptr;
    std::atomic<uint64_t> m_flushCount{0};
};

using EncodedFrameQueue = FrameQueue<IEncodedFrame>;
