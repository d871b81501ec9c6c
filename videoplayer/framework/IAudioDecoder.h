#pragma once

#include "FrameQueue.h"
#include "Frames.h"

class IAudioDecoder {
public:
    virtual ~IAudioDecoder() = default;
    // Interleaved 16-bit sound; each run begins with a timestamp marker.
    virtual FrameQueue<PcmFrame>* GetOutputQueue() = 0;
    // 0 none; 1 the decoder could not be initialised.
    virtual int32_t GetError() = 0;
};
