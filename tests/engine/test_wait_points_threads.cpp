// The engine's timed waits and waits on several events: on the virtual
// clock a deadline passes when the host moves the clock to it (not before)
// and at once for a thread being joined; on the real clock it passes by
// itself; a waiter on two events is woken by either, every time, and leaves
// no trace on the other.
#include "TestSupport.h"

#include <QuorEventCount.h>
#include <QuorThread.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

constexpr uint64_t kMs = 1'000'000;

// Waits for `a` or `b` with a deadline `span` after each look; counts how
// each wait ended.
struct TimedWaiter {
    QuorEventCount a{"a"}, b{"b"};
    uint64_t span = 5 * kMs;
    std::atomic<bool> quit{false};
    std::atomic<int> signalled{0}, timedOut{0};
    void Run() {
        while (!quit) {
            const uint64_t seenA = a.Read(), seenB = b.Read();
            if (quit) return;
            if (QuorEventCount::WaitAny({{a, seenA}, {b, seenB}}, QuorGetTimestamp() + span))
                signalled.fetch_add(1);
            else
                timedOut.fetch_add(1);
        }
    }
};

class WaitPointsThreads : public ::testing::Test {
protected:
    void TearDown() override { OrvanUseVirtualClock(false); }
    vptest::TrackedMemoryCheck memory;
};

}  // namespace

TEST_F(WaitPointsThreads, OnTheVirtualClockADeadlinePassesWhenTheClockReachesIt) {
    OrvanUseVirtualClock(true);
    TimedWaiter w;
    QuorThread thread = QuorThread::Start(&TimedWaiter::Run, &w);
    ASSERT_TRUE(OrvanSettle());
    for (int i = 1; i <= 20; ++i) {
        OrvanAdvanceClock(4 * kMs);
        ASSERT_EQ(w.timedOut.load(), i - 1);
        OrvanAdvanceClock(1 * kMs);
        ASSERT_EQ(w.timedOut.load(), i);
    }
    // Either event ends the wait before its deadline, with no clock step.
    for (int i = 1; i <= 20; ++i) {
        (i % 2 ? w.a : w.b).Signal();
        ASSERT_TRUE(OrvanSettle());
        ASSERT_EQ(w.signalled.load(), i);
    }
    EXPECT_EQ(w.timedOut.load(), 20);
    // A long deadline: joining the waiter ends its wait at once.
    w.span = 3600'000 * kMs;
    OrvanAdvanceClock(5 * kMs);
    w.quit = true;
    thread.Join();
}

TEST_F(WaitPointsThreads, OnTheRealClockADeadlinePassesByItself) {
    QuorEventCount event("never signalled");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(event.WaitUntil(event.Read(), QuorGetTimestamp() + 30 * kMs));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30));
    // A deadline already past, or an event already moved, returns at once.
    EXPECT_FALSE(event.WaitUntil(event.Read(), QuorGetTimestamp()));
    const uint64_t seen = event.Read();
    event.Signal();
    EXPECT_TRUE(event.WaitUntil(seen, kQuorNoDeadline));
}

// Real threads: two signallers take turns at one event each; every signal
// reaches the waiter on both (a lost wake-up hangs a round), and a waiter
// woken by one event is taken off the other's list (else its next signal
// would touch a wait that has ended).
TEST_F(WaitPointsThreads, EitherOfTwoEventsWakesTheWaiterEveryTime) {
    QuorEventCount a("a"), b("b");
    std::atomic<int> round{0}, seenRound{0};
    std::atomic<bool> quit{false};
    std::thread waiter([&] {
        int last = 0;
        while (!quit) {
            const uint64_t seenA = a.Read(), seenB = b.Read();
            const int now = round.load();
            if (now != last) {
                last = now;
                seenRound.store(now);
                continue;
            }
            if (quit) break;
            QuorEventCount::WaitAny({{a, seenA}, {b, seenB}});
        }
    });
    auto signaller = [&](QuorEventCount& event, int parity) {
        for (int r = 1; r <= 2000; ++r) {
            if (r % 2 != parity) continue;
            while (seenRound.load() != r - 1 && !quit) std::this_thread::yield();
            round.store(r);
            event.Signal();
        }
    };
    std::thread sa(signaller, std::ref(a), 1), sb(signaller, std::ref(b), 0);
    const bool done = vptest::WaitUntil([&] { return seenRound.load() == 2000; });
    EXPECT_TRUE(done) << "stuck at round " << seenRound.load();
    quit = true;
    a.Signal();
    b.Signal();
    sa.join();
    sb.join();
    waiter.join();
}
