// A consumer parked at the end of its input (WaitForReopen) wakes at the
// flush of a seek, and at its stop once WakeWaiters follows: on the virtual
// clock with no clock step, so the wait is no poll.
#include "TestSupport.h"

#include "framework/FrameQueue.h"

#include <QuorThread.h>

#include <atomic>

namespace {

struct ParkedConsumer {
    FrameQueue<IEncodedFrame> queue{4};
    std::atomic<bool> stop{false};
    std::atomic<int> reopened{0};
    std::atomic<bool> ended{false};
    void Run() {
        for (;;) {
            while (EncodedFramePtr frame = queue.Pop()) {
            }
            if (!queue.WaitForReopen(stop)) break;
            reopened.fetch_add(1);
        }
        ended = true;
    }
};

class FrameQueueReopenThreads : public ::testing::Test {
protected:
    void SetUp() override { OrvanUseVirtualClock(true); }
    void TearDown() override { OrvanUseVirtualClock(false); }
};

}  // namespace

TEST_F(FrameQueueReopenThreads, AParkedConsumerWakesAtEachFlushAndAtItsStop) {
    vptest::TrackedMemoryCheck memory;
    ParkedConsumer c;
    QuorThread thread = QuorThread::Start(&ParkedConsumer::Run, &c);
    const uint64_t before = OrvanClockNanoseconds();
    for (int i = 1; i <= 10; ++i) {
        c.queue.Close();
        ASSERT_TRUE(OrvanSettle());
        ASSERT_EQ(c.reopened.load(), i - 1);
        c.queue.Flush();
        ASSERT_TRUE(OrvanSettle());
        ASSERT_EQ(c.reopened.load(), i);
    }
    c.queue.Close();
    ASSERT_TRUE(OrvanSettle());
    c.stop = true;
    c.queue.WakeWaiters();
    ASSERT_TRUE(OrvanSettle());
    EXPECT_TRUE(c.ended.load());
    thread.Join();
    EXPECT_EQ(OrvanClockNanoseconds(), before);
}
