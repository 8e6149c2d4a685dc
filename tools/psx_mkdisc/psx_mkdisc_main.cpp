// psx_mkdisc: makes a PlayStation-style test disc (raw Mode 2 cue/bin).
#include "tools/psx_mkdisc/disc_builder.h"
#include "tools/psx_mkdisc/mkdisc_args.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {

void usage() {
    std::fprintf(stderr,
                 "usage: psx_mkdisc --out DIR [--name NAME] [--files DIR] [--volume ID] [--split]\n"
                 "                  [--xa ISO_PATH=WAV[,FILE[,CHANNEL[,INTERLEAVE]]]]... [--audio WAV]...\n"
                 "  --name    the disc's file name without extension (one file name, no folders)\n"
                 "  --files   folder whose files form the ISO 9660 data track\n"
                 "  --xa      an XA-ADPCM file (Mode 2 Form 2) made from a 37800/18900 Hz WAV; with\n"
                 "            INTERLEAVE, one of its sectors every INTERLEAVE, the rest silent channels\n"
                 "  --audio   a CD audio track from a 44100 Hz stereo WAV (in order)\n"
                 "  --split   one BIN per track instead of a single BIN\n");
}

}  // namespace

int main(int argc, char **argv) {
    DiscSpec spec;
    std::string error;
    if (!parse_mkdisc_args(std::vector<std::string>(argv + 1, argv + argc), spec, error)) {
        if (error.empty())
            usage();
        else
            std::fprintf(stderr, "psx_mkdisc: %s\n", error.c_str());
        return 2;
    }
    DiscResult result;
    if (!build_disc(spec, result, error)) {
        std::fprintf(stderr, "psx_mkdisc: %s\n", error.c_str());
        return 1;
    }
    std::printf("%s\n", result.cue.string().c_str());
    return 0;
}
