// The timeline of the decoded sound an audio decoder puts out, run by run.
// A run starts with its timestamp marker (an empty PcmFrame carrying the
// media time of its first sample) and advances with every sample queued
// after it. The decoders hand it each packet's sound with the media time of
// its first sample; it decides where that sound goes:
//
// - Runs. The first sound after the start begins a run at its own time.
//   After a flush marker that names a seek target, the next run begins at
//   the target: sound before it is cut (a block that starts before the
//   target plays from the target on) and silence fills the time from the
//   target to the first sound after it. When the input ends before any
//   sound, that run's marker goes out alone, so that the sink still learns
//   the time playback goes on from.
// - Gaps. Sound stamped more than kPcmGapTolerance past the run's end is
//   preceded by silence up to its time. A jump beyond the break limit (when
//   one is set) starts a new run instead.
// - Loop passes. Sound at or past the end of its pass is cut, and the first
//   sound of each new pass goes exactly where its time says (silence before
//   it, or its head cut): however many passes, the sound stays on the media
//   time of the pictures, and every pass sounds like the first.
#pragma once

#include "framework/FramePools.h"
#include "framework/FrameQueue.h"
#include "framework/Frames.h"
#include "framework/IEncodedFrame.h"
#include "framework/MediaTypes.h"

#include <cstdint>

constexpr MediaTime kPcmGapTolerance = 40'000'000;

// Sample counts and signed media times (ns) at `rate` samples per second,
// exact for any count a stream can reach. Rounded down.
int64_t PcmSamplesToNs(int64_t samples, int64_t rate);
// Rounded to the nearest sample; `ns` is at least 0.
int64_t PcmNsToSamples(int64_t ns, int64_t rate);
// A media time as a signed value, capped far below the limit, so that
// adding a packet's sound to it can never overflow.
int64_t PcmSignedTime(MediaTime time);

class PcmRun {
public:
    // Sound of `channels` channels at `rate` samples per second (not 0). A
    // jump ahead by more than `breakGap` starts a new run instead of being
    // filled with silence (kNoMediaTime: every gap is filled).
    void SetFormat(uint32_t rate, int32_t channels, MediaTime breakGap = kNoMediaTime);

    // A new run at `timestamp` (its marker's), without any marker.
    void Start(MediaTime timestamp, uint32_t rate);
    void Advance(uint64_t samples) { m_samples += samples; }
    // Media time at the end of the sound queued so far (saturating).
    MediaTime End() const;
    // The samples of silence that belong before sound stamped `timestamp`:
    // 0 when it is not later than the end by more than the tolerance.
    uint64_t GapBefore(MediaTime timestamp) const;

    // A flush marker: a new run begins. With a `target` (not kNoMediaTime)
    // the run's marker goes out at once, so that a sink drops what it holds
    // of the run before without waiting for sound; without one the run
    // begins at its first sample, and `flushTime` is its time should the
    // input end before any sound.
    void Restart(MediaTime target, MediaTime flushTime, PcmFramePool& pool, FrameQueue<PcmFrame>& queue);
    // Whether the sound of decode-only frames is wanted: after a seek to a
    // target, the part of it from the target on plays.
    bool PlaysDecodeOnly() const { return m_cutBefore != kNoMediaTime; }
    // Looped playback: the frame about to be decoded belongs to the pass
    // [start, end). True when it begins a pass after another one: the
    // decoder then starts its codec afresh, as at the stream start.
    bool EnterPass(MediaTime start, MediaTime end);
    // EnterPass with the pass a frame names, if any.
    bool BeginsPass(const IEncodedFrame& frame) {
        MediaTime start = 0, end = kNoMediaTime;
        return frame.GetLoopPass(start, end) && EnterPass(start, end);
    }
    // Whether a frame's sound is wanted (see PlaysDecodeOnly).
    bool Plays(const IEncodedFrame& frame) const { return !frame.IsDecodeOnly() || PlaysDecodeOnly(); }

    // Puts out `count` samples per channel whose first lies at media time
    // `time` (ns; negative before the stream start), as pooled frames of at
    // most kMaxFrameSamples each, stamped with the time of their sound:
    // `fill(out, first, n)` writes samples first .. first + n - 1 of the
    // packet, interleaved, into `out`. Queues
    // the run's marker and any silence first; blocks while the queue is
    // full. Silence stops early once `interrupted()` is true. Sound that
    // cannot get a frame is dropped but still counts as played.
    template <class Fill, class Interrupted>
    void Emit(int32_t count, int64_t time, const Fill& fill, PcmFramePool& pool, FrameQueue<PcmFrame>& queue,
              const Interrupted& interrupted) {
        int32_t first = 0;
        uint64_t silence = 0;
        if (!Place(count, time, first, silence, pool, queue)) return;
        QueueSilence(silence, m_channels, pool, queue, interrupted);
        while (count > 0) {
            const int32_t n = count < kMaxFrameSamples ? count : kMaxFrameSamples;
            if (PcmFrame* frame = pool.Acquire(m_channels, n)) {
                frame->timestamp = time < 0 ? 0 : MediaTime(time);
                frame->sampleCount = n;
                frame->channels = m_channels;
                fill(frame->samples, first, n);
                queue.Push(frame);
            }
            Advance(uint64_t(n));
            time += PcmSamplesToNs(n, m_rate);
            first += n;
            count -= n;
        }
    }

    // The end of the input: the marker of a run that a flush marker without
    // a target began and no sound followed goes out alone.
    void Finish(PcmFramePool& pool, FrameQueue<PcmFrame>& queue);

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

    static constexpr int32_t kMaxFrameSamples = 8192;

private:
    // Cuts the packet's sound to what plays (`first`, `count` and the time
    // of the first sample kept), queues a new run's marker and works out the
    // silence before the sound. False when none of it plays.
    bool Place(int32_t& count, int64_t& time, int32_t& first, uint64_t& silence, PcmFramePool& pool,
               FrameQueue<PcmFrame>& queue);
    // Whole frames of 1024 samples, the rest in halving sizes, so that the
    // pool keeps a few frame shapes however long the gaps.
    static int32_t SilenceFrameSize(uint64_t remaining);
    void QueueSilenceFrame(int32_t samples, int32_t channels, PcmFramePool& pool, FrameQueue<PcmFrame>& queue);

    MediaTime m_start = 0;
    uint64_t m_samples = 0;
    uint32_t m_rate = 1;
    int32_t m_channels = 1;
    MediaTime m_breakGap = kNoMediaTime;

    bool m_needMarker = true;          // the next sound begins a run
    bool m_markerOwed = false;          // a flush marker began a run that has no marker yet
    MediaTime m_flushTime = 0;
    MediaTime m_cutBefore = kNoMediaTime;  // since the last seek: no sound before it plays
    bool m_placeExactly = false;        // the next sound goes where its time says (a new pass)
    bool m_inPass = false;
    MediaTime m_passStart = 0;
    MediaTime m_passEnd = kNoMediaTime;
};
