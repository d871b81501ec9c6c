#pragma once

#include "FrameQueue.h"
#include "Metadata.h"

// Reads a container on a thread of its own and fills two encoded queues.
class IVideoContainerParser {
public:
    virtual ~IVideoContainerParser() = default;
    // True once both metadata records are complete; never goes back.
    virtual bool IsMetadataParsed() = 0;
    // Waits until the metadata is filled (or the open failed).
    virtual const VideoMetadata* GetVideoMetadata() = 0;
    virtual const AudioMetadata* GetAudioMetadata() = 0;
    // Closes both encoded queues so that blocked consumers return.
    virtual void CloseQueues() = 0;
    // Nobody plays the audio track (no decoder for it): its queue is shut
    // down for good, and reading is paced as for a file without sound.
    virtual void DropAudioTrack() = 0;
    virtual MediaTime GetDuration() = 0;
    virtual MediaTime GetDownloadedMediaTime() = 0;
    virtual void Seek(MediaTime target) = 0;
    virtual EncodedFrameQueue* GetAudioQueue() = 0;
    virtual EncodedFrameQueue* GetVideoQueue() = 0;
    // 0 none; 1 the header could not be read; 2 a packet read failed.
    virtual int32_t GetError() = 0;
};
