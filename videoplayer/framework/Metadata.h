// Track metadata records filled by the container parser.
#pragma once

#include "MediaTypes.h"
#include "VideoColour.h"

#include <cstdint>

// One piece of codec private data (for Vorbis: one header packet). A value
// type: copies own a fresh tracked buffer.
struct CodecInitializationData {
    uint8_t* data = nullptr;
    uint32_t size = 0;

    CodecInitializationData() = default;
    CodecInitializationData(const CodecInitializationData& other);
    CodecInitializationData& operator=(const CodecInitializationData& other);
    ~CodecInitializationData();

    // Replaces the content with a copy of `bytes` made under `tag`; an empty
    // range empties the entry. False when the buffer cannot be allocated (the
    // entry is then empty).
    bool Assign(const uint8_t* bytes, uint32_t count, const char* tag);
    void Clear();
};

struct VideoMetadata {
    VideoCodec codec = VideoCodec_Unsupported;
    uint32_t width = 0;
    uint32_t height = 0;
    bool hasAlpha = false;
    VideoColour colour;  // the track's Colour element; unspecified parts where it gives none
};

struct AudioMetadata {
    AudioCodec codec = AudioCodec_Unsupported;
    uint32_t channels = 0;
    uint32_t bitsPerSample = 0;
    uint32_t sampleRate = 0;
    // For Vorbis the three header packets; for Opus one piece, the OpusHead.
    CodecInitializationData codecData[3];
    // The track's CodecDelay and SeekPreRoll (0 when the file gives none):
    // how much decoded sound at the stream start is the codec's own delay,
    // and how long a decoder must run before a seek target to converge.
    MediaTime codecDelay = 0;
    MediaTime seekPreRoll = 0;
};

// One audio track of a file as the player lists it.
struct AudioTrackInfo {
    char codec[24] = {};      // "vorbis", "opus", or the CodecID the file gives
    uint32_t channels = 0;    // as the container declares them
    uint32_t sampleRate = 0;  // the container's rate (48000 for Opus, which always decodes at it)
    char language[16] = {};   // LanguageBCP47, else Language ("eng" when it gives none)
};
