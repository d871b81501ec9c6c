#include "Commands.h"

#include <cstdio>

int CommandInfo(int, char**) {
    std::fprintf(stderr, "vpinspect: info is not available yet\n");
    return 2;
}

int CommandPackets(int, char**) {
    std::fprintf(stderr, "vpinspect: packets is not available yet\n");
    return 2;
}
