#pragma once
// Finding the BIOS file at start-up, identifying it against the BIOS backends
// this build was translated from, activating the matching backend, and talking
// to the user when the file is missing or wrong.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "runtime/psx_bios_image.h"

// A BIOS file as it was read to be identified, handed on to the power-on so
// that the file is read once.
struct BiosFile {
    std::filesystem::path path;  // empty: nothing read
    std::vector<char> bytes;     // the whole file
};

// The user-selectable images, "ID (N KB), ..." or "(this build ships its own BIOS)".
std::string bios_accepted_images();

// The first registered backend whose image is the file's bytes; null when none
// or the file is unreadable or empty. Size and CRC-32 are stored when known.
const PsxBiosBackend *bios_backend_for_file(const std::filesystem::path &path, uint32_t *out_crc = nullptr,
                                            uint64_t *out_size = nullptr);

// Activates the file's backend; otherwise the "BIOS Mismatch" notice and false.
// The file as read goes into `read` (may be null) when it was activated.
bool validate_bios_for_launch(const std::filesystem::path &path, BiosFile *read = nullptr);
// validate_bios_for_launch of a file read before.
bool validate_bios_file(const BiosFile &file);

// Where a BIOS argument points: the file itself, a same-model dump, the file
// beside the executable or in its ancestors; the text unchanged when nothing is
// found; empty for an empty text.
std::filesystem::path resolve_bios_path(const std::string &text, const char *argv0);

// A retail dump (a selectable image, or SCPH-1001 itself when the registry is
// empty) in the usual folders beside the executable or its ancestors.
std::filesystem::path discover_retail_bios_near(const char *argv0);

// The validated BIOS for this boot, its backend activated; empty when no usable
// BIOS was obtained (the user has been told why). The file as read goes into
// `read` (may be null).
std::filesystem::path resolve_bios_for_runtime(const char *text, const char *argv0, bool chosen,
                                               BiosFile *read = nullptr);
