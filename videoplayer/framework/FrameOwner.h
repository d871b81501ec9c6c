#pragma once

// Takes back decoded frames that nobody uses any more (the decoders' pools).
template <class T>
class FrameOwner {
public:
    virtual void ReturnFrame(T* frame) = 0;

protected:
    ~FrameOwner() = default;
};
