// The Opus identification header (OpusHead) that WebM carries as the
// track's codec private data, and the channel layout the decoder builds
// from it.
#pragma once

#include <cstdint>

struct OpusHead {
    static constexpr int kMaxChannels = 8;

    int32_t channels = 0;
    int32_t preSkip = 0;        // samples at 48 kHz to drop at the stream start
    uint32_t inputRate = 0;     // the encoder's input rate (informative)
    int32_t outputGain = 0;     // Q7.8 dB
    int32_t mappingFamily = 0;  // 0 or 1
    int32_t streams = 0;
    int32_t coupledStreams = 0;
    // Output channel i is decoded from coded channel mapping[i] (255:
    // silence), in the header's order.
    uint8_t mapping[kMaxChannels] = {};
};

// Reads an OpusHead of mapping family 0 (mono or stereo) or 1 (one to
// eight channels in Vorbis order). False for anything else: a damaged or
// short header, a later major version, another mapping family, or a
// channel table that names streams the header does not have.
bool ParseOpusHead(const uint8_t* data, uint32_t size, OpusHead& head);

// Reorders the mapping so that the decoded channels come out in WAV
// order instead of Vorbis order (family 1, three to eight channels):
//   3: L C R               -> L R C
//   5: L C R BL BR         -> L R C BL BR
//   6: L C R BL BR LFE     -> L R C LFE BL BR
//   7: L C R SL SR BC LFE  -> L R C LFE BC SL SR
//   8: L C R SL SR BL BR LFE -> L R C LFE BL BR SL SR
// Mono, stereo and quadraphonic orders are the same in both.
void MapOpusChannelsToWavOrder(OpusHead& head);
