// psx_mkdisc: makes a PlayStation-style test disc (raw Mode 2 cue/bin).
#include "tools/psx_mkdisc/disc_builder.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void usage() {
    std::fprintf(stderr,
                 "usage: psx_mkdisc --out DIR [--name NAME] [--files DIR] [--volume ID] [--split]\n"
                 "                  [--xa ISO_PATH=WAV[,FILE[,CHANNEL]]]... [--audio WAV]...\n"
                 "  --files   folder whose files form the ISO 9660 data track\n"
                 "  --xa      an XA-ADPCM file (Mode 2 Form 2) made from a 37800/18900 Hz WAV\n"
                 "  --audio   a CD audio track from a 44100 Hz stereo WAV (in order)\n"
                 "  --split   one BIN per track instead of a single BIN\n");
}

bool parse_xa(const std::string &arg, XaFileSpec &xa) {
    size_t eq = arg.find('=');
    if (eq == std::string::npos || eq == 0) return false;
    xa.iso_path = arg.substr(0, eq);
    std::string rest = arg.substr(eq + 1);
    size_t c1 = rest.find(',');
    xa.wav = rest.substr(0, c1);
    if (c1 != std::string::npos) {
        char *end = nullptr;
        long file = std::strtol(rest.c_str() + c1 + 1, &end, 0);
        long channel = *end == ',' ? std::strtol(end + 1, &end, 0) : 0;
        if (*end != '\0' || file < 0 || file > 255 || channel < 0 || channel > 31) return false;
        xa.file_number = uint8_t(file);
        xa.channel = uint8_t(channel);
    }
    return !xa.wav.empty();
}

}  // namespace

int main(int argc, char **argv) {
    DiscSpec spec;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        bool has_value = i + 1 < argc;
        if (a == "--split") {
            spec.split = true;
        } else if (a == "--out" && has_value) {
            spec.out_dir = argv[++i];
        } else if (a == "--name" && has_value) {
            spec.name = argv[++i];
        } else if (a == "--files" && has_value) {
            spec.source_dir = argv[++i];
        } else if (a == "--volume" && has_value) {
            spec.volume_id = argv[++i];
        } else if (a == "--audio" && has_value) {
            spec.audio_tracks.emplace_back(argv[++i]);
        } else if (a == "--xa" && has_value) {
            XaFileSpec xa;
            if (!parse_xa(argv[++i], xa)) {
                std::fprintf(stderr, "psx_mkdisc: bad --xa value '%s'\n", argv[i]);
                return 2;
            }
            spec.xa_files.push_back(xa);
        } else {
            usage();
            return 2;
        }
    }
    if (spec.out_dir.empty()) {
        usage();
        return 2;
    }
    DiscResult result;
    std::string error;
    if (!build_disc(spec, result, error)) {
        std::fprintf(stderr, "psx_mkdisc: %s\n", error.c_str());
        return 1;
    }
    std::printf("%s\n", result.cue.string().c_str());
    return 0;
}
