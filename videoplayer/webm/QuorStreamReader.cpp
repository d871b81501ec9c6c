/*
 * Serves libwebm's reads and skips while tracking two positions: where the caller is and where the
 * stream stands. Moves inside the buffer change only the caller's position, and SyncStream brings
 * the stream back in line before bytes are next fetched. Skips try the buffer, then a seek, then
 * reading. A range armed by CaptureSkip diverts skipped bytes into the caller's memory instead.
 */
#include "webm/QuorStreamReader.h"

#include <QUORMemory.h>

#include <algorithm>
#include <cstring>

namespace {

// Lies far above kMaxPosition, so SyncStream sees a mismatch and seeks before the stream is read
// again.
constexpr uint64_t kUnknownPosition = ~uint64_t(0);
// Keeps each request within int32_t: a transfer of 3 GiB becomes three stream reads.
constexpr int32_t kMaxChunk = 1 << 30;

webm::Status Completed() { return webm::Status(webm::Status::kOkCompleted); }

// The status for a transfer that got `done` bytes of `wanted`.
webm::Status TransferStatus(uint64_t done, uint64_t wanted, bool streamError) {
    // Bytes obtained outrank an error: 10 of 100 bytes followed by an error still gives
    // kOkPartial, and kStreamError is returned only when nothing was transferred.
    if (done == wanted) return Completed();
    if (done > 0) return webm::Status(webm::Status::kOkPartial);
    if (streamError) return webm::Status(QuorStreamReader::kStreamError);
    return webm::Status(webm::Status::kEndOfFile);
}

}  // namespace

QuorStreamReader::QuorStreamReader(IQuorStream* stream) : m_stream(stream) {
    int32_t position = stream->Tell();
    // A negative Tell counts as position 0. Equal start and end mean an empty buffer.
    m_position = m_streamPosition = m_bufferStart = m_bufferEnd = position > 0 ? uint64_t(position) : 0;
}

int64_t QuorStreamReader::StreamRead(uint8_t* destination, uint64_t count) {
    uint64_t done = 0;
    while (done < count) {
        int32_t chunk = static_cast<int32_t>(std::min<uint64_t>(count - done, kMaxChunk));
        int32_t got = m_stream->Read(destination + done, chunk);
        // Bytes from earlier chunks are not reported on an error, so the callers mark the stream
        // position unknown.
        if (got < 0) return -1;
        done += static_cast<uint64_t>(got);
        m_streamPosition += static_cast<uint64_t>(got);
        if (got < chunk) break;  // the data ends here
    }
    return static_cast<int64_t>(done);
}

bool QuorStreamReader::SyncStream() {
    if (m_streamPosition == m_position) return true;
    if (!StreamSeekTo(m_position)) return false;
    // The stream has left the old m_bufferEnd, so the buffer is emptied to keep the rule that a
    // filled buffer ends where the stream stands.
    m_bufferStart = m_bufferEnd = m_position;
    return true;
}

bool QuorStreamReader::StreamSeekTo(uint64_t position) {
    if (position > kMaxPosition) return false;
    if (m_stream->Seek(static_cast<int32_t>(position), 0) >= 0) {
        m_streamPosition = position;
        return true;
    }
    // Nothing precedes position 0. Otherwise, with 100 bytes of data and a refused seek to 100,
    // the fallback seeks to 99 and reads one byte to arrive at 100.
    if (position == 0) return false;
    // The end of the data is a valid place to stand but not always a valid
    // seek target: stand on the last byte and read it.
    if (m_stream->Seek(static_cast<int32_t>(position - 1), 0) < 0) return false;
    uint8_t last;
    if (m_stream->Read(&last, 1) == 1) {
        m_streamPosition = position;
        return true;
    }
    // The seek worked but the byte did not come, so the changed position is recorded for callers
    // that compare it with the earlier one.
    m_streamPosition = position - 1;
    return false;
}

// Takes what the buffer holds, then fetches the rest directly or through one refill. With 1000
// bytes buffered, a read of 6000 leaves 5000, at least kDirectReadSize, which goes straight to the
// caller; a read of 3000 leaves 2000 and refills the buffer.
webm::Status QuorStreamReader::Read(std::size_t count, std::uint8_t* buffer, std::uint64_t* actuallyRead) {
    *actuallyRead = 0;
    if (count == 0) return Completed();
    uint64_t done = std::min<uint64_t>(count, Buffered());
    if (done > 0) {
        std::memcpy(buffer, m_buffer + (m_position - m_bufferStart), done);
        m_position += done;
    }
    bool streamError = false;
    if (done < count) {
        uint64_t remaining = count - done;
        if (!SyncStream()) {
            streamError = true;
        } else if (remaining >= kDirectReadSize) {
            int64_t got = StreamRead(buffer + done, remaining);
            if (got < 0) {
                streamError = true;
                m_streamPosition = kUnknownPosition;
            } else {
                done += static_cast<uint64_t>(got);
                m_position += static_cast<uint64_t>(got);
            }
            // The direct read moved the stream past the old buffer, so the buffer becomes empty at
            // the new position.
            m_bufferStart = m_bufferEnd = m_position;
        } else {
            int64_t got = StreamRead(m_buffer, kBufferSize);
            if (got < 0) {
                streamError = true;
                m_streamPosition = kUnknownPosition;
                m_bufferStart = m_bufferEnd = m_position;
            } else {
                // The old contents were used up before the refill, so the new bytes begin exactly
                // at m_position.
                m_bufferStart = m_position;
                m_bufferEnd = m_position + static_cast<uint64_t>(got);
                uint64_t take = std::min<uint64_t>(remaining, static_cast<uint64_t>(got));
                std::memcpy(buffer + done, m_buffer, take);
                done += take;
                m_position += take;
            }
        }
    }
    *actuallyRead = done;
    return TransferStatus(done, count, streamError);
}

