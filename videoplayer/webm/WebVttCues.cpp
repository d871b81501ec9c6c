/*
 * Keeps cues in one list sorted by start, which Add and ActiveAt both touch only under the mutex.
 * CueText merely points into the caller's block, while Add stores its own copy, freed in the
 * destructor.
 */
#include "webm/WebVttCues.h"

#include <QUORMemory.h>

#include <algorithm>
#include <cstring>
#include <utility>

void WebVttCues::CueText(const uint8_t* data, size_t size, bool hasAdditions, const uint8_t*& text,
                         size_t& textSize) {
    text = data;
    textSize = size;
    if (hasAdditions) return;
    // A missing newline skips everything left, giving empty text. "id\n\nHi" loses 3 bytes, then
    // 1, leaving "Hi".
    for (int line = 0; line < 2; ++line) {
        const void* end = textSize ? std::memchr(text, '\n', textSize) : nullptr;
        const size_t skip = end ? size_t(static_cast<const uint8_t*>(end) - text) + 1 : textSize;
        text += skip;
        textSize -= skip;
    }
}

WebVttCues::WebVttCues() : m_entries("WebVttCues::m_entries") {}

WebVttCues::~WebVttCues() {
    for (Entry& entry : m_entries) QUOR_FREE(entry.text);
    m_entries.Release();
}

bool WebVttCues::Add(MediaTime start, MediaTime duration, const uint8_t* text, size_t size) {
    size = std::min(size, kMaxTextBytes);
    // Compared by subtraction so that a huge duration caps the end instead of wrapping.
    const MediaTime end = duration < kLastMediaTime - start ? start + duration : kLastMediaTime;
    QuorMutexLock lock(m_mutex);
    size_t at = m_entries.size();
    while (at > 0 && m_entries[at - 1].start > start) --at;
    // Equal starts sit together just before the insertion point. The end is not compared, so a
    // repeat keeps the first one's.
    for (size_t i = at; i > 0 && m_entries[i - 1].start == start; --i) {
        const Entry& other = m_entries[i - 1];
        if (other.size == size && std::memcmp(other.text, text, size) == 0) return true;
    }
    char* copy = static_cast<char*>(QUOR_MALLOC(size ? size : 1, "WebVttCues/text"));
    if (!copy) return false;
    if (size) std::memcpy(copy, text, size);
    if (!m_entries.push_back(Entry{start, end, copy, static_cast<uint32_t>(size)})) {
        QUOR_FREE(copy);
        return false;
    }
    // Moves the appended entry down to its place: starts 1, 5, 3 become 1, 3, 5.
    for (size_t i = m_entries.size() - 1; i > at; --i) std::swap(m_entries[i], m_entries[i - 1]);
    return true;
}

bool WebVttCues::ActiveAt(MediaTime time, SubtitleCue& cue) {
    QuorMutexLock lock(m_mutex);
    for (size_t i = m_entries.size(); i > 0; --i) {
        const Entry& entry = m_entries[i - 1];
        // An ended cue does not stop the scan, since an earlier one may last longer.
        if (entry.start > time || entry.end <= time) continue;
        cue = SubtitleCue{entry.start, entry.end, entry.text, entry.size};
        return true;
    }
    return false;
}

size_t WebVttCues::Count() {
    QuorMutexLock lock(m_mutex);
    return m_entries.size();
}
