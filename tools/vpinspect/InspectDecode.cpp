#include "Commands.h"

#include <cstdio>

int CommandFrames(int, char**) {
    std::fprintf(stderr, "vpinspect: frames is not available yet\n");
    return 2;
}

int CommandAudio(int, char**) {
    std::fprintf(stderr, "vpinspect: audio is not available yet\n");
    return 2;
}
