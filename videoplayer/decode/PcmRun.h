// The timeline of one run of decoded sound: the run starts at its timestamp
// marker and advances with every sample queued after it. An audio decoder
// asks it, before queuing a packet's sound, whether the packet's timestamp
// lies beyond the run's end by more than kPcmGapTolerance, and fills such a
// gap with silence, so that the sound after it keeps its time.
#pragma once

#include "framework/FramePools.h"
#include "framework/FrameQueue.h"
#include "framework/Frames.h"
#include "framework/MediaTypes.h"

#include <cstdint>

constexpr MediaTime kPcmGapTolerance = 40'000'000;

class PcmRun {
public:
    // A new run at `timestamp` (its marker's), for sound at `rate` samples
    // per second (not 0).
    void Start(MediaTime timestamp, uint32_t rate);
    void Advance(uint64_t samples) { m_samples += samples; }
    // Media time at the end of the sound queued so far (saturating).
    MediaTime End() const;
    // The samples of silence that belong before sound stamped `timestamp`:
    // 0 when it is not later than the end by more than the tolerance.
    uint64_t GapBefore(MediaTime timestamp) const;

    // Queues `count` samples of silence of `channels` channels as pooled
    // frames, each stamped with its media time, advancing the run; blocks
    // while the queue is full. Stops early once `interrupted()` is true,
    // tested before each frame. Silence that cannot get a frame still
    // counts as played.
    template <class Interrupted>
    void QueueSilence(uint64_t count, int32_t channels, PcmFramePool& pool, FrameQueue<PcmFrame>& queue,
                      Interrupted interrupted) {
        while (count > 0 && !interrupted()) {
            const int32_t n = SilenceFrameSize(count);
            QueueSilenceFrame(n, channels, pool, queue);
            count -= uint64_t(n);
        }
    }

private:
    // Whole frames of 1024 samples, the rest in halving sizes, so that the
    // pool keeps a few frame shapes however long the gaps.
    static int32_t SilenceFrameSize(uint64_t remaining);
    void QueueSilenceFrame(int32_t samples, int32_t channels, PcmFramePool& pool, FrameQueue<PcmFrame>& queue);

    MediaTime m_start = 0;
    uint64_t m_samples = 0;
    uint32_t m_rate = 1;
};