// Skip calls this only with the position inside the armed range, so the subtractions cannot wrap.
// A skip of 500 with 200 bytes left in the range reads those 200 and returns kOkPartial; the
// caller skips the rest.
webm::Status QuorStreamReader::ReadCaptured(uint64_t count, uint64_t* actuallySkipped) {
    uint64_t take = std::min(count, m_captureEnd - m_position);
    uint8_t* destination = m_captureDestination + (m_position - m_captureStart);
    uint64_t done = 0;
    webm::Status status = Completed();
    while (done < take) {
        uint64_t got = 0;
        status = Read(static_cast<size_t>(take - done), destination + done, &got);
        done += got;
        if (!status.ok() || got == 0) break;
    }
    // Disarmed once the end is reached. After a short read the range stays armed, and the next
    // skip goes on at the matching offset in the destination.
    if (m_position >= m_captureEnd) m_captureDestination = nullptr;
    *actuallySkipped = done;
    if (done == count) return Completed();
    if (done > 0) return webm::Status(webm::Status::kOkPartial);
    return status.ok() ? webm::Status(webm::Status::kEndOfFile) : status;
}

webm::Status QuorStreamReader::Skip(std::uint64_t count, std::uint64_t* actuallySkipped) {
    *actuallySkipped = 0;
    if (count == 0) return Completed();
    // Only Skip consults the armed range; bytes in it that are taken by a plain Read do not reach
    // the destination.
    if (m_captureDestination && m_position >= m_captureStart && m_position < m_captureEnd)
        return ReadCaptured(count, actuallySkipped);
    if (count <= Buffered()) {
        m_position += count;
        *actuallySkipped = count;
        return Completed();
    }
    // Testing count first keeps the addition from wrapping for huge counts.
    if (count <= kMaxPosition && m_position + count <= kMaxPosition) {
        uint64_t target = m_position + count;
        uint64_t previous = m_streamPosition;
        if (StreamSeekTo(target)) {
            m_position = m_bufferStart = m_bufferEnd = target;
            *actuallySkipped = count;
            return Completed();
        }
        // The end-of-data fallback moved the stream; marking it unknown makes SyncStream restore
        // it.
        if (m_streamPosition != previous) m_streamPosition = kUnknownPosition;
    } else if (m_position < kMaxPosition) {
        // Beyond what a seek reaches: a seek as far as one goes, and only
        // the rest is read.
        uint64_t previous = m_streamPosition;
        if (StreamSeekTo(kMaxPosition)) {
            // From 2147483000, a skip of 1000 passes 647 bytes by seeking to 2147483647 and reads
            // the other 353.
            uint64_t passed = kMaxPosition - m_position;
            m_position = m_bufferStart = m_bufferEnd = kMaxPosition;
            uint64_t rest = 0;
            webm::Status status = SkipByReading(count - passed, &rest);
            *actuallySkipped = passed + rest;
            // The seek already passed at least one byte, so a failure in the rest is reported as
            // partial progress.
            return status.completed_ok() ? status : webm::Status(webm::Status::kOkPartial);
        }
        if (m_streamPosition != previous) m_streamPosition = kUnknownPosition;
    }
    // A stream that would not seek there (it may be shorter than that): the
    // bytes are read, up to the end of the data.
    return SkipByReading(count, actuallySkipped);
}

