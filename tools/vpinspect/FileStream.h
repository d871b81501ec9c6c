// An IQuorStream over a file, read on demand as the player's engine stream
// reads it. Reading goes on past 2^31 - 1 bytes; a seek or a Tell whose
// position does not fit the 32-bit interface fails (-1), as does a seek
// beyond the end of the file. Used by vpinspect, the tests and benchmarks.
#pragma once

#include <IQuorStream.h>

#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

class FileStream final : public IQuorStream {
public:
    explicit FileStream(const std::string& path) : m_fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
        struct stat info;
        if (m_fd >= 0 && ::fstat(m_fd, &info) == 0) m_size = int64_t(info.st_size);
    }
    ~FileStream() {
        if (m_fd >= 0) ::close(m_fd);
    }
    FileStream(const FileStream&) = delete;
    FileStream& operator=(const FileStream&) = delete;

    bool IsOpen() const { return m_fd >= 0 && m_size >= 0; }
    int64_t Size() const { return m_size; }

    int32_t Read(void* buffer, int32_t count) override {
        if (count < 0 || !IsOpen()) return -1;
        int32_t done = 0;
        while (done < count) {
            ssize_t got = ::pread(m_fd, static_cast<char*>(buffer) + done, size_t(count - done), m_position);
            if (got < 0) return -1;
            if (got == 0) break;
            done += int32_t(got);
            m_position += got;
        }
        return done;
    }
    int32_t Write(const void*, int32_t) override { return -1; }
    int32_t Seek(int32_t offset, int32_t whence) override {
        int64_t target;
        switch (whence) {
            case 0: target = offset; break;
            case 1: target = m_position + offset; break;
            case 2: target = m_size - offset; break;
            default: return -1;
        }
        if (!IsOpen() || target < 0 || target > m_size || target > std::numeric_limits<int32_t>::max()) return -1;
        m_position = target;
        return int32_t(target);
    }
    int32_t Tell() override { return m_position <= std::numeric_limits<int32_t>::max() ? int32_t(m_position) : -1; }
    int32_t GetSize() override { return m_size <= std::numeric_limits<int32_t>::max() ? int32_t(m_size) : -1; }

private:
    int m_fd;
    int64_t m_size = -1;
    int64_t m_position = 0;
};
