// How many threads libvpx decodes a stream with: more for bigger pictures,
// never more than the cores the process may run on minus one, at most what the host
// allows through VIDEOPLAYER_DECODE_THREADS (1 decodes on the decode thread
// alone).
#pragma once

#include <cstdint>

// The count for pictures of width x height on a machine of `cores` cores;
// `cap` 0 means no cap. Always at least 1.
uint32_t ChooseVpxDecodeThreads(uint32_t width, uint32_t height, uint32_t cores, uint32_t cap);

// VIDEOPLAYER_DECODE_THREADS as a positive number, else 0 (no cap).
uint32_t VpxDecodeThreadCap();

// The cores the calling thread may run on (its affinity, as taskset sets it
// for a whole process); the machine's count when that cannot be read.
uint32_t UsableCores();

// ChooseVpxDecodeThreads with the usable cores and the environment's cap.
uint32_t VpxDecodeThreadsFor(uint32_t width, uint32_t height);
