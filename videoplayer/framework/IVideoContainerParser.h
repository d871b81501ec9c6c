#pragma once

#include "FrameQueue.h"
#include "Metadata.h"
#include "SubtitleCue.h"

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

    // Looping changed while playing. On: at the end of the media reading
    // goes on from its start with the next pass's times. Off: reading ends
    // before the first block at or after `end` (kNoMediaTime: at the end of
    // the pass being read), and after a seek at the end of the target's pass.
    virtual void SetLooping(bool, MediaTime) {}
    // How long one pass lasts (the declared duration, else what the first
    // full read of the media found); 0 while unknown.
    virtual MediaTime GetPassLength() { return 0; }
    // Where a playback that no longer loops ends; kNoMediaTime while that is
    // not fixed (looping, or not known yet).
    virtual MediaTime GetLoopEnd() { return kNoMediaTime; }
    // Media time of the block last queued (with its pass's offset).
    virtual MediaTime GetReadPosition() { return 0; }
    // True once reading has ended at an end of pass, until the next seek.
    virtual bool HasInputEnded() { return false; }

    // Subtitles (once the metadata is parsed): the file's WebVTT tracks, and
    // the cue of the first one showing at `time` within the media, among
    // the cues read so far.
    virtual unsigned GetSubtitleTrackCount() { return 0; }
    virtual bool GetSubtitleTrack(unsigned, SubtitleTrackInfo&) { return false; }
    virtual bool FindSubtitleCue(MediaTime, SubtitleCue&) { return false; }

    // Audio tracks (once the metadata is parsed): the file's audio tracks in
    // file order, the ordinal of the one read (-1 for none), and the
    // metadata a decoder of another one is made with.
    virtual unsigned GetAudioTrackCount() { return 0; }
    virtual bool GetAudioTrack(unsigned, AudioTrackInfo&) { return false; }
    virtual int32_t GetAudioTrackOrdinal() { return -1; }
    virtual bool GetAudioTrackMetadata(unsigned, AudioMetadata&) { return false; }
    // Switching the audio track while playing: from now on the audio queue
    // given before is closed and the track's blocks go into a new queue
    // (returned), led by a flush marker and decode-only before `target`;
    // the video queue goes on undisturbed. Null when the parser cannot
    // switch (a looped reading, no audio read, no room for a queue).
    virtual EncodedFrameQueue* SwitchAudioTrack(unsigned, MediaTime) { return nullptr; }
    // The caller no longer reads a queue it was given (its decoder is
    // gone): the parser frees it once it no longer feeds it.
    virtual void ReleaseAudioQueue(EncodedFrameQueue*) {}
};
