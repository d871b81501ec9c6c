#include "decode/ChannelOrder.h"

namespace {

constexpr uint8_t kVorbisToWav[kMaxOrderedChannels][kMaxOrderedChannels] = {
    {0},
    {0, 1},
    {0, 2, 1},                 // L C R -> L R C
    {0, 1, 2, 3},              // FL FR RL RR
    {0, 2, 1, 3, 4},           // FL C FR RL RR -> FL FR C RL RR
    {0, 2, 1, 5, 3, 4},        // FL C FR RL RR LFE -> FL FR C LFE RL RR
    {0, 2, 1, 6, 5, 3, 4},     // FL C FR SL SR RC LFE -> FL FR C LFE RC SL SR
    {0, 2, 1, 7, 5, 6, 3, 4},  // FL C FR SL SR RL RR LFE -> FL FR C LFE RL RR SL SR
};

}  // namespace

const uint8_t* VorbisToWavOrder(int32_t channels) {
    return channels >= 1 && channels <= kMaxOrderedChannels ? kVorbisToWav[channels - 1] : nullptr;
}
