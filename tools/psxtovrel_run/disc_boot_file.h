#pragma once
// The program a disc boots: SYSTEM.CNF's BOOT line ("cdrom:\NAME;1"), read
// through the disc image reader, for the runner's disc boots (the text image
// translated code was made from, and the hand-over of a BIOS that does not
// load it itself).
#include <cstdint>
#include <optional>
#include <string>

#include "disc/image/ps1_exe_parser.h"

struct DiscBootFile {
    std::string path;  // on the disc, as the BOOT line names it without "cdrom:" and ";1"
    PSXTovrel::PS1Executable exe;
};

// The file a BOOT line names: "cdrom:" (any case), leading '\' or '/' and a
// ";N" version dropped, '\' turned into '/'; empty when the line is no
// "cdrom:" path.
std::string disc_boot_path_from_cnf(const std::string &system_cnf);

// Opens the image (cue, bin, iso or chd) and reads its boot program; false
// with one line in `error` when the image, SYSTEM.CNF, its BOOT line or the
// program cannot be read or is not a PS-X EXE.
bool disc_boot_file_read(const std::string &image_path, DiscBootFile &out, std::string &error);
