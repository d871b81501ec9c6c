/*
 * Implements a read-only stream as a cursor over a memory range. The stream operations first wait
 * on an atomic flag, which lets another thread hold them up and release them again.
 */
#include "webm/TestMemoryStream.h"

#include <QuorServices.h>

#include <cstring>

TestMemoryStream::TestMemoryStream(const uint8_t* begin, const uint8_t* end)
    : m_begin(begin), m_end(end), m_position(begin), m_blocked(false) {}

// Polls the flag; the acquire load pairs with the release store in Unblock, so what that thread
// wrote beforehand is visible afterwards.
void TestMemoryStream::WaitWhileBlocked() const {
    while (m_blocked.load(std::memory_order_acquire)) QuorThreadSleep(0);
}

int32_t TestMemoryStream::Read(void* buffer, int32_t count) {
    WaitWhileBlocked();
    if (count < 0) return -1;
    int64_t available = m_end - m_position;
    // Limits the copy to what is left: asking for 50 bytes with 20 remaining returns 20, and the
    // next call 0.
    int64_t copied = count < available ? count : available;
    if (copied > 0) {
        std::memcpy(buffer, m_position, static_cast<size_t>(copied));
        m_position += copied;
    }
    return static_cast<int32_t>(copied);
}

int32_t TestMemoryStream::Write(const void*, int32_t) {
    WaitWhileBlocked();
    return -1;
}

int32_t TestMemoryStream::Seek(int32_t offset, int32_t whence) {
    WaitWhileBlocked();
    // Offsets are worked out as integers so that no pointer ever leaves the range.
    int64_t size = m_end - m_begin;
    int64_t target;
    switch (whence) {
        case 0: target = offset; break;
        case 1: target = (m_position - m_begin) + static_cast<int64_t>(offset); break;
        case 2: target = size - static_cast<int64_t>(offset); break;
        default: return -1;
    }
    // The end itself is refused although reading can reach it: with 100 bytes, Tell may return 100
    // but Seek(100, 0) fails.
    if (target < 0 || target >= size) return -1;
    m_position = m_begin + target;
    return static_cast<int32_t>(target);
}

int32_t TestMemoryStream::Tell() {
    WaitWhileBlocked();
    return static_cast<int32_t>(m_position - m_begin);
}

int32_t TestMemoryStream::GetSize() {
    WaitWhileBlocked();
    return static_cast<int32_t>(m_end - m_begin);
}

void TestMemoryStream::Block() { m_blocked.store(true, std::memory_order_release); }

void TestMemoryStream::Unblock() { m_blocked.store(false, std::memory_order_release); }
