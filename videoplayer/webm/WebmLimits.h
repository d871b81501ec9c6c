// Status codes the demuxer's libwebm callbacks return, and the limits that
// keep a malformed file from making the demuxer allocate more than the
// stream could ever fill.
#pragma once

#include "webm/QuorStreamReader.h"

#include <webm/element.h>
#include <webm/status.h>

#include <cstdint>

// Positive codes: libwebm hands them back from Feed and lets parsing resume.
enum WebmStatusCode : int32_t {
    WEBM_PACKET_READY = 100,  // a block is complete: Feed pauses with it
    WEBM_HEADERS_DONE = 101,  // the first Cluster begins: the headers are read
    WEBM_STOP = 102,          // nothing more to read here (a new document, or a side read is done)
    WEBM_MALFORMED = 103,     // a value the demuxer cannot accept
    WEBM_TOO_LARGE = 104,     // an element larger than the limit or than the stream
    WEBM_OUT_OF_MEMORY = 105,
};

inline webm::Status WebmStatus(int32_t code) { return webm::Status(code); }
inline webm::Status WebmOk() { return webm::Status(webm::Status::kOkCompleted); }

// No element the demuxer (or libwebm for it) keeps in memory may be larger.
constexpr uint64_t kWebmMaxElementSize = uint64_t(64) << 20;
// Elements larger than this are first checked to lie within the stream.
constexpr uint64_t kWebmProbeElementSize = uint64_t(1) << 20;

// Checks an element whose body will be held in memory (blocks, strings,
// binary values) against the limits: OK, WEBM_MALFORMED for an unknown
// size, or WEBM_TOO_LARGE. Other elements always pass.
webm::Status WebmCheckElementSize(const webm::ElementMetadata& metadata, QuorStreamReader& reader);

// A TimecodeScale multiple in nanoseconds; false when it does not fit.
bool WebmScaleTime(uint64_t timecode, uint64_t timecodeScale, uint64_t& nanoseconds);
