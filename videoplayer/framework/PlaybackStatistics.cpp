/*
 * Each accessor owns one function-local static entry, so its callers share a single object,
 * constructed once even if first calls race on several threads. The references stay valid until
 * static destruction, so code that runs later than that must not use them.
 */
#include "framework/PlaybackStatistics.h"

QuorStaticStatisticsEntry& InitialBufferingStatistics() {
    static QuorStaticStatisticsEntry entry("VideoPlayer/initialBuffering", false, 0,
                                           "total initial buffering time in MS");
    return entry;
}

QuorStaticStatisticsEntry& BufferingStatistics() {
    static QuorStaticStatisticsEntry entry("VideoPlayer/buffering", false, 0,
                                           "total during-playback buffering time in MS");
    return entry;
}

QuorStaticStatisticsEntry& DestructorTimeStatistics() {
    static QuorStaticStatisticsEntry entry("VideoPlayer/destructorTime", false, 3, "time to destroy a controller");
    return entry;
}

QuorStaticStatisticsEntry& ConcealedAudioStatistics() {
    static QuorStaticStatisticsEntry entry("VideoPlayer/concealedAudioPackets", false, 0,
                                           "audio packets replaced by concealed sound");
    return entry;
}
