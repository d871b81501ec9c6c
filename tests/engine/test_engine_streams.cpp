// The stand-in engine's streams and CPU textures.
#include "TestSupport.h"

#include <QuorThread.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <numeric>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace {

std::vector<uint8_t> Pattern(size_t n) {
    std::vector<uint8_t> bytes(n);
    for (size_t i = 0; i < n; ++i) bytes[i] = uint8_t(i * 7 + 3);
    return bytes;
}

// The same reads and seeks on any finished stream over `bytes`.
void CheckStreamOver(IOrvanStream* stream, const std::vector<uint8_t>& bytes) {
    const int32_t size = int32_t(bytes.size());
    EXPECT_EQ(stream->GetSize(), size);
    std::vector<uint8_t> buffer(bytes.size() + 16);
    EXPECT_EQ(stream->Read(buffer.data(), 10), 10);
    EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + 10, bytes.begin()));
    EXPECT_EQ(stream->Tell(), 10);
    struct Seek { int32_t offset, whence, result, position; } seeks[] = {
        {5, 1, 15, 15}, {3, 2, size - 3, size - 3}, {0, 0, 0, 0},  // whence 2 counts back from the end
        {-1, 0, -1, 0},       // before the start: fails, position kept
        {size + 1, 0, -1, 0}, // past the end: fails
        {size, 0, size, size},
        {7, 3, -1, size},     // unknown whence
    };
    for (const Seek& s : seeks) {
        EXPECT_EQ(stream->Seek(s.offset, s.whence), s.result) << s.offset << "/" << s.whence;
        EXPECT_EQ(stream->Tell(), s.position);
    }
    EXPECT_EQ(stream->Read(buffer.data(), 4), 0);  // at the end
    ASSERT_EQ(stream->Seek(size - 5, 0), size - 5);
    EXPECT_EQ(stream->Read(buffer.data(), 16), 5);  // short: the data ends
    EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + 5, bytes.end() - 5));
    EXPECT_EQ(stream->Write(buffer.data(), 1), -1);
}

class EngineStreams : public ::testing::Test {
protected:
    vptest::TrackedMemoryCheck memory;
};

}  // namespace

TEST_F(EngineStreams, FileAndBytesStreamsReadAndSeekAlike) {
    std::vector<uint8_t> bytes = Pattern(5000);
    std::string path = ::testing::TempDir() + "/engine_stream.bin";
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    IOrvanStream* file = OrvanCreateFileStream(path.c_str());
    ASSERT_NE(file, nullptr);
    CheckStreamOver(file, bytes);
    file->Release();
    std::remove(path.c_str());
    EXPECT_EQ(OrvanCreateFileStream(path.c_str()), nullptr);

    IOrvanStream* memoryStream = OrvanCreateBytesStream(bytes.data(), bytes.size());
    CheckStreamOver(memoryStream, bytes);
    void* out = nullptr;
    ASSERT_TRUE(memoryStream->QueryInterface(Zu::IID("IOrvanStream"), &out, 0));
    EXPECT_EQ(out, static_cast<void*>(memoryStream));
    memoryStream->Release();
    memoryStream->Release();
}

// Only a regular file makes a file stream, and the open never waits: a FIFO
// without a writer fails at once like any pipe or device.
TEST_F(EngineStreams, AFileStreamNeedsARegularFileAndNeverWaitsToOpen) {
    const std::string fifo = ::testing::TempDir() + "/engine_stream.fifo";
    std::remove(fifo.c_str());
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    int pipeEnds[2];
    ASSERT_EQ(pipe(pipeEnds), 0);
    const std::string readEnd = "/proc/self/fd/" + std::to_string(pipeEnds[0]);
    struct Case { std::string path; int error; } cases[] = {
        {fifo, ESPIPE}, {readEnd, ESPIPE}, {"/dev/zero", ESPIPE}, {::testing::TempDir(), EISDIR},
        {::testing::TempDir() + "/no_such_file", ENOENT},
    };
    for (const Case& c : cases) {
        errno = 0;
        EXPECT_EQ(OrvanCreateFileStream(c.path.c_str()), nullptr) << c.path;
        EXPECT_EQ(errno, c.error) << c.path;
    }
    close(pipeEnds[0]);
    close(pipeEnds[1]);
    std::remove(fifo.c_str());
}

