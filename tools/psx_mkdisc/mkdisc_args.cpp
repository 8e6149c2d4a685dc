/*
 * Turns the psx_mkdisc command line into a DiscSpec. Options are bound to fields of the spec or to
 * local strings and lists, and only a Run outcome goes on to copy the locals over, split each --xa
 * value and check the disc name. A value found bad after the parse still comes back as a usage
 * error, so the caller handles it like one from the parser.
 */
#include "tools/psx_mkdisc/mkdisc_args.h"
#include "tools/tool_cli/tool_cli.h"

#include <cstdlib>

namespace {

// Splits at the first '=' and then at the first ',' after it, so a WAV path may hold '=' but no
// comma. A.XA=a.wav,1,2,8 gives file 1, channel 2 and interleave 8.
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
        // Each further number is read only if the one before it stopped at a comma. Otherwise its
        // default stands and end does not move, so the check below still sees leftover text.
        long channel = *end == ',' ? std::strtol(end + 1, &end, 0) : 0;
        long interleave = *end == ',' ? std::strtol(end + 1, &end, 0) : 1;
        if (*end != '\0' || file < 0 || file > 255 || channel < 0 || channel > 31 || interleave < 1 || interleave > 32)
            return false;
        xa.file_number = uint8_t(file);
        xa.channel = uint8_t(channel);
        xa.interleave = uint8_t(interleave);
    }
    return !xa.wav.empty();
}

}  // namespace

ToolCliParse parse_mkdisc_args(const std::vector<std::string> &args, DiscSpec &spec) {
    CLI::App app{"Makes a PlayStation-style test disc (raw Mode 2 cue/bin).", "psx_mkdisc"};
    std::string out, files;
    std::vector<std::string> xa_values, audio;
    app.add_option("--out", out, "The folder for the cue sheet and its BIN files")->required();
    app.add_option("--name", spec.name, "The disc's file name without extension (one file name, no folders)")
        ->capture_default_str();
    app.add_option("--files", files, "Folder whose files form the ISO 9660 data track");
    app.add_option("--volume", spec.volume_id, "The ISO 9660 volume ID")->capture_default_str();
    app.add_option("--xa", xa_values,
                   "An XA-ADPCM file (Mode 2 Form 2) made from a 37800/18900 Hz WAV; with INTERLEAVE, one of its "
                   "sectors every INTERLEAVE, the rest silent channels")
        ->type_name("ISO_PATH=WAV[,FILE[,CHANNEL[,INTERLEAVE]]]");
    app.add_option("--audio", audio, "A CD audio track from a 44100 Hz stereo WAV (in order)");
    app.add_flag("--split", spec.split, "One BIN per track instead of a single BIN");

    ToolCliParse parsed = tool_cli_parse(app, args);
    if (parsed.outcome != ToolCliOutcome::Run) return parsed;
    spec.out_dir = out;
    spec.source_dir = files;
    spec.audio_tracks.assign(audio.begin(), audio.end());
    for (const std::string &value : xa_values) {
        XaFileSpec xa;
        if (!parse_xa(value, xa)) return tool_cli_usage_error(app, "bad --xa value '" + value + "'");
        spec.xa_files.push_back(xa);
    }
    std::string error;
    if (!disc_name_is_valid(spec.name, error)) return tool_cli_usage_error(app, error);
    return parsed;
}
