// The module's playback statistics entries, each created once on first use
// (module registration touches them at load) and destroyed at unload.
#pragma once

#include <QuorServices.h>

// "VideoPlayer/initialBuffering": whole milliseconds spent in initial buffering.
QuorStaticStatisticsEntry& InitialBufferingStatistics();
// "VideoPlayer/buffering": whole milliseconds spent buffering during playback.
QuorStaticStatisticsEntry& BufferingStatistics();
// "VideoPlayer/destructorTime": how long destroying a controller took.
QuorStaticStatisticsEntry& DestructorTimeStatistics();
// "VideoPlayer/concealedAudioPackets": 1 for every audio packet the decoder
// could not decode and replaced by concealed sound.
QuorStaticStatisticsEntry& ConcealedAudioStatistics();
