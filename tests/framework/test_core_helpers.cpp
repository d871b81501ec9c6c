#include "TestSupport.h"

#include "framework/Metadata.h"

#include <QuorMutex.h>
#include <QuorSemaphore.h>
#include <QuorThread.h>
#include <TrackableContainer.h>

#include <atomic>
#include <cstring>
#include <future>

TEST(TrackableContainer, GrowsByHalfAndTracksItsStorageUnderItsName) {
    vptest::TrackedMemoryCheck memory;
    TrackableContainer<int> list("test/list");
    std::vector<size_t> capacities;
    for (int i = 0; i < 10; ++i) {
        ASSERT_TRUE(list.push_back(i));
        // Records a capacity only when it differs from the last one, which leaves the growth
        // steps. Up to 3 the size + 1 term decides (capacity 1 gives max(2, 1) = 2); from 4 on the
        // half step does (max(5, 6) = 6, then 9, then 13).
        if (capacities.empty() || capacities.back() != list.capacity()) capacities.push_back(list.capacity());
    }
    // max(size + 1, capacity + capacity / 2): 1, 2, 3, 4, 6, 9, 13
    EXPECT_EQ(capacities, (std::vector<size_t>{1, 2, 3, 4, 6, 9, 13}));
    // A single block means each growth freed the storage it replaced. The bytes follow the
    // capacity of 13, not the 10 elements in use.
    EXPECT_EQ(OrvanTrackedMemoryForTag("test/list").blocks, 1u);
    EXPECT_EQ(OrvanTrackedMemoryForTag("test/list").bytes, 13 * sizeof(int));
    list.erase(0);
    EXPECT_EQ(list[0], 1);
    EXPECT_EQ(list.back(), 9);
    EXPECT_EQ(list.size(), 9u);
    // Called while the list is still alive, so the zero count below comes from Release and not
    // from the destructor.
    list.Release();
    EXPECT_EQ(OrvanTrackedMemoryForTag("test/list").blocks, 0u);
}

