// Factories that choose the component implementations.
#pragma once

#include "IAudioDecoder.h"
#include "IVideoContainerParser.h"
#include "IVideoDecoder.h"

#include <IQuorStream.h>

// Stream mask bits for CreateVideoContainerParser.
constexpr unsigned kStreamMaskAudio = 1;
constexpr unsigned kStreamMaskVideo = 2;

// A running parser for the stream (borrowed), or null when it cannot be
// allocated.
IVideoContainerParser* CreateVideoContainerParser(IQuorStream* stream, unsigned streamMask,
                                                  int32_t audioTrackOrdinal, bool loop);
// A decoder for VP8 or VP9; null for any other codec.
IVideoDecoder* CreateVideoDecoder(const VideoMetadata* metadata, EncodedFrameQueue* queue);
// A decoder for Vorbis or Opus; null for any other codec.
IAudioDecoder* CreateAudioDecoder(const AudioMetadata* metadata, EncodedFrameQueue* queue);

// The factories a controller uses; tests substitute their own. Components
// are tracked allocations destroyed with QuorDelete.
struct MediaComponentFactories {
    IVideoContainerParser* (*createParser)(IQuorStream*, unsigned, int32_t, bool) = &CreateVideoContainerParser;
    IVideoDecoder* (*createVideoDecoder)(const VideoMetadata*, EncodedFrameQueue*) = &CreateVideoDecoder;
    IAudioDecoder* (*createAudioDecoder)(const AudioMetadata*, EncodedFrameQueue*) = &CreateAudioDecoder;
};
