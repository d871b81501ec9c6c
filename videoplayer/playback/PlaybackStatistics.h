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
