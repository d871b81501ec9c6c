/*
 * Makes the decoder that matches the metadata's audio codec, or gives null when none does.
 */
#include "framework/MediaFactories.h"

#include "decode/OpusDecoder.h"
#include "decode/VorbisDecoder.h"

#include <QUORMemory.h>

IAudioDecoder* CreateAudioDecoder(const AudioMetadata* metadata, EncodedFrameQueue* queue) {
    if (!metadata) return nullptr;
    switch (metadata->codec) {
    case AudioCodec_Vorbis:
        return QUOR_NEW(VorbisDecoder, "CreateAudioDecoder/VorbisDecoder", metadata, queue);
    case AudioCodec_Opus:
        // Not null even when the Opus header is rejected; no decode thread runs then.
        return QUOR_NEW(OpusDecoder, "CreateAudioDecoder/OpusDecoder", metadata, queue);
    default:
        return nullptr;
    }
}
