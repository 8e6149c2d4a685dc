#pragma once
// The disc steps of the boot: which disc to mount, the mount itself with the
// "Disc Could Not Be Mounted" notice, the disc's region and its frame timing,
// and the drive's read speed. Main thread.
#include <filesystem>
#include <optional>
#include <string>

#include "disc/identity/disc_identity.h"

struct StartupState;

// The notice for an image that was found but that the drive could not mount.
// `mount_path` is what the path resolution would mount (shown when it differs
// from `selected`), `message` its explanation (may be empty).
std::string disc_mount_failure_text(const std::filesystem::path &selected, const std::filesystem::path &mount_path,
                                    const std::string &message);

// After the machine's power-on put the disc into the drive: -1 when the drive
// has it or none was asked for; otherwise shows the notice and returns 1.
int boot_check_mounted_disc(const std::filesystem::path &mounted);

struct BootDiscRegion {
    std::string region;  // "PAL", "NTSC-U", "NTSC-J" or empty
    std::string serial;
};
// Identifies the mounted disc; a "PAL" disc switches the guest to 50 Hz
// (20 ms frames, 677,376 cycles per VBlank). Logs the region line. The image
// is read only when `known` (may be null) holds no identity of this file.
BootDiscRegion boot_apply_disc_region(const std::filesystem::path &mounted,
                                      const PSXTovrelV4::MountedDisc *known = nullptr);

// "instant" 0, "4x" 4, "2x" 2, anything else (or none) 1.
int disc_speed_divisor(const std::optional<std::string> &text);
// The game's read speed, or the one a plug-in forces, and the instant-read budget.
void boot_apply_disc_speed(const StartupState &st);
