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

protected:
    ~IQuorStream() = default;  // never deleted through this interface
};
