// A webm::Reader over an IQuorStream, with the stream's rules: a read of
// the full count is a success, a shorter one (0 included) the end of the
// data, a negative result an error. Small reads are served from a buffer;
// large ones go in one Read call straight into the caller's memory.
//
// Positions are absolute stream offsets, 64-bit. The stream interface is
// 32-bit, so a seek can never reach a position beyond 2^31 - 1: reading goes
// on past it, and a skip forward past it seeks as far as a seek goes and
// reads the rest (so does a skip the stream will not seek).
#pragma once

#include <IQuorStream.h>

#include <webm/reader.h>
#include <webm/status.h>

#include <cstddef>
#include <cstdint>

class QuorStreamReader final : public webm::Reader {
public:
    // The status a Read or Skip returns when the stream reported an error
    // (a positive, user-defined code for libwebm: not a parsing error).
    static constexpr int32_t kStreamError = 1;
    static constexpr uint64_t kMaxPosition = 0x7FFFFFFF;
    static constexpr size_t kBufferSize = 16 * 1024;
    // Reads of at least this many bytes bypass the buffer.
    static constexpr size_t kDirectReadSize = 4 * 1024;
    // A skip made by reading reads chunks of this size (into memory of its
    // own while the skip lasts, or the buffer when that cannot be had).
    static constexpr size_t kSkipChunkSize = 1024 * 1024;
    static constexpr const char* kSkipTag = "QuorStreamReader/skip";

    // Starts at the stream's current position.
    explicit QuorStreamReader(IQuorStream* stream);
    QuorStreamReader(const QuorStreamReader&) = delete;
    QuorStreamReader& operator=(const QuorStreamReader&) = delete;

    webm::Status Read(std::size_t count, std::uint8_t* buffer, std::uint64_t* actuallyRead) override;
    webm::Status Skip(std::uint64_t count, std::uint64_t* actuallySkipped) override;
    std::uint64_t Position() const override { return m_position; }

    // Moves to an absolute position (the end of the data included). False,
    // with the position unchanged, when the stream cannot go there.
    bool Seek(uint64_t position);

    // Moves forward to `position` (at or after Position()): by a seek where
    // the stream takes one, otherwise by reading the bytes and dropping
    // them. A status as Skip gives: completed when the data reaches that
    // far, the end of the data or a stream error otherwise.
    webm::Status SkipTo(uint64_t position);

    // Goes back (or on) to a position the data is known to reach, one that a
    // seek may not reach: a seek there, or a seek to the farthest position a
    // seek can reach and a skip by reading from there. False when neither
    // works.
    bool MoveTo(uint64_t position);

    // Looks for the 4-byte element ID `id` from `from` on: 1 with its
    // position (reading then stands after it), 0 when the data ends first,
    // -1 on a stream error.
    int FindId(uint32_t id, uint64_t from, uint64_t& position);

    // True when the stream holds every byte before `end` (it may wait for
    // them, as a Read would), or when that cannot be known without reading
    // them (`end` beyond what a seek reaches). The position does not change.
    bool HasBytesBefore(uint64_t end);

    // The next skip over [start, start + size) reads those bytes into
    // `destination` instead of passing over them: the demuxer lets libwebm
    // "skip" a payload it wants to keep without an intermediate copy.
    void CaptureSkip(uint64_t start, uint64_t size, uint8_t* destination);

private:
    size_t Buffered() const { return static_cast<size_t>(m_bufferEnd - m_position); }
    // Puts the stream at `position`, which may be the very end of the data
    // (a seek to the end itself can fail, so it reads the last byte instead).
    bool StreamSeekTo(uint64_t position);
    bool SyncStream();
    // One stream Read of up to `count` bytes (chunked beyond the 32-bit
    // count); the bytes copied, or -1 on a stream error.
    int64_t StreamRead(uint8_t* destination, uint64_t count);
    webm::Status ReadCaptured(uint64_t count, uint64_t* actuallySkipped);
    // Skips `count` bytes by reading them.
    webm::Status SkipByReading(uint64_t count, uint64_t* actuallySkipped);

    IQuorStream* m_stream;
    uint64_t m_position = 0;        // where the caller is
    uint64_t m_streamPosition = 0;  // where the stream is (kUnknown after a failed restore)
    // The buffer holds the bytes [m_bufferStart, m_bufferEnd); when it is
    // not empty the stream stands at m_bufferEnd.
    uint64_t m_bufferStart = 0;
    uint64_t m_bufferEnd = 0;
    uint64_t m_captureStart = 0;
    uint64_t m_captureEnd = 0;
    uint8_t* m_captureDestination = nullptr;
    uint8_t m_buffer[kBufferSize];
};
