#pragma once
// Tells the dirty-RAM interpreter which bytes are the game's pristine text:
// the executable's text segment (everything after its 2,048-byte header),
// read from the local executable file of the game description, else from the
// disc's boot file (the executable's own name on the disc, else the one
// SYSTEM.CNF boots). Without either, native text dispatch stays conservative.
#include <cstdint>
#include <filesystem>
#include <string>

// The file name the "cdrom:" line of a SYSTEM.CNF text boots (case kept,
// without folders or the ";1" version); empty when there is none.
std::string system_cnf_boot_name(const std::string &cnf);

// Arms the guard and writes one line saying from where, or the warning that
// it is not armed. Never fails.
void arm_text_image_guard(const std::filesystem::path &exe_path, uint32_t load_address,
                          const std::filesystem::path &disc_path);
