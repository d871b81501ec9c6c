// The engine's file stream (read on demand; reading goes on past 2^31 - 1
// bytes, while a seek, Tell or size that does not fit the 32-bit interface
// fails), held as a plain IQuorStream for vpinspect, the tests and the
// benchmarks.
#pragma once

#include <IOrvanStream.h>
#include <OrvanTesting.h>
#include <OrvanWeakRef.h>

#include <string>

class FileStream final : public IQuorStream {
public:
    explicit FileStream(const std::string& path) : m_stream(OrvanCreateFileStream(path.c_str())) {}
    FileStream(const FileStream&) = delete;
    FileStream& operator=(const FileStream&) = delete;

    bool IsOpen() const { return static_cast<bool>(m_stream); }

    int32_t Read(void* buffer, int32_t count) override { return IsOpen() ? m_stream->Read(buffer, count) : -1; }
    int32_t Write(const void*, int32_t) override { return -1; }
    int32_t Seek(int32_t offset, int32_t whence) override { return IsOpen() ? m_stream->Seek(offset, whence) : -1; }
    int32_t Tell() override { return IsOpen() ? m_stream->Tell() : -1; }
    int32_t GetSize() override { return IsOpen() ? m_stream->GetSize() : -1; }

private:
    OrvanRef<IOrvanStream> m_stream;
};
