#include "tools/psx_mkdisc/mkdisc_args.h"

#include <cstdlib>

namespace {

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
        long interleave = *end == ',' ? std::strtol(end + 1, &end, 0) : 1;
        if (*end != '\0' || file < 0 || file > 255 || channel < 0 || channel > 31 || interleave < 1 ||
            interleave > 32)
            return false;
        xa.file_number = uint8_t(file);
        xa.channel = uint8_t(channel);
        xa.interleave = uint8_t(interleave);
    }
    return !xa.wav.empty();
}

}  // namespace

bool parse_mkdisc_args(const std::vector<std::string> &args, DiscSpec &spec, std::string &error) {
    error.clear();
    for (size_t i = 0; i < args.size(); i++) {
        const std::string &a = args[i];
        if (a == "--split") {
            spec.split = true;
            continue;
        }
        const bool takes_value = a == "--out" || a == "--name" || a == "--files" || a == "--volume" ||
                                 a == "--audio" || a == "--xa";
        if (!takes_value) return false;
        // An option where a value belongs means the value was left out: never
        // a folder or a name called "--split".
        if (i + 1 >= args.size() || args[i + 1].empty() || args[i + 1].rfind("--", 0) == 0) {
            error = "missing value for " + a;
            return false;
        }
        const std::string &value = args[++i];
        if (a == "--out") {
            spec.out_dir = value;
        } else if (a == "--name") {
            spec.name = value;
        } else if (a == "--files") {
            spec.source_dir = value;
        } else if (a == "--volume") {
            spec.volume_id = value;
        } else if (a == "--audio") {
            spec.audio_tracks.emplace_back(value);
        } else {
            XaFileSpec xa;
            if (!parse_xa(value, xa)) {
                error = "bad --xa value '" + value + "'";
                return false;
            }
            spec.xa_files.push_back(xa);
        }
    }
    if (spec.out_dir.empty()) return false;
    return disc_name_is_valid(spec.name, error);
}
