// Worker threads on the virtual clock: settling waits for a worker that has
// been woken and not run yet, polls wake only when the clock moves on, a
// worker waiting for a lock lets the lock's holder run, and a worker that
// never settles trips the guard instead of hanging the host.
#include "TestSupport.h"

#include "framework/FrameQueue.h"
#include "webm/TestEncodedFrame.h"

#include <QuorMutex.h>
#include <QuorSemaphore.h>
#include <QuorThread.h>

#include <atomic>

namespace {

constexpr uint64_t kMs = 1'000'000;

class WorkerTurnsThreads : public ::testing::Test {
protected:
    void SetUp() override { OrvanUseVirtualClock(true); }
    void TearDown() override {
        OrvanSetSettleGuard(0);
        OrvanUseVirtualClock(false);
    }
    vptest::TrackedMemoryCheck memory;
};

// Counts the posts it has taken, one at a time.
struct Waiter {
    QuorSemaphore go;
    std::atomic<bool> quit{false};
    std::atomic<int> taken{0};
    void Run() {
        for (;;) {
            go.Wait();
            if (quit) return;
            taken.fetch_add(1);
        }
    }
};

// Moves frames from one queue to the next.
struct Relay {
    FrameQueue<IEncodedFrame>* from;
    FrameQueue<IEncodedFrame>* to;
    std::atomic<int> moved{0};
    void Run() {
        while (EncodedFramePtr frame = from->Pop()) {
            to->Push(frame.release());
            moved.fetch_add(1);
        }
        to->Close();
    }
};

struct Poller {
    std::atomic<bool> quit{false};
    std::atomic<int> polls{0};
    void Run() {
        while (!quit) {
            QuorThreadSleep(1);
            polls.fetch_add(1);
        }
    }
};

struct Spinner {
    std::atomic<bool> quit{false};
    void Run() {
        tmTaskletZone zone(2, "SpinningThread");
        while (!quit.load()) {
        }
    }
};

// Takes the lock, then holds it while it waits for a post.
struct Holder {
    QuorMutex mutex{"Holder", "mutex"};
    QuorSemaphore release;
    void Run() {
        QuorMutexLock lock(mutex);
        release.Wait();
    }
};

struct Contender {
    QuorMutex* mutex;
    std::atomic<bool> locked{false};
    void Run() {
        QuorMutexLock lock(*mutex);
        locked = true;
    }
};

}  // namespace

// The race a settle must not lose: right after the post the waiter has been
// signalled but has not woken; it still counts as busy until it has taken
// the post and waits again.
TEST_F(WorkerTurnsThreads, ASignalledWaiterIsBusyUntilItHasRun) {
    Waiter waiter;
    QuorThread thread = QuorThread::Start(&Waiter::Run, &waiter);
    ASSERT_TRUE(OrvanSettle());
    for (int i = 1; i <= 300; ++i) {
        waiter.go.Post();
        ASSERT_TRUE(OrvanSettle());
        ASSERT_EQ(waiter.taken.load(), i);
    }
    waiter.quit = true;
    waiter.go.Post();
    thread.Join();
}

// A frame pushed by the host has gone through both relays once they settle.
TEST_F(WorkerTurnsThreads, FramesPassAChainOfWorkersBeforeTheSettleEnds) {
    FrameQueue<IEncodedFrame> first(2), second(2), last(kFrameQueueUnlimited);
    Relay a{&first, &second}, b{&second, &last};
    QuorThread ta = QuorThread::Start(&Relay::Run, &a);
    QuorThread tb = QuorThread::Start(&Relay::Run, &b);
    for (int i = 1; i <= 100; ++i) {
        first.Push(QUOR_NEW(TestEncodedFrame, "test/frame", nullptr, 0));
        ASSERT_TRUE(OrvanSettle());
        ASSERT_EQ(last.Count(), uint32_t(i));
        ASSERT_EQ(b.moved.load(), i);
    }
    first.Close();
    ASSERT_TRUE(OrvanSettle());
    EXPECT_TRUE(last.IsClosed());
    ta.Join();
    tb.Join();
}

// A poll wakes only when the clock has moved on by its length, once per
// step; joining the poller ends its sleep, so the join does not wait for a
// clock that nobody moves.
TEST_F(WorkerTurnsThreads, PollsWakeWhenTheClockMovesOnAndWhenJoined) {
    Poller poller;
    QuorThread thread = QuorThread::Start(&Poller::Run, &poller);
    ASSERT_TRUE(OrvanSettle());
    EXPECT_EQ(poller.polls.load(), 0);
    for (int i = 1; i <= 50; ++i) {
        OrvanAdvanceClock(kMs / 2);
        ASSERT_EQ(poller.polls.load(), i - 1);
        OrvanAdvanceClock(kMs / 2);
        ASSERT_EQ(poller.polls.load(), i);
    }
    poller.quit = true;
    thread.Join();
}

// The lock's holder waits for the host while a second worker waits for the
// lock: both count as settled, and the post lets both finish.
TEST_F(WorkerTurnsThreads, AWorkerWaitingForALockIsSettledAndWakesWhenItIsReleased) {
    Holder holder;
    Contender contender{&holder.mutex};
    QuorThread th = QuorThread::Start(&Holder::Run, &holder);
    ASSERT_TRUE(OrvanSettle());
    QuorThread tc = QuorThread::Start(&Contender::Run, &contender);
    ASSERT_TRUE(OrvanSettle());
    EXPECT_FALSE(contender.locked.load());
    holder.release.Post();
    ASSERT_TRUE(OrvanSettle());
    EXPECT_TRUE(contender.locked.load());
    th.Join();
    tc.Join();
}

// A worker that never waits trips the guard: the settle, and a tick, return
// with a line that names it.
TEST_F(WorkerTurnsThreads, AWorkerThatNeverSettlesTripsTheGuard) {
    OrvanSetSettleGuard(100);
    OrvanClearLogLines();
    Spinner spinner;
    QuorThread thread = QuorThread::Start(&Spinner::Run, &spinner);
    EXPECT_FALSE(OrvanSettle());
    OrvanTick();
    std::vector<OrvanLogLine> lines = OrvanLogLines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0].module, "orvan");
    EXPECT_EQ(lines[0].channel, "Threads");
    EXPECT_EQ(lines[0].text,
              "Orvan: worker threads did not settle within 100 ms on the virtual clock: SpinningThread (running)");
    spinner.quit = true;
    thread.Join();
    EXPECT_TRUE(OrvanSettle());
    OrvanClearLogLines();
}
