/*
 * Gives each codec data entry its own buffer: copying and assignment go through Assign, which
 * starts with Clear, so an old buffer is freed before a new one is made.
 */
#include "Metadata.h"

#include <QUORMemory.h>

#include <cstring>

namespace {
const char kCopyTag[] = "CodecInitializationData/data";
}

CodecInitializationData::CodecInitializationData(const CodecInitializationData& other) {
    Assign(other.data, other.size, kCopyTag);
}

CodecInitializationData& CodecInitializationData::operator=(const CodecInitializationData& other) {
    // Assign frees the buffer before reading its source, so assigning an entry to itself would
    // lose the data.
    if (this != &other) Assign(other.data, other.size, kCopyTag);
    return *this;
}

CodecInitializationData::~CodecInitializationData() { Clear(); }

bool CodecInitializationData::Assign(const uint8_t* bytes, uint32_t count, const char* tag) {
    Clear();
    if (!bytes || count == 0) return true;
    data = static_cast<uint8_t*>(QUOR_MALLOC(count, tag));
    if (!data) return false;
    std::memcpy(data, bytes, count);
    size = count;
    return true;
}

void CodecInitializationData::Clear() {
    if (data) QUOR_FREE(data);
    data = nullptr;
    size = 0;
}
