// An IQuorStream over a memory range that the creator owns, for driving the
// parser and the demuxer without a host stream. Block() makes every
// operation wait (as a stream whose bytes have not arrived yet would) until
// another thread calls Unblock().
#pragma once

#include <IQuorStream.h>

#include <atomic>
#include <cstdint>

class TestMemoryStream final : public IQuorStream {
public:
    TestMemoryStream(const uint8_t* begin, const uint8_t* end);
    ~TestMemoryStream() = default;
    TestMemoryStream(const TestMemoryStream&) = delete;
    TestMemoryStream& operator=(const TestMemoryStream&) = delete;

    // Copies up to `count` bytes; 0 at the end; -1 for a negative count.
    int32_t Read(void* buffer, int32_t count) override;
    // Always -1: the range is read-only.
    int32_t Write(const void* buffer, int32_t count) override;
    // whence 0: from the start, 1: from the current byte, 2: back from the
    // end (Seek(1, 2) is the last byte). Targets outside [begin, end) fail
    // with -1 and leave the position where it was.
    int32_t Seek(int32_t offset, int32_t whence) override;
    int32_t Tell() override;
    int32_t GetSize() override;

    void Block();
    void Unblock();

private:
    void WaitWhileBlocked() const;

    const uint8_t* m_begin;
    const uint8_t* m_end;
    const uint8_t* m_position;
    std::atomic<bool> m_blocked;
};
