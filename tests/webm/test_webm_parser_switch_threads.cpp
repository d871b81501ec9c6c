// Switching the audio track while the parser's read thread runs: the switch
// made from another thread while the reader reads, after it has ended, and
// twice in a row, with consumers draining the queues as decoders do.
#include "test_webm_parser_support.h"

#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

namespace {

using namespace vptest;
using namespace std::chrono_literals;

// two_audio.webm: video track 1, audio ordinal 0 = track 2, ordinal 1 = track 3.
constexpr int kVideoTrack = 1;
constexpr int kSecondAudioTrack = 3;

// A stream whose reads from `gate` on wait until the gate opens: the reader
// is held partway through the file, with blocks before it queued.
class GateStream final : public IQuorStream {
public:
    GateStream(MemoryFile& file, int32_t gate) : m_inner(*file.stream), m_gate(gate) {}
    int32_t Read(void* buffer, int32_t count) override {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (m_inner.Tell() >= m_gate) {
            m_waiting = true;
            m_changed.notify_all();
            m_changed.wait(lock, [&] { return m_open; });
        }
        return m_inner.Read(buffer, count);
    }
    int32_t Write(const void*, int32_t) override { return -1; }
    int32_t Seek(int32_t offset, int32_t whence) override { return m_inner.Seek(offset, whence); }
    int32_t Tell() override { return m_inner.Tell(); }
    int32_t GetSize() override { return m_inner.GetSize(); }
    void WaitUntilHeld() {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [&] { return m_waiting; });
    }
    void Open() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }

private:
    TestMemoryStream& m_inner;
    const int32_t m_gate;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_waiting = false;
    bool m_open = false;
};

std::vector<MediaTime> BlockTimes(const std::vector<RefBlock>& blocks, int track) {
    std::vector<MediaTime> times;
    for (const RefBlock& b : BlocksOfTrack(blocks, track)) times.push_back(b.timestamp);
    return times;
}

// The new queue: a flush marker with the target, then every block of the
// track from the start of the file (its one cluster, which holds the
// pre-roll), decode-only before the target.
void ExpectSwitchedAudio(const std::vector<FrameRecord>& got, const std::vector<RefBlock>& blocks,
                         MediaTime target) {
    ASSERT_FALSE(got.empty());
    EXPECT_TRUE(got[0].flush);
    EXPECT_EQ(got[0].seekTarget, target);
    std::vector<RefBlock> track = BlocksOfTrack(blocks, kSecondAudioTrack);
    ASSERT_EQ(got.size(), track.size() + 1);
    for (size_t i = 0; i < track.size(); ++i) {
        SCOPED_TRACE("block " + std::to_string(i));
        EXPECT_FALSE(got[i + 1].flush);
        EXPECT_EQ(got[i + 1].timestamp, track[i].timestamp);
        EXPECT_EQ(got[i + 1].sizes, track[i].sizes);
        EXPECT_EQ(got[i + 1].decodeOnly, track[i].timestamp < target);
    }
}

TEST(WebMParserSwitchThreads, ASwitchRacingTheReaderFeedsANewQueueAndLeavesTheVideoAlone) {
    const std::vector<RefBlock> blocks = LoadRefBlocks("two_audio");
    const MediaTime target = 400'000'000;
    struct Case {
        const char* what;
        bool afterTheEnd;  // the reader has read the whole file and waits
        bool twice;        // a first switch is replaced at once by a second
    } cases[] = {{"while reading", false, false}, {"after the end", true, false}, {"twice", false, true}};
    // Past the first two reads of the reader's 16 KiB: the blocks up to
    // about 0.7 s are queued when it is held.
    constexpr int32_t kGate = 20000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TrackedMemoryCheck memory;
        auto file = LoadFixture("two_audio.webm");
        ASSERT_TRUE(file);
        GateStream stream(*file, c.afterTheEnd ? std::numeric_limits<int32_t>::max() : kGate);
        ParserPtr parser(CreateVideoContainerParser(&stream, kAudioAndVideo, 0, false));
        parser->GetAudioMetadata();
        EXPECT_EQ(parser->GetAudioTrackOrdinal(), 0);
        EncodedFrameQueue* old = parser->GetAudioQueue();
        // The video consumer runs beside the reader and the switch.
        auto video = std::async(std::launch::async, [&] { return Drain(parser->GetVideoQueue()); });
        if (c.afterTheEnd) {
            ASSERT_TRUE(WaitUntil([&] { return old->IsClosed(); }));
        }
        // Otherwise the reader is held in a read of the stream meanwhile.
        if (!c.afterTheEnd) stream.WaitUntilHeld();
        EncodedFrameQueue* first = nullptr;
        if (c.twice) {
            first = parser->SwitchAudioTrack(1, target / 2);
            ASSERT_NE(first, nullptr);
        }
        EncodedFrameQueue* queue = parser->SwitchAudioTrack(1, target);
        ASSERT_NE(queue, nullptr);
        EXPECT_EQ(parser->GetAudioTrackOrdinal(), 1);
        stream.Open();
        auto audio = std::async(std::launch::async, [&] { return Drain(queue); });
        ASSERT_EQ(audio.wait_for(60s), std::future_status::ready);
        ExpectSwitchedAudio(audio.get(), blocks, target);
        ASSERT_EQ(video.wait_for(60s), std::future_status::ready);
        EXPECT_EQ(Timestamps(video.get()), BlockTimes(blocks, kVideoTrack));
        // The old queue takes nothing more: what it still holds ends.
        ASSERT_TRUE(WaitUntil([&] { return old->IsClosed(); }));
        Drain(old);
        EXPECT_EQ(parser->GetAudioQueue(), queue);
        parser->ReleaseAudioQueue(old);
        if (first) parser->ReleaseAudioQueue(first);
        parser->ReleaseAudioQueue(queue);
    }
}

// A block the reader had begun to read when a seek came is not queued
// after the seek's flush: the first frame each consumer takes after the
// seek is the seek's flush marker, also when the consumer already waits on
// the emptied queue, as a decoder does, and would take a stale block at
// once.
TEST(WebMParserSwitchThreads, ABlockReadBeforeASeekIsNotQueuedAfterIt) {
    const MediaTime target = 1'000'000'000;
    TrackedMemoryCheck memory;
    auto file = LoadFixture("two_audio.webm");
    ASSERT_TRUE(file);
    GateStream stream(*file, 20000);
    ParserPtr parser(CreateVideoContainerParser(&stream, kAudioAndVideo, 0, false));
    parser->GetAudioMetadata();
    stream.WaitUntilHeld();
    parser->Seek(target);
    auto first = [](EncodedFrameQueue* queue) {
        EncodedFramePtr frame = queue->Pop();
        return frame ? Record(*frame) : FrameRecord{};
    };
    auto audio = std::async(std::launch::async, first, parser->GetAudioQueue());
    auto video = std::async(std::launch::async, first, parser->GetVideoQueue());
    // A moment for both to wait on their queues (were they late, the
    // reader's own flush would hide a stale block, and the test pass).
    std::this_thread::sleep_for(100ms);
    stream.Open();
    for (auto* consumer : {&audio, &video}) {
        ASSERT_EQ(consumer->wait_for(60s), std::future_status::ready);
        const FrameRecord got = consumer->get();
        EXPECT_TRUE(got.flush) << "a block at " << got.timestamp << " ns came first";
        EXPECT_EQ(got.seekTarget, target);
    }
}

}  // namespace
