// vpinspect: inspects WebM files with the module's own parser and decoders.
#include "Commands.h"

#include <cstdio>
#include <cstring>

namespace {

// Printed whole in three places in main: to stdout when help is asked for, to stderr for bad
// arguments. The command names here are kept by hand in step with the table there.
const char kUsage[] =
    "usage: vpinspect info FILE\n"
    "       vpinspect packets FILE [--seek NS]\n"
    "       vpinspect frames FILE [--bgra] [--alpha] [--png DIR [--every N]]\n"
    "       vpinspect audio FILE [--track N] --out PCM\n"
    "       vpinspect play FILE [--track N] [--device mapper|virtual|alsa[:PCM]] [--virtual-clock] [--wav OUT]\n"
    "       vpinspect --help\n"
    "Inspects a WebM file with the module's own parser and decoders.\n"
    "  info      the duration and tracks, as one JSON object\n"
    "  packets   a line per packet: TRACK TIMESTAMP_NS SIZES ALPHA\n"
    "              --seek NS       seeks as the player does first\n"
    "  frames    decodes the first video track: TIMESTAMP_NS WIDTH HEIGHT MD5 per picture\n"
    "              --bgra          the MD5 of the BGRA pixels instead of the YUV planes\n"
    "              --alpha         adds the MD5 of the alpha plane (or -)\n"
    "              --png DIR       writes BGRA pictures to DIR/frame_NNNNN.png (made when missing)\n"
    "              --every N       with --png, every Nth picture only (default 1)\n"
    "  audio     decodes an audio track to signed 16-bit little-endian PCM\n"
    "              --track N       audio track N (default 0, the first)\n"
    "              --out PCM       the file to write\n"
    "  play      plays an audio track through the waveOut sink, printing its clock\n"
    "              --track N       audio track N (default 0, the first)\n"
    "              --device D      mapper (default: the engine's choice), virtual, alsa or alsa:PCM\n"
    "              --virtual-clock as fast as it goes on the virtual clock\n"
    "              --wav OUT       records what the virtual device played\n"
    "Exit status: 0 on success, 1 when the file cannot be read, 2 for bad arguments.\n";

// Exact, case-sensitive match. main applies it to the first argument alone, because a later "help"
// or "-h" may be an operand: "info help" inspects a file named help.
bool AsksForHelp(const char* arg) {
    return std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0 || std::strcmp(arg, "help") == 0;
}

}  // namespace

int main(int argc, char** argv) {
    // --help anywhere, as the command or among its options, prints the whole usage.
    for (int i = 1; i < argc; ++i)
        if ((i == 1 && AsksForHelp(argv[i])) || std::strcmp(argv[i], "--help") == 0) {
            // Requested help is the program's output, so it goes to stdout with status 0; the
            // error paths below use stderr and 2.
            std::fputs(kUsage, stdout);
            return 0;
        }
    // Must come before argv[1] is used as a string: with no arguments it is the null pointer that
    // ends argv.
    if (argc < 2) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    const char* command = argv[1];
    // A new command needs an entry here and its lines in kUsage. The handler's return value
    // becomes the exit status.
    struct Entry { const char* name; int (*run)(int, char**); } entries[] = {
        {"info", CommandInfo}, {"packets", CommandPackets}, {"frames", CommandFrames}, {"audio", CommandAudio},
        {"play", CommandPlay}};
    for (const Entry& e : entries)
        if (std::strcmp(command, e.name) == 0) return e.run(argc - 2, argv + 2);
    std::fprintf(stderr, "vpinspect: unknown command %s\n", command);
    std::fputs(kUsage, stderr);
    return 2;
}
