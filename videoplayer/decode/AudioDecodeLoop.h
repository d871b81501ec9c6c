// What the audio decoders' threads share: the loop over their input queue
// and the timestamp marker that starts every run of sound.
#pragma once

#include "framework/FramePools.h"
#include "framework/FrameQueue.h"
#include "framework/Frames.h"

#include <atomic>

// Takes frames from `input` until `stop` is set. At the end of the input
// the output closes and the loop waits for a seek to reopen the input (its
// flush marker comes first and reopens the output); a flush marker flushes
// the output and calls `onFlush` (when stopping, the output closes again,
// so that nothing waits on it); every other frame goes to `onFrame`. A
// decoder without input closes its output at once.
template <class OnFlush, class OnFrame>
void RunAudioDecodeLoop(EncodedFrameQueue* input, FrameQueue<PcmFrame>& output, const std::atomic<bool>& stop,
                        OnFlush onFlush, OnFrame onFrame) {
    while (!stop && input) {
        EncodedFramePtr frame = input->Pop();
        if (!frame) {
            output.Close();
            if (!input->WaitForReopen(stop)) return;
            continue;
        }
        if (frame->IsFlushMarker()) {
            output.Flush();
            onFlush();
            if (stop) output.Close();
            continue;
        }
        onFrame(*frame);
    }
    if (!input) output.Close();
}

// Queues a timestamp marker (an empty PcmFrame) for the run of sound that
// begins at `timestamp`; left out when no frame can be had.
void PushPcmTimestampMarker(PcmFramePool& pool, FrameQueue<PcmFrame>& queue, MediaTime timestamp);
