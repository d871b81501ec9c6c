#include "../framework/MediaFactories.h"

// The Vorbis decoder is not part of the build yet.
IAudioDecoder* CreateAudioDecoder(const AudioMetadata*, EncodedFrameQueue*) { return nullptr; }
