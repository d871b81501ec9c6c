/*
 * Guards the demuxer against sizes and times it cannot hold. Element sizes are judged from the
 * header alone, before a body is read into memory, and timecodes are checked before they are
 * multiplied.
 */
#include "webm/WebmLimits.h"

#include <webm/id.h>

namespace {

bool HeldInMemory(webm::Id id) {
    switch (id) {
        case webm::Id::kSimpleBlock:
        case webm::Id::kBlockGroup:
        case webm::Id::kBlock:
        case webm::Id::kBlockAdditional:
        case webm::Id::kCodecPrivate:
        case webm::Id::kDocType:
        case webm::Id::kTitle:
        case webm::Id::kMuxingApp:
        case webm::Id::kWritingApp:
        case webm::Id::kName:
        case webm::Id::kLanguage:
        case webm::Id::kCodecId:
        case webm::Id::kCodecName:
        case webm::Id::kContentEncKeyId:
        case webm::Id::kProjectionPrivate:
            return true;
        default:
            return false;
    }
}

}  // namespace

webm::Status WebmCheckElementSize(const webm::ElementMetadata& metadata, QuorStreamReader& reader) {
    if (!HeldInMemory(metadata.id)) return WebmOk();
    // Must come before the limit check: the unknown size is the largest 64-bit value and would
    // otherwise be reported as WEBM_TOO_LARGE.
    if (metadata.size == webm::kUnknownElementSize) return WebmStatus(WEBM_MALFORMED);
    if (metadata.size > kWebmMaxElementSize) return WebmStatus(WEBM_TOO_LARGE);
    // A 3 MiB body at position 1000 with a 12-byte header needs the stream to reach 3146740.
    // Without a known position or header size that end cannot be worked out, so only the fixed
    // limit applies.
    if (metadata.size > kWebmProbeElementSize && metadata.position != webm::kUnknownElementPosition &&
        metadata.header_size != webm::kUnknownHeaderSize &&
        !reader.HasBytesBefore(metadata.position + metadata.header_size + metadata.size))
        return WebmStatus(WEBM_TOO_LARGE);
    return WebmOk();
}

bool WebmScaleTime(uint64_t timecode, uint64_t timecodeScale, uint64_t& nanoseconds) {
    // Dividing first avoids the overflow it tests for: at a scale of 1000000 the largest timecode
    // accepted is 18446744073709. A zero scale skips the division and gives 0.
    if (timecodeScale != 0 && timecode > ~uint64_t(0) / timecodeScale) return false;
    nanoseconds = timecode * timecodeScale;
    return true;
}
