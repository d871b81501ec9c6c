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
// A YuvFrame record without planes of its own, for a picture that stays in
// its decoder's buffers; the caller sets every field.
YuvFrame* AllocateYuvFrameRecord();

// What the three pools share: the storage, giving frames back and freeing
// what is pooled when the pool goes away.
template <class T>
class FramePool {
public:
    FramePool(QuorMutex& mutex, const char* name) : m_mutex(mutex), m_frames(name) {}
    ~FramePool() {
        for (T* frame : m_frames) QUORFreeWithTracking(frame);
        m_frames.Release();
    }
    FramePool(const FramePool&) = delete;
    FramePool& operator=(const FramePool&) = delete;

    void Return(T* frame) {
        if (!frame) return;
        QuorMutexLock lock(m_mutex);
        if (!m_frames.push_back(frame)) QUORFreeWithTracking(frame);
    }

    size_t Size() {
        QuorMutexLock lock(m_mutex);
        return m_frames.size();
    }

protected:
    // The most recently returned frame when `fits` accepts it; a frame that
    // does not fit is freed. Null when nothing usable is pooled.
    template <class Fits>
    T* TakeLastIf(Fits fits) {
        T* frame = nullptr;
        {
            QuorMutexLock lock(m_mutex);
            if (m_frames.empty()) return nullptr;
            frame = m_frames.back();
            m_frames.pop_back();
        }
        if (fits(*frame)) return frame;
        QUORFreeWithTracking(frame);
        return nullptr;
    }

    QuorMutex& m_mutex;
    TrackableContainer<T*> m_frames;
};

// PCM frames are reused only for the exact channel and sample counts.
class PcmFramePool : public FramePool<PcmFrame> {
public:
    using FramePool::FramePool;
    PcmFrame* Acquire(int32_t channels, int32_t sampleCount);
};

// Picture pools hand out the most recently returned frame when it was made
// for the same shape; a frame of another shape is freed and a new one made.
class YuvFramePool : public FramePool<YuvFrame> {
public:
    using FramePool::FramePool;
    YuvFrame* Acquire(uint32_t width, uint32_t height, int32_t chromaShift, bool hasAlpha);
    // Flush markers (width 0) are freed at once.
    void Return(YuvFrame* frame);
};

// Records of frames that refer to a decoder's buffers: any pooled record
// fits. The owner lets go of the buffers before returning a record.
class YuvRecordPool : public FramePool<YuvFrame> {
public:
    using FramePool::FramePool;
    YuvFrame* Acquire();
};

class VideoFramePool : public FramePool<VideoFrame> {
public:
    using FramePool::FramePool;
    VideoFrame* Acquire(int32_t width, int32_t height);
};