TEST(QuorSemaphore, RemembersAtMostOneSignal) {
    QuorSemaphore semaphore;
    EXPECT_TRUE(semaphore.Post());
    EXPECT_FALSE(semaphore.Post());  // already signalled: no change
    EXPECT_TRUE(semaphore.Wait());
    // This wait has to block, so it runs on another thread. If the refused second post had been
    // stored, it would return within the 50 ms; the post below must come before get(), which waits
    // for it.
    auto second = std::async(std::launch::async, [&] { return semaphore.Wait(); });
    EXPECT_EQ(second.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    semaphore.Post();
    EXPECT_TRUE(second.get());
}

namespace {
struct Worker {
    std::atomic<int> runs{0};
    void Run() { runs.fetch_add(1); }
};
}  // namespace

TEST(QuorThreadThreads, RunsTheMemberFunctionAndFreesItsParameters) {
    vptest::TrackedMemoryCheck memory;
    Worker worker;
    QuorThread thread = QuorThread::Start(&Worker::Run, &worker);
    EXPECT_TRUE(thread.IsJoinable());
    EXPECT_NE(thread.GetId(), 0u);
    // Only one object may own the thread after a move: a source left joinable would terminate the
    // process when destroyed, as the death test below shows.
    QuorThread moved = std::move(thread);
    EXPECT_FALSE(thread.IsJoinable());
    moved.Join();
    EXPECT_FALSE(moved.IsJoinable());
    EXPECT_EQ(worker.runs.load(), 1);
    EXPECT_EQ(OrvanTrackedMemoryForTag("QuorThread::params").blocks, 0u);
}

TEST(QuorThreadDeathTest, DestroyingAJoinableThreadTerminates) {
    // The statement under test starts a thread; the threadsafe style runs it in a freshly executed
    // copy of the test program instead of directly after a fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Worker worker;
    EXPECT_DEATH(
        {
            QuorThread thread = QuorThread::Start(&Worker::Run, &worker);
            (void)thread;
        },
        "");
}

TEST(Metadata, CodecDataCopiesOwnIndependentBuffers) {
    vptest::TrackedMemoryCheck memory;
    const uint8_t header[] = {1, 'v', 'o', 'r', 'b', 'i', 's'};
    AudioMetadata source;
    source.codec = AudioCodec_Vorbis;
    source.channels = 2;
    source.sampleRate = 48000;
    // Stored under a tag of its own, so the block counted below under CodecInitializationData/data
    // is the copy's alone.
    ASSERT_TRUE(source.codecData[0].Assign(header, sizeof(header), "PopulateAudioMetadata/data"));
    {
        AudioMetadata copy = source;
        // Both records free their buffers, so a shared pointer would be freed twice.
        EXPECT_NE(copy.codecData[0].data, source.codecData[0].data);
        EXPECT_EQ(copy.codecData[0].size, sizeof(header));
        EXPECT_EQ(std::memcmp(copy.codecData[0].data, header, sizeof(header)), 0);
        EXPECT_EQ(copy.codecData[1].data, nullptr);
        EXPECT_EQ(OrvanTrackedMemoryForTag("CodecInitializationData/data").blocks, 1u);
        copy = AudioMetadata();  // assigning an empty record empties the copy
        EXPECT_EQ(copy.codecData[0].data, nullptr);
    }
    EXPECT_EQ(std::memcmp(source.codecData[0].data, header, sizeof(header)), 0);
    EXPECT_EQ(OrvanTrackedMemoryForTag("CodecInitializationData/data").blocks, 0u);
}

TEST(EngineServices, VirtualClockMovesOnlyWhenAdvanced) {
    OrvanUseVirtualClock(true);
    uint64_t t0 = QuorGetTimestamp();
    EXPECT_EQ(QuorGetTimestamp(), t0);
    OrvanAdvanceClock(1'500'000);
    // At the frequency checked below, 1,500,000 ticks are 1.5 ms.
    EXPECT_EQ(QuorGetTimestamp() - t0, 1'500'000u);
    EXPECT_EQ(QuorGetTimestampFrequency(), 1'000'000'000u);
    OrvanUseVirtualClock(false);
}

TEST(EngineServices, MutexesAreRegisteredUnderTheirOwners) {
    QuorMutex mutex("FrameQueue", "m_mutex");
    bool found = false;
    // The address is compared as well as the names, because another mutex may be registered under
    // the same pair of names.
    for (const OrvanMutexRecord& r : OrvanRegisteredMutexes())
        found = found || (r.mutex == &mutex && r.className == "FrameQueue" && r.memberName == "m_mutex");
    EXPECT_TRUE(found);
}

// The tracked allocator keeps live blocks and bytes per tag, a total of
// allocations per tag, and refuses allocations under a tag made to fail;
// every count returns to zero when the blocks are freed.
TEST(EngineServices, TrackedMemoryIsCountedPerTag) {
    // Taken as a baseline, so allocations made earlier under this tag do not upset the difference
    // checked below.
    const uint64_t madeA = OrvanTrackedAllocationsForTag("test/tagA");
    void* a1 = QUORMallocWithTracking(10, "test/tagA", __FILE__, __LINE__);
    void* a2 = QUORMallocWithTracking(22, "test/tagA", __FILE__, __LINE__);
    void* b = QUORMallocWithTracking(7, "test/tagB", __FILE__, __LINE__);
    ASSERT_TRUE(a1 && a2 && b);
    EXPECT_EQ(OrvanTrackedMemoryForTag("test/tagA").blocks, 2u);
    EXPECT_EQ(OrvanTrackedMemoryForTag("test/tagA").bytes, 32u);
    EXPECT_EQ(OrvanTrackedMemoryForTag("test/tagB").bytes, 7u);
    EXPECT_EQ(OrvanTrackedAllocationsForTag("test/tagA") - madeA, 2u);

    OrvanFailAllocationsForTag("test/tagB");
    EXPECT_EQ(QUORMallocWithTracking(5, "test/tagB", __FILE__, __LINE__), nullptr);
    QUORFreeWithTracking(a2);
    a2 = QUORMallocWithTracking(3, "test/tagA", __FILE__, __LINE__);  // other tags still allocate
    EXPECT_NE(a2, nullptr);
    OrvanFailAllocationsForTag("");
    // The refused 5 bytes were not counted, and the block made before the failure was switched on
    // is still live. For tagA, 32 - 22 + 3 leaves 13 bytes.
    EXPECT_EQ(OrvanTrackedMemoryForTag("test/tagB").blocks, 1u);
    EXPECT_EQ(OrvanTrackedMemoryForTag("test/tagA").bytes, 13u);

    QUORFreeWithTracking(a1);
    QUORFreeWithTracking(a2);
    QUORFreeWithTracking(b);
    // A tag without live blocks drops out of the map altogether, while the lookup by tag still
    // answers with zeros.
    EXPECT_EQ(OrvanTrackedMemory().count("test/tagA"), 0u);
    EXPECT_EQ(OrvanTrackedMemoryForTag("test/tagB").blocks, 0u);
    EXPECT_EQ(OrvanTrackedMemoryForTag("test/tagB").bytes, 0u);
}
