#include "TestSupport.h"

#include "framework/FramePools.h"
#include "framework/FrameQueue.h"
#include "TestFrames.h"
#include "webm/TestEncodedFrame.h"

#include <atomic>
#include <future>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

using vptest::Stamp;

// Owner that pools returned video frames and records what came back.
class TestVideoOwner : public FrameOwner<VideoFrame> {
public:
    TestVideoOwner() : pool(mutex, "test/videoPool") {}
    void ReturnFrame(VideoFrame* frame) override {
        returned.fetch_add(1);
        if (onReturn) onReturn();
        pool.Return(frame);
    }
    VideoFrame* Make(MediaTime t) {
        VideoFrame* f = pool.Acquire(2, 2);
        f->timestamp = t;
        return f;
    }
    QuorMutex mutex{"test", "m_poolMutex"};
    VideoFramePool pool;
    std::atomic<int> returned{0};
    std::function<void()> onReturn;
};

// Runs `call` on a thread and reports whether it is still blocked after a
// short while; then lets the test release it.
template <class F>
struct Background {
    explicit Background(F f) : future(std::async(std::launch::async, std::move(f))) {}
    bool StillBlocked() { return future.wait_for(50ms) == std::future_status::timeout; }
    bool Finishes() { return future.wait_for(60s) == std::future_status::ready; }
    std::future<std::invoke_result_t<F>> future;
};

}  // namespace

TEST(FrameQueue, ClosedQueueDeliversWhatItHoldsThenNull) {
    vptest::TrackedMemoryCheck memory;
    EncodedFrameQueue queue(5);
    queue.Push(Stamp(1));
    queue.Push(Stamp(2));
    queue.Close();
    EXPECT_TRUE(queue.IsFull());  // closed counts as full
    EXPECT_EQ(queue.Pop()->GetTimestamp(), 1u);
    EXPECT_EQ(queue.Pop()->GetTimestamp(), 2u);
    EXPECT_EQ(queue.Pop(), nullptr);
    EXPECT_EQ(queue.Pop(), nullptr);
    // A push into the closed queue is dropped (and destroyed) at once.
    queue.Push(Stamp(3));
    EXPECT_EQ(queue.Count(), 0u);
    // Flush reopens.
    queue.Flush();
    EXPECT_FALSE(queue.IsClosed());
    queue.Push(Stamp(4));
    EXPECT_EQ(queue.Count(), 1u);
    EXPECT_EQ(queue.Front()->GetTimestamp(), 4u);
}

TEST(FrameQueue, CountAndSpanLimits) {
    vptest::TrackedMemoryCheck memory;
    EncodedFrameQueue unlimited(kFrameQueueUnlimited);
    for (int i = 0; i < 100; ++i) unlimited.Push(Stamp(i));
    EXPECT_FALSE(unlimited.IsFull());
    unlimited.SetLimit(30);
    EXPECT_TRUE(unlimited.IsFull());

    const int64_t s = 1'000'000'000;
    EncodedFrameQueue span(FrameQueueSpan{30 * s});
    EXPECT_FALSE(span.IsFull());  // empty
    span.Push(Stamp(5 * s));
    EXPECT_FALSE(span.IsFull());  // one frame
    span.Push(Stamp(5 * s));
    EXPECT_FALSE(span.IsFull());  // equal timestamps
    span.Push(Stamp(35 * s - 1));
    EXPECT_FALSE(span.IsFull());
    EXPECT_EQ(span.QueuedSpan(), 30 * s - 1);
    span.Push(Stamp(35 * s));
    EXPECT_TRUE(span.IsFull());
    EXPECT_EQ(span.Back()->GetTimestamp(), uint64_t(35 * s));
}

TEST(FrameQueue, PeekAndDecodedFramesReturnToTheirOwner) {
    TestVideoOwner owner;
    {
        FrameQueue<VideoFrame> queue(2, &owner);
        queue.Push(owner.Make(10));
        EXPECT_EQ(queue.PeekAt(0)->timestamp, 10u);
        EXPECT_EQ(queue.PeekAt(1), nullptr);
        MediaTime t = 0;
        EXPECT_TRUE(queue.TimestampAt(0, t));
        EXPECT_EQ(t, 10u);
        EXPECT_FALSE(queue.TimestampAt(1, t));
        queue.Push(owner.Make(20));
        EXPECT_TRUE(queue.IsFull());

        // Closed and full: the push returns the frame to the owner without blocking.
        queue.Close();
        queue.Push(owner.Make(30));
        EXPECT_EQ(owner.returned.load(), 1);
        EXPECT_EQ(owner.pool.Size(), 1u);

        FramePtr<VideoFrame> popped = queue.Pop();
        EXPECT_EQ(popped->timestamp, 10u);
        EXPECT_EQ(popped.owner(), &owner);
        popped.Release();
        EXPECT_EQ(owner.returned.load(), 2);
        uint64_t flushes = queue.FlushCount();
        queue.Flush();
        EXPECT_EQ(queue.FlushCount(), flushes + 1);
        EXPECT_EQ(owner.returned.load(), 3);
        EXPECT_FALSE(queue.TryPop());
    }
    EXPECT_EQ(owner.pool.Size(), 3u);
}

