// Owning handle of a decoded frame: releasing it hands the frame back to its
// owner, or frees it with the tracked free when it has none.
#pragma once

#include "FrameOwner.h"

#include <QuorServices.h>

#include <utility>

// Keeps a frame together with the owner that takes it back, and moves the two as one, leaving the
// source empty. Copying is ruled out, since two handles would each give the same frame back. The
// owner is a plain pointer and must outlive every handle that still has a frame for it.
template <class T>
class FramePtr {
public:
    FramePtr() = default;
    FramePtr(T* frame, FrameOwner<T>* owner) : m_frame(frame), m_owner(owner) {}
    FramePtr(FramePtr&& other) noexcept : m_frame(other.m_frame), m_owner(other.m_owner) {
        other.m_frame = nullptr;
        other.m_owner = nullptr;
    }
    FramePtr& operator=(FramePtr&& other) noexcept {
        // Without this test a self-move would release the frame and end up empty.
        if (this != &other) {
            Release();
            m_frame = other.m_frame;
            m_owner = other.m_owner;
            other.m_frame = nullptr;
            other.m_owner = nullptr;
        }
        return *this;
    }
    FramePtr(const FramePtr&) = delete;
    FramePtr& operator=(const FramePtr&) = delete;
    ~FramePtr() { Release(); }

    void Release() {
        T* frame = m_frame;
        FrameOwner<T>* owner = m_owner;
        // Emptied before the frame is handed over, so a repeated Release finds nothing to return.
        m_frame = nullptr;
        m_owner = nullptr;
        if (!frame) return;
        if (owner)
            owner->ReturnFrame(frame);
        else
            QUORFreeWithTracking(frame);
    }

    T* get() const { return m_frame; }
    T* operator->() const { return m_frame; }
    T& operator*() const { return *m_frame; }
    explicit operator bool() const { return m_frame != nullptr; }
    FrameOwner<T>* owner() const { return m_owner; }

private:
    T* m_frame = nullptr;
    FrameOwner<T>* m_owner = nullptr;
};
