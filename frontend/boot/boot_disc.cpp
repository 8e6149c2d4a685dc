/*
 * Checks that the drive took the mounted image, sets the guest's timing from the disc's region and
 * gives the drive its read speed. The check and the region step take the mounted path and do
 * nothing when it is empty. They follow the power-on stage that fills the drive, and boot_pass.cpp
 * runs them in the order check, region, speed, so an image that failed to mount does not reach the
 * other two.
 */
#include "frontend/boot/boot_disc.h"

#include <cstdio>

#include "disc/cdrom/cdrom.h"
#include "disc/identity/disc_identity.h"
#include "disc/identity/disc_path.h"
#include "frontend/boot/disc_launch.h"
#include "frontend/launcher/launcher_adapter.h"
#include "frontend/settings/frontend_config.h"
#include "frontend/startup/runtime_paths.h"
#include "frontend/startup/startup_state.h"
#include "mods/runtime/mod_runtime.h"
#include "runtime/interrupts/interrupts.h"

namespace fs = std::filesystem;

namespace {

constexpr double kPalFramePeriodMs = 20.0;
// 33,868,800 cycles per second divided by 50 gives 677,376.
constexpr uint32_t kPalVblankCycles = 677376;  // 0xA5600: 50 Hz at the CPU clock

}  // namespace

std::string disc_mount_failure_text(const fs::path &selected, const fs::path &mount_path, const std::string &message) {
    std::string text =
        "The disc image was found and verified, but the CD-ROM drive could not mount it, so the game "
        "would boot with an empty drive.\n\nSelected:\n" +
        selected.string();
    if (!mount_path.empty() && mount_path != selected) text += "\nMounted as:\n" + mount_path.string();
    if (!message.empty()) text += "\n\n" + message;
    text +=
        "\n\nIf this is a .cue, check that every FILE line it names exists next to it; selecting the .bin "
        "directly also works.";
    return text;
}

int boot_check_mounted_disc(const fs::path &mounted) {
    if (mounted.empty() || cdrom_has_disc()) return -1;
    const PSXTovrelV4::DiscPathResolution resolution = PSXTovrelV4::resolve_disc_path(mounted);
    // An unchanged path becomes an empty one, which leaves the "Mounted as" part out of the
    // notice.
    const fs::path other = resolution.mount_path != resolution.requested ? resolution.mount_path : fs::path();
    launcher_warning("Disc Could Not Be Mounted", disc_mount_failure_text(mounted, other, resolution.note));
    return 1;
}

BootDiscRegion boot_apply_disc_region(const fs::path &mounted, const PSXTovrelV4::MountedDisc *known) {
    BootDiscRegion r;
    if (mounted.empty()) return r;
    // The stored identity counts only for this very path: a mod's cache has another path and is
    // identified from its own file. The region is worked out anew against the expected serial.
    if (known && known->path == mounted) {
        r.region = PSXTovrelV4::region_against(known->identity, g_lnch_expected_serial);
        r.serial = known->identity.serial;
    } else {
        const PSXTovrelV4::DiscIdentity id = PSXTovrelV4::identify_disc(
            mounted, g_lnch_expected_serial, g_lnch_expected_crc, g_lnch_has_crc, false, nullptr);
        r.region = id.region;
        r.serial = id.serial;
    }
    if (r.region == "PAL") {
        g_guest_frame_period_ms = kPalFramePeriodMs;
        g_frame_period_ms = kPalFramePeriodMs;
        vblank_cycles = kPalVblankCycles;
    }
    if (!r.region.empty()) printf("psxtovrel: disc region %s (serial %s)\n", r.region.c_str(), r.serial.c_str());
    return r;
}

int disc_speed_divisor(const std::optional<std::string> &text) {
    if (!text) return 1;
    if (*text == "instant") return 0;
    if (*text == "4x") return 4;
    if (*text == "2x") return 2;
    return 1;
}

void boot_apply_disc_speed(const StartupState &st) {
    int divisor = disc_speed_divisor(st.disc_speed);
    // Negative means no plug-in choice; 0 is a real one, instant.
    if (g_mod_disc_speed_divisor >= 0) divisor = g_mod_disc_speed_divisor;
    cdrom_set_game_speed(divisor);
    // Here 0 means unset: the plug-in's rate comes first, then the setting, and with neither the
    // drive keeps the rate it has.
    if (g_mod_disc_instant_rate > 0)
        cdrom_set_instant_rate(g_mod_disc_instant_rate);
    else if (st.instant_max_per_frame > 0)
        cdrom_set_instant_rate(st.instant_max_per_frame);
    if (divisor != 1)
        printf("psxtovrel: disc speed divisor=%d (applied post-BIOS, instant budget %d/frame)\n", divisor,
               cdrom_get_instant_rate());
}
