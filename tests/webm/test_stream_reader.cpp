// QuorStreamReader (libwebm's Reader over IQuorStream) and TestMemoryStream.
#include "test_demuxer_support.h"

#include "webm/QuorStreamReader.h"
#include "webm/TestMemoryStream.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

namespace {

using webmtest::Bytes;
using webmtest::ScriptedStream;

// Neighbouring bytes differ (3, 10, 17, ...) and the pattern repeats only after 256 bytes, so a
// read that is off by a few bytes shows up. The content doesn't depend on the size: a shorter
// result is a prefix of a longer one.
Bytes Counting(size_t size) {
    Bytes out(size);
    for (size_t i = 0; i < size; ++i) out[i] = uint8_t(i * 7 + 3);
    return out;
}

// Both reads ask for `request` bytes. `firstCount` is also the position expected after the first
// read.
struct ReadCase {
    const char* name;
    size_t streamBytes;
    bool failing;
    size_t request;
    int32_t firstStatus;
    uint64_t firstCount;
    int32_t secondStatus;  // the read after it
};

class QuorStreamReaderResults : public ::testing::TestWithParam<ReadCase> {};

TEST_P(QuorStreamReaderResults, MapTheStreamResultToTheReaderStatus) {
    const ReadCase& c = GetParam();
    // A limit of 0 makes the very first stream read fail, whatever amount the reader asks for.
    ScriptedStream stream(Counting(c.streamBytes), c.failing ? 0 : INT64_MAX);
    QuorStreamReader reader(&stream);
    Bytes out(c.request);
    // Starts at a value no case expects, so a reader that leaves the count unset on a failure or
    // at the end is noticed.
    uint64_t got = 99;
    EXPECT_EQ(reader.Read(c.request, out.data(), &got).code, c.firstStatus);
    EXPECT_EQ(got, c.firstCount);
    EXPECT_EQ(reader.Position(), c.firstCount);
    // Checks only the bytes reported as read; for a count of 0 the range is empty and this passes.
    EXPECT_TRUE(std::equal(out.begin(), out.begin() + long(got), Counting(c.streamBytes).begin()));
    // Shows what the first read left behind. In FullLarge 10000 of 15000 bytes are gone, so the
    // second request finds 5000 and is only partial.
    EXPECT_EQ(reader.Read(c.request, out.data(), &got).code, c.secondStatus);
}

// Plain integers, so that the case table can hold webm's own codes and the reader's additional
// error code in the same field.
constexpr int32_t kDone = webm::Status::kOkCompleted;
constexpr int32_t kPartial = webm::Status::kOkPartial;
constexpr int32_t kEnd = webm::Status::kEndOfFile;
constexpr int32_t kError = QuorStreamReader::kStreamError;

// Small requests go through the buffer, large ones straight to the stream.
INSTANTIATE_TEST_SUITE_P(
    All, QuorStreamReaderResults,
    ::testing::Values(ReadCase{"FullSmall", 100, false, 10, kDone, 10, kDone},
                      ReadCase{"FullLarge", 15000, false, 10000, kDone, 10000, kPartial},
                      ReadCase{"ShortSmall", 6, false, 10, kPartial, 6, kEnd},
                      ReadCase{"ShortLarge", 6000, false, 10000, kPartial, 6000, kEnd},
                      ReadCase{"ZeroSmall", 0, false, 10, kEnd, 0, kEnd},
                      ReadCase{"ZeroLarge", 0, false, 10000, kEnd, 0, kEnd},
                      ReadCase{"NegativeSmall", 100, true, 10, kError, 0, kError},
                      ReadCase{"NegativeLarge", 100, true, 10000, kError, 0, kError}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(QuorStreamReader, BuffersSmallReadsAndReadsLargeOnesStraightIntoTheDestination) {
    ScriptedStream stream(Counting(300000));
    QuorStreamReader reader(&stream);
    Bytes small(10);
    uint64_t got;
    // A hundred reads of 10 bytes take the reader to position 1000, still inside the first buffer
    // fill.
    for (int i = 0; i < 100; ++i) ASSERT_TRUE(reader.Read(small.size(), small.data(), &got).completed_ok());
    EXPECT_EQ(stream.reads.size(), 1u);  // one buffer fill served all of them

    // A payload: what is buffered is copied, the rest comes in one call
    // into the caller's memory.
    Bytes payload(200000);
    // Dropping the earlier fill leaves only the calls made for the payload in the list.
    stream.reads.clear();
    ASSERT_TRUE(reader.Read(payload.size(), payload.data(), &got).completed_ok());
    ASSERT_EQ(stream.reads.size(), 1u);
    // What the first fill still holds after those 1000 bytes. This part is copied, so the direct
    // read has to start this far into the payload.
    size_t buffered = QuorStreamReader::kBufferSize - 1000;
    // Matching the address proves that the stream wrote into the caller's memory with no buffer in
    // between.
    EXPECT_EQ(stream.reads[0].buffer, payload.data() + buffered);
    EXPECT_EQ(stream.reads[0].count, int32_t(payload.size() - buffered));
    Bytes expected = Counting(300000);
    // Covers the seam between the copied and the directly read part: the payload must continue at
    // stream offset 1000 without a gap or repeat.
    EXPECT_TRUE(std::equal(payload.begin(), payload.end(), expected.begin() + 1000));
    EXPECT_EQ(reader.Position(), 201000u);
}

TEST(QuorStreamReader, FailedSeeksKeepThePositionAndOffsetsBeyond31BitsAreNeverCut) {
    Bytes data = Counting(100);
    TestMemoryStream stream(data.data(), data.data() + data.size());
    QuorStreamReader reader(&stream);
    Bytes out(10);
    uint64_t got;
    ASSERT_TRUE(reader.Read(10, out.data(), &got).completed_ok());
    // 101 is just past the end, and 2^31 is the first value that doesn't fit a signed 32-bit
    // offset. 2^32 + 5 cut to 32 bits would be 5, a valid target, so a seek that truncates would
    // wrongly succeed.
    for (uint64_t target : {uint64_t(101), uint64_t(1) << 31, (uint64_t(1) << 32) + 5, ~uint64_t(0)}) {
        EXPECT_FALSE(reader.Seek(target)) << target;
        EXPECT_EQ(reader.Position(), 10u);
    }
    // Skipping past what a 32-bit stream can hold is the end of the data.
    uint64_t skipped = 1;
    EXPECT_EQ(reader.Skip((uint64_t(1) << 32) + 5, &skipped).code, kPartial);  // the buffered rest
    // Ten of the 100 bytes were read before the failed seeks, which leaves 90. The count tells the
    // caller how far the skip really got.
    EXPECT_EQ(skipped, 90u);
    // With nothing left the status changes from partial to end of file, and the count must be
    // reset to 0.
    EXPECT_EQ(reader.Skip(1, &skipped).code, kEnd);
    EXPECT_EQ(skipped, 0u);
    // Nothing was cut to the low 32 bits: reading on from a seek is exact.
    ASSERT_TRUE(reader.Seek(5));
    ASSERT_TRUE(reader.Read(1, out.data(), &got).completed_ok());
    EXPECT_EQ(out[0], data[5]);
    // The very end is a valid place to stand (though not a valid stream
    // seek target); reading there is the end of the data.
    EXPECT_TRUE(reader.Seek(100));
    EXPECT_EQ(reader.Position(), 100u);
    // Standing at the end isn't an error in itself; it shows only when something is read.
    EXPECT_EQ(reader.Read(1, out.data(), &got).code, kEnd);
}

// The position is traced through every step: 1, 100, 101 after the read, 30101, 30102 after the
// next one, and finally 50000. Each byte read back proves that the skip before it landed exactly.
TEST(QuorStreamReader, SkipsWithinAndBeyondTheBufferAndUpToTheEnd) {
    Bytes data = Counting(50000);
    TestMemoryStream stream(data.data(), data.data() + data.size());
    QuorStreamReader reader(&stream);
    Bytes out(1);
    uint64_t got, skipped;
    ASSERT_TRUE(reader.Read(1, out.data(), &got).completed_ok());
    ASSERT_TRUE(reader.Skip(99, &skipped).completed_ok());  // inside the buffer
    ASSERT_TRUE(reader.Read(1, out.data(), &got).completed_ok());
    EXPECT_EQ(out[0], data[100]);
    ASSERT_TRUE(reader.Skip(30000, &skipped).completed_ok());  // a stream seek
    ASSERT_TRUE(reader.Read(1, out.data(), &got).completed_ok());
    EXPECT_EQ(out[0], data[30101]);
    // TestMemoryStream refuses its own size as a seek target, as the seek table further down
    // shows, so the reader can't get here with a plain stream seek to 50000.
    ASSERT_TRUE(reader.Skip(50000 - 30102, &skipped).completed_ok());  // exactly to the end
    EXPECT_EQ(reader.Position(), 50000u);
    // One byte more finds nothing, which separates a skip that ends at the end from one that
    // passes it.
    EXPECT_EQ(reader.Skip(1, &skipped).code, kEnd);
}

TEST(QuorStreamReader, SkipsAStreamWillNotSeekByReadingInLargeChunks) {
    Bytes data = Counting(3 << 20);
    ScriptedStream stream(data);
    // Set before the reader is used, so skipping forward has no way but to read and discard.
    stream.refuseSeeks = true;
    QuorStreamReader reader(&stream);
    Bytes out(1);
    uint64_t got, skipped;
    ASSERT_TRUE(reader.Read(1, out.data(), &got).completed_ok());
    // 5 << 19 is 2621440, or 2.5 MiB of the 3 MiB, far more than one buffer holds.
    ASSERT_TRUE(reader.Skip(5 << 19, &skipped).completed_ok());
    EXPECT_EQ(skipped, uint64_t(5) << 19);
    ASSERT_TRUE(reader.Read(1, out.data(), &got).completed_ok());
    // One byte was read before the skip, so the next one lies at 2621440 + 1.
    EXPECT_EQ(out[0], data[(5 << 19) + 1]);
    size_t largest = 0;
    for (const ScriptedStream::Call& call : stream.reads) largest = std::max(largest, size_t(call.count));
    // Together with the call count below this pins the cost: chunks must reach the full size but
    // not exceed it, and a skip in buffer-sized steps would need too many calls.
    EXPECT_EQ(largest, QuorStreamReader::kSkipChunkSize);
    EXPECT_LE(stream.reads.size(), 5u);
    // Up to the end of the data, and no further.
    ASSERT_TRUE(reader.SkipTo(data.size()).completed_ok());
    EXPECT_EQ(reader.SkipTo(data.size() + 1).code, kEnd);
    EXPECT_EQ(reader.Position(), data.size());
    // Back is a seek, which this stream refuses: the position stays.
    EXPECT_FALSE(reader.MoveTo(1000));
    EXPECT_EQ(reader.Position(), data.size());
}

TEST(QuorStreamReader, CapturesTheBytesOfAChosenSkipAndReportsWhetherBytesExist) {
    Bytes data = Counting(3 * QuorStreamReader::kBufferSize);
    TestMemoryStream stream(data.data(), data.data() + data.size());
    QuorStreamReader reader(&stream);
    Bytes captured(20000, 0);
    // The range is given as a stream position and a length, and it has to be set before the skip
    // that covers it.
    reader.CaptureSkip(1000, captured.size(), captured.data());
    uint64_t skipped;
    ASSERT_TRUE(reader.Skip(1000, &skipped).completed_ok());  // before the range: a plain skip
    // Stream byte 1000 is 1000 * 7 + 3 = 7003, or 91 as a byte, so a capture that started too
    // early couldn't leave this 0 by writing the right data.
    EXPECT_EQ(captured[0], 0);
    // This skip covers exactly the chosen range, 1000 to 21000. The bytes are delivered and the
    // position still moves as in any other skip.
    ASSERT_TRUE(reader.Skip(captured.size(), &skipped).completed_ok());
    EXPECT_TRUE(std::equal(captured.begin(), captured.end(), data.begin() + 1000));
    EXPECT_EQ(reader.Position(), 21000u);

    // The argument is an end offset: the size itself is fine because the last byte lies before it,
    // and one more is not.
    EXPECT_TRUE(reader.HasBytesBefore(data.size()));
    EXPECT_FALSE(reader.HasBytesBefore(data.size() + 1));
    // Beyond what a seek reaches only reading could tell.
    EXPECT_TRUE(reader.HasBytesBefore(uint64_t(1) << 40));
    // Asking must not disturb reading, even where the stream had to be probed; the read below
    // confirms it with the actual byte.
    EXPECT_EQ(reader.Position(), 21000u);
    Bytes out(1);
    uint64_t got;
    ASSERT_TRUE(reader.Read(1, out.data(), &got).completed_ok());
    EXPECT_EQ(out[0], data[21000]);
}

// ---- TestMemoryStream ----------------------------------------------------------

struct SeekCase {
    int32_t from;
    int32_t offset;
    int32_t whence;
    int32_t result;  // -1: fails, the position stays at `from`
};

TEST(TestMemoryStream, SeeksWithinTheRangeOnly) {
    Bytes data = Counting(100);
    const SeekCase cases[] = {
        {10, 0, 0, 0},    {10, 99, 0, 99},  {10, 100, 0, -1}, {10, -1, 0, -1}, {10, 0, 2, -1},
        {10, 1, 2, 99},   {10, 100, 2, 0},  {10, 101, 2, -1}, {10, -1, 2, -1}, {10, 5, 1, 15},
        {10, -10, 1, 0},  {10, -11, 1, -1}, {10, 90, 1, -1},  {10, 0, 3, -1},  {10, 0, -1, -1},
    };
    for (const SeekCase& c : cases) {
        TestMemoryStream stream(data.data(), data.data() + data.size());
        // Each case gets a new stream placed at `from`, so an earlier case can't influence it and
        // relative seeks have a known base.
        ASSERT_EQ(stream.Seek(c.from, 0), c.from);
        EXPECT_EQ(stream.Seek(c.offset, c.whence), c.result) << c.offset << " whence " << c.whence;
        // A refused seek must leave the position where it was, not clamp it to the nearest valid
        // one.
        EXPECT_EQ(stream.Tell(), c.result < 0 ? c.from : c.result);
    }
}

TEST(TestMemoryStream, ReadsUpToTheEndAndRefusesWritesAndNegativeCounts) {
    Bytes data = Counting(10);
    TestMemoryStream stream(data.data(), data.data() + data.size());
    uint8_t out[16] = {};
    EXPECT_EQ(stream.GetSize(), 10);
    EXPECT_EQ(stream.Read(out, 4), 4);
    // Only 6 of the 16 bytes asked for are left, so the read is short and not an error.
    EXPECT_EQ(stream.Read(out + 4, 16), 6);
    EXPECT_TRUE(std::equal(out, out + 10, data.begin()));
    EXPECT_EQ(stream.Tell(), 10);
    // At the end a read gives 0, while a negative count is an error and gives -1; callers tell the
    // two apart by this.
    EXPECT_EQ(stream.Read(out, 1), 0);
    EXPECT_EQ(stream.Read(out, -1), -1);
    EXPECT_EQ(stream.Write(out, 1), -1);
    // Neither the refused read nor the refused write moved the position.
    EXPECT_EQ(stream.Tell(), 10);
}

TEST(TestMemoryStreamThreads, EveryOperationWaitsWhileBlockedUntilUnblocked) {
    Bytes data = Counting(10);
    TestMemoryStream stream(data.data(), data.data() + data.size());
    // Blocked before the thread starts, so that even its first call meets a blocked stream.
    stream.Block();
    std::atomic<int> finished{0};
    uint8_t out[4];
    // Plain integers are enough: the main thread reads them only after join, which makes the other
    // thread's writes visible.
    int32_t readResult = 0, seekResult = 0, tellResult = 0;
    std::thread reader([&] {
        readResult = stream.Read(out, 4);
        finished++;
        // One back from the end of 10 bytes is 9, the position that Tell then has to report.
        seekResult = stream.Seek(1, 2);
        finished++;
        tellResult = stream.Tell();
        finished++;
    });
    // Gives the thread time to run into the block. The check after it can only show that no call
    // finished within this time.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(finished.load(), 0);
    stream.Unblock();
    // Waits with a check before joining, so a call that stays stuck is reported as a failure
    // before join waits for it.
    EXPECT_TRUE(vptest::WaitUntil([&] { return finished.load() == 3; }));
    reader.join();
    EXPECT_EQ(readResult, 4);
    EXPECT_EQ(seekResult, 9);
    EXPECT_EQ(tellResult, 9);
}

}  // namespace
