// Subtitle cues and tracks as the container parser hands them out.
#pragma once

#include "MediaTypes.h"

#include <cstdint>

// One cue of a subtitle track: its text (UTF-8, not terminated; owned by the
// parser, valid while the parser lives) and when it shows, within the media.
struct SubtitleCue {
    MediaTime start = 0;
    MediaTime end = 0;
    const char* text = nullptr;
    uint32_t size = 0;
};

// A WebVTT track of the file.
struct SubtitleTrackInfo {
    bool captions = false;  // D_WEBVTT/CAPTIONS; else D_WEBVTT/SUBTITLES
    char language[16] = {};
};
