/*
 * Queues the empty PCM frame from which the sink restarts its clock at `timestamp`.
 */
#include "decode/AudioDecodeLoop.h"

void PushPcmTimestampMarker(PcmFramePool& pool, FrameQueue<PcmFrame>& queue, MediaTime timestamp) {
    PcmFrame* marker = pool.Acquire(0, 0);
    if (!marker) return;
    marker->timestamp = timestamp;
    marker->sampleCount = 0;
    marker->channels = 0;
    queue.Push(marker);
}
