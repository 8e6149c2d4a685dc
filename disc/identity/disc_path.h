#pragma once
// Which file to mount for a disc the user, the launcher or the configuration
// named. A data-track .bin of a multi-track dump is mounted through the cue
// sheet that owns it (so the CD audio tracks stay available); a cue sheet that
// cannot be used falls back to a raw image of the same disc beside it. Reads
// the file system and cue sheets only; never throws and changes nothing.
#include <filesystem>
#include <string>

#include "disc/image/cue_sheet.h"

namespace PSXTovrelV4 {

struct DiscPathResolution {
    std::filesystem::path requested;   // absolute form of the path asked for
    std::filesystem::path mount_path;  // what the disc image reader opens
    std::filesystem::path data_path;   // the file holding the data track
    bool via_cue = false;              // a usable cue sheet is mounted
    bool redirected_to_cue = false;    // an image was asked for; its owning cue is mounted
    bool cue_fallback = false;         // a cue was asked for; a raw image is mounted instead
    std::string note;                  // user-facing explanation, empty when nothing to say
    CueSheet sheet;                    // the mounted cue as read, when `via_cue`
};

// Tried in this order beside a chosen file.
inline constexpr const char *kImageExtensions[] = {".bin", ".img", ".iso", ".car"};

DiscPathResolution resolve_disc_path(const std::filesystem::path &path);

}  // namespace PSXTovrelV4
