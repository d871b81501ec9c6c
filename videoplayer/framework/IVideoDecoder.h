#pragma once

#include "FrameQueue.h"
#include "Frames.h"

class IVideoDecoder {
public:
    virtual ~IVideoDecoder() = default;
    // BGRA pictures in presentation order; closed after the last picture.
    virtual FrameQueue<VideoFrame>* GetOutputQueue() = 0;
    // Pictures decoded afterwards whose timestamp lies before the threshold
    // are dropped instead of being converted.
    virtual void SetSkipThreshold(MediaTime threshold) = 0;
    // 0 none; 1 the decoder could not be initialised.
    virtual int32_t GetError() = 0;
    // True when the decoder never started (it reads nothing): the playback
    // then goes on without it. An error met while decoding is not this.
    virtual bool CouldNotStart() { return GetError() != 0; }
};
