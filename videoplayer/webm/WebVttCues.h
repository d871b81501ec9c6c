// The cues of a WebVTT subtitle track, gathered by the parser's read thread
// as it reads the track's blocks and looked up by the main thread at the
// playback's media time. Only a cue's text is kept: its identifier and its
// settings are dropped. Cues are kept
// for the parser's life, so a looked-up text stays valid until then; a cue
// read again (after a seek, in a looped pass) is not added twice.
#pragma once

#include "framework/SubtitleCue.h"

#include <QuorMutex.h>
#include <TrackableContainer.h>

#include <cstddef>
#include <cstdint>

class WebVttCues {
public:
    // Texts longer than this are cut there.
    static constexpr size_t kMaxTextBytes = 64 * 1024;

    // The cue text of a WebVTT block. A block with BlockAdditions (they
    // carry the identifier and settings lines) holds the text alone; a block
    // without holds the identifier line, the settings line and then the
    // text, as muxers write WebM's WebVTT blocks.
    static void CueText(const uint8_t* data, size_t size, bool hasAdditions, const uint8_t*& text,
                        size_t& textSize);

    WebVttCues();
    ~WebVttCues();
    WebVttCues(const WebVttCues&) = delete;
    WebVttCues& operator=(const WebVttCues&) = delete;

    // False when the cue cannot be stored (memory).
    bool Add(MediaTime start, MediaTime duration, const uint8_t* text, size_t size);
    // The cue showing at `time` (start <= time < end); of several, the one
    // that started last.
    bool ActiveAt(MediaTime time, SubtitleCue& cue);
    size_t Count();

private:
    struct Entry {
        MediaTime start;
        MediaTime end;
        char* text;  // tracked, "WebVttCues/text"
        uint32_t size;
    };

    QuorMutex m_mutex{"WebVttCues", "m_mutex"};
    TrackableContainer<Entry> m_entries;  // in order of start
};
