// What the virtual wave devices play, kept for the host: in memory, or
// streamed into a WAV file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace waveout {

// Writes (or rewrites) the 44-byte header of a PCM WAV file with
// `dataBytes` of 16-bit samples, leaving the file position at its end.
// False (errno set) when it cannot be written.
bool WriteWavHeader(FILE* file, uint16_t channels, uint32_t sampleRate, uint64_t dataBytes);

// Makes a WAV file with an empty data chunk; null (errno set) when it
// cannot be made or its header cannot be written (a full device).
FILE* StartWav(const std::string& path, uint16_t channels, uint32_t sampleRate);

// Ends a WAV file: the final header, then the close. Returns 0 or the errno
// of the first failure, `earlier` when that is set (a failed sample write).
int FinishWav(FILE* file, uint16_t channels, uint32_t sampleRate, uint64_t dataBytes, int earlier);

// Appends played samples (interleaved 16-bit) when a recording runs.
void RecordPlayed(uint16_t channels, uint32_t sampleRate, const char* bytes, size_t size);

}  // namespace waveout