webm::Status QuorStreamReader::SkipByReading(uint64_t count, uint64_t* actuallySkipped) {
    uint64_t done = std::min<uint64_t>(count, Buffered());
    m_position += done;
    bool streamError = false;
    if (done < count) {
        if (!SyncStream()) {
            streamError = true;
        } else {
            uint8_t* chunk = m_buffer;
            size_t chunkSize = kBufferSize;
            // The buffer is used up by now, so it can serve as scratch space when little remains
            // or the allocation fails.
            if (count - done > kBufferSize) {
                if (auto* memory = static_cast<uint8_t*>(QUOR_MALLOC(kSkipChunkSize, kSkipTag))) {
                    chunk = memory;
                    chunkSize = kSkipChunkSize;
                }
            }
            while (done < count) {
                uint64_t want = std::min<uint64_t>(count - done, chunkSize);
                int64_t got = StreamRead(chunk, want);
                if (got < 0) {
                    streamError = true;
                    m_streamPosition = kUnknownPosition;
                    break;
                }
                done += static_cast<uint64_t>(got);
                m_position += static_cast<uint64_t>(got);
                if (static_cast<uint64_t>(got) < want) break;  // the data ends here
            }
            if (chunk != m_buffer) QUOR_FREE(chunk);
        }
        // m_buffer may have been overwritten with skipped bytes, so it must not be served from
        // again.
        m_bufferStart = m_bufferEnd = m_position;
    }
    *actuallySkipped = done;
    return TransferStatus(done, count, streamError);
}

webm::Status QuorStreamReader::SkipTo(uint64_t position) {
    if (position < m_position) return webm::Status(kStreamError);
    webm::Status status = Completed();
    // Skip may stop early, for instance at the end of a captured range, so it is repeated while it
    // makes progress.
    while (m_position < position) {
        uint64_t skipped = 0;
        status = Skip(position - m_position, &skipped);
        if (status.code != webm::Status::kOkPartial && !status.completed_ok()) return status;
        if (skipped == 0) return webm::Status(webm::Status::kEndOfFile);
    }
    return Completed();
}

bool QuorStreamReader::MoveTo(uint64_t position) {
    if (Seek(position)) return true;
    // A refused backward move is given up unless the target lies beyond kMaxPosition; then
    // kMaxPosition becomes the base from which SkipTo reads forward.
    if (position < m_position && (position <= kMaxPosition || !Seek(kMaxPosition))) return false;
    return SkipTo(position).completed_ok();
}

bool QuorStreamReader::Seek(uint64_t position) {
    if (position == m_position) return true;  // been there: the next read mends the stream if need be
    // The buffer's end counts as inside: nothing is left to serve there, but the stream already
    // stands at that position.
    if (position >= m_bufferStart && position <= m_bufferEnd && m_bufferStart != m_bufferEnd) {
        m_position = position;
        return true;
    }
    if (position > kMaxPosition) return false;
    uint64_t previous = m_streamPosition;
    if (!StreamSeekTo(position)) {
        // A failed seek leaves the stream where it was, unless the end-of-data
        // fallback moved it; in that case it is put back on the next read.
        if (m_streamPosition != previous) m_streamPosition = kUnknownPosition;
        return false;
    }
    m_position = m_bufferStart = m_bufferEnd = position;
    return true;
}

int QuorStreamReader::FindId(uint32_t id, uint64_t from, uint64_t& position) {
    if (!MoveTo(from)) return m_position < from ? 0 : -1;
    // The window is kept from one chunk to the next, so an ID split across two chunks is still
    // found.
    uint32_t window = 0;
    uint64_t seen = 0;  // bytes in the window
    uint8_t chunk[4096];
    for (;;) {
        uint64_t got = 0;
        webm::Status status = Read(sizeof chunk, chunk, &got);
        for (uint64_t i = 0; i < got; ++i) {
            window = (window << 8) | chunk[i];
            // Requiring four bytes keeps the initial zeros in the window from completing a match.
            if (++seen >= 4 && window == id) {
                // m_position is already at the chunk's end. For a chunk of 4096 bytes ending at
                // 12288 with the ID's last byte at i = 10, this gives 12288 - 4096 + 10 + 1 - 4 =
                // 8199.
                position = m_position - got + i + 1 - 4;
                return 1;
            }
        }
        if (status.code == kStreamError) return -1;
        if (got < sizeof chunk) return 0;
    }
}

bool QuorStreamReader::HasBytesBefore(uint64_t end) {
    if (end <= m_bufferEnd && m_bufferStart != m_bufferEnd) return true;
    if (end <= m_position) return true;
    // Beyond what a seek reaches the bytes cannot be looked for without
    // reading them: reading them finds out.
    if (end - 1 > kMaxPosition) return true;
    bool present = false;
    // The last byte wanted stands for all before it: for an end of 5000, byte 4999 is read.
    if (m_stream->Seek(static_cast<int32_t>(end - 1), 0) >= 0) {
        uint8_t last;
        present = m_stream->Read(&last, 1) == 1;
    }
    // Back to where the buffer left the stream; a failure here is mended by
    // the next read.
    if (!StreamSeekTo(m_bufferStart != m_bufferEnd ? m_bufferEnd : m_position)) m_streamPosition = kUnknownPosition;
    return present;
}

// Holds one range at a time: a new call replaces the previous one, and size 0 disarms it. The
// destination needs room for size bytes until the range is passed or replaced.
void QuorStreamReader::CaptureSkip(uint64_t start, uint64_t size, uint8_t* destination) {
    m_captureStart = start;
    m_captureEnd = start + size;
    m_captureDestination = size > 0 ? destination : nullptr;
}
