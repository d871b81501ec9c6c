// A stream over a file, read on demand with positioned reads: nothing of
// the file is held in memory. Files beyond the 32-bit stream range report
// the largest size and refuse positions past it; no stream seeks past its end.
#include "objects/EngineClassRecords.h"

#include <OrvanObjectShell.h>
#include <OrvanTesting.h>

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
        int64_t base = whence == 0 ? 0 : whence == 1 ? m_position : whence == 2 ? m_size : -1;
        if (base < 0) return -1;
        int64_t target = base + offset;
        if (target < 0 || target > m_size || target > INT32_MAX) return -1;
        m_position = target;
        return int32_t(target);
    }

    int32_t Tell() override { return int32_t(m_position); }
    int32_t GetSize() override { return int32_t(m_size > INT32_MAX ? INT32_MAX : m_size); }

private:
    int m_fd;
    int64_t m_size;
    int64_t m_position = 0;
};

}  // namespace

IOrvanStream* OrvanCreateFileStream(const char* path) {
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return nullptr;
    }
    FileStream* stream = OrvanCreateObject<FileStream>(fd, int64_t(st.st_size));
    if (!stream) ::close(fd);
    return stream;
}
