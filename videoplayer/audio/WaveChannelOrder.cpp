#include "audio/WaveChannelOrder.h"

namespace {

// For each wave channel, the Vorbis channel it comes from; indexed by the
// channel count (3 to 8).
constexpr int kFromVorbis[9][8] = {
    {}, {}, {},
    {0, 2, 1},                    // L C R -> L R C
    {0, 1, 2, 3},                 // FL FR RL RR: the same
    {0, 2, 1, 3, 4},              // FL C FR RL RR -> FL FR C RL RR
    {0, 2, 1, 5, 3, 4},           // FL C FR RL RR LFE -> FL FR C LFE RL RR
    {0, 2, 1, 6, 5, 3, 4},        // FL C FR SL SR RC LFE -> FL FR C LFE RC SL SR
    {0, 2, 1, 7, 5, 6, 3, 4},     // FL C FR SL SR RL RR LFE -> FL FR C LFE RL RR SL SR
};

}  // namespace

void ReorderVorbisToWaveChannels(int16_t* samples, int32_t channels, int32_t sampleCount) {
    if (channels < 3 || channels > 8 || channels == 4) return;
    const int* from = kFromVorbis[channels];
    int16_t vorbis[8];
    for (int32_t i = 0; i < sampleCount; ++i) {
        int16_t* sample = samples + int64_t(i) * channels;
        for (int32_t c = 0; c < channels; ++c) vorbis[c] = sample[c];
        for (int32_t c = 0; c < channels; ++c) sample[c] = vorbis[from[c]];
    }
}
