// What the audio decoders' threads share: the loop over their input queue
// and the timestamp marker that starts every run of sound.
#pragma once

#include "framework/FramePools.h"
#include "framework/FrameQueue.h"
#include "framework/Frames.h"

#include <atomic>

// Takes frames from `input` until `stop` is set. At the end of the input
// `onEnd` runs, the output closes and the loop waits for a seek to reopen
// the input (its flush marker comes first and reopens the output); a flush
// marker flushes the output and goes to `onFlush` (when stopping, the
// output closes again, so that nothing waits on it); every other frame goes
// to `onFrame`. A decoder without input closes its output at once.
template <class OnFlush, class OnFrame, class OnEnd>
void RunAudioDecodeLoop(EncodedFrameQueue* input, FrameQueue<PcmFrame>& output, const std::atomic<bool>& stop,
                        OnFlush onFlush, OnFrame onFrame, OnEnd onEnd) {
    while (!stop && input) {
        EncodedFramePtr frame = input->Pop();
        if (!frame) {
            if (!stop) onEnd();
            output.Close();
            if (!input->WaitForReopen(stop)) return;
            continue;
        }
        if (frame->IsFlushMarker()) {
            output.Flush();
            onFlush(*frame);
            if (stop) output.Close();
            continue;
        }
        onFrame(*frame);
    }
    if (!input) output.Close();
}

// True once a seek (a flush of either queue) or the stop has come since it
// was made: what the decoders' silence waits on.
class SeekOrStop {
public:
    SeekOrStop(const EncodedFrameQueue& input, const FrameQueue<PcmFrame>& output, const std::atomic<bool>& stop)
        : m_input(input), m_output(output), m_stop(stop), m_inputFlushes(input.FlushCount()),
          m_outputFlushes(output.FlushCount()) {}
    bool operator()() const {
        return m_stop || m_input.FlushCount() != m_inputFlushes || m_output.FlushCount() != m_outputFlushes;
    }

private:
    const EncodedFrameQueue& m_input;
    const FrameQueue<PcmFrame>& m_output;
    const std::atomic<bool>& m_stop;
    uint64_t m_inputFlushes;
    uint64_t m_outputFlushes;
};

// Queues a timestamp marker (an empty PcmFrame) for the run of sound that
// begins at `timestamp`; left out when no frame can be had.
void PushPcmTimestampMarker(PcmFramePool& pool, FrameQueue<PcmFrame>& queue, MediaTime timestamp);
