// Allocation of decoded frames as single tracked blocks, and the decoders'
// frame pools. A pool is guarded by its decoder's m_poolMutex, which the
// pool is given at construction; pools have no size limit and free every
// pooled frame when destroyed.
#pragma once

#include "Frames.h"

#include <QuorMutex.h>
#include <TrackableContainer.h>

#include <cstdint>

// Fresh frames (null when the allocation fails or the size is absurd).
PcmFrame* AllocatePcmFrame(int32_t channels, int32_t sampleCount);
YuvFrame* AllocateYuvFrame(uint32_t width, uint32_t height, int32_t chromaShift, bool hasAlpha);
VideoFrame* AllocateVideoFrame(int32_t width, int32_t height);

// PCM frames are reused only for the exact channel and sample counts.
class PcmFramePool {
public:
    PcmFramePool(QuorMutex& mutex, const char* name) : m_mutex(mutex), m_frames(name) {}
    ~PcmFramePool();
    PcmFramePool(const PcmFramePool&) = delete;
    PcmFramePool& operator=(const PcmFramePool&) = delete;

    PcmFrame* Acquire(int32_t channels, int32_t sampleCount);
    void Return(PcmFrame* frame);
    size_t Size();

private:
    QuorMutex& m_mutex;
    TrackableContainer<PcmFrame*> m_frames;
};

// Picture pools hand out the most recently returned frame when it was made
// for the same shape; a frame of another shape is freed and a new one made.
class YuvFramePool {
public:
    YuvFramePool(QuorMutex& mutex, const char* name) : m_mutex(mutex), m_frames(name) {}
    ~YuvFramePool();
    YuvFramePool(const YuvFramePool&) = delete;
    YuvFramePool& operator=(const YuvFramePool&) = delete;

    YuvFrame* Acquire(uint32_t width, uint32_t height, int32_t chromaShift, bool hasAlpha);
    // Flush markers (width 0) are freed at once.
    void Return(YuvFrame* frame);
    size_t Size();

private:
    QuorMutex& m_mutex;
    TrackableContainer<YuvFrame*> m_frames;
};

class VideoFramePool {
public:
    VideoFramePool(QuorMutex& mutex, const char* name) : m_mutex(mutex), m_frames(name) {}
    ~VideoFramePool();
    VideoFramePool(const VideoFramePool&) = delete;
    VideoFramePool& operator=(const VideoFramePool&) = delete;

    VideoFrame* Acquire(int32_t width, int32_t height);
    void Return(VideoFrame* frame);
    size_t Size();

private:
    QuorMutex& m_mutex;
    TrackableContainer<VideoFrame*> m_frames;
};
