#pragma once
// Finding a BIOS ROM image by its model token when the named file is absent.
#include <filesystem>
#include <string>

namespace PSXTovrelV4 {

// The upper-cased part of the file stem after its last "-" (the whole stem
// without one): "bios/openbios-scph1001.bin" gives "SCPH1001".
std::string bios_model_token(const std::filesystem::path &path);

// `path` itself when it is empty or names an existing non-directory; else the
// first ".bin" or ".rom" file (by name order) with the same model token in the
// path's folder, then in a "bios" folder beside it; else `path` unchanged.
std::filesystem::path resolve_bios_rom(const std::filesystem::path &path);

}  // namespace PSXTovrelV4
