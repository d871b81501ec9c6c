/*
 * One decoder class serves both VP8 and VP9; missing metadata or another codec gives null instead.
 */
#include "framework/MediaFactories.h"

#include "decode/VpxDecoder.h"

#include <QUORMemory.h>

IVideoDecoder* CreateVideoDecoder(const VideoMetadata* metadata, EncodedFrameQueue* queue) {
    if (!metadata || (metadata->codec != VideoCodec_VP8 && metadata->codec != VideoCodec_VP9)) return nullptr;
    return QUOR_NEW(VpxDecoder, "CreateVideoDecoder/VpxDecoder", metadata, queue);
}
