#pragma once

#include "FrameQueue.h"
#include "Frames.h"
#include "Metadata.h"

// Plays decoded sound and supplies the playback clock. Owned by its script
// object; the controller only borrows it.
class IAudioSink {
public:
    virtual ~IAudioSink() = default;
    // Begins pulling sound from the queue; called again after each seek.
    virtual void Start(const AudioMetadata* metadata, FrameQueue<PcmFrame>* queue) = 0;
    virtual void Stop() = 0;
    // Counted: output pauses while the count is above zero.
    virtual void Pause() = 0;
    virtual void Resume() = 0;
    // Media time of the sound now audible.
    virtual MediaTime GetPosition() = 0;
    virtual bool IsFinished() = 0;
    // The playback rate (0.25 to 4, 1 as recorded): the sound plays that
    // much faster at its own pitch and the position runs with it, from the
    // sound not yet handed to the output on. A sink that cannot change it
    // plays on at 1.
    virtual void SetRate(double rate) { (void)rate; }
};
