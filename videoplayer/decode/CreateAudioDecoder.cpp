#include "framework/MediaFactories.h"

#include "decode/VorbisDecoder.h"

#include <QUORMemory.h>

IAudioDecoder* CreateAudioDecoder(const AudioMetadata* metadata, EncodedFrameQueue* queue) {
    if (!metadata || metadata->codec != AudioCodec_Vorbis) return nullptr;
    return QUOR_NEW(VorbisDecoder, "CreateAudioDecoder/VorbisDecoder", metadata, queue);
}
