/*
 * Creates a WebMParser behind the IVideoContainerParser interface; its constructor already starts
 * the read thread, so reading begins here.
 */
#include "framework/MediaFactories.h"
#include "webm/WebMParser.h"

#include <QUORMemory.h>

IVideoContainerParser* CreateVideoContainerParser(IQuorStream* stream, unsigned streamMask,
                                                  int32_t audioTrackOrdinal, bool loop) {
    return QUOR_NEW(WebMParser, "CreateVideoContainerParser/WebMParser", stream, streamMask, audioTrackOrdinal,
                    loop);
}