TEST(FrameQueue, OwnerMayUseTheQueueWhileAFlushHoldsItsLock) {
    // Flush returns frames to the owner with the queue's mutex held; the
    // mutex is recursive, so the owner can still ask the queue questions.
    TestVideoOwner owner;
    FrameQueue<VideoFrame> queue(5, &owner);
    bool sawFull = true;
    owner.onReturn = [&] { sawFull = queue.IsFull(); };
    queue.Push(owner.Make(1));
    queue.Flush();
    EXPECT_EQ(owner.returned.load(), 1);
    EXPECT_FALSE(sawFull);
}

TEST(FrameQueueThreads, BlockedProducerWakesOnPopAndOnClose) {
    vptest::TrackedMemoryCheck memory;
    EncodedFrameQueue queue(1);
    queue.Push(Stamp(1));

    Background producer([&] { queue.Push(Stamp(2)); });
    EXPECT_TRUE(producer.StillBlocked());
    EXPECT_EQ(queue.Pop()->GetTimestamp(), 1u);
    ASSERT_TRUE(producer.Finishes());
    EXPECT_EQ(queue.Front()->GetTimestamp(), 2u);

    Background dropped([&] { queue.Push(Stamp(3)); });
    EXPECT_TRUE(dropped.StillBlocked());
    queue.Close();
    ASSERT_TRUE(dropped.Finishes());
    EXPECT_EQ(queue.Count(), 1u);  // the blocked frame was dropped
}

// A frame its consumer keeps after popping it with TryPopHeld counts against
// the limit: the producer waits for it to be let go of, not only for a pop.
TEST(FrameQueueThreads, AHeldFrameCountsUntilItIsLetGoOf) {
    vptest::TrackedMemoryCheck memory;
    EncodedFrameQueue queue(2);
    queue.Push(Stamp(1));
    queue.Push(Stamp(2));
    EncodedFramePtr held = queue.TryPopHeld();
    ASSERT_EQ(held->GetTimestamp(), 1u);
    EXPECT_TRUE(queue.IsFull());
    Background producer([&] { queue.Push(Stamp(3)); });
    EXPECT_TRUE(producer.StillBlocked());
    held.reset();
    queue.ReleaseHeld();
    ASSERT_TRUE(producer.Finishes());
    EXPECT_EQ(queue.Count(), 2u);
    // An empty TryPopHeld holds nothing.
    queue.Flush();
    queue.Push(Stamp(4));
    queue.Pop();
    EXPECT_FALSE(queue.TryPopHeld());
    queue.Push(Stamp(5));
    queue.Push(Stamp(6));
    EXPECT_TRUE(queue.IsFull());
}

TEST(FrameQueueThreads, BlockedConsumerWakesOnPushAndOnClose) {
    vptest::TrackedMemoryCheck memory;
    EncodedFrameQueue queue(5);
    Background consumer([&] { return queue.Pop()->GetTimestamp(); });
    EXPECT_TRUE(consumer.StillBlocked());
    queue.Push(Stamp(7));
    ASSERT_TRUE(consumer.Finishes());
    EXPECT_EQ(consumer.future.get(), 7u);

    Background closed([&] { return queue.Pop() == nullptr; });
    EXPECT_TRUE(closed.StillBlocked());
    queue.Close();
    ASSERT_TRUE(closed.Finishes());
    EXPECT_TRUE(closed.future.get());
}

TEST(FrameQueueThreads, FlushWakesABlockedProducer) {
    vptest::TrackedMemoryCheck memory;
    EncodedFrameQueue queue(1);
    queue.Push(Stamp(1));
    Background producer([&] { queue.Push(Stamp(2)); });
    EXPECT_TRUE(producer.StillBlocked());
    queue.Flush();
    ASSERT_TRUE(producer.Finishes());
    EXPECT_EQ(queue.Pop()->GetTimestamp(), 2u);
}

