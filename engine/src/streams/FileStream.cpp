// A stream over a file, read on demand with positioned reads: nothing of
// the file is held in memory. Reading goes on past 2^31 - 1 bytes; a seek,
// a Tell or a size that does not fit the 32-bit interface fails (-1), as
// does a seek beyond the end. Whence 2 counts the offset back from the end.
// Only a regular file makes a stream: the open never waits (a FIFO without
// a writer), and anything else fails with errno EISDIR for a directory and
// ESPIPE for a pipe, FIFO, socket or device, which cannot be read at will.
#include "objects/EngineClassRecords.h"

#include <OrvanObjectShell.h>
#include <OrvanTesting.h>

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

class FileStream : public IOrvanStream {
public:
    static const ClassRecord* Record() {
        static orvan_engine::EngineClass c("FileStream", "IOrvanStream");
        return &c.record;
    }
    const ClassRecord* GetClassInfo() override { return Record(); }

    FileStream(int fd, int64_t size) : m_fd(fd), m_size(size) {}
    ~FileStream() { ::close(m_fd); }

    int32_t Read(void* buffer, int32_t count) override {
        if (count < 0) return -1;
        int32_t done = 0;
        while (done < count) {
            ssize_t n = ::pread(m_fd, static_cast<char*>(buffer) + done, size_t(count - done), m_position + done);
            if (n < 0) return -1;
            if (n == 0) break;
            done += int32_t(n);
        }
        m_position += done;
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
        if (target < 0 || target > m_size || target > INT32_MAX) return -1;
        m_position = target;
        return int32_t(target);
    }

    int32_t Tell() override { return m_position <= INT32_MAX ? int32_t(m_position) : -1; }
    int32_t GetSize() override { return m_size <= INT32_MAX ? int32_t(m_size) : -1; }

private:
    int m_fd;
    int64_t m_size;
    int64_t m_position = 0;
};

}  // namespace

IOrvanStream* OrvanCreateFileStream(const char* path) {
    int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return nullptr;
    struct stat st;
    int error = 0;
    if (::fstat(fd, &st) != 0) error = errno;
    else if (S_ISDIR(st.st_mode)) error = EISDIR;
    else if (!S_ISREG(st.st_mode)) error = ESPIPE;
    if (error != 0) {
        ::close(fd);
        errno = error;
        return nullptr;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    FileStream* stream = OrvanCreateObject<FileStream>(fd, int64_t(st.st_size));
    if (!stream) ::close(fd);
    return stream;
}