TEST_F(EngineStreams, TextureWritesRowsWithAPitchAndRecordsEachWrite) {
    IZelTestTexture* texture = OrvanCreateTexture(4, 3);
    ASSERT_NE(texture, nullptr);
    EXPECT_TRUE(texture->IsReady());
    EXPECT_EQ(texture->GetWidth(), 4);
    EXPECT_EQ(texture->GetHeight(), 3);
    // A 2 x 2 region at (1, 1) from rows 12 bytes apart.
    std::vector<uint8_t> source(24);
    std::iota(source.begin(), source.end(), uint8_t(1));
    texture->WriteRegion(1, 1, 2, 2, source.data(), 12);
    const uint8_t* p = texture->GetPixels();
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x)
            for (int c = 0; c < 4; ++c) {
                bool inside = x >= 1 && x < 3 && y >= 1 && y < 3;
                uint8_t expected = inside ? source[(y - 1) * 12 + (x - 1) * 4 + c] : 0;
                EXPECT_EQ(p[(y * 4 + x) * 4 + c], expected) << x << "," << y << "," << c;
            }
    texture->WriteRegion(3, 2, 2, 2, source.data(), 12);  // clipped to the texture
    EXPECT_EQ(p[(2 * 4 + 3) * 4], source[0]);
    ASSERT_EQ(texture->GetWrites().size(), 2u);
    EXPECT_EQ(texture->GetWrites()[0].pitch, 12);
    EXPECT_NE(texture->GetWrites()[0].hash, texture->GetWrites()[1].hash + 1);
    texture->SetAverageColor(0.25f, 0.5f, 0.75f, 1.0f);
    EXPECT_EQ(texture->GetAverageColor()[2], 0.75f);
    texture->SetReady(false);
    EXPECT_FALSE(texture->IsReady());
    texture->Release();
}

// Picture-sized writes take the streaming copy: every byte lands where a
// plain copy puts it, whatever the alignment of the rows and their tails.
TEST_F(EngineStreams, PictureSizedWritesCopyEveryByte) {
    struct Case {
        int32_t textureWidth, textureHeight, x, y, width, height, pitchPad;
    };
    const Case cases[] = {
        {320, 256, 0, 0, 320, 256, 0},     // whole texture, rows back to back
        {321, 257, 1, 2, 317, 250, 12},    // rows start 4 bytes past alignment
        {300, 300, -3, -5, 299, 303, 4},   // clipped on every side
    };
    for (const Case& c : cases) {
        IZelTestTexture* texture = OrvanCreateTexture(c.textureWidth, c.textureHeight);
        ASSERT_NE(texture, nullptr);
        const int32_t pitch = c.width * 4 + c.pitchPad;
        std::vector<uint8_t> source = Pattern(size_t(pitch) * c.height);
        texture->WriteRegion(c.x, c.y, c.width, c.height, source.data(), pitch);
        std::vector<uint8_t> expected(size_t(c.textureWidth) * c.textureHeight * 4, 0);
        for (int32_t row = 0; row < c.height; ++row)
            for (int32_t col = 0; col < c.width; ++col) {
                const int32_t tx = c.x + col, ty = c.y + row;
                if (tx < 0 || ty < 0 || tx >= c.textureWidth || ty >= c.textureHeight) continue;
                std::memcpy(&expected[(size_t(ty) * c.textureWidth + tx) * 4], &source[size_t(row) * pitch + col * 4], 4);
            }
        EXPECT_EQ(std::memcmp(texture->GetPixels(), expected.data(), expected.size()), 0)
            << c.textureWidth << "x" << c.textureHeight << " at " << c.x << "," << c.y;
        texture->Release();
    }
}

using EngineStreamsThreads = EngineStreams;

