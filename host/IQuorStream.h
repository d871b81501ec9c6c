// The byte-stream interface the module reads media from. The engine's
// stream objects implement it as their second base.
#pragma once

#include <cstdint>

class IQuorStream {
public:
    // Bytes copied (0 or more); negative on error. A stream whose data is
    // still arriving waits inside Read until the bytes are there: a result
    // shorter than `count` means the data really ends there.
    virtual int32_t Read(void* buffer, int32_t count) = 0;
    virtual int32_t Write(const void* buffer, int32_t count) = 0;
    // whence: 0 from the start, 1 from the current position, 2 from the end.
    // Returns the new position, or a negative value on failure (the
    // position is then unchanged).
    virtual int32_t Seek(int32_t offset, int32_t whence) = 0;
    virtual int32_t Tell() = 0;
    virtual int32_t GetSize() = 0;
    // Ends waiting for bytes that have not arrived, so that a reader being
    // shut down cannot stay blocked. From InterruptReads(true) to the
    // matching InterruptReads(false) (the calls nest), a Read or Seek that
    // would wait for more bytes fails at once (-1), and one waiting now
    // wakes and fails; bytes already there read as usual. Any thread. A
    // stream that never waits has nothing to do.
    virtual void InterruptReads(bool interrupt) { (void)interrupt; }

protected:
    ~IQuorStream() = default;  // never deleted through this interface
};
