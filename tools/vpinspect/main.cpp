// vpinspect: inspects WebM files with the module's own parser and decoders.
#include "Commands.h"

#include <cstdio>
#include <cstring>

namespace {

void Usage() {
    std::fprintf(stderr,
                 "usage: vpinspect info FILE\n"
                 "       vpinspect packets FILE [--seek NS]\n"
                 "       vpinspect frames FILE [--bgra] [--alpha]\n"
                 "       vpinspect audio FILE [--track N] --out PCM\n"
                 "       vpinspect play FILE [--track N] [--device mapper|virtual|alsa[:PCM]] [--virtual-clock]\n"
                 "                          [--wav OUT]\n");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        Usage();
        return 2;
    }
    const char* command = argv[1];
    struct Entry { const char* name; int (*run)(int, char**); } entries[] = {
        {"info", CommandInfo}, {"packets", CommandPackets}, {"frames", CommandFrames}, {"audio", CommandAudio},
        {"play", CommandPlay}};
    for (const Entry& e : entries)
        if (std::strcmp(command, e.name) == 0) return e.run(argc - 2, argv + 2);
    Usage();
    return 2;
}
