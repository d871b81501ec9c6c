// What the virtual wave devices play, kept for the host: in memory, or
// streamed into a WAV file.
#pragma once

#include <cstddef>
#include <cstdint>

namespace waveout {

// Appends played samples (interleaved 16-bit) when a recording runs.
void RecordPlayed(uint16_t channels, uint32_t sampleRate, const char* bytes, size_t size);

}  // namespace waveout