TEST(FrameQueueThreads, OneSlotHandOverNeverLosesAWakeUp) {
    // With room for one frame, producer and consumer wait on each other at
    // every step; a wake-up swallowed by the wrong side would hang here.
    vptest::TrackedMemoryCheck memory;
    EncodedFrameQueue queue(1);
    constexpr int kFrames = 20000;
    std::thread producer([&] {
        for (int i = 0; i < kFrames; ++i) queue.Push(Stamp(i));
        queue.Close();
    });
    uint64_t expected = 0;
    bool inOrder = true;
    while (EncodedFramePtr frame = queue.Pop()) {
        inOrder = inOrder && frame->GetTimestamp() == expected;
        ++expected;
    }
    producer.join();
    EXPECT_TRUE(inOrder);
    EXPECT_EQ(expected, uint64_t(kFrames));
}

TEST(FrameQueueThreads, MainThreadInspectsWhileWorkersStream) {
    // Producer and consumer run flat out while a third thread peeks, counts
    // and flushes, as the controller does after a seek. Every frame must come
    // back to its owner exactly once, whichever way it left the queue.
    TestVideoOwner owner;
    constexpr int kFrames = 3000;
    {
        FrameQueue<VideoFrame> queue(5, &owner);
        std::atomic<bool> producing{true};
        std::thread producer([&] {
            for (int i = 0; i < kFrames; ++i) queue.Push(owner.Make(i));
            producing = false;
        });
        std::thread consumer([&] {
            while (FramePtr<VideoFrame> f = queue.Pop()) {
            }
        });
        for (int i = 0; producing; ++i) {
            MediaTime t;
            queue.TimestampAt(0, t);
            queue.Count();
            queue.IsFull();
            if (i % 50 == 0) queue.Flush();
        }
        producer.join();
        queue.Close();
        consumer.join();
    }
    EXPECT_EQ(owner.returned.load(), kFrames);
}

// Hard limits hold beside the count or span limit, whatever the timestamps
// say: frames with one timestamp never fill a span, but fill the count;
// payload bytes fill the byte limit and are given back by pops and flushes.
TEST(FrameQueue, HardLimitsFillWhateverTheTimestamps) {
    vptest::TrackedMemoryCheck memory;
    static const uint8_t payload[100] = {};
    struct Case { const char* name; uint32_t frames; uint64_t bytes; int fullAfter; } cases[] = {
        {"frame count", 4, ~uint64_t(0), 4},
        {"bytes", 1000, 250, 3},
        {"no hard limit", kFrameQueueUnlimited, ~uint64_t(0), -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EncodedFrameQueue queue(FrameQueueSpan{30'000'000'000});
        queue.SetHardLimits(c.frames, c.bytes);
        int fullAt = -1;
        for (int i = 1; i <= 6 && fullAt < 0; ++i) {
            auto* frame = QUOR_NEW(TestEncodedFrame, "test/frame", payload, 100);
            queue.Push(frame);  // every frame at timestamp 0
            if (queue.IsFull()) fullAt = i;
        }
        EXPECT_EQ(fullAt, c.fullAfter);
        if (fullAt > 0) {
            EXPECT_EQ(queue.Bytes(), uint64_t(fullAt) * 100);
            queue.Pop();
            EXPECT_FALSE(queue.IsFull());
            EXPECT_EQ(queue.Bytes(), uint64_t(fullAt - 1) * 100);
        }
        queue.Flush();
        EXPECT_EQ(queue.Bytes(), 0u);
    }
}

// A shut-down queue stays closed through flushes: a seek's flush never
// reopens a queue nobody reads, and what is pushed into it is dropped.
TEST(FrameQueue, ShutdownOutlivesFlushes) {
    vptest::TrackedMemoryCheck memory;
    EncodedFrameQueue queue(2);
    queue.Push(Stamp(1));
    queue.Shutdown();
    EXPECT_TRUE(queue.IsClosed());
    queue.Flush();
    EXPECT_TRUE(queue.IsClosed());
    EXPECT_TRUE(queue.IsShutDown());
    for (int i = 0; i < 5; ++i) queue.Push(Stamp(2 + i));  // never blocks
    EXPECT_EQ(queue.Count(), 0u);
    EXPECT_EQ(queue.Pop(), nullptr);

    EncodedFrameQueue ended(2);
    ended.Close();
    ended.Flush();
    EXPECT_FALSE(ended.IsClosed());  // an ended queue reopens at a seek
}
