#pragma once
// The disc of a boot: chosen from the command line, the configured path,
// "disc.cfg" or the first-run picker, checked against the serial game.toml
// expects for that disc file, and remembered. Also the per-disc lookups the
// launcher's disc check and the netplay start check share. Main thread.
#include <filesystem>
#include <optional>
#include <string>

#include "disc/identity/disc_identity.h"
#include "disc/identity/netplay_disc_expect.h"
#include "frontend/boot/disc_path_absolute.h"

// The serial expected on this disc file: from the game's disc-serial table
// (by the file's upper-cased stem) when the table has entries, else `fallback`.
std::string expected_serial_for_disc(const std::filesystem::path &path, const std::string &fallback);

// The game-wide netplay disc expectation, with this disc's own required
// fingerprint when the game lists one for it.
PSXTovrelV4::NetplayDiscExpect netplay_expect_for_disc(const std::filesystem::path &path);

// False only when the image cannot be opened ("Disc Image Not Found" notice).
// An image without an ISO 9660 volume or without the expected serial gets the
// "Disc Image Warning" notice and is still accepted. An accepted image's
// identity and its open reader go into `record` when one is given.
bool validate_disc_for_launch(const std::filesystem::path &path, const std::string &serial_hint,
                              PSXTovrelV4::MountedDisc *record = nullptr);

// The disc to mount: the command line's (no other source when one is given),
// else the configured path (a relative one found beside the program or above
// it), else "disc.cfg" beside the program, else the picker (asked again until
// an image opens; a choice is written to "disc.cfg"). Empty when none was
// obtained. The returned disc's identity goes into `record` when one is given.
DiscPath resolve_disc_for_runtime(const std::filesystem::path &configured, const std::optional<DiscPath> &cli,
                                  const std::string &serial_hint, const char *argv0,
                                  PSXTovrelV4::MountedDisc *record = nullptr);

// "(USA)", "(Europe)", "(Japan)" from a serial's prefix, or empty.
std::string region_label_from_serial(const std::string &serial);
