#include "../framework/MediaFactories.h"

// The VP8/VP9 decoder is not part of the build yet.
IVideoDecoder* CreateVideoDecoder(const VideoMetadata*, EncodedFrameQueue*) { return nullptr; }