TEST_F(EngineStreamsThreads, ProgressiveStreamReadersWaitForTheBytes) {
    IOrvanProgressiveStream* stream = OrvanCreateProgressiveStream();
    std::vector<uint8_t> bytes = Pattern(300);
    struct Reader {
        IOrvanProgressiveStream* stream;
        std::atomic<int32_t> first{0}, afterSeek{0};
        int32_t endSeek = 0, last = 0;
        uint8_t data[200] = {};
        void Run() {
            first = stream->Read(data, 100);       // waits for 100 bytes
            afterSeek = stream->Seek(250, 0);      // waits for 250 bytes
            endSeek = stream->Seek(10, 2);        // waits for the end
            last = stream->Read(data + 100, 100);  // short: 10
        }
    } reader;
    reader.stream = stream;
    stream->Append(bytes.data(), 60);
    QuorThread thread = QuorThread::Start(&Reader::Run, &reader);
    ASSERT_TRUE(vptest::WaitUntil([&] { return stream->GetWaitingReaders() == 1; }));
    EXPECT_EQ(reader.first, 0);
    stream->Append(bytes.data() + 60, 200);  // 260 bytes: the read and the seek pass
    ASSERT_TRUE(vptest::WaitUntil([&] { return stream->GetWaitingReaders() == 1 && reader.afterSeek == 250; }));
    EXPECT_EQ(reader.first, 100);
    stream->Append(bytes.data() + 260, 40);
    stream->Finish();
    thread.Join();
    EXPECT_EQ(reader.endSeek, 290);
    EXPECT_EQ(reader.last, 10);
    EXPECT_TRUE(std::equal(reader.data, reader.data + 100, bytes.begin()));
    EXPECT_TRUE(std::equal(reader.data + 100, reader.data + 110, bytes.begin() + 290));
    EXPECT_EQ(stream->GetSize(), 300);
    EXPECT_TRUE(stream->IsFinished());
    EXPECT_FALSE(stream->Append(bytes.data(), 1));  // after the end: refused, nothing taken
    EXPECT_EQ(stream->GetSize(), 300);
    stream->Release();
}

TEST_F(EngineStreamsThreads, InterruptedReadsOfAProgressiveStreamFailInsteadOfWaiting) {
    IOrvanProgressiveStream* stream = OrvanCreateProgressiveStream();
    std::vector<uint8_t> bytes = Pattern(100);
    stream->Append(bytes.data(), 40);
    struct Reader {
        IOrvanProgressiveStream* stream;
        int32_t count = 0;
        std::atomic<int32_t> result{1};
        uint8_t data[100] = {};
        void Run() { result = stream->Read(data, count); }
    } reader{stream, 50};
    uint8_t* data = reader.data;
    std::atomic<int32_t>& result = reader.result;
    // A reader waiting for bytes that do not come wakes and fails.
    QuorThread thread = QuorThread::Start(&Reader::Run, &reader);
    ASSERT_TRUE(vptest::WaitUntil([&] { return stream->GetWaitingReaders() == 1; }));
    stream->InterruptReads(true);
    thread.Join();
    EXPECT_EQ(result, -1);
    EXPECT_EQ(stream->GetWaitingReaders(), 0);
    // Nested: two interruptions need two ends. Meanwhile every wait fails
    // at once, and the bytes that are there still read.
    stream->InterruptReads(true);
    stream->InterruptReads(false);
    EXPECT_EQ(stream->Read(data, 50), -1);
    EXPECT_EQ(stream->Seek(60, 0), -1);
    EXPECT_EQ(stream->Seek(0, 2), -1);
    EXPECT_EQ(stream->Tell(), 0);
    EXPECT_EQ(stream->Read(data, 30), 30);
    EXPECT_TRUE(std::equal(data, data + 30, bytes.begin()));
    stream->InterruptReads(false);
    // Uninterrupted, a read waits for its bytes again.
    result = 1;
    reader.count = 20;
    thread = QuorThread::Start(&Reader::Run, &reader);
    ASSERT_TRUE(vptest::WaitUntil([&] { return stream->GetWaitingReaders() == 1; }));
    stream->Append(bytes.data() + 40, 60);
    thread.Join();
    EXPECT_EQ(result, 20);
    EXPECT_TRUE(std::equal(data, data + 20, bytes.begin() + 30));
    stream->Release();
}
