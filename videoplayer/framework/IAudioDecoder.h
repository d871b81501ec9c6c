#pragma once

#include "FrameQueue.h"
#include "Frames.h"
#include "Metadata.h"

class IAudioDecoder {
public:
    virtual ~IAudioDecoder() = default;
    // Interleaved 16-bit sound; each run begins with a timestamp marker.
    virtual FrameQueue<PcmFrame>* GetOutputQueue() = 0;
    // 0 none; 1 the decoder could not be initialised.
    virtual int32_t GetError() = 0;
    // The format of the decoded sound as the codec's own headers give it:
    // `channels` and `sampleRate` are what a sink opens its device with (the
    // container's values can be wrong). Valid for the decoder's lifetime;
    // meaningful only while GetError() is 0.
    virtual const AudioMetadata* GetOutputMetadata() = 0;
    // True when the decoder never started (it reads nothing): the playback
    // then goes on without it.
    virtual bool CouldNotStart() { return GetError() != 0; }
};
