// MD5 digests of decoded pictures (libmd), comparable with ffmpeg's framemd5
// output.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include <md5.h>

class Md5 {
public:
    Md5() { MD5Init(&m_context); }

    void Update(const void* data, size_t size) {
        MD5Update(&m_context, static_cast<const uint8_t*>(data), size);
    }

    // The digest as 32 lower-case hex digits. Ends the computation.
    std::string HexDigest() {
        char hex[MD5_DIGEST_STRING_LENGTH];
        MD5End(&m_context, hex);
        return hex;
    }

private:
    MD5_CTX m_context;
};
